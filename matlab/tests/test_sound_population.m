% quorvex_ihc and quorvex_population from a sound against Python's quorvex.ihc_potential
% and quorvex.run_population from the same sound, bit for bit; the sound population equal
% to the population on quorvex_ihc's drives; every refusal of the sound arguments.
% Usage: octave-cli test_sound_population.m <ready folder> <work folder> <python3> <python package folder>
1;
addpath(fileparts(mfilename("fullpath")));
args = argv();
addpath(args{1});
work = args{2};
python = args{3};
packageFolder = args{4};
here = fileparts(mfilename('fullpath'));

function values = read_raw(path, type)
  fid = fopen(path, 'r', 'ieee-le');
  values = fread(fid, Inf, ['*' type]);
  fclose(fid);
end

% 50 ms at 16 kHz: a 1 kHz tone burst, then a rising chirp; a population plays it twice.
fs = 16000;
t = (0:799) / fs;
sound = sin(2 * pi * 1000 * t) .* (t < 0.025) + 0.5 * sin(2 * pi * (300 + 20000 * t) .* t) .* (t >= 0.025);
cfs = [250 1000 4000];
fid = fopen(fullfile(work, 'sound.f64'), 'w', 'ieee-le');
fwrite(fid, sound, 'double');
fclose(fid);
status = system(sprintf('PYTHONPATH=%s %s %s %s', packageFolder, python, ...
                        fullfile(here, 'python_sound_population.py'), work));
tally(status == 0, 'Python ran');

px = quorvex_ihc(sound, fs, cfs, 'levelDb', 60, 'species', 'cat', 'cochlea', 'linear');
tally(isequal(size(px), [3 5000]) && strcmp(class(px), 'double'), 'quorvex_ihc: one row per CF at 100 kHz');
fromPython = reshape(read_raw(fullfile(work, 'px.f64'), 'double'), [], 3)';
tally(isequal(px, fromPython), 'quorvex_ihc equals quorvex.ihc_potential bit for bit');

% CFs above the sound's Nyquist frequency (fs / 2) are warned of, by both modules, and
% the calls run on; CFs at or below it give no warning.
highCfs = [cfs(1), fs / 2 + 1000];
for call = {@() quorvex_ihc(sound, fs, highCfs, 'levelDb', 60), ...
            @() quorvex_population([], highCfs, [0 0 1], 'sound', sound, 'soundRate', fs, 'levelDb', 60, 'quiet', true)}
  lastwarn('', '');
  out = call{1}();
  [said, id] = lastwarn();
  tally(strcmp(id, 'quorvex:sound:cfAboveNyquist') && ~isempty(out), ['a CF above the Nyquist frequency: ' id]);
  tally(~isempty(strfind(said, sprintf('Nyquist frequency of %g Hz: the CF %g Hz is above it', fs / 2, highCfs(2)))), ...
        ['the warning names the Nyquist frequency and the CF: ' said]);
end
lastwarn('', '');
quorvex_ihc(sound, fs, [cfs(1), fs / 2], 'levelDb', 60);
[~, id] = lastwarn();
tally(isempty(id), 'a CF at the Nyquist frequency gives no warning');

options = {'nrep', 2, 'binSamples', 20, 'seed', 9, 'powerLaw', 'approximate', 'quiet', true};
fromSound = quorvex_population([], cfs, [1 1 2], 'sound', sound, 'soundRate', fs, 'levelDb', 60, ...
                               'cochlea', 'linear', options{:});
onDrives = quorvex_population(repmat(px, 1, 2), cfs, [1 1 2], options{:});
soundFields = {'soundRate', 'species', 'cochlea', 'levelDb'};
tally(isequal(rmfield(fromSound, soundFields), onDrives), ...
      'the sound played twice equals the population on quorvex_ihc''s drive tiled twice');
tally(isequal(fromSound.soundRate, fs) && strcmp(fromSound.species, 'cat') && strcmp(fromSound.cochlea, 'linear') && ...
      isequal(fromSound.levelDb, 60) && ...
      ~any(isfield(fromSound, {'soundFile', 'fullScaleDb'})) && ~any(isfield(onDrives, soundFields)), ...
      'a sound population records its rate, species, cochlea and level; a drive population none');
human60 = quorvex_population([], cfs, [1 0 0], 'sound', sound, 'soundRate', fs, 'levelDb', 60, 'species', 'human', ...
                             'quiet', true);
tally(strcmp(human60.species, 'human'), 'a human front end''s population records its species');
fibers = numel(fromSound.cf);
tally(fibers == 12 && sum(fromSound.psth(:)) > 0, 'the sound population fires');
pyRate = reshape(read_raw(fullfile(work, 'mean_rate.f64'), 'double'), [], fibers)';
pyPsth = reshape(read_raw(fullfile(work, 'psth.u32'), 'uint32'), [], fibers)';
tally(isequal(fromSound.meanRate, pyRate), 'meanRate equals Python''s bit for bit');
tally(isequal(fromSound.psth, pyPsth), 'psth equals Python''s');
tally(isequal(fromSound.spikeTimes, read_raw(fullfile(work, 'spike_times.f64'), 'double')), ...
      'spikeTimes equal Python''s bit for bit');
tally(isequal(fromSound.spikeOffsets, read_raw(fullfile(work, 'spike_offsets.u64'), 'uint64')), ...
      'spikeOffsets equal Python''s');
% The nonlinear cochlea: Python's drives bit for bit, recorded in the population, warned
% of above the level it is calibrated to.
nonlinear = quorvex_ihc(sound, fs, cfs, 'levelDb', 60, 'cochlea', 'nonlinear');
tally(isequal(nonlinear, reshape(read_raw(fullfile(work, 'px_nonlinear.f64'), 'double'), [], 3)') && ...
      ~isequal(nonlinear, px), 'the nonlinear cochlea''s drives equal Python''s bit for bit');
tally(isequal(quorvex_ihc(sound, fs, cfs, 'levelDb', 60), nonlinear), 'quorvex_ihc''s default cochlea is the nonlinear one');
nonlinearPop = quorvex_population([], cfs, [0 0 1], 'sound', sound, 'soundRate', fs, 'levelDb', 60, ...
                                  'cochlea', 'nonlinear', 'quiet', true);
tally(strcmp(nonlinearPop.cochlea, 'nonlinear'), 'a nonlinear cochlea''s population records its cochlea');
byDefault = quorvex_population([], cfs, [0 0 1], 'sound', sound, 'soundRate', fs, 'levelDb', 60, 'quiet', true);
tally(isequal(byDefault, nonlinearPop), 'quorvex_population''s default cochlea is the nonlinear one');
lastwarn('');
quorvex_ihc(sound, fs, cfs, 'levelDb', 125, 'cochlea', 'nonlinear');
[message, identifier] = lastwarn();
tally(strcmp(identifier, 'quorvex:cochlea:aboveCalibration') && ~isempty(strfind(message, '125.0 dB SPL')), ...
      'a sound above 120 dB SPL through the nonlinear cochlea is warned of');
% An impaired ear: Python's drives bit for bit, its population's drives those of
% quorvex_ihc, the loss recorded (a normal ear records none).
audiogram = [250 10; 1000 20; 4000 50];
impaired = quorvex_ihc(sound, fs, cfs, 'levelDb', 60, 'audiogram', audiogram, 'ohcFraction', 0.5);
tally(isequal(impaired, reshape(read_raw(fullfile(work, 'px_impaired.f64'), 'double'), [], 3)') && ...
      ~isequal(impaired, nonlinear), 'an impaired ear''s drives equal Python''s bit for bit');
apart = quorvex_ihc(sound, fs, cfs, 'levelDb', 60, 'ohcLoss', [1000 20], 'ihcLoss', [1000 10]);
tally(max(abs(apart(2, :))) < max(abs(nonlinear(2, :))), 'hair-cell losses given apart lower the drive');
impairedPop = quorvex_population([], cfs, [0 0 1], 'sound', sound, 'soundRate', fs, 'levelDb', 60, ...
                                 'audiogram', audiogram, 'ohcFraction', 0.5, 'quiet', true, 'seed', 4);
onItsDrives = quorvex_population(impaired, cfs, [0 0 1], 'quiet', true, 'seed', 4);
tally(isequal(impairedPop.meanRate, onItsDrives.meanRate), 'an impaired population runs on its drives');
tally(strcmp(impairedPop.hearingLoss, 'audiogram 250:10,1000:20,4000:50 ohcFraction 0.5') && ...
      ~isfield(nonlinearPop, 'hearingLoss'), 'an impaired population records its hearing loss');
tally(isequal(quorvex_ihc(sound, fs, cfs, 'levelDb', 60, 'audiogram', 'normal'), nonlinear), ...
      'an audiogram ''normal'' is the normal ear');
% A loud sound's warning comes once from a population run, as from quorvex_ihc.
printed = evalc('quorvex_population([], cfs, [0 0 1], ''sound'', sound, ''soundRate'', fs, ''levelDb'', 125, ''quiet'', true);');
tally(numel(strfind(printed, 'above the 120 dB SPL to which the nonlinear cochlea is calibrated')) == 1, ...
      ['a population warns of a loud sound once: ' printed]);
% The species and the model's rate reach the front end.
human = quorvex_ihc(sound, fs, cfs, 'levelDb', 60, 'species', 'human');
tally(isequal(size(human), size(px)) && ~isequal(human, px), 'the human front end is another one');
at200k = quorvex_ihc(sound, fs, cfs, 'levelDb', 60, 'samplePeriod', 5e-6);
tally(isequal(size(at200k), [3 10000]), 'samplePeriod 5e-6: 200 kHz');
tally(isempty(evalc('quorvex_ihc(sound, fs, cfs, ''levelDb'', 60);')), 'quorvex_ihc prints nothing');

% Refusals: {description, function, inputs, identifier, part of the message}, each message
% naming the argument as the call names it.
silence = zeros(1, 800);
spoilt = sound;
spoilt(17) = NaN;
soundCall = @(varargin) [{[], cfs, [1 1 1], 'sound', sound, 'soundRate', fs}, varargin];
refusals = {
  'ihc: two inputs',                 @quorvex_ihc, {sound, fs},                         'quorvex:ihc:inputs',       'quorvex_ihc(sound, soundRate, cfs'
  'ihc: sound a matrix',             @quorvex_ihc, {ones(2, 100), fs, cfs},             'quorvex:ihc:sound',        'vector'
  'ihc: sound of text',              @quorvex_ihc, {'abc', fs, cfs},                    'quorvex:ihc:sound',        'real double vector'
  'ihc: a NaN in the sound',         @quorvex_ihc, {spoilt, fs, cfs},                   'quorvex:ihc:sound',        'sample 17'
  'ihc: a silent sound to a level',  @quorvex_ihc, {silence, fs, cfs, 'levelDb', 60},   'quorvex:ihc:sound',        'silent'
  'ihc: too loud without a level',   @quorvex_ihc, {sound * 1e4, fs, cfs},              'quorvex:ihc:sound',        'above 140 dB SPL: a sound must be in pascals, or scaled by a level (levelDb).'
  'ihc: soundRate 0',                @quorvex_ihc, {sound, 0, cfs},                     'quorvex:ihc:soundRate',    'soundRate (= 0) must be a positive, finite rate in Hz.'
  'ihc: soundRate two values',       @quorvex_ihc, {sound, [fs fs], cfs},               'quorvex:ihc:soundRate',    'one real number'
  'ihc: cfs below 80 Hz',            @quorvex_ihc, {sound, fs, [500 60]},               'quorvex:ihc:cfs',          'cfs(2) is 60 Hz'
  'ihc: levelDb 150',                @quorvex_ihc, {sound, fs, cfs, 'levelDb', 150},    'quorvex:ihc:levelDb',      'levelDb (= 150) must be between -20 and 140 dB SPL.'
  'ihc: species dog',                @quorvex_ihc, {sound, fs, cfs, 'species', 'dog'},  'quorvex:ihc:species',      '''cat'' or ''human'', not ''dog'''
  'ihc: cochlea gammatone',          @quorvex_ihc, {sound, fs, cfs, 'cochlea', 'gammatone'}, 'quorvex:ihc:cochlea', '''linear'' or ''nonlinear'', not ''gammatone'''
  'ihc: samplePeriod 3e-5',          @quorvex_ihc, {sound, fs, cfs, 'samplePeriod', 3e-5}, 'quorvex:ihc:samplePeriod', 'samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1'
  'ihc: an unknown option',          @quorvex_ihc, {sound, fs, cfs, 'level', 60},       'quorvex:ihc:options',      '''level'' (input 4) is not an option'
  % A million CFs of 10 s at 100 kHz: 8 TB, refused with its size before anything is allocated.
  'ihc: more than the memory',       @quorvex_ihc, {0.01 * ones(1, 1e6), 1e5, 1000 * ones(1, 1e6)}, 'quorvex:ihc:memory', ...
                                     'quorvex_ihc: the potential of 1000000 CFs x 1000000 samples needs 8.0 TB of memory, more than the '
  'ihc: what makes it smaller',      @quorvex_ihc, {0.01 * ones(1, 1e6), 1e5, 1000 * ones(1, 1e6)}, 'quorvex:ihc:memory', ...
                                     'Give fewer cfs at a time, a shorter sound, or a coarser ''samplePeriod''.'
  % 8 MB of sound at 160 Hz brought to 10 MHz is 500 GB prepared: refused from its length,
  % before it is prepared.
  'ihc: past the memory once prepared', @quorvex_ihc, {0.01 * ones(1, 1e6), 160, 1000, 'samplePeriod', 1e-7}, 'quorvex:ihc:memory', ...
                                     'quorvex_ihc: the potential of 1 CFs x 62500000000 samples needs 500 GB of memory, more than the '
  % A population holds a block of the prepared sound at a time, and the rows it makes.
  'population: past the memory once prepared', @quorvex_population, {[], 1000, [0 0 1], 'sound', 0.01 * ones(1, 1e6), 'soundRate', 160, 'samplePeriod', 1e-7}, ...
                                     'quorvex:population:memory', 'the drives 262 kB'
  'population: sound and drives',    @quorvex_population, [{px}, soundCall()(2:end)],   'quorvex:population:drives', 'not both'
  'population: no soundRate',        @quorvex_population, {[], cfs, [1 1 1], 'sound', sound}, 'quorvex:population:soundRate', 'must be given'
  'population: levelDb without sound', @quorvex_population, {px, cfs, [1 1 1], 'levelDb', 60}, 'quorvex:population:levelDb', 'applies only'
  'population: species without sound', @quorvex_population, {px, cfs, [1 1 1], 'species', 'cat'}, 'quorvex:population:species', 'applies only'
  'population: sound a NaN',         @quorvex_population, [{[], cfs, [1 1 1], 'sound', spoilt, 'soundRate', fs}], 'quorvex:population:sound', 'sample 17'
  'population: levelDb -30',         @quorvex_population, soundCall('levelDb', -30),    'quorvex:population:levelDb', 'levelDb (= -30) must be between -20 and 140 dB SPL.'
  'population: species of 1',        @quorvex_population, soundCall('species', 1),      'quorvex:population:species', 'must be text'
  'population: cochlea without sound', @quorvex_population, {px, cfs, [1 1 1], 'cochlea', 'linear'}, 'quorvex:population:cochlea', 'applies only'
  'population: cochlea passive',     @quorvex_population, soundCall('cochlea', 'passive'), 'quorvex:population:cochlea', '''linear'' or ''nonlinear'', not ''passive'''
  'ihc: audiogram a row of three',   @quorvex_ihc, {sound, fs, cfs, 'audiogram', [250 10 20]}, 'quorvex:ihc:audiogram', 'N x 2 matrix'
  'ihc: audiogram unsorted',         @quorvex_ihc, {sound, fs, cfs, 'audiogram', [4000 50; 250 10]}, 'quorvex:ihc:hearingLoss', '(250 Hz follows 4000 Hz)'
  'ihc: audiogram at 50 Hz',         @quorvex_ihc, {sound, fs, cfs, 'audiogram', [50 10]}, 'quorvex:ihc:hearingLoss', 'frequency 50 Hz must be between 80 Hz and 40 kHz'
  'ihc: ohcLoss past its gain',      @quorvex_ihc, {sound, fs, cfs, 'ohcLoss', [4000 90]}, 'quorvex:ihc:hearingLoss', 'outer-hair-cell loss at 4000 Hz (= 90 dB) must be between 0 dB and'
  'ihc: ohcFraction 2',              @quorvex_ihc, {sound, fs, cfs, 'audiogram', [250 10], 'ohcFraction', 2}, 'quorvex:ihc:hearingLoss', 'ohcFraction (= 2) must be between 0 and 1'
  'ihc: an OHC loss, linear cochlea', @quorvex_ihc, {sound, fs, cfs, 'audiogram', [250 10], 'cochlea', 'linear'}, 'quorvex:ihc:hearingLoss', 'needs cochlea = nonlinear'
  'population: audiogram without sound', @quorvex_population, {px, cfs, [1 1 1], 'audiogram', [250 10]}, 'quorvex:population:audiogram', 'applies only'
  'population: ihcLoss below 0',     @quorvex_population, soundCall('ihcLoss', [1000 -1]), 'quorvex:population:hearingLoss', '(= -1 dB) must be 0 dB or more'
  'population: soundRate Inf',       @quorvex_population, [{[], cfs, [1 1 1], 'sound', sound, 'soundRate', Inf}], 'quorvex:population:soundRate', 'soundRate (= Inf) must be a positive, finite rate in Hz.'
  'population: nrep not whole',      @quorvex_population, soundCall('nrep', 2.5),       'quorvex:population:nrep',  'nrep must an integer'
  'population: samplePeriod 3e-5',   @quorvex_population, soundCall('samplePeriod', 3e-5), 'quorvex:population:samplePeriod', 'samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1'
  'population: soundRate no ratio',  @quorvex_population, [{[], cfs, [1 1 1], 'sound', sound, 'soundRate', 44100.123456789}], 'quorvex:population:soundRate', 'soundRate (= 44100.12346 Hz) cannot be converted to the model''s rate (100000 Hz)'
  'population: firstFiber past',     @quorvex_population, soundCall('firstFiber', 3 * numel(cfs)), 'quorvex:population:firstFiber', 'firstFiber 9 is past the population''s last fibre: 9 fibres'
  'population: too loud, no level',  @quorvex_population, [{[], cfs, [1 1 1], 'sound', sound * 1e6, 'soundRate', fs}], 'quorvex:population:sound', 'scaled by a level (levelDb).'
  'ihc: ohcFraction without audiogram', @quorvex_ihc, {sound, fs, cfs, 'ohcFraction', 0.5}, 'quorvex:ihc:ohcFraction', 'ohcFraction applies to an audiogram: give it with ''audiogram''.'
  'ihc: audiogram a word',           @quorvex_ihc, {sound, fs, cfs, 'audiogram', 'mild'}, 'quorvex:ihc:audiogram', 'audiogram must be ''normal'' (no loss) or a real N x 2 matrix'
  'population: ohcFraction beside normal', @quorvex_population, soundCall('audiogram', 'normal', 'ohcFraction', 0.5), 'quorvex:population:ohcFraction', '''audiogram'', ''normal'' has none'
  % Two ears: a sound of two channels, n x 2; the right ear's options only with one.
  'population: three channels',      @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound' sound' sound'], 'soundRate', fs}], 'quorvex:population:sound', 'sound is 800 x 3: give one channel (a vector) or two, a left and a right ear (an n x 2 matrix, a column per ear).'
  'population: two channels as rows', @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound; sound], 'soundRate', fs}], 'quorvex:population:sound', 'a column per ear: this one''s transpose'
  'population: a right ear of one channel', @quorvex_population, soundCall('rightIhcLoss', [1000 10]), 'quorvex:population:rightIhcLoss', 'rightIhcLoss applies to a sound of two channels (an n x 2 sound, a column per ear: a left and a right ear); this sound has one.'
  'population: right survivors of one channel', @quorvex_population, soundCall('rightSurviving', struct('low', 0.5)), 'quorvex:population:rightSurviving', 'applies to a sound of two channels'
  'population: right survivors on drives', @quorvex_population, {px, cfs, [1 1 1], 'rightSurviving', struct('low', 0.5)}, 'quorvex:population:rightSurviving', 'applies only to a population from a sound'
  'population: right survivors no class', @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound' sound'], 'soundRate', fs, 'rightSurviving', struct('lo', 0.5)}], 'quorvex:population:rightSurviving', 'rightSurviving has a field lo, which is no class'
  'population: right survivors above 1', @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound' sound'], 'soundRate', fs, 'rightSurviving', struct('high', [1 2 1])}], 'quorvex:population:rightSurviving', 'rightSurviving.high(2) is 2: a surviving fraction must be from 0 to 1.'
  'population: right share without its audiogram', @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound' sound'], 'soundRate', fs, 'audiogram', [250 10], 'rightOhcFraction', 0.5}], 'quorvex:population:rightOhcFraction', 'rightOhcFraction applies to an audiogram: give it with ''rightAudiogram''.'
  'population: right share beside normal', @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound' sound'], 'soundRate', fs, 'rightAudiogram', 'normal', 'rightOhcFraction', 0.5}], 'quorvex:population:rightOhcFraction', '''rightAudiogram'', ''normal'' has none'
  'population: right ear past its gain', @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound' sound'], 'soundRate', fs, 'rightOhcLoss', [4000 90]}], 'quorvex:population:rightHearingLoss', 'the right ear''s hearing loss: outer-hair-cell loss at 4000 Hz (= 90 dB) must be between 0 dB and'
  'population: right audiogram beside losses apart', @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound' sound'], 'soundRate', fs, 'rightAudiogram', [250 10], 'rightIhcLoss', [250 5]}], 'quorvex:population:rightHearingLoss', 'the right ear''s hearing loss: a hearing loss is an audiogram or the outer- and inner-hair-cell losses apart, not both.'
  'population: right audiogram a row of three', @quorvex_population, [{[], cfs, [1 1 1], 'sound', [sound' sound'], 'soundRate', fs, 'rightAudiogram', [250 10 20]}], 'quorvex:population:rightAudiogram', 'rightAudiogram must be a real N x 2 matrix'
};
for k = 1:rows(refusals)
  [description, f, inputs, identifier, part] = refusals{k, :};
  try
    r = f(inputs{:});
    tally(false, [description ': accepted']);
  catch err
    tally(strcmp(err.identifier, identifier), sprintf('%s: identifier %s, not %s', description, err.identifier, identifier));
    tally(~isempty(strfind(err.message, part)), sprintf('%s: "%s" does not hold "%s"', description, err.message, part));
  end
end

tally_finish();
