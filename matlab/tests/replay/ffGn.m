function y = ffGn(N, tdres, H, mu)
%FFGN  Replay: the noise another host made for the same call (QUORVEX_REPLAY.ffGn).
global QUORVEX_REPLAY
y = QUORVEX_REPLAY.ffGn;
if numel(y) ~= N
  error('replay ffGn: asked for %d values, holds %d', N, numel(y));
end
end
