#!/usr/bin/env python3
"""The README's picture: a spoken sentence's neurogram, from the sound to the spikes.

    PYTHONPATH=build/python /usr/bin/python3 tools/sound_neurogram.py doc/sound_neurogram.png
        [--cfs 60] [--level-db 65] [--cochlea nonlinear] [--sentence TEXT] [--sound FILE]

espeak-ng says the sentence into a WAV file (or --sound names one), quorvex.run_population
runs one fibre of each class at each of --cfs CFs from 125 Hz to 8 kHz (cat, the
approximate power law, the sound scaled to --level-db dB SPL, the --cochlea given), and
the figure shows the sound's spectrogram above the synapse output rate of the low, medium
and high spontaneous-rate fibres, each class apart, in 1 ms bins, with CF ticks at
octaves. The other sentence figures (tools/noisy_speech_figure.py,
tools/hearing_loss_figure.py) draw their panels with this script's functions.
"""

import argparse
import io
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
BIN_SAMPLES = 100  # 1 ms at the model's 100 kHz


def octave_ticks(ax, log2_axis=False):
    """CF ticks at the octaves from 125 Hz to 8 kHz, labelled: on a log axis, or on a
    linear axis of log2(Hz) (log2_axis) where a neurogram is drawn as an image."""
    labels = [f"{f // 1000}k" if f >= 1000 else str(f) for f in OCTAVES]
    if log2_axis:
        ax.set_yticks(np.log2(OCTAVES), labels)
        ax.set_ylim(np.log2(OCTAVES[0]), np.log2(OCTAVES[-1]))
        return
    ax.set_yscale("log")
    ax.set_yticks(OCTAVES, labels)
    ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    ax.set_ylim(OCTAVES[0], OCTAVES[-1])


def edges_of(cfs):
    """Cell edges between log-spaced CFs, half a step beyond each end (clipped to the axis)."""
    logs = np.log(cfs)
    step = logs[1] - logs[0]
    return np.exp(np.concatenate([[logs[0] - step / 2], (logs[:-1] + logs[1:]) / 2, [logs[-1] + step / 2]]))


def spoken(scratch, sentence=SENTENCE, sound=None):
    """The sound file to use: `sound` if given, else espeak-ng's sentence in `scratch`."""
    if sound is not None:
        return sound
    path = os.path.join(scratch, "speech.wav")
    subprocess.run(["espeak-ng", "-w", path, sentence], check=True)
    return path


def spectrogram(ax, samples, rate, *, floor_db, label, top_db=None):
    """The sound's spectrogram (512-sample frames, a quarter apart; power per Hz) on the
    CFs' octave axis, its level from floor_db up to top_db (default: its largest); the
    colour bar's `label` names the unit."""
    # Padded by half a frame of silence at either end, so that the frames' centres run from
    # the sound's start to its end and the picture fills the time axis, as the neurograms do.
    power, frequencies, times = matplotlib.mlab.specgram(np.pad(samples, 256), NFFT=512, Fs=rate, noverlap=384)
    times = times - 256 / rate
    # Digital silence has no level: the scale's floor stands for it.
    level = 10 * np.log10(np.maximum(power, 10 ** (floor_db / 10)))
    image = ax.pcolormesh(times, frequencies[1:], level[1:], cmap="magma", vmin=floor_db,
                          vmax=level.max() if top_db is None else top_db,
                          shading="nearest")
    octave_ticks(ax)
    ax.set_ylabel("frequency (Hz)")
    ax.figure.colorbar(image, ax=ax, label=label, pad=0.01)
    return image


def class_rows(result, name):
    """The synapse output rate (CFs x bins, spikes/s) of the fibres of class `name`."""
    return result.mean_rate[result.fibers.class_names == name]


def scale_top(*rows):
    """A colour scale's top for neurograms drawn alike: onsets stand far above the
    sustained rates, so the scale stops at the 99th percentile of the rates in means of
    four bins (about what a pixel of the picture shows)."""
    means = [r[:, :r.shape[1] // 4 * 4].reshape(r.shape[0], -1, 4).mean(axis=2).ravel() for r in rows]
    return max(np.percentile(np.concatenate(means), 99), 1e-9)


def neurogram(ax, result, cfs, rows, duration, *, vmax, title):
    """Rows (CFs x bins) of a result's rates as an image over time and CF, with its
    colour bar; the time axis stops at the sound's end."""
    # An image, not a mesh: a sentence has three 1 ms bins to a pixel, and an image is
    # filtered as it is shrunk where a mesh shows whichever bin is drawn last in a pixel.
    # CFs are log-spaced, so the image's rows are even steps of log2(CF).
    logs = np.log2(edges_of(cfs))
    image = ax.imshow(rows, origin="lower", aspect="auto", cmap="viridis", vmin=0, vmax=vmax,
                      interpolation="antialiased",
                      extent=(0.0, result.bins * result.bin_width, logs[0], logs[-1]))
    octave_ticks(ax, log2_axis=True)
    ax.set_ylabel("CF (Hz)")
    ax.set_title(title, fontsize=10)
    ax.set_xlim(0, duration)
    ax.figure.colorbar(image, ax=ax, label="spikes/s", extend="max", pad=0.01)
    return image


def side_by_side(axes, results, cfs, duration, titles):
    """Two results' neurograms, a row of axes for each class and a column for each result
    (a dict of two), each class on one colour scale for both; titles[k] names column k
    in each panel's title."""
    for row, (name, title) in zip(axes, CLASSES):
        rows = [class_rows(result, name) for result in results.values()]
        top = scale_top(*rows)
        for ax, result, these, what in zip(row, results.values(), rows, titles):
            neurogram(ax, result, cfs, these, duration, vmax=top, title=f"{what}: {title} fibres")
    for ax in axes[-1]:
        ax.set_xlabel("time (s)")


def sentence_run(sound, cfs, *, seed, sound_rate=None, level_db=None, **options):
    """One fibre of each class at each CF (cat, the approximate power law, 1 ms bins) for
    a sound file (with level_db) or a sound in pascals at sound_rate."""
    return quorvex.run_population(sound=sound, sound_rate=sound_rate, level_db=level_db, species="cat", cfs=cfs,
                                  fibers_per_class=(1, 1, 1), power_law="approximate", seed=seed,
                                  bin_samples=BIN_SAMPLES, progress=False, **options)


def save(fig, path, name, dpi=100):
    """The figure as a PNG of at most 256 colours (a neurogram's detail makes a full-colour
    PNG several times larger, and looks no different), written whole: a temporary file
    in the same folder, renamed into place."""
    from PIL import Image

    buffer = io.BytesIO()
    fig.savefig(buffer, dpi=dpi, format="png")
    buffer.seek(0)
    picture = Image.open(buffer).convert("RGB").quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
    folder = os.path.dirname(os.path.abspath(path))
    handle, partial = tempfile.mkstemp(dir=folder, suffix=".png")
    os.close(handle)
    try:
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(partial, 0o666 & ~mask)
        picture.save(partial, format="png", optimize=True)
        os.replace(partial, path)
    except BaseException:
        os.unlink(partial)
        raise
    print(f"{name}: {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the figure, e.g. doc/sound_neurogram.png")
    parser.add_argument("--cfs", type=int, default=60, help="CFs from 125 Hz to 8 kHz (default 60)")
    parser.add_argument("--level-db", type=float, default=65.0, help="the sound's RMS level, dB SPL (default 65)")
    parser.add_argument("--cochlea", choices=("linear", "nonlinear"), default="nonlinear",
                        help="the cochlear filter (default nonlinear)")
    parser.add_argument("--sentence", default=SENTENCE)
    parser.add_argument("--sound", help="a sound file to use instead of espeak-ng's sentence")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        path = spoken(scratch, args.sentence, args.sound)
        samples, rate = quorvex.read_sound(path)
        cfs = quorvex.cf_range(OCTAVES[0], OCTAVES[-1], args.cfs)
        result = sentence_run(path, cfs, seed=args.seed, level_db=args.level_db, cochlea=args.cochlea)

    duration = samples.size / rate
    fig, axes = plt.subplots(4, 1, figsize=(11, 10), sharex=True, gridspec_kw={"height_ratios": [1.1, 1, 1, 1]})
    spectrogram(axes[0], samples, rate, floor_db=-120, label="dB re full scale")
    label = args.sentence if args.sound is None else os.path.basename(args.sound)
    axes[0].set_title(f'the sound: "{label}" ({rate / 1000:g} kHz, {args.level_db:g} dB SPL)', fontsize=10)
    for ax, (name, title) in zip(axes[1:], CLASSES):
        rows = class_rows(result, name)
        neurogram(ax, result, cfs, rows, duration, vmax=scale_top(rows),
                  title=f"{title} fibres: synapse output rate, {cfs.size} CFs")
    axes[-1].set_xlabel("time (s)")
    fig.suptitle(f"quorvex: a spoken sentence through the cat front end ({args.cochlea} cochlea) and the synapse, "
                 "each class apart, 1 ms bins", fontsize=11)
    fig.tight_layout()
    save(fig, args.output, "sound_neurogram")
    return 0


if __name__ == "__main__":
    sys.exit(main())
