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


@pytest.mark.skipif((os.cpu_count() or 1) < 2, reason="needs two cores")
def test_fibres_in_two_threads_give_what_one_thread_gives():
    """Fibres run side by side in two threads give, seed for seed, the results of the
    same fibres one after the other. (How much faster two threads are is a benchmark:
    python/bench/bench_threads.py.)"""
    px = tone_burst(duration_s=0.5)
    seeds = range(6)
    alone = {seed: quorvex.synapse(px, 1000, seed=seed) for seed in seeds}
    together = {}

    def fibres(mine):
        for seed in mine:
            together[seed] = quorvex.synapse(px, 1000, seed=seed)

    workers = [threading.Thread(target=fibres, args=(seeds[k::2],)) for k in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for seed in seeds:
        np.testing.assert_array_equal(together[seed].mean_rate, alone[seed].mean_rate)
        np.testing.assert_array_equal(together[seed].psth, alone[seed].psth)
        np.testing.assert_array_equal(together[seed].spike_times, alone[seed].spike_times)


def test_other_python_threads_run_while_a_fibre_runs():
    """While one thread is inside the model, the calling thread keeps running Python: with
    the GIL held it would stand still for the whole call. The longest stand-still is
    compared with the call's own length in the same run, so that a slow or busy machine,
    which stretches both, does not decide."""
    px = tone_burst(duration_s=20)
    call = {}

    def timed_call():
        start = time.perf_counter()
        quorvex.synapse(px, 1000, seed=1)
        call["seconds"] = time.perf_counter() - start

    worker = threading.Thread(target=timed_call)
    worker.start()
    longest_pause, last = 0.0, time.perf_counter()
    while worker.is_alive():
        now = time.perf_counter()
        longest_pause = max(longest_pause, now - last)
        last = now
    worker.join()
    assert longest_pause < 0.5 * call["seconds"], (
        f"the calling thread stood still {longest_pause:.3f} s of a {call['seconds']:.3f} s call")
