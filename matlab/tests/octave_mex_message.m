function message = octave_mex_message(text)
%OCTAVE_MEX_MESSAGE  The message Octave's MEX host makes of mexErrMsgTxt(text).
%   Octave 7 (mexErrMsgTxt in libinterp/corefcn/mex.cc) raises the error with the
%   module's name and ': ' in front of the text and, when the text ends in a newline,
%   without that one newline (a newline at the end of an Octave error message only
%   turns off the traceback; it is not kept in the message). So "px must be a row
%   vector\n" becomes "quorvex_Synapse: px must be a row vector", and "\n" alone
%   becomes "quorvex_Synapse: " (with the space). MATLAB keeps the text as it is and
%   shows "Error using quorvex_Synapse" on a line of its own instead.
if ~isempty(text) && text(end) == sprintf('\n')
  text = text(1:end-1);
end
message = ['quorvex_Synapse: ' text];
end
