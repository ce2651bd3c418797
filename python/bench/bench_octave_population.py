"""quorvex_population in Octave against quorvex.run_population in Python, side by side.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_octave_population.py build/matlab \\
        [--rounds 5] [--calls 3] [--threads 0] [--case sentence --case 300x0.3 --case 90x1.5]

Three populations, each the same call in both (same drives or sound, CFs, classes, seed,
bins and threads; every hardware thread unless --threads says otherwise):
  sentence  3 000 fibres (1 000 CFs from 125 Hz to 8 kHz x (1, 1, 1)) of a spoken
            sentence (espeak-ng, about 2.8 s), cat front end at 65 dB SPL, 1 ms bins;
  300x0.3   300 fibres (100 CFs x (1, 1, 1)) of 0.3 s of a 1 kHz tone at 100 kHz, one
            drive row per CF, bins of 100 samples;
  90x1.5    90 fibres (30 CFs x (1, 1, 1)) of the demo's tone burst, 1.5 s in 10
            repetitions at 100 kHz, bins of 100 samples.
One octave-cli session and this process take turns: a round is --calls calls in Octave,
then --calls in Python, each call timed on its own (the session's start is not counted);
the first call of each side is a warm-up and not counted. Prints, per case, the best and
the median call of each side over the rounds, the ratio of the bests (Octave / Python),
and the load average before and after, since the machine may be shared.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import quorvex

SENTENCE = "The auditory nerve carries every sound to the brain."


def tone(samples, fs=100e3, level_v=0.003):
    return level_v * np.sin(2 * np.pi * 1000.0 * np.arange(samples) / fs)


def burst(fs=100e3):
    k = np.arange(15000)
    return np.tile(0.003 * np.sin(2 * np.pi * 1000 * k / fs) * (k < 5000), 10)


def write_f64(path, values):
    np.ascontiguousarray(values, dtype="<f8").tofile(path)


class Case:
    """A population as a Python call and as the Octave lines that make the same call."""

    def __init__(self, name, folder):
        self.name = name
        if name == "sentence":
            wav = os.path.join(folder, "speech.wav")
            subprocess.run(["espeak-ng", "-w", wav, SENTENCE], check=True)
            samples, rate = quorvex.read_sound(wav)
            cfs = quorvex.cf_range(125, 8000, 1000)
            write_f64(os.path.join(folder, "sound.f64"), samples)
            self.kwargs = dict(sound=samples, sound_rate=rate, level_db=65.0, species="cat", bin_samples=100)
            self.setup = (f"x = fread(fopen('{folder}/sound.f64'), Inf, 'double', 0, 'ieee-le')';"
                          f"cfs = fread(fopen('{folder}/cfs.f64'), Inf, 'double', 0, 'ieee-le')';")
            self.octave_call = ("quorvex_population([], cfs, [1 1 1], 'sound', x, 'soundRate', "
                                f"{rate!r}, 'levelDb', 65, 'binSamples', 100")
            self.drives = None
            self.what = f"3 000 fibres of a {samples.size / rate:.2f}-s sentence"
        elif name == "300x0.3":
            cfs = quorvex.cf_range(125, 8000, 100)
            drives = np.tile(tone(30000), (100, 1))
            self.kwargs = dict(bin_samples=100)
            self.drives = drives
            self.setup = (f"x = reshape(fread(fopen('{folder}/drives.f64'), Inf, 'double', 0, 'ieee-le'), 30000, 100)';"
                          f"cfs = fread(fopen('{folder}/cfs.f64'), Inf, 'double', 0, 'ieee-le')';")
            self.octave_call = "quorvex_population(x, cfs, [1 1 1], 'binSamples', 100"
            write_f64(os.path.join(folder, "drives.f64"), drives)
            self.what = "300 fibres x 0.3 s"
        elif name == "90x1.5":
            cfs = quorvex.cf_range(125, 8000, 30)
            self.drives = burst()
            self.kwargs = dict(bin_samples=100, nrep=10)
            self.setup = (f"x = fread(fopen('{folder}/drives.f64'), Inf, 'double', 0, 'ieee-le')';"
                          f"cfs = fread(fopen('{folder}/cfs.f64'), Inf, 'double', 0, 'ieee-le')';")
            self.octave_call = "quorvex_population(x, cfs, [1 1 1], 'binSamples', 100, 'nrep', 10"
            write_f64(os.path.join(folder, "drives.f64"), self.drives)
            self.what = "90 fibres x 1.5 s"
        else:
            raise SystemExit(f"unknown case {name!r}")
        self.cfs = cfs
        write_f64(os.path.join(folder, "cfs.f64"), cfs)

    def python_call(self, threads):
        quorvex.run_population(self.drives, self.cfs, (1, 1, 1), seed=1, threads=threads, progress=False,
                               **self.kwargs)


class OctaveSession:
    """One octave-cli that runs the case's call on request and answers with its time."""

    def __init__(self, ready, case, threads):
        self.process = subprocess.Popen(["octave-cli", "--no-init-file", "--no-history", "--quiet"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.call = f"{case.octave_call}, 'seed', 1, 'threads', {threads}, 'quiet', true);"
        self.send(f"addpath('{ready}'); {case.setup} fclose('all');")

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def timed(self):
        self.send(f"t0 = tic; r = {self.call} t = toc(t0); clear r; printf('TIME %.17g\\n', t); fflush(stdout);")
        for line in self.process.stdout:
            if line.startswith("TIME "):
                return float(line.split()[1])
        raise SystemExit("octave-cli ended before answering")

    def close(self):
        self.send("exit")
        self.process.wait()


def load():
    return ", ".join(f"{v:.1f}" for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ready", help="the ready folder of the Octave modules (build/matlab)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--case", action="append", choices=["sentence", "300x0.3", "90x1.5"])
    args = parser.parse_args()
    cases = args.case or ["sentence", "300x0.3", "90x1.5"]
    ready = os.path.abspath(args.ready)
    with tempfile.TemporaryDirectory() as folder:
        for name in cases:
            case = Case(name, folder)
            before = load()
            session = OctaveSession(ready, case, args.threads)
            session.timed()
            case.python_call(args.threads)
            octave, python = [], []
            for _ in range(args.rounds):
                octave += [session.timed() for _ in range(args.calls)]
                for _ in range(args.calls):
                    start = time.perf_counter()
                    case.python_call(args.threads)
                    python.append(time.perf_counter() - start)
            session.close()
            print(f"{case.what}: Octave best {min(octave):.3f} s (median {np.median(octave):.3f}), "
                  f"Python best {min(python):.3f} s (median {np.median(python):.3f}); "
                  f"Octave / Python {min(octave) / min(python):.2f} (medians {np.median(octave) / np.median(python):.2f}); "
                  f"{len(octave)} calls each; load average {before} before, {load()} after")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
