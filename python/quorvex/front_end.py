"""The sound front end: quorvex.ihc_potential, from a sound in pascals to the inner hair
cell's potential at each CF, the drive quorvex.synapse and quorvex.run_population take."""

from __future__ import annotations

from typing import Optional

import numpy as np

from . import _arguments, _core
from . import sound as _sound
from .hearing_loss import parts_of
from .model_warnings import warn_all

# The cochlea every face uses unless told otherwise.
DEFAULT_COCHLEA = "nonlinear"


def ihc_potential(
    sound: _sound.SoundLike,
    sound_rate: Optional[float],
    cfs,
    *,
    level_db: Optional[float] = None,
    species: str = "cat",
    sample_period: float = 1e-5,
    cochlea: str = DEFAULT_COCHLEA,
    hearing_loss=None,
) -> np.ndarray:
    """The inner hair cell's potential (V) at each CF for a sound, at the model's rate.

    px = quorvex.ihc_potential(sound, sound_rate, cfs, level_db=None, species='cat',
                               sample_period=1e-5, cochlea='nonlinear', hearing_loss=None)

    Parameters
    ----------
    sound : array_like, 1-D, or a sound file's path
        Sound pressure in pascals (or any scale when level_db is given), finite values.
        A path (WAV, FLAC, ...) is read with quorvex.read_sound: then sound_rate is
        None (the file states it) and level_db must be given, as a file holds
        fractions of full scale, not pascals.
    sound_rate : float
        Its sample rate, Hz: positive and finite; it is brought to the model's rate by
        rational resampling (the MATLAB design), the ratio in lowest terms.
    cfs : array_like of float
        Characteristic frequencies, Hz: 80 to 40000, and at most 0.4 / sample_period.
    level_db : float or None
        Scale the sound to this RMS level, dB SPL re 20 uPa (-20 to 140); None: the
        sound is in pascals as given (and is refused above 140 dB SPL, as a sound that
        is not in pascals).
    species : 'cat' or 'human'
        The middle ear and the cochlear filters' bandwidths (cat: a fit to cat Q10
        data; human: Glasberg and Moore's ERB). The synapse is fitted to cat fibres.
    sample_period : float
        Seconds per output sample, 1/(10000 r): the drive's sample period.
    cochlea : 'nonlinear' or 'linear'
        The cochlear filter: the nonlinear cochlea (the default: compression at CF,
        tuning that broadens with level, two-tone suppression, the cochlea's travel
        time and the synapse's delay), or last round's linear gammatone, bit for bit.
        A sound above 120 dB SPL through the nonlinear cochlea gives the
        QuorvexWarning quorvex:cochlea:aboveCalibration.
    hearing_loss : quorvex.HearingLoss or None
        An impaired ear's hair-cell losses per CF (None: the normal ear): an audiogram
        (cat: dB of threshold shift; human: dB HL) split between the outer and inner
        hair cells, or the two losses apart. An outer-hair-cell loss needs
        cochlea='nonlinear'.

    Returns
    -------
    numpy.ndarray, float64, shape (len(cfs), samples)
        One drive row per CF, samples = ceil(len(sound) * model rate / sound_rate).

    A sound, rate, level, species, cochlea, hearing loss or CF the front end cannot take raises ValueError
    with the C++ front end's message, its parameters named as here (level_db). CFs
    above the sound's Nyquist frequency (sound_rate / 2), which the sound cannot reach
    and whose fibres fire at about their spontaneous rates, give the QuorvexWarning
    quorvex:sound:cfAboveNyquist naming them; the call runs on.
    Rows that pass the memory there is raise MemoryError with their size, before they
    are allocated (for a sound file, from its header, before the sound is read).
    """
    cf_values = _arguments.samples(np.atleast_1d(np.asarray(cfs, dtype=float)), "cfs")
    period = _arguments.real_number(sample_period, "sample_period", "a real double value in seconds")

    def header_check(rate_, frames):
        # A file's rows, from its header: refused before the sound is read whole.
        from .population import sound_row_length

        refusal = _core.potential_memory_refusal(cf_values.size, sound_row_length(frames, rate_, period, 1))
        if refusal is not None:
            raise MemoryError(refusal)

    samples, rate, level = _sound.sound_arguments(sound, sound_rate, level_db, header_check=header_check)
    px, warnings = _core.ihc_potential(samples, rate, cf_values, level, _sound.species_name(species), period,
                                       _sound.cochlea_name(cochlea), parts_of(hearing_loss))
    unreached = _core.cfs_above_nyquist(rate, cf_values)
    warn_all(warnings + ([unreached] if unreached is not None else []))
    return px
