"""Python's side of the sound population test: the front end's drives and a population
from the sound, written as raw little-endian arrays for the Octave test to compare.

Usage: python3 python_sound_population.py <folder>
Reads <folder>/sound.f64 (float64); writes px.f64 (CFs x samples, row-major),
mean_rate.f64 and psth.u32 (fibres x bins, row-major), spike_times.f64 and
spike_offsets.u64; px_nonlinear.f64, the drives through the nonlinear cochlea;
px_impaired.f64, those of an impaired ear (IMPAIRED).
"""

import os
import sys

import numpy as np

import quorvex

CFS = [250.0, 1000.0, 4000.0]
SOUND_RATE = 16000.0
LEVEL_DB = 60.0
IMPAIRED = quorvex.HearingLoss(audiogram={250: 10, 1000: 20, 4000: 50}, ohc_fraction=0.5)


def main():
    folder = sys.argv[1]
    sound = np.fromfile(os.path.join(folder, "sound.f64"), dtype="<f8")
    px = quorvex.ihc_potential(sound, SOUND_RATE, CFS, level_db=LEVEL_DB, species="cat", cochlea="linear")
    np.ascontiguousarray(px, dtype="<f8").tofile(os.path.join(folder, "px.f64"))
    nonlinear = quorvex.ihc_potential(sound, SOUND_RATE, CFS, level_db=LEVEL_DB, species="cat", cochlea="nonlinear")
    np.ascontiguousarray(nonlinear, dtype="<f8").tofile(os.path.join(folder, "px_nonlinear.f64"))
    impaired = quorvex.ihc_potential(sound, SOUND_RATE, CFS, level_db=LEVEL_DB, hearing_loss=IMPAIRED)
    np.ascontiguousarray(impaired, dtype="<f8").tofile(os.path.join(folder, "px_impaired.f64"))
    r = quorvex.run_population(cfs=CFS, fibers_per_class=(1, 1, 2), sound=sound, sound_rate=SOUND_RATE,
                               level_db=LEVEL_DB, species="cat", cochlea="linear", nrep=2, bin_samples=20, seed=9,
                               power_law="approximate", progress=False)
    np.ascontiguousarray(r.mean_rate, dtype="<f8").tofile(os.path.join(folder, "mean_rate.f64"))
    np.ascontiguousarray(r.psth, dtype="<u4").tofile(os.path.join(folder, "psth.u32"))
    np.ascontiguousarray(r.spike_times, dtype="<f8").tofile(os.path.join(folder, "spike_times.f64"))
    np.ascontiguousarray(r.spike_offsets, dtype="<u8").tofile(os.path.join(folder, "spike_offsets.u64"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
