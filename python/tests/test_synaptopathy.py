"""quorvex.run_population(surviving=...): cochlear synaptopathy. The survivors are their
normal selves bit for bit, slices and files follow the survivors, and the tool's
--surviving gives the same fibres."""

import subprocess

import numpy as np
import pytest

import quorvex
from conftest import tone_burst

CFS = [500.0, 1000.0, 2000.0, 4000.0]
PER_CLASS = (4, 2, 3)
LOSS = {"low": 0.5, "medium": [1.0, 0.0, 0.5, 1.0]}


@pytest.fixture(scope="module")
def drives():
    return np.stack([tone_burst(frequency_hz=cf, nrep=2) for cf in CFS])


def identities(result):
    f = result.fibers
    return list(zip(f.cf_index.tolist(), f.fiber_class.tolist(), f.index_in_class.tolist()))


def test_each_survivor_is_its_normal_self_and_the_low_rate_fibres_are_halved(drives):
    options = dict(nrep=2, seed=17, bin_samples=25, power_law="approximate", progress=False)
    normal = quorvex.run_population(drives, CFS, PER_CLASS, **options)
    lossy = quorvex.run_population(drives, CFS, PER_CLASS, surviving=LOSS, threads=3, **options)
    assert lossy.complete
    # Low: 2 of 4 at each CF; medium: 2, 0, 1, 2; high: all 3.
    assert np.bincount(lossy.fibers.fiber_class, minlength=4)[1:].tolist() == [8, 5, 12]
    np.testing.assert_array_equal(lossy.fibers.index, np.arange(len(lossy.fibers)))
    at = {identity: f for f, identity in enumerate(identities(normal))}
    for f, identity in enumerate(identities(lossy)):
        n = at[identity]
        assert lossy.fibers.seed[f] == normal.fibers.seed[n]
        np.testing.assert_array_equal(lossy.mean_rate[f], normal.mean_rate[n])
        np.testing.assert_array_equal(lossy.psth[f], normal.psth[n])
        np.testing.assert_array_equal(lossy.spikes(f), normal.spikes(n))
    # The record of the loss: each class at every CF.
    np.testing.assert_array_equal(lossy.surviving["low"], [0.5] * 4)
    np.testing.assert_array_equal(lossy.surviving["medium"], LOSS["medium"])
    np.testing.assert_array_equal(lossy.surviving["high"], [1.0] * 4)
    assert normal.surviving is None and "surviving_low" not in normal.to_xarray().attrs


def test_slices_and_a_streamed_file_of_the_survivors(drives, tmp_path):
    options = dict(nrep=2, seed=4, bin_samples=40, surviving=LOSS, progress=False)
    whole = quorvex.run_population(drives, CFS, PER_CLASS, **options)
    parts = [quorvex.run_population(drives, CFS, PER_CLASS, first_fiber=start, fiber_count=7, **options)
             for start in range(0, len(whole.fibers), 7)]
    joined = quorvex.PopulationResult.concatenate(parts)
    assert identities(joined) == identities(whole)
    np.testing.assert_array_equal(joined.psth, whole.psth)
    np.testing.assert_array_equal(joined.spike_times, whole.spike_times)
    quorvex.run_population(drives, CFS, PER_CLASS, output=tmp_path / "lossy.nc", **options)
    back = quorvex.open_population(tmp_path / "lossy.nc")
    assert identities(back) == identities(whole)
    for name in ("low", "medium", "high"):
        np.testing.assert_array_equal(back.surviving[name], whole.surviving[name])
    xr = pytest.importorskip("xarray")
    with xr.open_dataset(tmp_path / "lossy.nc") as ds:
        assert ds.identical(whole.to_xarray())
    with pytest.raises(ValueError, match="past the population's last fibre: 25 surviving fibres"):
        quorvex.run_population(drives, CFS, PER_CLASS, first_fiber=25, **options)


@pytest.mark.parametrize("surviving, error, message", [
    ({"low": 1.5}, ValueError, r"surviving\['low'\] is 1.5: a surviving fraction must be from 0 to 1"),
    ({"medium": -0.1}, ValueError, r"surviving\['medium'\] is -0.1"),
    ({"high": [1, 1, float("nan"), 1]}, ValueError, r"surviving\['high'\] at CF 3 is nan"),
    ({"low": [0.5, 0.5]}, ValueError, r"has shape \(2,\): give one fraction for every CF, or one per CF \(4\)"),
    ({"lows": 0.5}, ValueError, r"surviving names unknown classes: \['lows'\]"),
    ({"low": "half"}, TypeError, r"surviving\['low'\] is 'half': give a fraction from 0 to 1"),
    (0.5, TypeError, "surviving takes a mapping of class names to fractions"),
    ({"low": 0, "medium": 0, "high": 0}, ValueError, "no fibre of the population survives"),
])
def test_losses_it_cannot_have_are_refused_before_any_fibre_runs(drives, surviving, error, message):
    calls = []
    with pytest.raises(error, match=message):
        quorvex.run_population(drives, CFS, PER_CLASS, nrep=2, surviving=surviving,
                               progress=lambda done, total: calls.append(done))
    assert calls == []


def test_the_tools_surviving_option_gives_the_same_fibres(quorvex_cli, drives, tmp_path):
    scipy_io = pytest.importorskip("scipy.io")
    (tmp_path / "one.csv").write_text("".join(f"{v!r}\n" for v in drives[0]))
    out = tmp_path / "pop.mat"
    subprocess.run([quorvex_cli, "population", "--input", str(tmp_path / "one.csv"), "--cf", "500,1000,2000,4000",
                    "--fibers", "4,2,3", "--nrep", "2", "--seed", "17", "--bin", "100",
                    "--surviving", "low=0.5,medium=0.5", "--quiet", "--output", str(out)],
                   check=True, capture_output=True, timeout=120)
    tool = scipy_io.loadmat(out)
    mine = quorvex.run_population(drives[0], CFS, PER_CLASS, nrep=2, seed=17, bin_samples=100,
                                  surviving={"low": 0.5, "medium": 0.5}, progress=False)
    np.testing.assert_array_equal(tool["indexInClass"].ravel(), mine.fibers.index_in_class)
    np.testing.assert_array_equal(tool["seed"].ravel(), mine.fibers.seed)
    np.testing.assert_array_equal(tool["psth"], mine.psth)
    np.testing.assert_array_equal(tool["survivingLow"].ravel(), [0.5] * 4)
    np.testing.assert_array_equal(tool["survivingHigh"].ravel(), [1.0] * 4)
    assert int(tool["totalFibers"].ravel()[0]) == len(mine.fibers) == 8 + 4 + 12
