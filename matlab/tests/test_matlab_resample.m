% The MATLAB-design resample for Octave (matlab_resample/resample.mex): it is the
% native host's converter bit for bit and MATLAB's design evaluated directly; it keeps
% rows, columns and matrices; it refuses what it does not implement, each with its
% message; quorvex_setup switches it on and off; and with it, quorvex_Synapse handed the
% native host's noise and draws gives the native host's meanRate and psth.
% Usage: octave-cli test_matlab_resample.m <ready folder> <work folder>
%        <native_resample_run> <native_host_run>
1;
here = fileparts(mfilename('fullpath'));
addpath(here);

function s = bessel_i0(x)
% I0(x) from its series sum_k ((x/2)^k / k!)^2, elementwise, to well past convergence
% for the arguments here (at most 12.5).
s = ones(size(x));
term = ones(size(x));
for k = 1:200
  term = term .* (x / 2) .^ 2 / k ^ 2;
  s = s + term;
end
end

function h = design_filter(p, q, n, beta)
% MATLAB's resample design from first principles: the ideal low-pass with cut-off
% 1/(2R) cycles per upsampled sample, R = max(p, q), on 2nR + 1 taps, times a Kaiser
% window, scaled to a DC gain of p.
R = max(p, q);
half = n * R;
j = -half:half;
ideal = ones(size(j)) / R;
t = j(j ~= 0) / R;
ideal(j ~= 0) = sin(pi * t) ./ (pi * t) / R;
window = bessel_i0(beta * sqrt(1 - (j / half) .^ 2)) / bessel_i0(beta);
h = ideal .* window;
h = p * h / sum(h);
end

function y = design_resample(x, p, q, n, beta)
% x (a column) upsampled by p with zeros, convolved with the filter (samples outside x
% are zero), and every q-th sample kept, starting at the sample that meets the centre
% tap on x's first sample: ceil(numel(x) p / q) outputs.
g = gcd(p, q);
p = p / g;
q = q / g;
h = design_filter(p, q, n, beta)';
half = (numel(h) - 1) / 2;
up = zeros(numel(x) * p, 1);
up(1:p:end) = x;
full = conv(up, h);
count = ceil(numel(x) * p / q);
y = full((0:count - 1)' * q + half + 1);
end

function y = native_resample(helper, workFolder, x, p, q, n, beta)
% The native host's converter on x (a column), through the helper program.
caseFile = fullfile(workFolder, 'resample_case.bin');
resultFile = fullfile(workFolder, 'resample_result.bin');
fid = fopen(caseFile, 'w');
fwrite(fid, [p; q; n; beta; x(:)], 'double');
fclose(fid);
[status, output] = system(sprintf('"%s" "%s" "%s"', helper, caseFile, resultFile));
if status ~= 0
  error('native_resample_run failed: %s', output);
end
fid = fopen(resultFile, 'r');
v = fread(fid, Inf, 'double');
fclose(fid);
y = v(2:end);
if numel(y) ~= v(1)
  error('native_resample_run wrote %d values for a record of %d', numel(y), v(1));
end
end

function records = read_records(path)
fid = fopen(path, 'r');
v = fread(fid, Inf, 'double')';
fclose(fid);
records = {};
at = 1;
while at <= numel(v)
  records{end + 1} = v(at + 1:at + v(at)); %#ok<AGROW>
  at = at + 1 + v(at);
end
end

function [err, y] = try_resample(outputCount, args)
% The error resample(args{:}) raises for outputCount outputs (empty when none).
err = [];
y = [];
try
  if outputCount == 2
    [y, b] = resample(args{:}); %#ok<ASGLU>
  else
    y = resample(args{:});
  end
catch e
  err = e;
end
end

args = argv();
readyFolder = args{1};
workFolder = args{2};
resampleHelper = args{3};
hostHelper = args{4};
if ~exist(workFolder, 'dir')
  mkdir(workFolder);
end
use_module(readyFolder);
mexFile = fullfile(readyFolder, 'matlab_resample', 'resample.mex');
signalResample = which('resample');
tally(~isempty(strfind(signalResample, 'signal')), ...
      sprintf('before the switch, resample is "%s", not the signal package''s', signalResample));

% ---------------------------------------------------------------------------------------
% Switching on and off.

printed = evalc('quorvex_setup(''resample'', ''matlab'');');
tally(strcmp(which('resample'), mexFile), sprintf('after the switch on, resample is "%s"', which('resample')));
tally(numel(strfind(printed, sprintf('\n'))) == 1 && ~isempty(strfind(printed, mexFile)) && ...
      ~isempty(strfind(printed, 'MATLAB''s design')), sprintf('the switch on printed "%s"', printed));
evalc('quorvex_setup;');
tally(strcmp(which('resample'), mexFile), 'quorvex_setup with no arguments switched the MATLAB design off');
printed = evalc('quorvex_setup(''resample'', ''host'');');
tally(strcmp(which('resample'), signalResample), sprintf('after the switch off, resample is "%s"', which('resample')));
tally(numel(strfind(printed, sprintf('\n'))) == 1 && ~isempty(strfind(printed, signalResample)), ...
      sprintf('the switch off printed "%s"', printed));
evalc('quorvex_setup;');
tally(strcmp(which('resample'), signalResample), 'quorvex_setup with no arguments switched the MATLAB design on');
for bad = {{'resample'}, {'resample', 'fast'}, {'filter', 'matlab'}, {'resample', 1}}
  try
    evalc('quorvex_setup(bad{1}{:});');
    tally(false, sprintf('quorvex_setup(%s) was accepted', strjoin(cellfun(@num2str, bad{1}, 'UniformOutput', false), ', ')));
  catch e
    tally(strcmp(e.identifier, 'quorvex_setup:arguments'), sprintf('quorvex_setup: %s', e.message));
  end
end
tally(strcmp(which('resample'), signalResample), 'a refused quorvex_setup call changed resample');
evalc('quorvex_setup(''resample'', ''matlab'');');

% ---------------------------------------------------------------------------------------
% The design: bit for bit the native converter, and MATLAB's design evaluated directly.

% {p, q, n, beta, samples}; n 10 and beta 5 are the defaults and are then not passed.
cases = {
  1, 10, 10, 5,    2500
  1,  2, 10, 5,     333
  1,  3, 10, 5,     400
  3,  2, 10, 5,     301
  2,  3, 10, 5,     302
  5,  1, 10, 5,     120
  7,  5, 10, 5,     211
  2, 20, 10, 5,     500    % in lowest terms 1/10
  1,  1, 10, 5,      50
  1, 13, 10, 5,    1300
  3,  1, 10, 5,       1    % one sample
  1, 10, 10, 5,      15    % shorter than the filter
  1, 10,  4, 5,     700
  3,  2, 25, 8,     260
  1,  4,  1, 0,      90
  7,  5,  2, 12.5,  150
};
for c = 1:rows(cases)
  [p, q, n, beta, samples] = cases{c, :};
  description = sprintf('resample(x, %d, %d, %d, %g), %d samples', p, q, n, beta, samples);
  i = (0:samples - 1)';
  x = sin(2 * pi * 0.013 * i) + 0.5 * cos(2 * pi * 0.21 * i + 0.4) + 0.25;
  if n == 10 && beta == 5
    [err, y] = try_resample(1, {x, p, q});
  else
    [err, y] = try_resample(1, {x, p, q, n, beta});
  end
  if ~isempty(err)
    tally(false, sprintf('%s: %s', description, err.message));
    continue;
  end
  % A column gives a column; one sample counts as a row.
  expectedSize = [ceil(samples * p / q), 1];
  if samples == 1
    expectedSize = fliplr(expectedSize);
  end
  tally(isequal(size(y), expectedSize), sprintf('%s: output %s, not %s', description, mat2str(size(y)), mat2str(expectedSize)));
  y = y(:);
  native = native_resample(resampleHelper, workFolder, x, p, q, n, beta);
  tally(isequal(y, native), sprintf('%s: differs from the native converter by up to %g', description, ...
        max(abs(y(:) - native(:)))));
  direct = design_resample(x, p, q, n, beta);
  worst = max(abs(y - direct));
  tally(isequal(size(direct), size(y)) && worst <= 1e-13 * max(abs(x)), ...
        sprintf('%s: differs from the direct evaluation by %g', description, worst));
end
% The defaults are n = 10 and beta = 5, passed or not.
x = cos(2 * pi * 0.02 * (0:999)');
tally(isequal(resample(x, 1, 10), resample(x, 1, 10, 10, 5), resample(x, 1, 10, 10)), ...
      'resample(x, 1, 10) is not resample(x, 1, 10, 10, 5)');
% A constant keeps its value away from the ends (the DC gain is exactly p / p).
y = resample(0.7 * ones(1, 5000), 1, 10);
tally(max(abs(y(11:end - 10) - 0.7)) <= 1e-14 * 0.7, sprintf('a constant comes out off by %g', max(abs(y(11:end - 10) - 0.7))));

% ---------------------------------------------------------------------------------------
% Rows, columns and matrices.

column = sin(2 * pi * 0.01 * (0:299)') + 0.1 * (0:299)' / 300;
fromColumn = resample(column, 3, 2);
fromRow = resample(column', 3, 2);
tally(isequal(size(fromRow), [1, 450]) && isequal(fromRow, fromColumn'), 'a row does not give the row of the column''s result');
matrix = [column, 2 * column(end:-1:1), cos(2 * pi * 0.03 * (0:299)')];
fromMatrix = resample(matrix, 3, 2);
tally(isequal(size(fromMatrix), [450, 3]), sprintf('a 300 x 3 matrix gives %s', mat2str(size(fromMatrix))));
for k = 1:3
  tally(isequal(fromMatrix(:, k), resample(matrix(:, k), 3, 2)), sprintf('column %d of a matrix is not resampled alone', k));
end
twoRows = resample([1 2 3 4 5 6; 6 5 4 3 2 1], 1, 2);
tally(isequal(size(twoRows), [1, 6]) && isequal(twoRows, [resample([1; 6], 1, 2), resample([2; 5], 1, 2), ...
      resample([3; 4], 1, 2), resample([4; 3], 1, 2), resample([5; 2], 1, 2), resample([6; 1], 1, 2)]), ...
      'a 2 x 6 matrix is not resampled down its columns');
tally(isequal(size(resample(2, 3, 1)), [1, 3]), 'a scalar does not give a row');

% ---------------------------------------------------------------------------------------
% What it does not implement is refused, each with its message.

x = (1:40) / 40;
% {arguments, outputs, identifier, message after "resample: "}
refused = {
  {x, 1:40}, 1, 'callForm', 'resample(x, tx), resample(x, tx, fs) and the other time-vector forms are not supported; call resample(x, p, q[, n[, beta]]).'
  {x, 1:40, 100}, 1, 'p', 'p (the upsampling factor) must be a real double scalar; the time-vector forms resample(x, tx, ...) are not supported.'
  {x}, 1, 'callForm', 'resample(x, tx), resample(x, tx, fs) and the other time-vector forms are not supported; call resample(x, p, q[, n[, beta]]).'
  {x, 1, 2, [0.25 0.5 0.25]}, 1, 'filterVector', 'a filter vector as the 4th argument, resample(x, p, q, b), is not supported; the 4th argument must be the half-length factor n (a scalar).'
  {x, 1, 2, []}, 1, 'filterVector', 'a filter vector as the 4th argument, resample(x, p, q, b), is not supported; the 4th argument must be the half-length factor n (a scalar).'
  {x, 1:40, 100, 'linear'}, 1, 'callForm', 'the time-vector forms and named options (for example ''linear'', ''spline'') are not supported; call resample(x, p, q[, n[, beta]]).'
  {x, 1, 2, 10, 5, 'Dimension'}, 1, 'callForm', 'resample takes at most 5 arguments here: resample(x, p, q, n, beta); named options and time-vector forms are not supported.'
  {x, 1, 2}, 2, 'outputs', '[y, b] = resample(...), the filter as a second output, is not supported; ask for y only.'
  {single(x), 1, 2}, 1, 'x', 'x of class single is not supported; x must be a real double vector or matrix.'
  {int16(x * 40), 1, 2}, 1, 'x', 'x of class int16 is not supported; x must be a real double vector or matrix.'
  {x > 0.5, 1, 2}, 1, 'x', 'x of class logical is not supported; x must be a real double vector or matrix.'
  {'abcdef', 1, 2}, 1, 'x', 'x of class char is not supported; x must be a real double vector or matrix.'
  {complex(x, 1), 1, 2}, 1, 'x', 'a complex x is not supported; x must be a real double vector or matrix.'
  {sparse(x), 1, 2}, 1, 'x', 'a sparse x is not supported; x must be a full real double vector or matrix.'
  {[], 1, 2}, 1, 'x', 'an empty x is not supported; x must hold at least one value.'
  {zeros(0, 3), 1, 2}, 1, 'x', 'an empty x is not supported; x must hold at least one value.'
  {ones(4, 3, 2), 1, 2}, 1, 'x', 'an x of more than two dimensions is not supported; x must be a vector or a matrix.'
  {x, 1.5, 2}, 1, 'p', 'p must be a whole number from 1 to 1048576 (got 1.5).'
  {x, 0, 2}, 1, 'p', 'p must be a whole number from 1 to 1048576 (got 0).'
  {x, 1, -2}, 1, 'q', 'q must be a whole number from 1 to 1048576 (got -2).'
  {x, 1, NaN}, 1, 'q', 'q must be a whole number from 1 to 1048576 (got nan).'
  {x, 1, Inf}, 1, 'q', 'q must be a whole number from 1 to 1048576 (got inf).'
  {x, int32(1), 2}, 1, 'p', 'p (the upsampling factor) must be a real double scalar.'
  {x, true, 2}, 1, 'p', 'p (the upsampling factor) must be a real double scalar.'
  {x, 1, 2 + 1i}, 1, 'q', 'q (the downsampling factor) must be a real double scalar.'
  {x, 1, [2 3]}, 1, 'q', 'q (the downsampling factor) must be a real double scalar.'
  {x, 1, 2, 2.5}, 1, 'n', 'n must be a whole number from 1 to 10485760 (got 2.5).'
  {x, 1, 2, 0}, 1, 'n', 'n must be a whole number from 1 to 10485760 (got 0).'
  {x, 1, 1048576, 11}, 1, 'n', 'n must be from 1 to 10 for max(p, q) = 1048576 (the filter would have more than 20971521 taps).'
  {x, 1, 2, 10, -1}, 1, 'beta', 'beta must be a number from 0 to 100 (got -1).'
  {x, 1, 2, 10, NaN}, 1, 'beta', 'beta must be a number from 0 to 100 (got nan).'
  {x, 1, 2, 10, 'kaiser'}, 1, 'callForm', 'the time-vector forms and named options (for example ''linear'', ''spline'') are not supported; call resample(x, p, q[, n[, beta]]).'
};
for c = 1:rows(refused)
  [callArgs, outputCount, id, message] = refused{c, :};
  description = sprintf('call %d (%s)', c, message);
  err = try_resample(outputCount, callArgs);
  if isempty(err)
    tally(false, sprintf('%s: accepted', description));
    continue;
  end
  tally(strcmp(err.identifier, ['quorvex:resample:' id]), sprintf('%s: identifier %s', description, err.identifier));
  tally(strcmp(err.message, ['resample: ' message]), sprintf('%s: message "%s"', description, err.message));
end

% ---------------------------------------------------------------------------------------
% The model: with this resample and the native host's noise and draws, quorvex_Synapse
% gives the native host's meanRate and psth.

global QUORVEX_REPLAY
warning('off', 'Octave:shadowed-function');
addpath(fullfile(here, 'replay'));
tally(strcmp(which('ffGn'), fullfile(here, 'replay', 'ffGn.m')) && strcmp(which('rand'), fullfile(here, 'replay', 'rand.m')) ...
      && strcmp(which('resample'), mexFile), 'ffGn, rand and resample do not resolve to the replays and the MEX');
fs = 100e3;
tone = 0.004 * sin(2 * pi * 1000 * (0:1999) / fs) + 0.001;
% {description, px, cf, nrep, samplePeriod, fiberClass, powerLawMode, seed}
runs = {
  'tone, 3 repetitions, 100 kHz, high class, exact',   repmat(tone, 1, 3), 1000, 3, 1 / fs, 3, 1, 7
  'loud tone, 130 kHz, medium class, approximate',     repmat(0.02 * sin(2 * pi * 4000 * (0:1499) / 130e3) + 0.005, 1, 2), 4000, 2, 1 / 130e3, 2, 0, 11
  'tone, 10 kHz (no rate change), low class, exact',   0.01 * sin(2 * pi * 100 * (0:999) / 1e4), 500, 4, 1e-4, 1, 1, 3
};
for c = 1:rows(runs)
  [description, px, cf, nrep, samplePeriod, fiberClass, powerLawMode, seed] = runs{c, :};
  callFile = fullfile(workFolder, sprintf('host_call%d.bin', c));
  resultFile = fullfile(workFolder, sprintf('host_result%d.bin', c));
  fid = fopen(callFile, 'w');
  fwrite(fid, [cf; nrep; samplePeriod; fiberClass; powerLawMode; px(:)], 'double');
  fclose(fid);
  [status, output] = system(sprintf('"%s" "%s" "%s" %d', hostHelper, callFile, resultFile, seed));
  if status ~= 0
    tally(false, sprintf('%s: native_host_run failed: %s', description, output));
    continue;
  end
  records = read_records(resultFile);
  [nativeRate, nativePsth, noise, draws] = records{:};
  QUORVEX_REPLAY = struct('ffGn', noise, 'rand', draws);
  [outputs, err] = call_module(2, {px, cf, nrep, samplePeriod, fiberClass, powerLawMode});
  if ~isempty(err)
    tally(false, sprintf('%s: %s', description, err.message));
    continue;
  end
  [meanRate, psth] = outputs{:};
  tally(isequal(meanRate, nativeRate), sprintf('%s: meanRate differs from the native host''s by up to %g', ...
        description, max(abs(meanRate - nativeRate))));
  tally(isequal(psth, nativePsth) && sum(psth) > 0, sprintf('%s: psth differs from the native host''s (%d and %d spikes)', ...
        description, sum(psth), sum(nativePsth)));
  if samplePeriod < 1e-4
    % The same call with the signal package's resample: another filter, other rates.
    % (quorvex_setup puts the ready folder, with the real ffGn.m, in front again.)
    evalc('quorvex_setup(''resample'', ''host'');');
    addpath(fullfile(here, 'replay'));
    [outputs, err] = call_module(2, {px, cf, nrep, samplePeriod, fiberClass, powerLawMode});
    evalc('quorvex_setup(''resample'', ''matlab'');');
    addpath(fullfile(here, 'replay'));
    tally(isempty(err) && max(abs(outputs{1} - nativeRate) ./ nativeRate) > 1e-5, ...
          sprintf('%s: the signal package''s resample gives the native host''s rates too', description));
  end
end

tally_finish();
