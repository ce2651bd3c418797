% The model's warnings reach the user through every face, once per drive row: one set of
% drive rows of raw 16-bit audio (beyond 1 V) run by Octave's quorvex_Synapse and
% quorvex_population, the tool's single-fibre command and its population, and Python's
% calls (python_warnings.py); each must give quorvex:px:implausible with the same words.
% Usage: octave-cli test_warnings_every_face.m <ready folder> <work folder> <quorvex-synapse>
%        <python3> <folder of the quorvex package>
1;
here = fileparts(mfilename("fullpath"));
addpath(here);
args = argv();
use_module(args{1});
[work, tool, python, packageFolder] = args{2:5};
warning('off', 'backtrace');

% Two rows of a 1 kHz tone as 16-bit samples, the second at half the first.
row = round(26536 * sin(2 * pi * 1000 * (0:4999) / 1e5));
px = [row; row / 2];
cf = [500; 1000];
save('-v7', fullfile(work, 'drives.mat'), 'px', 'cf');
fid = fopen(fullfile(work, 'row.csv'), 'w');
fprintf(fid, '%.17g\n', row);
fclose(fid);
fid = fopen(fullfile(work, 'drives.f64'), 'w', 'ieee-le');
fwrite(fid, px', 'double');
fclose(fid);

said = @(value) sprintf(['px reaches %d at sample 26, but it is the inner hair cell''s potential in volts (a ' ...
                         'tone gives a few mV; 1 V is beyond any cell). Is it raw audio, or a potential in other ' ...
                         'units (mV)? A sound goes through the sound front end first, which turns it into this ' ...
                         'potential. The call runs on px as given.'], value);
rowSaid = {['drive row 1 of 2 (cf 500 Hz): ' said(26536)], ['drive row 2 of 2 (cf 1000 Hz): ' said(13268)]};
id = 'quorvex:px:implausible';

function lines = warning_lines(text, prefix)
  % The lines of text that start with prefix, without it.
  all = strsplit(text, "\n");
  lines = {};
  for k = 1:numel(all)
    if strncmp(all{k}, prefix, numel(prefix))
      lines{end + 1} = all{k}(numel(prefix) + 1:end);
    end
  end
end

function check(face, got, expected)
  tally(isequal(got, expected), sprintf('%s: gave the warnings\n  %s\nexpected\n  %s', face, ...
        strjoin(got, "\n  "), strjoin(expected, "\n  ")));
end

% Octave: the warnings as Octave prints them, and the last one's identifier.
lastwarn('', '');
printed = evalc('[~, ~] = quorvex_Synapse(row, 500, 1, 1e-5, 3, 0);');
[~, lastId] = lastwarn();
check('quorvex_Synapse', warning_lines(printed, 'warning: '), {['quorvex_Synapse: ' said(26536)]});
tally(strcmp(lastId, id), sprintf('quorvex_Synapse: the identifier is "%s"', lastId));
lastwarn('', '');
printed = evalc('r = quorvex_population(px, cf, [1 1 1], ''quiet'', true);');
[~, lastId] = lastwarn();
check('quorvex_population', warning_lines(printed, 'warning: '), ...
      cellfun(@(m) ['quorvex_population: ' m], rowSaid, 'UniformOutput', false));
tally(strcmp(lastId, id), sprintf('quorvex_population: the identifier is "%s"', lastId));

% The tool: its warnings on stderr, with their identifier.
[status, printed] = system(sprintf('%s --input %s --cf 500 --quiet 2>&1', tool, fullfile(work, 'row.csv')));
tally(status == 0, sprintf('quorvex-synapse ran: %s', printed));
check('quorvex-synapse', warning_lines(printed, 'warning: '), {[said(26536) ' [' id ']']});
[status, printed] = system(sprintf('%s population --input %s --fibers 1,1,1 --output %s --quiet 2>&1', tool, ...
                                   fullfile(work, 'drives.mat'), fullfile(work, 'population.mat')));
tally(status == 0, sprintf('quorvex-synapse population ran: %s', printed));
check('quorvex-synapse population', warning_lines(printed, 'quorvex-synapse population: warning: '), ...
      strcat(rowSaid, [' [' id ']']));

% Python: each face's warnings, as QuorvexWarning's text ends with its identifier.
[status, printed] = system(sprintf('PYTHONPATH=%s %s %s %s', packageFolder, python, ...
                                   fullfile(here, 'python_warnings.py'), work));
tally(status == 0, sprintf('Python ran: %s', printed));
faces = {'quorvex.synapse', {[said(26536) ' [' id ']']}
         'quorvex.run_population', strcat(rowSaid, [' [' id ']'])
         'quorvex.run_population(output=)', strcat(rowSaid, [' [' id ']'])
         'quorvex.dask.run_population', strcat(rowSaid, [' [' id ']'])};
for k = 1:rows(faces)
  check(faces{k, 1}, warning_lines(printed, [faces{k, 1} "\t"]), faces{k, 2});
end
tally_finish();
