"""The model's refusals, raised through the package, name its parameters as the
package's arguments do (sample_period, level_db), never as the C++ core does."""

import re

import numpy as np
import pytest

import quorvex

# The C++ names of the parameters the package names otherwise.
CORE_NAMES = ("samplePeriod", "firstFiber", "fiberCount", "binSamples", "fibersPerClass", "levelDb", "soundRate",
              "fullScaleDb", "fiberClass", "powerLawMode", "ffGn")

SOUND = np.full(1000, 0.01)
POPULATION = dict(cfs=[1000], fibers_per_class=(1, 1, 1), progress=False)


def from_sound(**settings):
    return lambda: quorvex.run_population(sound=SOUND, sound_rate=16000, **{**POPULATION, **settings})


@pytest.mark.parametrize("call, message", [
    (lambda: quorvex.ihc_potential(SOUND, 16000, [1000], sample_period=3e-5),
     "sample_period must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 for 100 kHz)."),
    (from_sound(first_fiber=3),
     "first_fiber 3 is past the population's last fibre: 3 fibres (1 CFs of 3), indices 0 to 2."),
    (from_sound(fiber_count=0),
     "fiber_count: a slice needs at least one fibre of the population's 3 fibres (1 CFs of 3), indices 0 to 2."),
    (lambda: quorvex.run_population(np.full(100, 1e-3), **{**POPULATION, "fibers_per_class": (0, 0, 0)}),
     "fibers_per_class: a population needs at least one fibre at each CF."),
    (from_sound(level_db=150), "level_db (= 150) must be between -20 and 140 dB SPL."),
    (lambda: quorvex.run_population(sound=np.full(1000, 3e4), sound_rate=16000, **POPULATION),
     "sound is at 183.5 dB SPL RMS as pascals, above 140 dB SPL: a sound must be in pascals, or scaled by a level "
     "(level_db)."),
    (lambda: quorvex.ihc_potential(SOUND, 44100.123456789, [1000]),
     "sound_rate (= 44100.12346 Hz) cannot be converted to the model's rate (100000 Hz): the ratio of the two, in "
     "lowest terms, must have a numerator and denominator of at most 131072 (any whole rate up to that many Hz "
     "does)."),
    (lambda: quorvex.ffgn(0.5, 1e-4, 0.9, 100), "ffgn: n must be a whole number of at least 1 (got 0.5)."),
], ids=["sample_period", "first_fiber", "fiber_count", "fibers_per_class", "level_db",
        "level_db of a loud sound", "sound_rate", "ffgn's n"])
def test_refusals_name_the_packages_parameters(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    said = str(raised.value)
    assert said == message
    assert [name for name in CORE_NAMES if re.search(rf"\b{name}\b", said)] == []
