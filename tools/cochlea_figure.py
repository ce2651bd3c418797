"""The nonlinear cochlea beside the linear one, through the whole chain, each measurement
over the cat's target band (green):

    top:    the cochlear filter's growth at CF; its compression (slope from 40 to 80 dB
            SPL) against CF, at CF and an octave below; vector strength at 70 dB against
            frequency (phase locking's roll-off);
    middle: click latency against CF; two-tone suppression of a CF probe against the
            suppressor's level, above and below CF; the suppression area around a
            4 kHz CF (suppressor frequency x level);
    third:  iso-rate contours of low-rate fibres at 4 kHz at several criteria; each
            contour's best frequency and Q10 against its tip level, at 1, 4 and 8 kHz;
    bottom: the preferred phase of high-rate fibres at CF 500 Hz against level, for a
            tone below CF, at CF and above CF.

    PYTHONPATH=build/python /usr/bin/python3 tools/cochlea_figure.py doc/nonlinear_cochlea.png [--quick]

--quick uses fewer fibres and points (a test that the script runs)."""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402
from matplotlib.ticker import FuncFormatter, NullLocator  # noqa: E402
import numpy as np  # noqa: E402

from quorvex import characterise as ch  # noqa: E402

COCHLEAS = ("linear", "nonlinear")
COLOURS = {"linear": "tab:gray", "nonlinear": "tab:red"}
BAND = dict(color="tab:green", alpha=0.12)
BAR = dict(color="tab:green", lw=6, alpha=0.4, solid_capstyle="butt")
KHZ = FuncFormatter(lambda f, _: f"{f:g}")


def khz_axis(ax, ticks):
    """A log frequency axis in kHz with the given ticks, no minor ticks."""
    ax.set_xscale("log")
    ax.set_xticks(ticks)
    ax.xaxis.set_major_formatter(KHZ)
    ax.xaxis.set_minor_locator(NullLocator())


def band_box(ax, x, y, label=None, filled=True):
    """The target region x[0]-x[1] by y[0]-y[1], outlined and (filled) shaded."""
    style = dict(BAND, ec="tab:green", lw=1.5) if filled else dict(fc="none", ec="tab:green", lw=2.5, zorder=3)
    ax.add_patch(Rectangle((x[0], y[0]), x[1] - x[0], y[1] - y[0], label=label, **style))


def growth_panel(ax, quick):
    levels = np.arange(0, 101, 20 if quick else 5)
    for cochlea in COCHLEAS:
        for cf, style in ((4000.0, "-"), (1000.0, "--")):
            ax.plot(levels, ch.growth(cf, levels, cochlea=cochlea), style, color=COLOURS[cochlea],
                    label=f"{cochlea}, CF {cf / 1000:g} kHz")
    ax.plot(levels, ch.growth(4000.0, levels, frequency=2000.0, cochlea="nonlinear"), ":", color=COLOURS["nonlinear"],
            label="nonlinear, CF 4 kHz, tone at 2 kHz")
    ax.axvspan(40, 80, label="0.2-0.35 dB/dB wanted at CF", **BAND)
    ax.set(xlabel="tone level (dB SPL)", ylabel="cochlear filter output (dB re 20 µPa)",
           title="growth of the cochlear filter's output")
    ax.legend(fontsize=7, loc="upper left")


def compression_panel(ax, quick):
    cfs = np.array([250.0, 1000.0, 4000.0, 16000.0]) if quick else \
        np.array([250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0])
    for cochlea in COCHLEAS:
        at_cf = [ch.compression(cf, cochlea=cochlea) for cf in cfs]
        below = [ch.compression(cf, frequency=cf / 2, cochlea=cochlea) for cf in cfs]
        ax.plot(cfs / 1000, at_cf, "o-", color=COLOURS[cochlea], label=f"{cochlea}, tone at CF")
        ax.plot(cfs / 1000, below, "s:", color=COLOURS[cochlea], mfc="none", label=f"{cochlea}, an octave below CF")
    band_box(ax, (2, 16), (0.2, 0.35), "at CF ≥ 2 kHz: 0.2-0.35")
    ax.axhspan(0.8, 1.3, color="tab:green", alpha=0.05, hatch="//", ec="tab:green", lw=0,
               label="an octave below CF: ≥ 0.8")
    khz_axis(ax, [0.25, 0.5, 1, 2, 4, 8, 16])
    ax.set(xlabel="CF (kHz)", ylabel="slope from 40 to 80 dB SPL (dB/dB)", ylim=(0, 1.3),
           title="compression of the cochlear filter (1: linear)")
    ax.legend(fontsize=7, loc="lower left")


def phase_locking_panel(ax, quick, fibers):
    freqs = np.array([500.0, 1000.0, 4000.0, 5000.0]) if quick else \
        np.array([500.0, 1000.0, 2000.0, 3000.0, 4000.0, 5000.0])
    for cochlea in COCHLEAS:
        vs = [ch.vector_strength(f, 70, fibers=fibers, cochlea=cochlea) for f in freqs]
        ax.plot(freqs / 1000, vs, "o-", color=COLOURS[cochlea], label=cochlea)
    for i, (f, (lo, hi)) in enumerate(((0.5, (0.75, 0.93)), (4, (0.15, 0.45)), (5, (0.05, 0.3)))):
        ax.plot([f, f], [lo, hi], label="cat (Johnson 1980)" if i == 0 else None, **BAR)
    ax.set(xlabel="tone frequency = CF (kHz)", ylabel="vector strength at 70 dB SPL", ylim=(0, 1),
           title="phase locking of high-rate fibres")
    ax.legend(fontsize=8)


def click_panel(ax, quick, fibers):
    cfs = np.array([500.0, 8000.0]) if quick else np.array([500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0])
    for cochlea in COCHLEAS:
        lat = [ch.click_latency(cf, 80, fibers=fibers, repetitions=5 if quick else 10, cochlea=cochlea).latency
               for cf in cfs]
        ax.plot(cfs / 1000, np.array(lat) * 1e3, "o-", color=COLOURS[cochlea], label=cochlea)
    for i, (f, (lo, hi)) in enumerate(((0.5, (2.4, 4.5)), (1, (1.7, 3.2)), (8, (0.9, 1.7)))):
        ax.plot([f, f], [lo, hi], label="cat (Kiang 1965)" if i == 0 else None, **BAR)
    khz_axis(ax, [0.5, 1, 2, 4, 8, 16])
    ax.set(xlabel="CF (kHz)", ylabel="first PSTH peak after the click (ms)", ylim=(0, None),
           title="click latency, 80 dB peSPL, high-rate fibres")
    ax.legend(fontsize=8)


def suppression_panel(ax, quick, fibers):
    levels = np.array([60.0, 70.0, 80.0, 90.0]) if quick else np.arange(50.0, 90.1, 5.0)
    cases = ((4000.0, 1.4, "o-", "CF 4 kHz, suppressor 1.4 x CF"), (8000.0, 1.4, "s--", "CF 8 kHz, 1.4 x CF"),
             (4000.0, 0.5, "^:", "CF 4 kHz, 0.5 x CF"))
    for cochlea in COCHLEAS:
        for cf, ratio, style, label in cases:
            s = ch.suppression(cf, [(ratio * cf, level) for level in levels], fibers=fibers, cochlea=cochlea)
            ax.plot(levels, s.reduction, style, color=COLOURS[cochlea], label=f"{cochlea}, {label}")
    band_box(ax, (70, 90), (0.5, 1.05), "wanted above CF (1.2-1.6 x CF)")
    ax.axhline(0, color="k", lw=0.5)
    ax.set(xlabel="suppressor level (dB SPL)", ylabel="fraction of the probe's driven rate removed",
           title="two-tone suppression, CF probe 20 dB above threshold", ylim=(-0.75, 1.05))
    ax.legend(fontsize=6.5, loc="lower left")


def suppression_area_panel(fig, ax, quick, fibers):
    cf = 4000.0
    frequencies = cf * 2.0 ** (np.arange(-16, 9, 4 if quick else 1) / 8)
    levels = np.arange(20.0, 100.1, 20.0 if quick else 5.0)
    area = ch.suppression_area(cf, frequencies, levels, fibers=fibers, cochlea="nonlinear")
    khz = frequencies / 1000
    image = ax.pcolormesh(khz, levels, area.reduction, cmap="Blues", vmin=0, vmax=1, shading="nearest")
    fig.colorbar(image, ax=ax, pad=0.01, label="fraction of the probe's driven rate removed")
    if not quick:
        ax.contour(khz, levels, area.reduction, [0.5], colors="k", linewidths=1.5)
        ax.contour(khz, levels, area.excited().astype(float), [0.5], colors="tab:orange", linewidths=1.5,
                   linestyles="--")
    ax.plot([], [], "k-", label="half removed (the suppression area)")
    ax.plot([], [], "--", color="tab:orange", label="the suppressor alone excites")
    ax.plot(cf / 1000, area.probe_level, "v", color="tab:orange", mec="k", ms=9, label="the probe")
    band_box(ax, (1.2 * cf / 1000, 1.6 * cf / 1000), (70, 90), "wanted: more than half", filled=False)
    khz_axis(ax, [1, 2, 4, 8])
    ax.set(xlabel="suppressor frequency (kHz)", ylabel="suppressor level (dB SPL)",
           title="suppression area, CF 4 kHz, nonlinear (linear: none)")
    ax.legend(fontsize=7, loc="lower left")


def contour_panels(ax_contours, ax_best, ax_q10, quick, fibers):
    criteria = (20.0, 100.0) if quick else (20.0, 50.0, 80.0, 110.0)
    cfs = (4000.0,) if quick else (1000.0, 4000.0, 8000.0)
    shades = plt.get_cmap("viridis")(np.linspace(0, 0.85, len(criteria)))
    styles = {1000.0: "^", 4000.0: "o", 8000.0: "s"}
    for cf in cfs:
        frequencies = cf * 2.0 ** (np.arange(-36, 13, 6 if quick else 1) / 24)
        for cochlea in COCHLEAS:
            c = ch.contours(cf, criteria, frequencies, fiber_class="low", fibers=fibers, cochlea=cochlea)
            tips = np.nanmin(c.thresholds, axis=1)
            line = "-" if cochlea == "nonlinear" else ":"
            ax_best.plot(tips, np.log2(c.best_frequency / cf), styles[cf] + line, color=COLOURS[cochlea],
                         label=f"{cochlea}, CF {cf / 1000:g} kHz")
            ax_q10.plot(tips, c.q10 / ch.cat_q10_fit(cf), styles[cf] + line, color=COLOURS[cochlea],
                        label=f"{cochlea}, CF {cf / 1000:g} kHz")
            if cf != 4000.0:
                continue
            for shade, criterion, row in zip(shades, criteria, c.thresholds):
                ax_contours.plot(frequencies / 1000, row, line, color=shade, lw=1.5 if cochlea == "nonlinear" else 1.2,
                                 label=f"+{criterion:g} spikes/s" if cochlea == "nonlinear" else None)
    ax_contours.plot([], [], "k-", label="nonlinear")
    ax_contours.plot([], [], "k:", label="linear")
    band_box(ax_contours, (4 * 2 ** -0.5, 4 * 2 ** -0.3), (80, 100), "cat: tip at 80-100 dB moves to here")
    khz_axis(ax_contours, [1, 2, 4, 8])
    ax_contours.set(xlabel="tone frequency (kHz)", ylabel="level for the criterion rate (dB SPL)",
                    ylim=(20, 122), title="iso-rate contours, low-rate fibres, CF 4 kHz")
    ax_contours.legend(fontsize=7, loc="lower left", ncol=2)

    band_box(ax_best, (80, 100), (-0.5, -0.3), "cat: 0.3-0.5 octave down at high CF")
    ax_best.axhline(0, color="k", lw=0.5)
    ax_best.set(xlabel="the contour's tip level (dB SPL)", ylabel="best frequency re CF (octaves)",
                ylim=(-1.1, 0.4), title="best frequency against level, low-rate fibres")
    ax_best.legend(fontsize=7, loc="lower left", ncol=2)

    ax_q10.axhspan(0.65, 1.35, label="at threshold: within 35% of the cat fit", **BAND)
    # A contour with a narrow notch at its tip has a Q10 many times the fit's: a log scale.
    ax_q10.set_yscale("log")
    ax_q10.set_yticks([0.25, 0.5, 1, 2, 4, 8, 16, 32])
    ax_q10.yaxis.set_major_formatter(FuncFormatter(lambda q, _: f"{q:g}"))
    ax_q10.yaxis.set_minor_locator(NullLocator())
    ax_q10.set(xlabel="the contour's tip level (dB SPL)", ylabel="Q10 / cat's Q10 at threshold (Miller et al. 1997)",
               title="sharpness against level (cat: falls as level rises)", ylim=(0.2, 40))
    ax_q10.legend(fontsize=7, loc="upper left", ncol=2)


PHASE_WANTED = {0.7: ((0.0, 0.5), "cat: moves ahead"), 1.0: ((-0.12, 0.12), "cat: about steady"),
                1.4: ((-0.5, 0.0), "cat: falls behind")}


def phase_panels(axes, quick, fibers):
    """The preferred phase's change from 30 dB SPL (Anderson et al. 1971), one panel per
    tone frequency against CF 500 Hz."""
    cf = 500.0
    levels = np.arange(30.0, 91.0, 20.0 if quick else 10.0)
    for ax, ratio in zip(axes, (0.7, 1.0, 1.4)):
        for cochlea in COCHLEAS:
            phase = ch.preferred_phase(cf, levels, frequency=ratio * cf, fibers=fibers, cochlea=cochlea)
            turned = np.unwrap(2 * np.pi * phase) / (2 * np.pi)
            ax.plot(levels, turned - turned[0], "o-", color=COLOURS[cochlea], label=cochlea)
        (low, high), label = PHASE_WANTED[ratio]
        ax.axhspan(low, high, label=label, **BAND)
        ax.axhline(0, color="k", lw=0.5)
        ax.set(xlabel="tone level (dB SPL)", ylabel="preferred phase re 30 dB (cycles, + ahead)", ylim=(-0.5, 0.5),
               title=f"phase against level, CF 500 Hz, tone at {ratio:g} x CF")
        ax.legend(fontsize=8)


def main(path, quick):
    fibers = 6 if quick else 20
    fig, axes = plt.subplots(4, 3, figsize=(16, 18.5))
    growth_panel(axes[0, 0], quick)
    compression_panel(axes[0, 1], quick)
    phase_locking_panel(axes[0, 2], quick, fibers)
    click_panel(axes[1, 0], quick, fibers)
    suppression_panel(axes[1, 1], quick, fibers)
    suppression_area_panel(fig, axes[1, 2], quick, fibers)
    contour_panels(axes[2, 0], axes[2, 1], axes[2, 2], quick, fibers)
    phase_panels(axes[3], quick, fibers)
    fig.suptitle("quorvex: the nonlinear cochlea (red) beside the linear one (grey) through the whole chain, "
                 "cat; green: the cat's bands", fontsize=13)
    fig.tight_layout(rect=(0, 0, 1, 0.985))

    # Written whole: a temporary file in the same folder, renamed into place.
    folder = os.path.dirname(os.path.abspath(path))
    partial = os.path.join(folder, f".{os.path.basename(path)}.{os.getpid()}.png")
    try:
        fig.savefig(partial, dpi=80)
        os.replace(partial, path)
    except BaseException:
        if os.path.exists(partial):
            os.unlink(partial)
        raise
    print(f"cochlea_figure: {path}")


if __name__ == "__main__":
    main(sys.argv[1], "--quick" in sys.argv[2:])
