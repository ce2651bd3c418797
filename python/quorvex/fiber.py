"""One auditory-nerve fibre: quorvex.synapse."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import _arguments, _core
from .model_warnings import warn_all


@dataclass(frozen=True)
class SynapseResult:
    """What quorvex.synapse returns.

    mean_rate       float64, stim_samples values: the synapse output rate in spikes/s
                    at each stimulus sample, the mean over the repetitions.
    psth            uint32, stim_samples values: spike counts of all repetitions, each
                    spike counted in the bin (one sample_period wide) of its time within
                    its repetition. psth.sum() is the number of spikes. Counts are
                    uint32 here as in quorvex.run_population (a bin holds at most one
                    spike per repetition); the MEX module returns them as doubles.
    spike_times     float64: the spike times of all repetitions in s from the start of
                    the first, increasing.
    synapse_output  float64, one value per sample of px (all repetitions): the synapse
                    output rate in spikes/s, when keep_synapse_output was set; else None.
    peak_host_bytes the most memory the run's working arrays held at once.
    """

    mean_rate: np.ndarray
    psth: np.ndarray
    spike_times: np.ndarray
    synapse_output: Optional[np.ndarray] = None
    peak_host_bytes: int = field(default=0, compare=False)

    @property
    def stim_samples(self) -> int:
        """Samples per repetition of the stimulus."""
        return int(self.mean_rate.size)


def synapse(
    px,
    cf: float,
    nrep: int = 1,
    sample_period: float = 1e-5,
    fiber_class: _arguments.FiberClassLike = "high",
    power_law: _arguments.PowerLawLike = "exact",
    seed: int = 0,
    keep_synapse_output: bool = False,
) -> SynapseResult:
    """Inner-hair-cell synapse and spikes of one auditory-nerve fibre.

    result = quorvex.synapse(px, cf, nrep=1, sample_period=1e-5, fiber_class='high',
                             power_law='exact', seed=0, keep_synapse_output=False)

    Runs the synapse (a soft rectifier and three-store exponential adaptation, followed
    by two-path power-law adaptation at 10 kHz, one path of which takes fractional
    Gaussian noise) and a refractory spike generator (0.75 ms dead time and a
    two-exponential relative refractory period) for one fibre, over nrep repetitions of
    a stimulus laid end to end as one continuous signal, and returns the synapse output
    rate averaged over the repetitions and the spike histogram. It is the MATLAB/Octave
    call [meanRate, psth] = quorvex_Synapse(px, cf, nrep, samplePeriod, fiberClass,
    powerLawMode) with the native host's random numbers, "ffGn" and "resample", and
    gives, for the same seed, the same numbers to the last bit as the C++ API
    (quorvex::runFiber) and the command-line tool quorvex-synapse.

    Parameters
    ----------
    px : array_like of real numbers, 1-D (or one row, shape (1, n))
        The drive from the inner hair cell: its potential in volts (a tone of a few mV
        gives values of a few 0.001; it is not a sound: a px beyond 1 V, such as raw
        audio samples or a potential in mV, runs with a quorvex.QuorvexWarning,
        identifier quorvex:px:implausible), stimSamples * nrep samples:
        the nrep repetitions end to end, at least one sample per repetition. Samples
        past nrep * floor(len(px) / nrep) are ignored. A C-contiguous float64 array is
        read in place, without a copy; any other real array (float32, integers, a
        strided view, a list) is converted once to float64, which is exact. Complex,
        boolean and text data raise TypeError; other shapes and a single sample raise
        ValueError("px must be a row vector").
    cf : float
        Characteristic frequency in Hz, 80 to 40000.
    nrep : int
        Number of repetitions, a whole number from 1 to 2147483647.
    sample_period : float
        Seconds per sample of px: 1 / (10000 * r) for a whole number r >= 1, e.g. 1e-5
        for 100 kHz (r = 10), 5e-6 for 200 kHz, 1e-4 for 10 kHz.
    fiber_class : 'low', 'medium', 'high', 1, 2, 3 or quorvex.FiberClass
        Spontaneous-rate class: low, medium or high (0.1, 5 or 100 spikes/s).
    power_law : 'exact', 'approximate', 1, 0 or quorvex.PowerLaw
        'exact' (1): the power-law adaptation as weighted sums over the whole history,
        kept as running sums of decaying exponentials, so its cost grows linearly with
        the total duration nrep * stimSamples * sample_period (about twice the
        approximate form's for the power-law stage); 'approximate' (0): recursive
        filters, also linear cost.
    seed : int
        Seed of all the run's random numbers, 0 to 2**32 - 1 (0 stands for 5489). The
        spike draws are MATLAB's default generator after rng(seed, 'twister'); the
        noise comes from a second stream of the seed, so the spike draws do not depend
        on the noise. The same seed gives the same result on every platform.
    keep_synapse_output : bool
        Also return the synapse output rate at every sample of px (all repetitions).

    Returns
    -------
    SynapseResult
        mean_rate (spikes/s, float64) and psth (spike counts, uint32), each stimSamples = floor(len(px) /
        nrep) values; spike_times (s from the start of the first repetition);
        synapse_output when asked for.

    Raises
    ------
    ValueError
        A call the model rejects, with the model's message, e.g. "nrep must be greater
        that 0.", "px must hold at least nrep samples (one per repetition).",
        "sample_period must be 1/(10000*r) seconds for a whole number r >= 1 (for example
        1e-5 for 100 kHz).", "cf (= 79.9 Hz) must be between 80 Hz and 40 kHz"; its
        parameters named as here (sample_period, not the module's samplePeriod); a
        fiber_class or power_law that is none of its choices; a seed out of range.
    TypeError
        px that holds no real numbers ("px must be a real double array."), a cf, nrep
        or sample_period that is no real number, a seed that is no whole number.

    The model runs without the GIL, so fibres in several Python threads run in parallel.
    When the arrays of a result die (a view of one keeps it), their memory goes back to
    the package, and a later call of about their length runs in it: a loop of calls then
    does not fault fresh memory in at every call. Live results never share memory.

    Example (a 1 kHz tone at a high-spontaneous-rate fibre, 10 repetitions)::

        import numpy as np, quorvex
        fs = 100e3
        t = np.arange(round(0.05 * fs)) / fs
        px = 0.002 * np.sin(2 * np.pi * 1000 * t)          # 50 ms, 2 mV
        r = quorvex.synapse(np.tile(px, 10), 1000, nrep=10, sample_period=1 / fs,
                            fiber_class='high', power_law='approximate', seed=1)
        r.mean_rate, r.psth, r.spike_times
    """
    drive = _arguments.samples(px, "px")
    _arguments.drive_of_two_samples(drive.size)
    mean_rate, psth, spike_times, synapse_output, peak, given = _core.run_fiber(
        drive,
        _arguments.real_number(cf, "cf", "a real double value in Hz"),
        _arguments.real_number(nrep, "nrep", "a real double value"),
        _arguments.real_number(sample_period, "sample_period", "a real double value in seconds"),
        _arguments.fiber_class(fiber_class),
        _arguments.power_law(power_law),
        _arguments.seed(seed),
        bool(keep_synapse_output),
    )
    warn_all(given)
    return SynapseResult(mean_rate, psth, spike_times, synapse_output, peak)
