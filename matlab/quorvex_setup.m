function quorvex_setup(option, choice)
%QUORVEX_SETUP  Puts quorvex_Synapse on the path and makes resample available.
%
%   quorvex_setup adds the folder of this file (the MEX module and its .m files) to
%   the path. In GNU Octave it also loads the signal package, whose resample the
%   model calls; when the package is missing it stops with a message naming the
%   Debian package to install (octave-signal). In MATLAB, resample comes from the
%   Signal Processing Toolbox. It leaves the choice of resample below as it is.
%
%   quorvex_setup('resample', 'matlab') does the same and, in Octave, puts MATLAB's
%   resample design in front of the signal package's: the MEX function resample in
%   the folder matlab_resample/ beside this file, which says so in one line. It is off
%   unless asked for, because it then stands for resample for the whole session, in
%   your own code too.
%     What it changes: resample(x, p, q) becomes MATLAB's default design (an ideal
%     low-pass of 2*10*max(p,q)+1 taps, times a Kaiser window with beta 5, scaled to
%     a DC gain of p, applied polyphase; ceil(n*p/q) outputs), computed by the same
%     code as the command-line tool's and the C++ library's resample. quorvex_Synapse
%     then gives in Octave the numbers MATLAB gives for the same noise and draws
%     (the signal package's resample is another filter: sample by sample the rates
%     differ by up to about 1e-3 of the rate), and a call takes about a fifth of the
%     time (the signal package's resample takes most of it).
%     What it takes: a real double vector or matrix x (columns resampled one by one;
%     a row gives a row), whole p and q (reduced by their gcd), and optionally the
%     half-length factor n and the Kaiser beta: resample(x, p, q, n, beta).
%     What it refuses, with an error (identifier quorvex:resample:...) naming it: a
%     filter vector as 4th argument, the time-vector forms and named options, [y, b]
%     outputs, non-double, complex, sparse or empty x, and p, q or n that are not
%     whole numbers.
%   quorvex_setup('resample', 'host') takes it off the path again: resample is the
%   signal package's once more.
%
%   In MATLAB, quorvex_setup('resample', 'matlab') only warns: the Signal Processing
%   Toolbox's resample is that design already, and it is not shadowed.
%
%   See also QUORVEX_SYNAPSE, BUILD_QUORVEX.

here = fileparts(mfilename('fullpath'));
resampleFolder = fullfile(here, 'matlab_resample');
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;

useMatlabResample = [];
if nargin > 0
  if nargin ~= 2 || ~ischar(option) || ~strcmp(option, 'resample') || ~ischar(choice) || ...
      ~any(strcmp(choice, {'matlab', 'host'}))
    error('quorvex_setup:arguments', ...
          'quorvex_setup: call it as quorvex_setup, quorvex_setup(''resample'', ''matlab'') or quorvex_setup(''resample'', ''host'').');
  end
  useMatlabResample = strcmp(choice, 'matlab');
end

addpath(here);
if isOctave
  try
    pkg('load', 'signal');
  catch err
    error('quorvex_setup:noSignal', ...
          ['quorvex_setup: Octave''s signal package (for resample) could not be loaded: %s\n', ...
           'Install it: on Debian or Ubuntu "sudo apt-get install octave-signal", ', ...
           'elsewhere "pkg install -forge signal" in Octave.'], err.message);
  end
elseif ~exist('resample', 'file')
  warning('quorvex_setup:noResample', ...
          'quorvex_setup: resample (Signal Processing Toolbox) is not on the path; quorvex_Synapse needs it.');
end

if isempty(useMatlabResample)
  return;
end
onPath = any(strcmp(strsplit(path(), pathsep()), resampleFolder));
if ~useMatlabResample
  if onPath
    rmpath(resampleFolder);
  end
  fprintf('quorvex_setup: resample is the host''s again (%s).\n', which('resample'));
elseif ~isOctave
  warning('quorvex_setup:matlabHasResample', ...
          ['quorvex_setup: MATLAB''s own resample (Signal Processing Toolbox) is this design already; ', ...
           'it is left as it is.']);
else
  mexFile = fullfile(resampleFolder, ['resample.' mexext()]);
  if ~exist(mexFile, 'file')
    error('quorvex_setup:noMatlabResample', ...
          'quorvex_setup: %s is not built; run build_quorvex (or build with CMake) first.', mexFile);
  end
  % It shadows the signal package's resample, on purpose; the line below says so.
  warningState = warning('off', 'Octave:shadowed-function');
  addpath(resampleFolder);
  warning(warningState);
  fprintf(['quorvex_setup: resample is now MATLAB''s design (%s) for this session, in front of the ', ...
           'signal package''s; quorvex_setup(''resample'', ''host'') puts that back.\n'], which('resample'));
end
end
