function quorvex_setup()
%QUORVEX_SETUP  Puts quorvex_Synapse on the path and makes resample available.
%
%   quorvex_setup adds the folder of this file (the MEX module and its .m files) to
%   the path. In GNU Octave it also loads the signal package, whose resample the
%   model calls; when the package is missing it stops with a message naming the
%   Debian package to install (octave-signal). In MATLAB, resample comes from the
%   Signal Processing Toolbox.
%
%   See also QUORVEX_SYNAPSE, BUILD_QUORVEX.

here = fileparts(mfilename('fullpath'));
addpath(here);

if exist('OCTAVE_VERSION', 'builtin')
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
end
