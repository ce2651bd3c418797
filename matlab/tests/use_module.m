function use_module(readyFolder)
%USE_MODULE  Puts the module of readyFolder on the path for a test, with resample.
%   Ends the script with a failure when quorvex_Synapse does not then resolve to the
%   MEX file of that folder.
addpath(readyFolder);
pkg('load', 'signal');
resolved = which('quorvex_Synapse');
expected = fullfile(readyFolder, 'quorvex_Synapse.mex');
if ~strcmp(resolved, expected)
  fprintf('FAIL: quorvex_Synapse resolves to "%s", not %s\n', resolved, expected);
  exit(1);
end
end
