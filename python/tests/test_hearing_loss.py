"""quorvex.HearingLoss and the front end's hearing_loss argument in every Python call."""

import numpy as np
import pytest

import quorvex
from quorvex import characterise as ch

SLOPING = quorvex.HearingLoss(audiogram={250: 10, 1000: 20, 4000: 50, 8000: 60})


def test_forms_read_back_and_name_themselves():
    loss = quorvex.HearingLoss(audiogram={250: 10, 4000: 50})
    assert loss.audiogram == {250.0: 10.0, 4000.0: 50.0}
    assert loss.ohc_fraction == pytest.approx(2 / 3)
    assert loss.ohc_loss_db == {} and loss.ihc_loss_db == {}
    assert loss.text == "audiogram 250:10,4000:50 ohcFraction 0.6666666666666666"
    apart = quorvex.HearingLoss(ohc_loss_db=[(4000, 30)], ihc_loss_db={1000: 10, 4000: 20})
    assert apart.text == "ohc 4000:30 ihc 1000:10,4000:20"
    assert apart == quorvex.HearingLoss(ohc_loss_db={4000: 30}, ihc_loss_db=[(1000, 10), (4000, 20)])
    assert apart != loss
    assert "ihc_loss_db={1000.0: 10.0, 4000.0: 20.0}" in repr(apart)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(audiogram={4000: 50, 250: 10}), ValueError, "frequencies must ascend, each given once (250 Hz follows 4000 Hz)"),
        (dict(audiogram=[(250, 10), (250, 20)]), ValueError, "(250 Hz follows 250 Hz)"),
        (dict(audiogram={79: 10}), ValueError, "audiogram: frequency 79 Hz must be between 80 Hz and 40 kHz"),
        (dict(ihc_loss_db={50000: 10}), ValueError, "inner-hair-cell loss: frequency 50000 Hz"),
        (dict(ohc_loss_db={1000: -3}), ValueError, "outer-hair-cell loss at 1000 Hz (= -3 dB) must be 0 dB or more"),
        (dict(audiogram={1000: 10}, ohc_fraction=1.5), ValueError, "ohc_fraction (= 1.5) must be between 0 and 1"),
        (dict(audiogram={1000: 10}, ihc_loss_db={1000: 5}), ValueError, "not both"),
        (dict(ohc_loss_db={1000: 10}, ohc_fraction=0.5), ValueError, "ohc_fraction applies to an audiogram"),
        (dict(), ValueError, "needs an audiogram, or ohc_loss_db or ihc_loss_db"),
        (dict(audiogram={}), ValueError, "audiogram must give at least one frequency"),
        (dict(audiogram=[250, 10]), TypeError, "audiogram must map frequencies in Hz to losses in dB"),
        (dict(audiogram={1000: 10}, ohc_fraction="most"), TypeError, "ohc_fraction must be a number"),
    ],
)
def test_losses_no_ear_can_have_are_refused_when_made(kwargs, error, message):
    with pytest.raises(error) as raised:
        quorvex.HearingLoss(**kwargs)
    assert message in str(raised.value)


def tone_at(frequency, level_db, duration=0.05):
    return ch.tone(frequency, level_db, duration=duration, sample_period=1e-5)


@pytest.mark.parametrize(
    "call, message",
    [
        (dict(hearing_loss=SLOPING, cochlea="linear"), "an outer-hair-cell loss needs cochlea = nonlinear"),
        (dict(hearing_loss=quorvex.HearingLoss(ohc_loss_db={4000: 90}), cochlea="nonlinear"),
         "outer-hair-cell loss at 4000 Hz (= 90 dB) must be between 0 dB and"),
        (dict(hearing_loss=quorvex.HearingLoss(ihc_loss_db={4000: 130})),
         "inner-hair-cell loss at 4000 Hz (= 130 dB) must be between 0 dB and 120.0 dB"),
    ],
)
def test_a_loss_this_front_end_cannot_run_is_refused_before_any_work(call, message):
    sound = tone_at(4000, 40)
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        quorvex.ihc_potential(sound, 1e5, [4000], **call)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        quorvex.run_population(sound=sound, sound_rate=1e5, cfs=[4000], fibers_per_class=(0, 0, 1), progress=False,
                               **call)
    with pytest.raises(TypeError, match="hearing_loss must be a quorvex.HearingLoss or None, not dict"):
        quorvex.ihc_potential(sound, 1e5, [4000], hearing_loss={4000: 30})
    with pytest.raises(TypeError, match="hearing_loss applies to a sound, not to drives"):
        quorvex.run_population(np.zeros((1, 100)), [4000], (0, 0, 1), hearing_loss=SLOPING, progress=False)


def test_the_impaired_ear_hears_less_and_a_loss_of_nothing_leaves_the_drive():
    sound = tone_at(4000, 30)
    normal = quorvex.ihc_potential(sound, 1e5, [1000, 4000], cochlea="nonlinear")
    impaired = quorvex.ihc_potential(sound, 1e5, [1000, 4000], cochlea="nonlinear", hearing_loss=SLOPING)
    assert np.abs(impaired[1]).max() < 0.05 * np.abs(normal[1]).max()
    nothing = quorvex.HearingLoss(audiogram={250: 0, 8000: 0})
    np.testing.assert_array_equal(
        quorvex.ihc_potential(sound, 1e5, [1000, 4000], cochlea="nonlinear", hearing_loss=nothing), normal)
    # With the linear cochlea an inner-hair-cell loss runs (and an audiogram put wholly on it).
    linear = dict(cochlea="linear")
    quiet = quorvex.ihc_potential(sound, 1e5, [4000], hearing_loss=quorvex.HearingLoss(audiogram={4000: 20},
                                                                                       ohc_fraction=0), **linear)
    np.testing.assert_array_equal(quiet, quorvex.ihc_potential(sound, 1e5, [4000], hearing_loss=quorvex.HearingLoss(
        ihc_loss_db={4000: 20}), **linear))
    assert np.abs(quiet).max() < np.abs(quorvex.ihc_potential(sound, 1e5, [4000], **linear)).max()


def test_a_population_of_an_impaired_ear_is_that_of_its_drives():
    sound = tone_at(2000, 50, duration=0.03)
    cfs = [1000, 2000, 4000]
    options = dict(fibers_per_class=(1, 0, 1), seed=3, bin_samples=100, power_law="approximate", progress=False)
    px = quorvex.ihc_potential(sound, 1e5, cfs, cochlea="nonlinear", hearing_loss=SLOPING)
    from_drives = quorvex.run_population(px, cfs, **options)
    from_sound = quorvex.run_population(sound=sound, sound_rate=1e5, cochlea="nonlinear", hearing_loss=SLOPING,
                                        cfs=cfs, **options)
    np.testing.assert_array_equal(from_sound.mean_rate, from_drives.mean_rate)
    np.testing.assert_array_equal(from_sound.spike_times, from_drives.spike_times)


def test_a_populations_result_records_the_loss_it_was_run_with(tmp_path):
    sound = tone_at(2000, 50, duration=0.01)
    options = dict(sound=sound, sound_rate=1e5, cfs=[2000], fibers_per_class=(0, 0, 1), progress=False)
    result = quorvex.run_population(hearing_loss=SLOPING, **options)
    assert result.sound.hearing_loss == SLOPING.text
    assert result.to_xarray().attrs["hearing_loss"] == SLOPING.text
    path = tmp_path / "impaired.nc"
    quorvex.run_population(hearing_loss=SLOPING, output=path, **options)
    assert quorvex.open_population(path).sound.hearing_loss == SLOPING.text
    normal = quorvex.run_population(**options)
    assert normal.sound.hearing_loss is None
    assert "hearing_loss" not in normal.to_xarray().attrs
