function [outputs, err, printed] = call_module(outputCount, args)
%CALL_MODULE  Calls quorvex_Synapse(args{:}) for outputCount outputs (0 to 3).
%   Returns the outputs it gave (a cell, empty when the call failed), the error it
%   raised (empty when none) and everything it printed.
outputs = {};
err = [];
switch outputCount
  case 0
    printed = evalc('try, quorvex_Synapse(args{:}); catch e, err = e; end');
  case 1
    printed = evalc('try, a = quorvex_Synapse(args{:}); outputs = {a}; catch e, err = e; end');
  case 2
    printed = evalc('try, [a, b] = quorvex_Synapse(args{:}); outputs = {a, b}; catch e, err = e; end');
  case 3
    printed = evalc('try, [a, b, c] = quorvex_Synapse(args{:}); outputs = {a, b, c}; catch e, err = e; end');
  otherwise
    error('call_module: outputCount must be 0 to 3');
end
end
