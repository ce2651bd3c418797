function y = ffGn(N, tdres, H, mu)
%FFGN  Stand-in: no noise (zeros), or a misbehaviour a test selects.
switch stand_in_call('ffGn', {N, tdres, H, mu})
  case 'good'
    y = zeros(1, N);
  case 'short'
    y = zeros(1, 3);
  case 'nan'
    y = nan(1, N);
  case 'single'
    y = zeros(1, N, 'single');
  case 'error'
    error('stand-in ffGn: failing on purpose');
end
end
