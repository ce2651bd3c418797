"""An impaired ear against the physiology of damaged cat cochleas, through the whole chain
(front end, synapse, spikes): each measurement beside the normal ear's, of the same
model, seed and fibres, so that what is tested is what the loss changes.

Run as a script for the spreads over seeds: python3 test_hearing_loss_physiology.py 6
"""

import sys

import numpy as np
import pytest

import quorvex
from quorvex import _core
from quorvex import characterise as ch

pytestmark = pytest.mark.calibration

# Tone bursts of 200 ms, twenty fibres: thresholds to about 1 dB, well inside the 5 dB asked.
OPTIONS = dict(fibers=20, duration=0.2)
SLOPING = {250: 10, 500: 15, 1000: 20, 2000: 35, 4000: 50, 8000: 60}
# Steep enough that the inner hair cells' share at 2 to 8 kHz lies above the knee of the
# outer hair cells' remaining compression.
STEEP = {500: 20, 8000: 90}
TUNING_HZ = 4000 * 2.0 ** (np.arange(-16, 5) / 8)  # two octaves below to half an octave above


def active_gain(cf):
    return _core.largest_ohc_loss_db("cat", "nonlinear", cf)


def threshold_at_cf(cf, loss=None, seed=1):
    return float(ch.thresholds(cf, [cf], hearing_loss=loss, seed=seed, **OPTIONS)[0])


@pytest.mark.parametrize("cf, fraction", [(1000, 0.5), (1000, 1.0), (4000, 0.3), (4000, 1.0), (8000, 0.6)])
def test_hearing_loss_ohc_raises_the_threshold_at_cf_by_its_size(cf, fraction):
    loss_db = fraction * active_gain(cf)
    shift = threshold_at_cf(cf, quorvex.HearingLoss(ohc_loss_db={cf: loss_db})) - threshold_at_cf(cf)
    assert shift == pytest.approx(loss_db, abs=5)


def tuning(loss=None, seed=1):
    return ch.tuning_curve(4000, TUNING_HZ, hearing_loss=loss, seed=seed, **OPTIONS)


def test_hearing_loss_ohc_takes_the_tip_at_4_khz_and_leaves_the_tail():
    # Liberman and Dodds (1984): with the outer hair cells gone the tip goes, the best
    # frequency moves down, and the tail, two octaves below CF, stays or is more sensitive.
    normal = tuning()
    impaired = tuning(quorvex.HearingLoss(ohc_loss_db={4000: active_gain(4000)}))
    assert impaired.q10 < 0.6 * normal.q10, (impaired.q10, normal.q10)
    assert impaired.best_frequency < 4000
    assert impaired.thresholds[TUNING_HZ == 4000][0] - normal.best_threshold > 0.8 * active_gain(4000)
    assert impaired.thresholds[0] <= normal.thresholds[0] + 5


def test_hearing_loss_ohc_leaves_no_more_than_a_fifth_of_the_suppression():
    suppressors = [(5600, 70), (5600, 80)]
    normal = ch.suppression(4000, suppressors, **OPTIONS).reduction
    gone = ch.suppression(4000, suppressors, hearing_loss=quorvex.HearingLoss(ohc_loss_db={4000: active_gain(4000)}),
                          **OPTIONS).reduction
    assert np.all(normal > 0.5), normal
    assert np.all(gone <= 0.2 * normal), (gone, normal)


def test_hearing_loss_ohc_steepens_the_rate_level_function_at_cf():
    # The cochlea's compression spreads a low-rate fibre's rise over some 70 dB; without
    # its active gain the fibre rises as steeply as the linear broad path lets it.
    levels = np.arange(0.0, 121.0, 5.0)
    normal = ch.rate_level(4000, levels, fiber_class="low", **OPTIONS)
    impaired = ch.rate_level(4000, levels, fiber_class="low", hearing_loss=quorvex.HearingLoss(ohc_loss_db={4000: 40}),
                             **OPTIONS)
    assert impaired.dynamic_range < 0.5 * normal.dynamic_range, (impaired.dynamic_range, normal.dynamic_range)

    def mean_slope(curve):  # spikes/s per dB over the dynamic range
        return 0.9 * (curve.rate.max() - curve.spontaneous) / curve.dynamic_range

    assert mean_slope(impaired) > 1.5 * mean_slope(normal), (mean_slope(impaired), mean_slope(normal))


@pytest.mark.parametrize("loss_db", [10, 20])
def test_hearing_loss_ihc_raises_the_tuning_curve_and_keeps_its_shape(loss_db):
    # At 20 dB the raised threshold's flanks reach the cochlea's knee: the shape holds only
    # if the compression moves up with the loss.
    normal = tuning()
    impaired = tuning(quorvex.HearingLoss(ihc_loss_db={4000: loss_db}))
    assert impaired.best_threshold - normal.best_threshold == pytest.approx(loss_db, abs=5)
    assert impaired.thresholds[0] - normal.thresholds[0] == pytest.approx(loss_db, abs=5)  # the tail
    assert impaired.q10 == pytest.approx(normal.q10, rel=0.15)
    assert impaired.best_frequency == normal.best_frequency


@pytest.mark.parametrize("audiogram", [SLOPING, STEEP, {500: 40, 8000: 40}])
def test_hearing_loss_audiogram_round_trip(audiogram):
    loss = quorvex.HearingLoss(audiogram=audiogram)
    for frequency in (250, 500, 1000, 2000, 4000, 8000):
        expected = float(np.interp(np.log(frequency), np.log(list(audiogram)), list(audiogram.values())))
        shift = threshold_at_cf(frequency, loss) - threshold_at_cf(frequency)
        assert shift == pytest.approx(expected, abs=5), frequency


def spreads(seeds):
    """Mean and SD over seeds of what the tests measure, as the README gives them."""
    def line(name, values):
        values = np.asarray(values, float)
        print(f"{name}: " + ", ".join(f"{m:.1f} ± {s:.1f}" for m, s in zip(values.mean(axis=0), values.std(axis=0))))

    shifts, curves, round_trip = [], [], []
    for seed in seeds:
        row = []
        for cf in (1000, 4000, 8000):
            normal = threshold_at_cf(cf, seed=seed)
            for fraction in (0.5, 1.0):
                loss = quorvex.HearingLoss(ohc_loss_db={cf: fraction * active_gain(cf)})
                row.append(threshold_at_cf(cf, loss, seed) - normal - fraction * active_gain(cf))
        shifts.append(row)
        normal, full = tuning(seed=seed), tuning(quorvex.HearingLoss(ohc_loss_db={4000: active_gain(4000)}), seed)
        ihc10, ihc20 = (tuning(quorvex.HearingLoss(ihc_loss_db={4000: db}), seed) for db in (10, 20))
        curves.append([normal.q10, full.q10, ihc10.q10, ihc20.q10, full.best_frequency,
                       full.thresholds[0] - normal.thresholds[0], ihc10.best_threshold - normal.best_threshold,
                       ihc20.best_threshold - normal.best_threshold])
        for audiogram in (SLOPING, STEEP):
            loss = quorvex.HearingLoss(audiogram=audiogram)
            expected = np.interp(np.log(list(SLOPING)), np.log(list(audiogram)), list(audiogram.values()))
            round_trip.append([threshold_at_cf(f, loss, seed) - threshold_at_cf(f, seed=seed) - db
                               for f, db in zip(SLOPING, expected)])
    print("active gain at 1, 4, 8 kHz:", [round(active_gain(cf), 1) for cf in (1000, 4000, 8000)])
    line("OHC shift - loss at 1, 4, 8 kHz, half and whole gain", shifts)
    line("Q10 normal, full OHC, IHC 10, IHC 20; full OHC's BF; tail change; IHC 10, 20 tip shift", curves)
    line("sloping audiogram round-trip error at 250 Hz to 8 kHz", round_trip[0::2])
    line("steep audiogram round-trip error at 250 Hz to 8 kHz", round_trip[1::2])


if __name__ == "__main__":
    spreads(range(1, 1 + int(sys.argv[1]) if len(sys.argv) > 1 else 3))
