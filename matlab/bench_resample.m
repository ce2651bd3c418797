% bench_resample: the time of a whole quorvex_Synapse call in Octave with the signal
% package's resample and with MATLAB's resample design (matlab_resample/resample.mex),
% for drives of 1 s, 10 s and 60 s (100 kHz, cf 1000 Hz, high spontaneous rate, exact
% power-law form). Prints, per drive, the median time of each and their ratio. (evalc
% keeps the module's banner off the table.)
%
% Usage (from the repository root, after the CMake build):
%   octave-cli --no-init-file matlab/bench_resample.m build/matlab
% The argument is the ready folder; without it, the folder of this file is used (after
% build_quorvex there).
1;
args = argv();
if isempty(args)
  readyFolder = fileparts(mfilename('fullpath'));
else
  readyFolder = args{1};
end
addpath(readyFolder);
evalc('quorvex_setup(''resample'', ''host'');');

fs = 100e3;
durations = [1, 10, 60];      % s
repeats = [9, 7, 5];          % timed calls of each kind per drive
kinds = {'host', 'matlab'};   % the signal package's resample, MATLAB's design
printf('%-8s %-22s %-22s %s\n', 'drive', 'signal package (s)', 'MATLAB design (s)', 'ratio');
for d = 1:numel(durations)
  t = (0:round(durations(d) * fs) - 1) / fs;
  px = 0.003 * sin(2 * pi * 1000 * t);
  % The two kinds take turns, so that a change in the machine's load falls on both.
  times = zeros(2, repeats(d));
  for r = 1:repeats(d)
    for choice = 1:2
      evalc(sprintf('quorvex_setup(''resample'', ''%s'');', kinds{choice}));
      rand('state', r);
      randn('state', r);
      started = tic;
      evalc('[meanRate, psth] = quorvex_Synapse(px, 1000, 1, 1 / fs, 3, 1);');
      times(choice, r) = toc(started);
    end
  end
  medians = median(times, 2);
  printf('%-8s %-22.3f %-22.3f %.1f\n', sprintf('%d s', durations(d)), medians(1), medians(2), medians(1) / medians(2));
end
evalc('quorvex_setup(''resample'', ''host'');');
