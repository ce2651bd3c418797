"""Characterisation through the whole chain, sound to front end to synapse to spikes: the
measurements physiologists make on auditory-nerve fibres, made on the model.

    quorvex.characterise.rate_level(cf, levels, fiber_class='high')   rate against level
    quorvex.characterise.thresholds(cf, frequencies)                 iso-rate thresholds
    quorvex.characterise.tuning_curve(cf)                            with its Q10
    quorvex.characterise.vector_strength(cf, level_db)               phase locking
    quorvex.characterise.phase_locking(cfs)                          vector strength
                                                                     against frequency
    quorvex.characterise.drive_sweep(cf, amplitudes)                 rate against px itself

Every measurement plays tone bursts (tone(): 200 ms, 2.5 ms raised-cosine ramps, after
50 ms of silence) through quorvex.ihc_potential and a population of fibres of one class
(quorvex.run_population), and counts the spikes within the tone. A fibre's threshold is
the lowest level at which the mean rate over the tone exceeds the spontaneous rate
(measured the same way in silence) by `criterion` spikes/s (20 by default); its dynamic
range runs from the threshold to the level at which the rate first reaches 90% of the
way from the spontaneous to the largest rate of the curve. A fixed seed fixes every
result; more fibres give smaller spread (each measurement says how large it is).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

from . import _arguments, _core
from .front_end import ihc_potential
from .population import run_population

LEAD_S = 0.05
DURATION_S = 0.2
RAMP_S = 0.0025
TAIL_S = 0.01
ONSET_SKIP_S = 0.02   # spikes of the tone's first 20 ms are left out of vector strength
CRITERION = 20.0      # spikes/s above spontaneous at threshold


def cat_q10_fit(cf):
    """Q10 of cat fibres at cf (Hz) by the fit of Miller, Schilling, Franck and Young (1997,
    J. Acoust. Soc. Am. 101:3602-3616), 10^(0.4708 log10(cf / 1 kHz) + 0.4664): the
    sharpness the cat's cochlear filters are made to."""
    return np.vectorize(_core.cat_q10)(np.asarray(cf, dtype=float))


def tone(frequency: float, level_db: Optional[float], *, duration: float = DURATION_S, ramp: float = RAMP_S,
         lead: float = LEAD_S, tail: float = TAIL_S, sample_period: float = 1e-5) -> np.ndarray:
    """A tone burst in pascals at the model's rate: `lead` s of silence, the tone of RMS
    level `level_db` dB SPL (its steady part) with raised-cosine ramps, `tail` s of
    silence. level_db None gives silence of the same length."""
    rate = 1.0 / sample_period
    n = int(round((lead + duration + tail) * rate))
    sound = np.zeros(n)
    if level_db is None:
        return sound
    start, stop = int(round(lead * rate)), int(round((lead + duration) * rate))
    k = np.arange(stop - start)
    ramp_samples = max(1, int(round(ramp * rate)))
    window = np.ones(k.size)
    rise = k < ramp_samples
    window[rise] = 0.5 - 0.5 * np.cos(np.pi * k[rise] / ramp_samples)
    fall = (k.size - k) < ramp_samples
    window[fall] = 0.5 - 0.5 * np.cos(np.pi * (k.size - k[fall]) / ramp_samples)
    amplitude = 20e-6 * 10.0 ** (level_db / 20.0) * np.sqrt(2.0)
    sound[start:stop] = amplitude * window * np.sin(2 * np.pi * frequency * k / rate)
    return sound


@dataclass(frozen=True)
class _Run:
    """Spikes of `fibers` fibres for each of several tones at one CF."""

    rates: np.ndarray          # tones x fibres: each fibre's rate over the tone, spikes/s
    vector_strength: np.ndarray  # per tone, over every fibre's spikes past the onset


def _run_tones(cf: float, tones: Sequence[tuple], *, fiber_class, fibers: int, species: str, sample_period: float,
               seed: int, power_law: str, threads: int, duration: float) -> _Run:
    """(frequency, level) pairs (level None: silence) as tones to `fibers` fibres of one class at cf."""
    sound_rate = round(1.0 / sample_period)
    rows = [ihc_potential(tone(f, level, duration=duration, sample_period=sample_period), sound_rate, [cf],
                          species=species, sample_period=sample_period)[0] for f, level in tones]
    drives = np.vstack(rows)
    number = _arguments.fiber_class(fiber_class)
    counts = {"low": 0, "medium": 0, "high": 0}
    counts[number.name] = fibers
    result = run_population(drives, np.full(len(rows), float(cf)), counts, sample_period=sample_period,
                            power_law=power_law, seed=seed, bin_samples=drives.shape[1], threads=threads,
                            progress=False)
    rates = np.zeros((len(rows), fibers))
    strength = np.zeros(len(rows))
    for i, (f, _level) in enumerate(tones):
        phases = []
        for j in range(fibers):
            t = result.spikes(i * fibers + j)
            inside = (t >= LEAD_S) & (t < LEAD_S + duration)
            rates[i, j] = np.count_nonzero(inside) / duration
            late = t[(t >= LEAD_S + ONSET_SKIP_S) & (t < LEAD_S + duration)]
            phases.append(2 * np.pi * f * (late - LEAD_S))
        phases = np.concatenate(phases)
        strength[i] = np.abs(np.mean(np.exp(1j * phases))) if phases.size else 0.0
    return _Run(rates, strength)


def threshold_of(levels, rates, spontaneous: float, criterion: float = CRITERION) -> float:
    """The level (dB SPL) at which a rate-level curve first exceeds spontaneous + criterion,
    interpolated linearly between the levels about it; NaN when it never does."""
    levels, rates = np.asarray(levels, float), np.asarray(rates, float)
    goal = spontaneous + criterion
    above = np.nonzero(rates > goal)[0]
    if above.size == 0:
        return float("nan")
    i = above[0]
    if i == 0:
        return float(levels[0])
    return float(levels[i - 1] + (levels[i] - levels[i - 1]) * (goal - rates[i - 1]) / (rates[i] - rates[i - 1]))


def dynamic_range_of(levels, rates, spontaneous: float, threshold: float, fraction: float = 0.9) -> float:
    """dB from threshold to the level at which the curve first reaches spontaneous +
    fraction x (its largest rate - spontaneous), interpolated; NaN without a threshold."""
    levels, rates = np.asarray(levels, float), np.asarray(rates, float)
    if np.isnan(threshold):
        return float("nan")
    goal = spontaneous + fraction * (rates.max() - spontaneous)
    i = int(np.nonzero(rates >= goal)[0][0])
    top = levels[i] if i == 0 else levels[i - 1] + (levels[i] - levels[i - 1]) * (goal - rates[i - 1]) / (
        rates[i] - rates[i - 1])
    return float(top - threshold)


@dataclass(frozen=True)
class RateLevel:
    """A rate-level function: rate (mean of the fibres, spikes/s) at each level (dB SPL).

    rate_sd, spontaneous_sd: the standard deviation of one fibre's rate; the mean's is
    that over sqrt(fibers). threshold and dynamic_range as the module describes.
    """

    cf: float
    frequency: float
    fiber_class: str
    levels: np.ndarray
    rate: np.ndarray
    rate_sd: np.ndarray
    spontaneous: float
    spontaneous_sd: float
    fibers: int
    threshold: float
    dynamic_range: float


def rate_level(cf: float, levels, *, fiber_class="high", frequency: Optional[float] = None, fibers: int = 20,
               species: str = "cat", sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact",
               criterion: float = CRITERION, threads: int = 0, duration: float = DURATION_S) -> RateLevel:
    """The rate-level function of fibres of one class at cf to a tone (at CF unless
    `frequency` is given) at each of `levels` dB SPL, with its threshold and dynamic range."""
    levels = np.asarray(levels, dtype=float)
    f = float(cf if frequency is None else frequency)
    run = _run_tones(cf, [(f, None)] + [(f, float(level)) for level in levels], fiber_class=fiber_class,
                     fibers=fibers, species=species, sample_period=sample_period, seed=seed, power_law=power_law,
                     threads=threads, duration=duration)
    rate = run.rates[1:].mean(axis=1)
    spontaneous = float(run.rates[0].mean())
    threshold = threshold_of(levels, rate, spontaneous, criterion)
    return RateLevel(cf=float(cf), frequency=f, fiber_class=_arguments.fiber_class(fiber_class).name, levels=levels,
                     rate=rate, rate_sd=run.rates[1:].std(axis=1), spontaneous=spontaneous,
                     spontaneous_sd=float(run.rates[0].std()), fibers=fibers, threshold=threshold,
                     dynamic_range=dynamic_range_of(levels, rate, spontaneous, threshold))


def thresholds(cf: float, frequencies, *, fiber_class="high", criterion: float = CRITERION, lowest: float = -20.0,
               highest: float = 120.0, steps: int = 9, fibers: int = 20, species: str = "cat",
               sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact", threads: int = 0,
               duration: float = DURATION_S) -> np.ndarray:
    """Thresholds (dB SPL) of fibres of one class at cf for tones at each frequency, found
    together by bisection between `lowest` and `highest` in `steps` halvings (9: within
    0.14 dB of the crossing of the measured rates); NaN where even `highest` stays below."""
    frequencies = np.asarray(frequencies, dtype=float)
    options = dict(fiber_class=fiber_class, fibers=fibers, species=species, sample_period=sample_period, seed=seed,
                   power_law=power_law, threads=threads, duration=duration)
    spontaneous = _run_tones(cf, [(cf, None)], **options).rates[0].mean()
    goal = spontaneous + criterion
    top = _run_tones(cf, [(f, highest) for f in frequencies], **options).rates.mean(axis=1)
    low = np.full(frequencies.size, float(lowest))
    high = np.full(frequencies.size, float(highest))
    for _ in range(steps):
        middle = (low + high) / 2
        rate = _run_tones(cf, list(zip(frequencies, middle)), **options).rates.mean(axis=1)
        above = rate > goal
        high = np.where(above, middle, high)
        low = np.where(above, low, middle)
    found = (low + high) / 2
    found[top <= goal] = np.nan
    return found


def q10_of(frequencies, thresholds_db) -> float:
    """Best frequency over the bandwidth 10 dB above the lowest threshold, the band's edges
    interpolated in log frequency; NaN when the curve does not rise 10 dB on both sides."""
    f, t = np.asarray(frequencies, float), np.asarray(thresholds_db, float)
    best = int(np.nanargmin(t))
    goal = t[best] + 10
    edges = []
    for direction in (-1, 1):
        i = best
        while 0 <= i + direction < f.size and not (t[i + direction] >= goal):
            i += direction
        j = i + direction
        if not 0 <= j < f.size:
            return float("nan")
        a, b = np.log(f[i]), np.log(f[j])
        edges.append(np.exp(a + (b - a) * (goal - t[i]) / (t[j] - t[i])))
    return float(f[best] / (edges[1] - edges[0]))


@dataclass(frozen=True)
class TuningCurve:
    """An iso-rate tuning curve: the threshold (dB SPL) at each frequency (Hz), its tip
    and its Q10."""

    cf: float
    frequencies: np.ndarray
    thresholds: np.ndarray
    best_frequency: float
    best_threshold: float
    q10: float


def tuning_curve(cf: float, frequencies=None, **options) -> TuningCurve:
    """The iso-rate tuning curve of fibres at cf (high class unless fiber_class is given):
    thresholds() at `frequencies` (default: 1/16-octave steps from one octave below cf to
    half an octave above), with its Q10. Options as for thresholds()."""
    if frequencies is None:
        frequencies = cf * 2.0 ** (np.arange(-16, 9) / 16)
    frequencies = np.asarray(frequencies, dtype=float)
    found = thresholds(cf, frequencies, **options)
    best = int(np.nanargmin(found))
    return TuningCurve(cf=float(cf), frequencies=frequencies, thresholds=found,
                       best_frequency=float(frequencies[best]), best_threshold=float(found[best]),
                       q10=q10_of(frequencies, found))


def vector_strength(cf: float, level_db: float, *, frequency: Optional[float] = None, fiber_class="high",
                    fibers: int = 20, species: str = "cat", sample_period: float = 1e-5, seed: int = 1,
                    power_law: str = "exact", threads: int = 0, duration: float = DURATION_S) -> float:
    """The vector strength of the spikes of fibres at cf to a tone (at CF unless
    `frequency` is given) at level_db: |mean of e^(i 2 pi f t)| over every spike of every
    fibre from 20 ms after the tone's onset to its end."""
    f = float(cf if frequency is None else frequency)
    return float(_run_tones(cf, [(f, float(level_db))], fiber_class=fiber_class, fibers=fibers, species=species,
                            sample_period=sample_period, seed=seed, power_law=power_law, threads=threads,
                            duration=duration).vector_strength[0])


@dataclass(frozen=True)
class PhaseLocking:
    """Vector strength against frequency: at each CF, a tone at CF `above_threshold` dB
    above the fibres' threshold there."""

    frequencies: np.ndarray
    thresholds: np.ndarray
    levels: np.ndarray
    vector_strength: np.ndarray


def phase_locking(cfs, *, above_threshold: float = 35.0, fiber_class="high", fibers: int = 20, species: str = "cat",
                  sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact",
                  threads: int = 0) -> PhaseLocking:
    """Vector strength at each CF for a tone at CF above_threshold dB above threshold."""
    cfs = np.asarray(cfs, dtype=float)
    options = dict(fiber_class=fiber_class, fibers=fibers, species=species, sample_period=sample_period, seed=seed,
                   power_law=power_law, threads=threads)
    found = np.array([thresholds(cf, [cf], **options)[0] for cf in cfs])
    levels = found + above_threshold
    strength = np.array([vector_strength(cf, level, **options) for cf, level in zip(cfs, levels)])
    return PhaseLocking(frequencies=cfs, thresholds=found, levels=levels, vector_strength=strength)


def drive_sweep(cf: float, amplitudes, *, waveform: str = "tone", fiber_class="high", fibers: int = 20,
                sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact",
                threads: int = 0) -> np.ndarray:
    """The synapse alone: the mean rate (spikes/s) of fibres at cf over 200 ms of a drive px
    of each amplitude (V), a sine at CF ('tone') or a constant ('dc'), after 50 ms at 0:
    the range of potentials the synapse responds to."""
    rate = 1.0 / sample_period
    n = int(round((LEAD_S + DURATION_S + TAIL_S) * rate))
    t = np.arange(n) / rate
    on = (t >= LEAD_S) & (t < LEAD_S + DURATION_S)
    if waveform == "tone":
        shape = np.where(on, np.sin(2 * np.pi * cf * (t - LEAD_S)), 0.0)
    elif waveform == "dc":
        shape = on.astype(float)
    else:
        raise ValueError("waveform must be 'tone' or 'dc'")
    amplitudes = np.asarray(amplitudes, dtype=float)
    drives = amplitudes[:, None] * shape[None, :]
    counts = {"low": 0, "medium": 0, "high": 0}
    counts[_arguments.fiber_class(fiber_class).name] = fibers
    result = run_population(drives, np.full(amplitudes.size, float(cf)), counts, sample_period=sample_period,
                            power_law=power_law, seed=seed, bin_samples=n, threads=threads, progress=False)
    rates = np.zeros(amplitudes.size)
    for i in range(amplitudes.size):
        spikes = [result.spikes(i * fibers + j) for j in range(fibers)]
        rates[i] = sum(np.count_nonzero((s >= LEAD_S) & (s < LEAD_S + DURATION_S)) for s in spikes) / (
            fibers * DURATION_S)
    return rates
