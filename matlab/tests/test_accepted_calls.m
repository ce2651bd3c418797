% Accepted calls through Octave's MEX host, with Octave's rand, the signal package's
% resample and our ffGn.m: output shapes and values, the banner, how px is read, and
% which file answers to the name quorvex_Synapse.
% Usage: octave-cli test_accepted_calls.m <ready folder> <work folder>
1;
here = fileparts(mfilename('fullpath'));
addpath(here);
args = argv();
readyFolder = args{1};
workFolder = args{2};
use_module(readyFolder);

function seed(s)
rand('state', s);
randn('state', s);
end

function outputs = run_quietly(varargin)
% The two outputs of quorvex_Synapse(varargin{:}) as a cell, without the banner.
[outputs, err] = call_module(2, varargin);
if ~isempty(err)
  error('run_quietly: %s', err.message);
end
end

banner = sprintf('quorvex: quorvex_Synapse, auditory-nerve synapse with power-law adaptation and a refractory spike generator\n');
fs = 100e3;
burst = @(n, amplitude) amplitude * sin(2 * pi * 1000 * (0:n-1) / fs) + amplitude / 3;
px100 = burst(100, 0.01);
px3d = reshape(burst(12, 0.01), 2, 3, 2);   % 2 rows and 3 x 2 = 6 columns, as the host counts them

% A px of several rows is run on its stored order, with one warning that says so.
rowsWarning = @(rowCount, samples) {'quorvex:px:severalRows', ...
                                    sprintf(['quorvex_Synapse: px has %d rows: its values are taken in stored ' ...
                                             'order (column by column) as one drive of %d samples.'], rowCount, samples)};
% A px beyond 1 V (raw audio, or millivolts) is run as given, with one warning that names it.
loudWarning = @(value, sample) {'quorvex:px:implausible', ...
                                sprintf(['quorvex_Synapse: px reaches %s at sample %d, but it is the inner hair ' ...
                                         'cell''s potential in volts (a tone gives a few mV; 1 V is beyond any ' ...
                                         'cell). Is it raw audio, or a potential in other units (mV)? A sound goes ' ...
                                         'through the sound front end first, which turns it into this potential. ' ...
                                         'The call runs on px as given.'], value, sample)};
rawAudio = round(32767 * burst(100, 0.5));
[~, loudest] = max(abs(rawAudio));
warning('off', 'backtrace');

% {description, inputs, stimSamples, warning it gives}
cases = {
  'px of 10 samples, nrep 3',     {burst(10, 0.01), 1000, 3, 1e-5, 3, 1},    3, ''
  'cf 80',                        {px100, 80, 2, 1e-5, 3, 1},               50, ''
  'cf 40000',                     {px100, 40000, 2, 1e-5, 3, 1},            50, ''
  'nrep 2.0',                     {px100, 1000, 2.0, 1e-5, 3, 1},           50, ''
  'nrep equal to the length',     {px100, 1000, 100, 1e-5, 3, 0},            1, ''
  'samplePeriod 1/130000',        {px100, 1000, 2, 1 / 130000, 3, 1},       50, ''
  'samplePeriod 1e-4',            {px100, 1000, 2, 1e-4, 3, 1},             50, ''
  'fiberClass 1',                 {px100, 1000, 2, 1e-5, 1, 1},             50, ''
  'fiberClass 2',                 {px100, 1000, 2, 1e-5, 2, 1},             50, ''
  'powerLawMode 0',               {px100, 1000, 2, 1e-5, 3, 0},             50, ''
  'px 4 x 25',                    {reshape(px100, 4, 25), 1000, 5, 1e-5, 3, 1}, 5, rowsWarning(4, 25)
  'px 2 x 3 x 2',                 {px3d, 1000, 2, 1e-5, 3, 1},               3, rowsWarning(2, 6)
  'px 2 x 5000',                  {reshape(burst(10000, 0.01), 2, 5000), 1000, 1, 1e-5, 3, 0}, 5000, rowsWarning(2, 5000)
  'NaN past the whole repetitions', {[burst(9, 0.01), NaN], 1000, 3, 1e-5, 3, 1}, 3, ''
  'loud px, 20 repetitions',      {repmat(burst(2000, 0.05), 1, 20), 1000, 20, 1e-5, 3, 0}, 2000, ''
  'px of raw 16-bit audio',       {rawAudio, 1000, 2, 1e-5, 3, 1},          50, loudWarning(num2str(rawAudio(loudest)), loudest)
  'px in mV',                     {[px100(1:9), -3, px100(11:end)], 1000, 2, 1e-5, 3, 1}, 50, loudWarning('-3', 10)
};
for c = 1:rows(cases)
  [description, inputs, stimSamples, warned] = cases{c, :};
  lastwarn('', '');
  [outputs, err, printed] = call_module(2, inputs);
  if ~isempty(err)
    tally(false, sprintf('%s: rejected: %s', description, err.message));
    continue;
  end
  [meanRate, psth] = outputs{:};
  tally(isa(meanRate, 'double') && isreal(meanRate) && isequal(size(meanRate), [1 stimSamples]) && ...
        isa(psth, 'double') && isreal(psth) && isequal(size(psth), [1 stimSamples]), ...
        sprintf('%s: outputs %s and %s, expected 1 x %d doubles', description, mat2str(size(meanRate)), ...
        mat2str(size(psth)), stimSamples));
  tally(all(isfinite(meanRate)) && all(meanRate >= 0), sprintf('%s: meanRate not finite and >= 0', description));
  tally(all(psth >= 0 & psth == round(psth)), sprintf('%s: psth not whole counts', description));
  [warnText, warnId] = lastwarn();
  expectedPrinted = banner;
  if isempty(warned)
    tally(isempty(warnId), sprintf('%s: warned "%s"', description, warnText));
  else
    tally(strcmp(warnId, warned{1}) && strcmp(warnText, warned{2}), ...
          sprintf('%s: warning [%s] "%s", expected [%s] "%s"', description, warnId, warnText, warned{:}));
    expectedPrinted = [sprintf('warning: %s\n', warned{2}), banner];
  end
  tally(strcmp(printed, expectedPrinted), sprintf('%s: printed "%s", expected "%s"', description, ...
        undo_string_escapes(printed), undo_string_escapes(expectedPrinted)));
end

% A loud drive makes spikes, counted once each.
loud = repmat(burst(2000, 0.05), 1, 20);
seed(3);
out = run_quietly(loud, 1000, 20, 1e-5, 3, 0);
psth = out{2};
tally(sum(psth) > 20, sprintf('a loud drive gave only %d spikes in 20 repetitions', sum(psth)));

% px is read as the first totalSamples values in stored order, whatever its shape,
% and its length is its column count.
layouts = {
  'px 4 x 25, nrep 5',    reshape(px100, 4, 25),     5
  'px 2 x 3 x 2, nrep 2', px3d,                      2
  'px 2 x 50, nrep 3',    reshape(px100, 2, 50),     3
};
for c = 1:rows(layouts)
  [description, shaped, nrep] = layouts{c, :};
  count = floor(prod(size(shaped)(2:end)) / nrep) * nrep;
  flat = shaped(:)';
  seed(5);
  fromShaped = run_quietly(shaped, 1000, nrep, 1e-5, 3, 1);
  seed(5);
  fromRow = run_quietly(flat(1:count), 1000, nrep, 1e-5, 3, 1);
  tally(isequal(fromShaped, fromRow), sprintf('%s: differs from the row of its first %d values', ...
        description, count));
end

% Seeded runs repeat exactly; another seed gives other noise.
seed(11);
a = run_quietly(loud, 1000, 20, 1e-5, 3, 0);
seed(11);
b = run_quietly(loud, 1000, 20, 1e-5, 3, 0);
seed(12);
d = run_quietly(loud, 1000, 20, 1e-5, 3, 0);
tally(isequal(a, b), 'two runs from one seed differ');
tally(~isequal(a{1}, d{1}), 'two seeds give the same meanRate');

% The MEX file answers to the name, the .m file gives the help; alone, the .m file
% says how to build the module.
helpText = evalc('help quorvex_Synapse');
tally(~isempty(strfind(helpText, 'QUORVEX_SYNAPSE')) && ~isempty(strfind(helpText, 'samplePeriod')), ...
      'help quorvex_Synapse does not show the help text');
onlyM = fullfile(workFolder, 'only_m');
mkdir(onlyM);
copyfile(fullfile(readyFolder, 'quorvex_Synapse.m'), onlyM);
addpath(onlyM);
[~, err] = call_module(2, {px100, 1000, 2, 1e-5, 3, 1});
tally(~isempty(err) && ~isempty(strfind(err.message, 'build_quorvex')), ...
      'the .m file alone does not say to run build_quorvex');
rmpath(onlyM);
tally(good_call_works(), 'the module does not answer again once the .m file is off the path');

tally_finish();
