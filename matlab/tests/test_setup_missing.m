% quorvex_Synapse after only addpath: a function it calls by name that the session
% cannot find ends the call with quorvex:setup:missing, naming it and what to do, not
% with Octave's own "feval: function ... not found" and no identifier; once the
% functions are there, the same call runs.
% Usage: octave-cli test_setup_missing.m <ready folder> <work folder>
1;
addpath(fileparts(mfilename('fullpath')));
args = argv();
ready = args{1};
work = args{2};

function check_missing(missing, label)
  px = 0.003 * sin(2 * pi * 1000 * (0:1999) / 1e5);
  try
    evalc('[meanRate, psth] = quorvex_Synapse(px, 1000, 1, 1e-5, 3, 1);');
    tally(false, [label ': the call is refused']);
  catch err
    tally(strcmp(err.identifier, 'quorvex:setup:missing'), [label ': identifier "' err.identifier '"']);
    expected = ['quorvex_Synapse calls resample and ffGn by name, and ' missing ' is not found: run ' ...
                'quorvex_setup (or addpath the folder that holds them).'];
    tally(~isempty(strfind(err.message, expected)), [label ': message "' err.message '"']);
  end
end

% The module alone, without its ffGn.m beside it: ffGn, called first, is missing.
alone = fullfile(work, 'module_alone');
mkdir(alone);
copyfile(fullfile(ready, 'quorvex_Synapse.mex'), alone);
addpath(alone);
if exist('resample') == 0
  check_missing('ffGn', 'the module without ffGn.m');
  % The ready folder, but not the signal package: resample is missing.
  rmpath(alone);
  addpath(ready);
  check_missing('resample', 'the ready folder without the signal package');
  % And with it loaded, the same call runs.
  pkg load signal
  px = 0.003 * sin(2 * pi * 1000 * (0:1999) / 1e5);
  evalc('[meanRate, psth] = quorvex_Synapse(px, 1000, 1, 1e-5, 3, 1);');
  tally(numel(meanRate) == 2000 && all(isfinite(meanRate)), 'with the signal package the call runs');
else
  tally(false, 'resample is found before the signal package is loaded: the case cannot be made here');
end
tally_finish();
