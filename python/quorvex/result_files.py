"""quorvex.open_population: a population's result file read back as a PopulationResult;
quorvex.read_spike_events: the spikes of a window of time of a file written along time.

It reads the files this package and the tool write: the NetCDF-4 file of
run_population(output=...), to_xarray().to_netcdf() or the tool's --output NAME.nc, and the
tool's MAT file of version 5 (SciPy) or 7.3 (h5py). A file written spikes-only has no
rates: its result's mean_rate and psth are None.
"""

from __future__ import annotations

import os

import numpy as np

from .downstream import SpikeTable
from .population import FiberLabels, PopulationResult, SoundSource

_CLASS_NUMBERS = {"low": 1, "medium": 2, "high": 3}


def _vector(values, dtype=None) -> np.ndarray:
    return np.ascontiguousarray(np.asarray(values).ravel(), dtype=dtype)


def _netcdf(path: str) -> PopulationResult:
    import xarray as xr

    with xr.open_dataset(path) as ds:
        ds.load()
        attrs = ds.attrs
        names = [str(name) for name in ds["fiber_class"].values]
        labels = FiberLabels(
            index=_vector(ds["fiber"].values, np.int64),
            cf_index=_vector(ds["cf_index"].values, np.int64),
            cf=_vector(ds["cf"].values, np.float64),
            fiber_class=np.array([_CLASS_NUMBERS[name] for name in names], dtype=np.int64),
            index_in_class=_vector(ds["index_in_class"].values, np.int64),
            seed=_vector(ds["seed"].values, np.uint32),
        )
        sound = None
        if "species" in attrs:
            level = attrs.get("level_db")
            # A file without a cochlea was written before the cochlea could be chosen: linear.
            sound = SoundSource(file=attrs.get("sound_file"), rate=float(attrs["sound_rate_hz"]),
                                species=str(attrs["species"]), cochlea=str(attrs.get("cochlea", "linear")),
                                level_db=None if level is None else float(level),
                                hearing_loss=str(attrs["hearing_loss"]) if "hearing_loss" in attrs else None,
                                right_hearing_loss=str(attrs["right_hearing_loss"]) if "right_hearing_loss" in attrs
                                else None)
        rates = "mean_rate" in ds
        mean_rate = np.ascontiguousarray(ds["mean_rate"].values) if rates else None
        psth = np.ascontiguousarray(ds["psth"].values) if rates else None
        bins = -(-int(attrs["stim_samples"]) // int(attrs["bin_samples"]))
        if rates and mean_rate.shape[1] < bins:
            # A run along time that stopped: the bins it did not reach have no rate, and
            # no spike counted.
            reached = mean_rate.shape[1]
            mean_rate = np.concatenate([mean_rate, np.full((mean_rate.shape[0], bins - reached), np.nan)], axis=1)
            psth = np.concatenate([psth, np.zeros((psth.shape[0], bins - reached), dtype=psth.dtype)], axis=1)
        return PopulationResult(
            fibers=labels,
            mean_rate=mean_rate,
            psth=psth,
            spike_times=_vector(ds["spike_times"].values, np.float64),
            spike_offsets=_vector(ds["spike_offsets"].values, np.uint64),
            finished=_vector(ds["finished"].values, np.uint8),
            complete=bool(int(attrs["complete"])),
            stim_samples=int(attrs["stim_samples"]),
            bin_samples=int(attrs["bin_samples"]),
            bin_width=float(attrs["bin_width_s"]),
            sample_period=float(attrs["sample_period_s"]),
            nrep=float(attrs["nrep"]),
            power_law=str(attrs["power_law"]),
            seed=int(attrs["population_seed"]),
            cfs=_vector(attrs["cfs_hz"], np.float64),
            sound=sound,
            surviving=({name: _vector(attrs[f"surviving_{name}"], np.float64) for name in _CLASS_NUMBERS}
                       if "surviving_low" in attrs else None),
        )


def _mat_variables(path: str) -> tuple:
    """(the MAT file's variables by name, whether they are laid out as MATLAB stores
    them, columns first, as h5py gives a version 7.3 file)."""
    with open(path, "rb") as file:
        header = file.read(128)
    if b"MATLAB 7.3" not in header[:116]:
        import scipy.io

        return scipy.io.loadmat(path), False
    import h5py

    variables = {}
    with h5py.File(path, "r") as file:
        for name, item in file.items():
            if not isinstance(item, h5py.Dataset):
                continue
            if item.attrs.get("MATLAB_empty", 0):
                # An empty variable is stored as its dimensions.
                variables[name] = np.zeros(0, dtype=item.dtype)
            else:
                variables[name] = item[()]
    return variables, True


def _mat(path: str) -> PopulationResult:
    v, reversed_ = _mat_variables(path)
    missing = [name for name in ("cf", "spikeTimes", "spikeOffsets", "samplePeriod", "firstFiber") if name not in v]
    if missing:
        raise ValueError(f"{path}: is not a population's MAT file (it has no {', '.join(missing)})")

    def scalar(name):
        return np.asarray(v[name]).ravel()[0]

    def text(name):
        codes = np.asarray(v[name]).ravel()
        return "".join(map(chr, codes)) if codes.dtype != object and codes.dtype.kind in "ui" else str(codes[0])

    def matrix(name):
        if name not in v:
            return None
        values = np.asarray(v[name])
        return np.ascontiguousarray(values.T if reversed_ else values)

    fibers = _vector(v["cf"]).size
    labels = FiberLabels(
        index=int(scalar("firstFiber")) + np.arange(fibers, dtype=np.int64),
        cf_index=_vector(v["cfIndex"], np.int64) - 1,
        cf=_vector(v["cf"], np.float64),
        fiber_class=_vector(v["fiberClass"], np.int64),
        index_in_class=_vector(v["indexInClass"], np.int64),
        seed=_vector(v["seed"], np.uint32),
    )
    sound = None
    if "species" in v:
        level = float(scalar("levelDb")) if "levelDb" in v else None
        sound = SoundSource(file=text("soundFile") if "soundFile" in v else None, rate=float(scalar("soundRate")),
                            species=text("species"), cochlea=text("cochlea") if "cochlea" in v else "linear",
                            level_db=level, hearing_loss=text("hearingLoss") if "hearingLoss" in v else None,
                            right_hearing_loss=text("rightHearingLoss") if "rightHearingLoss" in v else None)
    return PopulationResult(
        fibers=labels,
        mean_rate=matrix("meanRate"),
        psth=matrix("psth"),
        spike_times=_vector(v["spikeTimes"], np.float64),
        spike_offsets=_vector(v["spikeOffsets"], np.uint64),
        finished=_vector(v["finished"], np.uint8),
        complete=bool(scalar("complete")),
        stim_samples=int(scalar("stimSamples")),
        bin_samples=int(scalar("binSamples")),
        bin_width=float(scalar("binWidth")),
        sample_period=float(scalar("samplePeriod")),
        nrep=float(scalar("nrep")),
        power_law="exact" if float(scalar("powerLawMode")) == 1 else "approximate",
        seed=int(scalar("populationSeed")),
        cfs=_vector(v["cfs"], np.float64),
        sound=sound,
        surviving=({name: _vector(v["surviving" + name.capitalize()], np.float64) for name in _CLASS_NUMBERS}
                   if "survivingLow" in v else None),
    )


def open_population(path) -> PopulationResult:
    """A population's result file (NAME.nc, or the tool's NAME.mat) as a PopulationResult.

    result = quorvex.open_population("pop.nc")

    Every field is the file's: the fibre table (fibers.index counts from the slice's
    first fibre, cf_index from 0), the rates and counts (None in a file written
    spikes-only), the spike times and offsets, how it was run and what sound it was
    made from. The spikes are checked to be whole: spike_offsets must index the spike
    times, fibre after fibre. A NetCDF file written along time by a run that stopped holds
    what the run reached: its result has complete False, no fibre finished, mean_rate NaN
    and psth 0 in the bins it did not reach, and the spikes before the file's attribute
    written_to_s (read_spike_events reads them in time order). Reading NetCDF needs xarray with netCDF4, MAT version 5
    SciPy and version 7.3 h5py.
    """
    name = os.fspath(path)
    lower = name.lower()
    if lower.endswith(".nc"):
        result = _netcdf(name)
    elif lower.endswith(".mat"):
        result = _mat(name)
    else:
        raise ValueError(f"{name!r} names neither a NetCDF file (.nc) nor a MAT file (.mat) of a population")
    offsets = result.spike_offsets.astype(np.int64)
    if (offsets.size != len(result.fibers) + 1 or offsets[0] != 0 or offsets[-1] != result.spike_times.size
            or (np.diff(offsets) < 0).any()):
        raise ValueError(f"{name}: its spike_offsets do not index its {result.spike_times.size} spike times, "
                         f"fibre after fibre, for its {len(result.fibers)} fibres")
    return result


def read_spike_events(path, start=None, stop=None) -> SpikeTable:
    """The spikes of a NetCDF file written along time, from its events table: every spike
    with start <= time < stop (s from the start of the first repetition; None: from the
    start, to the end the table reaches), in time order, spikes at one time in fibre
    order, as a SpikeTable (fiber: the index in the whole population, time).

    table = quorvex.read_spike_events("pop.nc", start=60.0, stop=61.0)

    A file written along time keeps its spikes twice: fibre after fibre (spike_times and
    spike_offsets, which open_population and xarray.open_dataset read) and as the events
    table it was written as while the run went on (the group spike_events), which is
    read here: only the segments that reach into the window, so that a second of an hour
    costs about a second's events. For the whole file it is the table result.spike_table()
    gives. The table reaches as far as the run did (its attribute written_to_s): for a
    run that was killed before its end, it holds the spikes the file had taken up to the
    last segment written, which spike_times may not. A file written fibre by fibre has no
    events table: ValueError, naming it. Needs the netCDF4 module.
    """
    import netCDF4

    name = os.fspath(path)
    with netCDF4.Dataset(name, "r") as ds:
        if "spike_events" not in ds.groups:
            raise ValueError(f"{name}: was written fibre by fibre and has no events table (spike_events); read its "
                             f"spikes with open_population(...).spike_table()")
        events = ds.groups["spike_events"]
        index = np.asarray(ds["fiber"][:], dtype=np.int64)
        starts = np.asarray(events["segment_start"][:], dtype=np.int64)
        through = np.asarray(events["segment_samples"][:], dtype=np.int64)
        total = events.dimensions["event"].size
        period = float(ds.getncattr("sample_period_s"))
        ends = np.append(starts[1:], total) if starts.size else starts
        # Segment k holds the spikes of samples through[k - 1] .. through[k]: those that
        # reach into the window, by a sample's margin (a spike's time is its sample's
        # within roundings).
        begins_s = (np.append(0, through[:-1]) - 1) * period if through.size else through
        ends_s = (through + 1) * period
        low = -np.inf if start is None else float(start)
        high = np.inf if stop is None else float(stop)
        fibers, times = [], []
        for k in np.flatnonzero((ends_s > low) & (begins_s < high)):
            f = np.asarray(events["event_fiber"][starts[k]:ends[k]], dtype=np.int64)
            t = np.asarray(events["event_time"][starts[k]:ends[k]], dtype=np.float64)
            kept = (t >= low) & (t < high)
            fibers.append(f[kept])
            times.append(t[kept])
    fiber = np.concatenate(fibers) if fibers else np.zeros(0, dtype=np.int64)
    time = np.concatenate(times) if times else np.zeros(0, dtype=np.float64)
    order = np.lexsort((fiber, time))
    population = index[fiber[order]]
    dtype = np.uint32 if population.size == 0 or int(population.max()) < 2**32 else np.uint64
    return SpikeTable(fiber=population.astype(dtype), time=time[order])
