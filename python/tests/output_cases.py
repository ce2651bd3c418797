"""Where a population's result may go, one table for every face that writes one (the
tool, quorvex.run_population, quorvex.dask.run_population): never over the sound it is
made from, however the output names it; a link stands for the file it names, whose
contents the result replaces while the link stays."""

import os
import subprocess
import wave

import numpy as np

SOUND_OPTIONS = dict(level_db=60.0, cfs=[1000.0], fibers_per_class=(1, 0, 0), bin_samples=100)
DESTROY = "; writing the result there would destroy the sound. Choose another output name."


def write_wav(path):
    """10 ms of a 1 kHz tone, 16-bit at 44.1 kHz."""
    samples = (8000 * np.sin(2 * np.pi * 1000 * np.arange(441) / 44100)).astype("<i2")
    with wave.open(str(path), "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(44100)
        file.writeframes(samples.tobytes())


def _same_path(folder):
    # A WAV whose name ends .nc, given as both sound and output.
    write_wav(folder / "sound.nc")
    return "sound.nc", "sound.nc"


def _hard_link(folder):
    write_wav(folder / "sound.wav")
    os.link(folder / "sound.wav", folder / "out.nc")
    return "sound.wav", "out.nc"


def _link_to_the_sound(folder):
    write_wav(folder / "sound.wav")
    os.symlink("sound.wav", folder / "out.nc")
    return "sound.wav", "out.nc"


def _link_to_nothing(folder):
    write_wav(folder / "sound.wav")
    os.symlink("gone.nc", folder / "out.nc")
    return "sound.wav", "out.nc"


def _link_to_a_folder(folder):
    write_wav(folder / "sound.wav")
    (folder / "kept.nc").mkdir()
    os.symlink("kept.nc", folder / "out.nc")
    return "sound.wav", "out.nc"


# (case, setup(folder) -> (sound, output) relative to folder, what the refusal says).
REFUSED = [
    ("the sound's own path", _same_path, "sound.nc: is the input file sound.nc" + DESTROY),
    ("a hard link to the sound", _hard_link, "out.nc: is the input file sound.wav" + DESTROY),
    ("a symbolic link to the sound", _link_to_the_sound, "out.nc: is the input file sound.wav" + DESTROY),
    ("a link to nothing", _link_to_nothing,
     "out.nc: is a symbolic link to a file that does not exist; give the output a real path."),
    ("a link to a folder", _link_to_a_folder,
     "out.nc: exists and is not a regular file but a directory; it cannot take the result."),
]


def listing(folder):
    """Every entry under folder with what it is: a link's target, a file's first bytes."""
    seen = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                seen[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                seen[key] = ("folder",)
            else:
                with open(path, "rb") as file:
                    seen[key] = ("file", file.read(4))
    return seen


def tool_population(cli, folder, sound, output):
    """The tool's population run of SOUND_OPTIONS: (status, stderr)."""
    done = subprocess.run(
        [cli, "population", "--sound", sound, "--level-db", "60", "--cf", "1000", "--fibers", "1,0,0", "--bin",
         "100", "--output", output],
        cwd=folder, capture_output=True, text=True, timeout=120)
    return done.returncode, done.stderr
