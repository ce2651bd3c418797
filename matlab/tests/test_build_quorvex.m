% build_quorvex.m builds the module from the source tree in Octave (mkoctfile --mex)
% into a given folder, with the .m files it needs and matlab_resample/resample.mex, and
% what it built answers a call as the CMake build's does.
% Usage: octave-cli test_build_quorvex.m <ready folder> <work folder> <matlab source folder>
1;
here = fileparts(mfilename('fullpath'));
addpath(here);
args = argv();
workFolder = args{2};
sourceFolder = args{3};
pkg('load', 'signal');

output = fullfile(workFolder, 'built');
if exist(output, 'dir')
  confirm_recursive_rmdir(false);
  rmdir(output, 's');
end
addpath(sourceFolder);
log = evalc('mexFile = build_quorvex(output);');
rmpath(sourceFolder);
tally(strcmp(mexFile, fullfile(output, 'quorvex_Synapse.mex')) && ~isempty(dir(mexFile)), ...
      sprintf('build_quorvex gave "%s"; log:\n%s', mexFile, log));
for name = {'ffGn.m', 'quorvex_Synapse.m', 'quorvex_setup.m', 'quorvex_demo.m', 'quorvex_population.m', 'quorvex_ihc.m', ...
            'quorvex_cf_range.m'}
  tally(exist(fullfile(output, name{1}), 'file') == 2, sprintf('%s is not in the output folder', name{1}));
end
builtResample = fullfile(output, 'matlab_resample', 'resample.mex');
tally(~isempty(dir(builtResample)), 'matlab_resample/resample.mex is not in the output folder');
% mkoctfile leaves no objects in the source tree.
for room = {'synapse', 'spikes', 'fiber', 'gateway', 'native', 'periphery', 'population', fullfile('matlab', 'mex')}
  tally(isempty(dir(fullfile(sourceFolder, '..', room{1}, '*.o'))), sprintf('objects left in %s/', room{1}));
end

% The built module, alone on the path with its .m files, answers a call.
addpath(output);
tally(strcmp(which('quorvex_Synapse'), mexFile), sprintf('quorvex_Synapse resolves to %s', which('quorvex_Synapse')));
rand('state', 2);
randn('state', 2);
px = repmat(0.01 * sin(2 * pi * 1000 * (0:499) / 1e5), 1, 4);
[outputs, err, printed] = call_module(2, {px, 1000, 4, 1e-5, 3, 0});
tally(isempty(err) && isequal(size(outputs{1}), [1 500]) && isequal(size(outputs{2}), [1 500]) && ...
      all(isfinite(outputs{1})) && sum(outputs{2}) > 0, 'the built module does not answer a call');
tally(strncmp(printed, 'quorvex: quorvex_Synapse', 24), 'the built module prints no banner');
builtPopulation = fullfile(output, 'quorvex_population.mex');
tally(strcmp(which('quorvex_population'), builtPopulation), ...
      sprintf('quorvex_population resolves to %s', which('quorvex_population')));
population = quorvex_population(px, [500 2000], [1 0 2], 'nrep', 4, 'binSamples', 50, 'seed', 3);
tally(isequal(size(population.psth), [6 10]) && sum(population.psth(:)) > 0, 'the built quorvex_population does not run');
tally(strcmp(which('quorvex_ihc'), fullfile(output, 'quorvex_ihc.mex')), sprintf('quorvex_ihc resolves to %s', which('quorvex_ihc')));
tone = 0.02 * sin(2 * pi * 1000 * (0:799) / 16000);
ihc = quorvex_ihc(tone, 16000, [500 1000], 'levelDb', 60);
tally(isequal(size(ihc), [2 5000]) && all(isfinite(ihc(:))), 'the built quorvex_ihc does not run');
% And it is the module the CMake build made: the same outputs from the same seeds.
rmpath(output);
use_module(args{1});
rand('state', 2);
randn('state', 2);
[fromCmake, err] = call_module(2, {px, 1000, 4, 1e-5, 3, 0});
tally(isempty(err) && isequal(fromCmake, outputs), 'the CMake module and the built one differ');
tally(isequal(quorvex_population(px, [500 2000], [1 0 2], 'nrep', 4, 'binSamples', 50, 'seed', 3), population), ...
      'the CMake quorvex_population and the built one differ');
tally(isequal(quorvex_ihc(tone, 16000, [500 1000], 'levelDb', 60), ihc), 'the CMake quorvex_ihc and the built one differ');
% And its resample is the CMake build's.
x = cos(2 * pi * 0.01 * (0:999)) + 0.2;
addpath(fullfile(output, 'matlab_resample'));
tally(strcmp(which('resample'), builtResample), sprintf('resample resolves to %s', which('resample')));
fromBuilt = resample(x, 2, 3);
rmpath(fullfile(output, 'matlab_resample'));
addpath(fullfile(args{1}, 'matlab_resample'));
tally(isequal(fromBuilt, resample(x, 2, 3)), 'the CMake resample.mex and the built one differ');

tally_finish();
