// The run driver: one fibre over all repetitions of a stimulus.
//
// simulateFiber runs the synapse model
// over all repetitions at once, folds the synapse output into its mean over the
// repetitions (meanRate, spikes/s) and counts the spike times of all repetitions into a
// histogram of one bin per stimulus sample (psth).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fiber/fiber_parameters.h"
#include "host/host.h"

namespace quorvex {

// What a caller may keep of a run beyond the two outputs.
struct FiberTrace {
    bool keepSynapseOutput = false;
    std::vector<double> synOut;      // spikes/s per input sample, all repetitions (when kept)
    std::vector<double> spikeTimes;  // s from the start of the first repetition
};

// Runs the model on pxCopy (run.nrep repetitions of run.stimSamples samples, end to end)
// and adds into meanRate and psth, each run.stimSamples long and zero on entry. Answers
// host.checkInterrupt between its stages and every interruptPollSamples samples of them.
void simulateFiber(Host& host, std::span<const double> pxCopy, const FiberParameters& run, std::span<double> meanRate,
                   std::span<double> psth, FiberTrace* trace = nullptr);

}  // namespace quorvex
