% Silence through the module with Octave's rand, the signal package's resample and our
% ffGn.m: each fibre class rests near its spontaneous rate, and its spikes come at the
% rate its refractory spike generator gives at that synapse rate.
% Usage: octave-cli test_silence_rates.m <ready folder> <work folder>
%
% The drive is 1 s of zeros at 100 kHz as one repetition: meanRate is the mean over
% the repetitions, so only with one repetition can the first 100 ms (the power-law
% stage starting from an empty history) be left out.
%
% The noise is fractional Gaussian noise (sd = spontRate / 2, H = 0.9) made at 0.1 s
% steps, so one 0.9 s window holds only about nine independent-ish values of a strongly
% correlated noise: one run's mean rate scatters by about 13 % between seeds. The
% check is on the mean over `seeds` runs (scatter about 4 %).
%
% meanRate is the synapse's rate before refractoriness; the spike rate is lower. For a
% constant rate r the generator is a renewal process: a dead time D = 0.75 ms, then a
% hazard r * (1 - 0.5 exp(-s/1 ms) - 0.5 exp(-s/12.5 ms)), so the mean interval is
% E[T](r) = D + integral over s of exp(-r * (s - 0.5 ms (1 - e^(-s/1 ms))
% - 6.25 ms (1 - e^(-s/12.5 ms)))). The noise moves r only slowly (0.1 s steps), so the
% expected spike count is the sum over samples of samplePeriod / E[T](meanRate). At
% 100 spikes/s that is about two thirds of the count meanRate alone would give; at 5
% and 0.1 spikes/s the two agree within a few per cent.
1;
here = fileparts(mfilename('fullpath'));
addpath(here);
args = argv();
use_module(args{1});

function t = mean_interval(r)
% E[T](r) of the refractory generator, in seconds.
tau1 = 1e-3;
tau2 = 12.5e-3;
integrand = @(s) exp(-r * (s - 0.5 * tau1 * (1 - exp(-s / tau1)) - 0.5 * tau2 * (1 - exp(-s / tau2))));
t = 0.00075 + quadgk(integrand, 0, Inf);
end

fs = 100e3;
samplePeriod = 1 / fs;
n = round(1.0 * fs);
time = (0:n-1) * samplePeriod;
late = time >= 0.1;
seeds = 10;
% {class, nominal spontaneous rate}
classes = {3, 100; 2, 5; 1, 0.1};

for c = 1:rows(classes)
  [fiberClass, nominal] = classes{c, :};
  rates = zeros(1, seeds);
  spikes = 0;
  expected = 0;
  for s = 1:seeds
    rand('state', 100 + s);
    randn('state', 100 + s);
    [outputs, err] = call_module(2, {zeros(1, n), 1000, 1, samplePeriod, fiberClass, 1});
    if ~isempty(err)
      tally(false, sprintf('class %d: %s', fiberClass, err.message));
      continue;
    end
    [meanRate, psth] = outputs{:};
    rates(s) = mean(meanRate(late));
    spikes = spikes + sum(psth(late));
    % E[T] on a grid spanning the rates of this run, then per sample.
    lateRates = meanRate(late);
    grid = linspace(min(lateRates), max(lateRates), 50);
    intervals = arrayfun(@mean_interval, grid);
    if max(lateRates) > min(lateRates)
      perSample = interp1(grid, intervals, lateRates);
    else
      perSample = repmat(intervals(1), size(lateRates));
    end
    expected = expected + sum(samplePeriod ./ perSample);
  end
  meanOfRates = mean(rates);
  tally(abs(meanOfRates - nominal) <= 0.15 * nominal, ...
        sprintf('class %d: mean rate after 100 ms %.4g spikes/s over %d seeds, expected %g +- 15 %%', ...
                fiberClass, meanOfRates, seeds, nominal));
  % Counting error: at most Poisson's (refractoriness makes the count more regular).
  tolerance = 4 * sqrt(expected) + 1;
  tally(abs(spikes - expected) <= tolerance, ...
        sprintf('class %d: %d spikes after 100 ms in %d runs, expected %.1f +- %.1f from meanRate', ...
                fiberClass, spikes, seeds, expected, tolerance));
  printf('class %d: meanRate %.4g spikes/s (nominal %g), %d spikes, expected %.1f\n', ...
         fiberClass, meanOfRates, nominal, spikes, expected);
end

tally_finish();
