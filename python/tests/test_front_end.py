"""quorvex.ihc_potential: a sound in pascals to one drive row per CF."""

import numpy as np
import pytest

import quorvex
from quorvex import characterise as ch


def test_rows_per_cf_at_the_model_rate():
    sound = ch.tone(1000, 60, sample_period=1 / 16000)  # 0.26 s at 16 kHz
    px = quorvex.ihc_potential(sound, 16000, [500, 1000, 4000])
    assert px.shape == (3, int(np.ceil(sound.size * 100000 / 16000)))
    assert px.dtype == np.float64
    # The tone drives its own CF most, and the same call gives the same samples.
    assert np.argmax(np.abs(px).mean(axis=1)) == 1
    np.testing.assert_array_equal(px, quorvex.ihc_potential(sound, 16000, [500, 1000, 4000]))
    # A level scales the sound's RMS; 94 dB SPL is 1 Pa RMS as given.
    unit = sound / np.sqrt(np.mean(sound**2))
    np.testing.assert_allclose(quorvex.ihc_potential(unit * 7.0, 16000, [1000], level_db=20 * np.log10(1 / 20e-6)),
                               quorvex.ihc_potential(unit, 16000, [1000]), rtol=1e-9, atol=1e-15)
    # The human ear differs from the cat's.
    assert not np.array_equal(quorvex.ihc_potential(sound, 16000, [1000], species="human"), px[1:2])


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(sound=[0.1, float("nan"), 0.2]), "sound must hold finite values: sample 2 is NaN."),
        (dict(level_db=150), "level_db (= 150) must be between -20 and 140 dB SPL."),
        # A hair past a bound is shown as it is, not as the bound.
        (dict(level_db=140.0001), "level_db (= 140.0001) must be between -20 and 140 dB SPL."),
        (dict(level_db=-20.000000001), "level_db (= -20.000000001) must be between -20 and 140 dB SPL."),
        (dict(sound=np.zeros(100), level_db=60), "sound is silent"),
        (dict(sound_rate=0), "sound_rate (= 0) must be a positive, finite rate in Hz."),
        # Values that are not finite are named as every face names them.
        (dict(sound_rate=float("inf")), "sound_rate (= Inf) must be a positive, finite rate in Hz."),
        (dict(level_db=float("nan")), "level_db (= NaN) must be between -20 and 140 dB SPL."),
        (dict(sound_rate=10**400), "sound_rate (a whole number of 401 digits) is beyond the largest double, "
                                   "1.79769e+308; give a real number of Hz."),
        (dict(sound=np.full(100, 30000.0)), "as pascals, above 140 dB SPL: a sound must be in pascals, or scaled by "
                                            "a level (level_db)."),
        (dict(sound=np.ma.masked_array(np.full(100, 0.01), mask=np.arange(100) % 40 == 3)),
         "sound is a masked array with 3 masked samples, which would be read as the values under the mask: fill "
         "them (sound.filled(0)) or drop them (sound.compressed()) first."),
        (dict(sound=np.full(100, 30000.0)), "must be in pascals"),
        (dict(cfs=[50]), "cf (= 50.0 Hz) must be between 80 Hz and 40 kHz"),
        (dict(species="mouse"), 'species must be cat or human (not "mouse").'),
        (dict(sound=np.full((100, 2), 0.01)), "sound holds 2 channels of 100 samples (shape (100, 2)): give a sound "
                                              "of one channel, such as sound[:, 0]"),
        (dict(sound=np.full((2, 100), 0.01)), "sound holds 2 channels of 100 samples (shape (2, 100)): give a sound "
                                              "of one channel, such as sound[0]"),
        (dict(sound=np.full((2, 3, 100), 0.01)), "sound must be a row vector"),
        (dict(cochlea="gammatone"), 'cochlea must be linear or nonlinear (not "gammatone").'),
    ],
)
def test_refusals_name_the_argument(kwargs, message):
    call = dict(sound=np.full(100, 0.01), sound_rate=100000, cfs=[1000])
    call.update(kwargs)
    with pytest.raises(ValueError) as raised:
        quorvex.ihc_potential(call.pop("sound"), call.pop("sound_rate"), call.pop("cfs"), **call)
    assert message in str(raised.value)


def test_a_mono_column_or_row_is_the_sound_it_holds():
    sound = np.sin(np.arange(2000) * 0.3) * 0.02
    flat = quorvex.ihc_potential(sound, 16000, [1000, 2000])
    for shaped in (sound.reshape(-1, 1), sound.reshape(1, -1)):
        np.testing.assert_array_equal(quorvex.ihc_potential(shaped, 16000, [1000, 2000]), flat)
    pop = dict(cfs=[1000], fibers_per_class=(0, 0, 1), progress=False)
    np.testing.assert_array_equal(
        quorvex.run_population(sound=sound.reshape(-1, 1), sound_rate=16000, **pop).spike_times,
        quorvex.run_population(sound=sound, sound_rate=16000, **pop).spike_times)


def test_a_masked_array_with_nothing_masked_is_its_data():
    sound = np.full(100, 0.01)
    np.testing.assert_array_equal(quorvex.ihc_potential(np.ma.masked_array(sound), 100000, [1000]),
                                  quorvex.ihc_potential(sound, 100000, [1000]))


# The same level refused by the tool in its option's words, and shown as given.
@pytest.mark.parametrize(
    "level, shown",
    [("140.0001", "140.0001"), ("-20.000000001", "-20.000000001"), ("141", "141"), ("1e300", "1e+300")],
)
def test_the_tool_names_its_option_and_shows_the_level_as_given(quorvex_cli, tmp_path, level, shown):
    import subprocess

    done = subprocess.run([quorvex_cli, "population", "--sound", "any.wav", "--level-db", level, "--cf", "1000",
                           "--fibers", "1,0,0", "--output", str(tmp_path / "o.nc")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.splitlines()[0] == (f"quorvex-synapse population: --level-db (= {shown}) must be between -20 "
                                           "and 140 dB SPL.")


def test_the_cochlea_is_chosen_and_a_sound_beyond_its_calibration_is_warned_of():
    sound = ch.tone(4000, 60, sample_period=1 / 16000)
    linear = quorvex.ihc_potential(sound, 16000, [4000], cochlea="linear")
    nonlinear = quorvex.ihc_potential(sound, 16000, [4000], cochlea="nonlinear")
    assert linear.shape == nonlinear.shape and not np.array_equal(linear, nonlinear)
    assert np.array_equal(quorvex.ihc_potential(sound, 16000, [4000]), nonlinear)  # the default
    # The nonlinear cochlea's delay: its drive starts later after the tone's onset.
    onset = int(0.05 * 100000)
    first = [int(np.argmax(np.abs(px[0]) > 1e-4 * np.abs(px[0]).max())) - onset for px in (linear, nonlinear)]
    assert first[1] - first[0] > 50, first
    with pytest.warns(quorvex.QuorvexWarning, match="above the 120 dB SPL") as caught:
        quorvex.ihc_potential(sound, 16000, [4000], level_db=125, cochlea="nonlinear")
    assert [w.message.identifier for w in caught] == ["quorvex:cochlea:aboveCalibration"]
    # The linear cochlea has no such limit, and the nonlinear one none up to it.
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quorvex.ihc_potential(sound, 16000, [4000], level_db=125, cochlea="linear")
        quorvex.ihc_potential(sound, 16000, [4000], level_db=120, cochlea="nonlinear")


def test_cfs_above_the_sounds_nyquist_frequency_warn_in_every_call():
    sound = np.sin(2 * np.pi * 1000 * np.arange(800) / 8000) * 0.02  # telephone speech's rate
    with pytest.warns(quorvex.QuorvexWarning) as said:
        px = quorvex.ihc_potential(sound, 8000, [1000, 5000, 8000])
    assert [w.message.identifier for w in said] == ["quorvex:sound:cfAboveNyquist"]
    assert "Nyquist frequency of 4000 Hz: 2 of the 3 CFs, 5000 to 8000 Hz, are above it" in str(said[0].message)
    assert px.shape[0] == 3  # the call runs on
    with pytest.warns(quorvex.QuorvexWarning, match="the CF 5000 Hz is above it"):
        quorvex.run_population(sound=sound, sound_rate=8000, cfs=[1000, 5000], fibers_per_class=(0, 0, 1),
                               progress=False)
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quorvex.ihc_potential(sound, 8000, [1000, 4000])  # at the Nyquist frequency is not above it


def test_a_potential_past_the_memory_is_refused_with_its_size_before_it_is_allocated():
    # A million CFs of 10 s at 100 kHz: 8 TB, more than any machine's memory.
    with pytest.raises(MemoryError) as caught:
        quorvex.ihc_potential(np.full(10**6, 0.01), 100000, np.full(10**6, 1000.0))
    said = str(caught.value)
    assert said.startswith("ihc_potential: the potential of 1000000 CFs x 1000000 samples needs 8.0 TB of memory, "
                           "more than the ")
    assert said.endswith("). Ask for fewer CFs at a time (cfs), a shorter sound, or a coarser sample_period.")
