function px = quorvex_ihc(sound, soundRate, cfs, varargin)
%QUORVEX_IHC  The inner hair cell's potential at each CF for a sound: the model's drive.
%
%   px = quorvex_ihc(sound, soundRate, cfs)
%   px = quorvex_ihc(sound, soundRate, cfs, 'levelDb', L, 'species', 'cat', 'samplePeriod', 1e-5)
%
%   The sound front end: the sound is checked, scaled to the level asked for, brought
%   to the model's rate by the native MATLAB-design rational resample (the ratio in
%   lowest terms), filtered by the species' middle ear, and at each CF by the
%   nonlinear cochlea (or, with 'cochlea', 'linear', a fourth-order gammatone with unit
%   gain at CF), then through the inner hair cell's transducer and low-pass. The
%   result is what quorvex_Synapse and quorvex_population take as px, bit for bit
%   what the command-line tool and Python's quorvex.ihc_potential give for the same
%   arguments.
%
%   Inputs:
%     sound         the sound pressure in pascals (any scale with 'levelDb'): a
%                   non-empty real double vector of finite values, one channel.
%     soundRate     its sample rate in Hz, positive and finite (any rate: 16000,
%                   44100, ...).
%     cfs           the CFs in Hz, 80 to 40000 and at most 0.4 / samplePeriod, a
%                   real double vector.
%
%   Options (names in any case; each at most once):
%     'levelDb'       scale the sound to this RMS level in dB SPL re 20 uPa (-20 to
%                     140); not given: the sound is in pascals as it stands (and is
%                     refused above 140 dB SPL, as a sound that is not in pascals).
%     'species'       'cat' (the default) or 'human': the middle ear and the cochlear
%                     filters' bandwidths (the synapse is fitted to cat fibres).
%     'cochlea'       'nonlinear' (the default) or 'linear': the compressive cochlea
%                     with level-dependent tuning, two-tone suppression and the
%                     cochlea's delays, or last round's gammatone, bit for bit. A sound
%                     above 120 dB SPL through the nonlinear one runs with the warning
%                     quorvex:cochlea:aboveCalibration.
%     'samplePeriod'  seconds per output sample, 1/(10000*r) for a whole r >= 1
%                     (1e-5, i.e. 100 kHz).
%     'audiogram'     an impaired ear: N x 2, [frequency (Hz), threshold shift (dB)]
%                     a row, frequencies ascending from 80 Hz to 40 kHz (cat: dB of
%                     threshold shift; human: dB HL). Interpolated in log frequency,
%                     and split at each CF: 'ohcFraction' of it (2/3 by default) to the
%                     outer hair cells, up to their active gain there, the rest to the
%                     inner hair cells. 'normal': no loss.
%     'ohcFraction'   the outer hair cells' share of 'audiogram', 0 to 1 (with the
%                     linear cochlea, which has no active gain, give 0); only with an
%                     audiogram of losses.
%     'ohcLoss', 'ihcLoss'  in place of 'audiogram', the two losses apart, N x 2 each:
%                     the outer-hair-cell loss takes that many dB of the nonlinear
%                     cochlea's active gain (its compression, sharp tuning and
%                     suppression go with it); the inner-hair-cell loss makes the
%                     transducer that many dB less sensitive.
%
%   Output:
%     px            numel(cfs) x samples, in volts, one row per CF, samples =
%                   ceil(numel(sound) * (1 / samplePeriod) / soundRate).
%
%   Errors have identifiers quorvex:ihc:<argument> (sound for a NaN or Inf, named by
%   its position, a silent sound given a level, or one too short or too loud;
%   soundRate, cfs, levelDb, species, cochlea, samplePeriod; audiogram, ohcLoss and
%   ihcLoss for a matrix that is not N x 2, hearingLoss for a loss the front end cannot
%   run, named with its value and range; options for a name that is not
%   an option or has no value; inputs and outputs for the call's form; memory for a px
%   that passes the memory there is, refused with its size before it is allocated).
%   Ctrl-C stops
%   the call between CFs. It prints nothing.
%
%   Example (a 1 kHz tone at 60 dB SPL, 16 kHz sound, three CFs):
%     fs = 16000; t = (0:round(0.1 * fs) - 1) / fs;
%     px = quorvex_ihc(sin(2 * pi * 1000 * t), fs, [500 1000 2000], 'levelDb', 60);
%     r = quorvex_population(px, [500 1000 2000], [0 0 5], 'binSamples', 100);
%
%   For a population from a sound in one call, without all the drives in memory at
%   once: quorvex_population([], cfs, fibersPerClass, 'sound', sound, 'soundRate',
%   fs, 'levelDb', L, ...).
%
%   See also QUORVEX_POPULATION, QUORVEX_SYNAPSE, BUILD_QUORVEX.

% Reached only when no MEX module of this name comes before this file on the path.
error('quorvex_ihc:notBuilt', ...
      ['quorvex_ihc: the MEX module is not built (or not on the path). ', ...
       'Run build_quorvex from the matlab folder of the source tree, or build with CMake ', ...
       'and add build/matlab to the path.']);
end
