function y = resample(x, p, q)
%RESAMPLE  Stand-in: plain decimation x(1:q:end), or a misbehaviour a test selects.
switch stand_in_call('resample', {x, p, q})
  case 'good'
    y = x(1:q:end);
  case 'short'
    y = x(1:2);
  case 'inf'
    y = x(1:q:end);
    y(1) = Inf;
  case 'complex'
    y = complex(x(1:q:end), 1);
end
end
