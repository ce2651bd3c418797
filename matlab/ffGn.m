function y = ffGn(N, tdres, H, mu)
%FFGN  Fractional Gaussian noise for the slow fluctuations of the release rate.
%
%   y = ffGn(N, tdres, H, mu) returns a 1 x N row of fractional Gaussian noise in
%   spikes/s: zero mean, standard deviation mu/2 and Hurst index H, sample i
%   (i = 0 .. N-1) at time i*tdres seconds.
%
%     N      number of samples, a whole number >= 1
%     tdres  seconds per sample, > 0 and finite
%     H      Hurst index, 0 < H < 1 (0.5: white; above 0.5: long memory)
%     mu     the fibre's spontaneous rate in spikes/s, >= 0 and finite
%
%   The noise models slow fluctuations, so it is made at a step of max(tdres, 0.1)
%   seconds and, for a finer tdres, interpolated linearly to the sample times. At the
%   coarse step it is exact: circulant embedding of the autocovariance of unit
%   fractional Gaussian noise,
%       gamma(k) = (|k+1|^(2H) - 2|k|^(2H) + |k-1|^(2H)) / 2,
%   whose circulant's eigenvalues (one FFT) are weighted by complex Gaussian numbers
%   and transformed back (Davies and Harte). The Gaussian numbers come from randn, so
%   setting randn's state (or rng in MATLAB) makes the noise repeatable.
%
%   See also QUORVEX_SYNAPSE.

if nargin ~= 4
  error('ffGn:arguments', 'ffGn: takes 4 arguments, ffGn(N, tdres, H, mu); got %d.', nargin);
end
if ~isRealScalar(N) || ~isfinite(N) || N < 1 || N ~= fix(N)
  error('ffGn:N', 'ffGn: N (the number of samples) must be a whole number >= 1.');
end
if ~isRealScalar(tdres) || ~isfinite(tdres) || ~(tdres > 0)
  error('ffGn:tdres', 'ffGn: tdres (seconds per sample) must be a finite number > 0.');
end
if ~isRealScalar(H) || ~(H > 0 && H < 1)
  error('ffGn:H', 'ffGn: H (the Hurst index) must be between 0 and 1 (exclusive).');
end
if ~isRealScalar(mu) || ~isfinite(mu) || ~(mu >= 0)
  error('ffGn:mu', 'ffGn: mu (the spontaneous rate) must be a finite number >= 0.');
end
N = double(N);
tdres = double(tdres);
H = double(H);
mu = double(mu);

% The coarse grid: a step of at least 0.1 s, enough knots to reach the last sample.
step = max(tdres, 0.1);
if step == tdres
  M = N;
else
  M = floor((N - 1) * tdres / step) + 2;
end

coarse = (mu / 2) * unitFgn(M, H);

if step == tdres
  y = coarse;
else
  knots = (0:M-1) * step;
  y = interp1(knots, coarse, (0:N-1) * tdres, 'linear');
end
end

function ok = isRealScalar(x)
ok = isnumeric(x) && isreal(x) && isscalar(x);
end

function x = unitFgn(M, H)
% M values of fractional Gaussian noise with unit variance, exact in distribution.
k = 0:M;
twoH = 2 * H;
gamma = 0.5 * (abs(k + 1).^twoH - 2 * abs(k).^twoH + abs(k - 1).^twoH);
% First row of the symmetric circulant of size 2M that embeds the M x M covariance.
row = [gamma(1:M+1), gamma(M:-1:2)];
lambda = real(fft(row));
% The eigenvalues of this embedding are non-negative for fractional Gaussian noise;
% rounding can leave tiny negatives, which are cleared. A clearly negative one would
% mean the embedding is not a covariance, and the noise would be wrong.
tolerance = 1e-10 * max(abs(lambda));
if any(lambda < -tolerance)
  error('ffGn:embedding', ...
        'ffGn: the circulant embedding for H = %g and %d points is not non-negative (eigenvalue %g).', ...
        H, M, min(lambda));
end
lambda(lambda < 0) = 0;

n = 2 * M;
weights = complex(randn(1, n), randn(1, n));
% With E|w|^2 = 2, the real part of sqrt(n) * ifft(sqrt(lambda) .* w) has exactly
% the circulant's covariance; its first M values have that of the noise.
z = sqrt(n) * ifft(sqrt(lambda) .* weights);
x = real(z(1:M));
end
