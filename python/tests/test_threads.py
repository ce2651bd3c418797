"""The model runs without the GIL: fibres in two Python threads run side by side."""

import os
import threading
import time

import numpy as np
import pytest

import quorvex
from conftest import tone_burst

pytestmark = pytest.mark.serial


def fibres(px, count):
    for seed in range(count):
        quorvex.synapse(px, 1000, seed=seed)


def best_time(run, trials=3):
    best = float("inf")
    for _ in range(trials):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


@pytest.mark.skipif((os.cpu_count() or 1) < 2, reason="needs two cores")
def test_two_threads_run_two_fibres_at_once():
    px = tone_burst(duration_s=5)
    count = 6  # fibres of 5 s per thread: a run is long against the threads' start-up

    def one_thread():
        fibres(px, count)

    def two_threads():
        workers = [threading.Thread(target=fibres, args=(px, count)) for _ in range(2)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    one_thread()  # warm caches and the allocator
    # Twice the work: with the GIL held it takes at least twice as long as one thread's
    # share. Two threads on two cores do better, though not 2x: both take page faults on
    # fresh memory, which the kernel serialises in part. The best of three tries counts,
    # so that a moment of load on a shared machine does not decide.
    ratios = []
    for _ in range(3):
        single = best_time(one_thread)
        double = best_time(two_threads)
        ratios.append(double / single)
    assert min(ratios) < 1.8, f"two threads took {min(ratios):.2f} x one thread's time (tries: {ratios})"


def test_other_python_threads_run_while_a_fibre_runs():
    """While one thread is inside the model, the calling thread keeps running Python: with
    the GIL held it would stand still for the whole call."""
    px = tone_burst(duration_s=20)
    start = time.perf_counter()
    quorvex.synapse(px, 1000, seed=1)
    alone = time.perf_counter() - start

    worker = threading.Thread(target=quorvex.synapse, args=(px, 1000), kwargs={"seed": 1})
    worker.start()
    longest_pause, last = 0.0, time.perf_counter()
    while worker.is_alive():
        now = time.perf_counter()
        longest_pause = max(longest_pause, now - last)
        last = now
    worker.join()
    assert longest_pause < 0.5 * alone, f"the calling thread stood still {longest_pause:.3f} s of a {alone:.3f} s call"
