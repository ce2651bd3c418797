function u = rand(varargin)
%RAND  Replay: the draws another host made for the same call (QUORVEX_REPLAY.rand), in
%   the size asked for.
global QUORVEX_REPLAY
sz = varargin{1};
u = QUORVEX_REPLAY.rand;
if prod(sz) ~= numel(u)
  error('replay rand: asked for %d values, holds %d', prod(sz), numel(u));
end
u = reshape(u, sz);
end
