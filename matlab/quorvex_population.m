function r = quorvex_population(drives, cfs, fibersPerClass, varargin)
%QUORVEX_POPULATION  A population of auditory-nerve fibres at many CFs, on every core.
%
%   r = quorvex_population(drives, cfs, fibersPerClass)
%   r = quorvex_population(drives, cfs, fibersPerClass, 'name', value, ...)
%   r = quorvex_population([], cfs, fibersPerClass, 'sound', sound, 'soundRate', fs, ...
%                          'levelDb', L, 'species', 'cat', 'name', value, ...)
%
%   Runs fibersPerClass(1) low-, fibersPerClass(2) medium- and fibersPerClass(3)
%   high-spontaneous-rate fibres at each CF, in parallel threads, and returns the
%   struct the command-line tool's population MAT file holds: for the same
%   arguments, r is equal bit for bit (isequal, and the same classes) to
%   load('pop.mat') after
%     quorvex-synapse population --input drives.mat --fibers L,M,H ... --output pop.mat
%   and to Python's quorvex.run_population, because all three run the same native
%   engine with the native host's fractional Gaussian noise, rate conversion and
%   uniform draws. (quorvex_Synapse, the single-fibre module, calls the host's own
%   ffGn, resample and rand instead, so its numbers are not these.)
%
%   Inputs:
%     drives          the inner-hair-cell potential in volts, real double: one row
%                     per CF (numel(cfs) x n), or one row (or column) shared by
%                     every CF. Each row holds nrep repetitions of the stimulus end
%                     to end; every sample must be finite.
%     cfs             the CFs in Hz, 80 to 40000, a real double vector.
%     fibersPerClass  [low medium high]: the fibres of each class at each CF,
%                     whole numbers from 0 to 1000000 (not all 0).
%
%   Options (names in any case; each at most once):
%     'nrep'          repetitions in each drive row, a whole number >= 1 (1).
%     'samplePeriod'  seconds per drive sample, 1/(10000*r) for a whole r >= 1
%                     (1e-5, i.e. 100 kHz).
%     'powerLaw'      'exact' or 'approximate' power-law adaptation ('exact').
%     'seed'          the population seed, 0 to 4294967295 (0, which stands for
%                     5489). Fibre f's seed follows from it and the fibre's
%                     identity (its CF's index, class and index within its class),
%                     never from the threads or the slice.
%     'binSamples'    samples per bin of r.meanRate and r.psth, >= 1 (1).
%     'threads'       threads, 0 to 4096; 0 is one per hardware thread (0).
%     'firstFiber'    run only the fibres from this index on (from 0) (0);
%     'fiberCount'    and only this many of them (all). A slice's fibres have the
%                     labels, seeds and results they have in the whole population.
%     'quiet'         true: no progress line (false). A run of more than a few
%                     seconds shows its progress on one console line that updates
%                     itself; shorter runs print nothing.
%     'skipMemoryCheck'  true: run even when the estimate below says the run
%                     will not fit (false).
%     'surviving'     cochlear synaptopathy: a struct of the fraction (0 to 1) of
%                     a class's fibres at each CF that keep their synapse, fields
%                     low, medium or high, each one value for every CF or a vector
%                     of one per CF, such as struct('low', 0.5, 'medium', 0.8) (a
%                     class not named keeps all). Of n fibres of a class at a CF,
%                     floor(f*n) survive and one more at a share of the CFs that
%                     keeps f*n on average; the survivors are those of lowest seed,
%                     each with its seed and indexInClass of the whole population,
%                     so each is bit for bit its self in the run without losses.
%                     The result then holds the survivors only (its indices,
%                     slices and totalFibers count them) and records the fractions
%                     at each CF as survivingLow, survivingMedium, survivingHigh.
%
%   Memory: before anything is allocated, the run's peak memory is estimated (the
%   struct it returns, counted twice as Octave copies what a MEX module hands
%   back; the engine's working memory, one set per thread; the drives and their
%   copy row by row; the fibre labels) and compared with the memory the machine
%   has (the smaller of MemAvailable and the control group's limit), as the
%   command-line tool and Python do. A run that would not fit is refused with the
%   error quorvex:population:memory, which gives the numbers and the ways to
%   shrink it: wider bins ('binSamples'), a slice ('firstFiber', 'fiberCount'),
%   fewer fibres or fewer threads; 'skipMemoryCheck', true runs it anyway.
%
%   From a sound, in place of drives (which must then be []): the sound front end
%   of quorvex_ihc makes each CF's drive in the worker that runs its fibres, so the
%   drives of all CFs are never held at once. The sound is one repetition: 'nrep'
%   plays it that many times, each repetition the same potential (the filters start
%   from rest), so the result is that of the drives
%   repmat(quorvex_ihc(sound, fs, cfs, ...), 1, nrep).
%     'sound'         the sound pressure in pascals (any scale with 'levelDb'), a
%                     real double vector (or an n x 2 matrix: two ears, below).
%     'soundRate'     its sample rate in Hz (required with 'sound').
%     'levelDb'       scale it to this RMS level in dB SPL re 20 uPa (-20 to 140).
%     'species'       'cat' (default) or 'human'.
%     'cochlea'       'nonlinear' (default) or 'linear', as quorvex_ihc takes it.
%     'audiogram', 'ohcFraction', 'ohcLoss', 'ihcLoss'  an impaired ear's hearing
%                     loss, as quorvex_ihc takes it (audiogram: cat dB of threshold
%                     shift, human dB HL; 'audiogram', 'normal': no loss); r.hearingLoss
%                     records it.
%   'samplePeriod' is then the model's sample period the sound is brought to.
%
%   Two ears: a sound of two channels, an n x 2 matrix (a column per ear, as audioread
%   gives a stereo file), runs a left and a right ear of every CF and fibre, the left
%   ear's fibres first, each ear with its own drives and seeds; r.ear is each fibre's
%   ear (uint8, 1 left, 2 right), and the left ear is bit for bit the run of its sound
%   alone when it is the louder (or no level is given). 'levelDb' puts the louder
%   channel at that level and the other below it by their difference (one gain for
%   both). Both ears take the hearing loss and 'surviving' given, unless the right
%   ear is given its own:
%     'rightAudiogram', 'rightOhcFraction', 'rightOhcLoss', 'rightIhcLoss'  the right
%                     ear's hearing loss, in the forms above ('rightAudiogram',
%                     'normal': a normal right ear beside an impaired left one);
%                     r.rightHearingLoss records it when it is not the left ear's
%                     ('normal' for none).
%     'rightSurviving'  the right ear's surviving fractions, as 'surviving' takes
%                     them; r.survivingLow (and the others) then hold a row per ear.
%   The result equals the tool's population file of the same sound as a stereo file
%   (quorvex-synapse population --sound FILE.wav ... --right-audiogram ...) and
%   Python's quorvex.run_population(sound=..., hearing_loss={'right': ...}).
%
%   Output, F fibres (the slice), B = ceil(stimSamples / binSamples) bins, the
%   fibres at each CF in the order low, medium, high:
%     r.cf, r.cfIndex, r.fiberClass, r.indexInClass, r.seed, r.finished   F x 1
%         the fibre table: CF (Hz), index into cfs (from 1), class 1/2/3, index
%         within its class (from 0), seed, 1 when the fibre ran to the end.
%     r.meanRate      F x B double: spikes/s, the bin's mean of the synapse output.
%     r.psth          F x B uint32: the spike counts of all repetitions.
%     r.binTime       1 x B: the start of each bin in s (the last may be shorter).
%     r.spikeTimes    S x 1: every fibre's spike times in s from the start of the
%     r.spikeOffsets  (F+1) x 1    first repetition; fibre f's times are
%                     r.spikeTimes(r.spikeOffsets(f)+1 : r.spikeOffsets(f+1)).
%     r.cfs, r.fibersPerClass, r.nrep, r.samplePeriod, r.powerLawMode,
%     r.populationSeed, r.binSamples, r.binWidth, r.stimSamples, r.firstFiber,
%     r.totalFibers, r.complete    the run.
%   A run from 'sound' also records what it was made from, after those fields:
%     r.soundRate     double: the sound's sample rate in Hz, as given.
%     r.species       char: 'cat' or 'human', the front end's.
%     r.levelDb       double: the level in dB SPL the sound was scaled to (only
%                     when 'levelDb' was given; without it the sound's samples are
%                     its pascals as they are).
%   (The tool's file of a sound run also holds soundFile, the file it read, and
%   fullScaleDb when given: a sound given here as samples has neither.) A run on
%   drives has none of these fields.
%
%   The CFs: a fibre's results depend on its CF to the last bit, so to match the
%   tool's --cf-range or Python's quorvex.cf_range, name them with
%   quorvex_cf_range(low, high, count), which gives those same values (logspace
%   differs from them in the last place).
%
%   Unlike quorvex_Synapse, this module prints no banner: a run prints nothing but
%   its progress line (see 'quiet') and its warnings.
%
%   Errors have identifiers quorvex:population:<argument> (drives, cfs,
%   fibersPerClass, nrep, samplePeriod, powerLaw, seed, binSamples, threads,
%   firstFiber, fiberCount, quiet, sound, soundRate, levelDb, species, cochlea,
%   audiogram, ohcFraction, ohcLoss, ihcLoss, hearingLoss (a loss the front end cannot
%   run), rightAudiogram, rightOhcFraction, rightOhcLoss, rightIhcLoss, rightSurviving,
%   rightHearingLoss (the right ear's loss the front end cannot run), skipMemoryCheck;
%   memory for a run that would not fit; options for a name that is not an option or
%   has no value; inputs and outputs for the call's form) and
%   messages that name the argument. A drive row beyond 1 V (raw audio, or a
%   potential in mV) runs as given with the warning quorvex:px:implausible, once per
%   row, as the tool and Python give it ('drive row 2 of 30 (cf 1000 Hz): px
%   reaches ...').
%
%   Ctrl-C stops a run within a fraction of a second: the engine's threads are
%   stopped and joined and everything the run held is given back before Octave
%   answers the interrupt (MATLAB: the error quorvex:interrupted).
%
%   Example (30 CFs, one fibre of each class, a 1 kHz tone burst at 100 kHz):
%     fs = 1e5; t = (0:14999) / fs;
%     px = 0.003 * sin(2*pi*1000*t) .* (t < 0.05);
%     r = quorvex_population(repmat(px, 1, 10), quorvex_cf_range(125, 8000, 30), ...
%                            [1 1 1], 'nrep', 10, 'binSamples', 100, 'seed', 1);
%     imagesc(r.binTime, 1:numel(r.cf), double(r.psth));
%   Without a display (octave-cli on a server), first
%     warning('off', 'Octave:gnuplot-graphics'); graphics_toolkit('gnuplot');
%   and draw into figure('visible', 'off'), then print it to a file
%   (quorvex_save_figure(fig, 'neurogram.png', [800 500]), or print -dpng).
%
%   The module is a MEX file built from the C++ sources with build_quorvex (or
%   with CMake: the folder build/matlab). This file only holds the help text.
%
%   See also QUORVEX_IHC, QUORVEX_CF_RANGE, QUORVEX_SYNAPSE, QUORVEX_SETUP, BUILD_QUORVEX.

% Reached only when no MEX module of this name comes before this file on the path.
error('quorvex_population:notBuilt', ...
      ['quorvex_population: the MEX module is not built (or not on the path). ', ...
       'Run build_quorvex from the matlab folder of the source tree, or build with CMake ', ...
       'and add build/matlab to the path.']);
end
