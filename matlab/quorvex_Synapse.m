function [meanRate, psth] = quorvex_Synapse(px, cf, nrep, samplePeriod, fiberClass, powerLawMode)
%QUORVEX_SYNAPSE  Inner-hair-cell synapse and spikes of one auditory-nerve fibre.
%
%   [meanRate, psth] = quorvex_Synapse(px, cf, nrep, samplePeriod, fiberClass, powerLawMode)
%
%   Runs the synapse (three-store exponential adaptation followed by two-path
%   power-law adaptation with fractional Gaussian noise) and a refractory spike
%   generator for one fibre, over nrep repetitions of a stimulus, and returns the
%   synapse output rate averaged over the repetitions and the spike histogram.
%
%   Inputs (all real doubles):
%     px            1 x (stimSamples*nrep) row: the drive from the inner hair cell
%                   (its potential), the nrep repetitions end to end, at least one
%                   sample per repetition. When px has several rows, its column
%                   count is taken as its length and its first values in stored
%                   order are used. Samples past nrep*floor(length/nrep) are ignored.
%     cf            characteristic frequency in Hz, 80 to 40000.
%     nrep          number of repetitions, a whole number >= 1.
%     samplePeriod  seconds per sample of px: 1/(10000*r) for a whole number
%                   r >= 1, e.g. 1e-5 for 100 kHz (r = 10) or 1e-4 for 10 kHz.
%     fiberClass    1, 2 or 3: low, medium or high spontaneous rate
%                   (0.1, 5 or 100 spikes/s).
%     powerLawMode  1: exact power-law adaptation (its cost grows with the square
%                   of the total duration nrep*stimSamples*samplePeriod);
%                   0: approximate (recursive filters, linear cost).
%
%   Outputs (1 x stimSamples rows, stimSamples = floor(length(px)/nrep)):
%     meanRate      synapse output rate in spikes/s, the mean over the repetitions.
%     psth          spike counts: the spikes of all repetitions, each counted in the
%                   bin of its time within its repetition (bin width samplePeriod).
%                   sum(psth) is the total number of spikes.
%
%   The model calls three functions by name, which must be on the path:
%     ffGn(N, tdres, H, mu)        fractional Gaussian noise (ffGn.m, shipped here),
%     resample(x, 1, r)            rate conversion (Octave: the signal package,
%                                  loaded by quorvex_setup; MATLAB: Signal
%                                  Processing Toolbox),
%     rand([1, n])                 uniform numbers in (0, 1).
%   Seed the generators (rng in MATLAB; rand('state', s) and randn('state', s) in
%   Octave) for repeatable runs.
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
