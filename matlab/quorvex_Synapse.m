function [meanRate, psth] = quorvex_Synapse(px, cf, nrep, samplePeriod, fiberClass, powerLawMode)
%QUORVEX_SYNAPSE  Inner-hair-cell synapse and spikes of one auditory-nerve fibre.
%
%   [meanRate, psth] = quorvex_Synapse(px, cf, nrep, samplePeriod, fiberClass, powerLawMode)
%
%   Runs the synapse (three-store exponential adaptation followed by two-path
%   power-law adaptation with fractional Gaussian noise) and a refractory spike
%   generator for one fibre, over nrep repetitions of a stimulus, and returns the
%   synapse output rate averaged over the repetitions and the spike histogram.
%   The call takes exactly six inputs and exactly two outputs: any other count
%   (even [meanRate] = ... alone) is rejected with a message.
%
%   Inputs (all real doubles):
%     px            1 x (stimSamples*nrep) row, in volts: the drive from the inner
%                   hair cell, its potential as the upstream stage gives it (for
%                   example a few mV of a tone), the nrep repetitions end to end,
%                   at least one sample per repetition. When px has several rows,
%                   its column count is taken as its length and its first values
%                   in stored order are used (warning quorvex:px:severalRows).
%                   Samples past nrep*floor(length/nrep) are ignored. px is not a
%                   sound: a px beyond 1 V (raw audio samples, or a potential in
%                   mV) runs as given with the warning quorvex:px:implausible,
%                   which names its largest sample.
%     cf            characteristic frequency in Hz, 80 to 40000.
%     nrep          number of repetitions, a whole number >= 1.
%     samplePeriod  seconds per sample of px: 1/(10000*r) for a whole number
%                   r >= 1, e.g. 1e-5 for 100 kHz (r = 10) or 1e-4 for 10 kHz.
%     fiberClass    1, 2 or 3: low, medium or high spontaneous rate, the
%                   synapse's resting output of 0.1, 5 or 100 spikes/s (the fibre
%                   fires less; see "What the rates mean" below).
%     powerLawMode  1: exact power-law adaptation (the whole history, kept as
%                   running sums of decaying exponentials: its cost grows linearly
%                   with the total duration nrep*stimSamples*samplePeriod);
%                   0: approximate (recursive filters, also linear cost).
%
%   Outputs (1 x stimSamples rows, stimSamples = floor(length(px)/nrep)):
%     meanRate      synapse output rate in spikes/s, the mean over the repetitions.
%     psth          spike counts: the spikes of all repetitions, each counted in the
%                   bin of its time within its repetition (bin width samplePeriod).
%                   sum(psth) is the total number of spikes.
%
%   What the rates mean:
%     The class rates are the synapse's resting output: the rate it is calibrated
%     to rest at in silence, near which meanRate of a drive of zeros starts.
%     The fibre fires less, because after each spike it is dead for 0.75 ms and
%     then recovers along two exponentials. In silence (cf 1 kHz, mean of 100
%     seeds of the native tool), in spikes/s:
%                         exact form            approximate form
%       class           first 10 s   100 s     first 10 s   100 s
%       1 (0.1)            0.097     0.074        0.10       0.092
%       2 (5)              4.15      3.57         4.48       4.54
%       3 (100)           60.5      53.7         64.5       65.1
%     (about 1, 0.95 and 0.7 times the synapse output over the same time.)
%     In the exact form the resting output declines slowly over a long run:
%     the power-law history weighting 1/(age + shift) has no end, so the
%     longer the run, the more of its own past the synapse subtracts. The
%     approximate form's filters forget and it holds about 0.95 of the class
%     rate. Synapse output / class rate over stretches of one continuous silent
%     run, without noise (the same for every class; with the noise the means
%     of many seeds agree within 0.01):
%       stretch        0.1-1 s   1-2 s   5-10 s   20-40 s   70-100 s
%       exact           0.989    0.937   0.838    0.756     0.701
%       approximate     0.951    0.951   0.951    0.951     0.951
%     The two forms are within 4% in the first second and about 26% apart
%     after a minute. The nrep repetitions are one continuous run, so the
%     whole call's duration counts.
%
%   The model calls three functions by name, which must be on the path:
%     ffGn(N, tdres, H, mu)        fractional Gaussian noise (ffGn.m, shipped here),
%     resample(x, 1, r)            rate conversion (Octave: the signal package,
%                                  loaded by quorvex_setup; MATLAB: Signal
%                                  Processing Toolbox),
%     rand([1, n])                 uniform numbers in (0, 1).
%   A call that cannot find ffGn or resample (after only addpath, in Octave
%   without the signal package loaded) ends before the run with the error
%   quorvex:setup:missing, which names the missing function: run quorvex_setup,
%   or addpath the folder that holds them.
%   Seed the generators (rng in MATLAB; rand('state', s) and randn('state', s) in
%   Octave) for repeatable runs.
%
%   Speed in Octave: about 85% of a call is the signal package's resample, which
%   makes an Octave call about 4 times slower than the native command-line tool
%   quorvex-synapse on the same drive (10 s at 100 kHz: 0.66 s against 0.15 s).
%   Octave's resample is also another filter than MATLAB's, by design: with the
%   same noise and draws, meanRate differs sample by sample by up to about 1e-3
%   of the rate from the native tool's, which follows MATLAB's design.
%   Octave's resample does not answer Ctrl-C while it runs (a call of 6e7
%   samples ignored it for 23 s).
%
%   In Octave, quorvex_setup('resample', 'matlab') replaces the signal package's
%   resample, for the whole session, by MATLAB's resample design built from this
%   project's C++ code (matlab_resample/resample.mex): the model then gives the
%   numbers MATLAB and the command-line tool give for the same noise and draws (the
%   signal package's filter moves the rates by up to about 1e-3), and a call is about 5
%   times faster, as the signal package's resample takes most of its time. It takes
%   resample(x, p, q[, n[, beta]]) for real double vectors and matrices and refuses
%   every other form with an error. quorvex_setup('resample', 'host') switches back;
%   see QUORVEX_SETUP.
%
%   Example (a 1 kHz tone at a high-spontaneous-rate fibre, 10 repetitions):
%     quorvex_setup;                                   % path and, in Octave, signal
%     fs = 100e3; t = (0:round(0.05*fs)-1)/fs;
%     px = 0.002*sin(2*pi*1000*t);                      % 50 ms, 2 mV
%     nrep = 10;
%     [meanRate, psth] = quorvex_Synapse(repmat(px, 1, nrep), 1000, nrep, 1/fs, 3, 0);
%     plot(t, meanRate);
%
%   Every call prints the module's banner, one line naming the model
%   ("quorvex: quorvex_Synapse, auditory-nerve synapse with ..."), before its work:
%   it is part of the module's contract, as its messages are, and stays (capture
%   it with evalc to keep it off the screen). quorvex_population prints none.
%
%   The module itself is a MEX file built from the C++ sources with build_quorvex
%   (or with CMake: the folder build/matlab). This file only holds the help text.
%
%   See also BUILD_QUORVEX, QUORVEX_SETUP, QUORVEX_DEMO, FFGN.

% Reached only when no MEX module of this name comes before this file on the path.
error('quorvex_Synapse:notBuilt', ...
      ['quorvex_Synapse: the MEX module is not built (or not on the path). ', ...
       'Run build_quorvex from the matlab folder of the source tree, or build with CMake ', ...
       'and add build/matlab to the path.']);
end
