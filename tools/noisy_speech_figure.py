#!/usr/bin/env python3
"""The README's sentence in speech-shaped noise, through the linear and the nonlinear
cochlea side by side: what the living cochlea's compression and suppression do to speech
in noise.

    PYTHONPATH=build/python /usr/bin/python3 tools/noisy_speech_figure.py doc/noisy_speech_neurogram.png
        [--cfs 60] [--level-db 65] [--snr-db 0] [--seed 1] [--sentence TEXT] [--sound FILE]

The sentence (espeak-ng's, as tools/sound_neurogram.py says it, or --sound) at --level-db
dB SPL, plus Gaussian noise with the sentence's long-term spectrum (--seed fixes it) at
--snr-db below it (both levels the RMS over the whole sound). Top: the clean and the noisy
sound's spectrograms on one scale. Below: the synapse output rate of the low, medium and
high spontaneous-rate fibres at --cfs CFs from 125 Hz to 8 kHz for the noisy sound,
linear cochlea on the left and nonlinear on the right, each class on one colour scale
for both (cat, the approximate power law, 1 ms bins, the same fibres' seeds).
"""

import argparse
import os
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import quorvex  # noqa: E402
from sound_neurogram import OCTAVES, SENTENCE, save, sentence_run, side_by_side, spectrogram, \
    spoken  # noqa: E402

REFERENCE_PA = 20e-6


def long_term_spectrum(samples, rate, frame=1024):
    """The sound's long-term power spectrum (Welch: Hann frames of `frame` samples, half
    overlapping, their periodograms averaged): (frequencies Hz, power per bin)."""
    window = np.hanning(frame)
    starts = range(0, max(samples.size - frame, 0) + 1, frame // 2)
    frames = np.array([np.pad(samples[s:s + frame], (0, max(0, s + frame - samples.size))) for s in starts])
    power = np.mean(np.abs(np.fft.rfft(frames * window, axis=1)) ** 2, axis=0)
    return np.fft.rfftfreq(frame, 1.0 / rate), power


def speech_shaped_noise(samples, rate, seed):
    """Gaussian noise as long as the sound with its long-term spectrum: white noise
    (numpy's PCG64 from `seed`) shaped in the frequency domain by the square root of the
    sound's long-term power spectrum, RMS 1 before its 10 ms ramps."""
    frequencies, power = long_term_spectrum(samples, rate)
    white = np.random.Generator(np.random.PCG64(seed)).standard_normal(samples.size)
    shape = np.sqrt(np.interp(np.fft.rfftfreq(samples.size, 1.0 / rate), frequencies, power))
    noise = np.fft.irfft(np.fft.rfft(white) * shape, n=samples.size)
    noise /= np.sqrt(np.mean(noise * noise))
    # Gated on and off over 10 ms (raised cosine), as a masker is.
    ramp = min(int(round(0.01 * rate)), samples.size // 2)
    rise = 0.5 - 0.5 * np.cos(np.pi * np.arange(ramp) / ramp)
    noise[:ramp] *= rise
    noise[noise.size - ramp:] *= rise[::-1]
    return noise


def in_pascals(samples, level_db):
    """The sound scaled to an RMS of level_db dB SPL, in pascals."""
    return samples * (REFERENCE_PA * 10 ** (level_db / 20) / np.sqrt(np.mean(samples * samples)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the figure, e.g. doc/noisy_speech_neurogram.png")
    parser.add_argument("--cfs", type=int, default=60, help="CFs from 125 Hz to 8 kHz (default 60)")
    parser.add_argument("--level-db", type=float, default=65.0, help="the sentence's RMS level, dB SPL (default 65)")
    parser.add_argument("--snr-db", type=float, default=0.0, help="the sentence's level over the noise's, dB (default 0)")
    parser.add_argument("--seed", type=int, default=1, help="the noise's and the fibres' seed (default 1)")
    parser.add_argument("--sentence", default=SENTENCE)
    parser.add_argument("--sound", help="a sound file to use instead of espeak-ng's sentence")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        samples, rate = quorvex.read_sound(spoken(scratch, args.sentence, args.sound))
    speech = in_pascals(samples, args.level_db)
    noisy = speech + in_pascals(speech_shaped_noise(samples, rate, args.seed), args.level_db - args.snr_db)
    cfs = quorvex.cf_range(OCTAVES[0], OCTAVES[-1], args.cfs)
    results = {cochlea: sentence_run(noisy, cfs, seed=args.seed, sound_rate=rate, cochlea=cochlea)
               for cochlea in ("linear", "nonlinear")}

    duration = samples.size / rate
    fig, axes = plt.subplots(4, 2, figsize=(16, 11), sharex=True, gridspec_kw={"height_ratios": [1.1, 1, 1, 1]})
    # Both spectrograms on the noisy one's scale, 70 dB deep, in dB re (20 uPa)^2/Hz.
    unit = "dB re (20 µPa)²/Hz"
    top = 10 * np.log10(matplotlib.mlab.specgram(noisy, NFFT=512, Fs=rate, noverlap=384)[0].max() / REFERENCE_PA ** 2)
    for ax, sound, what in ((axes[0, 0], speech, f"the sentence alone, {args.level_db:g} dB SPL"),
                            (axes[0, 1], noisy, f"in speech-shaped noise at {args.snr_db:g} dB SNR")):
        spectrogram(ax, sound / REFERENCE_PA, rate, floor_db=top - 70, top_db=top, label=unit)
        ax.set_title(what, fontsize=10)
    side_by_side(axes[1:], results, cfs, duration, [f"{cochlea} cochlea, in noise" for cochlea in results])
    label = args.sentence if args.sound is None else os.path.basename(args.sound)
    fig.suptitle(f'quorvex: "{label}" in speech-shaped noise at {args.snr_db:g} dB SNR, linear cochlea (left) beside '
                 f"nonlinear (right); synapse output rate, {cfs.size} CFs, 1 ms bins, cat", fontsize=11)
    fig.tight_layout()
    save(fig, args.output, "noisy_speech_figure", dpi=80)
    return 0


if __name__ == "__main__":
    sys.exit(main())
