function ok = good_call_works()
%GOOD_CALL_WORKS  True when a small valid call of quorvex_Synapse succeeds now.
px = [zeros(1, 10), 0.002 * sin(2 * pi * (0:9) / 10)];
[outputs, err] = call_module(2, {px, 1000, 2, 1e-4, 3, 0});
ok = isempty(err) && numel(outputs) == 2 && isequal(size(outputs{1}), [1 10]) && ...
     isequal(size(outputs{2}), [1 10]) && all(isfinite(outputs{1}));
end
