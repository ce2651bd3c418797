"""Characterisation through the whole chain, sound to front end to synapse to spikes: the
measurements physiologists make on auditory-nerve fibres, made on the model.

    quorvex.characterise.rate_level(cf, levels, fiber_class='high')   rate against level
    quorvex.characterise.thresholds(cf, frequencies)                 iso-rate thresholds
    quorvex.characterise.tuning_curve(cf)                            with its Q10
    quorvex.characterise.vector_strength(cf, level_db)               phase locking
    quorvex.characterise.phase_locking(cfs)                          vector strength
                                                                     against frequency
    quorvex.characterise.drive_sweep(cf, amplitudes)                 rate against px itself
    quorvex.characterise.growth(cf, levels), compression(cf)         the cochlear filter's growth
    quorvex.characterise.contours(cf, criteria)                      iso-rate contours
    quorvex.characterise.suppression(cf, suppressors)                two-tone suppression
    quorvex.characterise.suppression_area(cf)                        its area around CF
    quorvex.characterise.click_latency(cf, level_db)                 click PSTH and latency
    quorvex.characterise.preferred_phase(cf, levels)                 phase against level
    quorvex.characterise.drive_rms(cf, level_db)                     the drive's RMS

Every measurement plays tone bursts (tone(): 200 ms, 2.5 ms raised-cosine ramps, after
50 ms of silence) through quorvex.ihc_potential and a population of fibres of one class
(quorvex.run_population), and counts the spikes within the tone. A fibre's threshold is
the lowest level at which the mean rate over the tone exceeds the spontaneous rate
(measured the same way in silence) by `criterion` spikes/s (20 by default); its dynamic
range runs from the threshold to the level at which the rate first reaches 90% of the
way from the spontaneous to the largest rate of the curve. A fixed seed fixes every
result; more fibres give smaller spread (each measurement says how large it is).
rate_level, thresholds (and tuning_curve, contours), suppression and suppression_area
measure an impaired ear with hearing_loss= (a quorvex.HearingLoss), as ihc_potential takes it.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

from . import _arguments, _core
from .front_end import DEFAULT_COCHLEA, ihc_potential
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


def _run_sounds(cf: float, sounds: Sequence[np.ndarray], *, fiber_class, fibers: int, species: str, cochlea: str,
                sample_period: float, seed: int, power_law: str, threads: int, nrep: int = 1, hearing_loss=None):
    """Sounds (pascals at the model's rate, one repetition each, all of one length) to
    `fibers` fibres of one class at cf: the population's result, fibre i * fibers + j
    being fibre j's response to sound i."""
    sound_rate = round(1.0 / sample_period)
    drives = np.vstack([ihc_potential(sound, sound_rate, [cf], species=species, cochlea=cochlea,
                                      sample_period=sample_period, hearing_loss=hearing_loss)[0] for sound in sounds])
    number = _arguments.fiber_class(fiber_class)
    counts = {"low": 0, "medium": 0, "high": 0}
    counts[number.name] = fibers
    return run_population(np.tile(drives, (1, nrep)), np.full(len(sounds), float(cf)), counts, nrep=nrep,
                          sample_period=sample_period, power_law=power_law, seed=seed, bin_samples=drives.shape[1],
                          threads=threads, progress=False)


def _run_tones(cf: float, tones: Sequence, *, fiber_class, fibers: int, species: str, cochlea: str,
               sample_period: float, seed: int, power_law: str, threads: int, duration: float,
               hearing_loss=None) -> _Run:
    """Tones to `fibers` fibres of one class at cf: each a (frequency, level) pair (level
    None: silence) or a list of such pairs played together; rates and vector strength at
    the first pair's frequency."""
    groups = [list(t) if isinstance(t, list) else [t] for t in tones]
    sounds = [sum(tone(f, level, duration=duration, sample_period=sample_period) for f, level in group)
              for group in groups]
    result = _run_sounds(cf, sounds, fiber_class=fiber_class, fibers=fibers, species=species, cochlea=cochlea,
                         sample_period=sample_period, seed=seed, power_law=power_law, threads=threads,
                         hearing_loss=hearing_loss)
    rates = np.zeros((len(sounds), fibers))
    strength = np.zeros(len(sounds))
    for i, group in enumerate(groups):
        f = group[0][0]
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
               species: str = "cat", cochlea: str = DEFAULT_COCHLEA, sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact",
               criterion: float = CRITERION, threads: int = 0, duration: float = DURATION_S,
               hearing_loss=None) -> RateLevel:
    """The rate-level function of fibres of one class at cf to a tone (at CF unless
    `frequency` is given) at each of `levels` dB SPL, with its threshold and dynamic range."""
    levels = np.asarray(levels, dtype=float)
    f = float(cf if frequency is None else frequency)
    run = _run_tones(cf, [(f, None)] + [(f, float(level)) for level in levels], fiber_class=fiber_class,
                     fibers=fibers, species=species, cochlea=cochlea, sample_period=sample_period, seed=seed, power_law=power_law,
                     threads=threads, duration=duration, hearing_loss=hearing_loss)
    rate = run.rates[1:].mean(axis=1)
    spontaneous = float(run.rates[0].mean())
    threshold = threshold_of(levels, rate, spontaneous, criterion)
    return RateLevel(cf=float(cf), frequency=f, fiber_class=_arguments.fiber_class(fiber_class).name, levels=levels,
                     rate=rate, rate_sd=run.rates[1:].std(axis=1), spontaneous=spontaneous,
                     spontaneous_sd=float(run.rates[0].std()), fibers=fibers, threshold=threshold,
                     dynamic_range=dynamic_range_of(levels, rate, spontaneous, threshold))


def thresholds(cf: float, frequencies, *, fiber_class="high", criterion: float = CRITERION, lowest: float = -20.0,
               highest: float = 120.0, steps: int = 9, fibers: int = 20, species: str = "cat",
               cochlea: str = DEFAULT_COCHLEA, sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact", threads: int = 0,
               duration: float = DURATION_S, hearing_loss=None) -> np.ndarray:
    """Thresholds (dB SPL) of fibres of one class at cf for tones at each frequency, found
    together by bisection between `lowest` and `highest` in `steps` halvings (9: within
    0.14 dB of the crossing of the measured rates); NaN where even `highest` stays below."""
    frequencies = np.asarray(frequencies, dtype=float)
    options = dict(fiber_class=fiber_class, fibers=fibers, species=species, cochlea=cochlea, sample_period=sample_period, seed=seed,
                   power_law=power_law, threads=threads, duration=duration, hearing_loss=hearing_loss)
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
                    fibers: int = 20, species: str = "cat", cochlea: str = DEFAULT_COCHLEA, sample_period: float = 1e-5, seed: int = 1,
                    power_law: str = "exact", threads: int = 0, duration: float = DURATION_S) -> float:
    """The vector strength of the spikes of fibres at cf to a tone (at CF unless
    `frequency` is given) at level_db: |mean of e^(i 2 pi f t)| over every spike of every
    fibre from 20 ms after the tone's onset to its end."""
    f = float(cf if frequency is None else frequency)
    return float(_run_tones(cf, [(f, float(level_db))], fiber_class=fiber_class, fibers=fibers, species=species,
                            cochlea=cochlea, sample_period=sample_period, seed=seed, power_law=power_law, threads=threads,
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
                  cochlea: str = DEFAULT_COCHLEA, sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact",
                  threads: int = 0) -> PhaseLocking:
    """Vector strength at each CF for a tone at CF above_threshold dB above threshold."""
    cfs = np.asarray(cfs, dtype=float)
    options = dict(fiber_class=fiber_class, fibers=fibers, species=species, cochlea=cochlea, sample_period=sample_period, seed=seed,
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


def growth(cf: float, levels, *, frequency: Optional[float] = None, species: str = "cat",
           cochlea: str = DEFAULT_COCHLEA, sample_period: float = 1e-5, duration: float = 0.05) -> np.ndarray:
    """The cochlear filter's own output at cf (before the hair cell) to a tone (at CF
    unless `frequency` is given) at each of `levels` dB SPL: its RMS in dB re 20 uPa over
    the tone's second half. Its slope against level is the filter's compression (1 dB/dB:
    linear)."""
    f = float(cf if frequency is None else frequency)
    rate = round(1.0 / sample_period)
    out = []
    for level in np.asarray(levels, dtype=float):
        sound = tone(f, level, duration=duration, lead=0.0, tail=0.0, sample_period=sample_period)
        y = _core.cochlear_output(sound, rate, float(cf), None, species, sample_period, cochlea)
        steady = y[y.size // 2:]
        out.append(20 * np.log10(np.sqrt(np.mean(steady * steady)) / 20e-6))
    return np.array(out)


def compression(cf: float, *, frequency: Optional[float] = None, lowest: float = 40.0, highest: float = 80.0,
                **options) -> float:
    """The slope (dB/dB) of the cochlear filter's growth() between two levels: at CF about
    0.2 to 0.35 in the living cochlea at high CF (Ruggero et al., 1997), 1 for a linear
    filter or far below CF."""
    a, b = growth(cf, [lowest, highest], frequency=frequency, **options)
    return float((b - a) / (highest - lowest))


@dataclass(frozen=True)
class Contours:
    """Iso-rate contours of fibres at cf: thresholds (criteria x frequencies, dB SPL) for
    rates `criteria` spikes/s above spontaneous, with each contour's best frequency and
    Q10 (10 dB above its own tip)."""

    cf: float
    criteria: np.ndarray
    frequencies: np.ndarray
    thresholds: np.ndarray
    best_frequency: np.ndarray
    q10: np.ndarray


def contours(cf: float, criteria=(20.0, 60.0, 100.0), frequencies=None, **options) -> Contours:
    """Iso-rate contours at several criteria (spikes/s above spontaneous): at higher
    criteria (higher levels) the living cochlea's tuning is broader and its best frequency
    lower. frequencies default to 1/16-octave steps from 1.5 octaves below cf to half an
    octave above; options as for thresholds()."""
    if frequencies is None:
        frequencies = cf * 2.0 ** (np.arange(-24, 9) / 16)
    frequencies = np.asarray(frequencies, dtype=float)
    found = np.vstack([thresholds(cf, frequencies, criterion=float(c), **options) for c in criteria])
    best = np.array([frequencies[int(np.nanargmin(row))] for row in found])
    return Contours(cf=float(cf), criteria=np.asarray(criteria, dtype=float), frequencies=frequencies,
                    thresholds=found, best_frequency=best, q10=np.array([q10_of(frequencies, row) for row in found]))


@dataclass(frozen=True)
class Suppression:
    """Two-tone rate suppression at cf: a probe tone at CF `probe_level` dB SPL (20 dB above
    the fibres' threshold unless given) alone, a suppressor of each (frequency, level)
    alone, and the two together; rates in spikes/s (means over the fibres).

    reduction[i] = (probe_rate - both[i]) / (probe_rate - spontaneous): the fraction of the
    probe's driven rate the suppressor removes (1: down to spontaneous; negative: the
    pair fires more than the probe alone)."""

    cf: float
    probe_level: float
    suppressors: np.ndarray   # (frequency, level) rows
    spontaneous: float
    probe_rate: float
    suppressor_rate: np.ndarray
    both: np.ndarray
    reduction: np.ndarray


def suppression(cf: float, suppressors, *, probe_level: Optional[float] = None, probe_above: float = 20.0,
                fiber_class="high", fibers: int = 20, species: str = "cat", cochlea: str = DEFAULT_COCHLEA,
                sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact", threads: int = 0,
                duration: float = DURATION_S, hearing_loss=None) -> Suppression:
    """Two-tone suppression (Sachs and Kiang, 1968) for suppressors given as (frequency Hz,
    level dB SPL) pairs; see Suppression."""
    options = dict(fiber_class=fiber_class, fibers=fibers, species=species, cochlea=cochlea,
                   sample_period=sample_period, seed=seed, power_law=power_law, threads=threads,
                   hearing_loss=hearing_loss)
    if probe_level is None:
        probe_level = float(thresholds(cf, [cf], duration=duration, **options)[0]) + probe_above
    pairs = np.asarray(suppressors, dtype=float).reshape(-1, 2)
    probe = (float(cf), float(probe_level))
    tones = [(float(cf), None), probe] + [(f, level) for f, level in pairs] + [[probe, (f, level)] for f, level in pairs]
    rates = _run_tones(cf, tones, duration=duration, **options).rates.mean(axis=1)
    spontaneous, probe_rate = float(rates[0]), float(rates[1])
    alone, both = rates[2:2 + len(pairs)], rates[2 + len(pairs):]
    driven = probe_rate - spontaneous
    return Suppression(cf=float(cf), probe_level=float(probe_level), suppressors=pairs, spontaneous=spontaneous,
                       probe_rate=probe_rate, suppressor_rate=alone, both=both,
                       reduction=(probe_rate - both) / driven if driven > 0 else np.full(len(pairs), np.nan))


@dataclass(frozen=True)
class SuppressionArea:
    """Two-tone suppression over a grid of suppressors around cf: reduction and
    suppressor_rate (levels x frequencies) as in Suppression, for a suppressor at
    frequencies[j] Hz and levels[i] dB SPL with the probe at CF, probe_level dB SPL.

    suppressed(): where the suppressor removes at least `fraction` of the probe's
    driven rate (the suppression area); excited(): where the suppressor alone drives the
    fibres `criterion` spikes/s above spontaneous (its excitatory area, the tuning
    curve's inside, where the pair fires more than the probe and nothing is suppressed)."""

    cf: float
    probe_level: float
    frequencies: np.ndarray
    levels: np.ndarray
    spontaneous: float
    probe_rate: float
    suppressor_rate: np.ndarray
    reduction: np.ndarray

    def suppressed(self, fraction: float = 0.5) -> np.ndarray:
        return self.reduction >= fraction

    def excited(self, criterion: float = CRITERION) -> np.ndarray:
        return self.suppressor_rate > self.spontaneous + criterion


def suppression_area(cf: float, frequencies=None, levels=None, **options) -> SuppressionArea:
    """The suppression area of fibres at cf (Sachs and Kiang, 1968): suppression() of a CF
    probe by a suppressor at every pair of `frequencies` (Hz; default 1/8-octave steps
    from two octaves below cf to one above) and `levels` (dB SPL; default 20 to 100 in
    5 dB steps). Options as for suppression()."""
    frequencies = cf * 2.0 ** (np.arange(-16, 9) / 8) if frequencies is None else frequencies
    levels = np.arange(20.0, 100.1, 5.0) if levels is None else levels
    frequencies, levels = np.asarray(frequencies, dtype=float), np.asarray(levels, dtype=float)
    if frequencies.ndim != 1 or levels.ndim != 1 or frequencies.size == 0 or levels.size == 0:
        raise ValueError(f"frequencies and levels must be lists of at least one value each "
                         f"(shapes {frequencies.shape} and {levels.shape} given)")
    s = suppression(cf, [(f, level) for level in levels for f in frequencies], **options)
    grid = (levels.size, frequencies.size)
    return SuppressionArea(cf=s.cf, probe_level=s.probe_level, frequencies=frequencies, levels=levels,
                           spontaneous=s.spontaneous, probe_rate=s.probe_rate,
                           suppressor_rate=s.suppressor_rate.reshape(grid), reduction=s.reduction.reshape(grid))


def click(level_db: float, *, duration: float = 100e-6, lead: float = 0.005, length: float = 0.03,
          sample_period: float = 1e-5) -> np.ndarray:
    """A condensation click in pascals at the model's rate: a rectangular pulse of
    `duration` s after `lead` s, of peak-equivalent level level_db dB peSPL (the peak of a
    sine of that RMS level), in a sound of `length` s."""
    rate = 1.0 / sample_period
    sound = np.zeros(int(round(length * rate)))
    start = int(round(lead * rate))
    sound[start:start + max(1, int(round(duration * rate)))] = 20e-6 * 10.0 ** (level_db / 20.0) * np.sqrt(2.0)
    return sound


@dataclass(frozen=True)
class ClickResponse:
    """The PSTH of fibres at cf to a click (spikes/s per bin, bins of bin_width s from the
    click's onset) and its first peak's latency (s): the first bin that is a local maximum
    and reaches half the PSTH's largest value."""

    cf: float
    level_db: float
    bin_width: float
    psth: np.ndarray
    latency: float


def click_latency(cf: float, level_db: float = 80.0, *, fiber_class="high", fibers: int = 20, repetitions: int = 20,
                  bin_width: float = 1e-4, species: str = "cat", cochlea: str = DEFAULT_COCHLEA,
                  sample_period: float = 1e-5, seed: int = 1, power_law: str = "exact",
                  threads: int = 0) -> ClickResponse:
    """The click PSTH and its first peak's latency (Kiang, 1965): `repetitions` clicks, 30 ms
    apart, to `fibers` fibres of one class at cf."""
    lead, length = 0.005, 0.03
    sound = click(level_db, lead=lead, length=length, sample_period=sample_period)
    result = _run_sounds(cf, [sound], fiber_class=fiber_class, fibers=fibers, species=species, cochlea=cochlea,
                         sample_period=sample_period, seed=seed, power_law=power_law, threads=threads,
                         nrep=repetitions)
    edges = np.arange(0.0, length - lead + bin_width / 2, bin_width)
    counts = np.zeros(edges.size - 1)
    for j in range(fibers):
        t = np.mod(result.spikes(j), length) - lead
        counts += np.histogram(t, edges)[0]
    psth = counts / (fibers * repetitions * bin_width)
    goal = psth.max() / 2
    peaks = [k for k in range(1, psth.size - 1) if psth[k] >= goal and psth[k] >= psth[k - 1] and psth[k] >= psth[k + 1]]
    latency = (edges[peaks[0]] + bin_width / 2) if peaks else float("nan")
    return ClickResponse(cf=float(cf), level_db=float(level_db), bin_width=bin_width, psth=psth, latency=float(latency))


def preferred_phase(cf: float, levels, *, frequency: Optional[float] = None, fiber_class="high", fibers: int = 20,
                    species: str = "cat", cochlea: str = DEFAULT_COCHLEA, sample_period: float = 1e-5,
                    seed: int = 1, power_law: str = "exact", threads: int = 0,
                    duration: float = DURATION_S) -> np.ndarray:
    """The mean phase (cycles, in [-0.5, 0.5)) of the spikes of fibres at cf to a tone
    (at CF unless `frequency` is given) at each level, past the onset: positive is a lead
    (spikes earlier in the cycle). Against level at low CF it is about flat at CF, leads
    below CF and lags above it as level rises (Anderson et al., 1971)."""
    f = float(cf if frequency is None else frequency)
    levels = np.asarray(levels, dtype=float)
    sounds = [tone(f, level, duration=duration, sample_period=sample_period) for level in levels]
    result = _run_sounds(cf, sounds, fiber_class=fiber_class, fibers=fibers, species=species, cochlea=cochlea,
                         sample_period=sample_period, seed=seed, power_law=power_law, threads=threads)
    phase = np.zeros(levels.size)
    for i in range(levels.size):
        t = np.concatenate([result.spikes(i * fibers + j) for j in range(fibers)])
        t = t[(t >= LEAD_S + ONSET_SKIP_S) & (t < LEAD_S + duration)]
        phase[i] = -np.angle(np.mean(np.exp(2j * np.pi * f * (t - LEAD_S)))) / (2 * np.pi) if t.size else np.nan
    return phase


def drive_rms(cf: float, level_db: float, *, frequency: Optional[float] = None, species: str = "cat",
              cochlea: str = DEFAULT_COCHLEA, sample_period: float = 1e-5, duration: float = 0.05) -> float:
    """The RMS (V) of the inner hair cell's potential at cf over the second half of a tone
    (at CF unless `frequency` is given) at level_db: compared across sample periods, how
    much the drive hangs on the model's rate."""
    f = float(cf if frequency is None else frequency)
    sound = tone(f, level_db, duration=duration, lead=0.0, tail=0.0, sample_period=sample_period)
    px = ihc_potential(sound, round(1.0 / sample_period), [cf], species=species, cochlea=cochlea,
                       sample_period=sample_period)[0]
    steady = px[px.size // 2:]
    return float(np.sqrt(np.mean(steady * steady)))
