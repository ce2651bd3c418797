% ffGn.m: length, mean, standard deviation and Hurst index of the noise, its
% repeatability, the coarse step and interpolation, and its argument checks.
% Usage: octave-cli test_ffgn.m <ready folder> <work folder>
%
% Statistics of long-memory noise converge slowly: the mean of n values of fractional
% Gaussian noise with standard deviation sigma has standard deviation exactly
% sigma * n^(H - 1) (0.33 sigma for n = 65536 at H = 0.9), so a single run says little.
% The checks average over `seeds` runs and use the known mean 0 wherever they can:
% E[x^2] = sigma^2 exactly, and the mean of a block of m values has E[mean^2] =
% sigma^2 m^(2H - 2) exactly, so the aggregated variances about 0 lie on a line of
% slope 2H - 2 in log-log without the bias that estimating the mean would bring.
1;
here = fileparts(mfilename('fullpath'));
addpath(here);
args = argv();
use_module(args{1});
tally(strcmp(which('ffGn'), fullfile(args{1}, 'ffGn.m')), sprintf('ffGn resolves to %s', which('ffGn')));

function H = aggregated_variance_hurst(runs)
% Hurst index from the mean squares (about 0) of block means, blocks of 2^j values,
% j = 0 .. 10, averaged over the rows of runs.
n = columns(runs);
sizes = 2 .^ (0:10);
meanSquares = zeros(size(sizes));
for j = 1:numel(sizes)
  m = sizes(j);
  blocks = floor(n / m);
  means = squeeze(mean(reshape(runs(:, 1:blocks * m)', m, blocks, rows(runs)), 1));
  meanSquares(j) = mean(means(:) .^ 2);
end
slope = polyfit(log(sizes), log(meanSquares), 1)(1);
H = 1 + slope / 2;
end

% Length, and a row, for sizes at and off the coarse step.
% {N, tdres}
shapes = {1, 0.1; 2, 0.1; 1, 1e-4; 7, 0.3; 1000, 1e-4; 25001, 1e-4; 12345, 1e-5; 3, 2.5};
for c = 1:rows(shapes)
  [N, tdres] = shapes{c, :};
  y = ffGn(N, tdres, 0.9, 10);
  tally(isequal(size(y), [1 N]) && isa(y, 'double') && isreal(y) && all(isfinite(y)), ...
        sprintf('ffGn(%d, %g, ...) gave a %s array', N, tdres, mat2str(size(y))));
end

% Mean, standard deviation and Hurst index at the coarse step (no interpolation).
n = 65536;
seeds = 16;
mu = 100;
sigma = mu / 2;
% {H, checks the mean and sd too}
hursts = {0.9, true; 0.3, false; 0.6, false};
for c = 1:rows(hursts)
  [H, moments] = hursts{c, :};
  runs = zeros(seeds, n);
  for s = 1:seeds
    randn('state', s);
    runs(s, :) = ffGn(n, 0.1, H, mu);
  end
  if moments
    % sd of the seeds' mean: sigma n^(H-1) / sqrt(seeds); allow four of them.
    meanTolerance = 4 * sigma * n ^ (H - 1) / sqrt(seeds);
    tally(abs(mean(runs(:))) <= meanTolerance, sprintf('H %g: mean %.3g, expected 0 +- %.3g', ...
          H, mean(runs(:)), meanTolerance));
    % mean(x.^2) over one run spreads by about 1.5 sigma^2 n^(2H-2) for H > 3/4 (from
    % the sum of gamma(k)^2 growing like n^(4H-3)): 0.16 sigma^2 here, 0.04 sigma^2 over
    % the seeds, 2 % on the standard deviation; the 10 % band is five of those.
    rms = sqrt(mean(runs(:) .^ 2));
    tally(abs(rms - sigma) <= 0.1 * sigma, sprintf('H %g: standard deviation %.4g, expected %g +- 10 %%', ...
          H, rms, sigma));
  end
  estimate = aggregated_variance_hurst(runs);
  tally(abs(estimate - H) <= 0.1, sprintf('H %g: aggregated-variance estimate %.3f', H, estimate));
  % Neighbours: half the mean squared step is sigma^2 (1 - rho1), rho1 = 2^(2H-1) - 1.
  % Unlike the variance itself this is a short-memory statistic (0.6 % spread over one
  % run at H = 0.9), so it pins the covariance of the embedding tightly.
  step = mean(mean(diff(runs, 1, 2) .^ 2)) / 2 / sigma ^ 2;
  expectedStep = 2 - 2 ^ (2 * H - 1);
  tally(abs(step - expectedStep) <= 0.03 * expectedStep, sprintf('H %g: half mean squared step %.4f sigma^2, expected %.4f', ...
        H, step, expectedStep));
end

% H = 0.5 is white: neighbours uncorrelated, within four standard errors.
randn('state', 3);
w = ffGn(n, 0.1, 0.5, mu);
lag1 = mean(w(1:end-1) .* w(2:end)) / mean(w .^ 2);
tally(abs(lag1) <= 4 / sqrt(n), sprintf('H 0.5: lag-1 correlation %.4f, expected 0', lag1));
% mu scales the noise and nothing else; mu = 0 is silence.
randn('state', 4);
a = ffGn(500, 0.1, 0.9, 10);
randn('state', 4);
b = ffGn(500, 0.1, 0.9, 30);
tally(max(abs(b - 3 * a)) <= 1e-12 * max(abs(b)), 'mu does not scale the noise');
tally(isequal(ffGn(50, 1e-4, 0.9, 0), zeros(1, 50)), 'mu 0 does not give zeros');

% Repeatable under a fixed randn state, different under another.
randn('state', 42);
a = ffGn(3000, 1e-4, 0.9, 100);
randn('state', 42);
b = ffGn(3000, 1e-4, 0.9, 100);
randn('state', 43);
d = ffGn(3000, 1e-4, 0.9, 100);
tally(isequal(a, b), 'one randn state gives two different noises');
tally(~isequal(a, d), 'two randn states give the same noise');

% Below 0.1 s per sample the noise is made at 0.1 s and interpolated linearly: the
% samples are the coarse noise (the same draws) read at i * tdres.
% {N, tdres}
fine = {25001, 1e-4; 2500, 1e-4; 777, 3e-3; 1, 1e-4; 40, 0.05};
for c = 1:rows(fine)
  [N, tdres] = fine{c, :};
  M = floor((N - 1) * tdres / 0.1) + 2;
  randn('state', 9);
  coarse = ffGn(M, 0.1, 0.9, 100);
  randn('state', 9);
  y = ffGn(N, tdres, 0.9, 100);
  expected = interp1((0:M-1) * 0.1, coarse, (0:N-1) * tdres);
  tally(numel(y) == N && max(abs(y - expected)) <= 1e-9 * max(abs(coarse)), ...
        sprintf('ffGn(%d, %g): not the 0.1 s noise interpolated', N, tdres));
end
% Between two knots the samples lie on a line; the slope changes only at knots.
randn('state', 9);
y = ffGn(25001, 1e-4, 0.9, 100);
bends = find(abs(diff(y, 2)) > 1e-9 * max(abs(y))) + 1;   % samples where the slope changes
knotSamples = 1:1000:25001;
tally(all(ismember(bends, knotSamples)) && numel(bends) >= 20, ...
      sprintf('the interpolated noise bends at %d samples, not only at knots', numel(setdiff(bends, knotSamples))));

% Bad arguments, each named.
% {arguments, identifier}
bad = {
  {0, 0.1, 0.9, 1},        'ffGn:N'
  {-1, 0.1, 0.9, 1},       'ffGn:N'
  {2.5, 0.1, 0.9, 1},      'ffGn:N'
  {NaN, 0.1, 0.9, 1},      'ffGn:N'
  {Inf, 0.1, 0.9, 1},      'ffGn:N'
  {[2 3], 0.1, 0.9, 1},    'ffGn:N'
  {'a', 0.1, 0.9, 1},      'ffGn:N'
  {complex(2, 1), 0.1, 0.9, 1}, 'ffGn:N'
  {10, 0, 0.9, 1},         'ffGn:tdres'
  {10, -1e-4, 0.9, 1},     'ffGn:tdres'
  {10, Inf, 0.9, 1},       'ffGn:tdres'
  {10, NaN, 0.9, 1},       'ffGn:tdres'
  {10, [], 0.9, 1},        'ffGn:tdres'
  {10, 0.1, 0, 1},         'ffGn:H'
  {10, 0.1, 1, 1},         'ffGn:H'
  {10, 0.1, -0.2, 1},      'ffGn:H'
  {10, 0.1, 1.5, 1},       'ffGn:H'
  {10, 0.1, NaN, 1},       'ffGn:H'
  {10, 0.1, 0.9, -1},      'ffGn:mu'
  {10, 0.1, 0.9, Inf},     'ffGn:mu'
  {10, 0.1, 0.9, NaN},     'ffGn:mu'
  {10, 0.1, 0.9, [1 2]},   'ffGn:mu'
  {10, 0.1, 0.9},          'ffGn:arguments'
};
for c = 1:rows(bad)
  [inputs, identifier] = bad{c, :};
  argument = identifier(6:end);
  description = sprintf('bad case %d (%s)', c, identifier);
  try
    ffGn(inputs{:});
    tally(false, sprintf('%s: accepted', description));
  catch err
    tally(strcmp(err.identifier, identifier), sprintf('%s: error %s, expected %s', description, ...
          err.identifier, identifier));
    named = ~isempty(strfind(err.message, ['ffGn: ' argument])) || strcmp(argument, 'arguments');
    tally(named, sprintf('%s: message "%s" does not name %s', description, err.message, argument));
  end
end

tally_finish();
