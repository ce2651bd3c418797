"""A result's spikes where the next stage takes them: result.spike_table(),
result.to_patternstim() and result.to_brian2(), for whole results, slices, concatenations
and results read back from files; a Brian 2 layer of leaky integrate-and-fire neurons run
from to_brian2() against the same layer integrated event by event from the result's own
arrays; the memory of a 30 000-fibre result's forms; the refusals."""

import dataclasses
import math
import sys
import tracemalloc

import numpy as np
import pytest

import quorvex
from quorvex import downstream
from conftest import tone_burst

CFS = [500.0, 1000.0, 2000.0, 4000.0]
PER_CLASS = (2, 2, 6)
NREP = 4


@pytest.fixture(scope="module")
def drives():
    return np.stack([tone_burst(duration_s=0.03, frequency_hz=cf, level_v=0.01, nrep=NREP) for cf in CFS])


def run(drives, **slice_):
    return quorvex.run_population(drives, CFS, PER_CLASS, nrep=NREP, bin_samples=3000, seed=3, progress=False,
                                  **slice_)


@pytest.fixture(scope="module")
def result(drives):
    return run(drives)


@pytest.fixture(scope="module")
def brian2():
    brian2 = pytest.importorskip("brian2")
    brian2.prefs.codegen.target = "numpy"  # no compiler in the loop: the same code on every machine
    return brian2


def with_spikes(result, per_fiber):
    """The result with these spike times, one list per fibre."""
    counts = [len(times) for times in per_fiber]
    offsets = np.zeros(len(per_fiber) + 1, dtype=np.uint64)
    np.cumsum(counts, out=offsets[1:])
    times = np.array([t for times in per_fiber for t in times], dtype=np.float64)
    return dataclasses.replace(result, spike_times=times, spike_offsets=offsets)


@pytest.fixture(scope="module")
def coincident(drives):
    """Four fibres (population indices 5 to 8): spikes of two and three fibres at one
    time, a fibre without spikes, and a fibre's spikes closer than a millisecond."""
    part = run(drives, first_fiber=5, fiber_count=4)
    return with_spikes(part, [[0.001, 0.002, 0.00301], [], [0.002, 0.0025], [0.00001, 0.001, 0.002]])


def every_spike(result):
    """(time, position in the result) of every spike, in time order and then fibre order,
    by Python's own sort of the result's fibre-after-fibre arrays."""
    offsets = result.spike_offsets.astype(int)
    return sorted((float(t), f) for f in range(len(result.fibers))
                  for t in result.spike_times[offsets[f]:offsets[f + 1]])


def sources(result, drives, tmp_path):
    """The result itself, a slice, a concatenation of slices and files read back."""
    parts = [run(drives, first_fiber=start, fiber_count=14) for start in (0, 14, 28)]
    result.to_xarray().to_netcdf(tmp_path / "pop.nc")
    return {
        "whole": result,
        "slice": parts[1],
        "concatenation": quorvex.PopulationResult.concatenate(parts),
        "netcdf": quorvex.open_population(tmp_path / "pop.nc"),
    }


FORMS = ["spike_table", "to_patternstim", "to_brian2"]


def form_spikes(result, form, brian2=None):
    """(times in s, positions in the result) of a form's spikes, in the form's order."""
    index = result.fibers.index
    position = {int(f): p for p, f in enumerate(index)}
    if form == "spike_table":
        table = result.spike_table()
        assert table.fiber.dtype == np.uint32 and table.time.dtype == np.float64
        return table.time, [position[int(f)] for f in table.fiber]
    if form == "to_patternstim":
        v = result.to_patternstim(gid_base=1000)
        # PatternStim's contract: two float64 vectors of one length, times in ms that never
        # decrease, whole-number gids.
        assert v.tvec.dtype == v.gidvec.dtype == np.float64 and v.tvec.ndim == v.gidvec.ndim == 1
        assert v.tvec.size == v.gidvec.size and (np.diff(v.tvec) >= 0).all()
        assert (v.gidvec == np.round(v.gidvec)).all()
        return v.tvec / 1000.0, [position[int(g) - 1000] for g in v.gidvec]
    group = result.to_brian2()
    assert group.N == len(index)
    np.testing.assert_array_equal(group.fiber[:], index)
    np.testing.assert_array_equal(group.cf[:] / brian2.Hz, result.fibers.cf)
    for name in ("cf_index", "fiber_class", "index_in_class", "seed"):
        np.testing.assert_array_equal(getattr(group, name)[:], getattr(result.fibers, name), err_msg=name)
    return (group.variables["spike_time"].get_value(), group.variables["neuron_index"].get_value().tolist())


@pytest.mark.parametrize("form", FORMS)
def test_every_form_holds_every_spike_in_time_order(result, drives, tmp_path, brian2, form):
    for name, source in sources(result, drives, tmp_path).items():
        expected = every_spike(source)
        assert expected, name
        times, positions = form_spikes(source, form, brian2)
        if form == "to_patternstim":
            np.testing.assert_allclose(times, [t for t, _ in expected], rtol=1e-15, err_msg=name)
            assert positions == [p for _, p in expected], name
        else:
            assert list(zip(np.asarray(times).tolist(), positions)) == expected, name


def test_patternstim_times_are_the_spike_times_in_ms(coincident):
    v = coincident.to_patternstim()
    table = coincident.spike_table()
    np.testing.assert_array_equal(v.tvec, table.time * 1000.0)
    np.testing.assert_array_equal(v.gidvec, table.fiber.astype(np.float64))
    np.testing.assert_array_equal(v.gidvec[:4], [8, 5, 8, 5])  # 0.01 ms, then three fibres at 1 ms ...
    np.testing.assert_allclose(v.tvec[:4], [0.01, 1.0, 1.0, 2.0], rtol=1e-15)


@pytest.mark.parametrize("per_bucket, smallest_chunk, most_chunks", [(1, 2, 4), (2, 3, 64), (7, 1, 1), (4096, 4096, 64)])
def test_time_order_across_buckets_and_chunks(result, coincident, monkeypatch, per_bucket, smallest_chunk,
                                              most_chunks):
    # Many buckets and chunks, buckets longer than a chunk, fibres longer than a chunk.
    monkeypatch.setattr(downstream, "_SPIKES_PER_BUCKET", per_bucket)
    monkeypatch.setattr(downstream, "_SMALLEST_CHUNK", smallest_chunk)
    monkeypatch.setattr(downstream, "_MOST_CHUNKS", most_chunks)
    for source in (result, coincident):
        times, positions = downstream.time_ordered(source, np.arange(len(source.fibers)))
        assert list(zip(times.tolist(), positions.tolist())) == every_spike(source)


def test_spike_table_as_pandas_and_xarray(coincident):
    table = coincident.spike_table()
    frame = table.to_pandas()
    assert list(frame.columns) == ["fiber", "time"] and len(frame) == 8
    np.testing.assert_array_equal(frame["fiber"].to_numpy(), table.fiber)
    np.testing.assert_array_equal(frame["time"].to_numpy(), table.time)
    ds = table.to_xarray()
    assert ds["time"].dims == ("spike",) and ds["time"].attrs["units"] == "s"
    np.testing.assert_array_equal(ds["fiber"].values, table.fiber)
    fiber, time = table  # unpacks as (fiber, time)
    assert fiber is table.fiber and time is table.time


@pytest.mark.parametrize("dt_ms", [None, 0.1, 0.5, 0.74])
def test_a_brian_run_fires_every_spike_in_its_step(brian2, result, coincident, dt_ms):
    # Below the dead time no step holds two spikes of one fibre: every spike fires,
    # in the step Brian puts its time in; spikes of several fibres share a step.
    for source in (result, coincident):
        group = source.to_brian2() if dt_ms is None else source.to_brian2(dt=dt_ms * brian2.ms)
        dt = source.sample_period if dt_ms is None else dt_ms * 1e-3
        assert float(group.dt / brian2.second) == pytest.approx(dt, rel=1e-15)
        monitor = brian2.SpikeMonitor(group)
        net = brian2.Network(group, monitor)
        net.run((source.spike_times.max() + 2 * dt) * brian2.second, namespace={})
        fired = sorted(zip(np.round(monitor.t_ / dt).astype(int).tolist(), monitor.i[:].tolist()))
        expected = sorted((int((t + 1e-3 * dt) / dt), p) for t, p in every_spike(source))
        assert fired == expected


def test_a_dt_that_merges_two_spikes_of_a_fibre_is_refused(brian2, coincident):
    with pytest.raises(ValueError, match=r"two spikes of fibre 7 \(at 0.002 s and 0.0025 s\) in one time step.*"
                                         r"below the 0.75 ms dead time"):
        coincident.to_brian2(dt=1 * brian2.ms)
    # Two fibres' spikes in one step are no clash: 0.8 ms steps keep every fibre's apart.
    assert coincident.to_brian2(dt=0.8 * brian2.ms).N == 4


@pytest.mark.parametrize("dt", [0.0, -1.0, 1e-5, "10 us"])
def test_a_dt_that_is_no_positive_time_is_refused(brian2, coincident, dt):
    value = dt * brian2.second if isinstance(dt, float) and dt <= 0 else dt
    with pytest.raises(ValueError, match="dt must be a positive time in Brian's units"):
        coincident.to_brian2(dt=value)


def test_a_length_is_no_dt(brian2, coincident):
    with pytest.raises(ValueError, match="dt must be a positive time"):
        coincident.to_brian2(dt=1 * brian2.metre)


def test_without_brian2_the_error_names_the_package(coincident, monkeypatch):
    monkeypatch.setitem(sys.modules, "brian2", None)  # import brian2 raises ImportError
    with pytest.raises(ImportError, match=r"python3-brian \(apt install python3-brian\).*pip install brian2"):
        coincident.to_brian2()


@pytest.mark.parametrize("form", FORMS)
def test_an_incomplete_result_is_refused_naming_its_missing_fibres(brian2, result, form):
    finished = result.finished.copy()
    finished[[3, 4, 5, 9, 17]] = 0
    stopped = dataclasses.replace(result, finished=finished, complete=False)
    with pytest.raises(ValueError, match=rf"{form}: the result is incomplete .* 5 of 40 fibres did not finish .*"
                                         r"fibres 3-5, 9, 17 \(indices in the population\)"):
        getattr(stopped, form)()


def test_missing_fibres_are_named_by_ranges_up_to_a_count():
    assert downstream.fiber_ranges(np.array([0, 1, 2, 5, 7, 8])) == "0-2, 5, 7-8"
    assert downstream.fiber_ranges(np.arange(0, 40, 2), most=3) == "0, 2, 4, and 17 more ranges"


def test_a_result_without_spikes_gives_empty_forms_and_a_silent_group(brian2, coincident):
    silent = with_spikes(coincident, [[], [], [], []])
    table = silent.spike_table()
    assert table.fiber.size == table.time.size == 0 and table.fiber.dtype == np.uint32
    vectors = silent.to_patternstim()
    assert vectors.tvec.size == vectors.gidvec.size == 0
    group = silent.to_brian2(name="silent_fibers")
    monitor = brian2.SpikeMonitor(group)
    brian2.Network(group, monitor).run(1 * brian2.ms, namespace={})
    assert group.N == 4 and monitor.num_spikes == 0 and group.name == "silent_fibers"


def test_a_result_of_no_fibres_makes_no_group(brian2, drives):
    empty = with_spikes(run(drives, first_fiber=0, fiber_count=1), [[]])
    empty = dataclasses.replace(empty, fibers=quorvex.FiberLabels(**{f.name: getattr(empty.fibers, f.name)[:0]
                                                                      for f in dataclasses.fields(empty.fibers)
                                                                      if getattr(empty.fibers, f.name) is not None}),
                                finished=empty.finished[:0], spike_offsets=empty.spike_offsets[:1])
    assert empty.spike_table().time.size == 0
    with pytest.raises(ValueError, match="to_brian2: the result holds no fibres"):
        empty.to_brian2()


@pytest.mark.parametrize("gid_base, message", [
    (-1, "gid_base must be a whole number from 0"),
    (1.5, "gid_base must be a whole number from 0"),
    (True, "gid_base must be a whole number from 0"),
    (2**31 - 8, r"gid_base 2147483640 \+ the largest fibre index 8 passes NEURON's largest gid"),
])
def test_bad_gid_bases_are_refused(coincident, gid_base, message):
    with pytest.raises(ValueError, match=message):
        coincident.to_patternstim(gid_base=gid_base)


def test_offsets_that_do_not_index_the_times_are_refused(coincident):
    broken = dataclasses.replace(coincident, spike_offsets=coincident.spike_offsets[:-1])
    with pytest.raises(ValueError, match="do not index its 8 spike times for 4 fibres"):
        broken.spike_table()


# The toy cochlear-nucleus layer: one leaky integrate-and-fire neuron per CF, each summing
# the spikes of every fibre at its CF.
TAU_S, WEIGHT, THRESHOLD = 1e-3, 0.4, 1.0


def lif_reference(input_steps, dt, steps_run):
    """The steps at which one neuron fires, integrated event by event: v decays as
    exp(-elapsed / tau) between input steps (exactly, in one exponential per interval),
    each input adds WEIGHT. As in a network stepped at dt whose inputs arrive after the
    step's threshold test: the threshold is tested one step after each input step, with
    v decayed by that step; a neuron that fires is set to 0 after that step's inputs,
    which are lost. Returns the steps and the closest that a test came to the threshold."""
    one_step = math.exp(-dt / TAU_S)
    fired, closest = [], math.inf
    steps, counts = np.unique(np.asarray(input_steps, dtype=np.int64), return_counts=True)
    v, last = 0.0, None

    def test(step):
        nonlocal closest
        closest = min(closest, abs(v * one_step - THRESHOLD))
        if v * one_step > THRESHOLD:
            fired.append(step)
            return True
        return False

    for step, count in zip(steps.tolist(), counts.tolist()):
        if last is not None:
            if test(last + 1):
                v = 0.0
                if last + 1 == step:
                    last = step
                    continue
            v *= math.exp(-(step - last) * dt / TAU_S)
        v += WEIGHT * count
        last = step
    if last is not None and last + 1 < steps_run:
        test(last + 1)
    return fired, closest


def test_a_brian2_layer_of_lif_neurons_fires_as_the_result_own_arrays_say(brian2, result):
    dt = result.sample_period
    steps_run = int(round(result.spike_times.max() / dt)) + 3
    # The layer in Brian 2, from to_brian2(): every fibre connects to the neuron of its CF.
    fibers = result.to_brian2()
    layer = brian2.NeuronGroup(len(CFS), "dv/dt = -v / tau : 1", threshold="v > threshold", reset="v = 0",
                               method="exact", dt=dt * brian2.second,
                               namespace={"tau": TAU_S * brian2.second, "threshold": THRESHOLD})
    synapses = brian2.Synapses(fibers, layer, on_pre="v_post += weight", dt=dt * brian2.second,
                               namespace={"weight": WEIGHT})
    synapses.connect(j="cf_index_pre")
    monitor = brian2.SpikeMonitor(layer)
    brian2.Network(fibers, layer, synapses, monitor).run(steps_run * dt * brian2.second, namespace={})
    got = sorted(zip(monitor.i[:].tolist(), np.round(monitor.t_ / dt).astype(int).tolist()))

    # The same layer from the result's arrays: each fibre's spikes by its cf_index.
    expected, closest = [], math.inf
    offsets = result.spike_offsets.astype(int)
    for c in range(len(CFS)):
        at_cf = np.flatnonzero(result.fibers.cf_index == c)
        times = np.concatenate([result.spike_times[offsets[f]:offsets[f + 1]] for f in at_cf])
        steps = np.round(times / dt)
        # The spike times lie on the dt grid (the model's clock drifts from it by far
        # less than the thousandth of a step Brian allows).
        assert np.abs(times / dt - steps).max() < 1e-6
        fired, near = lif_reference(steps, dt, steps_run)
        expected += [(c, step) for step in fired]
        closest = min(closest, near)
    # No test came near enough the threshold for the two integrations' roundings (a few
    # units in the last place of v) to decide it differently.
    assert closest > 1e-9
    assert 20 < len(expected) < result.spike_times.size
    assert got == sorted(expected)


@pytest.fixture(scope="module")
def whole_nerve():
    """30 000 fibres (1000 CFs x (5, 5, 20)) of 0.2 s at 100 kHz, one bin each."""
    drive = tone_burst(duration_s=0.2, frequency_hz=1000, level_v=0.01)
    return quorvex.run_population(drive, np.geomspace(125, 8000, 1000), (5, 5, 20), bin_samples=10**9,
                                  progress=False)


def traced_peak(make):
    """(what make() returns, the peak bytes traced while it ran, beyond those before)."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        made = make()
        return made, tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


def test_a_whole_nerve_spike_table_costs_the_table_and_a_quarter_of_the_times_more(whole_nerve):
    spike_bytes = whole_nerve.spike_times.nbytes
    assert len(whole_nerve.fibers) == 30000 and spike_bytes > 4_000_000
    table, peak = traced_peak(whole_nerve.spike_table)
    table_bytes = table.fiber.nbytes + table.time.nbytes
    assert table_bytes == 1.5 * spike_bytes
    assert peak <= table_bytes + 0.25 * spike_bytes, peak / spike_bytes


def test_a_whole_nerve_brian_group_costs_its_arrays_and_brians_own(brian2, whole_nerve, coincident):
    spike_bytes = whole_nerve.spike_times.nbytes
    coincident.to_brian2()  # Brian's first group imports modules of its own: not counted
    group, peak = traced_peak(whole_nerve.to_brian2)
    # What the group keeps per spike: the time-ordered arrays handed to it (12 bytes a
    # spike), and Brian's own copy of them with its spike numbers and time steps.
    handed = group._spike_time.nbytes + group._neuron_index.nbytes
    assert handed == 1.5 * spike_bytes
    own = sum(group.variables[name].get_value().nbytes for name in ("spike_time", "neuron_index", "spike_number",
                                                                    "_timebins"))
    # Beyond them: Brian's spike numbers as int64 while it makes them (8 bytes a spike),
    # and a quarter of the spike times for the time order.
    assert peak <= handed + own + 1.25 * spike_bytes, peak / spike_bytes
