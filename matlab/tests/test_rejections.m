% Every call quorvex_Synapse rejects, with its exact message, through Octave's MEX host.
% Usage: octave-cli test_rejections.m <ready folder> <work folder>
1;
addpath(fileparts(mfilename("fullpath")));
args = argv();
use_module(args{1});

px = 0.001 * sin(2 * pi * (0:99) / 25);   % a valid drive of 100 samples
good = {px, 1000, 2, 1e-5, 3, 1};         % a valid call, varied one input at a time below
with = @(k, v) [good(1:k-1), {v}, good(k+1:end)];
withTwo = @(k1, v1, k2, v2) subsasgn(with(k1, v1), substruct('{}', {k2}), v2);

rowMsg = sprintf('px must be a row vector\n');
intMsg = sprintf('nrep must an integer.\n');
posMsg = sprintf('nrep must be greater that 0.\n');
pxMsg = sprintf('px must be a real double array.\n');
shortMsg = sprintf('px must hold at least nrep samples (one per repetition).\n');
periodMsg = sprintf('samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 for 100 kHz).\n');
classMsg = sprintf('fiberClass must be 1 (low), 2 (medium) or 3 (high spontaneous rate).\n');
modeMsg = sprintf('powerLawMode must be 1 (exact) or 0 (approximate power-law adaptation).\n');
cfLine = @(shown) sprintf('cf (= %s Hz) must be between 80 Hz and 40 kHz\n', shown);
finiteMsg = @(at, what) sprintf('px must hold finite values: sample %d is %s.\n', at, what);
spoilt = @(at, value) subsasgn(px, substruct('()', {at}), value);

% The identifier of each refusal, by its message.
identifiers = containers.Map( ...
  {'quorvex_Synapse requires 6 input arguments.', 'quorvex_Synapse requires 2 output argument.', rowMsg, ...
   intMsg, posMsg, pxMsg, shortMsg, periodMsg, classMsg, modeMsg}, ...
  {'quorvex:inputs:wrongCount', 'quorvex:outputs:wrongCount', 'quorvex:px:oneColumn', 'quorvex:nrep:notInteger', ...
   'quorvex:nrep:notPositive', 'quorvex:px:notRealDouble', 'quorvex:px:tooShort', ...
   'quorvex:samplePeriod:notWholeRatio', 'quorvex:fiberClass:unknown', 'quorvex:powerLawMode:unknown'});
function id = identifier_of(identifiers, text)
  if strncmp(text, 'cf (= ', 6)
    id = 'quorvex:cf:outOfRange';
  elseif strncmp(text, 'px must hold finite values', 26)
    id = 'quorvex:px:notFinite';
  elseif ~isempty(regexp(text, '^\w+ must be a real double value', 'once'))
    id = ['quorvex:', regexp(text, '^\w+', 'match', 'once'), ':notRealDouble'];
  elseif isKey(identifiers, text)
    id = identifiers(text);
  else
    id = '(no identifier for this message)';
  end
end

% {description, output count, inputs, message the module raises, line it prints first}
cases = {
  'five inputs, one output',          1, good(1:5), 'quorvex_Synapse requires 6 input arguments.', ''
  'no inputs',                        2, {},        'quorvex_Synapse requires 6 input arguments.', ''
  'seven inputs',                     2, [good, {1}], 'quorvex_Synapse requires 6 input arguments.', ''
  'six inputs, no output',            0, good,      'quorvex_Synapse requires 2 output argument.', ''
  'six inputs, one output',           1, good,      'quorvex_Synapse requires 2 output argument.', ''
  'six inputs, three outputs',        3, good,      'quorvex_Synapse requires 2 output argument.', ''
  'px scalar',                        2, with(1, 0.5), rowMsg, ''
  'px column',                        2, with(1, px'), rowMsg, ''
  'cf 79.99',                         2, with(2, 79.99), cfLine('80.0'), cfLine('80.0')
  'cf 40000.5',                       2, with(2, 40000.5), cfLine('40000.5'), cfLine('40000.5')
  'cf Inf',                           2, with(2, Inf), cfLine('inf'), cfLine('inf')
  'cf -Inf',                          2, with(2, -Inf), cfLine('-inf'), cfLine('-inf')
  'cf NaN',                           2, with(2, NaN), cfLine('nan'), cfLine('nan')
  'nrep 2.5',                         2, with(3, 2.5), intMsg, ''
  'nrep -0.5',                        2, with(3, -0.5), intMsg, ''
  'nrep 3e9',                         2, with(3, 3e9), intMsg, ''
  'nrep NaN',                         2, with(3, NaN), intMsg, ''
  'nrep Inf',                         2, with(3, Inf), intMsg, ''
  'nrep 0',                           2, with(3, 0), posMsg, ''
  'nrep -3',                          2, with(3, -3), posMsg, ''
  'px single',                        2, with(1, single(px)), pxMsg, ''
  'px int32',                         2, with(1, int32(1000 * px)), pxMsg, ''
  'px logical',                       2, with(1, px > 0), pxMsg, ''
  'px complex',                       2, with(1, complex(px, px)), pxMsg, ''
  'px sparse',                        2, with(1, sparse(px)), pxMsg, ''
  'px char',                          2, with(1, repmat('a', 1, 100)), pxMsg, ''
  'px shorter than nrep',             2, withTwo(1, px(1:3), 3, 5), shortMsg, ''
  'px 2x3 holds 3 columns, nrep 4',   2, withTwo(1, ones(2, 3), 3, 4), shortMsg, ''
  'px 1x0',                           2, with(1, zeros(1, 0)), shortMsg, ''
  'px 0x0',                           2, with(1, []), shortMsg, ''
  'samplePeriod 0',                   2, with(4, 0), periodMsg, ''
  'samplePeriod -1e-5',               2, with(4, -1e-5), periodMsg, ''
  'samplePeriod Inf',                 2, with(4, Inf), periodMsg, ''
  'samplePeriod NaN',                 2, with(4, NaN), periodMsg, ''
  'samplePeriod 1/48000',             2, with(4, 1 / 48000), periodMsg, ''
  'samplePeriod 1e-3 (r = 0.1)',      2, with(4, 1e-3), periodMsg, ''
  'fiberClass 4',                     2, with(5, 4), classMsg, ''
  'fiberClass 0',                     2, with(5, 0), classMsg, ''
  'fiberClass 2.5',                   2, with(5, 2.5), classMsg, ''
  'fiberClass NaN',                   2, with(5, NaN), classMsg, ''
  'powerLawMode 0.5',                 2, with(6, 0.5), modeMsg, ''
  'powerLawMode 2',                   2, with(6, 2), modeMsg, ''
  'powerLawMode NaN',                 2, with(6, NaN), modeMsg, ''
  'px NaN at sample 3',               2, with(1, spoilt(3, NaN)), finiteMsg(3, 'NaN'), ''
  'px Inf at sample 1',               2, with(1, spoilt(1, Inf)), finiteMsg(1, 'Inf'), ''
  'px -Inf at sample 100',            2, with(1, spoilt(100, -Inf)), finiteMsg(100, '-Inf'), ''
  'px NaN in row 2 of 2 x 50',        2, with(1, reshape(spoilt(2, NaN), 2, 50)), finiteMsg(2, 'NaN'), ''
  % The first failing test decides.
  'too few inputs before no output',  0, good(1:5), 'quorvex_Synapse requires 6 input arguments.', ''
  'px column before bad cf',          2, withTwo(1, px', 2, 50), rowMsg, ''
  'bad cf before bad nrep',           2, withTwo(2, 50, 3, 2.5), cfLine('50.0'), cfLine('50.0')
  'bad nrep before bad samplePeriod', 2, withTwo(3, 0, 4, 1e-3), posMsg, ''
  'single cf before single px',       2, withTwo(1, single(px), 2, single(1000)), sprintf('cf must be a real double value in Hz.\n'), ''
  'int8 fiberClass before single px', 2, withTwo(1, single(px), 5, int8(3)), sprintf('fiberClass must be a real double value.\n'), ''
  'single px before short px',        2, withTwo(1, single(px(1:2)), 3, 5), pxMsg, ''
  'bad samplePeriod before bad fiberClass', 2, withTwo(4, 1 / 48000, 5, 4), periodMsg, ''
  'bad fiberClass before bad powerLawMode', 2, withTwo(5, 4, 6, 2), classMsg, ''
};

% Inputs 2 to 6 must each hold a real double value.
scalarNames = {'cf', 'nrep', 'samplePeriod', 'fiberClass', 'powerLawMode'};
scalarWhat = {'a real double value in Hz', 'a real double value', 'a real double value in seconds', ...
              'a real double value', 'a real double value'};
scalarValues = {1000, 2, 1e-5, 3, 1};
for k = 1:5
  v = scalarValues{k};
  kinds = {'empty', [], 'single', single(v), 'int8', int8(v), 'complex', complex(v, 1), ...
           'sparse', sparse(v), 'logical', true, 'char', 'a'};
  for j = 1:2:numel(kinds)
    cases(end+1, :) = {sprintf('%s %s', scalarNames{k}, kinds{j}), 2, with(k + 1, kinds{j + 1}), ...
                       sprintf('%s must be %s.\n', scalarNames{k}, scalarWhat{k}), ''}; %#ok<SAGROW>
  end
end

for c = 1:rows(cases)
  [description, outputCount, inputs, text, line] = cases{c, :};
  [outputs, err, printed] = call_module(outputCount, inputs);
  expected = octave_mex_message(text);
  tally(~isempty(err), sprintf('%s: accepted', description));
  if ~isempty(err)
    tally(strcmp(err.message, expected), ...
          sprintf('%s: message "%s", expected "%s"', description, undo_string_escapes(err.message), undo_string_escapes(expected)));
    expectedId = identifier_of(identifiers, text);
    tally(strcmp(err.identifier, expectedId), ...
          sprintf('%s: identifier "%s", expected "%s"', description, err.identifier, expectedId));
  end
  % Nothing but the cf line is printed: no banner, no model output.
  tally(strcmp(printed, line), sprintf('%s: printed "%s", expected "%s"', description, ...
                                       undo_string_escapes(printed), undo_string_escapes(line)));
  tally(isempty(outputs), sprintf('%s: gave outputs', description));
  tally(good_call_works(), sprintf('%s: a valid call fails afterwards', description));
end

% The limits of cf and nrep 2.0 are accepted.
accepted = {'cf 80', with(2, 80); 'cf 40000', with(2, 40000); 'nrep 2.0', with(3, 2.0)};
for c = 1:rows(accepted)
  [outputs, err] = call_module(2, accepted{c, 2});
  tally(isempty(err) && isequal(size(outputs{1}), [1 50]), sprintf('%s is rejected', accepted{c, 1}));
end

tally_finish();
