"""Sound files: quorvex.read_sound, and the sound arguments quorvex.ihc_potential and
the population calls share.

A sound is sound pressure in pascals at its own sample rate, or a sound file. A sound
file (WAV, FLAC and the other formats of libsndfile, read through python3-soundfile)
holds fractions of digital full scale, not pascals: it is not calibrated, and needs
level_db (scale it to that RMS level) or read_sound(path, full_scale_db=D).
"""

from __future__ import annotations

import contextlib
import io
import math
import os
import stat
import struct
import warnings
from typing import NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _arguments, _core, _paths

SoundLike = Union[np.ndarray, str, bytes, "os.PathLike"]

_REFERENCE_PA = 20e-6
_LOWEST_FULL_SCALE_DB, _HIGHEST_FULL_SCALE_DB = -20.0, 200.0
# The loudest sound the front end takes in pascals, dB SPL RMS.
_HIGHEST_LEVEL_DB = 140.0
# Bytes per sample of the uncompressed encodings, whose size the file must hold.
_BYTES = {"PCM_S8": 1, "PCM_U8": 1, "ULAW": 1, "ALAW": 1, "PCM_16": 2, "PCM_24": 3, "PCM_32": 4, "FLOAT": 4,
          "DOUBLE": 8}
_COMPRESSED_FORMATS = {"FLAC", "OGG", "MP3", "MPEG"}
# Frames read at a time.
_BLOCK_FRAMES = 65536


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


def _claim_beyond_the_file(extra_info: str) -> Optional[str]:
    # libsndfile reads what a file holds of a chunk that claims more than the file (a
    # cut WAV or AIFF file) and says so only in its log.
    for raw in extra_info.splitlines():
        line = raw.lstrip(" *")
        if ((line.startswith("data") or line.startswith("SSND")) and "(should be" in line) or "> file length" in line:
            return line
    return None


class _OpenData(NamedTuple):
    """A WAV data chunk whose size field states none (0 or 0xFFFFFFFF): the field's byte,
    the bytes the chunk holds (the rest of the file), the field's byte order and value."""
    size_field_at: int
    size: int
    order: str
    stated: int


def _chunk_past_its_end(name: str, size: int) -> Union[None, str, _OpenData]:
    # The chunks of a RIFF (WAV, RIFX, RF64) or IFF (AIFF, AIFF-C) file, walked before
    # libsndfile parses them, as the tool's reader does (files/sound_chunks.h): libsndfile
    # trusts a chunk's claimed size, and a LIST chunk that claims more than the file (or
    # an entry more than its LIST) keeps its parser reading past the end for minutes; an
    # RF64 ds64 chunk's frames must fit in its data, an AIFF COMM chunk's in its SSND.
    # The first chunk that does not fit, in words; a WAV data chunk that states no size
    # (it then holds the rest of the file); None when all fit or for other formats.
    with open(name, "rb") as file:
        def read(at, n):
            file.seek(at)
            data = file.read(n)
            return data if len(data) == n else None

        head = read(0, 12)
        if head is None:
            return None
        aiff = False
        if head[:4] in (b"RIFF", b"RIFX", b"RF64") and head[8:12] == b"WAVE":
            order, rf64 = (">" if head[:4] == b"RIFX" else "<"), head[:4] == b"RF64"
        elif head[:4] == b"FORM" and head[8:12] in (b"AIFF", b"AIFC"):
            order, rf64, aiff = ">", False, head[8:12] == b"AIFF"
        else:
            return None

        def past(chunk, what, at, length, container, room):
            text = chunk.decode("ascii") if all(32 <= c < 127 for c in chunk) else "0x" + chunk.hex().upper()
            return f"its {text} {what} at byte {at} claims {length} bytes, past the end of {container} ({room} bytes on)"

        def walk_list(at, end):
            # As libsndfile reads a LIST: a list type (INFO, adtl) is a name alone, anything
            # else a name and a size; four zero bytes or a data chunk end the list.
            while at < end:
                header = read(at, min(8, end - at))
                if header is None:
                    return None
                if header[:4] in (b"INFO", b"adtl"):
                    at += 4
                    continue
                if header[:4] in (b"\0\0\0\0", b"data"):
                    return None
                if len(header) < 8:
                    return (f"its LIST chunk ends inside the name and size of an entry at byte {at} ({end - at} bytes "
                            "on)")
                length = struct.unpack(order + "I", header[4:])[0]
                if length > end - at - 8:
                    return past(header[:4], "entry", at, length, "the LIST chunk around it", end - at - 8)
                at += 8 + length + (length & 1)
            return None

        at, rf64_data, rf64_frames, ds64_at = 12, None, 0, 0
        comm, ssnd_bytes = None, None
        while size - at >= 8:
            header = read(at, 8)
            if header is None:
                return None
            chunk, claimed = header[:4], struct.unpack(order + "I", header[4:])[0]
            length = claimed
            if rf64 and chunk == b"data" and claimed == 0xFFFFFFFF and rf64_data is not None:
                length = rf64_data
                if rf64_frames > length:  # each frame takes a byte at least
                    return (f"its ds64 chunk at byte {ds64_at} claims {rf64_frames} frames, more than its data "
                            f"chunk's {length} bytes hold")
            if not rf64 and not aiff and chunk == b"data" and claimed in (0, 0xFFFFFFFF) and size - at - 8 > 0:
                return _OpenData(at + 4, size - at - 8, order, claimed)
            if length > size - at - 8:
                return past(chunk, "chunk", at, length, "the file", size - at - 8)
            if rf64 and chunk == b"ds64" and length >= 24:
                sizes = read(at + 16, 16)
                if sizes is not None:
                    rf64_data, rf64_frames = struct.unpack("<QQ", sizes)
                    ds64_at = at
            if aiff and chunk == b"COMM" and length >= 8:
                fields = read(at + 8, 8)
                if fields is not None:
                    channels, frames, bits = struct.unpack(">HIH", fields)
                    comm = (at, frames, frames * channels * ((bits + 7) // 8))
            if aiff and chunk == b"SSND" and length >= 8:
                ssnd_bytes = length - 8
            if chunk == b"LIST":
                entry = walk_list(at + 8, at + 8 + length)
                if entry is not None:
                    return entry
            at += 8 + length + (length & 1)
        if comm is not None and ssnd_bytes is not None and comm[2] > ssnd_bytes:
            return (f"its COMM chunk at byte {comm[0]} claims {comm[1]} frames, more than its SSND chunk's "
                    f"{ssnd_bytes} bytes of samples hold")
        return None


class _PatchedFile(io.RawIOBase):
    """The sound file as libsndfile reads it, with the size field of a data chunk that
    states none showing the bytes the chunk holds."""

    def __init__(self, path, open_data: _OpenData):
        super().__init__()
        self._file = open(path, "rb")
        self._at = open_data.size_field_at
        self._patch = struct.pack(open_data.order + "I", open_data.size)

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        return self._file.seek(offset, whence)

    def tell(self):
        return self._file.tell()

    def readinto(self, buffer):
        start = self._file.tell()
        data = self._file.read(len(buffer))
        patched = bytearray(data)
        for i in range(4):
            if start <= self._at + i < start + len(patched):
                patched[self._at + i - start] = self._patch[i]
        buffer[:len(patched)] = patched
        return len(patched)

    def close(self):
        self._file.close()
        super().close()


def _above(level: float) -> str:
    """A level above the highest, with the digits that show it above (140.03, not 140.0)."""
    for digits in range(1, 17):
        text = f"{level:.{digits}f}"
        if float(text) > _HIGHEST_LEVEL_DB:
            return text
    return repr(level)


def read_sound(path: Union[str, bytes, "os.PathLike"], *, full_scale_db: Optional[float] = None,
               header_check=None) -> Tuple[np.ndarray, float]:
    """Reads a sound file of one channel: (samples, rate in Hz).

    samples, float64, are fractions of full scale (a 16-bit sample of 16384 is 0.5;
    float files as stored), unless full_scale_db is given: then they are pascals, a
    sample value of 1 being full_scale_db dB SPL (20 uPa x 10**(full_scale_db / 20)),
    so that a sound of RMS 1 is at full_scale_db.

    The file is checked before libsndfile reads it: a regular file, not empty; one
    channel, a rate above 0 and at least one frame; no more frames than its bytes hold;
    and every frame it claims read. ValueError says what is wrong, naming the file.
    header_check, when given, is called with the header's (rate, frames) once they are
    checked, before any sample is read: what it raises refuses the file unread.
    """
    import soundfile

    # os.stat and open take the path as given; libsndfile takes its bytes (a str of
    # os.listdir's may hold bytes that are not UTF-8); messages show it.
    path = os.fspath(path)
    encoded, name = _paths.path_bytes(path), _paths.shown(path)
    try:
        info = os.stat(path)
    except OSError as error:
        raise ValueError(f"{name}: cannot be opened for reading ({error.strerror}).") from None
    if stat.S_ISDIR(info.st_mode):
        raise ValueError(f"{name}: is a directory, not a sound file.")
    if not stat.S_ISREG(info.st_mode):
        raise ValueError(f"{name}: is not a regular file.")
    if info.st_size == 0:
        raise ValueError(f"{name}: is empty.")
    chunk = _chunk_past_its_end(path, info.st_size)
    if isinstance(chunk, str):
        raise ValueError(f"{name}: is a truncated or damaged sound file: {chunk}.")
    open_data = chunk if isinstance(chunk, _OpenData) else None
    if open_data is not None:
        if open_data.size > 0xFFFFFFFE:
            raise ValueError(f"{name}: its data chunk at byte {open_data.size_field_at - 4} states no size and holds "
                             f"{open_data.size} bytes, more than a WAV file's data chunk can hold; an RF64 file "
                             "holds it.")
        warnings.warn(f"{name}: its data chunk at byte {open_data.size_field_at - 4} states no size "
                      f"({'0' if open_data.stated == 0 else '0xFFFFFFFF'}, as a writer that streams leaves it): its "
                      f"samples are read to the end of the file, {open_data.size} bytes.", stacklevel=2)

    def opened():
        # What libsndfile reads: the file by its path, or the view that states the size.
        return contextlib.nullcontext(encoded) if open_data is None else _PatchedFile(path, open_data)

    try:
        with opened() as source:
            header = soundfile.info(source, verbose=True)
    except (RuntimeError, soundfile.LibsndfileError) as error:
        raise ValueError(f"{name}: is not a sound file that libsndfile reads ({error}).") from None
    if header.channels != 1:
        raise ValueError(f"{name}: holds {header.channels} channels; give a sound of one channel (sox, "
                         "installed by the set-up, keeps the first: sox IN OUT remix 1).")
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
    if header_check is not None:
        header_check(header.samplerate, header.frames)
    # Read in blocks: nothing is allocated on the header's word (a compressed file of a
    # few bytes may claim 2**36 frames).
    blocks, read = [], 0
    try:
        with opened() as source, soundfile.SoundFile(source) as file:
            rate = file.samplerate
            while True:
                block = file.read(_BLOCK_FRAMES, dtype="float64", always_2d=False)
                if block.shape[0] == 0:
                    break
                read += block.shape[0]
                if read > header.frames:
                    raise ValueError(f"{name}: is a damaged sound file: it holds more than the {header.frames} "
                                     "samples it claims.")
                blocks.append(block)
    except (RuntimeError, soundfile.LibsndfileError) as error:
        raise ValueError(f"{name}: is a damaged sound file: {error}.") from None
    if read != header.frames:
        raise ValueError(f"{name}: is a truncated or damaged sound file: it claims {header.frames} samples but "
                         f"{read} could be read.")
    samples = np.ascontiguousarray(np.concatenate(blocks), dtype=np.float64)
    if full_scale_db is not None:
        full_scale = _arguments.real_number(full_scale_db, "full_scale_db", "a real number of dB SPL")
        if not _LOWEST_FULL_SCALE_DB <= full_scale <= _HIGHEST_FULL_SCALE_DB:
            raise ValueError(f"full_scale_db must be from -20 to 200 dB SPL (got {full_scale})")
        samples *= _REFERENCE_PA * 10.0 ** (full_scale / 20)
        # The level the front end would refuse as pascals, checked on the same samples.
        level = _core.sound_level_db(samples)
        if level > _HIGHEST_LEVEL_DB:
            said = (f"{name}: full_scale_db={full_scale!r} puts the sound at {_above(level)} dB SPL RMS, above the "
                    f"{_HIGHEST_LEVEL_DB:g} dB SPL a sound may reach")
            highest = math.floor((full_scale - (level - _HIGHEST_LEVEL_DB)) * 10) / 10
            if highest >= _LOWEST_FULL_SCALE_DB:
                raise ValueError(f"{said}; its samples allow full_scale_db from {_LOWEST_FULL_SCALE_DB:g} to "
                                 f"{highest:.1f}.")
            raise ValueError(f"{said}, and its samples are too loud for any full_scale_db from "
                             f"{_LOWEST_FULL_SCALE_DB:g} on; give level_db instead.")
    return samples, float(rate)


def sound_arguments(sound: SoundLike, sound_rate, level_db, header_check=None) -> Tuple[np.ndarray, float, Optional[float]]:
    """The sound (pascals, or a file, read uncalibrated), its rate and its level as the front end takes them;
    a file's header given to header_check (read_sound) before its samples are read."""
    if isinstance(sound, (str, bytes, os.PathLike)):
        name = _paths.shown(sound)
        if sound_rate is not None:
            raise ValueError(f"sound_rate does not apply to {name}: a sound file states its own rate.")
        if level_db is None:
            raise ValueError(f"{name} is not calibrated: a sound file holds fractions of full scale, not pascals. "
                             "Give level_db (its RMS level in dB SPL), or read it with "
                             "quorvex.read_sound(path, full_scale_db=D) and pass the pascals with their rate.")
        samples, rate = read_sound(sound, header_check=header_check)
    else:
        if sound_rate is None:
            raise ValueError("sound_rate must be given: the sound's sample rate in Hz")
        samples = _arguments.samples(sound, "sound", one_channel=True)
        rate = _arguments.real_number(sound_rate, "sound_rate", "a real number of Hz")
    level = None if level_db is None else _arguments.real_number(level_db, "level_db", "a real number of dB SPL")
    return samples, rate, level
