"""quorvex: the quorvex_Synapse model of the inner-hair-cell synapse and the spikes of
auditory-nerve fibres, from Python and NumPy.

    quorvex.ihc_potential(sound, rate, cfs) a sound (Pa) to drives, one row per CF
    quorvex.HearingLoss(audiogram=...)      an impaired ear, as hearing_loss= of the front end
    quorvex.synapse(px, cf, ...)            one fibre (help(quorvex.synapse))
    quorvex.run_population(drives, ...)     many fibres in parallel threads (or sound=...)
    quorvex.open_population(path)           a population's result file (.nc, .mat) read back
    quorvex.read_spike_events(path, start, stop)
                                            a window of time's spikes of a file written along time
    result.spike_table(), result.to_brian2(), result.to_patternstim()
                                            its spikes in time order, as a Brian 2 group,
                                            as NEURON PatternStim vectors
    quorvex.read_sound(path)                a sound file (WAV, FLAC, ...)
    quorvex.cf_range(low, high, count)      log-spaced CFs, the tool's --cf-range
    quorvex.dask.run_population(client, ...) the same population on a Dask cluster
                                            (imported on first use: it needs distributed)
    quorvex.characterise                    rate-level functions, tuning curves (Q10) and
                                            vector strength through the whole chain
    quorvex.ffgn, quorvex.resample, quorvex.rand
                                            the functions the model calls by name

Results are NumPy arrays, bit for bit those of the C++ API and the command-line tool
quorvex-synapse for the same seed: rates, times and drives float64, spike counts (psth)
uint32, for one fibre and for populations alike.
"""

from __future__ import annotations

import importlib

from ._core import FiberClass, PowerLaw
from .fiber import SynapseResult, synapse
from .model_warnings import QuorvexWarning
from .front_end import ihc_potential
from .hearing_loss import HearingLoss
from .native import ffgn, rand, resample
from .population import FiberLabels, PopulationResult, cf_range, fiber_seed, run_population
from .result_files import open_population, read_spike_events
from .sound import read_sound

__all__ = [
    "FiberClass",
    "FiberLabels",
    "HearingLoss",
    "PopulationResult",
    "PowerLaw",
    "QuorvexWarning",
    "SynapseResult",
    "cf_range",
    "ffgn",
    "fiber_seed",
    "ihc_potential",
    "open_population",
    "rand",
    "read_sound",
    "read_spike_events",
    "resample",
    "run_population",
    "synapse",
]


def __getattr__(name: str):
    # quorvex.dask after a plain `import quorvex`, loaded (with distributed) only when used.
    if name in ("dask", "characterise"):
        return importlib.import_module("." + name, __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(list(globals()) + ["dask", "characterise"])
