function results = quorvex_demo(figurePath)
%QUORVEX_DEMO  A tone burst through the three fibre classes.
%
%   quorvex_demo synthesises the drive an inner hair cell could give for a 1 kHz
%   tone burst (50 ms with 2.5 ms raised-cosine ramps, 25 ms after the start of a
%   150 ms stimulus, at 100 kHz): a sinusoidal potential of 3 mV riding on a DC of
%   1 mV, both following the burst's envelope. It runs quorvex_Synapse for a fibre
%   of each class (CF 1 kHz, 50 repetitions, exact power-law adaptation), prints a
%   table of rates and spike counts and writes a figure (1200 x 900 pixels) of
%   meanRate and the PSTH (in 1 ms bins, as a rate) against the time within a
%   repetition, the tone burst shaded, to quorvex_demo.png in the current folder.
%
%   quorvex_demo(figurePath) writes the figure to figurePath instead.
%
%   results = quorvex_demo(...) also returns the table as a struct array with
%   fields fiberClass, spontRate (the rate before the tone), onsetRate (the peak in
%   the first 10 ms of the tone), adaptedRate (the mean over its last 20 ms),
%   spikeCount, meanRate and psth; rates in spikes/s, read from meanRate in 1 ms bins.
%
%   The 50 repetitions run as one 7.5 s drive, about a second for all three classes.
%
%   See also QUORVEX_SYNAPSE, QUORVEX_SETUP.

if nargin < 1 || isempty(figurePath)
  figurePath = fullfile(pwd, 'quorvex_demo.png');
end
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
quorvex_setup();

% Repeatable runs: the model's noise and spike times come from randn and rand.
if isOctave
  rand('state', 1);   %#ok<RAND>
  randn('state', 1);  %#ok<RAND>
else
  rng(1);
end

% The drive.
fs = 100e3;                    % Hz
samplePeriod = 1 / fs;
stimDuration = 0.150;          % s
toneStart = 0.025;             % s
toneDuration = 0.050;          % s
rampDuration = 0.0025;         % s
toneFrequency = 1000;          % Hz
acAmplitude = 3e-3;            % V
dcLevel = 1e-3;                % V
cf = 1000;                     % Hz
nrep = 50;
powerLawMode = 1;

stimSamples = round(stimDuration * fs);
t = (0:stimSamples-1) * samplePeriod;
envelope = toneEnvelope(t - toneStart, toneDuration, rampDuration);
px = envelope .* (acAmplitude * sin(2 * pi * toneFrequency * (t - toneStart)) + dcLevel);
drive = repmat(px, 1, nrep);

classNames = {'low', 'medium', 'high'};
nominalRates = [0.1, 5, 100];
% Rates are read from meanRate in 1 ms bins (one cycle of the tone), so that the onset
% peak is that of the rate, not of one cycle of it.
binSamples = round(0.001 * fs);
binCount = floor(stimSamples / binSamples);
binTimes = ((0:binCount-1) + 0.5) * binSamples * samplePeriod;
before = binTimes < toneStart;
onsetWindow = binTimes >= toneStart & binTimes < toneStart + 0.010;
adaptedWindow = binTimes >= toneStart + toneDuration - 0.020 & binTimes < toneStart + toneDuration;

results = struct('fiberClass', {}, 'spontRate', {}, 'onsetRate', {}, 'adaptedRate', {}, ...
                 'spikeCount', {}, 'meanRate', {}, 'psth', {});
started = tic;
for fiberClass = 1:3
  [meanRate, psth] = quorvex_Synapse(drive, cf, nrep, samplePeriod, fiberClass, powerLawMode);
  binnedRate = mean(reshape(meanRate(1:binCount * binSamples), binSamples, binCount), 1);
  results(fiberClass).fiberClass = fiberClass;
  results(fiberClass).spontRate = mean(binnedRate(before));
  results(fiberClass).onsetRate = max(binnedRate(onsetWindow));
  results(fiberClass).adaptedRate = mean(binnedRate(adaptedWindow));
  results(fiberClass).spikeCount = sum(psth);
  results(fiberClass).meanRate = meanRate;
  results(fiberClass).psth = psth;
end
elapsed = toc(started);

fprintf('\nquorvex_demo: %g ms tone at %g Hz, CF %g Hz, %d repetitions, %.1f s for the three runs\n', ...
        1000 * toneDuration, toneFrequency, cf, nrep, elapsed);
fprintf('%-8s %10s %14s %12s %14s %8s\n', 'class', 'spont (/s)', 'pre-tone (/s)', 'onset (/s)', ...
        'adapted (/s)', 'spikes');
for k = 1:numel(results)
  r = results(k);
  fprintf('%-8s %10g %14.3g %12.1f %14.1f %8d\n', classNames{k}, nominalRates(k), r.spontRate, ...
          r.onsetRate, r.adaptedRate, round(r.spikeCount));
end
gap = stimDuration - toneStart - toneDuration;   % s from the end of a tone to the next repetition
fprintf(['(meanRate in 1 ms bins. Pre-tone: the %g ms before each tone, %g to %g ms after the previous\n', ...
         ' one: the repetitions run on without reset and power-law adaptation recovers slowly, so it lies\n', ...
         ' below the resting spontaneous rate, most for the low classes.)\n'], ...
        1000 * toneStart, 1000 * gap, 1000 * (gap + toneStart));

% The figure: meanRate at full resolution (it follows each cycle of the tone) with its
% 1 ms (one cycle) bin means, and the PSTH as a rate in the same bins; one row a class.
% The panels are placed by hand so that each title clears the tick labels of the
% panel above it; the tone burst is shaded on every time axis.
if isOctave
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
  % gnuplot spells its degree sign in the locale's character set: with no locale at all
  % (no LANG, as on a minimal system) it warns that iconv failed to convert it. The
  % gnuplot of this figure then runs in C.UTF-8, which every Debian system has.
  if isempty([getenv('LC_ALL'), getenv('LC_CTYPE'), getenv('LANG')])
    setenv('LC_ALL', 'C.UTF-8');
    restoreLocale = onCleanup(@() unsetenv('LC_ALL'));
  end
end
figureSize = [1200, 900];      % pixels
fig = figure('visible', 'off', 'position', [0, 0, figureSize]);
timeLimits = [0, 1000 * stimDuration];
toneSpan = 1000 * [toneStart, toneStart + toneDuration];   % ms
binWidth = 1000 * binSamples * samplePeriod;               % ms
toneColour = [1 0.93 0.75];
fineColour = [0.6 0.75 1];
binnedColour = [0 0 0.6];
columnLeft = [0.07, 0.57];     % of the figure's width
panelWidth = 0.39;
rowBottom = [0.68, 0.38, 0.08];   % of its height, top row first
panelHeight = 0.21;
fontSize = 12;
for k = 1:numel(results)
  binnedRate = mean(reshape(results(k).meanRate(1:binCount * binSamples), binSamples, binCount), 1);
  counts = sum(reshape(results(k).psth(1:binCount * binSamples), binSamples, binCount), 1);
  psthRate = counts / (nrep * binSamples * samplePeriod);

  axes('position', [columnLeft(1), rowBottom(k), panelWidth, panelHeight]);
  top = niceTop(max(results(k).meanRate));
  shadeTone(toneSpan, top, toneColour);
  hold on;
  plot(1000 * t, results(k).meanRate, 'color', fineColour, 'linewidth', 0.5);
  plot(1000 * binTimes, binnedRate, 'color', binnedColour, 'linewidth', 2);
  hold off;
  axis([timeLimits, 0, top]);
  set(gca, 'fontsize', fontSize, 'layer', 'top');
  ylabel('spikes/s');
  title(sprintf('%s spontaneous rate: meanRate', classNames{k}), 'fontsize', fontSize + 1);
  if k == numel(results)
    xlabel('time within a repetition (ms)');
  end

  axes('position', [columnLeft(2), rowBottom(k), panelWidth, panelHeight]);
  top = niceTop(max(psthRate));
  shadeTone(toneSpan, top, toneColour);
  hold on;
  bar(1000 * binTimes, psthRate, 1, 'facecolor', [0.3 0.3 0.3], 'edgecolor', 'none');
  hold off;
  axis([timeLimits, 0, top]);
  set(gca, 'fontsize', fontSize, 'layer', 'top');
  ylabel('spikes/s');
  title(sprintf('%s: PSTH in %g ms bins, %d spikes', classNames{k}, binWidth, round(results(k).spikeCount)), ...
        'fontsize', fontSize + 1);
  if k == numel(results)
    xlabel('time within a repetition (ms)');
  end
end
% The key, in the margin above the top row: drawn by hand, as the same patch and lines,
% because the gnuplot toolkit places a legend only inside or beside its axes.
axes('position', [0.07, 0.945, 0.89, 0.04], 'visible', 'off');
axis([0, 1, 0, 1]);
hold on;
patch([0.10, 0.14, 0.14, 0.10], [0.15, 0.15, 0.85, 0.85], toneColour, 'edgecolor', 'none');
text(0.15, 0.5, sprintf('tone burst, %g to %g ms', toneSpan), 'fontsize', fontSize);
plot([0.38, 0.42], [0.5, 0.5], 'color', fineColour, 'linewidth', 2);
text(0.43, 0.5, 'meanRate, every sample', 'fontsize', fontSize);
plot([0.65, 0.69], [0.5, 0.5], 'color', binnedColour, 'linewidth', 2);
text(0.70, 0.5, sprintf('meanRate, %g ms bin means', binWidth), 'fontsize', fontSize);
hold off;

quorvex_save_figure(fig, figurePath, figureSize);
fprintf('quorvex_demo: figure written to %s\n', figurePath);
end

function e = toneEnvelope(t, duration, ramp)
% 1 during the tone, raised-cosine ramps of `ramp` seconds at both ends, 0 outside.
e = zeros(size(t));
inTone = t >= 0 & t < duration;
e(inTone) = 1;
rising = t >= 0 & t < ramp;
e(rising) = 0.5 * (1 - cos(pi * t(rising) / ramp));
falling = t >= duration - ramp & t < duration;
e(falling) = 0.5 * (1 - cos(pi * (duration - t(falling)) / ramp));
end

function top = niceTop(peak)
% An upper axis limit a little above peak, at a round multiple of a power of ten
% (1 for a panel without any rate).
if ~(peak > 0)
  top = 1;
  return;
end
step = 10 ^ floor(log10(peak * 1.05));
multiples = [1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10];
top = step * min(multiples(step * multiples >= peak * 1.05));
end

function shadeTone(span, top, colour)
% The tone burst as a band from the axis up to top, behind what is drawn next.
patch([span(1), span(2), span(2), span(1)], [0, 0, top, top], colour, 'edgecolor', 'none');
end
