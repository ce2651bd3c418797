"""A 240-fibre population on a Dask LocalCluster of 4 single-thread worker processes
against the thread engine on 4 threads, in one process.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_dask.py [--seconds 1] [--rounds 3]

80 CFs x (1 low, 1 medium, 1 high) fibres on one shared 1 s drive at 100 kHz, exact
power law, 1 ms bins. The cluster is started (and warmed with one run) before timing;
each round times both, and the best round of each is printed with their ratio.
Results are checked to be identical.
"""

import argparse
import time

import numpy as np

import quorvex
import quorvex.dask


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--chunk-size", type=int, default=None)
    args = parser.parse_args()

    import distributed

    fs = 100e3
    px = 0.003 * np.sin(2 * np.pi * 1000 * np.arange(int(args.seconds * fs)) / fs)
    cfs = np.geomspace(250, 16000, 80)
    options = dict(power_law="exact", seed=1, bin_samples=100)
    start = time.perf_counter()
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=50)
    client = distributed.Client(cluster)
    print(f"cluster start: {time.perf_counter() - start:.2f} s")
    quorvex.dask.run_population(client, px, cfs, (1, 1, 1), progress=False, chunk_size=args.chunk_size, **options)

    threads_s, dask_s = [], []
    for _ in range(args.rounds):
        start = time.perf_counter()
        local = quorvex.run_population(px, cfs, (1, 1, 1), threads=4, progress=False, **options)
        threads_s.append(time.perf_counter() - start)
        start = time.perf_counter()
        remote = quorvex.dask.run_population(client, px, cfs, (1, 1, 1), progress=False, chunk_size=args.chunk_size,
                                             **options)
        dask_s.append(time.perf_counter() - start)
        assert np.array_equal(local.mean_rate, remote.mean_rate) and np.array_equal(local.spike_times,
                                                                                   remote.spike_times)
    client.close()
    cluster.close()
    print(f"240 fibres of {args.seconds:g} s: threads (4) {min(threads_s):.3f} s, "
          f"Dask LocalCluster (4 workers) {min(dask_s):.3f} s, ratio {min(dask_s) / min(threads_s):.3f}")


if __name__ == "__main__":
    main()
