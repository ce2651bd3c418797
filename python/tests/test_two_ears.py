"""A left and a right ear in one population: a stereo sound's channels, an array of two
columns or two sounds, each ear with its own hearing loss and surviving fibres."""

import subprocess
import wave

import numpy as np
import pytest

import quorvex

RATE = 16000.0
CFS = [500.0, 1000.0, 2000.0]
PER_CLASS = (2, 1, 1)
OPTIONS = dict(cfs=CFS, fibers_per_class=PER_CLASS, bin_samples=100, seed=3, progress=False)


def tones(right_gain=0.25, frames=800):
    """A 1 kHz tone in both ears, the right 12 dB below the left: (frames, 2)."""
    tone = 0.5 * np.sin(2 * np.pi * 1000 * np.arange(frames) / RATE)
    return np.column_stack((tone, right_gain * tone))


def write_wav(path, channels):
    """16-bit samples of `channels` (frames x channels, fractions of full scale) at RATE."""
    with wave.open(str(path), "wb") as file:
        file.setnchannels(channels.shape[1])
        file.setsampwidth(2)
        file.setframerate(int(RATE))
        file.writeframes(np.round(channels * 32767).astype("<i2").tobytes())


def pick(result, ear):
    """The rows of one ear's fibres."""
    return result.psth[result.fibers.ear == ear]


def test_two_columns_two_sounds_and_one_ear_agree():
    sound = tones()
    both = quorvex.run_population(sound=sound, sound_rate=RATE, level_db=60, **OPTIONS)
    pair = quorvex.run_population(sound=(sound[:, 0], sound[:, 1]), sound_rate=RATE, level_db=60, **OPTIONS)
    fibers = 3 * sum(PER_CLASS)
    assert len(both.fibers) == 2 * fibers
    np.testing.assert_array_equal(both.fibers.ear, [0] * fibers + [1] * fibers)
    np.testing.assert_array_equal(both.psth, pair.psth)
    np.testing.assert_array_equal(both.spike_times, pair.spike_times)
    # The louder left ear is at level_db: the run of it alone. The right ear is 12 dB
    # below it, with seeds of its own.
    left = quorvex.run_population(sound=sound[:, 0], sound_rate=RATE, level_db=60, **OPTIONS)
    assert left.fibers.ear is None and "ear" not in left.to_xarray().coords
    np.testing.assert_array_equal(pick(both, 0), left.psth)
    np.testing.assert_array_equal(both.fibers.seed[:fibers], left.fibers.seed)
    assert not np.intersect1d(both.fibers.seed[fibers:], left.fibers.seed).size
    right_alone = quorvex.run_population(sound=sound[:, 1], sound_rate=RATE, level_db=60 + 20 * np.log10(0.25),
                                         **OPTIONS)
    assert pick(both, 1).sum() < right_alone.psth.sum()
    assert list(both.to_xarray().ear.values) == ["left"] * fibers + ["right"] * fibers


def test_each_ear_has_its_own_hearing_loss_and_survivors():
    sound = tones(right_gain=1.0)
    loss = quorvex.HearingLoss(audiogram={250: 40, 8000: 40})
    normal = quorvex.run_population(sound=sound, sound_rate=RATE, level_db=50, **OPTIONS)
    cases = {
        "pair": dict(hearing_loss=(None, loss)),
        "mapping": dict(hearing_loss={"right": loss}),
    }
    for name, given in cases.items():
        impaired = quorvex.run_population(sound=sound, sound_rate=RATE, level_db=50, **given, **OPTIONS)
        np.testing.assert_array_equal(pick(impaired, 0), pick(normal, 0), err_msg=name)
        assert pick(impaired, 1).sum() < pick(normal, 1).sum(), name
        assert impaired.sound.hearing_loss is None and impaired.sound.right_hearing_loss == loss.text
    one_for_both = quorvex.run_population(sound=sound, sound_rate=RATE, level_db=50, hearing_loss=loss, **OPTIONS)
    for ear in (0, 1):
        assert pick(one_for_both, ear).sum() < pick(normal, ear).sum()
    assert one_for_both.sound.hearing_loss == loss.text and one_for_both.sound.right_hearing_loss is None

    lossy = quorvex.run_population(sound=sound, sound_rate=RATE, level_db=50,
                                   surviving={"right": {"low": 0.0}}, **OPTIONS)
    assert np.count_nonzero((lossy.fibers.ear == 1) & (lossy.fibers.fiber_class == 1)) == 0
    assert np.count_nonzero((lossy.fibers.ear == 0) & (lossy.fibers.fiber_class == 1)) == 2 * len(CFS)
    np.testing.assert_array_equal(lossy.surviving["low"], [1.0] * len(CFS) + [0.0] * len(CFS))
    # Each right-ear survivor is its normal self.
    key = lambda r, f: (r.fibers.ear[f], r.fibers.cf_index[f], r.fibers.fiber_class[f], r.fibers.index_in_class[f])
    at = {key(normal, f): f for f in range(len(normal.fibers))}
    for f in range(len(lossy.fibers)):
        np.testing.assert_array_equal(lossy.psth[f], normal.psth[at[key(lossy, f)]])


def test_a_stereo_file_gives_the_tools_result_and_streams_as_it_is_held(quorvex_cli, tmp_path):
    xr = pytest.importorskip("xarray")
    write_wav(tmp_path / "stereo.wav", tones())
    subprocess.run([quorvex_cli, "population", "--sound", str(tmp_path / "stereo.wav"), "--level-db", "60",
                    "--cf", ",".join(f"{c:g}" for c in CFS), "--fibers", ",".join(map(str, PER_CLASS)),
                    "--seed", "3", "--bin", "100", "--right-surviving", "low=0.5", "--quiet",
                    "--output", str(tmp_path / "tool.nc")], check=True, capture_output=True, timeout=120)
    given = dict(sound=tmp_path / "stereo.wav", level_db=60, surviving={"right": {"low": 0.5}}, **OPTIONS)
    mine = quorvex.run_population(**given)
    quorvex.run_population(**given, output=tmp_path / "mine.nc")
    with xr.open_dataset(tmp_path / "tool.nc") as tool, xr.open_dataset(tmp_path / "mine.nc") as streamed:
        for name in ("psth", "mean_rate", "spike_times", "seed", "ear", "index_in_class"):
            np.testing.assert_array_equal(tool[name].values, mine.to_xarray()[name].values, err_msg=name)
            np.testing.assert_array_equal(streamed[name].values, tool[name].values, err_msg=name)
        np.testing.assert_array_equal(tool.attrs["surviving_low"], mine.surviving["low"])
    # The right ear's own loss is recorded beside the left's, and read back.
    loss = quorvex.HearingLoss(ihc_loss_db={1000: 20})
    quorvex.run_population(**dict(given, hearing_loss=(None, loss)), output=tmp_path / "impaired.nc")
    back = quorvex.open_population(tmp_path / "impaired.nc")
    assert (back.sound.hearing_loss, back.sound.right_hearing_loss) == (None, loss.text)
    with xr.open_dataset(tmp_path / "impaired.nc") as impaired:
        assert impaired.attrs["right_hearing_loss"] == loss.text and "hearing_loss" not in impaired.attrs


@pytest.mark.parametrize("given, error, message", [
    (dict(sound=(tones()[:, 0], tones()[:700, 1])), ValueError,
     r"sound's ears are of two lengths, 800 samples \(left\) and 700 \(right\)"),
    (dict(sound=np.column_stack((tones(), tones()[:, :1]))), ValueError,
     r"sound holds 3 channels of 800 samples .* one channel \(one ear\) or two"),
    (dict(sound=tones()[:, 0], hearing_loss=(None, quorvex.HearingLoss(audiogram={1000: 20}))), ValueError,
     r"hearing_loss gives a value per ear, but the sound has one channel"),
    (dict(sound=tones()[:, 0], surviving={"left": {"low": 0.5}}), ValueError,
     r"surviving gives a value per ear, but the sound has one channel"),
    (dict(sound=tones(), hearing_loss=(None, None, None)), ValueError,
     r"hearing_loss holds 3 values: give one for both ears or two, \(left, right\)"),
    (dict(sound=tones(), surviving={"left": {"low": 0.5}, "both": {}}), ValueError,
     r"surviving names \['both'\] beside its ears"),
    (dict(sound=tones(), surviving={"right": {"low": 2}}), ValueError, r"surviving\['low'\] is 2"),
])
def test_ears_it_cannot_have_are_refused_before_any_fibre_runs(given, error, message):
    calls = []
    with pytest.raises(error, match=message):
        quorvex.run_population(sound_rate=RATE, level_db=60, cfs=CFS, fibers_per_class=PER_CLASS,
                               progress=lambda done, total: calls.append(done), **given)
    assert calls == []


def test_two_files_of_two_rates_are_refused(tmp_path):
    write_wav(tmp_path / "left.wav", tones()[:, :1])
    with wave.open(str(tmp_path / "right.wav"), "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(22050)
        file.writeframes(np.zeros(800, dtype="<i2").tobytes())
    with pytest.raises(ValueError, match=r"two rates, 16000 Hz \(left\) and 22050 Hz \(right\)"):
        quorvex.run_population(sound=(tmp_path / "left.wav", tmp_path / "right.wav"), level_db=60, cfs=CFS,
                               fibers_per_class=PER_CLASS, progress=False)
