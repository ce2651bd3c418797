function mexFile = build_quorvex(outputFolder)
%BUILD_QUORVEX  Builds the quorvex_Synapse MEX module from the source tree.
%
%   build_quorvex builds quorvex_Synapse from the C++ sources of this repository
%   and writes the MEX file into the folder of this file, next to ffGn.m and the
%   other .m files, so that adding this folder to the path is all that is left.
%
%   build_quorvex(outputFolder) writes the MEX file into outputFolder instead
%   (created if needed) and copies the .m files the module needs there too.
%
%   mexFile = build_quorvex(...) returns the path of the MEX file.
%
%   In MATLAB it uses mex with the selected C++ compiler (see "mex -setup C++"),
%   which must know C++20 (GCC 10, Clang 10, MSVC 2019 16.11 or later). In GNU
%   Octave it uses mkoctfile --mex (Debian package octave-dev). The sources are those
%   listed in module_sources.txt, the same list the CMake build reads. Every module links
%   Highway, whose vector code for each CPU target the laned stages choose from at run
%   time (Debian package libhwy-dev; in MATLAB, a Highway the compiler finds with -lhwy).
%
%   In Octave it also builds matlab_resample/resample.mex in the output folder:
%   MATLAB's resample design, which quorvex_setup('resample', 'matlab') puts on the
%   path (MATLAB has it already, in the Signal Processing Toolbox).
%
%   It builds quorvex_population and quorvex_ihc too, the population engine and the
%   sound front end with the native host (population_sources.txt), which links FFTW 3 (Debian package libfftw3-dev; in
%   MATLAB, an FFTW 3 the compiler finds with -lfftw3).
%
%   See also QUORVEX_SYNAPSE, QUORVEX_POPULATION, QUORVEX_SETUP.

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
if nargin < 1 || isempty(outputFolder)
  outputFolder = here;
end
if ~ischar(outputFolder)
  error('build_quorvex:outputFolder', 'build_quorvex: the output folder must be given as a character row.');
end
if ~exist(outputFolder, 'dir')
  [ok, msg] = mkdir(outputFolder);
  if ~ok
    error('build_quorvex:outputFolder', 'build_quorvex: cannot create %s: %s', outputFolder, msg);
  end
end

sources = listedPaths(readList(fullfile(here, 'module_sources.txt')), root);
% quorvex_population and quorvex_ihc: the shared sources of population_sources.txt
% and each module's entry point.
populationSources = listedPaths(readList(fullfile(here, 'population_sources.txt')), root);
populationModules = {{'quorvex_population', 'population_mex.cpp'}, {'quorvex_ihc', 'ihc_mex.cpp'}};
% The compiler flags of every build of the project (GCC and Clang), from the one list.
flags = strjoin(readList(fullfile(root, 'cmake', 'compiler_flags.txt')), ' ');
% The optimisation of the project's default build (RelWithDebInfo, without its debug
% information), so that the modules run the engine as fast as the CMake build's.
optimisation = ' -O2 -DNDEBUG';
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;

if isOctave
  mexFile = fullfile(outputFolder, 'quorvex_Synapse.mex');
  % mkoctfile reads the compiler flags from CXXFLAGS; it is put back afterwards.
  previousFlags = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [flags optimisation]);
  cleanup = onCleanup(@() setenv('CXXFLAGS', previousFlags));
  [output, status] = mkoctfile('--mex', ['-I' root], '-o', mexFile, sources{:}, '-lhwy');
  clear cleanup;
  if status ~= 0
    error('build_quorvex:compile', 'build_quorvex: mkoctfile failed:\n%s', output);
  end
  % MATLAB's resample design for Octave, in a folder of its own that stays off the path
  % until quorvex_setup('resample', 'matlab').
  resampleFolder = fullfile(outputFolder, 'matlab_resample');
  if ~exist(resampleFolder, 'dir')
    [ok, msg] = mkdir(resampleFolder);
    if ~ok
      error('build_quorvex:outputFolder', 'build_quorvex: cannot create %s: %s', resampleFolder, msg);
    end
  end
  resampleSources = {fullfile(here, 'mex', 'resample_mex.cpp'), fullfile(root, 'native', 'resample.cpp')};
  setenv('CXXFLAGS', [flags optimisation]);
  cleanup = onCleanup(@() setenv('CXXFLAGS', previousFlags));
  [output, status] = mkoctfile('--mex', ['-I' root], '-o', fullfile(resampleFolder, 'resample.mex'), ...
                               resampleSources{:});
  clear cleanup;
  if status ~= 0
    error('build_quorvex:compile', 'build_quorvex: mkoctfile failed for resample.mex:\n%s', output);
  end
  % The population modules: the native engine, linked with FFTW 3.
  for k = 1:numel(populationModules)
    moduleSources = [populationSources, {fullfile(here, 'mex', populationModules{k}{2})}];
    setenv('CXXFLAGS', [flags optimisation]);
    cleanup = onCleanup(@() setenv('CXXFLAGS', previousFlags));
    [output, status] = mkoctfile('--mex', ['-I' root], '-o', fullfile(outputFolder, [populationModules{k}{1} '.mex']), ...
                                 moduleSources{:}, '-lfftw3', '-lhwy');
    clear cleanup;
    if status ~= 0
      error('build_quorvex:compile', 'build_quorvex: mkoctfile failed for %s.mex:\n%s', populationModules{k}{1}, output);
    end
  end
else
  % The flag that selects C++20 depends on the compiler mex uses.
  compiler = mex.getCompilerConfigurations('C++', 'Selected');
  if isempty(compiler)
    error('build_quorvex:compiler', 'build_quorvex: no C++ compiler is selected; run "mex -setup C++".');
  end
  if ispc && ~isempty(strfind(lower(compiler(1).ShortName), 'msvc'))
    % MSVC takes none of the GCC/Clang flags; it does not contract multiply-adds
    % unless asked to.
    standardFlag = 'COMPFLAGS=$COMPFLAGS /std:c++20';
  else
    standardFlag = ['CXXFLAGS=$CXXFLAGS ' flags optimisation];
  end
  mex('-outdir', outputFolder, '-output', 'quorvex_Synapse', ['-I' root], standardFlag, sources{:}, '-lhwy');
  for k = 1:numel(populationModules)
    moduleSources = [populationSources, {fullfile(here, 'mex', populationModules{k}{2})}];
    mex('-outdir', outputFolder, '-output', populationModules{k}{1}, ['-I' root], standardFlag, moduleSources{:}, ...
        '-lfftw3', '-lhwy');
  end
  mexFile = fullfile(outputFolder, ['quorvex_Synapse.' mexext]);
end

% The .m files that go with the module.
if ~strcmp(canonical(outputFolder), canonical(here))
  companions = {'ffGn.m', 'quorvex_Synapse.m', 'quorvex_setup.m', 'quorvex_demo.m', 'quorvex_sound_demo.m', ...
                'quorvex_save_figure.m', 'quorvex_population.m', 'quorvex_ihc.m', 'quorvex_cf_range.m'};
  for k = 1:numel(companions)
    [ok, msg] = copyfile(fullfile(here, companions{k}), outputFolder);
    if ~ok
      error('build_quorvex:copy', 'build_quorvex: cannot copy %s: %s', companions{k}, msg);
    end
  end
end
fprintf('build_quorvex: built %s\n', mexFile);
end

function entries = readList(listFile)
% The non-empty, non-comment lines of a list file.
fid = fopen(listFile, 'r');
if fid < 0
  error('build_quorvex:list', 'build_quorvex: cannot read %s', listFile);
end
text = fread(fid, Inf, '*char')';
fclose(fid);
lines = regexp(text, '\r?\n', 'split');
entries = {};
for k = 1:numel(lines)
  line = strtrim(lines{k});
  if isempty(line) || line(1) == '#'
    continue;
  end
  entries{end+1} = line; %#ok<AGROW>
end
if isempty(entries)
  error('build_quorvex:list', 'build_quorvex: %s is empty', listFile);
end
end

function paths = listedPaths(entries, root)
% Paths written with / in a list, as full paths under root.
paths = cell(size(entries));
for k = 1:numel(entries)
  parts = regexp(entries{k}, '/', 'split');
  paths{k} = fullfile(root, parts{:});
end
end

function p = canonical(folder)
% The folder's absolute path, for comparing two names of one folder.
previous = pwd;
cd(folder);
p = pwd;
cd(previous);
end
