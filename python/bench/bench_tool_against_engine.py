"""The command-line tool against the engine alone, on the same population.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_tool_against_engine.py \
        [--tool build/cli/quorvex-synapse] [--tries 7] [--seconds 10]

Writes a MAT file (version 5, uncompressed) of 8 drive rows of `seconds` at 100 kHz
(64 MB at 10 s) with their CFs, then times in turn, `tries` times each: the engine
through Python on the rows already in memory (quorvex.run_population, 8 CFs x (20, 20,
20), 0.5 ms bins, every thread, the result held), and the tool's whole run of the same
population from the file, its result written to a MAT file (about 115 MB at 10 s) and,
apart, held in memory with no file (each file a new one, the old one removed before the
timed run). Prints the best time of each, the ratios of the
tool's best to the engine's, and the load average before and after: the machine's other
work shows in every time, so only runs side by side compare.
"""

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np
import scipy.io

import quorvex


def best(times):
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default="build/cli/quorvex-synapse")
    parser.add_argument("--tries", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    cfs = quorvex.cf_range(250, 8000, 8)
    t = np.arange(round(args.seconds * 1e5)) / 1e5
    rows = np.array([0.003 * (1 + 0.1 * k) * np.sin(2 * np.pi * cf / 4 * t) for k, cf in enumerate(cfs)])
    with tempfile.TemporaryDirectory() as folder:
        drive = os.path.join(folder, "drives.mat")
        scipy.io.savemat(drive, {"px": rows, "cf": cfs.reshape(1, -1)})
        result = os.path.join(folder, "pop.mat")
        tool = [args.tool, "population", "--input", drive, "--fibers", "20,20,20", "--bin", "50", "--quiet"]
        runs = {
            "engine (Python, in memory)": lambda: quorvex.run_population(rows, cfs, (20, 20, 20), bin_samples=50,
                                                                        progress=False),
            "tool, to a MAT file": lambda: subprocess.run(tool + ["--output", result], check=True,
                                                          stdout=subprocess.DEVNULL),
            "tool, held in memory": lambda: subprocess.run(tool, check=True, stdout=subprocess.DEVNULL),
        }
        times = {name: [] for name in runs}
        load = os.getloadavg()[0]
        for run in runs.values():  # a first run of each warms the caches
            run()
        for _ in range(args.tries):
            for name, run in runs.items():
                # Each file is a new one, as a first run's is: replacing a file of 115 MB adds
                # the kernel's freeing of the old one (some 20 ms here) to the rename.
                if os.path.exists(result):
                    os.remove(result)
                start = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - start)
        engine = best(times["engine (Python, in memory)"])
        for name, measured in times.items():
            print(f"{name}: best {best(measured):.3f} s, median {np.median(measured):.3f} s"
                  + ("" if name.startswith("engine") else f", {best(measured) / engine:.2f} x the engine"))
        print(f"load average {load:.1f} before, {os.getloadavg()[0]:.1f} after")


if __name__ == "__main__":
    main()
