% quorvex_population against the command-line tool's population file, bit for bit;
% the same bits whatever the threads and slices; every refusal with its identifier;
% nothing printed by a short run.
% Usage: octave-cli test_population.m <ready folder> <work folder> <quorvex-synapse>
1;
addpath(fileparts(mfilename("fullpath")));
args = argv();
addpath(args{1});
work = args{2};
tool = args{3};
if ~strcmp(which('quorvex_population'), fullfile(args{1}, 'quorvex_population.mex'))
  fprintf('FAIL: quorvex_population resolves to "%s"\n', which('quorvex_population'));
  exit(1);
end

function [same, differing] = same_struct(a, b)
  % Equal values, the same field names in the same order, and the same classes and sizes;
  % differing names the fields that are not.
  same = isequal(fieldnames(a), fieldnames(b)) && isequal(a, b);
  names = fieldnames(a);
  differing = strjoin(setxor(names, fieldnames(b))', ', ');
  for k = 1:numel(names)
    if isfield(b, names{k}) && ~(isequal(a.(names{k}), b.(names{k})) && strcmp(class(a.(names{k})), class(b.(names{k}))) ...
                                 && isequal(size(a.(names{k})), size(b.(names{k}))))
      same = false;
      differing = [differing ' ' names{k}];
    end
  end
end

% Drives: three CFs, two repetitions of 25 ms of a tone of a different level at each, at 100 kHz.
fs = 1e5;
t = (0:2499) / fs;
tone = sin(2 * pi * 1000 * t);
px = repmat([0.001; 0.003; 0.01] * tone, 1, 2);
cf = [500; 1000; 4000];
save('-v7', fullfile(work, 'drives.mat'), 'px', 'cf');
shared = px(2, :);
pxOfAll = struct('px', shared);
save('-v7', fullfile(work, 'shared.mat'), '-struct', 'pxOfAll');
% A sound in pascals at 16 kHz, as the tool reads it from a CSV file.
soundPa = 0.02 * sin(2 * pi * 1000 * (0:479) / 16000);
fid = fopen(fullfile(work, 'sound.csv'), 'w');
fprintf(fid, '%.17g\n', soundPa);
fclose(fid);

% A sound of two channels, a left and a right ear, as the tool reads it from a 16-bit WAV
% file (a sample k is k / 32768 of full scale): a 1 kHz tone on the left, 2 kHz 12 dB
% softer on the right.
function write_wav16(path, samples, rate)
  [frames, channels] = size(samples);
  fid = fopen(path, 'w', 'ieee-le');
  fwrite(fid, 'RIFF', 'char'); fwrite(fid, 36 + 2 * frames * channels, 'uint32'); fwrite(fid, 'WAVEfmt ', 'char');
  fwrite(fid, [16 0], 'uint16'); fwrite(fid, [1 channels], 'uint16');
  fwrite(fid, [rate 2 * channels * rate], 'uint32'); fwrite(fid, [2 * channels 16], 'uint16');
  fwrite(fid, 'data', 'char'); fwrite(fid, 2 * frames * channels, 'uint32');
  fwrite(fid, samples', 'int16');
  fclose(fid);
end
stereoCounts = round(16000 * [sin(2 * pi * 1000 * (0:479)' / 16000), 0.25 * sin(2 * pi * 2000 * (0:479)' / 16000)]);
write_wav16(fullfile(work, 'stereo.wav'), stereoCounts, 16000);
stereo = stereoCounts / 32768;
twoEars = {'--sound', 'stereo.wav', '--level-db', '60', '--cf', '500,2000', '--fibers', '2,0,1', '--bin', '10', ...
           '--seed', '3'};
twoEarsMex = {[], [500 2000], [2 0 1], 'sound', stereo, 'soundRate', 16000, 'levelDb', 60, 'binSamples', 10, 'seed', 3};

% {description, the tool's arguments, quorvex_population's arguments}
runs = {
  'one row per CF, approximate, bins of 7', ...
    {'--input', 'drives.mat', '--fibers', '1,2,1', '--nrep', '2', '--bin', '7', '--seed', '11', ...
     '--power-law', 'approximate'}, ...
    {px, cf, [1 2 1], 'nrep', 2, 'binSamples', 7, 'seed', 11, 'powerLaw', 'approximate'}
  'one shared drive, exact, per sample', ...
    {'--input', 'shared.mat', '--cf', '300,2000', '--fibers', '0,1,2', '--nrep', '2'}, ...
    {shared, [300 2000], [0 1 2], 'nrep', 2}
  'a slice, 200 kHz read as such', ...
    {'--input', 'drives.mat', '--fibers', '2,1,1', '--first-fiber', '3', '--fiber-count', '5', ...
     '--sample-period', '5e-6', '--seed', '4294967295', '--threads', '2'}, ...
    {px, cf, [2 1 1], 'firstFiber', 3, 'fiberCount', 5, 'samplePeriod', 5e-6, 'seed', 4294967295, 'threads', 2}
  'a slice past the end, options in other cases', ...
    {'--input', 'drives.mat', '--fibers', '1,1,1', '--first-fiber', '7', '--fiber-count', '10', '--bin', '2500'}, ...
    {px, cf, [1 1 1], 'FIRSTFIBER', 7, 'fibercount', 10, 'BinSamples', 2500}
  'a sound scaled to 60 dB SPL, human: its rate, species and level recorded', ...
    {'--sound', 'sound.csv', '--sound-rate', '16000', '--level-db', '60', '--species', 'human', '--cf', '500,2000', ...
     '--fibers', '1,0,1', '--nrep', '2', '--bin', '10'}, ...
    {[], [500 2000], [1 0 1], 'sound', soundPa, 'soundRate', 16000, 'levelDb', 60, 'species', 'human', 'nrep', 2, ...
     'binSamples', 10}
  'half the low and high fibres surviving: the fractions recorded', ...
    {'--input', 'drives.mat', '--fibers', '4,1,2', '--nrep', '2', '--bin', '50', '--seed', '6', ...
     '--surviving', 'low=0.5,high=0.5'}, ...
    {px, cf, [4 1 2], 'nrep', 2, 'binSamples', 50, 'seed', 6, 'surviving', struct('low', 0.5, 'high', 0.5)}
  'two ears of a stereo sound, one loss for both: each fibre''s ear', [twoEars, {'--audiogram', '250:10,4000:40'}], ...
    [twoEarsMex, {'audiogram', [250 10; 4000 40]}]
  'two ears, the right with its own loss and survivors, both recorded', ...
    [twoEars, {'--audiogram', '250:10,4000:40', '--right-ihc-loss', '1000:20', '--right-surviving', 'low=0.5'}], ...
    [twoEarsMex, {'audiogram', [250 10; 4000 40], 'rightIhcLoss', [1000 20], 'rightSurviving', struct('low', 0.5)}]
  'two ears, a normal right ear beside an impaired left one, recorded as normal', ...
    [twoEars, {'--audiogram', '250:10,4000:40', '--right-audiogram', 'normal', '--surviving', 'high=0.5'}], ...
    [twoEarsMex, {'audiogram', [250 10; 4000 40], 'rightAudiogram', 'normal', 'surviving', struct('high', 0.5)}]
  'two ears, an impaired right ear beside a normal left one, an audiogram with its share', ...
    [twoEars, {'--right-audiogram', '250:20,4000:30', '--right-ohc-fraction', '0.5', '--first-fiber', '2'}], ...
    [twoEarsMex, {'rightAudiogram', [250 20; 4000 30], 'rightOhcFraction', 0.5, 'firstFiber', 2}]
};
for k = 1:rows(runs)
  [description, toolArgs, mexArgs] = runs{k, :};
  out = fullfile(work, sprintf('pop%d.mat', k));
  command = sprintf('cd %s && %s population %s --quiet --output %s > /dev/null', work, tool, ...
                    strjoin(toolArgs, ' '), out);
  status = system(command);
  tally(status == 0, [description ': the tool runs']);
  if status == 0
    fromFile = load(out);
    if isfield(fromFile, 'soundFile')  % the tool read the sound from a file; the call was given samples
      tally(strcmp(fromFile.soundFile, toolArgs{find(strcmp(toolArgs, '--sound')) + 1}), ...
            [description ': the file names the sound''s file']);
      fromFile = rmfield(fromFile, 'soundFile');
    end
    fromMex = quorvex_population(mexArgs{:});
    [same, differing] = same_struct(fromFile, fromMex);
    tally(same, [description ': equal to the tool''s file, classes and sizes (not: ' differing ')']);
    if any(strcmp(toolArgs, 'stereo.wav'))
      % The left ear's fibres, then the right's, of one run each (a slice may start in
      % the left); the tool and the module agree on the right ear's loss.
      ears = double(fromMex.ear');
      tally(isa(fromMex.ear, 'uint8') && ~isempty(ears) && all(diff(ears) >= 0) && ears(end) == 2, ...
            [description ': each fibre''s ear, the left ear''s first']);
    end
  end
end

% With losses per CF, each survivor is its normal self: the same seed and rows as the
% fibre of its CF, class and index within its class in the run without losses.
normal = quorvex_population(px, cf, [3 2 1], 'nrep', 2, 'binSamples', 100, 'seed', 2);
lossy = quorvex_population(px, cf, [3 2 1], 'nrep', 2, 'binSamples', 100, 'seed', 2, ...
                           'surviving', struct('low', [1 0 0.34], 'medium', 0.5));
tally(numel(lossy.cf) == 3 + 0 + 1 + 3 + 3, 'losses per CF: 3, 0 and 1 low, 1 medium at each CF survive');
tally(isequal(lossy.survivingLow, [1 0 0.34]) && isequal(lossy.survivingMedium, [0.5 0.5 0.5]) && ...
      isequal(lossy.survivingHigh, [1 1 1]), 'losses per CF: the fractions recorded at each CF');
tally(isequal(lossy.totalFibers, uint64(numel(lossy.cf))), 'losses per CF: totalFibers counts the survivors');
same = true;
for f = 1:numel(lossy.cf)
  n = find(normal.cfIndex == lossy.cfIndex(f) & normal.fiberClass == lossy.fiberClass(f) & ...
           normal.indexInClass == lossy.indexInClass(f));
  same = same && isscalar(n) && normal.seed(n) == lossy.seed(f) && isequal(normal.meanRate(n, :), lossy.meanRate(f, :)) ...
         && isequal(normal.psth(n, :), lossy.psth(f, :));
end
tally(same, 'losses per CF: each survivor is its normal self, bit for bit');
tally(~isfield(normal, 'survivingLow'), 'a run without losses records none');

% quorvex_cf_range gives the tool's --cf-range CFs bit for bit (logspace differs from
% them in the last place), and refuses what is no range.
for range = {[125 8000 100], [80 40000 7], [1000 1000 3], [440 880 1]}
  r = range{1};
  out = fullfile(work, 'range.mat');
  status = system(sprintf('%s population --input %s --cf-range %.17g:%.17g:%d --fibers 1,0,0 --quiet --spikes-only --output %s', ...
                          tool, fullfile(work, 'shared.mat'), r(1), r(2), r(3), out));
  label = sprintf('quorvex_cf_range(%g, %g, %d)', r(1), r(2), r(3));
  tally(status == 0, [label ': the tool runs']);
  if status == 0
    fromTool = load(out);
    tally(isequal(quorvex_cf_range(r(1), r(2), r(3)), fromTool.cfs(:)'), [label ': the tool''s CFs, bit for bit']);
  end
end
for bad = {{}, {125, 8000}, {8000, 125, 3}, {0, 8000, 3}, {125, Inf, 3}, {NaN, 8000, 3}, {125, 8000, 0}, ...
           {125, 8000, 2.5}, {125, 8000, Inf}, {'a', 8000, 3}, {125, 8000, [3 4]}, {125, single(8000), 3}}
  args = bad{1};
  try
    quorvex_cf_range(args{:});
    tally(false, sprintf('quorvex_cf_range with %d bad inputs is refused', numel(args)));
  catch err
    tally(strcmp(err.identifier, 'quorvex:cfRange:invalid'), ['quorvex_cf_range refusal: ' err.message]);
  end
end

% A signal Octave catches that is no interrupt (SIGCHLD, as the child of each system()
% call ends, caught at any moment after) does not stop a run: before, about one run in
% twelve right after system() ended as if Ctrl-C had stopped it.
stopped = {};
for k = 1:60
  system('true');
  try
    quorvex_population(shared, 1000, [0 0 1], 'quiet', true, 'threads', 1);
  catch err
    stopped{end + 1} = err.message;
  end
end
tally(isempty(stopped), ['a run after system() is not stopped: ' strjoin(unique(stopped), '; ')]);

% The same bits on 1, 3 and 16 threads, and from slices put end to end.
call = {px, cf, [2 1 2], 'nrep', 2, 'binSamples', 10, 'seed', 5, 'quiet', true};
whole = quorvex_population(call{:}, 'threads', 1);
tally(whole.complete == 1 && all(whole.finished == 1) && numel(whole.cf) == 15, 'the whole population ran');
tally(sum(whole.psth(:)) > 0, 'the population fires');
for threads = [3 16]
  tally(isequal(quorvex_population(call{:}, 'threads', threads), whole), sprintf('%d threads: the same bits', threads));
end
cuts = [0 4 5 11 15];
rowFields = {'cf', 'cfIndex', 'fiberClass', 'indexInClass', 'seed', 'finished', 'meanRate', 'psth'};
joined = struct();
for name = rowFields
  joined.(name{1}) = [];
end
joined.spikeTimes = [];
for s = 1:numel(cuts) - 1
  part = quorvex_population(call{:}, 'firstFiber', cuts(s), 'fiberCount', cuts(s + 1) - cuts(s), 'threads', s);
  tally(part.firstFiber == cuts(s) && part.totalFibers == 15 && numel(part.cf) == cuts(s + 1) - cuts(s), ...
        sprintf('slice %d: its place in the population', s));
  tally(isequal(part.spikeOffsets, whole.spikeOffsets(cuts(s) + 1:cuts(s + 1) + 1) - whole.spikeOffsets(cuts(s) + 1)), ...
        sprintf('slice %d: its spike offsets', s));
  for name = rowFields
    joined.(name{1}) = [joined.(name{1}); part.(name{1})];
  end
  joined.spikeTimes = [joined.spikeTimes; part.spikeTimes];
end
for name = [rowFields, {'spikeTimes'}]
  tally(isequal(joined.(name{1}), whole.(name{1})), ['slices end to end: the whole''s ' name{1}]);
end

% A short run prints nothing, quiet or not.
tally(isempty(evalc('quorvex_population(px, cf, [1 1 1], ''nrep'', 2);')), 'a short run prints nothing');
tally(isempty(evalc('quorvex_population(px, cf, [1 1 1], ''nrep'', 2, ''quiet'', true);')), 'a quiet run prints nothing');

% Every refusal: {description, inputs, output count, identifier, part of the message}
good = {px, cf, [1 1 1]};
with = @(k, v) [good(1:k-1), {v}, good(k+1:end)];
bad = px;
bad(2, 7) = NaN;
% A population that cannot fit: 300 million fibres of 5000 bins, whose struct would hold
% 12 bytes a bin (meanRate double, psth uint32): 18 TB, twice over as Octave copies what
% the module hands back, refused before anything is allocated, whatever the machine.
% With one drive per CF the drives count twice (the caller's and their copy row by row).
manyCfs = logspace(log10(125), log10(8000), 100);
past = {px(1, :), manyCfs, [1e6 1e6 1e6]};
pastPerCf = {zeros(100, 5000), manyCfs, [1e6 1e6 1e6]};
waysOut = ['(''firstFiber'', ''fiberCount''), fewer fibres (fibersPerClass) or fewer threads (''threads''), ', ...
           'or run anyway with ''skipMemoryCheck'', true.'];
refusals = {
  'no inputs',                  {},                    1, 'inputs',         'quorvex_population(drives, cfs'
  'two inputs',                 good(1:2),             1, 'inputs',         'quorvex_population(drives, cfs'
  'two outputs',                good,                  2, 'outputs',        'one output'
  'drives of text',             with(1, 'px'),         1, 'drives',         'real double matrix'
  'drives empty',               with(1, []),           1, 'drives',         'non-empty'
  'drives single',              with(1, single(px)),   1, 'drives',         'real double'
  'drives complex',             with(1, px * 1i),      1, 'drives',         'real double'
  'drives of three dimensions', with(1, ones(3, 4, 2)), 1, 'drives',        'matrix'
  'drives with a NaN',          with(1, bad),          1, 'drives',         'drives(2, 7) is NaN'
  'drives with -Inf',           with(1, -1 ./ zeros(3, 4)), 1, 'drives',    'drives(1, 1) is -Inf'
  'two drive rows, three CFs',  with(1, px(1:2, :)),   1, 'drives',         'has 2 rows'
  'cfs empty',                  with(2, []),           1, 'cfs',            'non-empty real double vector'
  'cfs a matrix',               with(2, ones(2) * 1000), 1, 'cfs',          'vector'
  'cfs below 80 Hz',            with(2, [500 79.5 1000]), 1, 'cfs',         'cfs(2) is 79.5 Hz'
  'cfs NaN',                    with(2, [500 1000 NaN]), 1, 'cfs',          'cfs(3) is NaN Hz'
  'cfs above 40 kHz',           with(2, [40001 500 1000]), 1, 'cfs',        'cfs(1) is 40001 Hz'
  'fibersPerClass of two',      with(3, [1 1]),        1, 'fibersPerClass', '[low medium high]'
  'fibersPerClass negative',    with(3, [1 -1 1]),     1, 'fibersPerClass', 'element 2'
  'fibersPerClass not whole',   with(3, [1 1 1.5]),    1, 'fibersPerClass', 'element 3'
  'fibersPerClass too many',    with(3, [1e6+1 0 0]),  1, 'fibersPerClass', 'element 1'
  'no fibres',                  with(3, [0 0 0]),      1, 'fibersPerClass', 'at least one fibre'
  'an unknown option',          [good, {'bins', 3}],   1, 'options',        '''bins'' (input 4) is not an option'
  'an option without a value',  [good, {'seed'}],      1, 'options',        '''seed'' has no value'
  'an option twice',            [good, {'seed', 1, 'Seed', 2}], 1, 'options', '''seed'' is given twice'
  'a number for a name',        [good, {3, 1}],        1, 'options',        'input 4 must be an option''s name'
  'binSamples 0',               [good, {'binSamples', 0}], 1, 'binSamples', 'from 1 to'
  'binSamples not whole',       [good, {'binSamples', 2.5}], 1, 'binSamples', 'not 2.5'
  'binSamples two values',      [good, {'binSamples', [1 2]}], 1, 'binSamples', 'one real number'
  'threads too many',           [good, {'threads', 4097}], 1, 'threads',    'from 0 to 4096'
  'seed negative',              [good, {'seed', -1}],  1, 'seed',           'from 0 to 4294967295'
  'seed past 32 bits',          [good, {'seed', 2^32}], 1, 'seed',          'from 0 to 4294967295'
  'seed of text',               [good, {'seed', '1'}], 1, 'seed',           'one real number'
  'powerLaw unknown',           [good, {'powerLaw', 'exactly'}], 1, 'powerLaw', '''exact'' or ''approximate'', not ''exactly'''
  'powerLaw a number',          [good, {'powerLaw', 1}], 1, 'powerLaw',     'must be text'
  'samplePeriod not 1/(10000 r)', [good, {'samplePeriod', 3e-5}], 1, 'samplePeriod', '1/(10000*r)'
  'samplePeriod of Inf',        [good, {'samplePeriod', Inf}], 1, 'samplePeriod', '1/(10000*r)'
  'samplePeriod of NaN',        [good, {'samplePeriod', NaN}], 1, 'samplePeriod', '1/(10000*r)'
  'samplePeriod of 1e300',      [good, {'samplePeriod', 1e300}], 1, 'samplePeriod', '1/(10000*r)'
  'samplePeriod past 10.5 GHz', [good, {'samplePeriod', 5e-11}], 1, 'samplePeriod', 'samplePeriod (= 5e-11 s, a drive at 20 GHz) is too short for the fibres at cf '
  'nrep not whole',             [good, {'nrep', 1.5}], 1, 'nrep',           'nrep must an integer'
  'nrep 0',                     [good, {'nrep', 0}],   1, 'nrep',           'greater that 0'
  'nrep past the drive',        [good, {'nrep', 5001}], 1, 'nrep',          'more than the samples of a drive row (5000)'
  'firstFiber past the end',    [good, {'firstFiber', 10}], 1, 'firstFiber', 'past the population''s last fibre: 9 fibres'
  'firstFiber at the end',      [good, {'firstFiber', 9}], 1, 'firstFiber',  'past the population''s last fibre: 9 fibres'
  'fiberCount 0',               [good, {'fiberCount', 0}], 1, 'fiberCount',  'at least one fibre of the population''s 9 fibres'
  'fiberCount negative',        [good, {'fiberCount', -1}], 1, 'fiberCount', 'from 0 to'
  'quiet of 2',                 [good, {'quiet', 2}],  1, 'quiet',          'true or false'
  'quiet of text',              [good, {'quiet', 'yes'}], 1, 'quiet',       'true or false'
  'a run past the memory',      past,                  1, 'memory',         'the run needs about 36 TB of memory at its peak, more than the '
  'the struct it would hold',   past,                  1, 'memory',         'the results 36 TB (300000000 fibres of 5000 bins)'
  'the ways out',               past,                  1, 'memory',         waysOut
  'drives and their copy',      pastPerCf,             1, 'memory',         'the drives 8.0 MB, the fibre labels'
  'skipMemoryCheck of 2',       [good, {'skipMemoryCheck', 2}], 1, 'skipMemoryCheck', 'skipMemoryCheck must be true or false'
  'skipMemoryCheck of text',    [good, {'skipMemoryCheck', 'no'}], 1, 'skipMemoryCheck', 'true or false'
  'surviving not a struct',     [good, {'surviving', 0.5}], 1, 'surviving', 'surviving must be a struct of the fractions'
  'surviving of no class',      [good, {'surviving', struct('lo', 0.5)}], 1, 'surviving', 'has a field lo, which is no class'
  'surviving above 1',          [good, {'surviving', struct('low', 1.5)}], 1, 'surviving', 'surviving.low is 1.5: a surviving fraction must be from 0 to 1'
  'surviving NaN at a CF',      [good, {'surviving', struct('high', [1 NaN 1])}], 1, 'surviving', 'surviving.high(2) is NaN'
  'surviving of the wrong length', [good, {'surviving', struct('medium', [1 1])}], 1, 'surviving', 'or a vector of one per CF (3)'
  'surviving of text',          [good, {'surviving', struct('low', 'half')}], 1, 'surviving', 'surviving.low must be one real fraction'
  'no fibre surviving',         [good, {'surviving', struct('low', 0, 'medium', 0, 'high', 0)}], 1, 'surviving', 'no fibre of the population survives'
};
for k = 1:rows(refusals)
  [description, inputs, outputs, argument, part] = refusals{k, :};
  try
    if outputs == 2
      [a, b] = quorvex_population(inputs{:});
    else
      a = quorvex_population(inputs{:});
    end
    tally(false, [description ': accepted']);
  catch err
    tally(strcmp(err.identifier, ['quorvex:population:' argument]), ...
          sprintf('%s: identifier %s, not quorvex:population:%s', description, err.identifier, argument));
    tally(~isempty(strfind(err.message, part)), sprintf('%s: "%s" does not hold "%s"', description, err.message, part));
  end
end

% The memory check skipped on request: the run goes ahead, with the bits of a checked run.
checked = quorvex_population(good{:}, 'seed', 3);
for skip = {true, 1, false}
  tally(isequal(quorvex_population(good{:}, 'seed', 3, 'skipMemoryCheck', skip{1}), checked), ...
        sprintf('skipMemoryCheck %s: the run goes ahead, the same bits', mat2str(skip{1})));
end

tally_finish();
