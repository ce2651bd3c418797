// The run driver: one fibre over all repetitions of a stimulus.
//
// simulateFiber turns the fibre class into a spontaneous rate, runs the synapse model
// over all repetitions at once, folds the synapse output into its mean over the
// repetitions (meanRate, spikes/s) and counts the spike times of all repetitions into a
// histogram of one bin per stimulus sample (psth).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gateway/host.h"

namespace quorvex {

inline constexpr double lowRate = 10000.0;  // Hz, rate of the power-law stage

// What a caller may keep of a run beyond the two outputs.
struct FiberTrace {
    bool keepSynapseOutput = false;
    std::vector<double> synOut;      // spikes/s per input sample, all repetitions (when kept)
    std::vector<double> spikeTimes;  // s from the start of the first repetition
};

// Spontaneous rate (spikes/s) of fibre class 1, 2 or 3: 0.1, 5.0 or 100.0. Nothing for
// any other value.
std::optional<double> spontRateForClass(double fiberClass);

// Runs the model on pxCopy (nrep repetitions of stimSamples samples, end to end) and
// adds into meanRate and psth, each stimSamples long and zero on entry. A fibre class
// without a spontaneous rate, or a run without samples, leaves both untouched.
void simulateFiber(Host& host, std::span<const double> pxCopy, double cf, std::int64_t nrep,
                   double samplePeriod, std::int64_t stimSamples, double fiberClass, double powerLawMode,
                   std::span<double> meanRate, std::span<double> psth, FiberTrace* trace = nullptr);

}  // namespace quorvex
