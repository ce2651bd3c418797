#!/usr/bin/env python3
"""The linear cochlea's calibration figure: the whole chain (sound -> front end with the
linear cochlea -> synapse -> spikes) against the cat targets, measured with
quorvex.characterise (the nonlinear cochlea's is tools/cochlea_figure.py).

    PYTHONPATH=build/python /usr/bin/python3 tools/front_end_figure.py [OUTPUT.png] [--quick]

Top: rate-level functions at CF of the three classes at 500 Hz, 2 kHz and 8 kHz, over
the threshold bands (shaded) and the 150-350 spikes/s band at 80 dB SPL. Bottom:
iso-rate tuning curves at 1, 4 and 8 kHz with their Q10; Q10 against CF over the fit of
Miller et al. (1997) +-35% and the target bands; vector strength against frequency 35 dB
above threshold over its targets. --quick uses fewer fibres and levels (for the test that
runs the script); the README's figure is made without it.
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FormatStrFormatter, NullFormatter  # noqa: E402
import numpy as np  # noqa: E402

from quorvex import characterise as ch  # noqa: E402

args = [a for a in sys.argv[1:] if not a.startswith("--")]
quick = "--quick" in sys.argv
output = args[0] if args else "doc/front_end_calibration.png"
fibers = 6 if quick else 30
COCHLEA = "linear"
step = 10.0 if quick else 2.5
levels = np.arange(-10.0, 100.1, step)


colours = {"low": "tab:blue", "medium": "tab:orange", "high": "tab:red"}

figure, axes = plt.subplots(2, 3, figsize=(15, 9))

# Rate-level functions.
for ax, cf in zip(axes[0], (500.0, 2000.0, 8000.0)):
    high_band = (0, 35) if cf < 1000 else (0, 20)
    ax.axvspan(*high_band, color=colours["high"], alpha=0.08, label="high-rate threshold target")
    ax.plot([80, 80], [150, 350], color="k", linewidth=6, alpha=0.25, solid_capstyle="butt",
            label="150-350 spikes/s at 80 dB")
    thresholds = {}
    for c in ("low", "medium", "high"):
        curve = ch.rate_level(cf, levels, fiber_class=c, fibers=fibers, cochlea=COCHLEA)
        thresholds[c] = curve.threshold
        ax.plot(curve.levels, curve.rate, color=colours[c],
                label=f"{c}: threshold {curve.threshold:.0f} dB, range {curve.dynamic_range:.0f} dB")
        ax.axhline(curve.spontaneous, color=colours[c], linewidth=0.5, linestyle=":")
    low_band = (thresholds["high"] + 10, thresholds["high"] + 45)
    ax.axvspan(*low_band, color=colours["low"], alpha=0.06, label="low-rate threshold target (+10 to +45 dB)")
    ax.set_title(f"Rate-level at CF = {cf:.0f} Hz")
    ax.set_xlabel("level (dB SPL)")
    ax.set_ylabel("mean rate over 200 ms (spikes/s)")
    ax.set_ylim(0, 380)
    ax.legend(fontsize=7, loc="upper left")

# Tuning curves.
ax = axes[1, 0]
for cf, colour in zip((1000.0, 4000.0, 8000.0), ("tab:green", "tab:purple", "tab:brown")):
    curve = ch.tuning_curve(cf, fibers=max(6, fibers // 2), cochlea=COCHLEA)
    ax.plot(curve.frequencies / 1000, curve.thresholds, color=colour, marker=".",
            label=f"CF {cf / 1000:.0f} kHz: Q10 {curve.q10:.1f} (fit {ch.cat_q10_fit(cf):.1f})")
ax.set_xscale("log")
ax.set_xlabel("tone frequency (kHz)")
ax.set_ylabel("threshold (dB SPL, +20 spikes/s)")
ax.set_title("Iso-rate tuning curves, high-rate fibres")
ax.legend(fontsize=8)

# Q10 against CF.
ax = axes[1, 1]
grid = np.geomspace(500, 16000, 50)
fit = ch.cat_q10_fit(grid)
ax.fill_between(grid / 1000, 0.65 * fit, 1.35 * fit, color="0.85", label="Miller et al. (1997) fit +-35%")
ax.plot(grid / 1000, fit, color="0.4", linewidth=1)
for cf, band in ((1000.0, (2, 4.5)), (4000.0, (3.5, 8)), (8000.0, (5, 11))):
    ax.plot([cf / 1000] * 2, band, color="k", linewidth=5, alpha=0.3, solid_capstyle="butt")
cfs_q10 = (500.0, 1000.0, 2000.0, 4000.0, 8000.0) if not quick else (1000.0, 8000.0)
q10 = [ch.tuning_curve(cf, fibers=max(6, fibers // 2), cochlea=COCHLEA).q10 for cf in cfs_q10]
ax.plot(np.array(cfs_q10) / 1000, q10, "o-", color="tab:red", label="model, high-rate fibres")
ax.set_xscale("log")
ax.set_yscale("log")
ax.set_xlabel("CF (kHz)")
ax.set_ylabel("Q10")
ax.set_title("Sharpness of tuning (bars: target bands)")
ax.legend(fontsize=8)

# Vector strength against frequency.
ax = axes[1, 2]
frequencies = (250.0, 500.0, 1000.0, 1500.0, 2000.0, 2500.0, 3000.0, 4000.0, 5000.0)
if quick:
    frequencies = (500.0, 1000.0, 2000.0, 4000.0)  # every target: 0.5 and 1 kHz, the fall, 4 kHz
locking = ch.phase_locking(frequencies, fibers=max(6, fibers // 2), cochlea=COCHLEA)
ax.plot(locking.frequencies / 1000, locking.vector_strength, "o-", color="tab:red", label="model, 35 dB above threshold")
ax.plot([0.5, 1.0], [0.7, 0.7], color="k", linewidth=3, alpha=0.4, label="at least 0.7 at 0.5 and 1 kHz")
ax.plot([4.0, 4.0], [0, 0.3], color="k", linewidth=5, alpha=0.3, solid_capstyle="butt", label="at most 0.3 at 4 kHz")
ax.axvspan(2.0, 4.0, color="0.9", label="half the low-frequency value, 2 to 4 kHz")
ax.set_xscale("log")
ax.set_ylim(0, 1)
ax.set_xlabel("CF = tone frequency (kHz)")
ax.set_ylabel("vector strength")
ax.set_title("Phase locking, high-rate fibres")
ax.legend(fontsize=8, loc="lower left")

for ax in (axes[1, 0], axes[1, 1], axes[1, 2]):
    ax.xaxis.set_major_formatter(FormatStrFormatter("%g"))
    ax.xaxis.set_minor_formatter(NullFormatter())
    ax.set_xticks([0.25, 0.5, 1, 2, 4, 8, 16] if ax is not axes[1, 0] else [0.5, 1, 2, 4, 8])
axes[1, 1].yaxis.set_major_formatter(FormatStrFormatter("%g"))
axes[1, 1].yaxis.set_minor_formatter(NullFormatter())
axes[1, 1].set_yticks([1, 2, 3, 5, 8, 12])
figure.suptitle("The front end (linear cochlea) through the synapse: cat, 100 kHz, 200 ms tones, "
                "threshold = spontaneous + 20 spikes/s")
figure.tight_layout()
figure.savefig(output, dpi=90)
print(f"front_end_figure: {output}")
