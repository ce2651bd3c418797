"""Sound files: quorvex.read_sound, and the sound arguments quorvex.ihc_potential and
the population calls share.

A sound is sound pressure in pascals at its own sample rate, or a sound file. A sound
file (WAV, FLAC and the other formats of libsndfile, read through python3-soundfile)
holds fractions of digital full scale, not pascals: it is not calibrated, and needs
level_db (scale it to that RMS level) or read_sound(path, full_scale_db=D).
"""

from __future__ import annotations

import os
import stat
from typing import Optional, Tuple, Union

import numpy as np

from . import _arguments

SoundLike = Union[np.ndarray, str, "os.PathLike[str]"]

_REFERENCE_PA = 20e-6
_LOWEST_FULL_SCALE_DB, _HIGHEST_FULL_SCALE_DB = -20.0, 200.0
# Bytes per sample of the uncompressed encodings, whose size the file must hold.
_BYTES = {"PCM_S8": 1, "PCM_U8": 1, "ULAW": 1, "ALAW": 1, "PCM_16": 2, "PCM_24": 3, "PCM_32": 4, "FLOAT": 4,
          "DOUBLE": 8}
_COMPRESSED_FORMATS = {"FLAC", "OGG", "MP3", "MPEG"}


def species_name(value) -> str:
    """The species as the front end names it: 'cat' or 'human' (checked by the front end)."""
    if not isinstance(value, str):
        raise TypeError("species must be 'cat' or 'human'")
    return value


def _claim_beyond_the_file(extra_info: str) -> Optional[str]:
    # libsndfile reads what a file holds of a chunk that claims more than the file (a
    # cut WAV or AIFF file) and says so only in its log.
    for raw in extra_info.splitlines():
        line = raw.lstrip(" *")
        if ((line.startswith("data") or line.startswith("SSND")) and "(should be" in line) or "> file length" in line:
            return line
    return None


def read_sound(path: Union[str, "os.PathLike[str]"], *, full_scale_db: Optional[float] = None) -> Tuple[np.ndarray, float]:
    """Reads a sound file of one channel: (samples, rate in Hz).

    samples, float64, are fractions of full scale (a 16-bit sample of 16384 is 0.5;
    float files as stored), unless full_scale_db is given: then they are pascals, a
    sample value of 1 being full_scale_db dB SPL (20 uPa x 10**(full_scale_db / 20)),
    so that a sound of RMS 1 is at full_scale_db.

    The file is checked before libsndfile reads it: a regular file, not empty; one
    channel, a rate above 0 and at least one frame; no more frames than its bytes hold;
    and every frame it claims read. ValueError says what is wrong, naming the file.
    """
    import soundfile

    name = os.fspath(path)
    try:
        info = os.stat(name)
    except OSError as error:
        raise ValueError(f"{name}: cannot be opened for reading ({error.strerror}).") from None
    if stat.S_ISDIR(info.st_mode):
        raise ValueError(f"{name}: is a directory, not a sound file.")
    if not stat.S_ISREG(info.st_mode):
        raise ValueError(f"{name}: is not a regular file.")
    if info.st_size == 0:
        raise ValueError(f"{name}: is empty.")
    try:
        header = soundfile.info(name, verbose=True)
    except (RuntimeError, soundfile.LibsndfileError) as error:
        raise ValueError(f"{name}: is not a sound file that libsndfile reads ({error}).") from None
    if header.channels != 1:
        raise ValueError(f"{name}: holds {header.channels} channels; give a sound of one channel.")
    if header.samplerate <= 0:
        raise ValueError(f"{name}: states no sample rate above 0 Hz.")
    if header.frames <= 0:
        raise ValueError(f"{name}: holds no samples.")
    size = _BYTES.get(header.subtype, 0) if header.format not in _COMPRESSED_FORMATS else 0
    if size and header.frames > info.st_size // size:
        raise ValueError(f"{name}: is a truncated or damaged sound file: it claims {header.frames} samples of "
                         f"{size} bytes, more than its {info.st_size} bytes hold.")
    claim = _claim_beyond_the_file(header.extra_info)
    if claim is not None:
        raise ValueError(f"{name}: is a truncated or damaged sound file: its header claims more samples than the file "
                         f"holds (libsndfile: {claim}).")
    try:
        samples, rate = soundfile.read(name, dtype="float64", always_2d=False)
    except (RuntimeError, soundfile.LibsndfileError) as error:
        raise ValueError(f"{name}: is a damaged sound file: {error}.") from None
    if samples.shape[0] != header.frames:
        raise ValueError(f"{name}: is a truncated or damaged sound file: it claims {header.frames} samples but "
                         f"{samples.shape[0]} could be read.")
    samples = np.ascontiguousarray(samples, dtype=np.float64)
    if full_scale_db is not None:
        full_scale = _arguments.real_number(full_scale_db, "full_scale_db", "a real number of dB SPL")
        if not _LOWEST_FULL_SCALE_DB <= full_scale <= _HIGHEST_FULL_SCALE_DB:
            raise ValueError(f"full_scale_db must be from -20 to 200 dB SPL (got {full_scale})")
        samples *= _REFERENCE_PA * 10.0 ** (full_scale / 20)
    return samples, float(rate)


def sound_arguments(sound: SoundLike, sound_rate, level_db) -> Tuple[np.ndarray, float, Optional[float]]:
    """The sound (pascals, or a file, read uncalibrated), its rate and its level as the front end takes them."""
    if isinstance(sound, (str, os.PathLike)):
        name = os.fspath(sound)
        if sound_rate is not None:
            raise ValueError(f"sound_rate does not apply to {name}: a sound file states its own rate.")
        if level_db is None:
            raise ValueError(f"{name} is not calibrated: a sound file holds fractions of full scale, not pascals. "
                             "Give level_db (its RMS level in dB SPL), or read it with "
                             "quorvex.read_sound(path, full_scale_db=D) and pass the pascals with their rate.")
        samples, rate = read_sound(name)
    else:
        if sound_rate is None:
            raise ValueError("sound_rate must be given: the sound's sample rate in Hz")
        samples = _arguments.samples(sound, "sound")
        rate = _arguments.real_number(sound_rate, "sound_rate", "a real number of Hz")
    level = None if level_db is None else _arguments.real_number(level_db, "level_db", "a real number of dB SPL")
    return samples, rate, level
