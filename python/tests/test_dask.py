"""quorvex.dask.run_population on a local cluster of two worker processes (loopback
only) equals quorvex.run_population bit for bit."""

import dataclasses
import os

import numpy as np
import pytest

import quorvex
from conftest import tone_burst
from output_cases import REFUSED, SOUND_OPTIONS, listing, write_wav

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402  (installed with distributed)
import quorvex.dask  # noqa: E402  (after the skip: it needs distributed)

CFS = [500.0, 1000.0, 2000.0, 4000.0]
PER_CLASS = (1, 1, 2)


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, protocol="tcp", silence_logs=50)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def drives():
    return np.stack([tone_burst(frequency_hz=cf, nrep=2) for cf in CFS])


def assert_same(a, b):
    for name in ("mean_rate", "psth", "spike_times", "spike_offsets", "finished"):
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
        assert getattr(a, name).dtype == getattr(b, name).dtype, name
    for name in ("index", "cf_index", "cf", "fiber_class", "index_in_class", "seed"):
        np.testing.assert_array_equal(getattr(a.fibers, name), getattr(b.fibers, name), err_msg=name)
    assert (a.complete, a.bins, a.bin_width, a.stim_samples) == (b.complete, b.bins, b.bin_width, b.stim_samples)


@pytest.mark.parametrize("chunk_size, power_law", [(3, "approximate"), (None, "exact"), (100, "approximate")])
def test_cluster_run_equals_the_local_run(client, drives, chunk_size, power_law):
    options = dict(nrep=2, power_law=power_law, seed=21, bin_samples=5)
    local = quorvex.run_population(drives, CFS, PER_CLASS, progress=False, **options)
    remote = quorvex.dask.run_population(client, drives, CFS, PER_CLASS, chunk_size=chunk_size, progress=False,
                                         **options)
    assert_same(remote, local)
    assert len(client.nthreads()) == 2


def test_shared_drive_on_the_cluster(client, drives):
    local = quorvex.run_population(drives[0], CFS, PER_CLASS, nrep=2, progress=False)
    remote = quorvex.dask.run_population(client, drives[0], CFS, PER_CLASS, nrep=2, chunk_size=5, progress=False)
    assert_same(remote, local)


def test_runs_one_after_another_on_the_same_data_each_keep_theirs(client, drives):
    # Each run sends the drives and CFs afresh and releases them at its end; a run on the
    # same data must not lose them to that release of the run before it (with keys named
    # by the data's content, some of these runs' tasks were cancelled as computed on lost
    # data).
    local = quorvex.run_population(drives, CFS, PER_CLASS, nrep=2, progress=False)
    for _ in range(20):
        remote = quorvex.dask.run_population(client, drives, CFS, PER_CLASS, nrep=2, chunk_size=5, progress=False)
        assert_same(remote, local)


def test_bad_call_is_refused_before_anything_is_sent(client, drives):
    with pytest.raises(ValueError, match="cf \\(= 50.0 Hz\\) must be between 80 Hz and 40 kHz"):
        quorvex.dask.run_population(client, drives, [50.0, 1000.0, 2000.0, 4000.0], PER_CLASS, nrep=2,
                                    progress=False)
    with pytest.raises(ValueError, match="chunk_size must be at least 1"):
        quorvex.dask.run_population(client, drives, CFS, PER_CLASS, nrep=2, chunk_size=0, progress=False)
    with pytest.raises(ValueError, match=r"^threads_per_task must be from 0 to 4096 \(got 4097\)$"):
        quorvex.dask.run_population(client, drives, CFS, PER_CLASS, threads_per_task=4097, progress=False)


# Streamed through Dask: chunks written in fibre order as they arrive give the file of
# the whole result, however the fibres are chunked.
@pytest.mark.parametrize("chunk_size", [1, 5])
def test_output_streams_the_chunks_in_fibre_order(client, drives, tmp_path, chunk_size):
    xr = pytest.importorskip("xarray")
    expected = quorvex.run_population(drives, CFS, PER_CLASS, bin_samples=9, seed=2, progress=False).to_xarray()
    target = tmp_path / "pop.nc"
    assert quorvex.dask.run_population(client, drives, CFS, PER_CLASS, bin_samples=9, seed=2, progress=False,
                                       chunk_size=chunk_size, output=target) is None
    with xr.open_dataset(target) as streamed:
        xr.testing.assert_identical(streamed.load(), expected)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pop.nc"]


_RUN_CHUNK = quorvex.dask._run_chunk


def _second_chunk_incomplete(source, cfs, counts, first_fiber, *rest):
    # A task whose part says that not all its fibres finished.
    import dataclasses

    part = _RUN_CHUNK(source, cfs, counts, first_fiber, *rest)
    return dataclasses.replace(part, complete=False) if first_fiber == 5 else part


def test_an_incomplete_part_writes_nothing_under_the_target(client, drives, tmp_path, monkeypatch):
    # The rule of the tool and of quorvex.run_population(output=): an incomplete run
    # leaves no file under the target's name, and no temporary.
    monkeypatch.setattr(quorvex.dask, "_run_chunk", lambda *args: _second_chunk_incomplete(*args))
    with pytest.raises(RuntimeError, match="the task of fibres 5 to 9 ended before all its fibres finished; "
                                           "nothing was written to .*pop.nc"):
        quorvex.dask.run_population(client, drives, CFS, PER_CLASS, nrep=2, chunk_size=5, progress=False,
                                    output=tmp_path / "pop.nc")
    assert list(tmp_path.iterdir()) == []


def _dies(*args):
    # A task that ends its worker process at once, as a kill or the out-of-memory killer would.
    import os

    os._exit(1)


@pytest.mark.parametrize("memory_limit, per_class, why", [
    (0, (1, 1, 2), "Dask did not say why"),
    # 40000 fibres of 2000 bins in one task: about 1 GB, past what a 1 GB worker holds.
    ("1GB", (10000, 0, 0), "their memory limit is 1.0 GB, and Dask pauses a worker at 80% of it"),
])
def test_losing_every_worker_says_so_and_what_a_task_needs(drives, monkeypatch, memory_limit, per_class, why):
    # No second try: the first death of a worker running a task ends the task.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                           dashboard_address=":0", protocol="tcp", silence_logs=50,
                                           memory_limit=memory_limit)
        try:
            with distributed.Client(cluster) as c:
                monkeypatch.setattr(quorvex.dask, "_run_chunk", lambda *args: _dies())
                with pytest.raises(quorvex.dask.WorkersLostError) as caught:
                    quorvex.dask.run_population(c, drives, CFS, per_class, nrep=2, chunk_size=sum(per_class) * 4,
                                                progress=False)
        finally:
            cluster.close()
    said = str(caught.value)
    assert said.startswith("quorvex.dask.run_population: the workers running a task died") or \
        said.startswith("quorvex.dask.run_population: the cluster lost its workers"), said
    assert "after 0 of" in said and "needs about" in said and why in said, said


def test_a_sound_population_on_the_cluster(client, tmp_path):
    soundfile = pytest.importorskip("soundfile")
    t = np.arange(480) / 16000
    soundfile.write(tmp_path / "tones.wav", 0.3 * np.sin(2 * np.pi * 1000 * t), 16000, subtype="PCM_16")
    options = dict(cfs=CFS, fibers_per_class=PER_CLASS, level_db=60, species="human", nrep=2, seed=4, bin_samples=10,
                   progress=False)
    local = quorvex.run_population(sound=tmp_path / "tones.wav", **options)
    remote = quorvex.dask.run_population(client, sound=tmp_path / "tones.wav", chunk_size=3, **options)
    assert_same(remote, local)
    samples, rate = quorvex.read_sound(tmp_path / "tones.wav")
    in_pascals = quorvex.dask.run_population(client, sound=samples, sound_rate=rate, chunk_size=5, **options)
    assert_same(in_pascals, local)
    assert remote.sound == local.sound and local.sound.file == str(tmp_path / "tones.wav")
    assert in_pascals.sound == dataclasses.replace(local.sound, file=None)
    xr = pytest.importorskip("xarray")
    assert quorvex.dask.run_population(client, sound=tmp_path / "tones.wav", chunk_size=4, output=tmp_path / "pop.nc",
                                       **options) is None
    with xr.open_dataset(tmp_path / "pop.nc") as streamed:
        xr.testing.assert_identical(streamed.load(), local.to_xarray())
    with pytest.raises(TypeError, match="exactly one of drives and sound"):
        quorvex.dask.run_population(client, cfs=CFS, fibers_per_class=PER_CLASS, progress=False)
    with pytest.raises(ValueError, match="is not calibrated"):
        quorvex.dask.run_population(client, sound=tmp_path / "tones.wav", cfs=CFS, fibers_per_class=PER_CLASS,
                                    progress=False)


# Workers reading the file themselves, block by block, give the local run's bits: a
# normal ear; an impaired one with lost fibres (the survivors found on the caller's
# machine); a stream to a file.
@pytest.mark.parametrize("extra", [
    dict(chunk_size=3),
    dict(chunk_size=None, cochlea="nonlinear", hearing_loss=quorvex.HearingLoss(audiogram={500: 20, 4000: 40}),
         surviving={"low": 0.5, "high": 0.5}),
])
def test_workers_reading_the_sound_file_block_by_block(client, tmp_path, extra, monkeypatch):
    soundfile = pytest.importorskip("soundfile")
    t = np.arange(800) / 16000
    soundfile.write(tmp_path / "tones.flac", 0.3 * np.sin(2 * np.pi * 1000 * t) * (t < 0.03), 16000,
                    subtype="PCM_16")
    options = dict(cfs=CFS, fibers_per_class=PER_CLASS, sound=tmp_path / "tones.flac", level_db=60, nrep=2, seed=4,
                   bin_samples=10, progress=False, **extra)
    chunk_size = options.pop("chunk_size")
    local = quorvex.run_population(**options)

    def read_whole(*args, **kwargs):
        raise AssertionError("the caller read the sound whole")

    monkeypatch.setattr(quorvex.sound, "read_sound", read_whole)
    remote = quorvex.dask.run_population(client, chunk_size=chunk_size, read_on_workers=True, **options)
    assert_same(remote, local)
    assert remote.sound == local.sound
    assert (remote.surviving is None) == (local.surviving is None)
    for name, fractions in (local.surviving or {}).items():
        np.testing.assert_array_equal(remote.surviving[name], fractions, err_msg=name)
    xr = pytest.importorskip("xarray")
    quorvex.dask.run_population(client, chunk_size=chunk_size, read_on_workers=True, output=tmp_path / "pop.nc",
                                **options)
    with xr.open_dataset(tmp_path / "pop.nc") as streamed:
        xr.testing.assert_identical(streamed.load(), local.to_xarray())


# Refused on this machine, before any task is sent, in the words of a local run.
@pytest.mark.parametrize("sound, extra, message", [
    ("samples", {}, "read_on_workers applies to a sound file"),
    ("stereo.wav", {}, "holds two \\(two ears\\)"),
    ("missing.wav", {}, "missing.wav: cannot be opened for reading"),
    ("silent.wav", {}, "sound is silent"),
    ("mono.wav", dict(level_db=200), "level_db \\(= 200\\) must be between"),
    ("mono.wav", dict(sound_rate=16000), "sound_rate does not apply"),
    ("mono.wav", dict(level_db=None), "is not calibrated"),
])
def test_workers_reading_the_file_refuse_what_they_cannot_read(client, tmp_path, sound, extra, message):
    soundfile = pytest.importorskip("soundfile")
    tone = 0.3 * np.sin(2 * np.pi * 1000 * np.arange(480) / 16000)
    soundfile.write(tmp_path / "stereo.wav", np.column_stack((tone, tone)), 16000, subtype="PCM_16")
    soundfile.write(tmp_path / "silent.wav", 0 * tone, 16000, subtype="PCM_16")
    soundfile.write(tmp_path / "mono.wav", tone, 16000, subtype="PCM_16")
    given = dict(sound=tone, sound_rate=16000) if sound == "samples" else dict(sound=tmp_path / sound)
    with pytest.raises(ValueError, match=message):
        quorvex.dask.run_population(client, cfs=CFS, fibers_per_class=PER_CLASS, progress=False, read_on_workers=True,
                                    **dict(dict(level_db=60), **given, **extra))


def test_an_impaired_ears_population_on_the_cluster(client, tmp_path):
    t = np.arange(480) / 16000
    sound = 0.3 * np.sin(2 * np.pi * 1000 * t)
    loss = quorvex.HearingLoss(audiogram={250: 10, 1000: 30, 4000: 50})
    options = dict(cfs=CFS, fibers_per_class=PER_CLASS, sound=sound, sound_rate=16000, level_db=60, seed=4,
                   bin_samples=10, progress=False)
    local = quorvex.run_population(hearing_loss=loss, **options)
    remote = quorvex.dask.run_population(client, hearing_loss=loss, chunk_size=3, **options)
    assert_same(remote, local)
    assert remote.sound.hearing_loss == loss.text
    assert not np.array_equal(quorvex.run_population(**options).mean_rate, local.mean_rate)
    xr = pytest.importorskip("xarray")
    quorvex.dask.run_population(client, hearing_loss=loss, chunk_size=4, output=tmp_path / "pop.nc", **options)
    with xr.open_dataset(tmp_path / "pop.nc") as streamed:
        assert streamed.attrs["hearing_loss"] == loss.text
    with pytest.raises(ValueError, match="outer-hair-cell loss needs cochlea = nonlinear"):
        quorvex.dask.run_population(client, hearing_loss=loss, cochlea="linear", **options)


def test_two_ears_on_the_cluster(client, tmp_path):
    t = np.arange(480) / 16000
    tone = 0.3 * np.sin(2 * np.pi * 1000 * t)
    loss = quorvex.HearingLoss(audiogram={250: 10, 1000: 30, 4000: 50})
    options = dict(cfs=CFS, fibers_per_class=PER_CLASS, sound=np.column_stack((tone, 0.5 * tone)), sound_rate=16000,
                   level_db=60, seed=4, bin_samples=10, hearing_loss={"right": loss},
                   surviving={"left": {"medium": 0.5}}, progress=False)
    local = quorvex.run_population(**options)
    remote = quorvex.dask.run_population(client, chunk_size=3, **options)
    assert_same(remote, local)
    np.testing.assert_array_equal(remote.fibers.ear, local.fibers.ear)
    assert set(local.fibers.ear) == {0, 1} and remote.sound.right_hearing_loss == loss.text
    np.testing.assert_array_equal(remote.surviving["medium"], local.surviving["medium"])
    xr = pytest.importorskip("xarray")
    quorvex.dask.run_population(client, chunk_size=4, output=tmp_path / "pop.nc", **options)
    with xr.open_dataset(tmp_path / "pop.nc") as streamed:
        assert streamed.identical(local.to_xarray())


# By default a task takes whole groups (one class at one CF): the slices cover every
# fibre once, in order, and no group is cut, whatever the target.
@pytest.mark.parametrize("counts, target", [((1, 1, 2), 3), ((0, 4, 3), 5), ((20, 20, 20), 7), ((2, 0, 1), 100)])
def test_default_tasks_take_whole_groups(counts, target):
    slices = quorvex.dask._group_slices([n for _ in range(5) for n in counts], target)
    starts = [start for start, _ in slices]
    ends = [start + size for start, size in slices]
    assert starts[0] == 0 and ends[-1] == 5 * sum(counts)
    assert starts[1:] == ends[:-1]
    group_ends = set(np.cumsum([n for _ in range(5) for n in counts if n > 0]).tolist())
    assert set(ends) <= group_ends
    # A slice passes the target only when it is a single group.
    assert all(size <= target or size in counts for _, size in slices)


# With losses the tasks run slices of the survivors: the same result as the local run,
# whole groups or cut across them, and into a file.
@pytest.mark.parametrize("chunk_size", [None, 3])
def test_a_population_with_losses_on_the_cluster(client, drives, chunk_size, tmp_path):
    options = dict(nrep=2, seed=8, bin_samples=50, surviving={"low": 0.5, "high": [1, 0.5, 0, 1]})
    local = quorvex.run_population(drives, CFS, (2, 1, 4), progress=False, **options)
    remote = quorvex.dask.run_population(client, drives, CFS, (2, 1, 4), chunk_size=chunk_size, progress=False,
                                         **options)
    assert_same(remote, local)
    assert len(local.fibers) == 4 + 4 + 4 + 2 + 0 + 4
    for name in ("low", "medium", "high"):
        np.testing.assert_array_equal(remote.surviving[name], local.surviving[name])
    quorvex.dask.run_population(client, drives, CFS, (2, 1, 4), chunk_size=chunk_size, progress=False,
                                output=tmp_path / "lossy.nc", **options)
    xr = pytest.importorskip("xarray")
    with xr.open_dataset(tmp_path / "lossy.nc") as ds:
        assert ds.identical(local.to_xarray())


# Where the result goes: the rules of the tool and quorvex.run_population
# (output_cases.py), checked before anything is sent.
@pytest.mark.parametrize("case, setup, message", REFUSED, ids=[c[0] for c in REFUSED])
def test_an_output_over_the_sound_or_that_cannot_take_the_result_is_refused(client, case, setup, message, tmp_path,
                                                                              monkeypatch):
    sound, output = setup(tmp_path)
    before = listing(tmp_path)
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as caught:
        quorvex.dask.run_population(client, sound=sound, output=output, progress=False, **SOUND_OPTIONS)
    assert str(caught.value) == message
    assert listing(tmp_path) == before


def test_an_output_link_keeps_standing_and_its_file_gets_the_result(client, tmp_path):
    write_wav(tmp_path / "sound.wav")
    (tmp_path / "real.nc").write_bytes(b"old")
    os.symlink("real.nc", tmp_path / "out.nc")
    quorvex.dask.run_population(client, sound=tmp_path / "sound.wav", output=tmp_path / "out.nc", progress=False,
                                **SOUND_OPTIONS)
    assert listing(tmp_path) == {"sound.wav": ("file", b"RIFF"), "real.nc": ("file", b"\x89HDF"),
                                 "out.nc": ("link", "real.nc")}
