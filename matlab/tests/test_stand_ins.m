% The module under stand-ins for ffGn (zeros), resample (x(1:q:end)) and rand (the
% draws mod(i * 0.6180339887498949, 1)) gives, bit for bit, what the C++ library gives
% through the test host with the same stand-ins, and the stand-ins see exactly the
% arguments the model passes.
% Usage: octave-cli test_stand_ins.m <ready folder> <work folder> <reference_run>
1;
here = fileparts(mfilename('fullpath'));
addpath(here);

function write_call(path, px, scalars)
% The call file of reference_run: cf, nrep, samplePeriod, fiberClass, powerLawMode,
% rows and columns of px, then px in stored order.
fid = fopen(path, 'w');
fwrite(fid, [scalars(:); rows(px); columns(px); px(:)], 'double');
fclose(fid);
end

function [r, at] = take(v, at)
% The record at position `at` of v: its count, then its values.
n = v(at);
r = v(at + 1:at + n);
at = at + 1 + n;
end

function ref = read_result(path)
% meanRate, psth, spikeTimes and the calls ({name, {arguments}}) reference_run wrote.
fid = fopen(path, 'r');
v = fread(fid, Inf, 'double')';
fclose(fid);
at = 1;
[ref.meanRate, at] = take(v, at);
[ref.psth, at] = take(v, at);
[ref.spikeTimes, at] = take(v, at);
callCount = v(at);
at = at + 1;
ref.calls = cell(callCount, 2);
for c = 1:callCount
  [name, at] = take(v, at);
  ref.calls{c, 1} = char(name);
  argCount = v(at);
  at = at + 1;
  ref.calls{c, 2} = cell(1, argCount);
  for a = 1:argCount
    [ref.calls{c, 2}{a}, at] = take(v, at);
  end
end
end

args = argv();
readyFolder = args{1};
workFolder = args{2};
referenceRun = args{3};
use_module(readyFolder);
% The stand-ins shadow ffGn.m, the signal package's resample and the built-in rand.
warning('off', 'Octave:shadowed-function');
% The 3 x 1000 drive warns that its stored order is used (tested with the accepted calls).
warning('off', 'quorvex:px:severalRows');
addpath(fullfile(here, 'stand_ins'));
for name = {'ffGn', 'resample', 'rand'}
  tally(strcmp(fileparts(which(name{1})), fullfile(here, 'stand_ins')), ...
        sprintf('%s does not resolve to its stand-in', name{1}));
end
if ~exist(workFolder, 'dir')
  mkdir(workFolder);
end
global QUORVEX_STAND_IN

banner = sprintf('quorvex: quorvex_Synapse, auditory-nerve synapse with power-law adaptation and a refractory spike generator\n');
fs = 100e3;
t = (0:1999) / fs;
tone = 0.004 * sin(2 * pi * 1000 * t) + 0.001;    % 20 ms at 100 kHz
loud = 0.02 * sin(2 * pi * 4000 * (0:1499) / 130e3) + 0.005;
spontRates = [0.1, 5, 100];

% {description, px, cf, nrep, samplePeriod, fiberClass, powerLawMode}
% (cf 80 brings a lead-in of 9.4 s; it is run with the approximate form, to keep the
% test short.)
cases = {
  'tone, 3 repetitions, high class, exact',      repmat(tone, 1, 3),  1000, 3, 1 / fs,     3, 1
  '3 x 1000 px, 130 kHz, medium class, approx',  reshape(repmat(loud, 1, 2), 3, 1000), 4000, 2, 1 / 130e3, 2, 0
  'cf 80, 10 kHz, low class, approx',            0.01 * sin(2 * pi * 100 * (0:999) / 1e4), 80, 4, 1e-4, 1, 0
  'cf 40000, silence, high class, exact',        zeros(1, 3001),      40000, 3, 1 / fs,     3, 1
  'loud tone, high class, exact',                repmat(10 * tone, 1, 2), 2000, 2, 1 / fs, 3, 1
};

for c = 1:rows(cases)
  [description, px, cf, nrep, samplePeriod, fiberClass, powerLawMode] = cases{c, :};
  callFile = fullfile(workFolder, sprintf('call%d.bin', c));
  resultFile = fullfile(workFolder, sprintf('result%d.bin', c));
  write_call(callFile, px, [cf, nrep, samplePeriod, fiberClass, powerLawMode]);
  [status, output] = system(sprintf('"%s" "%s" "%s"', referenceRun, callFile, resultFile));
  if status ~= 0
    tally(false, sprintf('%s: reference_run failed: %s', description, output));
    continue;
  end
  ref = read_result(resultFile);

  QUORVEX_STAND_IN = struct('modes', struct(), 'announce', true, 'calls', {{}});
  [outputs, err, printed] = call_module(2, {px, cf, nrep, samplePeriod, fiberClass, powerLawMode});
  if ~isempty(err)
    tally(false, sprintf('%s: %s', description, err.message));
    continue;
  end
  [meanRate, psth] = outputs{:};
  stimSamples = floor(columns(px) / nrep);
  tally(isequal(size(meanRate), [1 stimSamples]) && isequal(size(psth), [1 stimSamples]), ...
        sprintf('%s: outputs are not 1 x %d', description, stimSamples));
  if isequal(size(meanRate), size(ref.meanRate))
    difference = sprintf('largest difference %g', max(abs(meanRate - ref.meanRate)));
  else
    difference = sprintf('%s against %s', mat2str(size(meanRate)), mat2str(size(ref.meanRate)));
  end
  tally(isequal(meanRate, ref.meanRate), sprintf('%s: meanRate differs from the library''s (%s)', ...
        description, difference));
  tally(isequal(psth, ref.psth), sprintf('%s: psth differs from the library''s', description));
  tally(sum(psth) == numel(ref.spikeTimes), sprintf('%s: psth sums to %d, the library made %d spikes', ...
        description, sum(psth), numel(ref.spikeTimes)));
  % The banner once, before the model calls anything.
  tally(strcmp(printed, [banner, sprintf('[stand-in ffGn]\n[stand-in resample]\n[stand-in rand]\n')]), ...
        sprintf('%s: printed "%s"', description, undo_string_escapes(printed)));

  % The calls: the same names and argument values as the library passes its host ...
  calls = QUORVEX_STAND_IN.calls;
  tally(isequal(calls(:, 1), ref.calls(:, 1)), sprintf('%s: the module called other functions', description));
  if ~isequal(calls(:, 1), {'ffGn'; 'resample'; 'rand'})
    continue;
  end
  for k = 1:rows(calls)
    seen = cellfun(@(a) a(:)', calls{k, 2}, 'UniformOutput', false);
    tally(isequal(seen, ref.calls{k, 2}), sprintf('%s: %s saw other arguments than the library passes', ...
          description, calls{k, 1}));
  end
  % ... and, worked out from the call, what the model is meant to pass: every argument
  % a real double row.
  totalSamples = stimSamples * nrep;
  delaySamples = floor(7500 / (cf / 1000));
  upFactor = round(1 / (samplePeriod * 1e4));
  fullLength = totalSamples + 2 * delaySamples;
  noiseArgs = calls{1, 2};
  tally(isequal(noiseArgs(2:4), {1e-4, 0.9, spontRates(fiberClass)}) && ...
        isequal(noiseArgs{1}, ceil(fullLength * samplePeriod * 1e4)), ...
        sprintf('%s: ffGn called with (%s)', description, num2str(cell2mat(noiseArgs))));
  resampleArgs = calls{2, 2};
  tally(isequal(size(resampleArgs{1}), [1, totalSamples + 3 * delaySamples]) && ...
        isequal(resampleArgs(2:3), {1, upFactor}), sprintf('%s: resample called with a %s array, %g, %g', ...
        description, mat2str(size(resampleArgs{1})), resampleArgs{2}, resampleArgs{3}));
  randArgs = calls{3, 2};
  tally(numel(randArgs) == 1 && isequal(randArgs{1}, [1, ceil(totalSamples * samplePeriod / 0.00075) + 1]), ...
        sprintf('%s: rand called with %s', description, mat2str(cell2mat(randArgs))));
  allDouble = all(cellfun(@(a) isa(a, 'double') && isreal(a) && rows(a) == 1, [noiseArgs, resampleArgs, randArgs]));
  tally(allDouble, sprintf('%s: an argument is not a real double row', description));
end

tally_finish();
