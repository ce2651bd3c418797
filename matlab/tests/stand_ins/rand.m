function u = rand(varargin)
%RAND  Stand-in: the draws mod(i * 0.6180339887498949, 1), i = 1, 2, ..., in the
%   size asked for, or a misbehaviour a test selects.
sz = varargin{1};
n = prod(sz);
draws = mod((1:n) * 0.6180339887498949, 1);
switch stand_in_call('rand', varargin)
  case 'good'
    u = reshape(draws, sz);
  case 'zeros'
    u = zeros(sz);
  case 'one'
    u = reshape(draws, sz);
    u(end) = 1;
  case 'short'
    u = draws(1:n-1);
  case 'long'
    u = [draws, 0.5];
  case 'single'
    u = single(reshape(draws, sz));
end
end
