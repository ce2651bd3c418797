"""quorvex.open_population reads back the result files of Python and of the tool, and the
tool's --spike-table is the spike table of the result it writes."""

import subprocess

import numpy as np
import pytest

import quorvex
from conftest import tone_burst

CFS = [500.0, 2000.0]
PER_CLASS = (1, 1, 2)
OPTIONS = dict(nrep=2, bin_samples=40, seed=9)


@pytest.fixture(scope="module")
def drives():
    return np.stack([tone_burst(frequency_hz=cf, level_v=0.01, nrep=2) for cf in CFS])


@pytest.fixture(scope="module")
def result(drives):
    return quorvex.run_population(drives, CFS, PER_CLASS, progress=False, **OPTIONS)


def assert_same(read, expected, rates=True):
    for name in ("index", "cf_index", "cf", "fiber_class", "index_in_class", "seed"):
        np.testing.assert_array_equal(getattr(read.fibers, name), getattr(expected.fibers, name), err_msg=name)
    names = ["spike_times", "spike_offsets", "finished", "cfs"] + (["mean_rate", "psth"] if rates else [])
    for name in names:
        got, want = getattr(read, name), getattr(expected, name)
        assert got.dtype == want.dtype, name
        np.testing.assert_array_equal(got, want, err_msg=name)
    if not rates:
        assert read.mean_rate is None and read.psth is None
    for name in ("complete", "stim_samples", "bin_samples", "bin_width", "sample_period", "nrep", "power_law",
                 "seed", "bins"):
        assert getattr(read, name) == getattr(expected, name), name


def test_python_files_read_back_as_the_result(result, drives, tmp_path):
    result.to_xarray().to_netcdf(tmp_path / "whole.nc")
    assert_same(quorvex.open_population(tmp_path / "whole.nc"), result)
    quorvex.run_population(drives, CFS, PER_CLASS, progress=False, output=tmp_path / "spikes.nc", spikes_only=True,
                           **OPTIONS)
    spikes = quorvex.open_population(str(tmp_path / "spikes.nc"))
    assert_same(spikes, result, rates=False)
    assert "mean_rate" not in spikes.to_xarray()


@pytest.fixture(scope="module")
def tool_files(quorvex_cli, drives, tmp_path_factory):
    """The tool's files of the same population's fibres 1 to 6: MAT 5, MAT 7.3
    spikes-only, NetCDF, each with its spike table."""
    scipy_io = pytest.importorskip("scipy.io")
    folder = tmp_path_factory.mktemp("tool")
    scipy_io.savemat(folder / "drives.mat", {"px": drives, "cf": np.array(CFS)})
    common = [quorvex_cli, "population", "--input", str(folder / "drives.mat"), "--fibers", "1,1,2", "--nrep", "2",
              "--bin", "40", "--seed", "9", "--first-fiber", "1", "--fiber-count", "6", "--quiet"]
    runs = {"v5.mat": [], "v73.mat": ["--mat-version", "7.3", "--spikes-only"], "pop.nc": []}
    for name, extra in runs.items():
        subprocess.run(common + ["--output", str(folder / name), "--spike-table", str(folder / (name + ".csv"))]
                       + extra, check=True, capture_output=True)
    return folder


@pytest.mark.parametrize("name, rates", [("v5.mat", True), ("v73.mat", False), ("pop.nc", True)])
def test_the_tools_files_read_back_as_the_same_slice(drives, tool_files, name, rates):
    pytest.importorskip("h5py")
    part = quorvex.run_population(drives, CFS, PER_CLASS, progress=False, first_fiber=1, fiber_count=6, **OPTIONS)
    assert_same(quorvex.open_population(tool_files / name), part, rates=rates)


@pytest.mark.parametrize("name", ["v5.mat", "v73.mat", "pop.nc"])
def test_the_tools_spike_table_is_the_results(tool_files, name):
    pytest.importorskip("h5py")
    table = quorvex.open_population(tool_files / name).spike_table()
    with open(tool_files / (name + ".csv")) as file:
        assert file.readline() == "fiber,time\n"
        fiber, time = np.loadtxt(file, delimiter=",", unpack=True, dtype=np.float64)
    assert table.time.size > 20
    np.testing.assert_array_equal(fiber, table.fiber)
    np.testing.assert_array_equal(time, table.time)


@pytest.mark.parametrize("name, content, message", [
    ("pop.txt", b"", "names neither a NetCDF file"),
    ("other.mat", None, "is not a population's MAT file"),
])
def test_files_that_are_no_population_are_refused(tmp_path, name, content, message):
    target = tmp_path / name
    if content is None:
        pytest.importorskip("scipy.io").savemat(target, {"px": np.zeros((1, 4))})
    else:
        target.write_bytes(content)
    with pytest.raises(ValueError, match=message):
        quorvex.open_population(target)


def test_offsets_that_do_not_index_the_times_are_refused(result, tmp_path):
    ds = result.to_xarray()
    ds["spike_offsets"] = ("fiber_edge", ds["spike_offsets"].values[::-1].copy())
    ds.to_netcdf(tmp_path / "broken.nc")
    with pytest.raises(ValueError, match="broken.nc: its spike_offsets do not index its"):
        quorvex.open_population(tmp_path / "broken.nc")


@pytest.mark.parametrize("name, extra", [("s.mat", []), ("s73.mat", ["--mat-version", "7.3"]), ("s.nc", [])])
def test_a_sound_runs_file_reads_back_with_its_sound(quorvex_cli, tmp_path, name, extra):
    soundfile = pytest.importorskip("soundfile")
    pytest.importorskip("h5py")
    soundfile.write(tmp_path / "tone.wav", 0.1 * np.sin(2 * np.pi * 1000 * np.arange(1600) / 16000), 16000)
    subprocess.run([quorvex_cli, "population", "--sound", str(tmp_path / "tone.wav"), "--level-db", "60", "--cf",
                    "1000", "--fibers", "0,0,1", "--cochlea", "nonlinear", "--quiet", "--output",
                    str(tmp_path / name)] + extra, check=True, capture_output=True)
    read = quorvex.open_population(tmp_path / name)
    assert read.sound == quorvex.population.SoundSource(file=str(tmp_path / "tone.wav"), rate=16000.0,
                                                        species="cat", cochlea="nonlinear", level_db=60.0)


# Written along time: blocks of the result (every fibre over the bins that end in a block,
# in the last repetition, with the spikes before the block's end) through the core's
# writer, as a run through time hands them over.
def write_along_time(path, result, pattern, stop_after=None):
    fibers, bins, width = len(result.fibers), result.bins, result.bin_samples
    stim = result.stim_samples
    row = int(stim * result.nrep)
    file = quorvex._core.NetcdfFile(
        str(path).encode(), str(path), np.asarray(result.cfs), *PER_CLASS, result.nrep, result.sample_period,
        quorvex.PowerLaw.exact, result.seed, width, int(result.fibers.index[0]), fibers, row, False, along_time=True)
    ends = np.minimum((np.arange(bins) + 1) * width, stim) + (row - stim)  # each bin's last sample, + 1
    sample, bin_, block = 0, 0, 0
    while sample < row and (stop_after is None or block < stop_after):
        end = min(row, sample + pattern[block % len(pattern)])
        bin_end = int(np.searchsorted(ends, end, side="right"))
        fiber, time = [], []
        for f in range(fibers):
            t = result.spikes(f)
            t = t[(t >= sample * result.sample_period) & (t < end * result.sample_period)]
            fiber.append(np.full(t.size, f, dtype=np.uint32))
            time.append(t)
        file.write_block(bin_, result.mean_rate[:, bin_:bin_end], result.psth[:, bin_:bin_end], sample, end - sample,
                         np.concatenate(fiber), np.concatenate(time))
        sample, bin_, block = end, bin_end, block + 1
    complete = sample == row
    file.finish(result.spike_offsets, np.full(fibers, int(complete), dtype=np.uint8), complete)
    return sample * result.sample_period, bin_


@pytest.mark.parametrize("pattern", [[40], [1, 17, 300, 3, 999]])
def test_a_file_written_along_time_reads_as_the_result(result, tmp_path, pattern):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    path = tmp_path / "along.nc"
    write_along_time(path, result, pattern)
    with xr.open_dataset(path) as ds:
        xr.testing.assert_identical(ds.load(), result.to_xarray())
    assert_same(quorvex.open_population(path), result)
    table = result.spike_table()
    events = quorvex.read_spike_events(path)
    np.testing.assert_array_equal(events.fiber, table.fiber)
    np.testing.assert_array_equal(events.time, table.time)
    assert events.fiber.dtype == table.fiber.dtype
    # A window: the table's spikes in it, from the segments that reach it.
    window = (table.time >= 0.011) & (table.time < 0.027)
    part = quorvex.read_spike_events(path, start=0.011, stop=0.027)
    np.testing.assert_array_equal(part.fiber, table.fiber[window])
    np.testing.assert_array_equal(part.time, table.time[window])


def test_a_file_stopped_along_time_holds_what_it_reached(result, tmp_path):
    pytest.importorskip("netCDF4")
    path = tmp_path / "stopped.nc"
    # Blocks of 1000 samples: two repetitions of 2000 samples, stopped midway in the second.
    reached, bins = write_along_time(path, result, [1000], stop_after=3)
    assert 0 < bins < result.bins
    read = quorvex.open_population(path)
    assert not read.complete and not read.finished.any()
    # The bins not reached: no rate, no spike counted; the result is whole to xarray.
    np.testing.assert_array_equal(read.mean_rate[:, :bins], result.mean_rate[:, :bins])
    np.testing.assert_array_equal(read.psth[:, :bins], result.psth[:, :bins])
    assert np.isnan(read.mean_rate[:, bins:]).all() and not read.psth[:, bins:].any()
    assert read.to_xarray().sizes["time"] == result.bins
    for f in range(len(result.fibers)):
        t = result.spikes(f)
        np.testing.assert_array_equal(read.spikes(f), t[t < reached])
    import netCDF4

    with netCDF4.Dataset(path) as ds:
        assert ds.getncattr("written_to_s") == reached
    table = result.spike_table()
    events = quorvex.read_spike_events(path)
    np.testing.assert_array_equal(events.time, table.time[table.time < reached])


def test_spike_events_of_a_file_written_fibre_by_fibre_are_refused(result, tmp_path):
    pytest.importorskip("netCDF4")
    result.to_xarray().to_netcdf(tmp_path / "held.nc")
    with pytest.raises(ValueError, match=r"held\.nc: was written fibre by fibre and has no events table"):
        quorvex.read_spike_events(tmp_path / "held.nc")


# run_population(output=..., along_time=True): the engine's own blocks as it runs, over
# rows of several of its steps, for drives and a sound, on one thread and on three.
@pytest.fixture(scope="module")
def long_drives():
    return np.stack([tone_burst(frequency_hz=cf, level_v=0.01, nrep=50) for cf in CFS])  # 1 s


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("given", ["drives", "sound"])
def test_a_run_written_along_time_is_the_run(long_drives, tmp_path, threads, given):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    if given == "drives":
        source = dict(drives=long_drives)
    else:
        t = np.arange(8000) / 16000
        source = dict(sound=0.1 * np.sin(2 * np.pi * 1000 * t) * (t > 0.1), sound_rate=16000, level_db=60,
                      cochlea="linear")
    options = dict(cfs=CFS, fibers_per_class=PER_CLASS, threads=threads, progress=False, bin_samples=500, seed=9,
                   **source)
    held = quorvex.run_population(**options)
    assert quorvex.run_population(output=tmp_path / "along.nc", along_time=True, **options) is None
    with xr.open_dataset(tmp_path / "along.nc") as ds:
        xr.testing.assert_identical(ds.load(), held.to_xarray())
    table = held.spike_table()
    events = quorvex.read_spike_events(tmp_path / "along.nc")
    np.testing.assert_array_equal(events.fiber, table.fiber)
    np.testing.assert_array_equal(events.time, table.time)
    with pytest.raises(ValueError, match="along_time applies to an output file only"):
        quorvex.run_population(along_time=True, **options)


def test_a_run_along_time_interrupted_keeps_what_it_reached(long_drives, tmp_path):
    pytest.importorskip("netCDF4")
    import netCDF4

    options = dict(drives=long_drives, cfs=CFS, fibers_per_class=PER_CLASS, threads=2, bin_samples=500, seed=9)
    held = quorvex.run_population(progress=False, **options)

    def interrupt(done, total):
        if 2 * done >= total:  # Ctrl-C about halfway
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        quorvex.run_population(output=tmp_path / "stopped.nc", along_time=True, progress=interrupt, **options)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["stopped.nc"]
    with netCDF4.Dataset(tmp_path / "stopped.nc") as ds:
        assert ds.getncattr("complete") == 0
        reached = float(ds.getncattr("written_to_s"))
    read = quorvex.open_population(tmp_path / "stopped.nc")
    assert not read.complete
    # However far it reached: the bins it wrote are the run's, the rest no rate.
    bins = int((~np.isnan(read.mean_rate[0])).sum())
    np.testing.assert_array_equal(read.mean_rate[:, :bins], held.mean_rate[:, :bins])
    np.testing.assert_array_equal(read.psth[:, :bins], held.psth[:, :bins])
    assert np.isnan(read.mean_rate[:, bins:]).all()
    for f in range(len(held.fibers)):
        t = held.spikes(f)
        np.testing.assert_array_equal(read.spikes(f), t[t < reached])
