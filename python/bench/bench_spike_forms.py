"""The memory and time of a whole nerve's spikes in each form: result.spike_table(),
result.to_brian2() and result.to_patternstim() of a 30 000-fibre result.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_spike_forms.py [--seconds 1]

Runs 30 000 fibres (1000 CFs from 125 Hz to 8 kHz x (5, 5, 20)) on a 1 kHz, 10 mV tone
of --seconds at 100 kHz, one bin per fibre, then makes each form once with tracemalloc
on and prints, relative to the spike times' own bytes (8 a spike), the peak traced while
it was made and what it keeps, and the time it took. Brian 2 is imported before, so its
modules are not counted.
"""

import argparse
import time
import tracemalloc

import numpy as np

import quorvex


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=1.0)
    options = parser.parse_args()
    try:
        import brian2  # noqa: F401  (imported before the measurement)
    except ImportError:
        brian2 = None
    fs = 100e3
    t = np.arange(round(options.seconds * fs)) / fs
    started = time.perf_counter()
    result = quorvex.run_population(0.01 * np.sin(2 * np.pi * 1000 * t), np.geomspace(125, 8000, 1000), (5, 5, 20),
                                    bin_samples=10**9, progress=False)
    spike_bytes = result.spike_times.nbytes
    print(f"{len(result.fibers)} fibres, {result.spike_times.size} spikes ({spike_bytes / 1e6:.1f} MB of times), "
          f"run in {time.perf_counter() - started:.1f} s")
    forms = ["spike_table", "to_patternstim"] + (["to_brian2"] if brian2 else [])
    for form in forms:
        tracemalloc.start()
        started = time.perf_counter()
        made = getattr(result, form)()
        elapsed = time.perf_counter() - started
        kept, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        print(f"{form:15s} peak {peak / spike_bytes:.2f} x the spike times, keeps {kept / spike_bytes:.2f} x, "
              f"{elapsed:.2f} s")
        del made


if __name__ == "__main__":
    main()
