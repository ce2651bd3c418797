"""A neurogram and PSTHs of 30 CFs x 3 fibre classes on one tone burst.

    python3 python/examples/neurogram.py neurogram.png [--nrep 50] [--seed 1]

Runs a population of one fibre of each class at 30 CFs from 125 Hz to 8 kHz on a
50 ms, 2 kHz tone burst (one drive shared by every CF), 50 repetitions, in 0.5 ms bins,
and saves a figure: the neurogram of each class (mean rate, CF x time, CF ticks at
octaves) and the PSTH, in 2 ms bins, of the fibres at the CF nearest the tone.
"""

import argparse
import os
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import quorvex  # noqa: E402

CLASSES = ("low", "medium", "high")
OCTAVES = [125, 250, 500, 1000, 2000, 4000, 8000]


def tone_burst(fs=100e3, duration_s=0.1, onset_s=0.02, burst_s=0.05, frequency_hz=2000.0, level_v=0.004):
    """A tone burst with 2.5 ms cosine ramps, in silence, as a drive (V)."""
    t = np.arange(round(duration_s * fs)) / fs
    inside = (t >= onset_s) & (t < onset_s + burst_s)
    ramp = np.clip(np.minimum(t - onset_s, onset_s + burst_s - t) / 2.5e-3, 0.0, 1.0)
    envelope = np.where(inside, np.sin(0.5 * np.pi * ramp) ** 2, 0.0)
    return level_v * envelope * np.sin(2 * np.pi * frequency_hz * t)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the figure, e.g. neurogram.png")
    parser.add_argument("--nrep", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    fs = 100e3
    stimulus = tone_burst(fs)
    cfs = quorvex.cf_range(OCTAVES[0], OCTAVES[-1], 30)
    result = quorvex.run_population(np.tile(stimulus, args.nrep), cfs, (1, 1, 1), nrep=args.nrep,
                                    sample_period=1 / fs, power_law="approximate", seed=args.seed,
                                    bin_samples=50)
    time_ms = (result.time + result.bin_width / 2) * 1e3
    classes = result.fibers.class_names

    fig, axes = plt.subplots(2, 3, figsize=(12, 7), sharex=True, gridspec_kw={"height_ratios": [3, 2]})
    for column, name in enumerate(CLASSES):
        rows = np.flatnonzero(classes == name)
        ax = axes[0, column]
        rates = result.mean_rate[rows]
        # The onset peaks are far above the sustained rates: the scale stops at the 99th percentile.
        image = ax.pcolormesh(time_ms, cfs, rates, shading="nearest", cmap="magma", vmin=0.0,
                              vmax=np.percentile(rates, 99))
        # CF on a log axis, ticks at the octaves from 125 Hz to the top, 8 kHz.
        ax.set_yscale("log")
        ax.set_yticks(OCTAVES, [f"{f // 1000}k" if f >= 1000 else str(f) for f in OCTAVES])
        ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
        ax.set_title(f"{name} spontaneous rate (0.5 ms bins)")
        if column == 0:
            ax.set_ylabel("CF (Hz)")
        fig.colorbar(image, ax=ax, label="mean rate (spikes/s)", extend="max")

        nearest = rows[np.argmin(np.abs(np.log(cfs / 2000.0)))]
        ax = axes[1, column]
        # The PSTH in 2 ms bins (four of the run's bins), as spikes/s per repetition.
        counts = result.psth[nearest].reshape(-1, 4).sum(axis=1)
        wide_s = 4 * result.bin_width
        ax.bar((np.arange(counts.size) + 0.5) * wide_s * 1e3, counts / (args.nrep * wide_s), width=wide_s * 1e3,
               color="tab:blue", alpha=0.8, label="PSTH (2 ms bins)")
        ax.plot(time_ms, result.mean_rate[nearest], color="tab:orange", lw=1.2, label="synapse mean rate")
        ax.set_title(f"CF {result.fibers.cf[nearest]:.0f} Hz, {result.psth[nearest].sum()} spikes")
        ax.set_xlabel("time (ms)")
        if column == 0:
            ax.set_ylabel("spikes/s")
            ax.legend(loc="upper right", fontsize=8)
    fig.suptitle(f"quorvex: a 50 ms, 2 kHz tone burst driving every CF, {args.nrep} repetitions; "
                 "neurograms in 0.5 ms bins, PSTHs in 2 ms bins")
    fig.tight_layout()

    # Written whole: a temporary file in the same folder, renamed into place.
    folder = os.path.dirname(os.path.abspath(args.output))
    handle, partial = tempfile.mkstemp(dir=folder, suffix=os.path.splitext(args.output)[1] or ".png")
    os.close(handle)
    try:
        fig.savefig(partial, dpi=110)
        os.replace(partial, args.output)
    except BaseException:
        os.unlink(partial)
        raise
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
