function cfs = quorvex_cf_range(low, high, count)
%QUORVEX_CF_RANGE  CFs spaced evenly on a log scale, as the tool's --cf-range gives them.
%   cfs = quorvex_cf_range(low, high, count) returns count CFs in Hz (a 1 x count row)
%   from low to high, both included: cfs(i) = low * (high / low)^((i - 1) / (count - 1)),
%   the last one high exactly (count 1 gives low alone). They are, bit for bit, the CFs
%   of the command-line tool's --cf-range LOW:HIGH:COUNT and of Python's
%   quorvex.cf_range(low, high, count).
%
%   A fibre's results depend on its CF to the last bit: CFs made another way, such as
%   logspace(log10(low), log10(high), count), differ from these in the last place for
%   most CFs, and their fibres fire other spikes than the tool's run at the same
%   seed. To compare with the tool or Python, name the CFs with this function.
%
%   Example:
%     r = quorvex_population(px, quorvex_cf_range(125, 8000, 30), [1 1 1]);
%
%   Errors (identifier quorvex:cfRange:invalid): low, high or count not a real double
%   scalar; not 0 < low <= high, both finite; count not a whole number of at least 1.
if nargin ~= 3
  error('quorvex:cfRange:invalid', 'quorvex_cf_range takes three inputs: low, high (Hz) and count');
end
isScalar = @(v) isnumeric(v) && isreal(v) && isscalar(v) && isa(v, 'double');
if ~isScalar(low) || ~isScalar(high) || ~(low > 0 && high >= low && isfinite(high))
  error('quorvex:cfRange:invalid', 'quorvex_cf_range needs 0 < low <= high, both finite real doubles (Hz)');
end
if ~isScalar(count) || ~(count >= 1 && count == fix(count) && isfinite(count))
  error('quorvex:cfRange:invalid', 'quorvex_cf_range needs a whole number of CFs, count >= 1');
end
if count == 1
  cfs = low;
  return;
end
cfs = low * (high / low) .^ ((0:count - 1) / (count - 1));
cfs(end) = high;
end
