% User versions of ffGn, resample and rand that return what the model cannot use end
% the call with a clear error naming the function; Octave lives on and a good call
% works afterwards.
% Usage: octave-cli test_misbehaving_functions.m <ready folder> <work folder>
1;
here = fileparts(mfilename('fullpath'));
addpath(here);
args = argv();
use_module(args{1});
warning('off', 'Octave:shadowed-function');
standIns = fullfile(here, 'stand_ins');
addpath(standIns);
global QUORVEX_STAND_IN

px = repmat(0.003 * sin(2 * pi * 1000 * (0:999) / 1e5), 1, 2);   % 2 x 10 ms at 100 kHz
call = {px, 1000, 2, 1e-5, 3, 1};
% What the model asks for with this call: lowCount noise and rate values (the ffGn
% length is its ceiling), spikeCapacity + 1 draws.
fullLength = numel(px) + 2 * 7500;
lowCount = floor(fullLength * 1e-5 * 1e4);
drawCount = ceil(numel(px) * 1e-5 / 0.00075) + 1;
atLeast = @(name) octave_mex_message(sprintf('%s must return a real double array of at least %d finite values.\n', ...
                                             name, lowCount));
exactly = octave_mex_message(sprintf('rand must return a real double array of exactly %d values strictly between 0 and 1.\n', ...
                                     drawCount));

% {function, mode, message}
cases = {
  'ffGn',     'short',   atLeast('ffGn')
  'ffGn',     'nan',     atLeast('ffGn')
  'ffGn',     'single',  atLeast('ffGn')
  'ffGn',     'error',   'stand-in ffGn: failing on purpose'
  'resample', 'short',   atLeast('resample')
  'resample', 'inf',     atLeast('resample')
  'resample', 'complex', atLeast('resample')
  'rand',     'zeros',   exactly
  'rand',     'one',     exactly
  'rand',     'short',   exactly
  'rand',     'long',    exactly
  'rand',     'single',  exactly
};

for c = 1:rows(cases)
  [name, mode, expected] = cases{c, :};
  description = sprintf('%s returning %s', name, mode);
  QUORVEX_STAND_IN = struct('modes', struct(name, mode), 'announce', false, 'calls', {{}});
  [outputs, err, printed] = call_module(2, call);
  tally(~isempty(err), sprintf('%s: the call succeeded', description));
  if ~isempty(err)
    tally(strcmp(err.message, expected), sprintf('%s: message "%s", expected "%s"', description, ...
          undo_string_escapes(err.message), undo_string_escapes(expected)));
    % An unusable result carries the function's identifier; the function's own error
    % keeps its own (none for the stand-in's).
    expectedId = ['quorvex:', name, ':badResult'];
    if strcmp(mode, 'error')
      expectedId = '';
    end
    tally(strcmp(err.identifier, expectedId), sprintf('%s: identifier "%s", expected "%s"', description, ...
          err.identifier, expectedId));
  end
  tally(isempty(outputs), sprintf('%s: gave outputs', description));
  % The banner went out before the first call, as in a good call.
  tally(strncmp(printed, 'quorvex: quorvex_Synapse', 24), sprintf('%s: printed "%s"', description, printed));
  % The misbehaving function was the last one called: the model stopped at once.
  tally(strcmp(QUORVEX_STAND_IN.calls{end, 1}, name), sprintf('%s: the model went on to call %s', ...
        description, QUORVEX_STAND_IN.calls{end, 1}));

  QUORVEX_STAND_IN = struct('modes', struct(), 'announce', false, 'calls', {{}});
  tally(good_call_works(), sprintf('%s: a valid call fails afterwards', description));
end

% The counts the messages name are those the model asked for.
QUORVEX_STAND_IN = struct('modes', struct(), 'announce', false, 'calls', {{}});
[~, err] = call_module(2, call);
calls = QUORVEX_STAND_IN.calls;
tally(isempty(err) && calls{1, 2}{1} >= lowCount && calls{1, 2}{1} <= lowCount + 1 && ...
      isequal(calls{3, 2}{1}, [1, drawCount]), 'the model asked for other counts than the messages name');

tally_finish();
