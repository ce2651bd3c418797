"""quorvex.run_population: each fibre is quorvex.synapse with its seed, binned; slices,
shared drives, the xarray conversion, refusals and Ctrl-C."""

import os
import signal
import stat
import subprocess
import threading
import time

import numpy as np
import pytest

import quorvex
from conftest import tone_burst
from output_cases import REFUSED, SOUND_OPTIONS, listing, tool_population, write_wav

CFS = [500.0, 1000.0, 4000.0]
PER_CLASS = (1, 2, 1)


@pytest.fixture(scope="module")
def drives():
    return np.stack([tone_burst(frequency_hz=cf, nrep=2) for cf in CFS])


def binned(values, bin_samples):
    """Sums over each bin of bin_samples samples, added in increasing sample order, and the bins' sizes."""
    bins = -(-values.size // bin_samples)
    sums = np.zeros(bins)
    sizes = np.zeros(bins)
    for j in range(bin_samples):
        index = np.arange(bins) * bin_samples + j
        inside = index < values.size
        sums[inside] += values[index[inside]]
        sizes[inside] += 1
    return sums, sizes


@pytest.mark.parametrize("bin_samples", [1, 7])
def test_each_fibre_is_its_single_fibre_run_binned(drives, bin_samples):
    r = quorvex.run_population(drives, CFS, PER_CLASS, nrep=2, power_law="approximate", seed=11,
                               bin_samples=bin_samples, threads=3, progress=False)
    assert r.complete and r.finished.all()
    assert len(r.fibers) == 12 and r.mean_rate.shape == (12, r.bins) and r.psth.dtype == np.uint32
    np.testing.assert_array_equal(r.fibers.cf_index, np.repeat([0, 1, 2], 4))
    np.testing.assert_array_equal(r.fibers.fiber_class, np.tile([1, 2, 2, 3], 3))
    np.testing.assert_array_equal(r.fibers.index_in_class, np.tile([0, 0, 1, 0], 3))
    for f in range(len(r.fibers)):
        seed = int(r.fibers.seed[f])
        assert seed == quorvex.fiber_seed(11, int(r.fibers.cf_index[f]), int(r.fibers.fiber_class[f]),
                                          int(r.fibers.index_in_class[f]))
        one = quorvex.synapse(drives[r.fibers.cf_index[f]], r.fibers.cf[f], nrep=2, power_law="approximate",
                              fiber_class=int(r.fibers.fiber_class[f]), seed=seed)
        rate_sums, sizes = binned(one.mean_rate, bin_samples)
        psth_sums, _ = binned(one.psth, bin_samples)
        np.testing.assert_array_equal(r.mean_rate[f], rate_sums / sizes)
        np.testing.assert_array_equal(r.psth[f], psth_sums)
        np.testing.assert_array_equal(r.spikes(f), one.spike_times)
    assert len(set(r.fibers.seed.tolist())) == 12


def test_slices_and_thread_counts_give_the_whole(drives):
    options = dict(nrep=2, power_law="approximate", seed=5, bin_samples=10, progress=False)
    whole = quorvex.run_population(drives, CFS, PER_CLASS, threads=1, **options)
    parts = [quorvex.run_population(drives, CFS, PER_CLASS, first_fiber=start, fiber_count=5, threads=4, **options)
             for start in (0, 5, 10)]
    assert [len(p.fibers) for p in parts] == [5, 5, 2]
    joined = quorvex.PopulationResult.concatenate(parts)
    for name in ("mean_rate", "psth", "spike_times", "spike_offsets", "finished"):
        np.testing.assert_array_equal(getattr(joined, name), getattr(whole, name), err_msg=name)
    np.testing.assert_array_equal(joined.fibers.seed, whole.fibers.seed)
    np.testing.assert_array_equal(joined.fibers.index, np.arange(12))


def test_one_shared_drive_is_every_row(drives):
    shared = drives[1]
    options = dict(nrep=2, power_law="approximate", seed=2, progress=False)
    one = quorvex.run_population(shared, CFS, (0, 1, 1), **options)
    each = quorvex.run_population(np.stack([shared] * 3), CFS, {"medium": 1, "high": 1}, **options)
    np.testing.assert_array_equal(one.mean_rate, each.mean_rate)
    np.testing.assert_array_equal(one.spike_times, each.spike_times)


def test_progress_reaches_the_total(drives):
    seen = []
    quorvex.run_population(drives, CFS, PER_CLASS, nrep=2, power_law="approximate",
                           progress=lambda done, total: seen.append((done, total)))
    assert seen and seen[-1] == (12, 12)
    assert all(total == 12 for _, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)


def test_to_xarray_holds_everything(drives):
    xr = pytest.importorskip("xarray")
    r = quorvex.run_population(drives, CFS, PER_CLASS, nrep=2, power_law="approximate", seed=3, bin_samples=20,
                               progress=False)
    ds = r.to_xarray()
    assert isinstance(ds, xr.Dataset)
    assert ds.mean_rate.dims == ("fiber", "time") and ds.psth.dims == ("fiber", "time")
    np.testing.assert_array_equal(ds.mean_rate.values, r.mean_rate)
    np.testing.assert_array_equal(ds.psth.values, r.psth)
    np.testing.assert_array_equal(ds.cf.values, r.fibers.cf)
    np.testing.assert_array_equal(ds.seed.values, r.fibers.seed)
    assert list(ds.fiber_class.values[:4]) == ["low", "medium", "medium", "high"]
    np.testing.assert_allclose(ds.time.values, np.arange(r.bins) * 20e-5)
    np.testing.assert_array_equal(ds.spike_times.values, r.spike_times)
    assert ds.attrs["population_seed"] == 3 and ds.attrs["power_law"] == "approximate"
    # Selecting by label works as users will: the high fibres at 4 kHz.
    high = ds.where((ds.fiber_class == "high") & (ds.cf == 4000.0), drop=True)
    np.testing.assert_array_equal(high.fiber.values, [11])


@pytest.mark.parametrize(
    "overrides, error, message",
    [
        (dict(cfs=[500.0, 79.0, 4000.0]), ValueError, "cf (= 79.0 Hz) must be between 80 Hz and 40 kHz"),
        (dict(nrep=0), ValueError, "nrep must be greater that 0."),
        (dict(fibers_per_class=(1, 2)), ValueError, "fibers_per_class must hold three counts"),
        (dict(fibers_per_class=10), TypeError, "fibers_per_class takes three counts, the low, medium and high fibres "
                                               "at each CF, such as (10, 10, 10) or {'high': 10}; not 10"),
        (dict(fibers_per_class="111"), TypeError, "fibers_per_class takes three counts"),
        (dict(fibers_per_class={"hi": 2}), ValueError, "fibers_per_class names unknown classes"),
        (dict(fibers_per_class=(1, -1, 0)), ValueError, "fibers_per_class must be at least 0"),
        (dict(bin_samples=0), ValueError, "bin_samples must be at least 1"),
        (dict(power_law="fast"), ValueError,
         "power_law must be 'exact' or 'approximate' (or 1 or 0), the power-law adaptation's form, not 'fast'"),
        # A sample period the run refuses is named, not taken for exabytes of spike times.
        (dict(sample_period=3e-5), ValueError, "sample_period must be 1/(10000*r) seconds"),
        (dict(sample_period=float("inf")), ValueError, "sample_period must be 1/(10000*r) seconds"),
        (dict(sample_period=float("nan")), ValueError, "sample_period must be 1/(10000*r) seconds"),
        (dict(sample_period=1e300), ValueError, "sample_period must be 1/(10000*r) seconds"),
        (dict(sample_period=5e-11), ValueError, "sample_period (= 5e-11 s, a drive at 20 GHz) is too short for the fibres at cf 500 Hz: their rate reduction to 10 kHz "
         "takes at most 1048576 drive samples to one, a sample_period of at least 9.53674e-11 s (10.4858 GHz)."),
        (dict(drives=np.zeros((2, 100))), ValueError,
         "The drive has 2 rows: it needs one row per CF (3) or a single row shared by all CFs."),
        (dict(drives=np.zeros((3, 1)), nrep=1), ValueError,
         "px must be a row vector of at least 2 samples; this drive has 1 sample"),
        (dict(drives=np.zeros((3, 4, 5))), ValueError, "drives must be one row"),
        (dict(drives=np.ma.masked_array(np.zeros((3, 100)), mask=np.eye(3, 100))), ValueError,
         "drives is a masked array with 3 masked samples, which would be read as the values under the mask: fill "
         "them (drives.filled(0)) or drop them (drives.compressed()) first."),
        # The tool's and Octave's cap on threads.
        (dict(threads=4097), ValueError, "threads must be from 0 to 4096 (got 4097)"),
        (dict(threads=10**9), ValueError, "threads must be from 0 to 4096 (got 1000000000)"),
        (dict(sample_period=10**400), ValueError, "sample_period (a whole number of 401 digits) is beyond the largest "
                                                  "double"),
        # An empty slice, held or streamed, is no complete result of nothing.
        (dict(first_fiber=12), ValueError, "first_fiber 12 is past the population's last fibre: 12 fibres"),
        (dict(fiber_count=0), ValueError, "fiber_count: a slice needs at least one fibre of the population's 12"),
        (dict(fiber_count=0, output="empty.nc"), ValueError, "fiber_count: a slice needs at least one fibre"),
        # Terabytes of results: refused before anything is allocated, with what shrinks it.
        (dict(fibers_per_class=(10**8, 10**8, 10**8)), MemoryError, "the run needs about"),
    ],
)
def test_bad_populations_are_refused(drives, overrides, error, message, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # where a streamed case would write
    kwargs = dict(drives=drives, cfs=CFS, fibers_per_class=PER_CLASS, nrep=2, progress=False)
    kwargs.update(overrides)
    with pytest.raises(error) as caught:
        quorvex.run_population(**kwargs)
    assert str(caught.value).startswith(message)


def test_a_run_past_the_memory_says_what_makes_it_smaller(drives):
    with pytest.raises(MemoryError) as caught:
        quorvex.run_population(drives, CFS, (10**8, 0, 0), nrep=2, progress=False)
    said = str(caught.value)
    assert "fibres of" in said and "threads' working memory" in said
    assert "bin_samples" in said and "first_fiber, fiber_count" in said and "check_memory=False" in said
    assert 'Stream the result to a file as it is made (output="NAME.nc"), or make it smaller' in said
    # A streamed run keeps no result: streaming is no way out of its refusal (80 TB of
    # drive, past any machine's memory).
    from quorvex.population import population_memory
    refusal = population_memory((1, 10**13), np.array([1000.0]), (1, 0, 0), 1, 1e-5, 1, 1, 0, 1, streamed=True)[1]
    assert "output=" not in refusal and "Make it smaller with wider bins" in refusal


def test_ctrl_c_stops_a_population_promptly():
    """Ctrl-C once the first fibres have finished (the progress report says so, on the
    calling thread): the run stops with KeyboardInterrupt long before its end, within a
    bound no busy machine misses."""
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    px = tone_burst(duration_s=1.0)
    signalled = {}

    def progress(done, total):
        if done >= 1 and not signalled:
            signalled.update(done=done, total=total, at=time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

    # Ctrl-C as Python at a terminal takes it. A process started in the background of a
    # shell (`ctest ... &`, a CI runner) inherits SIGINT ignored, and Python then leaves it
    # ignored: the signal would be lost and the run would go on to its end.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            # 6000 fibres of 1 s on two threads: seconds of work on an idle machine, far
            # past the first report.
            quorvex.run_population(px, np.linspace(500, 8000, 200), (10, 10, 10), threads=2, bin_samples=1000,
                                   progress=progress)
    finally:
        signal.signal(signal.SIGINT, previous)
    elapsed = time.monotonic() - signalled["at"]
    assert signalled["done"] < signalled["total"]
    assert elapsed < 30.0, f"the run went on {elapsed:.1f} s after Ctrl-C"


def test_a_row_beyond_one_volt_warns_with_its_row_and_cf_and_runs(drives):
    loud = drives.copy()
    loud[1] *= 1000  # a potential in mV
    with pytest.warns(quorvex.QuorvexWarning, match=r"^drive row 2 of 3 \(cf 1000 Hz\): px reaches ") as caught:
        r = quorvex.run_population(loud, CFS, PER_CLASS, nrep=2, bin_samples=50)
    assert [w.message.identifier for w in caught] == ["quorvex:px:implausible"]
    assert r.complete and r.psth.dtype == np.uint32


def test_a_nan_names_its_row_and_cf(drives):
    bad = drives.copy()
    bad[2, 7] = np.nan
    with pytest.raises(ValueError, match=r"^drive row 3 of 3 \(cf 4000 Hz\): px must hold finite values: sample 8 is NaN"):
        quorvex.run_population(bad, CFS, PER_CLASS, nrep=2)


# Streamed to NetCDF: the file opens in xarray as the in-memory result's to_xarray(),
# attributes, classes and all; spikes only leaves the rows out; a refused run, an
# interrupted one or a failed write leaves nothing under the target's name.
@pytest.mark.parametrize("slice_", [dict(), dict(first_fiber=2, fiber_count=7)])
def test_output_streams_a_file_that_opens_as_to_xarray(drives, tmp_path, slice_):
    xr = pytest.importorskip("xarray")
    options = dict(bin_samples=13, seed=8, threads=3, progress=False, **slice_)
    expected = quorvex.run_population(drives, CFS, (1, 1, 2), **options).to_xarray()
    target = tmp_path / "pop.nc"
    assert quorvex.run_population(drives, CFS, (1, 1, 2), output=target, **options) is None
    with xr.open_dataset(target) as streamed:
        xr.testing.assert_identical(streamed.load(), expected)
        for name in ("psth", "seed", "spike_offsets", "finished", "cf_index"):
            assert streamed[name].dtype == expected[name].dtype, name
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pop.nc"]


@pytest.mark.parametrize("umask, mode", [(0o022, 0o644), (0o002, 0o664), (0o077, 0o600)])
def test_output_gets_the_mode_a_new_file_would(drives, tmp_path, umask, mode):
    # As the tool's files: the umask's mode, not the temporary's 0600.
    previous = os.umask(umask)
    try:
        quorvex.run_population(drives, CFS, (1, 0, 0), progress=False, output=tmp_path / "pop.nc")
    finally:
        os.umask(previous)
    assert stat.S_IMODE(os.stat(tmp_path / "pop.nc").st_mode) == mode


def test_spikes_only_output_keeps_the_spikes_and_the_fibre_table(drives, tmp_path):
    xr = pytest.importorskip("xarray")
    expected = quorvex.run_population(drives, CFS, (1, 0, 1), seed=3, progress=False).to_xarray()
    quorvex.run_population(drives, CFS, (1, 0, 1), seed=3, progress=False, output=tmp_path / "s.nc",
                           spikes_only=True)
    with xr.open_dataset(tmp_path / "s.nc") as streamed:
        assert "mean_rate" not in streamed and "psth" not in streamed
        xr.testing.assert_identical(streamed.load(), expected.drop_vars(["mean_rate", "psth"]))


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(output="pop.mat"), ValueError, "output must name a NetCDF file, NAME.nc"),
        (dict(spikes_only=True), ValueError, "spikes_only applies to an output file only"),
        (dict(output="pop.nc", bin_samples=0), ValueError, "bin_samples"),
        (dict(output="pop.nc", sample_period=3e-5), ValueError, "sample_period"),
        (dict(output="missing/pop.nc"), OSError, ""),
    ],
)
def test_a_refused_output_leaves_no_file(drives, tmp_path, monkeypatch, arguments, error, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error, match=message):
        quorvex.run_population(drives, CFS, (1, 0, 1), progress=False, **arguments)
    assert list(tmp_path.iterdir()) == []


def test_an_interrupted_output_leaves_no_file(drives, tmp_path):
    def interrupt(done, total):
        if done > 0:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        quorvex.run_population(drives, CFS, (1, 1, 2), threads=1, progress=interrupt, output=tmp_path / "pop.nc")
    assert list(tmp_path.iterdir()) == []


# Where the result goes: the same rules in the tool and here (output_cases.py; Dask's in
# test_dask.py). A refused output changes nothing on disk; a link keeps standing, and the
# file it names gets the result.
def _write_through(face, quorvex_cli, folder, sound, output):
    if face == "tool":
        status, said = tool_population(quorvex_cli, folder, sound, output)
        assert status == 0, said
    else:
        quorvex.run_population(sound=folder / sound, output=folder / output, progress=False, **SOUND_OPTIONS)


@pytest.mark.parametrize("face", ["tool", "python"])
@pytest.mark.parametrize("case, setup, message", REFUSED, ids=[c[0] for c in REFUSED])
def test_an_output_that_would_overwrite_the_sound_or_cannot_take_the_result_is_refused(
        face, case, setup, message, quorvex_cli, tmp_path, monkeypatch):
    sound, output = setup(tmp_path)
    before = listing(tmp_path)
    if face == "tool":
        status, said = tool_population(quorvex_cli, tmp_path, sound, output)
        assert (status, said) == (1, f"quorvex-synapse population: {message}\n")
    else:
        monkeypatch.chdir(tmp_path)
        with pytest.raises(ValueError) as caught:
            quorvex.run_population(sound=sound, output=output, progress=False, **SOUND_OPTIONS)
        assert str(caught.value) == message
    assert listing(tmp_path) == before


@pytest.mark.parametrize("face", ["tool", "python"])
def test_an_output_link_keeps_standing_and_its_file_gets_the_result(face, quorvex_cli, tmp_path):
    write_wav(tmp_path / "sound.wav")
    (tmp_path / "results").mkdir()
    (tmp_path / "results" / "real.nc").write_bytes(b"old")
    os.symlink(os.path.join("results", "real.nc"), tmp_path / "out.nc")
    _write_through(face, quorvex_cli, tmp_path, "sound.wav", "out.nc")
    assert listing(tmp_path) == {
        "sound.wav": ("file", b"RIFF"),
        "results": ("folder",),
        "results/real.nc": ("file", b"\x89HDF"),
        "out.nc": ("link", os.path.join("results", "real.nc")),
    }


@pytest.mark.parametrize("low, high, count", [(125, 8000, 100), (80, 40000, 7), (1000, 1000, 3), (440, 880, 1)])
def test_cf_range_is_the_tools_cf_range_bit_for_bit(quorvex_cli, tmp_path, low, high, count):
    loadmat = pytest.importorskip("scipy.io").loadmat
    drive = tmp_path / "drive.csv"
    np.savetxt(drive, tone_burst(), fmt="%.17g")
    out = tmp_path / "pop.mat"
    subprocess.run([quorvex_cli, "population", "--input", str(drive), "--cf-range", f"{low}:{high}:{count}",
                    "--fibers", "1,0,0", "--spikes-only", "--quiet", "--output", str(out)],
                   check=True, capture_output=True)
    cfs = quorvex.cf_range(low, high, count)
    assert cfs.dtype == np.float64
    np.testing.assert_array_equal(cfs, loadmat(out)["cfs"].ravel())
    # And the population it names is the tool's: its fibres' CFs are those bits.
    pop = quorvex.run_population(tone_burst(), cfs, (1, 0, 0), progress=False)
    np.testing.assert_array_equal(pop.fibers.cf, loadmat(out)["cf"].ravel())


@pytest.mark.parametrize("args, error", [
    ((8000, 125, 3), ValueError), ((0, 8000, 3), ValueError), ((125, float("inf"), 3), ValueError),
    ((float("nan"), 8000, 3), ValueError), ((125, 8000, 0), ValueError), ((125, 8000, 2.5), TypeError),
    (("125", 8000, 3), TypeError),
])
def test_cf_range_refuses_what_is_no_range(args, error):
    with pytest.raises(error):
        quorvex.cf_range(*args)
