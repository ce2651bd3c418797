"""A loop of lone calls of quorvex.synapse: the share of the calling thread's CPU time
spent in the kernel, its minor page faults per call and its time per drive sample.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_lone_calls.py [--calls 200] [--seconds 1]

Runs --calls calls of a fibre of --seconds s (100 kHz, high class, exact power law, a
1 kHz tone at cf 1 kHz) one after the other, as a script's loop does, in two ways: each
result dropped before the next call (quorvex.synapse(...).psth.sum()), and each kept until
the next one replaces it (r = quorvex.synapse(...)). For each it prints the kernel share
(system time over user plus system time), the page faults per call, the first call's
included, and the CPU time per drive sample, of
the calling thread alone (resource.getrusage(RUSAGE_THREAD)): the process's figures would
also count the idle threads of NumPy's OpenBLAS, whose waits (sched_yield) are kernel
time of no call. The kernel counts its time in ticks, so the share of a short loop is
coarse: give enough calls for a second or more of CPU time.
"""

import argparse
import resource

import numpy as np

import quorvex


def loop(px, calls, keep, seconds):
    before = resource.getrusage(resource.RUSAGE_THREAD)
    spikes = 0
    result = None
    for seed in range(calls):
        if keep:
            result = quorvex.synapse(px, 1000, seed=seed)
            spikes += int(result.psth.sum())
        else:
            spikes += int(quorvex.synapse(px, 1000, seed=seed).psth.sum())
    after = resource.getrusage(resource.RUSAGE_THREAD)
    user = after.ru_utime - before.ru_utime
    system = after.ru_stime - before.ru_stime
    faults = (after.ru_minflt - before.ru_minflt) / calls
    name = "each result kept until the next" if keep else "each result dropped at once"
    print(f"{calls} lone {seconds:g} s calls, {name}: kernel share {system / (user + system):.3f}, "
          f"{faults:.0f} minor page faults per call, {(user + system) / calls * 1e3:.2f} ms CPU per call, "
          f"{(user + system) / (calls * px.size) * 1e9:.1f} ns per sample ({spikes} spikes)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()
    fs = 100e3
    px = 0.003 * np.sin(2 * np.pi * 1000 * np.arange(int(fs * args.seconds)) / fs)
    loop(px, args.calls, keep=False, seconds=args.seconds)
    loop(px, args.calls, keep=True, seconds=args.seconds)


if __name__ == "__main__":
    main()
