// One fibre's run, as the accepted call describes it.
//
// The call's checks (gateway/) turn its six inputs into a FiberParameters once; everything
// below takes it as it is and decides nothing again: the class and the power-law form
// are types, and the sizes of every buffer of the run are worked out here, once.
#pragma once

#include <cstdint>
#include <optional>

#include "synapse/model_choices.h"

namespace quorvex {

struct FiberParameters {
    double cf = 0;                 // characteristic frequency, Hz (80 to 40000)
    std::int64_t nrep = 0;         // repetitions of the stimulus, end to end (>= 1)
    double samplePeriod = 0;       // s per input sample: 1 / (10000 * upFactor)
    FiberClass fiberClass = FiberClass::high;
    PowerLaw powerLaw = PowerLaw::exact;

    std::int64_t stimSamples = 0;   // input samples per repetition (>= 1)
    std::int64_t totalSamples = 0;  // stimSamples * nrep
    std::int64_t upFactor = 0;      // input samples per low-rate sample, a whole number >= 1
    std::int64_t delaySamples = 0;  // lead-in put before the signal: floor(7500 / (cf / 1000))
    std::int64_t paddedLength = 0;  // totalSamples + 3 * delaySamples: the row handed to "resample"
    std::int64_t fullLength = 0;    // totalSamples + 2 * delaySamples
    std::int64_t lowLength = 0;     // ceil((fullLength * samplePeriod) * lowRate): low-rate buffers
    std::int64_t lowCount = 0;      // floor of the same product: low-rate samples processed
};

// Input samples per low-rate sample when 1 / (samplePeriod * lowRate) is within 1e-9
// (relative) of a whole number r >= 1 (and at most 1e15), which is then the value;
// nothing otherwise (a ratio that is not whole, a samplePeriod that is not positive and
// finite). So 1/130000 s gives 13, although the quotient comes out a hair above it.
std::optional<std::int64_t> wholeUpFactor(double samplePeriod);

// The run of an accepted call: cf from 80 to 40000 Hz, nrep >= 1, stimSamples >= 1 and a
// samplePeriod for which wholeUpFactor has a value.
FiberParameters makeFiberParameters(double cf, std::int64_t nrep, double samplePeriod, std::int64_t stimSamples,
                            FiberClass fiberClass, PowerLaw powerLaw);

}  // namespace quorvex
