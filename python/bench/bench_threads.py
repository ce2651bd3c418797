"""Fibres in two Python threads against one thread: the model runs without the GIL.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_threads.py [--tries 5]

Runs 6 fibres of 5 s (100 kHz, high class, exact power law, a 1 kHz tone burst) in one
thread, then twice that work split over two threads, and prints the best ratio of the
two threads' time to the one thread's over the tries. With the GIL held through the
model the ratio would be 2 or more; two threads on two free cores come in below 2 (not
at 1: both take page faults on fresh memory, which the kernel serialises in part).
Run it on an otherwise idle machine.
"""

import argparse
import threading
import time

import numpy as np

import quorvex


def tone_burst(duration_s, fs=100e3, frequency_hz=1000.0, level_v=0.003):
    t = np.arange(round(duration_s * fs)) / fs
    ramp = np.minimum(1.0, np.minimum(t, t[-1] - t) / 1e-3)
    return level_v * ramp * np.sin(2 * np.pi * frequency_hz * t)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tries", type=int, default=5)
    parser.add_argument("--fibres", type=int, default=6)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    px = tone_burst(args.seconds)

    def fibres():
        for seed in range(args.fibres):
            quorvex.synapse(px, 1000, seed=seed)

    def two_threads():
        workers = [threading.Thread(target=fibres) for _ in range(2)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    def timed(run):
        start = time.perf_counter()
        run()
        return time.perf_counter() - start

    fibres()  # warm caches and the allocator
    ratios = [timed(two_threads) / timed(fibres) for _ in range(args.tries)]
    print(f"{args.fibres} fibres of {args.seconds:g} s per thread: two threads take {min(ratios):.2f} x one "
          f"thread's time (best of {args.tries}; all: {', '.join(f'{r:.2f}' for r in ratios)})")


if __name__ == "__main__":
    main()
