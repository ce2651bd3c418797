"""Populations on a Dask cluster: quorvex.dask.run_population.

The fibres are split into chunks, each a slice of the population (first_fiber,
fiber_count) run by the native engine on a worker; because every fibre's seed follows
from the population's seed and the fibre alone, the gathered result is bit for bit that
of quorvex.run_population on one machine. Dask (Debian: python3-distributed) does the
scheduling; any distributed.Client will do:

    from distributed import Client, LocalCluster
    client = Client(LocalCluster(n_workers=4, threads_per_worker=1))   # this machine
    client = Client("tcp://scheduler-host:8786")                        # a running cluster
    # On a batch cluster: dask_jobqueue.SLURMCluster(...) (or PBSCluster, ...) then
    # cluster.scale(jobs=...), or dask-mpi (mpirun -n N python -c "import dask_mpi;
    # dask_mpi.initialize()" ...), and Client(cluster). Every worker needs quorvex
    # installed in its Python.
    result = quorvex.dask.run_population(client, drives, cfs, (3, 4, 13))
    result = quorvex.dask.run_population(client, sound=pressure, sound_rate=16000,
                                         level_db=60, cfs=cfs, fibers_per_class=(1, 1, 1))

With a sound, the sound goes to every worker once and each task's front end makes the
drives of its own fibres' CFs only, a block at a time: a task holds the sound, its
stages' state and its fibres' results, never a drive row whole. With a sound file and
read_on_workers=True the workers read the file themselves (at the same path), block by
block, and nothing of the sound is sent or held whole, on the workers or on this machine
(which reads the file's header and level in passes over it):

    result = quorvex.dask.run_population(client, sound="/shared/long.flac", level_db=60,
                                         cfs=cfs, fibers_per_class=(1, 1, 1),
                                         read_on_workers=True)
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import contextlib
import dataclasses
import os
from typing import Optional

import numpy as np

from . import _arguments, _core, _paths
from . import hearing_loss as _hearing_loss
from . import population as _population
from . import sound as _sound
from .model_warnings import warn_all


class WorkersLostError(RuntimeError):
    """The cluster lost the workers of quorvex.dask.run_population before its end."""


# Dask pauses a worker at this fraction of its memory limit, and its nanny restarts it at
# distributed.worker.memory.terminate (0.95).
_PAUSE_FRACTION = 0.8


def _memory_limits(client):
    # The workers' memory limits (bytes; 0: none), as the scheduler tells them.
    try:
        workers = client.scheduler_info().get("workers", {})
    except Exception:  # the scheduler itself may be gone
        return []
    return [w.get("memory_limit") or 0 for w in workers.values()]


def _lost_message(what, limits, task_bytes, chunk, threads, done, total):
    # Why the run ended, where Dask tells, and how much memory one task needs.
    from . import _core

    need = _core.bytes_text(task_bytes)
    text = (f"quorvex.dask.run_population: {what} after {done} of {total} fibres. Each task (chunk_size={chunk} "
            f"fibres on {threads} thread{'s' if threads != 1 else ''}) needs about {need} of memory.")
    smallest = min((limit for limit in limits if limit > 0), default=0)
    if smallest and task_bytes > _PAUSE_FRACTION * smallest:
        text += (f" That is more than the workers can hold: their memory limit is {_core.bytes_text(smallest)}, and "
                 f"Dask pauses a worker at {_PAUSE_FRACTION:.0%} of it and restarts it near 95%. Give the workers "
                 "more memory (memory_limit), or make each task smaller (a smaller chunk_size, wider bin_samples).")
    else:
        text += (" Dask did not say why: a worker was killed (by the system's out-of-memory killer?), the client "
                 "restarted the cluster, or the cluster was shut down; see the workers' logs.")
    return text


def _run_chunk(source, cfs, fibers_per_class, first_fiber, fiber_count, options):
    # Runs on a worker: one slice of the population, without a progress bar. source
    # holds the drives, the sound with its rate, level and species, or the path of a
    # sound file the worker reads block by block (checked already on the caller's machine).
    # The drive rows' warnings were given once, on the caller's machine.
    if "sound_file" in source:
        return _run_chunk_from_file(source, cfs, fibers_per_class, first_fiber, fiber_count, options)
    with _population.warnings_given_elsewhere():
        return _population.run_population(
            cfs=cfs, fibers_per_class=fibers_per_class, first_fiber=first_fiber, fiber_count=fiber_count,
            progress=False, **source, **options
        )


def _file_run(source, cfs, fibers_per_class, first_fiber, fiber_count, options):
    # The engine's dict for a slice of the population (fiber_count None: to the end) from
    # a sound file read block by block as the run reaches it.
    return _core.run_population_from_sound_file(
        source["sound_file"], source["level_db"], source["species"], source["cochlea"], cfs, *fibers_per_class,
        float(options["nrep"]), float(options["sample_period"]), _arguments.power_law(options["power_law"]),
        options["seed"], options["bin_samples"], options["threads"], first_fiber,
        -1 if fiber_count is None else fiber_count, None, source["hearing_loss"], surviving=source["surviving"])


def _run_chunk_from_file(source, cfs, fibers_per_class, first_fiber, fiber_count, options):
    raw = _file_run(source, cfs, fibers_per_class, first_fiber, fiber_count, options)
    return _population.result_of(raw, float(options["sample_period"]), float(options["nrep"]),
                                 _arguments.power_law(options["power_law"]), options["seed"], cfs, None,
                                 _population.surviving_record(source["surviving"], cfs.size))


def _group_slices(groups, target):
    """The population cut into slices (first_fiber, fiber_count) of whole groups (their
    sizes in fibre order), each slice gathering consecutive groups until it holds about
    `target` fibres."""
    slices, start, size = [], 0, 0
    for n in groups:
        n = int(n)
        if n == 0:
            continue
        if size > 0 and size + n > target:
            slices.append((start, size))
            start, size = start + size, 0
        size += n
    if size > 0:
        slices.append((start, size))
    return slices


def run_population(
    client,
    drives=None,
    cfs=None,
    fibers_per_class: Optional[_population.FibersPerClass] = None,
    *,
    sound: Optional[_sound.SoundLike] = None,
    sound_rate: Optional[float] = None,
    level_db: Optional[float] = None,
    species: str = "cat",
    cochlea: str = _population.DEFAULT_COCHLEA,
    hearing_loss=None,
    nrep: int = 1,
    sample_period: float = 1e-5,
    power_law: _arguments.PowerLawLike = "exact",
    seed: int = 0,
    bin_samples: int = 1,
    chunk_size: Optional[int] = None,
    threads_per_task: int = 1,
    progress: _population.Progress = True,
    output=None,
    spikes_only: bool = False,
    surviving=None,
    read_on_workers: bool = False,
) -> Optional[_population.PopulationResult]:
    """quorvex.run_population on the workers of a Dask cluster; the same result.

    client : distributed.Client
        The cluster to run on (see the module's help for local, remote and batch
        clusters). Every worker needs quorvex importable.
    drives, sound, sound_rate, level_db, species, cochlea, hearing_loss, cfs, fibers_per_class,
    nrep, sample_period, power_law, seed, bin_samples, surviving
        As for quorvex.run_population: exactly one of drives and sound.
    chunk_size : int or None
        Fibres per task. None: tasks of whole groups (all fibres of one class at one CF,
        which share their exponential stage, rate reduction and power-law path 2), about
        four per worker thread where there are enough groups. A number cuts the fibres
        into slices of that size, across groups; smaller chunks even out the load, larger
        ones cost less scheduling and share more.
    threads_per_task : int
        Engine threads each task runs its fibres on (1 suits workers with one thread
        per core; 0: one per hardware thread of the worker's machine; at most 4096).
    progress : bool or callable(done, total)
        A progress bar over finished fibres (tqdm when installed), or a callable.
    output, spikes_only
        As for quorvex.run_population: stream the result to NAME.nc (and return None).
        Each chunk is fetched from its worker and written once it and every chunk
        before it have finished, in fibre order; this machine holds one chunk at a time.
    read_on_workers : bool
        With a sound file of one channel: each task reads the file at its path block by
        block as its run reaches it (every worker must see the file at that path, as on a
        shared file system), rather than this machine sending its samples to every worker;
        no task then holds the sound whole, nor does this machine (it reads the file's
        header and level block by block, and checks the run on it). The same result, bit
        for bit.

    The drives (or the sound) go to every worker once (scattered with broadcast), not
    with each task.
    The settings are checked on this machine before anything is sent, so a bad call
    raises here as quorvex.run_population would, and the model's warnings (a drive row
    beyond 1 V) are given here, once per row, as it gives them. Ctrl-C cancels the tasks. When the
    cluster loses its workers before the end (killed, restarted, or a task that does not
    fit a worker's memory limit), the run raises WorkersLostError saying so, why where
    Dask tells, and how much memory one task needs; a run on which at least one worker
    survives completes, bit for bit the same.
    """
    from distributed import KilledWorker, as_completed

    if (drives is None) == (sound is None):
        raise TypeError("run_population takes exactly one of drives and sound")
    if cfs is None or fibers_per_class is None:
        raise TypeError("run_population needs cfs and fibers_per_class")
    # The output is checked before the sound is read, as the tool checks it.
    real_output = None if output is None else _population.output_file(output, sound)
    cf_values = _arguments.samples(cfs, "cfs")
    ears, right_fractions, tasks_source = 1, None, None
    if read_on_workers and not isinstance(sound, (str, bytes, os.PathLike)):
        raise ValueError("read_on_workers applies to a sound file (a path), which the workers read themselves; "
                         "give sound as a path, or read_on_workers=False to send the samples")
    if read_on_workers:
        # The file's header and level from passes over it, block by block: this machine
        # does not read it whole either.
        level = _sound.file_level(sound, sound_rate, level_db)
        path = _paths.path_bytes(os.path.abspath(os.fsdecode(sound)))
        species_, cochlea_ = _sound.species_name(species), _sound.cochlea_name(cochlea)
        rate, frames, channels, stapes = _core.sound_file_plan(path, level, species_, cochlea_, float(sample_period))
        if channels != 1:
            raise ValueError(f"read_on_workers takes a sound file of one channel, but {_paths.shown(sound)} holds "
                             "two (two ears): give read_on_workers=False to send its samples")
        left_hearing, _, fractions, _ = _population.ear_settings(hearing_loss, surviving, False, cf_values.size)
        loss = _hearing_loss.parts_of(left_hearing)
        _core.check_hearing_loss(loss, species_, cochlea_, float(sample_period))
        source = tasks_source = dict(sound_file=path, level_db=level, species=species_, cochlea=cochlea_,
                                     hearing_loss=loss, surviving=fractions)
        made_from = _population.sound_source(sound, rate, level, species_, cochlea_, left_hearing)
        shape = (1, _population.sound_row_length(frames, rate, float(sample_period), float(nrep)))
        prepared = _population.sound_row_length(frames, rate, float(sample_period), 1)
    elif sound is not None:
        samples, right, rate, level = _sound.ear_sounds(sound, sound_rate, level_db)
        # Two ears go to the workers as one array, a column each.
        ears = 1 if right is None else 2
        left_hearing, right_hearing, fractions, right_fractions = _population.ear_settings(
            hearing_loss, surviving, ears == 2, cf_values.size)
        source = dict(sound=samples if right is None else np.column_stack((samples, right)), sound_rate=rate,
                      level_db=level, species=_sound.species_name(species), cochlea=_sound.cochlea_name(cochlea),
                      hearing_loss=hearing_loss)
        made_from = _population.sound_source(None if _sound.is_two_sounds(sound) else sound, rate, level,
                                             source["species"], source["cochlea"], left_hearing, right_hearing)
        # The made drives' length and the prepared sounds', for the memory a task needs.
        shape = (1, _population.sound_row_length(samples.size, rate, float(sample_period), float(nrep)))
        prepared = _population.sound_row_length(samples.size, rate, float(sample_period), 1) * ears
    else:
        rows = _population.drive_rows(drives)
        source = dict(drives=rows, sound_rate=sound_rate, level_db=level_db, hearing_loss=hearing_loss)
        made_from = None
        shape = rows.shape
        prepared = None
    counts = _population.fibers_per_class_of(fibers_per_class)
    options = dict(
        nrep=nrep,
        sample_period=sample_period,
        power_law=_arguments.power_law(power_law).name,
        seed=_arguments.seed(seed),
        bin_samples=bin_samples,
        threads=_arguments.threads(threads_per_task, "threads_per_task"),
    )
    # With losses every task runs its slice of the survivors, which it finds as the caller does.
    if sound is None:
        fractions = _population.surviving_of(surviving, cf_values.size)
    if surviving is not None:
        options["surviving"] = surviving
    groups = (_core.population_group_sizes(cf_values, *counts, options["seed"], fractions, ears, right_fractions)
              if fractions is not None or right_fractions is not None
              else [n for _ in range(ears * cf_values.size) for n in counts])
    total = int(sum(groups))
    # The engine's checks, here and before anything is sent: a slice of the first fibre
    # alone is checked like the whole (the engine refuses a slice of no fibres).
    if tasks_source is not None:
        warn_all(_file_run(tasks_source, cf_values, counts, 0, 1, options)["warnings"])
    else:
        _population.run_population(cfs=cf_values, fibers_per_class=counts, first_fiber=0, fiber_count=1,
                                   progress=False, **source, **options)
    if total == 0:
        if tasks_source is not None:
            return dataclasses.replace(_run_chunk(tasks_source, cf_values, counts, 0, None, options), sound=made_from)
        with _population.warnings_given_elsewhere():
            return _population.run_population(cfs=cf_values, fibers_per_class=counts, progress=False, **source,
                                              **options)

    if chunk_size is None:
        # Along the groups: a task takes whole groups (the fibres of one class at one CF,
        # which share most of their work), as many as make about a quarter of a worker
        # thread's share; a group larger than that is still one task.
        workers_threads = sum(client.nthreads().values()) or 1
        slices = _group_slices(groups, max(1, -(-total // (4 * workers_threads))))
    else:
        step = _arguments.count(chunk_size, "chunk_size", minimum=1)
        slices = [(start, min(step, total - start)) for start in range(0, total, step)]
    chunk = max(size for _, size in slices)

    # What one task needs, to say so if the workers are lost.
    task_bytes = _population.population_memory(
        shape, cf_values, counts, nrep, sample_period, bin_samples, options["threads"], 0, chunk, prepared=prepared,
        seed=options["seed"], surviving=fractions, ears=ears, surviving_right=right_fractions
    )[0]
    limits = _memory_limits(client)

    # The large array of the source, sent once to every worker. Each run sends its own
    # copy under a key of its own (hash=False): a key made from the contents would be the
    # one an earlier run on the same drive or sound let go of, which the scheduler may
    # still be releasing from the workers; its tasks would then ask for lost data.
    # A file the workers read themselves sends its path alone.
    key = "sound" if sound is not None else "drives"
    data_future = None if tasks_source is not None else client.scatter(source[key], broadcast=True, hash=False)
    cf_future = client.scatter(cf_values, broadcast=True, hash=False)
    sent = tasks_source if tasks_source is not None else dict(source, **{key: data_future})
    futures = [
        client.submit(_run_chunk, sent, cf_future, counts, start, size, options, pure=False) for start, size in slices
    ]
    parts = [None] * len(futures)
    position = {future.key: i for i, future in enumerate(futures)}
    fibers_done = [0]

    def fetch(future):
        # A chunk's result; losing every worker is said in words, not as a bare CancelledError.
        try:
            return future.result()
        except KilledWorker as error:
            raise WorkersLostError(_lost_message(
                f"the workers running a task died each time it was tried ({error})", limits, task_bytes, chunk,
                options["threads"], fibers_done[0], total)) from error
        except (asyncio.CancelledError, concurrent.futures.CancelledError) as error:
            raise WorkersLostError(_lost_message(
                "the cluster lost its workers (every task still to run was cancelled)", limits, task_bytes, chunk,
                options["threads"], fibers_done[0], total)) from error

    with contextlib.ExitStack() as stack:
        file = None
        if output is not None:
            engine = (None if sound is not None else rows, cf_values, *counts, float(nrep), float(sample_period),
                      _arguments.power_law(power_law), options["seed"],
                      _arguments.count(bin_samples, "bin_samples", minimum=1))
            # A sound's rows: its drive's length at the model's rate, nrep times.
            row_length = None
            if tasks_source is not None:
                row_length = stapes * int(nrep)
            elif sound is not None:
                row_length = _core.sound_samples(samples, rate, level, source["species"], source["cochlea"],
                                                 float(sample_period), _hearing_loss.parts_of(left_hearing))
                row_length *= int(nrep)
            file = _population.netcdf_file(stack.enter_context(_population.streamed_file(real_output)), output, engine, 0,
                                           -1, spikes_only, row_length, made_from, fractions, ears, right_fractions)
        spike_counts, finished, complete = [], [], True
        arrived, written = set(), 0
        try:
            with _population.progress_reporter(progress, total, "quorvex (dask)") as report:
                done = 0
                if report is not None:
                    report(0, total)
                for future in as_completed(futures):
                    i = position[future.key]
                    if file is None:
                        parts[i] = fetch(future)
                        done += len(parts[i].fibers)
                    else:
                        # Fetched and written in fibre order; later chunks wait on their workers.
                        arrived.add(i)
                        while written in arrived:
                            part = fetch(futures[written])
                            if not part.complete:
                                # As for an interrupted local run: nothing under the target's name.
                                first_fiber, size = slices[written]
                                raise RuntimeError(
                                    f"quorvex.dask.run_population: the task of fibres {first_fiber} to "
                                    f"{first_fiber + size - 1} ended before all its fibres finished; nothing was "
                                    f"written to {os.fspath(output)}")
                            file.write_chunk(int(part.fibers.index[0]) if len(part.fibers) else 0, part.mean_rate,
                                             part.psth, part.spike_times, part.spike_offsets)
                            spike_counts.append(np.diff(part.spike_offsets))
                            finished.append(part.finished)
                            complete = complete and part.complete
                            done += len(part.fibers)
                            futures[written].release()
                            arrived.discard(written)
                            written += 1
                            del part
                    fibers_done[0] = done
                    if report is not None:
                        report(done, total)
        except BaseException:
            client.cancel(futures)
            raise
        finally:
            # Released, not cancelled: cancelling waits on the scheduler.
            if data_future is not None:
                data_future.release()
            cf_future.release()
        if file is not None:
            offsets = np.zeros(total + 1, dtype=np.uint64)
            np.cumsum(np.concatenate(spike_counts), out=offsets[1:])
            file.finish(offsets, np.concatenate(finished), complete)
            del file
            return None
    # The workers were sent the samples: the sound's file is the caller's.
    return dataclasses.replace(_population.PopulationResult.concatenate(parts), sound=made_from)
