"""What calling through Python adds to one fibre: quorvex.synapse against the C++ API.

    cmake --build build --target run_fiber_timing
    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_call_overhead.py [--repeats 31]

Times a 1 s fibre (100 kHz, high class, exact power law, a 1 kHz tone) through
quorvex.synapse and through quorvex::runFiber in a C++ program (run_fiber_timing) on the
same samples, alternating the two, and prints the medians and their ratio.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import tempfile
import time

import numpy as np

import quorvex

ROOT = pathlib.Path(__file__).resolve().parents[2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=31)
    parser.add_argument("--timing-program", default=str(ROOT / "build" / "python" / "run_fiber_timing"))
    args = parser.parse_args()

    fs = 100e3
    px = 0.003 * np.sin(2 * np.pi * 1000 * np.arange(int(fs)) / fs)
    with tempfile.TemporaryDirectory() as folder:
        drive = os.path.join(folder, "drive.f64")
        px.astype("<f8").tofile(drive)
        python_times, cpp_times = [], []
        quorvex.synapse(px, 1000, seed=0)  # warm up
        for round_ in range(3):
            for r in range(args.repeats):
                start = time.perf_counter()
                quorvex.synapse(px, 1000, seed=r)
                python_times.append(time.perf_counter() - start)
            out = subprocess.run([args.timing_program, drive, str(args.repeats)], check=True, capture_output=True,
                                 text=True).stdout
            cpp_times.append(float(out))
    python_s = statistics.median(python_times)
    cpp_s = statistics.median(cpp_times)
    print(f"1 s fibre, exact: C++ runFiber {cpp_s * 1e3:.2f} ms, quorvex.synapse {python_s * 1e3:.2f} ms, "
          f"ratio {python_s / cpp_s:.3f}")


if __name__ == "__main__":
    main()
