"""The nonlinear cochlea calibrated against cat auditory-nerve fibres through the whole
chain (sound -> front end -> synapse -> spikes), with quorvex.characterise: the README's
calibration table as for the linear cochlea, and what only a living cochlea has:
compression at CF, the roll-off of phase locking, click latencies, two-tone suppression,
tuning that moves with level, preferred phase against level at low CF, and a drive that
does not hang on the model's rate.

Each measurement uses a fixed seed and 12 to 30 fibres; its spread over seeds 1 to 6
(python3 python/tests/test_calibration_nonlinear.py prints it) is stated in the README's
table, well inside each band's margin but where the README says otherwise.
"""

import os
import sys

import numpy as np
import pytest

from quorvex import characterise as ch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_calibration import CFS, LEVELS, _add_curve_rows, _curves  # noqa: E402  the same curves and rows

pytestmark = pytest.mark.calibration

COCHLEA = "nonlinear"


@pytest.fixture(scope="module")
def curves():
    return _curves(cochlea=COCHLEA)


def test_nonlinear_rate_level_functions_meet_the_cat_table(curves):
    at80 = int(np.nonzero(LEVELS == 80)[0][0])
    for cf in CFS:
        high, low = curves[(cf, "high")], curves[(cf, "low")]
        if cf < 1000:
            assert high.threshold <= 35, (cf, high.threshold)
        else:
            assert 0 <= high.threshold <= 20, (cf, high.threshold)
        assert 10 <= low.threshold - high.threshold <= 45, (cf, low.threshold, high.threshold)
        assert 15 <= high.dynamic_range <= 40, (cf, high.dynamic_range)
        assert low.dynamic_range >= high.dynamic_range + 10, (cf, low.dynamic_range, high.dynamic_range)
        assert 150 <= high.rate[at80] <= 350, (cf, high.rate[at80])


@pytest.mark.parametrize("frequency, band", [(500.0, (0.75, 0.93)), (4000.0, (0.15, 0.45)), (5000.0, (0.05, 0.3))])
def test_nonlinear_phase_locking_at_70_db_rolls_off_as_in_cat(frequency, band):
    # Johnson (1980): synchrony high to 1 kHz, its corner near 2.5 kHz, measurable to 5 kHz.
    vs = ch.vector_strength(frequency, 70, fibers=20, cochlea=COCHLEA)
    assert band[0] <= vs <= band[1], vs


@pytest.mark.parametrize("cf, band", [(1000.0, (2.0, 4.5)), (4000.0, (3.5, 8.0)), (8000.0, (5.0, 11.0))])
def test_nonlinear_tuning_sharpness_at_threshold(cf, band):
    curve = ch.tuning_curve(cf, cochlea=COCHLEA)
    assert band[0] <= curve.q10 <= band[1], curve.q10
    assert abs(curve.q10 / ch.cat_q10_fit(cf) - 1) <= 0.35, curve.q10
    assert abs(np.log2(curve.best_frequency / cf)) <= 2 / 16, curve.best_frequency


def test_nonlinear_compression_at_cf_and_linear_growth_below():
    # Basilar-membrane growth between 40 and 80 dB SPL: 0.2 to 0.35 dB/dB at CF from 2 kHz
    # up (Ruggero et al., 1997), weaker toward the apex; an octave below CF about linear.
    slopes = {cf: ch.compression(cf, cochlea=COCHLEA) for cf in (500.0, 1000.0, 2000.0, 4000.0, 8000.0)}
    for cf in (2000.0, 4000.0, 8000.0):
        assert 0.2 <= slopes[cf] <= 0.35, slopes
    assert slopes[500.0] > slopes[1000.0] > slopes[4000.0], slopes
    for cf in (1000.0, 4000.0, 8000.0):
        assert ch.compression(cf, frequency=cf / 2, cochlea=COCHLEA) >= 0.8, cf
    # The linear cochlea's filter grows linearly at CF.
    assert abs(ch.compression(4000.0, cochlea="linear") - 1) < 0.01


@pytest.mark.parametrize("cf, band", [(500.0, (2.4e-3, 4.5e-3)), (1000.0, (1.7e-3, 3.2e-3)), (8000.0, (0.9e-3, 1.7e-3))])
def test_nonlinear_click_latencies(cf, band):
    # Kiang (1965): the first PSTH peak to an 80 dB peSPL click, travel time and the
    # synapse's and nerve's delay.
    latency = ch.click_latency(cf, 80, fibers=20, repetitions=10, cochlea=COCHLEA).latency
    assert band[0] <= latency <= band[1], latency


HIGH_SIDE = [(ratio, level) for ratio in (1.4, 1.6) for level in (70.0, 80.0, 90.0)]


@pytest.mark.parametrize("cf", [4000.0, 8000.0])
def test_nonlinear_high_side_suppression_halves_the_probes_driven_rate(cf):
    # Sachs and Kiang (1968): a CF probe 20 dB above threshold; a suppressor at 1.4 and
    # 1.6 x CF at 70 to 90 dB SPL takes more than half of its driven rate, from outside
    # the fibre's response area (alone, it drives the fibre by less than a fifth as much).
    # (1.2 x CF, which drives the fibre itself, and 1 kHz fall short: see the README.)
    s = ch.suppression(cf, [(ratio * cf, level) for ratio, level in HIGH_SIDE], fibers=12, cochlea=COCHLEA)
    assert np.all(s.reduction > 0.5), s.reduction
    assert np.all(s.suppressor_rate - s.spontaneous < 0.2 * (s.probe_rate - s.spontaneous)), s.suppressor_rate
    # The linear cochlea has none.
    linear = ch.suppression(cf, [(1.4 * cf, 90)], fibers=20, cochlea="linear")
    assert linear.reduction[0] < 0.2, linear


PHASE_LEVELS = np.arange(30.0, 91.0, 10.0)


def _phase_against_level(cf, ratio, cochlea, seed=1):
    """The preferred phase's change (cycles, + a lead) from its value at 30 dB SPL, at each
    of PHASE_LEVELS, for a tone at ratio x cf."""
    phase = ch.preferred_phase(cf, PHASE_LEVELS, frequency=ratio * cf, fibers=12, cochlea=cochlea, seed=seed)
    turned = np.unwrap(2 * np.pi * phase) / (2 * np.pi)
    return turned - turned[0]


def test_nonlinear_preferred_phase_against_level_at_low_cf():
    # Anderson, Rose, Hind and Brugge (1971), CF 500 Hz, 30 to 90 dB SPL: at CF the spikes'
    # preferred phase stays within a tenth of a cycle or so; below CF (0.7 x CF) it moves
    # ahead, above CF (1.4 x CF) it falls behind, by more as level rises.
    at_cf = _phase_against_level(500.0, 1.0, COCHLEA)
    below = _phase_against_level(500.0, 0.7, COCHLEA)
    above = _phase_against_level(500.0, 1.4, COCHLEA)
    assert np.all(np.abs(at_cf) <= 0.12), at_cf
    assert below[-1] >= 0.15 and below[-1] > below[3] > below[0], below
    assert above[-1] <= -0.15 and above[-1] < above[3] < above[0], above
    # The linear cochlea's spikes lead with level above CF too.
    assert _phase_against_level(500.0, 1.4, "linear")[-1] > 0, "linear"


def test_nonlinear_drive_hangs_little_on_the_model_rate():
    # The drive's RMS at 100 kHz within 1% of that at 400 kHz, CF 125 Hz to 20 kHz, 0 to
    # 120 dB SPL: near threshold, where most of a high CF's drive is its phase locking at
    # CF, as much as at the loudest levels.
    for cf in (125.0, 500.0, 2000.0, 8000.0, 12000.0, 16000.0, 20000.0):
        for level in (0.0, 20.0, 60.0, 100.0, 120.0):
            a = ch.drive_rms(cf, level, sample_period=1e-5, cochlea=COCHLEA)
            b = ch.drive_rms(cf, level, sample_period=2.5e-6, cochlea=COCHLEA)
            assert abs(a / b - 1) < 0.01, (cf, level, a / b)


def _spread(seeds=range(1, 7)):
    """The standard deviation over seeds of every calibrated quantity."""
    rows = {}
    for seed in seeds:
        _add_curve_rows(rows, _curves(seed, COCHLEA))
        for f in (500.0, 4000.0, 5000.0):
            rows.setdefault(("vector strength 70 dB", f), []).append(
                ch.vector_strength(f, 70, fibers=20, cochlea=COCHLEA, seed=seed))
        for cf in (1000.0, 4000.0, 8000.0):
            rows.setdefault(("Q10", cf), []).append(ch.tuning_curve(cf, cochlea=COCHLEA, seed=seed).q10)
        for cf in (500.0, 1000.0, 8000.0):
            rows.setdefault(("click latency ms", cf), []).append(
                1e3 * ch.click_latency(cf, 80, fibers=20, repetitions=10, cochlea=COCHLEA, seed=seed).latency)
        every = [(ratio, level) for ratio in (1.2, 1.4, 1.6) for level in (70.0, 80.0, 90.0)] + \
            [(0.5, level) for level in (60.0, 70.0, 80.0, 90.0)]
        for cf in (1000.0, 4000.0, 8000.0):
            s = ch.suppression(cf, [(ratio * cf, level) for ratio, level in every], fibers=12, cochlea=COCHLEA,
                               seed=seed)
            for (ratio, level), reduction in zip(every, s.reduction):
                rows.setdefault((f"suppression {ratio} CF {level:.0f} dB", cf), []).append(reduction)
        for ratio in (0.7, 1.0, 1.4):
            change = _phase_against_level(500.0, ratio, COCHLEA, seed)
            rows.setdefault((f"phase 30-90 dB {ratio} CF", 500.0), []).append(change[-1])
            rows.setdefault((f"phase, most |change| {ratio} CF", 500.0), []).append(np.abs(change).max())
    for (name, cf), values in rows.items():
        print(f"{name:26s} {cf:6.0f} Hz: mean {np.mean(values):8.3f}  sd {np.std(values, ddof=1):7.3f}")


if __name__ == "__main__":
    _spread(range(1, int(sys.argv[1]) + 1) if len(sys.argv) > 1 else range(1, 7))
