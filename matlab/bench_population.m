% bench_population: the cost of a population called from Octave, against the same
% population through the C++ API and against a loop of quorvex_Synapse calls.
%
% The population: 30 CFs log-spaced from 125 Hz to 8 kHz, one fibre of each class at
% each (90 fibres), on one shared drive of the demo's kind (a 50 ms, 1 kHz tone burst
% in 150 ms at 100 kHz, 10 repetitions), bins of 100 samples, every hardware thread.
% Prints the median time of quorvex_population, that of the C++ API on the same drive,
% CFs and settings (bench/octave_population_bench, run from here in the same run), and
% of one loop of 90 quorvex_Synapse calls with the host's functions, and the ratios.
%
% Usage (from the repository root, after a build with -DQUORVEX_BUILD_BENCH=ON):
%   octave-cli --no-init-file matlab/bench_population.m build/matlab build/bench/octave_population_bench
1;
args = argv();
readyFolder = args{1};
apiBench = args{2};
addpath(readyFolder);
evalc('quorvex_setup(''resample'', ''host'');');

fs = 1e5;
k = 0:14999;
burst = 0.003 * sin(2 * pi * 1000 * k / fs) .* (k < 5000);
nrep = 10;
px = repmat(burst, 1, nrep);
cfs = logspace(log10(125), log10(8000), 30);
folder = tempname();
mkdir(folder);
for file = {{'drive.f64', px}, {'cfs.f64', cfs}}
  fid = fopen(fullfile(folder, file{1}{1}), 'w', 'ieee-le');
  fwrite(fid, file{1}{2}, 'double');
  fclose(fid);
end

repeats = 7;
octaveTimes = zeros(1, repeats);
apiTimes = zeros(1, repeats);
for r = 1:repeats
  % The two take turns, so that a change in the machine's load falls on both.
  started = tic;
  result = quorvex_population(px, cfs, [1 1 1], 'nrep', nrep, 'binSamples', 100, 'seed', 1, 'quiet', true);
  octaveTimes(r) = toc(started);
  [status, json] = system(sprintf('QUORVEX_BENCH_POPULATION=%s %s --benchmark_format=json 2>/dev/null', folder, apiBench));
  if status ~= 0
    error('bench_population: %s failed', apiBench);
  end
  report = jsondecode(json);
  apiTimes(r) = report.benchmarks(1).real_time / 1e3;   % ms per iteration
end
confirm_recursive_rmdir(false);
rmdir(folder, 's');

% One loop of quorvex_Synapse calls, one per fibre, as a user would write it without
% the population module (the host's ffGn, resample and rand; its banner kept off screen).
started = tic;
for c = 1:numel(cfs)
  for fiberClass = 1:3
    evalc('[meanRate, psth] = quorvex_Synapse(px, cfs(c), nrep, 1 / fs, fiberClass, 1);');
  end
end
loopTime = toc(started);

printf('quorvex_population (Octave): %.3f s (median of %d)\n', median(octaveTimes), repeats);
printf('runPopulation (C++ API):     %.3f s (median of %d)\n', median(apiTimes), repeats);
printf('loop of 90 quorvex_Synapse:  %.3f s (one loop)\n', loopTime);
printf('Octave / C++ API: %.3f; loop / Octave: %.1f\n', median(octaveTimes) / median(apiTimes), ...
       loopTime / median(octaveTimes));
