"""Sound files whose headers say otherwise than the data: frames claimed past what the
data holds are refused as damaged, and a WAV data chunk that states no size (0 or
0xFFFFFFFF, as a writer that streams leaves it) is read to the end of the file with a
warning, as the tool reads them (files/sound_chunks.h)."""
import struct

import numpy as np
import pytest
import soundfile

from quorvex import sound

SIGNAL = 0.5 * np.sin(0.001 * np.arange(1000) ** 2)


def written(tmp_path, name, fmt, subtype="PCM_16"):
    path = tmp_path / name
    soundfile.write(str(path), SIGNAL, 16000, format=fmt, subtype=subtype)
    return path, bytearray(path.read_bytes())


@pytest.mark.parametrize("name, fmt, chunk, field, value, words", [
    ("comm.aiff", "AIFF", b"COMM", (10, ">I"), 2**31 - 1,
     "claims 2147483647 frames, more than its SSND chunk's 2000 bytes of samples hold"),
    ("ds64.wav", "RF64", b"ds64", (24, "<Q"), 2**62,
     "claims 4611686018427387904 frames, more than its data chunk's 2000 bytes hold"),
])
def test_frames_claimed_past_the_data_are_refused_as_damaged(tmp_path, name, fmt, chunk, field, value, words):
    path, data = written(tmp_path, name, fmt)
    at = data.find(chunk)
    offset, layout = field
    struct.pack_into(layout, data, at + offset, value)
    path.write_bytes(bytes(data))
    with pytest.raises(ValueError) as refused:
        sound.read_sound(path)
    assert str(refused.value) == (f"{path}: is a truncated or damaged sound file: its {chunk.decode()} chunk at byte "
                                  f"{at} {words}.")


@pytest.mark.parametrize("stated, shown", [(0, "0"), (0xFFFFFFFF, "0xFFFFFFFF")])
def test_a_wav_data_chunk_that_states_no_size_is_read_to_the_end_with_a_warning(tmp_path, stated, shown):
    path, data = written(tmp_path, "whole.wav", "WAV")
    whole, rate = sound.read_sound(path)
    at = data.find(b"data")
    assert at + 8 + 2000 == len(data)
    struct.pack_into("<I", data, at + 4, stated)
    streamed = tmp_path / "streamed.wav"
    streamed.write_bytes(bytes(data))
    with pytest.warns(UserWarning) as warned:
        samples, streamed_rate = sound.read_sound(streamed)
    assert [str(w.message) for w in warned] == [
        f"{streamed}: its data chunk at byte {at} states no size ({shown}, as a writer that streams leaves it): its "
        "samples are read to the end of the file, 2000 bytes."]
    assert np.array_equal(samples, whole) and streamed_rate == rate


def test_a_chunk_header_of_sample_bytes_is_named_by_its_bytes(tmp_path):
    path, data = written(tmp_path, "short.wav", "WAV")
    at = data.find(b"data")
    struct.pack_into("<I", data, at + 4, 4)
    path.write_bytes(bytes(data))
    header = bytes(data[at + 12:at + 20])
    claimed = struct.unpack("<I", header[4:])[0]
    with pytest.raises(ValueError) as refused:
        sound.read_sound(path)
    assert str(refused.value) == (f"{path}: is a truncated or damaged sound file: its 0x{header[:4].hex().upper()} "
                                  f"chunk at byte {at + 12} claims {claimed} bytes, past the end of the file "
                                  f"({2000 - 12} bytes on).")
