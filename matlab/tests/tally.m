function varargout = tally(ok, description)
%TALLY  Records the outcome of one check of a test script.
%   tally(ok, description) counts a check as passed when ok is true (a logical or
%   numeric scalar) and prints "FAIL: description" otherwise.
%   [passed, failed] = tally() returns the counts so far.
persistent passed failed
if isempty(passed)
  passed = 0;
  failed = 0;
end
if nargin == 0
  varargout = {passed, failed};
  return;
end
if isscalar(ok) && (islogical(ok) || isnumeric(ok)) && ok
  passed = passed + 1;
else
  failed = failed + 1;
  fprintf('FAIL: %s\n', description);
end
end
