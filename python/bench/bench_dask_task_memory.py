"""The peak memory of one Dask task for a long sound file: the samples sent to its worker
(as quorvex.dask.run_population scatters them) against the worker reading the file block
by block (read_on_workers=True).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_dask_task_memory.py [--minutes 10]

Writes a FLAC of a gated 1 kHz tone at 44.1 kHz, then runs the task's own function
(quorvex.dask._run_chunk: 3 fibres at 2 CFs, 1 s bins, the approximate form, 1 thread)
in a fresh process for each way, and prints its peak resident size above the process's
size before it (the kernel's high-water mark, reset first); then the same population on a
LocalCluster of 2 single-thread worker processes (chunk_size=3), each way, with the peaks
of the caller and of each worker above their sizes before the run. Both ways give the
same spikes.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

import numpy as np


def high_water_mb():
    with open("/proc/self/status") as status:
        return int(re.search(r"VmHWM:\s+(\d+)", status.read()).group(1)) / 1024


def reset_high_water_mb():
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # resets the high-water mark
    return high_water_mb()


def on_a_cluster(path, way):
    # The population run by quorvex.dask.run_population: the caller's and the workers' peaks.
    import quorvex.dask
    from distributed import Client, LocalCluster

    with Client(LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None, silence_logs=50)) as client:
        client.run(lambda: __import__("quorvex.dask"))
        workers_before, before = client.run(reset_high_water_mb), reset_high_water_mb()
        result = quorvex.dask.run_population(client, sound=path, level_db=60, cfs=[1000.0, 2000.0],
                                             fibers_per_class=(1, 1, 1), cochlea="linear", power_law="approximate",
                                             seed=1, bin_samples=100000, chunk_size=3, progress=False,
                                             read_on_workers=way == "file")
        workers = client.run(high_water_mb)
        peaks = ", ".join(f"{workers[w] - workers_before[w]:.0f}" for w in workers)
        return high_water_mb() - before, peaks, int(result.spike_offsets[-1])


def task(path, way):
    # One task in this process, as a worker runs it.
    import quorvex
    import quorvex.dask
    from quorvex import _paths

    before = reset_high_water_mb()
    common = dict(level_db=60.0, species="cat", cochlea="linear", hearing_loss=None)
    if way == "samples":
        samples, rate = quorvex.read_sound(path)  # what the worker receives
        source = dict(sound=samples, sound_rate=rate, **common)
    else:
        source = dict(sound_file=_paths.path_bytes(path), surviving=None, **common)
    options = dict(nrep=1, sample_period=1e-5, power_law="approximate", seed=1, bin_samples=100000, threads=1)
    result = quorvex.dask._run_chunk(source, np.array([1000.0, 2000.0]), (1, 1, 1), 0, 3, options)
    print(f"{high_water_mb() - before:.0f} {int(result.spike_offsets[-1])}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--task", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.task:
        task(*args.task)
        return
    import soundfile

    rate = 44100
    t = np.arange(round(args.minutes * 60 * rate)) / rate
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "tone.flac")
        soundfile.write(path, 0.3 * np.sin(2 * np.pi * 1000 * t) * (np.sin(2 * np.pi * 0.5 * t) > 0), rate,
                        subtype="PCM_16")
        del t
        spikes = {}
        for way in ("samples", "file"):
            out = subprocess.run([sys.executable, __file__, "--task", path, way], check=True, capture_output=True,
                                 text=True).stdout.split()
            spikes[way] = int(out[1])
            print(f"{args.minutes:g} min, {way:>7}: the task's peak {out[0]} MB above its worker's size")
        for way in ("samples", "file"):
            caller, workers, spikes[way + " on a cluster"] = on_a_cluster(path, way)
            print(f"{args.minutes:g} min, {way:>7}, on a cluster: the caller's peak {caller:.0f} MB, the workers' "
                  f"{workers} MB above their sizes")
        if spikes["samples"] != spikes["file"] or spikes["samples on a cluster"] != spikes["file on a cluster"]:
            raise SystemExit(f"the two ways differ: {spikes}")


if __name__ == "__main__":
    main()
