"""Populations of fibres: quorvex.run_population and its result."""

from __future__ import annotations

import contextlib
import errno
import math
import os
import stat
import tempfile
import threading
import warnings
from dataclasses import dataclass, fields
from typing import Callable, Iterable, Iterator, Mapping, Optional, Sequence, Union

import numpy as np

from . import _arguments, _core, _paths
from . import hearing_loss as _hearing_loss
from . import sound as _sound
from .front_end import DEFAULT_COCHLEA
from .model_warnings import warn_all

FibersPerClass = Union[Sequence[int], Mapping[str, int]]
Progress = Union[bool, Callable[[int, int], None]]

_CLASS_NAMES = np.array(["", "low", "medium", "high"])


@dataclass(frozen=True)
class FiberLabels:
    """Who each fibre of a result is, one array entry per fibre (in the result's order).

    index           position in the whole population, from 0
    cf_index        into the population's cfs
    cf              characteristic frequency, Hz
    fiber_class     1 (low), 2 (medium) or 3 (high spontaneous rate)
    index_in_class  among the fibres of its class at its CF, from 0
    seed            the fibre's seed: quorvex.synapse(drive, cf, ..., seed=seed) gives
                    its rows exactly (with bin_samples 1)
    ear             a run of two ears only (None otherwise): 0 for the left ear, 1 for
                    the right
    """

    index: np.ndarray
    cf_index: np.ndarray
    cf: np.ndarray
    fiber_class: np.ndarray
    index_in_class: np.ndarray
    seed: np.ndarray
    ear: Optional[np.ndarray] = None

    @property
    def class_names(self) -> np.ndarray:
        """fiber_class as 'low', 'medium' or 'high'."""
        return _CLASS_NAMES[self.fiber_class]

    def __len__(self) -> int:
        return int(self.index.size)


@dataclass(frozen=True)
class SoundSource:
    """What a population from a sound was made from.

    file      the sound file's path as given (as str: a name that is not UTF-8 as
              os.listdir gives it, os.fsencode(file) its bytes), or None for samples
              given as an array
    rate      the sound's own sample rate, Hz
    species   the front end's: 'cat' or 'human'
    cochlea   the front end's: 'linear' or 'nonlinear'
    level_db  the RMS level it was scaled to, dB SPL, or None (pascals as given)
    hearing_loss  the ear's hearing loss as its text (quorvex.HearingLoss.text), or None
              (the normal ear); of two ears, the left's
    right_hearing_loss  of two ears, the right ear's loss as its text when it is not
              hearing_loss (the left's; a normal right ear beside an impaired left one is
              'normal'), else None
    """

    file: Optional[str]
    rate: float
    species: str
    cochlea: str
    level_db: Optional[float]
    hearing_loss: Optional[str] = None
    right_hearing_loss: Optional[str] = None

    def attributes(self) -> dict:
        """As a result file's attributes (those of the tool's NetCDF file): a file name
        that is not UTF-8 as sound_file with each such byte as U+FFFD, and its bytes as
        sound_file_bytes."""
        attrs = {}
        if self.file is not None:
            name = _paths.path_bytes(self.file)
            attrs["sound_file"] = name.decode("utf-8", "replace")
            if attrs["sound_file"].encode("utf-8") != name:
                attrs["sound_file_bytes"] = np.frombuffer(name, dtype=np.uint8)
        attrs.update(sound_rate_hz=self.rate, species=self.species, cochlea=self.cochlea)
        if self.level_db is not None:
            attrs["level_db"] = self.level_db
        if self.hearing_loss:
            attrs["hearing_loss"] = self.hearing_loss
        if self.right_hearing_loss:
            attrs["right_hearing_loss"] = self.right_hearing_loss
        return attrs

    def core(self) -> tuple:
        """As _core.NetcdfFile takes it."""
        return (b"" if self.file is None else _paths.path_bytes(self.file), float(self.rate), self.species,
                self.cochlea, self.level_db, self.hearing_loss or "", self.right_hearing_loss or "")


def sound_source(sound, rate: float, level_db: Optional[float], species: str, cochlea: str,
                 hearing_loss=None, right_hearing_loss=None) -> SoundSource:
    """The SoundSource of run_population's sound argument (a path or samples) once checked."""
    file = os.fsdecode(sound) if isinstance(sound, (str, bytes, os.PathLike)) else None
    left = hearing_loss.text if hearing_loss is not None else None
    right = right_hearing_loss.text if right_hearing_loss is not None else None
    return SoundSource(file=file, rate=float(rate), species=species, cochlea=cochlea, level_db=level_db,
                       hearing_loss=left, right_hearing_loss=None if right == left else right or "normal")


def per_ear(value, name: str, two_ears: bool, one_of) -> tuple:
    """(the left ear's, the right ear's) of a setting given for both ears (one value), as
    a pair (left, right) or as {'left': ..., 'right': ...} (an ear left out: None);
    one_of(value) tells a value for both ears from a pair. A setting per ear for a run of
    one ear is refused."""
    if isinstance(value, Mapping) and set(value) & {"left", "right"}:
        unknown = sorted(set(value) - {"left", "right"})
        if unknown:
            raise ValueError(f"{name} names {unknown} beside its ears; give {{'left': ..., 'right': ...}}")
        pair = (value.get("left"), value.get("right"))
    elif isinstance(value, (tuple, list)) and not one_of(value):
        if len(value) != 2:
            raise ValueError(f"{name} holds {len(value)} values: give one for both ears or two, (left, right)")
        pair = tuple(value)
    else:
        return value, value
    if not two_ears:
        raise ValueError(f"{name} gives a value per ear, but the sound has one channel (one ear): give one "
                         f"{name}, or a sound of two channels (a left and a right ear)")
    return pair


@dataclass(frozen=True)
class PopulationResult:
    """What quorvex.run_population (and quorvex.dask.run_population) returns.

    fibers         FiberLabels of the fibres run, in index order
    mean_rate      float64, fibres x bins: spikes/s, the mean over each bin's samples
                   of the fibre's rate averaged over the repetitions (None in a result
                   read by quorvex.open_population from a file written spikes-only)
    psth           uint32, fibres x bins: spike counts of all repetitions per bin (None
                   as mean_rate)
    spike_times    float64: every fibre's spike times (s from the start of the first
                   repetition), fibre after fibre; spikes(f) gives fibre f's
    spike_offsets  uint64, fibres + 1: fibre f's times are
                   spike_times[spike_offsets[f]:spike_offsets[f + 1]]
    finished       uint8 per fibre: 1 when its rows and spike times are valid
    complete       every fibre finished
    stim_samples, bin_samples, bin_width (s), sample_period (s), nrep, power_law,
    seed (the population's), cfs (Hz): how it was run.
    sound          a SoundSource for a run from a sound (its file, rate, species and
                   level), None for a run on drives
    surviving      for a run with cochlear synaptopathy, {'low': ..., 'medium': ...,
                   'high': ...}: each class's surviving fraction at each CF (float64,
                   one per CF; of two ears the left's CFs, then the right's); None for
                   a run in which every fibre survives
    """

    fibers: FiberLabels
    mean_rate: np.ndarray
    psth: np.ndarray
    spike_times: np.ndarray
    spike_offsets: np.ndarray
    finished: np.ndarray
    complete: bool
    stim_samples: int
    bin_samples: int
    bin_width: float
    sample_period: float
    nrep: float
    power_law: str
    seed: int
    cfs: np.ndarray
    sound: Optional[SoundSource] = None
    surviving: Optional[dict] = None

    @property
    def bins(self) -> int:
        return -(-self.stim_samples // self.bin_samples)

    @property
    def time(self) -> np.ndarray:
        """Start of each bin within a repetition, s."""
        return np.arange(self.bins) * self.bin_width

    def spikes(self, fiber: int) -> np.ndarray:
        """Fibre `fiber`'s spike times (a view; `fiber` counts from 0 within this result)."""
        return self.spike_times[int(self.spike_offsets[fiber]) : int(self.spike_offsets[fiber + 1])]

    def spike_table(self):
        """Every spike in time order: a SpikeTable (fiber, time) of NumPy arrays, with
        to_pandas() and to_xarray().

        fiber is the fibre's index in the whole population (uint32; fibers.index), time
        its spike time in s (float64, as spike_times holds it). Spikes at one time stand
        in fibre order. It costs the table, 12 bytes a spike (1.5 times the spike times'
        own 8), and while it is made working arrays of at most a quarter of the spike
        times' bytes besides. An incomplete result (a stopped run) is refused with its
        missing fibres named; a result without spikes gives an empty table.
        """
        from .downstream import spike_table

        return spike_table(self)

    def to_brian2(self, dt=None, name: Optional[str] = None):
        """A brian2.SpikeGeneratorGroup that fires every spike of the result.

        Neuron i is the result's fibre i (in the result's order, from 0, for a slice or a
        concatenation too); the group carries the fibre table as its constant variables
        fiber (the index in the whole population), cf (Hz), cf_index, fiber_class (1 low,
        2 medium, 3 high), index_in_class and seed, for use in Synapses' connect
        conditions and expressions (cf_index_pre). dt is the group's time step (a Brian
        time): by default the result's sample period, so that each spike falls in the
        step of its own sample; Brian puts a spike at time t in the step
        floor((t + dt/1000) / dt), one spike per neuron per step, so any dt below the
        0.75 ms dead time keeps every spike (a dt that would merge two spikes of a fibre
        is refused, naming them). To share the network's clock, give dt=defaultclock.dt.
        name is the group's Brian name (Brian's own, spikegeneratorgroup..., when None).

        Memory: it hands Brian the spikes in time order, 12 bytes a spike (1.5 times the
        spike times), made as spike_table makes its table; Brian keeps its own copy
        beside them (about 20 bytes a spike more). Needs Brian 2 (Debian's python3-brian):
        ImportError otherwise. An incomplete result is refused with its missing fibres
        named; a result without spikes gives a group that never fires.
        """
        from .downstream import to_brian2

        return to_brian2(self, dt=dt, name=name)

    def to_patternstim(self, gid_base: int = 0):
        """The two vectors NEURON's PatternStim plays, as PatternStimVectors (tvec, gidvec):

            ps = h.PatternStim(); ps.play(h.Vector(v.tvec), h.Vector(v.gidvec))

        tvec: every spike's time in ms (float64, non-decreasing, as PatternStim wants);
        gidvec: float64 whole numbers, the gid of the spike's fibre, gid_base + its index
        in the whole population (fibers.index), so the slices of one population run on
        several ranks keep distinct gids. Connect with pc.gid_connect(gid, target).
        Spikes at one time stand in fibre order. An incomplete result is refused with its
        missing fibres named.
        """
        from .downstream import to_patternstim

        return to_patternstim(self, gid_base=gid_base)

    def to_xarray(self, spikes: bool = True):
        """The result as an xarray.Dataset, to analyse or save (to_netcdf, to_zarr).

        Dimensions fiber x time; coordinates fiber (population index), time (bin start,
        s), cf, cf_index, fiber_class ('low', 'medium', 'high'), index_in_class and
        seed along fiber. Data: mean_rate, psth and finished, and with spikes the ragged
        spike times as spike_times (dimension spike) with spike_offsets (dimension
        fiber_edge). Attributes: how the population was run, and for a sound its
        sound_file (a file's), sound_rate_hz, species, cochlea and level_db (when given);
        for a run with losses surviving_low, surviving_medium and surviving_high (the
        fractions at each CF).
        """
        import xarray as xr

        labels = self.fibers
        coords = {
            "fiber": ("fiber", labels.index),
            "time": ("time", self.time, {"units": "s", "long_name": "bin start within a repetition"}),
            "cf": ("fiber", labels.cf, {"units": "Hz"}),
            "cf_index": ("fiber", labels.cf_index),
            "fiber_class": ("fiber", labels.class_names.astype(str)),
            "index_in_class": ("fiber", labels.index_in_class),
            "seed": ("fiber", labels.seed),
        }
        if labels.ear is not None:
            coords["ear"] = ("fiber", np.array(["left", "right"])[labels.ear])
        data = {
            "mean_rate": (("fiber", "time"), self.mean_rate, {"units": "spikes/s"}),
            "psth": (("fiber", "time"), self.psth, {"units": "spikes", "long_name": "spike counts of all repetitions"}),
            "finished": ("fiber", self.finished),
        }
        if self.mean_rate is None:  # read from a file written spikes-only
            del data["mean_rate"], data["psth"]
        if spikes:
            data["spike_times"] = ("spike", self.spike_times, {"units": "s"})
            data["spike_offsets"] = ("fiber_edge", self.spike_offsets)
        attrs = {
            "model": "quorvex_Synapse",
            "stim_samples": self.stim_samples,
            "bin_samples": self.bin_samples,
            "bin_width_s": self.bin_width,
            "sample_period_s": self.sample_period,
            "nrep": self.nrep,
            "power_law": self.power_law,
            "population_seed": self.seed,
            "complete": int(self.complete),
            "cfs_hz": self.cfs,
        }
        if self.sound is not None:
            attrs.update(self.sound.attributes())
        if self.surviving is not None:
            attrs.update({f"surviving_{name}": self.surviving[name] for name in CLASS_NAMES})
        return xr.Dataset(data, coords=coords, attrs=attrs)

    @staticmethod
    def concatenate(parts: Sequence["PopulationResult"]) -> "PopulationResult":
        """Slices of one population, in fibre order, as one result."""
        if not parts:
            raise ValueError("concatenate needs at least one part")
        first = parts[0]
        labels = FiberLabels(
            **{f.name: np.concatenate([getattr(p.fibers, f.name) for p in parts]) for f in fields(FiberLabels)
               if getattr(first.fibers, f.name) is not None}
        )
        counts = np.concatenate([np.diff(p.spike_offsets) for p in parts])
        offsets = np.zeros(counts.size + 1, dtype=np.uint64)
        np.cumsum(counts, out=offsets[1:])
        return PopulationResult(
            fibers=labels,
            mean_rate=np.concatenate([p.mean_rate for p in parts], axis=0),
            psth=np.concatenate([p.psth for p in parts], axis=0),
            spike_times=np.concatenate([p.spike_times for p in parts]),
            spike_offsets=offsets,
            finished=np.concatenate([p.finished for p in parts]),
            complete=all(p.complete for p in parts),
            stim_samples=first.stim_samples,
            bin_samples=first.bin_samples,
            bin_width=first.bin_width,
            sample_period=first.sample_period,
            nrep=first.nrep,
            power_law=first.power_law,
            seed=first.seed,
            cfs=first.cfs,
            sound=first.sound,
            surviving=first.surviving,
        )


CLASS_NAMES = ("low", "medium", "high")


def surviving_of(surviving, cf_count: int):
    """The engine's surviving fractions (a list per class: empty, one value, or one per CF)
    of a mapping of class names to a fraction or a sequence of one per CF, each from 0 to
    1; None for None (every fibre survives)."""
    if surviving is None:
        return None
    if not isinstance(surviving, Mapping):
        raise TypeError("surviving takes a mapping of class names to fractions, such as {'low': 0.5, 'medium': 0.8}, "
                        f"not {type(surviving).__name__}")
    unknown = [name for name in surviving if name not in CLASS_NAMES]
    if unknown:
        raise ValueError(f"surviving names unknown classes: {unknown}; the classes are 'low', 'medium' and 'high'")
    fractions = []
    for name in CLASS_NAMES:
        if name not in surviving:
            fractions.append([])
            continue
        try:
            values = np.asarray(surviving[name], dtype=np.float64)
        except (TypeError, ValueError):
            raise TypeError(f"surviving['{name}'] is {surviving[name]!r}: give a fraction from 0 to 1, or one per "
                            "CF") from None
        if values.ndim > 1 or (values.ndim == 1 and values.size not in (1, cf_count)):
            raise ValueError(f"surviving['{name}'] has shape {values.shape}: give one fraction for every CF, or one "
                             f"per CF ({cf_count})")
        values = values.reshape(-1)
        bad = np.flatnonzero(~((values >= 0) & (values <= 1)))
        if bad.size:
            at = f" at CF {bad[0] + 1}" if values.size > 1 else ""
            raise ValueError(f"surviving['{name}']{at} is {values[bad[0]]:g}: a surviving fraction must be from 0 "
                             "to 1")
        fractions.append(values.tolist())
    return fractions


def surviving_record(fractions, cf_count: int, right_fractions=None) -> Optional[dict]:
    """The result's record of the engine's surviving fractions: each class's at every CF
    (of two ears, the left ear's CFs then the right's)."""
    def at_each_cf(f):
        return f if len(f) == cf_count else (f or [1.0]) * cf_count

    if right_fractions is None:
        if fractions is None:
            return None
        return {name: np.array(at_each_cf(f), dtype=np.float64) for name, f in zip(CLASS_NAMES, fractions)}
    left = fractions or [[], [], []]
    if not any(left) and not any(right_fractions):
        return None
    return {name: np.array(at_each_cf(f) + at_each_cf(r), dtype=np.float64)
            for name, f, r in zip(CLASS_NAMES, left, right_fractions)}


def ear_settings(hearing_loss, surviving, two_ears: bool, cf_count: int) -> tuple:
    """(left hearing loss, right hearing loss, left surviving fractions, right surviving
    fractions) of run_population's arguments, each given for both ears or per ear; one ear
    has no right ear's (None), and a right ear without losses of its own keeps every fibre."""
    left_hearing, right_hearing = per_ear(hearing_loss, "hearing_loss", two_ears, lambda v: False)
    left_surviving, right_surviving = per_ear(surviving, "surviving", two_ears, lambda v: False)
    fractions = surviving_of(left_surviving, cf_count)
    if not two_ears:
        return left_hearing, None, fractions, None
    return left_hearing, right_hearing, fractions, surviving_of(right_surviving, cf_count) or [[], [], []]


def population_total(cfs, counts, seed: int, fractions, ears: int = 1, right_fractions=None) -> int:
    """The fibres of the population: every fibre, or with losses its survivors."""
    if fractions is None and right_fractions is None:
        return sum(counts) * cfs.size * ears
    return int(_core.population_group_sizes(cfs, *counts, seed, fractions, ears, right_fractions).sum())


def fibers_per_class_of(value: FibersPerClass) -> tuple:
    """(low, medium, high) of a sequence of three counts or a mapping of class names."""
    if isinstance(value, Mapping):
        unknown = set(value) - {"low", "medium", "high"}
        if unknown:
            raise ValueError(f"fibers_per_class names unknown classes: {sorted(unknown)}")
        counts = [value.get(name, 0) for name in ("low", "medium", "high")]
    else:
        if isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
            raise TypeError(f"fibers_per_class takes three counts, the low, medium and high fibres at each CF, "
                            f"such as (10, 10, 10) or {{'high': 10}}; not {value!r}")
        counts = list(value)
        if len(counts) != 3:
            raise ValueError("fibers_per_class must hold three counts: low, medium and high fibres at each CF")
    return tuple(_arguments.count(c, "fibers_per_class") for c in counts)


def population_fibers(cfs, fibers_per_class: FibersPerClass) -> FiberLabels:
    """The labels of every fibre of a population of these CFs and counts, in index order."""
    low, medium, high = fibers_per_class_of(fibers_per_class)
    return FiberLabels(**_core.population_fibers(_arguments.samples(cfs, "cfs"), low, medium, high))


def cf_range(low: float, high: float, count: int) -> np.ndarray:
    """count CFs in Hz spaced evenly on a log scale from low to high, both included.

    The spacing of the tool's --cf-range LOW:HIGH:COUNT (and Octave's quorvex_cf_range),
    bit for bit: cf[i] = low * (high / low) ** (i / (count - 1)), the last one high
    exactly. A fibre's results depend on its CF to the last bit, so CFs made another way,
    such as numpy.geomspace(low, high, count), which differs from these in the last place
    for most CFs, give other spikes than the tool's run.
    """
    low_hz = _arguments.real_number(low, "low", "a CF in Hz")
    high_hz = _arguments.real_number(high, "high", "a CF in Hz")
    n = _arguments.count(count, "count", minimum=1)
    if not (0 < low_hz <= high_hz < math.inf):
        raise ValueError(f"cf_range needs 0 < low <= high, both finite (got low {low_hz:g} Hz, high {high_hz:g} Hz)")
    return _core.cf_range(low_hz, high_hz, n)


def fiber_seed(population_seed: int, cf_index: int, fiber_class: _arguments.FiberClassLike, index_in_class: int) -> int:
    """The seed of fibre (cf_index, fiber_class, index_in_class) of a population of seed population_seed."""
    return _core.fiber_seed(
        _arguments.seed(population_seed),
        _arguments.count(cf_index, "cf_index"),
        _arguments.fiber_class(fiber_class),
        _arguments.count(index_in_class, "index_in_class"),
    )


@contextlib.contextmanager
def progress_reporter(progress: Progress, total: int, description: str) -> Iterator[Optional[Callable[[int, int], None]]]:
    """A progress(done, total) callback: a tqdm bar when progress is True and tqdm is
    installed (silent otherwise), the caller's own callable, or None."""
    if callable(progress):
        yield progress
        return
    bar = None
    if progress:
        try:
            from tqdm.auto import tqdm
        except ImportError:
            tqdm = None
        if tqdm is not None:
            bar = tqdm(total=total, unit="fibre", desc=description, leave=False)
    if bar is None:
        yield None
        return

    def update(done: int, _total: int) -> None:
        if done != bar.n:
            bar.update(done - bar.n)

    try:
        yield update
    finally:
        bar.close()


def output_file(output, sound=None):
    """The file the result goes to, once `output` is checked as the tool checks its
    outputs, before anything is read or made: NAME.nc; a symbolic link stands for the file
    it names (the result replaces that file's contents and the link stays), and a link to
    nothing is refused; an existing directory or other file that is no regular file is
    refused; and so is the sound file itself (the same device and inode, so that a second
    path, a hard link or a link to it is caught too). `sound`: run_population's sound
    argument (a path, or samples, which no output can overwrite)."""
    target = os.fspath(output)
    name = _paths.shown(target)
    if not os.fsdecode(target).lower().endswith(".nc"):
        raise ValueError(f"output must name a NetCDF file, NAME.nc, not {output!r}")
    real = target
    if os.path.islink(target):
        if not os.path.exists(target):
            raise ValueError(f"{name}: is a symbolic link to a file that does not exist; give the output a real path.")
        real = os.path.realpath(target)
    try:
        written = os.stat(real)
    except FileNotFoundError:
        return real
    if isinstance(sound, (str, bytes, os.PathLike)):
        with contextlib.suppress(OSError):
            given = os.stat(sound)
            if (written.st_dev, written.st_ino) == (given.st_dev, given.st_ino):
                raise ValueError(f"{name}: is the input file {_paths.shown(sound)}; writing the result there would "
                                 "destroy the sound. Choose another output name.")
    if not stat.S_ISREG(written.st_mode):
        kind = " but a directory" if stat.S_ISDIR(written.st_mode) else ""
        raise ValueError(f"{name}: exists and is not a regular file{kind}; it cannot take the result.")
    return real


@contextlib.contextmanager
def streamed_file(real) -> Iterator[str]:
    """A temporary file beside `real` (what output_file gave) to write to: flushed and
    renamed onto `real` when the block ends, removed when it raises (Ctrl-C too), so that
    nothing stands under the target's name until the file is whole."""
    folder = os.path.dirname(os.path.abspath(real))
    descriptor, temporary = tempfile.mkstemp(prefix=os.path.basename(real) + type(real)(".tmp-"), dir=folder)
    os.close(descriptor)
    # mkstemp makes it 0600; the result gets the mode a new file would (the umask's).
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(temporary, 0o666 & ~mask)
    try:
        yield temporary
        with open(temporary, "rb") as written:
            os.fsync(written.fileno())
        os.replace(temporary, real)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        raise


# Set on a thread whose runs are slices of a run that gives the drive rows' warnings
# itself (quorvex.dask.run_population gives them once, from its check on this machine).
_slices = threading.local()


@contextlib.contextmanager
def warnings_given_elsewhere() -> Iterator[None]:
    """Runs on this thread inside the block leave the model's warnings to their caller."""
    before = getattr(_slices, "quiet", False)
    _slices.quiet = True
    try:
        yield
    finally:
        _slices.quiet = before


def _warnings_given_elsewhere() -> bool:
    return getattr(_slices, "quiet", False)


def drive_rows(drives) -> np.ndarray:
    """The drives as a C-contiguous float64 array of rows (one row: one shared drive)."""
    rows = _arguments.samples(drives, "drives", rows=True)
    _arguments.drive_of_two_samples(rows.shape[1])
    return rows


_SHRINK = (
    "it smaller with wider bins (bin_samples), a slice of the fibres (first_fiber, fiber_count), "
    "fewer fibres or fewer threads, or run anyway with check_memory=False."
)


def population_memory(rows, cfs, counts, nrep, sample_period, bin_samples, threads, first_fiber, fiber_count,
                      shrink=None, streamed=False, prepared=None, seed=0, surviving=None, ears=1,
                      surviving_right=None):
    """(the run's estimated peak bytes, a refusal when that passes the memory there is, or None);
    rows: the drive rows, or their shape (count, length); streamed: the rows go to a file
    as they finish and are not kept; prepared: the rows are made, from a prepared sound of
    this many samples held through the run (the engine then holds a few rows at once). shrink: what the refusal says makes the run smaller
    (by default: a streamed output when the run holds its result, then the settings)."""
    if shrink is None:
        shrink = ("Make " if streamed else
                  "Stream the result to a file as it is made (output=\"NAME.nc\"), or make ") + _SHRINK
    shape = rows if isinstance(rows, tuple) else rows.shape
    return _core.population_memory(
        shape[1], shape[0], cfs, *counts, nrep, sample_period, bin_samples, threads, first_fiber,
        fiber_count, shrink, streamed, prepared, seed, surviving, ears, surviving_right,
    )


def sound_row_length(samples: int, sound_rate: float, sample_period: float, nrep: float) -> int:
    """About the samples of a made drive row of a sound of `samples` at sound_rate Hz, played
    nrep times (for estimates; the front end's rate conversion gives the exact count)."""
    if not (sound_rate > 0 and sample_period > 0 and nrep >= 1) or not math.isfinite(sound_rate * nrep):
        return 0
    return int(math.ceil(samples * round(1 / sample_period) / sound_rate)) * int(nrep)


def run_population(
    drives=None,
    cfs=None,
    fibers_per_class: Optional[FibersPerClass] = None,
    *,
    sound: Optional[_sound.SoundLike] = None,
    sound_rate: Optional[float] = None,
    level_db: Optional[float] = None,
    species: str = "cat",
    cochlea: str = DEFAULT_COCHLEA,
    hearing_loss=None,
    nrep: int = 1,
    sample_period: float = 1e-5,
    power_law: _arguments.PowerLawLike = "exact",
    seed: int = 0,
    bin_samples: int = 1,
    threads: int = 0,
    progress: Progress = True,
    first_fiber: int = 0,
    fiber_count: Optional[int] = None,
    output=None,
    spikes_only: bool = False,
    check_memory: bool = True,
    surviving=None,
    along_time: bool = False,
) -> Optional[PopulationResult]:
    """Runs a population of fibres in parallel threads, with binned outputs.

    result = quorvex.run_population(drives, cfs, fibers_per_class, nrep=1,
                                    sample_period=1e-5, power_law='exact', seed=0,
                                    bin_samples=1, threads=0, progress=True)
    result = quorvex.run_population(sound=pressure, sound_rate=16000, level_db=60,
                                    species='cat', cochlea='nonlinear', cfs=cfs,
                                    fibers_per_class=(1, 1, 1))

    Give exactly one of drives and sound.

    Parameters
    ----------
    drives : array_like, 2-D (one row per CF) or 1-D (one drive shared by every CF)
        Each row is what quorvex.synapse takes as px: nrep repetitions of one stimulus
        end to end, all rows of one length. A C-contiguous float64 array is read in
        place; other real arrays are converted once to float64.
    sound, sound_rate, level_db, species, cochlea, hearing_loss
        In place of drives: a sound (pascals at sound_rate Hz, or a sound file's path
        with level_db), as quorvex.ihc_potential takes it. The front end makes each
        CF's drive inside the engine's workers, shared by every fibre at that CF; the
        sound is one repetition, played nrep times. The result is bit for bit that of
        the drives quorvex.ihc_potential(...) makes, each row tiled nrep times; with
        output it streams as drives do. hearing_loss (a quorvex.HearingLoss: an
        audiogram, cat dB of threshold shift or human dB HL, or the hair-cell losses
        apart) makes it an impaired ear's, recorded as result.sound.hearing_loss.
        Two ears: a sound file of two channels, an (n, 2) array (a column per ear) or a
        pair (left, right) of sounds (arrays at one sound_rate, or files), of one
        length and one rate, run a left and a right ear of every CF and fibre (the left
        ear's fibres first; result.fibers.ear 0 left, 1 right). level_db puts the louder
        ear at that level and the other below it by their difference (one gain for
        both, as the tool does). hearing_loss and surviving then take one value for
        both ears, a pair (left, right) or {'left': ..., 'right': ...} (an ear left out
        is normal); the right ear's loss is result.sound.right_hearing_loss when it is
        not the left's. The left
        ear is bit for bit the run of its sound alone when it is the louder (or no
        level is given); the right ear's seeds are its own. A third channel, two sounds
        of two lengths or rates, and a setting per ear for one ear are refused.
    cfs : array_like of float
        Characteristic frequencies, Hz (80 to 40000), one per drive row.
    fibers_per_class : (low, medium, high) or {'low': n, 'medium': n, 'high': n}
        Fibres of each class at every CF.
    surviving : {'low': f, 'medium': f, 'high': f}, or None
        Cochlear synaptopathy: the fraction (0 to 1) of a class's fibres at each CF
        that keep their synapse, one for every CF or a sequence of one per CF (a class
        not named keeps all). Of the n fibres of a class at a CF, floor(f * n) survive,
        and one more at a share of the CFs that keeps f * n on average; the survivors
        are those of lowest seed, each with its seed and index_in_class of the whole
        population, so each is bit for bit its self in the run without losses (fibres
        meet by cf_index, fiber_class and index_in_class). The population then holds
        the survivors only: indices, slices and counts number them. Of two ears,
        result.surviving holds the left ear's CFs, then the right's.
    nrep, sample_period, power_law
        As for quorvex.synapse, the same for every fibre.
    seed : int
        The population's seed. Each fibre's seed follows from it and the fibre's
        identity alone (result.fibers.seed, quorvex.fiber_seed), never from threads,
        order or slices: a fibre's rows are those of quorvex.synapse(drive, cf, nrep,
        sample_period, fiber_class, power_law, seed=result.fibers.seed[f]), binned.
    bin_samples : int
        Bin width in whole stimulus samples (>= 1); the last bin may be shorter. psth
        sums each bin's spike counts; mean_rate is the mean of the bin's rates.
    threads : int
        Threads to run fibres on, 0 to 4096 (as in the tool and Octave); 0: one per
        hardware thread.
    progress : bool or callable(done, total)
        True: a progress bar when tqdm is installed (silent otherwise); False: none; or
        a callable, called on the calling thread at least every 0.1 s.
    first_fiber, fiber_count : int
        Run only the fibres first_fiber .. first_fiber + fiber_count - 1 of the
        population (cut at its end), with the labels, seeds and results they have in
        the whole population (quorvex.dask.run_population splits a run this way).
    output : str or path-like, NAME.nc, or None
        Stream the result to a NetCDF-4 file instead of returning it: each fibre's
        rows are written as soon as it and every fibre before it have finished, so the
        result is never whole in memory (a whole-nerve run needs working memory only).
        The file is written under a temporary name beside it and renamed when whole
        (an interrupted run leaves nothing under its name); xarray.open_dataset(output)
        equals the result's to_xarray(). A failed write raises OSError.
    spikes_only : bool
        With output: leave mean_rate and psth out of the file (the spike times and the
        fibre table only).
    along_time : bool
        With output: write the file along time instead, every fibre's bins and spikes as
        the run completes them (quorvex.read_spike_events reads a window of its spikes),
        holding the rows meanwhile as a run without output does. A run interrupted
        (Ctrl-C) then keeps what it reached under the output's name, complete 0 and its
        written_to_s saying how far, before KeyboardInterrupt is raised on;
        quorvex.open_population reads it. The file of a whole run holds what a file
        written fibre by fibre holds.
    check_memory : bool
        True: before anything is allocated, the run's peak memory (its results, or with
        output only the rows waiting to be written, one working set per thread, the
        drives) is estimated and a run that passes the
        memory there is (MemAvailable, or the control group's limit) raises
        MemoryError with the numbers and what makes it smaller; a sound file's run is
        estimated from its header, before the sound is read. False: run anyway.

    Fibres and their order: at each CF (in the order of cfs) the low, then the medium,
    then the high fibres. The run holds the GIL only to report progress; Ctrl-C stops it
    within about a second and raises KeyboardInterrupt. Settings a population cannot
    have raise ValueError saying which and why; a drive or setting the fibres' call
    rejects raises ValueError with quorvex.synapse's message. Every check is made
    before any fibre runs.

    Returns
    -------
    PopulationResult, or None with output
        mean_rate and psth (fibres x bins), spike times per fibre, the fibres' labels;
        result.to_xarray() gives an xarray.Dataset.
    """
    if (drives is None) == (sound is None):
        raise TypeError("run_population takes exactly one of drives and sound")
    if cfs is None or fibers_per_class is None:
        raise TypeError("run_population needs cfs and fibers_per_class")
    # The output is checked before the sound is read, as the tool checks it.
    real_output = None if output is None else output_file(output, sound)
    if sound is None:
        for name, value in (("sound_rate", sound_rate), ("level_db", level_db), ("hearing_loss", hearing_loss)):
            if value is not None:
                raise TypeError(f"{name} applies to a sound, not to drives")
        rows = drive_rows(drives)
    cf_values = _arguments.samples(cfs, "cfs")
    low, medium, high = fibers_per_class_of(fibers_per_class)
    form = _arguments.power_law(power_law)
    population_seed = _arguments.seed(seed)
    nrep_value = _arguments.real_number(nrep, "nrep", "a real double value")
    period = _arguments.real_number(sample_period, "sample_period", "a real double value in seconds")
    first = _arguments.count(first_fiber, "first_fiber")
    count = -1 if fiber_count is None else _arguments.count(fiber_count, "fiber_count")
    bins = _arguments.count(bin_samples, "bin_samples", minimum=1)
    thread_count = _arguments.threads(threads)
    ears = {"count": 1}

    def fibers_of(fractions_, right_fractions_):
        total_ = max(0, population_total(cf_values, (low, medium, high), population_seed, fractions_, ears["count"],
                                         right_fractions_) - first)
        return min(total_, count) if count >= 0 else total_

    def check_memory_of(rows_, prepared_=None, fractions_=None, right_fractions_=None):
        if not check_memory:
            return
        refusal = population_memory(rows_, cf_values, (low, medium, high), nrep_value, period, bins, thread_count,
                                    first, count, streamed=output is not None and not along_time,
                                    prepared=None if prepared_ is None else prepared_ * ears["count"],
                                    seed=population_seed, surviving=fractions_, ears=ears["count"],
                                    surviving_right=right_fractions_)[1]
        if refusal is not None:
            raise MemoryError(refusal)

    def check_sound_memory(frames, rate_, fractions_=None, right_fractions_=None):
        # The made drives: rows of this length, and the prepared sound they are made from.
        check_memory_of((1, sound_row_length(frames, rate_, period, nrep_value)),
                        sound_row_length(frames, rate_, period, 1), fractions_, right_fractions_)

    right = None
    right_loss = right_fractions = None
    if sound is not None:
        # A file's run is estimated from its header, before the sound is read whole (each
        # ear's losses checked after it is read: a stereo file's ears are known then).
        samples, right, rate, level = _sound.ear_sounds(sound, sound_rate, level_db,
                                                        header_check=lambda r, n, _: check_sound_memory(n, r))
        two_ears = right is not None
        ears["count"] = 2 if two_ears else 1
        front_end = (samples, rate, level, _sound.species_name(species), _sound.cochlea_name(cochlea))
        left_hearing, right_hearing, fractions, right_fractions = ear_settings(hearing_loss, surviving, two_ears,
                                                                               cf_values.size)
        loss = _hearing_loss.parts_of(left_hearing)
        _core.check_hearing_loss(loss, front_end[3], front_end[4], period)
        if two_ears:
            right_loss = _hearing_loss.parts_of(right_hearing)
            _core.check_hearing_loss(right_loss, front_end[3], front_end[4], period)
        source = sound_source(sound if not _sound.is_two_sounds(sound) else None, rate, level, front_end[3],
                              front_end[4], left_hearing, right_hearing if two_ears else None)
        rows = (1, sound_row_length(samples.size, rate, period, nrep_value))
        check_sound_memory(samples.size, rate, fractions, right_fractions)
    else:
        fractions = surviving_of(surviving, cf_values.size)
        check_memory_of(rows, None, fractions)
    total = fibers_of(fractions, right_fractions)
    engine = (rows, cf_values, low, medium, high, nrep_value, period, form, population_seed, bins)

    def run(threads_, first_, count_, report, file=None):
        # The engine on the drives, or on the drives the front end makes of the sound.
        if sound is not None:
            return _core.run_population_from_sound(*front_end, *engine[1:], threads_, first_, count_, report, file,
                                                   loss, surviving=fractions, right=right,
                                                   right_hearing_loss=right_loss, surviving_right=right_fractions)
        return _core.run_population(*engine, threads_, first_, count_, report, file, surviving=fractions)

    if output is None:
        if spikes_only:
            raise ValueError("spikes_only applies to an output file only")
        if along_time:
            raise ValueError("along_time applies to an output file only")
        with progress_reporter(progress, total, "quorvex") as report:
            raw = run(thread_count, first, count, report)
        if not _warnings_given_elsewhere():
            warn_all(raw["warnings"])
        return result_of(raw, period, nrep_value, form, population_seed, cf_values,
                         source if sound is not None else None,
                         surviving_record(fractions, cf_values.size, right_fractions))
    row_length = None
    if sound is not None:
        row_length = _core.sound_samples(*front_end, period, loss) * int(nrep_value)
    # The file's size against its folder's room before any fibre runs.
    stim = (rows.shape[1] if row_length is None else row_length) // max(1, int(nrep_value))
    output_fits(real_output, _paths.shown(output), total, -(-stim // bins), spikes_only)
    # The engine's checks before the file is made, on the slice's first fibre alone (a
    # slice of no fibres is refused).
    run(1, first, 1 if count != 0 else 0, None)
    interrupted = None
    with streamed_file(real_output) as temporary:
        file = netcdf_file(temporary, output, engine, first, count, spikes_only, row_length,
                           source if sound is not None else None, fractions, ears["count"], right_fractions,
                           along_time)
        try:
            with progress_reporter(progress, total, "quorvex") as report:
                raw = run(thread_count, first, count, report, file)
            if not _warnings_given_elsewhere():
                warn_all(raw["warnings"])
            file.finish(raw["spike_offsets"], raw["finished"], raw["complete"])
        except KeyboardInterrupt as stop:
            if not along_time:
                raise
            # What the blocks reached stays, said to be incomplete; then the stop goes on.
            file.finish(np.zeros(0, dtype=np.uint64), np.zeros(total, dtype=np.uint8), False)
            interrupted = stop
        finally:
            del file
    if interrupted is not None:
        raise interrupted
    return None


def output_fits(output, shown: str, fibers: int, bins: int, spikes_only: bool) -> None:
    """The output's size before the run, as the tool gives it: a file of 1 GB or more is
    named with its size (a UserWarning), and one larger than the free space of its folder
    raises OSError (ENOSPC) with both sizes and what makes it smaller. Its least size is
    known (the rows of every fibre, the fibre table); the spike times come on top."""
    def exactly(count):
        return f"{_core.bytes_text(count)} ({count} bytes)"

    least = _core.result_file_bytes(fibers, bins, bool(spikes_only))
    size = exactly(least) + ("" if spikes_only else f", {fibers} fibres x {bins} bins of mean rate and psth")
    shrink = ("" if spikes_only else "wider bins (bin_samples), spikes_only=True, ") + \
        "a slice of the fibres (first_fiber, fiber_count) or fewer fibres (fibers_per_class)"
    try:
        folder = os.statvfs(os.path.dirname(os.path.abspath(output)))
        room = folder.f_bavail * folder.f_frsize
    except OSError:
        room = None
    if room is not None and least > room:
        raise OSError(errno.ENOSPC, f"{shown}: the result takes at least {size}, more than the "
                      f"{exactly(room)} free in its folder; make it smaller with {shrink}, or write it "
                      "where there is room")
    if least >= 1_000_000_000:
        warnings.warn(f"{shown} will take at least {size}, and 8 bytes for each spike; {shrink} make it smaller",
                      stacklevel=3)


def netcdf_file(temporary: str, output, engine: tuple, first: int, count: int, spikes_only: bool,
                row_length: Optional[int] = None, sound: Optional[SoundSource] = None, surviving=None, ears: int = 1,
                surviving_right=None, along_time: bool = False):
    """A _core.NetcdfFile at `temporary` for the run of `engine` (the checked drive rows,
    cfs, counts, nrep, sample period, form, seed and bin samples) and its slice; rows of
    row_length samples when given (a sound's made drives), else of the drive rows'; a
    sound run's file records its sound; along_time: written along time, from the run's blocks."""
    length = engine[0].shape[1] if row_length is None else row_length
    return _core.NetcdfFile(_paths.path_bytes(temporary), _paths.shown(output), *engine[1:], first, count, length, bool(spikes_only),
                            None if sound is None else sound.core(), surviving, ears, surviving_right,
                            bool(along_time))


def result_of(raw, period, nrep_value, form, population_seed, cf_values,
              sound: Optional[SoundSource] = None, surviving: Optional[dict] = None) -> PopulationResult:
    """The PopulationResult of the engine's dict of fields."""
    return PopulationResult(
        fibers=FiberLabels(**raw["labels"]),
        mean_rate=raw["mean_rate"],
        psth=raw["psth"],
        spike_times=raw["spike_times"],
        spike_offsets=raw["spike_offsets"],
        finished=raw["finished"],
        complete=raw["complete"],
        stim_samples=raw["stim_samples"],
        bin_samples=raw["bin_samples"],
        bin_width=raw["bin_width"],
        sample_period=period,
        nrep=nrep_value,
        power_law=form.name,
        seed=population_seed,
        cfs=cf_values,
        sound=sound,
        surviving=surviving,
    )
