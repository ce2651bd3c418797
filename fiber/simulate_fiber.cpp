#include "fiber/simulate_fiber.h"

#include <algorithm>
#include <cmath>

#include "fiber/fold.h"
#include "fiber/synapse_pipeline.h"
#include "spikes/spike_generator.h"

namespace quorvex {

void simulateFiber(Host& host, std::span<const double> pxCopy, const FiberParameters& run, std::span<double> meanRate,
                   std::span<double> psth, FiberTrace* trace) {
    const std::int64_t totalSamples = run.totalSamples;
    const std::int64_t stimSamples = run.stimSamples;
    const double samplePeriod = run.samplePeriod;
    const auto total = static_cast<std::size_t>(totalSamples);
    double* synOut = host.allocateBlock(total);
    const auto spikeCapacity = static_cast<std::size_t>(spikeCapacityFor(totalSamples, samplePeriod));
    double* spikeTimes = host.allocateBlock(spikeCapacity);

    const double written = runSynapse(host, pxCopy, run, {synOut, total});

    // Mean over the repetitions into meanRate, bins of one sample (with several
    // repetitions meanRate holds the accumulators until the last one). In pieces, to
    // answer an interrupt between them.
    const auto n = std::min(static_cast<std::size_t>(written), total);
    RateFold<1> fold(stimSamples, run.nrep, 1, run.nrep > 1 ? meanRate : std::span<double>(), {meanRate}, 1);
    for (std::size_t from = 0; from < n; from += interruptPollSamples) {
        fold.process(from, {synOut + from, std::min(interruptPollSamples, n - from)});
        host.checkInterrupt();
    }
    fold.finish();

    const std::int64_t spikeCount =
        generateSpikes(host, {synOut, total}, samplePeriod, stimSamples, run.nrep, {spikeTimes, spikeCapacity});

    // Histogram of the spike times folded onto one repetition, bins of one sample.
    const auto spikes = static_cast<std::size_t>(spikeCount);
    for (std::size_t from = 0; from < spikes; from += interruptPollSamples) {
        host.checkInterrupt();
        foldSpikes(std::span<const double>(spikeTimes + from, std::min(interruptPollSamples, spikes - from)),
                   samplePeriod, stimSamples, 1, psth);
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
