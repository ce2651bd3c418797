"""Sound files: quorvex.read_sound, and the sound arguments quorvex.ihc_potential and
the population calls share.

A sound is sound pressure in pascals at its own sample rate, or a sound file. A sound
file (WAV, FLAC and the other formats of libsndfile, read by the checked reader the tool
and the C++ API share, quorvex::readSound) holds fractions of digital full scale, not
pascals: it is not calibrated, and needs level_db (scale it to that RMS level) or
read_sound(path, full_scale_db=D).
"""

from __future__ import annotations

import os
import warnings
from typing import Optional, Tuple, Union

import numpy as np

from . import _arguments, _core, _paths

SoundLike = Union[np.ndarray, str, bytes, "os.PathLike"]


def species_name(value) -> str:
    """The species as the front end names it: 'cat' or 'human' (checked by the front end)."""
    if not isinstance(value, str):
        raise TypeError("species must be 'cat' or 'human'")
    return value


def cochlea_name(value) -> str:
    """The cochlea as the front end names it: 'linear' or 'nonlinear' (checked by the front end)."""
    if not isinstance(value, str):
        raise TypeError("cochlea must be 'linear' or 'nonlinear'")
    return value


def read_sound(path: Union[str, bytes, "os.PathLike"], *, full_scale_db: Optional[float] = None,
               header_check=None, two_channels: bool = False):
    """Reads a sound file of one channel: (samples, rate in Hz).

    samples, float64, are fractions of full scale (a 16-bit sample of 16384 is 0.5;
    float files as stored), unless full_scale_db is given (-20 to 200): then they are
    pascals, a sample value of 1 being full_scale_db dB SPL (20 uPa x 10**(full_scale_db
    / 20)), so that a sound of RMS 1 is at full_scale_db; a calibration that puts the
    sound above the 140 dB SPL the front end takes is refused, naming the calibrations
    its samples allow.

    The file is read by the reader the tool and the C++ API share, with their checks,
    before libsndfile reads it and of what it then holds: a regular file, not empty;
    the chunks of a WAV or AIFF file within it; one channel, a rate above 0 and at least
    one frame; no more frames than its bytes hold; and every frame it claims read. A
    WAV data chunk that states no size (0 or 0xFFFFFFFF, as a writer that streams leaves
    it) is read to the end of the file, with a UserWarning. ValueError says what is
    wrong, naming the file. header_check, when given, is called with the header's
    (rate, frames) once they are checked, before any sample is read: what it raises
    refuses the file unread.

    two_channels: a file of two channels is taken too, as a left and a right ear (a
    population's), and the result is (left, right, rate), right None for a file of one.
    """
    path = os.fspath(path)
    full_scale = None if full_scale_db is None else _arguments.real_number(full_scale_db, "full_scale_db",
                                                                           "a real number of dB SPL")
    samples, rate, said, right = _core.read_sound(_paths.path_bytes(path), full_scale, header_check,
                                                  bool(two_channels))
    for words in said:
        warnings.warn(f"{_paths.shown(path)}: {words}.", stacklevel=2)
    if two_channels:
        return samples, right, float(rate)
    return samples, float(rate)


def file_level(path, sound_rate, level_db) -> float:
    """The level a sound file is heard at (level_db, which a file needs: it holds fractions
    of full scale); a sound_rate given beside it is refused (a file states its own)."""
    name = _paths.shown(path)
    if sound_rate is not None:
        raise ValueError(f"sound_rate does not apply to {name}: a sound file states its own rate.")
    if level_db is None:
        raise ValueError(f"{name} is not calibrated: a sound file holds fractions of full scale, not pascals. "
                         "Give level_db (its RMS level in dB SPL), or read it with "
                         "quorvex.read_sound(path, full_scale_db=D) and pass the pascals with their rate.")
    return _arguments.real_number(level_db, "level_db", "a real number of dB SPL")


def sound_arguments(sound: SoundLike, sound_rate, level_db, header_check=None) -> Tuple[np.ndarray, float, Optional[float]]:
    """The sound (pascals, or a file, read uncalibrated), its rate and its level as the front end takes them;
    a file's header given to header_check (read_sound) before its samples are read."""
    if isinstance(sound, (str, bytes, os.PathLike)):
        file_level(sound, sound_rate, level_db)
        samples, rate = read_sound(sound, header_check=header_check)
    else:
        if sound_rate is None:
            raise ValueError("sound_rate must be given: the sound's sample rate in Hz")
        samples = _arguments.samples(sound, "sound", one_channel=True)
        rate = _arguments.real_number(sound_rate, "sound_rate", "a real number of Hz")
    level = None if level_db is None else _arguments.real_number(level_db, "level_db", "a real number of dB SPL")
    return samples, rate, level


def is_two_sounds(sound) -> bool:
    """sound is a pair of sounds (a left and a right ear's: arrays or files), not the
    samples of one."""
    return isinstance(sound, (tuple, list)) and len(sound) == 2 and all(
        isinstance(s, (str, bytes, os.PathLike)) or np.ndim(s) >= 1 for s in sound)


def ear_sounds(sound, sound_rate, level_db, header_check=None):
    """A population's sound as its ears: (left, right or None, rate, level). Two ears are a
    file of two channels, an (n, 2) array (a column per ear) or a pair (left, right) of
    arrays (one sound_rate) or of files, of one length and one rate; a third channel is
    refused. header_check(rate, frames, ears) sees a file's header before it is read (a
    stereo file's as one ear's: its ears are known once it is read)."""
    if is_two_sounds(sound):
        ears = []
        for side, one in zip(("left", "right"), sound):
            if isinstance(one, (tuple, list)) and is_two_sounds(one):
                raise ValueError(f"sound's {side} ear is itself two sounds: give one sound per ear")
            checked = (lambda r, n: header_check(r, n, 2)) if header_check is not None else None
            try:
                ears.append(sound_arguments(one, sound_rate, level_db, header_check=checked))
            except ValueError as error:
                raise ValueError(f"sound's {side} ear: {error}") from None
        (left, rate, level), (right, right_rate, _) = ears
        if rate != right_rate:
            raise ValueError(f"sound's ears are at two rates, {rate:g} Hz (left) and {right_rate:g} Hz (right): two "
                             "ears take sounds of one rate")
        if left.size != right.size:
            raise ValueError(f"sound's ears are of two lengths, {left.size} samples (left) and {right.size} (right): "
                             "two ears take sounds of one length")
        return left, right, rate, level
    if isinstance(sound, (str, bytes, os.PathLike)):
        name = _paths.shown(sound)
        if sound_rate is not None:
            raise ValueError(f"sound_rate does not apply to {name}: a sound file states its own rate.")
        if level_db is None:
            sound_arguments(sound, None, None)  # refused as uncalibrated, as one ear's file is
        left, right, rate = read_sound(sound, two_channels=True,
                                       header_check=None if header_check is None else
                                       lambda r, n: header_check(r, n, 1))
        level = _arguments.real_number(level_db, "level_db", "a real number of dB SPL")
        return left, right, rate, level
    array = np.asarray(sound) if not np.ma.isMaskedArray(sound) else sound
    if array.ndim == 2 and array.shape[0] > 1 and array.shape[1] > 1:
        if array.shape[1] > 2:
            raise ValueError(f"sound holds {array.shape[1]} channels of {array.shape[0]} samples (shape "
                             f"{array.shape}): a population hears one channel (one ear) or two, a column each (a "
                             "left and a right ear); give sound[:, :2] for the first two")
        if array.shape[1] == 2:
            left, rate, level = sound_arguments(array[:, 0], sound_rate, level_db)
            right = sound_arguments(array[:, 1], sound_rate, level_db)[0]
            return left, right, rate, level
    samples, rate, level = sound_arguments(sound, sound_rate, level_db)
    return samples, None, rate, level
