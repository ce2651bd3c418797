"""Sounds in Python: quorvex.read_sound (files written here by soundfile), quorvex.ihc_potential,
and populations from a sound, bit for bit the drives ihc_potential makes and the tool's
own population on the same file; every refusal with its message."""

import math
import os
import pathlib
import subprocess

import numpy as np
import pytest

import quorvex

soundfile = pytest.importorskip("soundfile")

RATE = 16000
CFS = [500.0, 1000.0, 4000.0]


def two_tones(n=480, rate=RATE):
    """30 ms of a 1 kHz tone with a 3 kHz one, within full scale."""
    t = np.arange(n) / rate
    return 0.3 * np.sin(2 * np.pi * 1000 * t) + 0.2 * np.sin(2 * np.pi * 3000 * t)


@pytest.fixture
def wav(tmp_path):
    path = tmp_path / "tones.wav"
    soundfile.write(path, two_tones(), RATE, subtype="PCM_16")
    return path


@pytest.mark.parametrize(
    "name, subtype, tolerance",
    [("int16.wav", "PCM_16", 1 / 32768), ("float.wav", "FLOAT", 1e-7), ("double.wav", "DOUBLE", 0.0),
     ("sound.flac", "PCM_16", 1 / 32768), ("sound.aiff", "PCM_24", 2 ** -23)],
)
def test_read_sound_gives_fractions_of_full_scale_at_the_files_rate(tmp_path, name, subtype, tolerance):
    x = two_tones()
    soundfile.write(tmp_path / name, x, 22050, subtype=subtype)
    samples, rate = quorvex.read_sound(tmp_path / name)
    assert rate == 22050.0
    assert samples.dtype == np.float64 and samples.shape == x.shape and samples.flags.c_contiguous
    assert np.max(np.abs(samples - x)) <= tolerance
    # A full scale of 100 dB SPL: a sample value of 1 is 2 Pa.
    pascals, _ = quorvex.read_sound(tmp_path / name, full_scale_db=100)
    np.testing.assert_allclose(pascals, 2 * samples, rtol=1e-15, atol=0)


def test_read_sound_refuses_what_is_no_sound_of_one_channel_and_what_claims_more_than_it_holds(tmp_path, wav):
    soundfile.write(tmp_path / "stereo.wav", np.zeros((100, 2)), RATE)
    whole = wav.read_bytes()
    (tmp_path / "cut.wav").write_bytes(whole[: len(whole) // 2])
    soundfile.write(tmp_path / "long.flac", two_tones(20000), RATE)
    flac = (tmp_path / "long.flac").read_bytes()
    (tmp_path / "cut.flac").write_bytes(flac[: len(flac) // 2])
    # The FLAC's stream information (after "fLaC" and the block's 4-byte header) ends its
    # bytes 10 to 17 with the 36-bit count of frames: 2**36 - 1 of them claimed, 512 GiB
    # of samples were they allocated on the header's word.
    claims = bytearray(flac)
    claims[21] |= 0x0F
    claims[22:26] = b"\xff\xff\xff\xff"
    (tmp_path / "claims.flac").write_bytes(bytes(claims))
    # A WAV's LIST chunk that claims 4 GB, and one whose first entry claims more than the
    # LIST, are refused before libsndfile parses them; found.wav and found.rf64, which the
    # fuzzer found, kept libsndfile's parser reading past their end for minutes.
    corpus = pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "sound_corpus"
    (tmp_path / "found.wav").write_bytes((corpus / "wav-list-hangs-libsndfile").read_bytes())
    (tmp_path / "found.rf64").write_bytes((corpus / "rf64-list-entry-hangs-libsndfile").read_bytes())
    with soundfile.SoundFile(tmp_path / "titled.wav", "w", RATE, 1, subtype="PCM_16") as titled:
        titled.title = "two tones"
        titled.write(two_tones())
    assert quorvex.read_sound(tmp_path / "titled.wav")[0].shape == two_tones().shape
    titled = (tmp_path / "titled.wav").read_bytes()
    at = titled.index(b"LIST")
    assert titled[at + 8:at + 12] == b"INFO"
    (tmp_path / "list.wav").write_bytes(titled[:at + 4] + b"\x74\x61\x02\xff" + titled[at + 8:])
    (tmp_path / "entry.wav").write_bytes(titled[:at + 16] + b"\x00\x00\xff\xff" + titled[at + 20:])
    (tmp_path / "text.wav").write_text("0.1,0.2\n")
    (tmp_path / "empty.wav").write_bytes(b"")
    (tmp_path / "folder.wav").mkdir()
    os.mkfifo(tmp_path / "fifo.wav")
    cases = {
        "stereo.wav": "holds 2 channels",
        "cut.wav": "is a truncated or damaged sound file",
        "cut.flac": "is a truncated or damaged sound file|is a damaged sound file",
        "claims.flac": "is a truncated or damaged sound file|is a damaged sound file",
        "list.wav": "is a truncated or damaged sound file: its LIST chunk at byte .* claims 4278346100 bytes, past the "
                    "end of the file",
        "found.wav": "is a truncated or damaged sound file: its LIST chunk at byte 52 claims 4278346100 bytes",
        "found.rf64": "is a truncated or damaged sound file: its .* entry at byte 20 claims 4294967288 bytes, past the "
                      "end of the LIST chunk around it",
        "entry.wav": "is a truncated or damaged sound file: its .* entry at byte .* claims 4294901760 bytes, past the "
                     "end of the LIST chunk around it",
        "text.wav": "is not a sound file that libsndfile reads",
        "empty.wav": "is empty",
        "folder.wav": "is a directory, not a sound file",
        "fifo.wav": "is not a regular file",
        "missing.wav": "cannot be opened for reading",
    }
    for name, says in cases.items():
        with pytest.raises(ValueError, match=says) as caught:
            quorvex.read_sound(tmp_path / name)
        assert str(caught.value).startswith(str(tmp_path / name) + ": "), name
    # The calibration is checked before the file is opened.
    for full_scale, shown in ((201, "201"), (-20.5, "-20.5"), (float("nan"), "NaN")):
        with pytest.raises(ValueError) as caught:
            quorvex.read_sound(tmp_path / "missing.wav", full_scale_db=full_scale)
        assert str(caught.value) == f"full_scale_db (= {shown}) must be between -20 and 200 dB SPL."


def test_ihc_potential_is_one_row_per_cf_at_the_models_rate(wav):
    samples, rate = quorvex.read_sound(wav)
    rows = quorvex.ihc_potential(samples, rate, CFS, level_db=60)
    assert rows.dtype == np.float64 and rows.shape == (3, 3000) and rows.flags.c_contiguous  # 30 ms at 100 kHz
    assert np.all(np.isfinite(rows))
    # The file's own path, with its level, is the same sound.
    np.testing.assert_array_equal(quorvex.ihc_potential(wav, None, CFS, level_db=60), rows)
    # Each row is that CF's alone, whatever the other CFs.
    np.testing.assert_array_equal(quorvex.ihc_potential(samples, rate, [1000.0], level_db=60)[0], rows[1])
    # Twice the model's rate gives twice the samples; the human front end another drive.
    assert quorvex.ihc_potential(samples, rate, CFS, level_db=60, sample_period=5e-6).shape == (3, 6000)
    human = quorvex.ihc_potential(samples, rate, CFS, level_db=60, species="human")
    assert human.shape == rows.shape and not np.array_equal(human, rows)
    # Without a level, pascals as given: the sound at its level in Pa is the same run.
    rms = math.sqrt(np.mean(samples ** 2))
    at60 = samples * (20e-6 * 10 ** 3 / rms)
    np.testing.assert_allclose(quorvex.ihc_potential(at60, rate, CFS), rows, rtol=1e-9, atol=1e-15)


def test_a_run_or_potential_past_the_memory_is_refused_from_the_files_header(tmp_path):
    # A FLAC file whose STREAMINFO claims 2**36 - 1 samples, the most its field states,
    # over the 480 it holds: a run of that length fits in no memory.
    soundfile.write(tmp_path / "long.flac", two_tones(), RATE, subtype="PCM_16")
    data = bytearray((tmp_path / "long.flac").read_bytes())
    assert data[:4] == b"fLaC"
    at = 8 + 10 + 3  # after the 36-bit count's first 4 bits: rate, channels, bits per sample
    data[at] |= 0x0F
    data[at + 1:at + 5] = b"\xff\xff\xff\xff"
    (tmp_path / "long.flac").write_bytes(bytes(data))
    arguments = dict(sound=tmp_path / "long.flac", level_db=60, cfs=[1000], fibers_per_class=(0, 0, 1),
                     progress=False)
    with pytest.raises(MemoryError, match=r"^the run needs about .* TB of memory at its peak.*1 fibres of "
                                          r"429496729594 bins"):
        quorvex.run_population(**arguments)
    # Unchecked, the file is read and found damaged: it holds less than it claims.
    with pytest.raises(ValueError, match=r"long\.flac: is a (truncated or )?damaged sound file"):
        quorvex.run_population(check_memory=False, **arguments)
    # ihc_potential's rows of that length, refused from the header too, not found damaged.
    with pytest.raises(MemoryError, match=r"^ihc_potential: the potential of 1 CFs x 429496729594 samples needs "
                                          r"3.4 TB of memory, more than the .*a coarser sample_period\.$"):
        quorvex.ihc_potential(tmp_path / "long.flac", None, [1000], level_db=60)


def test_bad_sounds_are_refused_with_clear_messages(wav, tmp_path):
    x = two_tones()
    # A file whose header says 1 Hz: no fibre would hear it (and it would be brought up
    # to the model's rate by a factor of 100 000).
    soundfile.write(tmp_path / "rate1.wav", x, 1, subtype="PCM_16")
    with_nan = x.copy()
    with_nan[41] = np.nan
    with_inf = x.copy()
    with_inf[7] = -np.inf
    cases = [
        (dict(sound=with_nan, sound_rate=RATE, level_db=60), ValueError, "42"),
        (dict(sound=with_inf, sound_rate=RATE, level_db=60), ValueError, "8"),
        (dict(sound=x, sound_rate=RATE, level_db=141), ValueError, "141|level"),
        (dict(sound=x, sound_rate=RATE, level_db=-21), ValueError, "-21|level"),
        # Named as here, and shown as given (not as the bound it passes).
        (dict(sound=x, sound_rate=RATE, level_db=140.0001), ValueError,
         r"^level_db \(= 140\.0001\) must be between -20 and 140 dB SPL\.$"),
        (dict(sound=x, sound_rate=10**400, level_db=60), ValueError, r"^sound_rate \(a whole number of 401 digits\)"),
        (dict(sound=x, sound_rate=0.0, level_db=60), ValueError, "ate"),
        (dict(sound=x, sound_rate=-RATE, level_db=60), ValueError, "ate"),
        (dict(sound=x, sound_rate=159.5, level_db=60), ValueError,
         r"^the sound's sample rate, 159\.5 Hz, is below 160 Hz: it holds nothing above its Nyquist frequency of "
         r"79\.75 Hz, below 80 Hz, the lowest CF there is"),
        (dict(sound=tmp_path / "rate1.wav", sound_rate=None, level_db=60), ValueError,
         r"^the sound's sample rate, 1 Hz, is below 160 Hz"),
        (dict(sound=np.zeros(480), sound_rate=RATE, level_db=60), ValueError, "silent|ilence"),
        (dict(sound=x[:1], sound_rate=RATE, level_db=60, sample_period=1e-4), ValueError, "at least one model sample"),
        (dict(sound=wav, sound_rate=None), ValueError, "is not calibrated"),
        (dict(sound=wav, sound_rate=RATE, level_db=60), ValueError, "sound_rate does not apply"),
        (dict(sound=x, sound_rate=None, level_db=60), ValueError, "sound_rate must be given"),
        (dict(sound=x, sound_rate=RATE, species="dog"), ValueError, "species must be cat or human"),
        (dict(sound=x.astype(complex), sound_rate=RATE), TypeError, "real double"),
    ]
    for arguments, error, says in cases:
        sound, rate = arguments.pop("sound"), arguments.pop("sound_rate")
        with pytest.raises(error, match=says):
            quorvex.ihc_potential(sound, rate, CFS, **arguments)
        with pytest.raises(error, match=says):
            quorvex.run_population(sound=sound, sound_rate=rate, cfs=CFS, fibers_per_class=(1, 0, 1),
                                   progress=False, **arguments)


def tiled(rows, nrep):
    return np.ascontiguousarray(np.tile(rows, (1, nrep)))


@pytest.mark.parametrize("species, first_fiber, fiber_count", [("cat", 0, None), ("human", 2, 5)])
def test_a_sound_population_is_the_population_on_the_drives_ihc_potential_makes(wav, species, first_fiber,
                                                                                 fiber_count):
    options = dict(cfs=CFS, fibers_per_class=(1, 1, 1), nrep=2, power_law="approximate", seed=3, bin_samples=10,
                   first_fiber=first_fiber, fiber_count=fiber_count, progress=False)
    from_sound = quorvex.run_population(sound=wav, level_db=60, species=species, threads=3, **options)
    drives = tiled(quorvex.ihc_potential(wav, None, CFS, level_db=60, species=species), 2)
    from_drives = quorvex.run_population(drives, threads=1, **options)
    for name in ("mean_rate", "psth", "spike_times", "spike_offsets", "finished"):
        np.testing.assert_array_equal(getattr(from_sound, name), getattr(from_drives, name), err_msg=name)
    np.testing.assert_array_equal(from_sound.fibers.seed, from_drives.fibers.seed)
    assert from_sound.stim_samples == 3000


def test_run_population_takes_exactly_one_of_drives_and_sound(wav):
    drives = quorvex.ihc_potential(wav, None, CFS, level_db=60)
    with pytest.raises(TypeError, match="exactly one of drives and sound"):
        quorvex.run_population(drives, CFS, (1, 0, 0), sound=wav, level_db=60, progress=False)
    with pytest.raises(TypeError, match="exactly one of drives and sound"):
        quorvex.run_population(cfs=CFS, fibers_per_class=(1, 0, 0), progress=False)
    with pytest.raises(TypeError, match="needs cfs and fibers_per_class"):
        quorvex.run_population(sound=wav, level_db=60, progress=False)
    with pytest.raises(TypeError, match="level_db applies to a sound"):
        quorvex.run_population(drives, CFS, (1, 0, 0), level_db=60, progress=False)


def test_the_tools_sound_population_is_pythons_bit_for_bit(quorvex_cli, tmp_path, wav):
    loadmat = pytest.importorskip("scipy.io").loadmat
    out = tmp_path / "pop.mat"
    subprocess.run(
        [quorvex_cli, "population", "--sound", str(wav), "--level-db", "65", "--species", "human", "--cf",
         "500,1000,4000", "--fibers", "1,0,2", "--nrep", "2", "--bin", "7", "--seed", "8", "--quiet", "--output",
         str(out)],
        check=True, capture_output=True)
    tool = loadmat(out)
    r = quorvex.run_population(sound=wav, level_db=65, species="human", cfs=CFS, fibers_per_class=(1, 0, 2), nrep=2,
                               bin_samples=7, seed=8, progress=False)
    np.testing.assert_array_equal(tool["meanRate"], r.mean_rate)
    np.testing.assert_array_equal(tool["psth"], r.psth)
    np.testing.assert_array_equal(tool["spikeTimes"].ravel(), r.spike_times)
    # Both record what the run was made from, by the same values.
    assert (str(tool["soundFile"][0]), str(tool["species"][0])) == (str(wav), "human") == (r.sound.file, r.sound.species)
    assert tool["soundRate"].item() == r.sound.rate == RATE and tool["levelDb"].item() == r.sound.level_db == 65
    assert "fullScaleDb" not in tool
    xr = pytest.importorskip("xarray")
    subprocess.run(
        [quorvex_cli, "population", "--sound", str(wav), "--level-db", "65", "--species", "human", "--cf",
         "500,1000,4000", "--fibers", "1,0,2", "--nrep", "2", "--bin", "7", "--seed", "8", "--quiet", "--output",
         str(tmp_path / "pop.nc")],
        check=True, capture_output=True)
    with xr.open_dataset(tmp_path / "pop.nc") as streamed:
        xr.testing.assert_identical(streamed.load(), r.to_xarray())


def test_a_sound_population_streams_to_netcdf_as_its_result_would_read(wav, tmp_path):
    xr = pytest.importorskip("xarray")
    options = dict(sound=wav, level_db=60, cfs=CFS, fibers_per_class=(1, 0, 1), nrep=2, bin_samples=10, seed=6,
                   progress=False)
    expected = quorvex.run_population(**options).to_xarray()
    target = tmp_path / "pop.nc"
    assert quorvex.run_population(output=target, **options) is None
    with xr.open_dataset(target) as streamed:
        xr.testing.assert_identical(streamed.load(), expected)
    default = quorvex.front_end.DEFAULT_COCHLEA
    assert {k: expected.attrs.get(k) for k in ("sound_file", "sound_rate_hz", "species", "cochlea", "level_db")} == dict(
        sound_file=str(wav), sound_rate_hz=RATE, species="cat", cochlea=default, level_db=60)
    # Samples in pascals have no file; a run on drives records no sound at all.
    samples, rate = quorvex.read_sound(wav)
    options.update(sound=samples, sound_rate=rate, level_db=None)
    in_pascals = quorvex.run_population(**options)
    assert in_pascals.sound == quorvex.population.SoundSource(file=None, rate=RATE, species="cat", cochlea=default,
                                                              level_db=None)
    attrs = in_pascals.to_xarray().attrs
    assert "sound_file" not in attrs and "level_db" not in attrs and attrs["sound_rate_hz"] == RATE
    assert quorvex.run_population(output=tmp_path / "pascals.nc", **options) is None
    with xr.open_dataset(tmp_path / "pascals.nc") as streamed:
        xr.testing.assert_identical(streamed.load(), in_pascals.to_xarray())
    drives = quorvex.ihc_potential(samples, rate, CFS)
    on_drives = quorvex.run_population(drives, CFS, (1, 0, 1), progress=False)
    assert on_drives.sound is None
    assert not {"sound_file", "sound_rate_hz", "species", "level_db"} & set(on_drives.to_xarray().attrs)


# A calibration that puts the sound above what the front end takes as pascals is refused
# where it is given, in that face's words, with the calibrations the samples allow (the
# tones' RMS is -11.87 dB re full scale: up to 151.87 dB SPL); a level just past 140 dB
# SPL is shown with the digits that keep it past.
@pytest.mark.parametrize(
    "full_scale, scale, said",
    [(200, 1.0, "200 puts the sound at 188.1 dB SPL RMS, above the 140 dB SPL a sound may reach; its samples allow "
                "{option} from -20 to 151.8."),
     (151.9, 1.0, "151.9 puts the sound at 140.03 dB SPL RMS, above the 140 dB SPL a sound may reach; its samples "
                  "allow {option} from -20 to 151.8."),
     (-20, 1e9, "-20 puts the sound at 148.1 dB SPL RMS, above the 140 dB SPL a sound may reach, and its samples "
                "are too loud for any {option} from -20 on; give {level} instead.")],
)
def test_a_full_scale_too_loud_for_the_front_end_says_which_calibrations_fit(quorvex_cli, tmp_path, full_scale, scale,
                                                                            said):
    path = tmp_path / "tones.wav"
    soundfile.write(path, two_tones() * scale, RATE, subtype="DOUBLE")
    with pytest.raises(ValueError) as caught:
        quorvex.read_sound(path, full_scale_db=full_scale)
    value, rest = said.replace("give {level}", "scale it with the front end's {level}").split(" ", 1)
    assert str(caught.value) == f"{path}: full_scale_db (= {value}) " + rest.format(option="full_scale_db",
                                                                                    level="level_db")
    done = subprocess.run([quorvex_cli, "population", "--sound", str(path), "--full-scale-db", str(full_scale),
                           "--cf", "1000", "--fibers", "1,0,0", "--output", str(tmp_path / "o.nc")],
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr.splitlines()[0]) == (
        2, f"quorvex-synapse population: {path}: --full-scale-db " + said.format(option="--full-scale-db",
                                                                                 level="--level-db"))
    # The highest calibration shown is taken.
    if "allow" in said:
        quorvex.read_sound(path, full_scale_db=151.8)


# A file name is the system's bytes, which need not be UTF-8 (a name from an old Latin-1
# disk, say). Python takes it in every form os.listdir, os.fsencode and pathlib give, and
# every record of it keeps the bytes: the name as text with U+FFFD for each byte that is
# no character, and beside it the bytes themselves (sound_file_bytes, soundFileBytes);
# a name that is UTF-8 is recorded as it is, with no bytes beside it.
LATIN1 = b"bad\xff\xfename.wav"


def _tool_record(cli, folder, sound, output, population=True):
    command = [cli, "population", "--sound", sound, "--level-db", "60", "--cf", "1000", "--fibers", "1,0,0", "--bin",
               "100"] if population else [cli, "--sound", sound, "--level-db", "60", "--cf", "1000"]
    subprocess.run(command + ["--output", output, "--quiet"], cwd=folder, check=True, capture_output=True, timeout=120)


def _netcdf_names(path):
    import xarray as xr

    with xr.open_dataset(path) as ds:
        raw = ds.attrs.get("sound_file_bytes")
        return ds.attrs["sound_file"], None if raw is None else bytes(np.asarray(raw, dtype=np.uint8))


def _mat_names(path):
    m = pytest.importorskip("scipy.io").loadmat(path)
    raw = m.get("soundFileBytes")
    return str(m["soundFile"][0]), None if raw is None else bytes(raw.ravel())


@pytest.mark.parametrize("record", ["tool population .nc", "tool population .mat", "tool .mat",
                                    "run_population output .nc", "to_xarray"])
@pytest.mark.parametrize("name, shown", [(LATIN1, "bad\ufffd\ufffdname.wav"), (b"tones.wav", "tones.wav")],
                         ids=["Latin-1", "UTF-8"])
def test_a_sound_files_name_is_recorded_so_that_its_bytes_come_back(quorvex_cli, tmp_path, monkeypatch, wav, record,
                                                                    name, shown):
    pytest.importorskip("xarray")
    if name != b"tones.wav":
        os.link(wav, os.path.join(os.fsencode(tmp_path), name))
    listed = os.fsdecode(name)  # as os.listdir gives it
    options = dict(sound=listed, level_db=60, cfs=[1000.0], fibers_per_class=(1, 0, 0), bin_samples=100,
                   progress=False)
    monkeypatch.chdir(tmp_path)
    if record == "to_xarray":
        attrs = quorvex.run_population(**options).to_xarray().attrs
        got = attrs["sound_file"], (bytes(attrs["sound_file_bytes"]) if "sound_file_bytes" in attrs else None)
    elif record == "run_population output .nc":
        quorvex.run_population(output="out.nc", **options)
        got = _netcdf_names(tmp_path / "out.nc")
    else:
        output = "out.nc" if record.endswith(".nc") else "out.mat"
        _tool_record(quorvex_cli, tmp_path, name, output, population=record.startswith("tool population"))
        got = (_netcdf_names if output.endswith(".nc") else _mat_names)(tmp_path / output)
    assert got == (shown, None if name == b"tones.wav" else name)


def test_python_takes_a_name_that_is_not_utf8_in_every_form(tmp_path, wav):
    os.link(wav, os.path.join(os.fsencode(tmp_path), LATIN1))
    (listed,) = [n for n in os.listdir(tmp_path) if n.startswith("bad")]
    expected = quorvex.read_sound(wav)
    rows = quorvex.ihc_potential(wav, None, CFS, level_db=60)
    for form in (tmp_path / listed, os.path.join(os.fsencode(tmp_path), LATIN1), str(tmp_path / listed)):
        samples, rate = quorvex.read_sound(form)
        np.testing.assert_array_equal(samples, expected[0])
        assert rate == expected[1]
        np.testing.assert_array_equal(quorvex.ihc_potential(form, None, CFS, level_db=60), rows)
    # Messages show such a byte as \xHH.
    with pytest.raises(ValueError) as caught:
        quorvex.read_sound(os.path.join(os.fsencode(tmp_path), b"gone\xff.wav"))
    assert str(caught.value) == f"{tmp_path}/gone\\xff.wav: cannot be opened for reading (No such file or directory)."
