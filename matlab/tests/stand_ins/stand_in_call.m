function mode = stand_in_call(name, args)
%STAND_IN_CALL  Records one call of a stand-in and returns how it is to behave.
%   The global QUORVEX_STAND_IN holds, per function name, the mode a test has set
%   (a missing mode is the well-behaved one), whether calls are announced on the
%   output, and the list of calls made: {name, arguments} in order.
global QUORVEX_STAND_IN
if ~isstruct(QUORVEX_STAND_IN)
  QUORVEX_STAND_IN = struct('modes', struct(), 'announce', false, 'calls', {{}});
end
QUORVEX_STAND_IN.calls(end+1, :) = {name, args};
if QUORVEX_STAND_IN.announce
  printf('[stand-in %s]\n', name);
  fflush(stdout);
end
if isfield(QUORVEX_STAND_IN.modes, name)
  mode = QUORVEX_STAND_IN.modes.(name);
else
  mode = 'good';
end
end
