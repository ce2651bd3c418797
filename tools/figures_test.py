"""The sentence figures' sound making (tools/noisy_speech_figure.py) and a quick run of
each sentence figure script on a short sound."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

TOOLS = Path(__file__).resolve().parent
sys.path.insert(0, str(TOOLS))

import noisy_speech_figure as noisy  # noqa: E402

RATE = 16000.0


def band_level(samples, low, high):
    """Power in [low, high) Hz, dB."""
    spectrum = np.abs(np.fft.rfft(samples)) ** 2
    frequencies = np.fft.rfftfreq(samples.size, 1 / RATE)
    return 10 * np.log10(spectrum[(frequencies >= low) & (frequencies < high)].sum())


@pytest.fixture(scope="module")
def sound():
    """Three tones 20 dB apart at 250 Hz, 1 and 4 kHz, then half a second of silence."""
    t = np.arange(int(RATE)) / RATE
    tones = sum(a * np.sin(2 * np.pi * f * t) for f, a in ((250, 1.0), (1000, 0.1), (4000, 0.01)))
    return np.concatenate([tones, np.zeros(int(RATE) // 2)])


def test_speech_shaped_noise_has_the_sounds_long_term_spectrum(sound):
    noise = noisy.speech_shaped_noise(sound, RATE, seed=1)
    assert noise.size == sound.size
    middle = noise[noise.size // 4: 3 * noise.size // 4]
    assert np.sqrt(np.mean(middle ** 2)) == pytest.approx(1.0, rel=0.1)
    # Its bands are the sound's, 20 dB apart (a power spectrum used as an amplitude would
    # put them 40 dB apart).
    sound_bands = [band_level(sound, f / 1.4, f * 1.4) for f in (250, 1000, 4000)]
    noise_bands = [band_level(noise, f / 1.4, f * 1.4) for f in (250, 1000, 4000)]
    np.testing.assert_allclose(np.diff(noise_bands), np.diff(sound_bands), atol=1.5)
    # Gated: it starts and ends at nothing.
    assert abs(noise[0]) < 1e-12 and abs(noise[-1]) < 0.01


def test_the_noise_is_fixed_by_its_seed(sound):
    np.testing.assert_array_equal(noisy.speech_shaped_noise(sound, RATE, 3), noisy.speech_shaped_noise(sound, RATE, 3))
    assert not np.allclose(noisy.speech_shaped_noise(sound, RATE, 3), noisy.speech_shaped_noise(sound, RATE, 4))


def test_a_sound_in_pascals_has_the_level_asked(sound):
    pascals = noisy.in_pascals(sound, 65.0)
    assert 20 * np.log10(np.sqrt(np.mean(pascals ** 2)) / 20e-6) == pytest.approx(65.0, abs=1e-9)


@pytest.mark.parametrize("script", ["sound_neurogram.py", "noisy_speech_figure.py"])
def test_each_sentence_figure_is_written_from_a_short_sound(script, sound, tmp_path):
    import soundfile

    path = tmp_path / "short.wav"
    soundfile.write(path, 0.3 * sound[:4000] / np.abs(sound).max(), int(RATE))
    figure = tmp_path / "figure.png"
    subprocess.run([sys.executable, str(TOOLS / script), str(figure), "--sound", str(path), "--cfs", "6"],
                   check=True, capture_output=True)
    # A PNG, whole (its last chunk written), and no temporary left beside it.
    data = figure.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[-8:-4] == b"IEND"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["figure.png", "short.wav"]
