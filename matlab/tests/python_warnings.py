"""Python's side of the warnings test: the model's warnings each Python face gives for
one set of drive rows, as lines "face<TAB>warning" (warning: its text and [identifier]).

Usage: python3 python_warnings.py <folder>
Reads <folder>/drives.f64 (float64, 2 rows x 5000 samples, row-major; the CFs 500 and
1000 Hz): quorvex.synapse runs row 1, the populations both rows with one fibre of each
class; quorvex.dask.run_population runs on a cluster of this process's threads, where
a worker's warning would reach the same warnings module, when distributed is installed.
"""

import os
import sys
import warnings

import numpy as np

import quorvex

CFS = [500.0, 1000.0]


def given(run):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        run()
    return [str(w.message) for w in caught if isinstance(w.message, quorvex.QuorvexWarning)]


def main():
    folder = sys.argv[1]
    drives = np.fromfile(os.path.join(folder, "drives.f64"), dtype="<f8").reshape(2, -1)
    faces = {
        "quorvex.synapse": lambda: quorvex.synapse(drives[0], 500.0, 1, 1e-5, "high", "approximate", seed=1),
        "quorvex.run_population": lambda: quorvex.run_population(drives, CFS, (1, 1, 1), progress=False),
        "quorvex.run_population(output=)": lambda: quorvex.run_population(
            drives, CFS, (1, 1, 1), progress=False, output=os.path.join(folder, "python.nc")),
    }
    try:
        import distributed
        import quorvex.dask
    except ImportError:
        print("quorvex.dask.run_population: skipped, distributed is not installed", file=sys.stderr)
    else:
        client = distributed.Client(distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                                             dashboard_address=None, silence_logs=50))
        faces["quorvex.dask.run_population"] = lambda: quorvex.dask.run_population(
            client, drives, CFS, (1, 1, 1), chunk_size=1, progress=False)
    for face, run in faces.items():
        for warning in given(run):
            print(f"{face}\t{warning}")


if __name__ == "__main__":
    main()
