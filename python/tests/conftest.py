"""Shared fixtures: tone-burst drives and the command-line tool."""

import os
import pathlib
import shutil

import numpy as np
import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "serial: timing tests that must run alone on the machine")
    config.addinivalue_line("markers", "calibration: the front end against cat physiology (CTest python.calibration)")
    # Debian's Tornado warns about its own use inside distributed.
    config.addinivalue_line("filterwarnings", "ignore:make_current is deprecated:DeprecationWarning")


def tone_burst(duration_s=0.02, fs=100e3, frequency_hz=1000.0, level_v=0.003, nrep=1):
    """nrep repetitions of a tone burst with 1 ms ramps, end to end, as a drive."""
    t = np.arange(round(duration_s * fs)) / fs
    ramp = np.minimum(1.0, np.minimum(t, t[-1] - t) / 1e-3)
    burst = level_v * ramp * np.sin(2 * np.pi * frequency_hz * t)
    return np.tile(burst, nrep)


@pytest.fixture(scope="session")
def quorvex_cli():
    """The command-line tool: $QUORVEX_CLI (set by CTest) or the build folder's."""
    path = os.environ.get("QUORVEX_CLI")
    if not path:
        built = pathlib.Path(__file__).resolve().parents[2] / "build" / "cli" / "quorvex-synapse"
        path = str(built) if built.exists() else shutil.which("quorvex-synapse")
    if not path or not os.path.exists(path):
        pytest.skip("the command-line tool quorvex-synapse is not built")
    return path
