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
