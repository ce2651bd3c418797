"""The front end calibrated against cat auditory-nerve fibres, through the whole chain
(sound -> front end -> synapse -> spikes), with quorvex.characterise.

Criteria: a fibre's threshold is the lowest level at which its mean rate over a 200 ms
tone at CF exceeds its spontaneous rate by 20 spikes/s; the dynamic range runs from
threshold to the level where the rate reaches 90% of the way to its largest; vector
strength is measured on spikes from 20 ms after onset, at CF, 35 dB above threshold;
Q10 is the best frequency over the iso-rate tuning curve's bandwidth 10 dB above its tip.

Each measurement uses 20 fibres (30 for rate-level functions) and a fixed seed. Its spread, the standard deviation
over seeds 1 to 8 (python3 python/tests/test_calibration.py prints it), is well inside
every target band's margin: about 1 dB for thresholds, 2 to 3 dB for dynamic ranges,
3 spikes/s for rates at 80 dB, 0.02 for vector strength and 4% for Q10. So each test
checks the value against the physiological band itself, and a different seed keeps its
verdict.
"""

import sys

import numpy as np
import pytest

from quorvex import characterise as ch
from quorvex.front_end import ihc_potential

pytestmark = pytest.mark.calibration

LEVELS = np.arange(-10.0, 100.1, 2.5)
CURVE_FIBERS = 30
CFS = (250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0)
TUNING_CFS = (1000.0, 4000.0, 8000.0)
# This file's table is the linear cochlea's (the nonlinear one's is in
# test_calibration_nonlinear.py).
COCHLEA = "linear"


def _curves(seed=1, cochlea=COCHLEA):
    return {(cf, c): ch.rate_level(cf, LEVELS, fiber_class=c, fibers=CURVE_FIBERS, seed=seed, cochlea=cochlea)
            for cf in CFS for c in ("high", "low")}


def _add_curve_rows(rows, c):
    """The table's rate-level quantities of curves c, appended to rows[(name, cf)]."""
    for cf in CFS:
        for name, value in (("high threshold", c[(cf, "high")].threshold),
                            ("low - high threshold", c[(cf, "low")].threshold - c[(cf, "high")].threshold),
                            ("high dynamic range", c[(cf, "high")].dynamic_range),
                            ("low dynamic range", c[(cf, "low")].dynamic_range),
                            ("high rate at 80 dB", c[(cf, "high")].rate[LEVELS == 80][0])):
            rows.setdefault((name, cf), []).append(value)


@pytest.fixture(scope="module")
def curves():
    return _curves()


def test_high_rate_thresholds(curves):
    for cf in CFS:
        threshold = curves[(cf, "high")].threshold
        if cf < 1000:
            assert threshold <= 35, (cf, threshold)
        else:
            assert 0 <= threshold <= 20, (cf, threshold)


def test_low_rate_thresholds_lie_10_to_45_db_above_high_rate_ones(curves):
    for cf in CFS:
        gap = curves[(cf, "low")].threshold - curves[(cf, "high")].threshold
        assert 10 <= gap <= 45, (cf, gap)


def test_dynamic_ranges(curves):
    for cf in CFS:
        high, low = curves[(cf, "high")].dynamic_range, curves[(cf, "low")].dynamic_range
        assert 15 <= high <= 40, (cf, high)
        assert low >= high + 10, (cf, low, high)


def test_high_rate_fibres_fire_150_to_350_spikes_per_s_at_80_db(curves):
    at80 = int(np.nonzero(LEVELS == 80)[0][0])
    for cf in CFS:
        rate = curves[(cf, "high")].rate[at80]
        assert 150 <= rate <= 350, (cf, rate)


@pytest.fixture(scope="module")
def locking():
    return ch.phase_locking([500.0, 1000.0, 2000.0, 3000.0, 4000.0], cochlea=COCHLEA)


def test_phase_locking_falls_between_2_and_4_khz(locking):
    vs = dict(zip(locking.frequencies, locking.vector_strength))
    assert vs[500.0] >= 0.7 and vs[1000.0] >= 0.7, vs
    assert vs[4000.0] <= 0.3, vs
    low = (vs[500.0] + vs[1000.0]) / 2
    # Half the low-frequency value is crossed between 2 and 4 kHz.
    assert vs[2000.0] > low / 2 > vs[4000.0], vs
    assert np.all(np.diff(locking.vector_strength[1:]) < 0), vs


@pytest.mark.parametrize("cf, band", [(1000.0, (2.0, 4.5)), (4000.0, (3.5, 8.0)), (8000.0, (5.0, 11.0))])
def test_tuning_sharpness(cf, band):
    curve = ch.tuning_curve(cf, cochlea=COCHLEA)
    assert band[0] <= curve.q10 <= band[1], curve.q10
    # Miller et al. (1997), the fit the cat's filter bandwidths follow: 2.93, 5.62, 7.79.
    assert abs(curve.q10 / ch.cat_q10_fit(cf) - 1) <= 0.35, curve.q10
    # The tip is at CF, within a sixteenth of an octave's grid step or two.
    assert abs(np.log2(curve.best_frequency / cf)) <= 2 / 16, curve.best_frequency


def test_the_drive_stays_in_the_synapses_range():
    # Silence is rest; a 140 dB SPL tone at CF stays within a volt at low and high CF.
    assert not np.any(ihc_potential(np.zeros(1000), 100000, [500, 8000], cochlea=COCHLEA))
    for cf in (500.0, 8000.0):
        px = ihc_potential(ch.tone(cf, 140), 100000, [cf], cochlea=COCHLEA)
        assert 0.1 < px.max() < 1.0 and px.min() > -1.0, (cf, px.max(), px.min())


def _spread(seeds=range(1, 9)):
    """The standard deviation over seeds of every calibrated quantity."""
    rows = {}
    for seed in seeds:
        _add_curve_rows(rows, _curves(seed))
        pl = ch.phase_locking([500.0, 1000.0, 2000.0, 3000.0, 4000.0], seed=seed, cochlea=COCHLEA)
        for f, vs in zip(pl.frequencies, pl.vector_strength):
            rows.setdefault(("vector strength", f), []).append(vs)
        for cf in TUNING_CFS:
            rows.setdefault(("Q10", cf), []).append(ch.tuning_curve(cf, seed=seed, cochlea=COCHLEA).q10)
    for (name, cf), values in rows.items():
        print(f"{name:22s} {cf:6.0f} Hz: mean {np.mean(values):8.3f}  sd {np.std(values, ddof=1):7.3f}")


if __name__ == "__main__":
    _spread(range(1, int(sys.argv[1]) + 1) if len(sys.argv) > 1 else range(1, 9))
