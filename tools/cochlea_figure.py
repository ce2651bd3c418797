"""The nonlinear cochlea beside the linear one, through the whole chain, over the cat's
target bands: the cochlear filter's growth at CF (compression), vector strength at 70 dB
against frequency (phase locking's roll-off), click latency against CF, and two-tone
suppression of a CF probe by a tone at 1.4 x CF.

    PYTHONPATH=build/python python3 tools/cochlea_figure.py doc/nonlinear_cochlea.png [--quick]

--quick uses fewer fibres and points (a test that the script runs)."""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from quorvex import characterise as ch  # noqa: E402

COLOURS = {"linear": "tab:gray", "nonlinear": "tab:red"}


def main(path, quick):
    fibers = 6 if quick else 20
    fig, axes = plt.subplots(2, 2, figsize=(10, 8))

    ax = axes[0, 0]
    levels = np.arange(0, 101, 20 if quick else 5)
    for cochlea in COLOURS:
        for cf, style in ((4000.0, "-"), (1000.0, "--")):
            ax.plot(levels, ch.growth(cf, levels, cochlea=cochlea), style, color=COLOURS[cochlea],
                    label=f"{cochlea}, {cf / 1000:g} kHz")
    ax.plot(levels, ch.growth(4000.0, levels, frequency=2000.0, cochlea="nonlinear"), ":", color="tab:red",
            label="nonlinear, 4 kHz, tone an octave below")
    ax.axvspan(40, 80, color="tab:green", alpha=0.1, label="0.2-0.35 dB/dB wanted at CF")
    ax.set(xlabel="tone level, dB SPL", ylabel="cochlear filter output, dB re 20 uPa", title="growth at CF")
    ax.legend(fontsize=7)

    ax = axes[0, 1]
    freqs = np.array([500.0, 1000.0, 2000.0, 3000.0, 4000.0, 5000.0])
    if quick:
        freqs = freqs[[0, 4, 5]]
    for cochlea in COLOURS:
        vs = [ch.vector_strength(f, 70, fibers=fibers, cochlea=cochlea) for f in freqs]
        ax.plot(freqs / 1000, vs, "o-", color=COLOURS[cochlea], label=cochlea)
    for f, (lo, hi) in ((0.5, (0.75, 0.93)), (4, (0.15, 0.45)), (5, (0.05, 0.3))):
        ax.plot([f, f], [lo, hi], color="tab:green", lw=6, alpha=0.4)
    ax.set(xlabel="frequency (= CF), kHz", ylabel="vector strength at 70 dB SPL", title="phase locking",
           ylim=(0, 1))
    ax.legend(fontsize=8)

    ax = axes[1, 0]
    cfs = np.array([500.0, 1000.0, 2000.0, 4000.0, 8000.0])
    if quick:
        cfs = cfs[[0, 4]]
    for cochlea in COLOURS:
        lat = [ch.click_latency(cf, 80, fibers=fibers, repetitions=5 if quick else 10, cochlea=cochlea).latency
               for cf in cfs]
        ax.plot(cfs / 1000, np.array(lat) * 1e3, "o-", color=COLOURS[cochlea], label=cochlea)
    for f, (lo, hi) in ((0.5, (2.4, 4.5)), (1, (1.7, 3.2)), (8, (0.9, 1.7))):
        ax.plot([f, f], [lo, hi], color="tab:green", lw=6, alpha=0.4)
    ax.set_xscale("log")
    ax.set(xlabel="CF, kHz", ylabel="first PSTH peak, ms", title="click latency, 80 dB peSPL (green: cat, Kiang 1965)")
    ax.legend(fontsize=8)

    ax = axes[1, 1]
    supp_levels = np.array([60.0, 70.0, 80.0, 90.0]) if not quick else np.array([70.0, 90.0])
    for cochlea in COLOURS:
        for cf, style in ((4000.0, "o-"), (8000.0, "s--")):
            s = ch.suppression(cf, [(1.4 * cf, level) for level in supp_levels], fibers=fibers, cochlea=cochlea)
            ax.plot(supp_levels, s.reduction, style, color=COLOURS[cochlea], label=f"{cochlea}, CF {cf / 1000:g} kHz")
    ax.axhspan(0.5, 1.05, color="tab:green", alpha=0.1, label="more than half wanted")
    ax.axhline(0, color="k", lw=0.5)
    ax.set(xlabel="suppressor at 1.4 x CF, dB SPL", ylabel="fraction of the probe's driven rate removed",
           title="two-tone suppression, probe 20 dB above threshold", ylim=(-0.3, 1.05))
    ax.legend(fontsize=7)

    fig.tight_layout()
    fig.savefig(path, dpi=90)


if __name__ == "__main__":
    main(sys.argv[1], "--quick" in sys.argv[2:])
