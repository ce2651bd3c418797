function r = quorvex_sound_demo(figurePath)
%QUORVEX_SOUND_DEMO  The neurogram of a sound, from Octave: front end and population.
%
%   quorvex_sound_demo runs a population of 50 CFs from 125 Hz to 8 kHz, one fibre of
%   each class at each, on a synthetic vowel (a harmonic complex on 120 Hz shaped by
%   formants at 700, 1220 and 2600 Hz, 250 ms in 400 ms, at 16 kHz and 65 dB SPL, 10
%   repetitions) with quorvex_population's sound input, and writes a figure
%   (1200 x 1000 pixels) of the sound's spectrogram above the three classes'
%   neurograms (spike rate in 1 ms bins), to quorvex_sound_demo.png in the current
%   folder.
%
%   quorvex_sound_demo(figurePath) writes the figure to figurePath instead.
%   r = quorvex_sound_demo(...) returns the population's struct.
%
%   See also QUORVEX_POPULATION, QUORVEX_IHC, QUORVEX_DEMO.

if nargin < 1 || isempty(figurePath)
  figurePath = fullfile(pwd, 'quorvex_sound_demo.png');
end
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;

% The vowel: harmonics of f0 weighted by three formant resonances, ramped on and off.
fs = 16000;
f0 = 120;
formants = [700 1220 2600];
bandwidths = [130 70 160];
duration = 0.25;
period = 0.4;
t = (0:round(period * fs) - 1) / fs;
vowel = zeros(size(t));
for h = 1:floor(5000 / f0)
  f = h * f0;
  gain = sum(1 ./ (1 + ((f - formants) ./ bandwidths) .^ 2));
  vowel = vowel + gain * sin(2 * pi * f * t + h ^ 2 * 0.1);
end
ramp = 0.01;
envelope = min(1, min(t / ramp, (duration - t) / ramp));
envelope(t >= duration) = 0;
vowel = vowel .* max(envelope, 0);
nrep = 10;   % the sound is one repetition, played nrep times

cfs = quorvex_cf_range(125, 8000, 50);
samplePeriod = 1e-5;
binSamples = 100;   % 1 ms
started = tic;
r = quorvex_population([], cfs, [1 1 1], 'sound', vowel, 'soundRate', fs, 'levelDb', 65, 'nrep', nrep, ...
                       'binSamples', binSamples, 'seed', 1);
fprintf('quorvex_sound_demo: %d fibres at %d CFs, %d repetitions of %g ms, %.1f s, %d spikes\n', ...
        numel(r.cf), numel(cfs), nrep, 1000 * period, toc(started), double(r.spikeOffsets(end)));

if isOctave
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
  if isempty([getenv('LC_ALL'), getenv('LC_CTYPE'), getenv('LANG')])
    setenv('LC_ALL', 'C.UTF-8');
    restoreLocale = onCleanup(@() unsetenv('LC_ALL'));
  end
end
figureSize = [1200, 1000];
fig = figure('visible', 'off', 'position', [0, 0, figureSize]);
timeMs = 1000 * double(r.binTime) + 0.5 * 1000 * r.binWidth;
classNames = {'low', 'medium', 'high'};
octaves = 125 * 2 .^ (0:6);
octaveRows = 1 + (numel(cfs) - 1) * log(octaves / cfs(1)) / log(cfs(end) / cfs(1));
octaveLabels = {'125', '250', '500', '1k', '2k', '4k', '8k'};

% The panels share one column; each colour bar stands just right of its panel.
left = 0.08;
width = 0.83;

% The spectrogram: 16 ms Hann frames every 2 ms, in dB. The sound is padded by half a
% frame of silence at either end, so that the frames' centres run from the start of the
% repetition to its end and the picture fills the time axis, as the neurograms do.
frame = round(0.016 * fs);
hop = round(0.002 * fs);
window = 0.5 - 0.5 * cos(2 * pi * (0:frame - 1)' / frame);
padded = [zeros(1, frame / 2), vowel, zeros(1, frame / 2)];
starts = 1:hop:numel(vowel) + 1;
frames = zeros(frame, numel(starts));
for k = 1:numel(starts)
  frames(:, k) = padded(starts(k):starts(k) + frame - 1)' .* window;
end
spectrum = abs(fft(frames));
spectrum = 20 * log10(spectrum(1:frame / 2 + 1, :) + 1e-6);
frequency = (0:frame / 2) * fs / frame;
panelBottom = 0.77;
place = [left, panelBottom, width, 0.19];
subplot('position', place);
imagesc(1000 * (starts - 1) / fs, frequency / 1000, spectrum, max(spectrum(:)) + [-60, 0]);
axis xy;
xlim([0, 1000 * period]);
ylim([0, fs / 2000]);
ylabel('kHz');
xlabel('time within a repetition (ms)');
placeWithBar(place, [left + width + 0.012, panelBottom, 0.015, 0.19]);
title(sprintf('the sound (dB): a synthetic vowel on %d Hz, formants %d, %d, %d Hz, 65 dB SPL', f0, formants));

for c = 1:3
  rows = r.fiberClass == c;
  spikesPerSecond = double(r.psth(rows, :)) / (nrep * r.binWidth);
  bottom = 0.50 - (c - 1) * 0.215;
  place = [left, bottom, width, 0.16];
  subplot('position', place);
  imagesc(timeMs, 1:numel(cfs), spikesPerSecond);
  axis xy;
  xlim([0, 1000 * period]);
  % The CFs are log-spaced, so each octave from 125 Hz to 8 kHz has its place on the rows.
  set(gca, 'ytick', octaveRows, 'yticklabel', octaveLabels);
  ylabel('CF (Hz)');
  placeWithBar(place, [left + width + 0.012, bottom, 0.015, 0.16]);
  title(sprintf('%s spontaneous rate: spikes/s in 1 ms bins', classNames{c}));
  if c == 3
    xlabel('time within a repetition (ms)');
  end
end

quorvex_save_figure(fig, figurePath, figureSize);
fprintf('quorvex_sound_demo: figure written to %s\n', figurePath);
end

% A colour bar for the current axes, with the axes at place and the bar at barPlace: a
% colour bar shrinks its axes to make room (gnuplot then draws it far to the right), so
% both are put in place once it is made.
function placeWithBar(place, barPlace)
bar = colorbar();
set(gca, 'position', place);
set(bar, 'position', barPlace);
end
