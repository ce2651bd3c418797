"""A population's spikes in the forms the next stage takes: one time-ordered spike
table, a Brian 2 SpikeGeneratorGroup and the two vectors of NEURON's PatternStim.

A result keeps its spikes fibre after fibre (spike_times, with spike_offsets); every form
here wants them in time order across fibres, ties between fibres at one time in fibre
order. Each form is made by one bucket sort over the time axis, in chunks, so that the
only large arrays it allocates are the ones it returns (a spike's time, 8 bytes, and its
fibre's value) and the working arrays of one chunk at a time: a 64th of the spikes, or a
bucket of them when a bucket is longer (buckets hold 256 spikes on average), which comes
to at most a quarter of the spike times' bytes.
"""

from __future__ import annotations

from typing import NamedTuple, Optional

import numpy as np

# A fibre's spikes are at least the spike generator's dead time apart.
DEAD_TIME_S = 0.75e-3

# Buckets of the time sort hold this many spikes on average; chunks are at least this
# long, and at most 64 chunks cover the spikes.
_SPIKES_PER_BUCKET = 256
_SMALLEST_CHUNK = 1 << 12
_MOST_CHUNKS = 64

# Brian 2 counts a group's time steps as 32-bit integers, and NEURON's gids are ints.
_LARGEST_INT32 = 2**31 - 1


class SpikeTable(NamedTuple):
    """Every spike of a result in time order (fibres in their order at one time).

    fiber  uint32: the fibre's index in the whole population (result.fibers.index), so
           the slices of one population give one table between them
    time   float64: s from the start of the first repetition
    """

    fiber: np.ndarray
    time: np.ndarray

    def to_pandas(self):
        """The table as a pandas.DataFrame with the columns fiber and time (no copy)."""
        import pandas as pd

        return pd.DataFrame({"fiber": self.fiber, "time": self.time}, copy=False)

    def to_xarray(self):
        """The table as an xarray.Dataset of fiber and time along the dimension spike."""
        import xarray as xr

        return xr.Dataset({"fiber": ("spike", self.fiber, {"long_name": "fibre index in the population"}),
                           "time": ("spike", self.time, {"units": "s"})})


class PatternStimVectors(NamedTuple):
    """What NEURON's PatternStim plays: ps.play(h.Vector(tvec), h.Vector(gidvec)).

    tvec    float64, ms, non-decreasing: every spike's time
    gidvec  float64 holding whole numbers: the gid each spike comes from, gid_base +
            the fibre's index in the whole population (result.fibers.index)
    """

    tvec: np.ndarray
    gidvec: np.ndarray


def fiber_ranges(indices: np.ndarray, most: int = 10) -> str:
    """Fibre indices, ascending, as '3-7, 12, 20-29' (at most `most` ranges, then a count)."""
    if indices.size == 0:
        return "none"
    breaks = np.flatnonzero(np.diff(indices) != 1) + 1
    starts = np.concatenate(([0], breaks))
    ends = np.concatenate((breaks, [indices.size])) - 1
    text = [str(indices[s]) if s == e else f"{indices[s]}-{indices[e]}" for s, e in zip(starts[:most], ends[:most])]
    if starts.size > most:
        text.append(f"and {starts.size - most} more ranges")
    return ", ".join(text)


def checked(result, what: str) -> None:
    """Refuses a result whose spikes are not all there, naming the fibres that are missing."""
    unfinished = np.flatnonzero(np.asarray(result.finished) == 0)
    if unfinished.size or not result.complete:
        missing = np.asarray(result.fibers.index)[unfinished]
        raise ValueError(
            f"{what}: the result is incomplete (its run was stopped): {unfinished.size} of {len(result.fibers)} "
            f"fibres did not finish and have no spikes: fibres {fiber_ranges(missing)} (indices in the population). "
            "Run those fibres again (first_fiber, fiber_count) to have every spike.")


def _chunk_length(spikes: int) -> int:
    return max(_SMALLEST_CHUNK, -(-spikes // _MOST_CHUNKS))


def _chunks(offsets: np.ndarray, chunk: int):
    """(first spike, end spike, first fibre, end fibre) of runs of whole fibres of about
    `chunk` spikes (a longer fibre is a run of its own)."""
    fibers = offsets.size - 1
    first = 0
    while first < fibers:
        end = int(np.searchsorted(offsets, offsets[first] + chunk, side="right")) - 1
        end = min(max(end, first + 1), fibers)
        yield int(offsets[first]), int(offsets[end]), first, end
        first = end


def time_ordered(result, per_fiber: np.ndarray):
    """(times, values): every spike's time in time order, and per_fiber's value for the
    spike's fibre (per_fiber holds one value per fibre of the result, in its order).
    Spikes at one time keep the result's fibre order."""
    times = np.asarray(result.spike_times, dtype=np.float64)
    offsets = np.asarray(result.spike_offsets).astype(np.int64)
    spikes = times.size
    if offsets.size != len(result.fibers) + 1 or offsets[0] != 0 or offsets[-1] != spikes:
        raise ValueError(f"the result's spike_offsets ({offsets.size} values) do not index its {spikes} spike "
                         f"times for {len(result.fibers)} fibres")
    ordered = np.empty(spikes, dtype=np.float64)
    values = np.empty(spikes, dtype=per_fiber.dtype)
    if spikes == 0:
        return ordered, values
    # Buckets of equal width over [first, last]: a bucket holds later times than the
    # buckets before it (the bucket of a time is a monotone function of it), so sorting
    # each bucket's times finishes the order.
    first, last = float(times.min()), float(times.max())
    buckets = max(1, spikes // _SPIKES_PER_BUCKET)
    scale = buckets / (last - first) if last > first else 0.0

    def bucket_of(part: np.ndarray) -> np.ndarray:
        b = ((part - first) * scale).astype(np.int64)
        np.minimum(b, buckets - 1, out=b)
        return b

    chunk = _chunk_length(spikes)
    counts = np.zeros(buckets, dtype=np.int64)
    for start, end, _, _ in _chunks(offsets, chunk):
        counts += np.bincount(bucket_of(times[start:end]), minlength=buckets)
    bucket_start = np.zeros(buckets + 1, dtype=np.int64)
    np.cumsum(counts, out=bucket_start[1:])
    # Each chunk's spikes go to their buckets in the result's order (a stable scatter),
    # so within a bucket the spikes stand fibre after fibre, each fibre's in time order.
    cursor = bucket_start[:-1].copy()
    for start, end, f0, f1 in _chunks(offsets, chunk):
        b = bucket_of(times[start:end])
        order = np.argsort(b, kind="stable")
        sorted_b = b[order]
        run_start = np.searchsorted(sorted_b, sorted_b, side="left")
        destination = cursor[sorted_b] + (np.arange(sorted_b.size) - run_start)
        ordered[destination] = times[start:end][order]
        values[destination] = np.repeat(per_fiber[f0:f1], np.diff(offsets[f0 : f1 + 1]))[order]
        cursor += np.bincount(b, minlength=buckets)
    # A stable sort of each run of whole buckets by time: spikes at one time stay in fibre order.
    start = 0
    while start < spikes:
        end = int(bucket_start[np.searchsorted(bucket_start, start + chunk, side="right") - 1])
        if end <= start:
            end = int(bucket_start[np.searchsorted(bucket_start, start, side="right")])
        order = np.argsort(ordered[start:end], kind="stable")
        ordered[start:end] = ordered[start:end][order]
        values[start:end] = values[start:end][order]
        start = end
    return ordered, values


def spike_table(result) -> SpikeTable:
    """result.spike_table(): see PopulationResult.spike_table."""
    checked(result, "spike_table")
    index = np.asarray(result.fibers.index)
    dtype = np.uint32 if index.size == 0 or int(index.max()) < 2**32 else np.uint64
    time, fiber = time_ordered(result, index.astype(dtype))
    return SpikeTable(fiber=fiber, time=time)


def to_patternstim(result, gid_base: int = 0) -> PatternStimVectors:
    """result.to_patternstim(gid_base=0): see PopulationResult.to_patternstim."""
    checked(result, "to_patternstim")
    if isinstance(gid_base, bool) or not isinstance(gid_base, (int, np.integer)) or gid_base < 0:
        raise ValueError(f"gid_base must be a whole number from 0, not {gid_base!r}")
    index = np.asarray(result.fibers.index)
    if index.size and int(gid_base) + int(index.max()) > _LARGEST_INT32:
        raise ValueError(f"gid_base {gid_base} + the largest fibre index {int(index.max())} passes NEURON's largest "
                         f"gid, {_LARGEST_INT32}")
    tvec, gidvec = time_ordered(result, index.astype(np.float64) + float(gid_base))
    tvec *= 1000.0
    return PatternStimVectors(tvec=tvec, gidvec=gidvec)


def _brian2():
    try:
        import brian2
    except ImportError as error:
        raise ImportError("to_brian2 needs Brian 2, which is not installed: install the Debian package "
                          "python3-brian (apt install python3-brian), or brian2 from PyPI (pip install brian2)"
                          ) from error
    return brian2


def _check_steps(result, dt_s: float) -> None:
    """Refuses a step in which Brian 2 would see two spikes of one fibre (it puts a spike at
    t in step floor((t + dt/1000) / dt)), or steps past Brian's 32-bit count."""
    times = np.asarray(result.spike_times, dtype=np.float64)
    if times.size and float(times.max()) / dt_s >= _LARGEST_INT32:
        raise ValueError(f"dt = {dt_s} s: the last spike, at {float(times.max())} s, is past Brian 2's last time "
                         f"step ({_LARGEST_INT32} steps of dt); give a larger dt")
    offsets = np.asarray(result.spike_offsets).astype(np.int64)
    shift = 1e-3 * dt_s
    for start, end, f0, f1 in _chunks(offsets, _chunk_length(times.size)):
        steps = ((times[start:end] + shift) / dt_s).astype(np.int64)
        same = np.flatnonzero(steps[1:] == steps[:-1])
        # A pair across two fibres is no clash: keep the pairs within one fibre.
        same = same[~np.isin(same + 1 + start, offsets[f0 : f1 + 1])]
        if same.size:
            p = int(same[0]) + start
            fiber = int(np.searchsorted(offsets, p, side="right")) - 1
            raise ValueError(
                f"dt = {dt_s} s puts two spikes of fibre {int(result.fibers.index[fiber])} (at {times[p]} s and "
                f"{times[p + 1]} s) in one time step, and Brian 2 takes one spike per neuron per step; give a dt "
                f"below {times[p + 1] - times[p]} s (any dt below the {DEAD_TIME_S * 1e3} ms dead time keeps every "
                "spike of the model's fibres)")


def to_brian2(result, dt=None, name: Optional[str] = None):
    """result.to_brian2(dt=None, name=None): see PopulationResult.to_brian2."""
    brian2 = _brian2()
    checked(result, "to_brian2")
    fibers = len(result.fibers)
    if fibers == 0:
        raise ValueError("to_brian2: the result holds no fibres, and a Brian 2 group has at least one neuron")
    if dt is None:
        dt = result.sample_period * brian2.second
    if not isinstance(dt, brian2.Quantity) or not brian2.have_same_dimensions(dt, brian2.second) or \
            not np.ndim(dt) == 0 or not float(dt / brian2.second) > 0:
        raise ValueError(f"dt must be a positive time in Brian's units (such as 10*brian2.us), not {dt!r}")
    dt_s = float(dt / brian2.second)
    _check_steps(result, dt_s)
    times, indices = time_ordered(result, np.arange(fibers, dtype=np.int32))
    options = {} if name is None else {"name": name}
    group = brian2.SpikeGeneratorGroup(fibers, indices, brian2.Quantity(times, dim=brian2.second.dim), dt=dt,
                                       sorted=True, **options)
    labels = result.fibers
    table = (
        ("fiber", np.asarray(labels.index, dtype=np.int64), None),
        ("cf", np.asarray(labels.cf, dtype=np.float64), brian2.Hz.dim),
        ("cf_index", np.asarray(labels.cf_index, dtype=np.int64), None),
        ("fiber_class", np.asarray(labels.fiber_class, dtype=np.int64), None),
        ("index_in_class", np.asarray(labels.index_in_class, dtype=np.int64), None),
        ("seed", np.asarray(labels.seed, dtype=np.int64), None),
    )
    for variable, values, dimensions in table:
        units = {} if dimensions is None else {"dimensions": dimensions}
        group.variables.add_array(variable, size=fibers, values=values, dtype=values.dtype, constant=True,
                                  read_only=True, **units)
    return group
