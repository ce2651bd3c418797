function population_neurogram(populationFile, figurePath)
% POPULATION_NEUROGRAM  The neurogram of a population file: CF against time, coloured by rate.
%
%   population_neurogram('pop.mat', 'neurogram.png')
%
% populationFile is what `quorvex-synapse population --output` writes. Two panels, each
% the mean over the fibres at a CF: the synapse output (meanRate) and the spike rate
% from the PSTH (counts / (nrep * binWidth)), in the file's bins. The CF axis is
% logarithmic, each band reaching halfway (on that scale) to its neighbours. The onset
% peak of the synapse output is many times its sustained rate, so that panel's colour
% scale stops at the 99th percentile of its values (brighter cells show as the top colour).
  s = load(populationFile);
  cfs = s.cfs(:)';
  bins = size(s.meanRate, 2);
  rate = zeros(numel(cfs), bins);
  spikeRate = zeros(numel(cfs), bins);
  for k = 1:numel(cfs)
    rows = s.cfIndex == k & s.finished == 1;
    rate(k, :) = mean(s.meanRate(rows, :), 1);
    spikeRate(k, :) = mean(double(s.psth(rows, :)), 1) / (s.nrep * s.binWidth);
  end
  % Band edges: bin edges in ms, CF edges at the geometric midpoints.
  timeEdges = 1000 * s.binWidth * (0:bins);
  if numel(cfs) > 1
    mids = sqrt(cfs(1:end-1) .* cfs(2:end));
    cfEdges = [cfs(1)^2 / mids(1), mids, cfs(end)^2 / mids(end)];
  else
    cfEdges = cfs * [2^-0.25, 2^0.25];
  end

  if exist('OCTAVE_VERSION', 'builtin')
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
  fig = figure('visible', 'off', 'position', [0, 0, 1000, 900]);
  sorted = sort(rate(:));
  top = sorted(max(1, ceil(0.99 * numel(sorted))));
  panels = {rate, 'synapse output (meanRate)', top, sprintf('spikes/s (top colour: %.0f and above)', top); ...
            spikeRate, 'spike rate (PSTH / (nrep x bin width))', max(spikeRate(:)), 'spikes/s'};
  for p = 1:2
    subplot(2, 1, p);
    values = panels{p, 1};
    % pcolor colours each cell by its lower-left corner: one row and column more.
    padded = [values, values(:, end); values(end, :), values(end, end)];
    h = pcolor(timeEdges, cfEdges, padded);
    set(h, 'edgecolor', 'none');
    set(gca, 'yscale', 'log', 'fontsize', 10, 'layer', 'top');
    ticks = [125 250 500 1000 2000 4000 8000 16000 32000];
    ticks = ticks(ticks >= cfEdges(1) & ticks <= cfEdges(end));
    set(gca, 'ytick', ticks, 'yticklabel', arrayfun(@num2str, ticks, 'uniformoutput', false));
    axis([timeEdges(1), timeEdges(end), cfEdges(1), cfEdges(end)]);
    colormap(hot(256));
    caxis([0, max(panels{p, 3}, eps)]);
    bar = colorbar();
    set(bar, 'fontsize', 10);
    ylabel(bar, panels{p, 4}, 'fontsize', 10);
    xlabel('time (ms)', 'fontsize', 10);
    ylabel('CF (Hz)', 'fontsize', 10);
    title(sprintf('%s, mean of the %d fibres at each CF', panels{p, 2}, round(sum(s.fibersPerClass))), ...
          'fontsize', 11);
  end
  set(fig, 'paperunits', 'inches', 'paperposition', [0, 0, 14, 12]);
  if exist('OCTAVE_VERSION', 'builtin')
    print(fig, '-dpngcairo', '-r100', figurePath);
  else
    print(fig, '-dpng', '-r100', figurePath);
  end
  close(fig);
end
