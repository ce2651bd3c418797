#include "spikes/spike_generator.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvex {

namespace {

// Largest sample count the generator steps over at once; no run is this long.
constexpr double maxSampleCount = 1e15;

// The uniform numbers of one run, read in order. A draw past the end (which the
// generator only asks for when no later comparison can use it) gives 0: its interval
// is infinite, so the level it sets is never reached.
struct DrawList {
    std::span<const double> values;
    std::size_t drawIndex = 0;

    double next() {
        return drawIndex < values.size() ? values[drawIndex++] : 0.0;
    }
};

}  // namespace

std::int64_t spikeCapacityFor(std::int64_t totalSamples, double samplePeriod) {
    if (totalSamples < 1 || !(samplePeriod > 0) || !std::isfinite(samplePeriod)) {
        return 0;
    }
    const double capacity = std::ceil(static_cast<double>(totalSamples) * samplePeriod / deadTime);
    return static_cast<std::int64_t>(std::min(capacity, maxSampleCount));
}

std::int64_t generateSpikes(Host& host, std::span<const double> synOut, double samplePeriod,
                            std::int64_t stimSamples, std::int64_t nrep, std::span<double> spikeTimes) {
    if (stimSamples < 1 || nrep < 1) {
        return 0;
    }
    const std::int64_t totalSamples = stimSamples * nrep;
    const std::int64_t spikeCapacity = spikeCapacityFor(totalSamples, samplePeriod);
    if (spikeCapacity == 0 || synOut.size() < static_cast<std::size_t>(totalSamples)) {
        return 0;
    }
    const double totalDuration = samplePeriod * static_cast<double>(stimSamples) * static_cast<double>(nrep);
    const double deadRatio = std::floor(deadTime / samplePeriod);
    const std::int64_t deadSamples = static_cast<std::int64_t>(std::min(deadRatio, maxSampleCount));
    const double roundedDeadTime = samplePeriod * static_cast<double>(deadSamples);
    const double refractoryDecay1 = 1 - samplePeriod / refractoryTau1;
    const double refractoryDecay2 = 1 - samplePeriod / refractoryTau2;

    // All uniform numbers of the run in one call.
    HostArray* randSize = host.createRow(2);
    host.data(randSize)[0] = 1;
    host.data(randSize)[1] = static_cast<double>(spikeCapacity + 1);
    HostArray* randResult = host.call("rand", {randSize});
    const auto drawCount = static_cast<std::size_t>(spikeCapacity + 1);
    bool usable = randResult != nullptr && host.isRealDouble(randResult) && host.length(randResult) == drawCount;
    const double* draws = usable ? host.data(randResult) : nullptr;
    if (usable) {
        usable = std::all_of(draws, draws + drawCount, [](double u) { return u > 0 && u < 1; });
    }
    if (!usable) {
        host.fail("quorvex:rand:badResult", "rand must return a real double array of exactly " + std::to_string(drawCount) +
                  " values strictly between 0 and 1.\n");
    }
    DrawList uniformDraws{{draws, drawCount}};

    // The fibre's refractory offset at the start: the dead time less an exponential
    // interval at the first sample's rate, clipped at zero.
    const double v = std::log(uniformDraws.next()) / synOut[0] + deadTime;
    const double startOffset = v < 0 ? 0 : v;
    double refractoryTerm1 = refractoryWeight1 * std::exp(startOffset / refractoryTau1);
    double refractoryTerm2 = refractoryWeight2 * std::exp(startOffset / refractoryTau2);
    double rateSum = synOut[0] * (refractoryWeight1 * refractoryTau1 * (std::exp(startOffset / refractoryTau1) - 1) -
                                  startOffset +
                                  refractoryWeight2 * refractoryTau2 * (std::exp(startOffset / refractoryTau2) - 1));
    double spikeThreshold = -std::log(uniformDraws.next()) / samplePeriod;
    double currentTime = samplePeriod;
    std::int64_t sampleIndex = 0;
    std::int64_t spikeCount = 0;
    const auto room = static_cast<std::int64_t>(spikeTimes.size());
    host.checkInterrupt();
    std::int64_t nextPoll = static_cast<std::int64_t>(interruptPollSamples);

    while (sampleIndex < totalSamples && currentTime < totalDuration) {
        if (sampleIndex >= nextPoll) {
            host.checkInterrupt();
            nextPoll = sampleIndex + static_cast<std::int64_t>(interruptPollSamples);
        }
        const double rate = synOut[static_cast<std::size_t>(sampleIndex)];
        if (rate > 0) {
            rateSum = rateSum + rate * ((1 - refractoryTerm1) - refractoryTerm2);
            if (spikeThreshold <= rateSum) {
                if (spikeCount == room) {
                    break;  // no room left; cannot happen with room for spikeCapacity
                }
                spikeTimes[static_cast<std::size_t>(spikeCount)] = currentTime;
                ++spikeCount;
                spikeThreshold = -std::log(uniformDraws.next()) / samplePeriod;
                rateSum = 0;
                sampleIndex = std::min(sampleIndex + deadSamples, totalSamples);
                currentTime = currentTime + roundedDeadTime;
                refractoryTerm1 = refractoryWeight1;
                refractoryTerm2 = refractoryWeight2;
            }
        }
        ++sampleIndex;
        currentTime = currentTime + samplePeriod;
        refractoryTerm1 = refractoryTerm1 * refractoryDecay1;
        refractoryTerm2 = refractoryTerm2 * refractoryDecay2;
    }

    host.destroyArray(randSize);
    host.destroyArray(randResult);
    return spikeCount;
}

}  // namespace quorvex
