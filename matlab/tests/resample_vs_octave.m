% Compares our resample(x, 1, 10) with the signal package's resample on the same input.
% Usage: octave-cli resample_vs_octave.m PREFIX, where PREFIX.x.txt holds the input and
% PREFIX.y.txt our output, one value per line. Exits with status 1 when the two differ by
% more than 1e-2 of the input's amplitude anywhere away from the ends.
1;
args = argv();
prefix = args{end};
pkg load signal
x = load('-ascii', [prefix '.x.txt']);
ours = load('-ascii', [prefix '.y.txt']);
x = x(:).';
ours = ours(:).';
theirs = resample(x, 1, 10);
if numel(theirs) ~= numel(ours)
  fprintf(2, 'resample_vs_octave: %d outputs from Octave, %d from ours\n', numel(theirs), numel(ours));
  exit(1);
end
% The filter reaches 100 input samples, 10 outputs, to either side: skip 20 at each end.
edge = 20;
inner = (edge + 1):(numel(ours) - edge);
amplitude = max(abs(x));
worst = max(abs(ours(inner) - theirs(inner)));
fprintf('resample_vs_octave: %d outputs compared, largest difference %.3g (%.3g of the amplitude)\n', ...
        numel(inner), worst, worst / amplitude);
if ~(worst <= 1e-2 * amplitude)
  fprintf(2, 'resample_vs_octave: the outputs differ by more than 1e-2 of the amplitude\n');
  exit(1);
end
