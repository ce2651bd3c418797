#!/usr/bin/env python3
"""The README's picture: a spoken sentence's neurogram, from the sound to the spikes.

    PYTHONPATH=build/python /usr/bin/python3 tools/sound_neurogram.py doc/sound_neurogram.png
        [--cfs 60] [--level-db 65] [--sentence TEXT] [--sound FILE]

espeak-ng says the sentence into a WAV file (or --sound names one), quorvex.run_population
runs one fibre of each class at each of --cfs CFs from 125 Hz to 8 kHz (cat, the
approximate power law, the sound scaled to --level-db dB SPL), and the figure shows the
sound's spectrogram above the synapse output rate of the low, medium and high
spontaneous-rate fibres, each class apart, in 1 ms bins, with CF ticks at octaves.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import quorvex  # noqa: E402

SENTENCE = "The auditory nerve carries every sound to the brain."
OCTAVES = [125, 250, 500, 1000, 2000, 4000, 8000]
CLASSES = (("low", "low spontaneous rate"), ("medium", "medium spontaneous rate"), ("high", "high spontaneous rate"))


def octave_ticks(ax):
    """CF ticks at the octaves from 125 Hz to 8 kHz, labelled, on a log axis."""
    ax.set_yscale("log")
    ax.set_yticks(OCTAVES, [f"{f // 1000}k" if f >= 1000 else str(f) for f in OCTAVES])
    ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    ax.set_ylim(OCTAVES[0], OCTAVES[-1])


def edges_of(cfs):
    """Cell edges between log-spaced CFs, half a step beyond each end (clipped to the axis)."""
    logs = np.log(cfs)
    step = logs[1] - logs[0]
    return np.exp(np.concatenate([[logs[0] - step / 2], (logs[:-1] + logs[1:]) / 2, [logs[-1] + step / 2]]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the figure, e.g. doc/sound_neurogram.png")
    parser.add_argument("--cfs", type=int, default=60, help="CFs from 125 Hz to 8 kHz (default 60)")
    parser.add_argument("--level-db", type=float, default=65.0, help="the sound's RMS level, dB SPL (default 65)")
    parser.add_argument("--sentence", default=SENTENCE)
    parser.add_argument("--sound", help="a sound file to use instead of espeak-ng's sentence")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        path = args.sound
        if path is None:
            path = os.path.join(scratch, "speech.wav")
            subprocess.run(["espeak-ng", "-w", path, args.sentence], check=True)
        samples, rate = quorvex.read_sound(path)
        cfs = quorvex.cf_range(OCTAVES[0], OCTAVES[-1], args.cfs)
        result = quorvex.run_population(sound=path, level_db=args.level_db, species="cat", cfs=cfs,
                                        fibers_per_class=(1, 1, 1), power_law="approximate", seed=args.seed,
                                        bin_samples=100, progress=False)

    duration = samples.size / rate
    time_edges = np.arange(result.bins + 1) * result.bin_width
    time_edges[-1] = min(time_edges[-1], duration)
    classes = result.fibers.class_names
    fig, axes = plt.subplots(4, 1, figsize=(11, 10), sharex=True, gridspec_kw={"height_ratios": [1.1, 1, 1, 1]})

    ax = axes[0]
    # Padded by half a frame of silence at either end, so that the frames' centres run from
    # the sound's start to its end and the picture fills the time axis, as the neurograms do.
    power, frequencies, times = matplotlib.mlab.specgram(np.pad(samples, 256), NFFT=512, Fs=rate, noverlap=384)
    times = times - 256 / rate
    # Digital silence has no level: the scale's floor stands for it.
    level = 10 * np.log10(np.maximum(power, 1e-12))
    spectrum = ax.pcolormesh(times, frequencies[1:], level[1:], cmap="magma", vmin=-120, vmax=level.max(),
                             shading="nearest")
    octave_ticks(ax)
    ax.set_ylabel("frequency (Hz)")
    label = args.sentence if args.sound is None else os.path.basename(args.sound)
    ax.set_title(f'the sound: "{label}" ({rate / 1000:g} kHz, {args.level_db:g} dB SPL)', fontsize=10)

    for ax, (name, title) in zip(axes[1:], CLASSES):
        rows = result.mean_rate[classes == name]
        # Onsets stand far above the sustained rates: each class's scale stops at its 99th percentile.
        image = ax.pcolormesh(time_edges, edges_of(cfs), rows, cmap="viridis", vmin=0,
                              vmax=max(np.percentile(rows, 99), 1e-9), shading="flat")
        octave_ticks(ax)
        ax.set_ylabel("CF (Hz)")
        ax.set_title(f"{title} fibres: synapse output rate, {cfs.size} CFs", fontsize=10)
        fig.colorbar(image, ax=ax, label="spikes/s", extend="max", pad=0.01)
    axes[-1].set_xlabel("time (s)")
    axes[-1].set_xlim(0, duration)
    # The spectrogram's axis lines up with the neurograms' (their colour bars take room).
    fig.colorbar(spectrum, ax=axes[0], label="dB re full scale", pad=0.01)
    fig.suptitle("quorvex: a spoken sentence through the cat front end and the synapse, each class apart, "
                 "1 ms bins", fontsize=11)
    fig.tight_layout()

    # Written whole: a temporary file in the same folder, renamed into place.
    folder = os.path.dirname(os.path.abspath(args.output))
    handle, partial = tempfile.mkstemp(dir=folder, suffix=os.path.splitext(args.output)[1] or ".png")
    os.close(handle)
    try:
        fig.savefig(partial, dpi=100)
        os.replace(partial, args.output)
    except BaseException:
        os.unlink(partial)
        raise
    print(f"sound_neurogram: {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
