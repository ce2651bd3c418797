function population_neurogram(populationFile, figurePath, stimulus)
% POPULATION_NEUROGRAM  The neurogram of a population file: CF against time, coloured by rate.
%
%   population_neurogram('pop.mat', 'neurogram.png', 'a 50 ms, 1 kHz tone burst')
%
% populationFile is what `quorvex-synapse population --output` writes; stimulus, the
% words that name the drive in the figure's title (optional). One row of panels per
% fibre class (low, medium, high spontaneous rate), each the mean over that class's
% fibres at a CF, and each with its own colour scale, since the high class's rates are
% many times the low class's: the synapse output (meanRate) on the left, the spike rate
% from the PSTH (counts / (nrep * binWidth)) on the right, in the file's bins. The CF
% axis is logarithmic, each band reaching halfway (on that scale) to its neighbours. The
% onset peak of the synapse output is many times its sustained rate, so those panels'
% colour scales stop at the 99th percentile of their values (brighter cells show as the
% top colour).
  if nargin < 3
    stimulus = '';
  end
  s = load(populationFile);
  cfs = s.cfs(:)';
  bins = size(s.meanRate, 2);
  classNames = {'low', 'medium', 'high'};
  rate = zeros(numel(cfs), bins, 3);
  spikeRate = zeros(numel(cfs), bins, 3);
  for c = 1:3
    for k = 1:numel(cfs)
      rows = s.cfIndex == k & s.fiberClass == c & s.finished == 1;
      if any(rows)
        rate(k, :, c) = mean(s.meanRate(rows, :), 1);
        spikeRate(k, :, c) = mean(double(s.psth(rows, :)), 1) / (double(s.nrep) * s.binWidth);
      end
    end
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
  fig = figure('visible', 'off', 'position', [0, 0, 1400, 1200]);
  shown = find(s.fibersPerClass(:)' > 0);
  for row = 1:numel(shown)
    c = shown(row);
    synapse = rate(:, :, c);
    sorted = sort(synapse(:));
    top = sorted(max(1, ceil(0.99 * numel(sorted))));
    if top >= 10
      topText = sprintf('%.0f', top);
    else
      topText = sprintf('%.2g', top);
    end
    panels = {synapse, 'synapse output', top, sprintf('spikes/s (top colour: %s and above)', topText); ...
              spikeRate(:, :, c), 'spike rate (PSTH)', max(max(spikeRate(:, :, c))), 'spikes/s'};
    for p = 1:2
      subplot(numel(shown), 2, 2 * (row - 1) + p);
      values = panels{p, 1};
      % pcolor colours each cell by its lower-left corner: one row and column more.
      padded = [values, values(:, end); values(end, :), values(end, end)];
      h = pcolor(timeEdges, cfEdges, padded);
      set(h, 'edgecolor', 'none');
      set(gca, 'yscale', 'log', 'fontsize', 9, 'layer', 'top');
      ticks = [125 250 500 1000 2000 4000 8000 16000 32000];
      ticks = ticks(ticks >= cfEdges(1) & ticks <= cfEdges(end));
      labels = arrayfun(@(t) sprintf('%g', t), ticks, 'uniformoutput', false);
      labels = regexprep(labels, '^(\d+)000$', '$1k');
      set(gca, 'ytick', ticks, 'yticklabel', labels);
      axis([timeEdges(1), timeEdges(end), cfEdges(1), cfEdges(end)]);
      colormap(hot(256));
      caxis([0, max(panels{p, 3}, eps)]);
      bar = colorbar();
      set(bar, 'fontsize', 9);
      ylabel(bar, panels{p, 4}, 'fontsize', 9);
      xlabel('time (ms)', 'fontsize', 9);
      ylabel('CF (Hz)', 'fontsize', 9);
      title(sprintf('%s class (%d per CF): %s', classNames{c}, s.fibersPerClass(c), panels{p, 2}), 'fontsize', 10);
    end
  end
  if ~isempty(stimulus)
    % The stimulus over all panels, in an axes of the whole figure that shows nothing else.
    axes('position', [0, 0, 1, 1], 'visible', 'off');
    text(0.5, 0.985, stimulus, 'units', 'normalized', 'horizontalalignment', 'center', 'fontsize', 12);
  end
  set(fig, 'paperunits', 'inches', 'paperposition', [0, 0, 15, 13]);
  if exist('OCTAVE_VERSION', 'builtin')
    print(fig, '-dpngcairo', '-r100', figurePath);
  else
    print(fig, '-dpng', '-r100', figurePath);
  end
  close(fig);
end
