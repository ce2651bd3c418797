"""quorvex.characterise's measurements that the calibration tests do not already cover."""

import numpy as np
import pytest

import quorvex
from quorvex import characterise as ch


def test_the_suppression_area_is_laid_out_levels_by_frequencies():
    # A 4 kHz probe 20 dB above threshold: a suppressor at 1.4 x CF takes most of its driven
    # rate at 90 dB SPL and none at 30 dB, and a tone at CF excites the fibres itself. The
    # grid is not square, so rows and columns cannot be confused.
    frequencies, levels = [4000.0, 5600.0, 16000.0], [30.0, 90.0]
    area = ch.suppression_area(4000.0, frequencies, levels, fibers=10, cochlea="nonlinear")
    assert area.reduction.shape == area.suppressor_rate.shape == (2, 3)
    np.testing.assert_array_equal(area.frequencies, frequencies)
    np.testing.assert_array_equal(area.levels, levels)
    assert area.suppressed().tolist() == [[False, False, False], [False, True, False]], area.reduction
    # Two octaves above CF excites at no level.
    excited = area.excited()
    assert excited[:, 0].all() and not excited[0, 1] and not excited[:, 2].any(), area.suppressor_rate
    # Without the living cochlea nothing suppresses, at any level.
    linear = ch.suppression_area(4000.0, frequencies, levels, fibers=10, cochlea="linear")
    assert not linear.suppressed().any(), linear.reduction


@pytest.mark.parametrize("frequencies, levels", [([], [60.0]), ([5600.0], []), ([[5600.0, 6000.0]], [60.0])])
def test_a_suppression_area_needs_a_list_of_frequencies_and_of_levels(frequencies, levels):
    with pytest.raises(ValueError, match="frequencies and levels must be lists of at least one value each"):
        ch.suppression_area(4000.0, frequencies, levels, fibers=2)


def test_a_hearing_loss_reaches_each_measurement_that_takes_one():
    # An inner-hair-cell loss of 30 dB at 4 kHz: the threshold at CF rises, a tone that
    # drove the fibres well drives them little, and the suppression probe is set 20 dB
    # above the impaired ear's own threshold.
    loss = quorvex.HearingLoss(ihc_loss_db={4000: 30})
    options = dict(fibers=6, cochlea="nonlinear")
    normal = ch.thresholds(4000.0, [4000.0], **options)[0]
    impaired = ch.thresholds(4000.0, [4000.0], hearing_loss=loss, **options)[0]
    assert impaired > normal + 20, (normal, impaired)
    rates = [ch.rate_level(4000.0, [40.0], hearing_loss=ear, **options).rate[0] for ear in (None, loss)]
    assert rates[1] < rates[0] - 50, rates
    probe = ch.suppression(4000.0, [(5600.0, 90.0)], hearing_loss=loss, **options).probe_level
    assert probe == pytest.approx(impaired + 20, abs=0.5), (probe, impaired)
