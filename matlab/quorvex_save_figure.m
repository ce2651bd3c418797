function quorvex_save_figure(fig, figurePath, figureSize)
%QUORVEX_SAVE_FIGURE  Writes a demo's figure as a PNG of figureSize pixels, and closes it.
%
%   quorvex_save_figure(fig, figurePath, [width, height]) is what quorvex_demo and
%   quorvex_sound_demo use. The fonts keep their proportion to the picture: Octave's
%   gnuplot printing ignores the resolution and draws the paper size at 72 dots per
%   inch (its -S option would scale the fonts with the picture); MATLAB draws it at the
%   resolution asked for.
%
%   See also QUORVEX_DEMO, QUORVEX_SOUND_DEMO.
set(fig, 'paperunits', 'inches');
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  set(fig, 'paperposition', [0, 0, figureSize / 72]);
  print(fig, '-dpngcairo', figurePath);
else
  set(fig, 'paperposition', [0, 0, figureSize / 100]);
  print(fig, '-dpng', '-r100', figurePath);
end
close(fig);
end
