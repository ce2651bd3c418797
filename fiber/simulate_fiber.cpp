#include "fiber/simulate_fiber.h"

#include <algorithm>
#include <cmath>

#include "fiber/synapse_pipeline.h"
#include "spikes/spike_generator.h"

namespace quorvex {

void simulateFiber(Host& host, std::span<const double> pxCopy, const FiberConfig& run, std::span<double> meanRate,
                   std::span<double> psth, FiberTrace* trace) {
    const std::int64_t totalSamples = run.totalSamples;
    const std::int64_t stimSamples = run.stimSamples;
    const double samplePeriod = run.samplePeriod;
    const auto total = static_cast<std::size_t>(totalSamples);
    double* synOut = host.allocateBlock(total);
    const auto spikeCapacity = static_cast<std::size_t>(spikeCapacityFor(totalSamples, samplePeriod));
    double* spikeTimes = host.allocateBlock(spikeCapacity);

    const double written = runSynapse(host, pxCopy, run, {synOut, total});

    // Mean over the repetitions: each value is divided by nrep before it is added, in
    // order of increasing repetition.
    const auto n = std::min(static_cast<std::size_t>(written), total);
    const auto perRepetition = static_cast<std::size_t>(stimSamples);
    const double repetitions = static_cast<double>(run.nrep);
    // Polled every interruptPollSamples additions, however long a repetition is.
    std::size_t sincePoll = 0;
    for (std::size_t start = 0; start < n; start += perRepetition) {
        const std::size_t length = std::min(perRepetition, n - start);
        for (std::size_t from = 0; from < length; from += interruptPollSamples) {
            const std::size_t to = std::min(length, from + interruptPollSamples);
            for (std::size_t k = from; k < to; ++k) {
                meanRate[k] += synOut[start + k] / repetitions;
            }
            sincePoll += to - from;
            if (sincePoll >= interruptPollSamples) {
                host.checkInterrupt();
                sincePoll = 0;
            }
        }
    }

    const std::int64_t spikeCount =
        generateSpikes(host, {synOut, total}, samplePeriod, stimSamples, run.nrep, {spikeTimes, spikeCapacity});

    // Histogram of the spike times folded onto one repetition. A time whose quotient
    // rounds up to stimSamples counts in the last bin.
    const double repetitionPeriod = samplePeriod * static_cast<double>(stimSamples);
    for (std::int64_t j = 0; j < spikeCount; ++j) {
        if (j % static_cast<std::int64_t>(interruptPollSamples) == 0) {
            host.checkInterrupt();
        }
        psth[spikeBin(spikeTimes[j], repetitionPeriod, samplePeriod, stimSamples)] += 1;
    }

    if (trace != nullptr) {
        trace->spikeTimes.assign(spikeTimes, spikeTimes + spikeCount);
        if (trace->keepSynapseOutput) {
            trace->synOut.assign(synOut, synOut + total);
        } else {
            trace->synOut.clear();
        }
    }
    host.releaseBlock(spikeTimes);
    host.releaseBlock(synOut);
}

}  // namespace quorvex
