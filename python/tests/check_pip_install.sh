#!/usr/bin/env bash
# The README's install command, for real and offline: a fresh virtual environment that
# sees Debian's packages, pip install --no-build-isolation of the source tree, then a
# fibre from the installed package, run from outside the source tree.
#   check_pip_install.sh PYTHON SOURCE_DIR WORK_DIR
set -euo pipefail
python="$1" source="$2" work="$3"
rm -rf "$work/venv"
mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/venv"
# A kept build folder makes reruns incremental; --no-index keeps pip off the network.
"$work/venv/bin/pip" install --quiet --no-index --no-build-isolation \
  --config-settings build-dir="$work/cmake-build" "$source"
cd "$work"
"$work/venv/bin/python" - <<'PY'
import numpy as np
import quorvex

assert quorvex.__file__.startswith(__import__("sys").prefix), quorvex.__file__
px = np.tile(0.003 * np.sin(2 * np.pi * 1000 * np.arange(2000) / 1e5), 2)
r = quorvex.synapse(px, 1000, nrep=2, seed=1)
assert r.mean_rate.shape == (2000,) and r.psth.sum() == r.spike_times.size
print("installed quorvex runs:", r.psth.sum(), "spikes")
PY
