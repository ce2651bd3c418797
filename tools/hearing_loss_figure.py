#!/usr/bin/env python3
"""Impaired ears through the whole chain (the nonlinear cochlea, cat): what an
outer-hair-cell and an inner-hair-cell loss do to a fibre's tuning, and what a sloping
high-frequency loss does to the README's sentence.

    PYTHONPATH=build/python /usr/bin/python3 tools/hearing_loss_figure.py doc/hearing_loss.png [--quick]

Top left: tuning curves of high-rate fibres at 4 kHz (threshold 20 spikes/s above
spontaneous), normal, with an outer-hair-cell loss of half and of all the active gain at
CF, and with an inner-hair-cell loss of 30 dB (the classic comparison of damaged cat
fibres: Liberman and Dodds 1984). Top right: the sloping audiogram (10 dB at 250 Hz to
60 dB at 8 kHz, 10 dB an octave, split between the hair cells by the default
ohc_fraction), and the threshold shifts measured through the chain at its frequencies.
Below: the sentence's neurogram (as tools/sound_neurogram.py makes it) for the normal
ear and for that loss, each class on one colour scale for both. --quick uses few fibres,
frequencies and CFs (a test that the script runs).
"""

import argparse
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter  # noqa: E402
import numpy as np  # noqa: E402

import quorvex  # noqa: E402
from quorvex import characterise as ch  # noqa: E402
from cochlea_figure import khz_axis  # noqa: E402
from sound_neurogram import OCTAVES, save, sentence_run, side_by_side, spoken  # noqa: E402

COCHLEA = "nonlinear"
AUDIOGRAM = {250: 10, 500: 20, 1000: 30, 2000: 40, 4000: 50, 8000: 60}

def tuning_panel(ax, quick, fibers):
    cf = 4000.0
    # The most an outer-hair-cell loss can take at CF: the nonlinear cochlea's active gain.
    full = quorvex._core.largest_ohc_loss_db("cat", COCHLEA, cf)
    ears = (("normal", None, "k", "-"),
            (f"outer-hair-cell loss {full / 2:.0f} dB (half the active gain)",
             quorvex.HearingLoss(ohc_loss_db={cf: full / 2}), "tab:orange", "-"),
            (f"outer-hair-cell loss {full:.0f} dB (all of it)", quorvex.HearingLoss(ohc_loss_db={cf: full}),
             "tab:red", "-"),
            ("inner-hair-cell loss 30 dB", quorvex.HearingLoss(ihc_loss_db={cf: 30}), "tab:blue", "--"))
    frequencies = cf * 2.0 ** (np.arange(-32, 13, 8 if quick else 1) / 16)
    for label, loss, colour, style in ears:
        curve = ch.tuning_curve(cf, frequencies, fibers=fibers, cochlea=COCHLEA, hearing_loss=loss)
        ax.plot(frequencies / 1000, curve.thresholds, style, color=colour,
                label=f"{label}: tip {curve.best_threshold:.0f} dB SPL, Q10 {curve.q10:.1f}")
    khz_axis(ax, [1, 1.5, 2, 3, 4, 6])
    ax.set(xlabel="tone frequency (kHz)", ylabel="threshold, +20 spikes/s (dB SPL)", ylim=(-10, 122), xlim=(0.95, 6),
           title="tuning curves of high-rate fibres at CF 4 kHz")
    ax.legend(fontsize=8, loc="lower left")


def audiogram_panel(ax, loss, quick, fibers):
    frequencies = np.array(sorted(AUDIOGRAM), dtype=float)
    if quick:
        frequencies = frequencies[[0, -1]]
    ax.plot(list(AUDIOGRAM), list(AUDIOGRAM.values()), "k-", label="the audiogram given")
    shift = []
    for cf in frequencies:
        options = dict(fibers=fibers, cochlea=COCHLEA)
        normal = ch.thresholds(cf, [cf], **options)[0]
        shift.append(ch.thresholds(cf, [cf], hearing_loss=loss, **options)[0] - normal)
    ax.plot(frequencies, shift, "o", color="tab:red", label="threshold shift at CF, measured (high-rate fibres)")
    ax.fill_between(list(AUDIOGRAM), np.array(list(AUDIOGRAM.values())) - 5, np.array(list(AUDIOGRAM.values())) + 5,
                    color="tab:green", alpha=0.12, label="± 5 dB")
    khz_axis(ax, OCTAVES[1:])
    ax.xaxis.set_major_formatter(FuncFormatter(lambda f, _: f"{f / 1000:g}"))
    ax.invert_yaxis()
    ax.set(xlabel="frequency (kHz)", ylabel="threshold shift (dB)", ylim=(80, -5),
           title="a sloping high-frequency loss (ohc_fraction 2/3)")
    ax.legend(fontsize=8, loc="lower left")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the figure, e.g. doc/hearing_loss.png")
    parser.add_argument("--quick", action="store_true", help="few fibres, frequencies and CFs")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if not hasattr(quorvex, "HearingLoss"):
        sys.exit("hearing_loss_figure: this build of quorvex has no hearing loss (quorvex.HearingLoss)")

    fibers = 4 if args.quick else 20
    loss = quorvex.HearingLoss(audiogram=AUDIOGRAM)
    cfs = quorvex.cf_range(OCTAVES[0], OCTAVES[-1], 8 if args.quick else 60)
    with tempfile.TemporaryDirectory() as scratch:
        path = spoken(scratch)
        samples, rate = quorvex.read_sound(path)
        results = {ear: sentence_run(path, cfs, seed=args.seed, level_db=65.0, cochlea=COCHLEA, hearing_loss=impaired)
                   for ear, impaired in (("normal", None), ("impaired", loss))}

    fig, axes = plt.subplots(4, 2, figsize=(16, 12), gridspec_kw={"height_ratios": [1.6, 1, 1, 1]})
    tuning_panel(axes[0, 0], args.quick, fibers)
    audiogram_panel(axes[0, 1], loss, args.quick, fibers)
    duration = samples.size / rate
    side_by_side(axes[1:], results, cfs, duration, ["the sentence at 65 dB SPL, normal ear",
                                                   "the sentence at 65 dB SPL, the sloping loss"])
    for row in axes[1:]:
        row[1].sharex(row[0])
    fig.suptitle("quorvex: impaired ears through the nonlinear cochlea and the synapse, cat", fontsize=12)
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    save(fig, args.output, "hearing_loss_figure", dpi=80)
    return 0


if __name__ == "__main__":
    sys.exit(main())
