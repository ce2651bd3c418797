"""The peak memory of one Dask task for a long sound file: the samples sent to its worker
(as quorvex.dask.run_population scatters them) against the worker reading the file block
by block (read_on_workers=True).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_dask_task_memory.py [--minutes 10]

Writes a FLAC of a gated 1 kHz tone at 44.1 kHz, then runs the task's own function
(quorvex.dask._run_chunk: 3 fibres at 2 CFs, 1 s bins, the approximate form, 1 thread)
in a fresh process for each way, and prints its peak resident size above the process's
size before it (the kernel's high-water mark, reset first). Both give the same spikes.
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


def task(path, way):
    # One task in this process, as a worker runs it.
    import quorvex
    import quorvex.dask
    from quorvex import _paths

    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # resets the high-water mark
    before = high_water_mb()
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
            spikes[way] = out[1]
            print(f"{args.minutes:g} min, {way:>7}: the task's peak {out[0]} MB above its worker's size")
        if spikes["samples"] != spikes["file"]:
            raise SystemExit(f"the two ways differ: {spikes}")


if __name__ == "__main__":
    main()
