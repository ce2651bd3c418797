#include "spikes/spike_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace quorvex {

namespace {

// Largest sample count the generator steps over at once; no run is this long.
constexpr double maxSampleCount = 1e15;

// The uniform numbers of one run, read in order. A draw past the end (which the
// generator only asks for when no later comparison can use it) gives 0: its interval
// is infinite, so the level it sets is never reached.
struct DrawList final : SpikeDraws {
    std::span<const double> values;
    std::size_t drawIndex = 0;

    explicit DrawList(std::span<const double> v) : values(v) {}
    double next() override { return drawIndex < values.size() ? values[drawIndex++] : 0.0; }
};

}  // namespace

std::int64_t spikeCapacityFor(std::int64_t totalSamples, double samplePeriod) {
    if (totalSamples < 1 || !(samplePeriod > 0) || !std::isfinite(samplePeriod)) {
        return 0;
    }
    const double capacity = std::ceil(static_cast<double>(totalSamples) * samplePeriod / deadTime);
    return static_cast<std::int64_t>(std::min(capacity, maxSampleCount));
}

SpikeGeneratorCoefficients deriveSpikeGeneratorCoefficients(double samplePeriod, std::int64_t stimSamples,
                                                            std::int64_t nrep) {
    SpikeGeneratorCoefficients setup;
    if (stimSamples < 1 || nrep < 1) {
        return setup;
    }
    setup.samplePeriod = samplePeriod;
    setup.totalSamples = stimSamples * nrep;
    setup.spikeCapacity = spikeCapacityFor(setup.totalSamples, samplePeriod);
    if (setup.spikeCapacity == 0) {
        return setup;
    }
    setup.totalDuration = samplePeriod * static_cast<double>(stimSamples) * static_cast<double>(nrep);
    const double deadRatio = std::floor(deadTime / samplePeriod);
    setup.deadSamples = static_cast<std::int64_t>(std::min(deadRatio, maxSampleCount));
    setup.roundedDeadTime = samplePeriod * static_cast<double>(setup.deadSamples);
    setup.refractoryDecay1 = 1 - samplePeriod / refractoryTau1;
    setup.refractoryDecay2 = 1 - samplePeriod / refractoryTau2;
    return setup;
}

namespace {

// The state before the first sample (setup.spikeCapacity > 0), from the first sample's
// rate and the first two draws.
SpikeGeneratorState startSpikeTrain(const SpikeGeneratorCoefficients& setup, double firstRate, SpikeDraws& draws) {
    SpikeGeneratorState state;
    // The fibre's refractory offset at the start: the dead time less an exponential
    // interval at the first sample's rate, clipped at zero.
    const double v = std::log(draws.next()) / firstRate + deadTime;
    const double startOffset = v < 0 ? 0 : v;
    state.refractoryTerm1 = refractoryWeight1 * std::exp(startOffset / refractoryTau1);
    state.refractoryTerm2 = refractoryWeight2 * std::exp(startOffset / refractoryTau2);
    state.rateSum = firstRate * (refractoryWeight1 * refractoryTau1 * (std::exp(startOffset / refractoryTau1) - 1) -
                                 startOffset +
                                 refractoryWeight2 * refractoryTau2 * (std::exp(startOffset / refractoryTau2) - 1));
    state.spikeThreshold = -std::log(draws.next()) / setup.samplePeriod;
    state.currentTime = setup.samplePeriod;
    state.started = true;
    return state;
}

// Examines the samples from state.sampleIndex up to (not including) from + rates.size().
// spikeTimes holds the spikes from number `taken` on.
void advanceSpikeTrain(const SpikeGeneratorCoefficients& setup, SpikeGeneratorState& state, std::span<const double> rates,
                       std::int64_t from, SpikeDraws& draws, std::span<double> spikeTimes, std::int64_t taken) {
    const std::int64_t end = from + static_cast<std::int64_t>(rates.size());
    const std::int64_t totalSamples = setup.totalSamples;
    const double samplePeriod = setup.samplePeriod;
    const auto room = static_cast<std::int64_t>(spikeTimes.size());
    double refractoryTerm1 = state.refractoryTerm1;
    double refractoryTerm2 = state.refractoryTerm2;
    double rateSum = state.rateSum;
    double currentTime = state.currentTime;
    std::int64_t sampleIndex = state.sampleIndex;
    while (!state.ended) {
        if (!(sampleIndex < totalSamples && currentTime < setup.totalDuration)) {
            state.ended = true;
            break;
        }
        if (sampleIndex >= end) {
            break;
        }
        const double rate = rates[static_cast<std::size_t>(sampleIndex - from)];
        if (rate > 0) {
            rateSum = rateSum + rate * ((1 - refractoryTerm1) - refractoryTerm2);
            if (state.spikeThreshold <= rateSum) {
                if (state.spikeCount - taken == room) {
                    state.ended = true;  // no room left; cannot happen with room for spikeCapacity
                    break;
                }
                spikeTimes[static_cast<std::size_t>(state.spikeCount - taken)] = currentTime;
                ++state.spikeCount;
                state.spikeThreshold = -std::log(draws.next()) / samplePeriod;
                rateSum = 0;
                sampleIndex = std::min(sampleIndex + setup.deadSamples, totalSamples);
                currentTime = currentTime + setup.roundedDeadTime;
                refractoryTerm1 = refractoryWeight1;
                refractoryTerm2 = refractoryWeight2;
            }
        }
        ++sampleIndex;
        currentTime = currentTime + samplePeriod;
        refractoryTerm1 = refractoryTerm1 * setup.refractoryDecay1;
        refractoryTerm2 = refractoryTerm2 * setup.refractoryDecay2;
    }
    state.refractoryTerm1 = refractoryTerm1;
    state.refractoryTerm2 = refractoryTerm2;
    state.rateSum = rateSum;
    state.currentTime = currentTime;
    state.sampleIndex = sampleIndex;
}

}  // namespace

SpikeGenerator::SpikeGenerator(const SpikeGeneratorCoefficients& coefficients, SpikeDraws& draws,
                               std::span<double> spikeTimes)
    : coefficients_(coefficients), draws_(draws), spikeTimes_(spikeTimes) {
    state_.ended = coefficients.spikeCapacity == 0;
}

void SpikeGenerator::process(std::int64_t from, std::span<const double> rates) {
    if (state_.ended || rates.empty()) {
        return;
    }
    if (!state_.started) {
        state_ = startSpikeTrain(coefficients_, rates[0], draws_);
    }
    advanceSpikeTrain(coefficients_, state_, rates, from, draws_, spikeTimes_, taken_);
}

void SpikeGenerator::takeSpikes(std::vector<double>& into) {
    const auto found = static_cast<std::size_t>(state_.spikeCount - taken_);
    into.insert(into.end(), spikeTimes_.begin(), spikeTimes_.begin() + static_cast<std::ptrdiff_t>(found));
    taken_ = state_.spikeCount;
}

SpikeGeneratorLanes::SpikeGeneratorLanes(const SpikeGeneratorCoefficients& coefficients,
                                         const std::array<SpikeDraws*, laneCount>& draws,
                                         const std::array<std::span<double>, laneCount>& spikeTimes, std::size_t count)
    : count_(coefficients.spikeCapacity == 0 ? 0 : count) {
    lanes_.coefficients = coefficients;
    lanes_.draws = draws;
    lanes_.spikeTimes = spikeTimes;
}

void fireSpikeLane(SpikeGeneratorLanes::Lanes& lanes, std::size_t lane, std::int64_t sample) {
    const SpikeGeneratorCoefficients& setup = lanes.coefficients;
    const std::span<double> times = lanes.spikeTimes[lane];
    std::int64_t& spikes = lanes.spikeCount[lane];
    const std::int64_t held = spikes - lanes.taken[lane];
    if (held == static_cast<std::int64_t>(times.size())) {
        lanes.nextSample[lane] = std::numeric_limits<double>::infinity();  // no room left, as the generator alone
        return;
    }
    times[static_cast<std::size_t>(held)] = lanes.currentTime[lane];
    ++spikes;
    lanes.threshold[lane] = -std::log(lanes.draws[lane]->next()) / setup.samplePeriod;
    lanes.rateSum[lane] = 0;
    lanes.nextSample[lane] = static_cast<double>(std::min(sample + setup.deadSamples, setup.totalSamples) + 1);
    lanes.currentTime[lane] = lanes.currentTime[lane] + setup.roundedDeadTime;
    lanes.term1[lane] = refractoryWeight1;
    lanes.term2[lane] = refractoryWeight2;
}

void SpikeGeneratorLanes::takeSpikes(std::size_t lane, std::vector<double>& into) {
    const auto found = static_cast<std::ptrdiff_t>(lanes_.spikeCount[lane] - lanes_.taken[lane]);
    const std::span<double> times = lanes_.spikeTimes[lane];
    into.insert(into.end(), times.begin(), times.begin() + found);
    lanes_.taken[lane] = lanes_.spikeCount[lane];
}

void SpikeGeneratorLanes::process(std::int64_t from, std::span<const double> rates) {
    if (count_ == 0 || rates.empty()) {
        return;
    }
    if (!started_) {
        for (std::size_t l = 0; l < laneCount; ++l) {
            SpikeGeneratorState state;
            if (l < count_) {
                state = startSpikeTrain(lanes_.coefficients, rates[l], *lanes_.draws[l]);
            }
            lanes_.term1[l] = state.refractoryTerm1;
            lanes_.term2[l] = state.refractoryTerm2;
            lanes_.rateSum[l] = state.rateSum;
            lanes_.threshold[l] = state.spikeThreshold;
            lanes_.currentTime[l] = state.currentTime;
            lanes_.nextSample[l] = l < count_ ? 0.0 : std::numeric_limits<double>::infinity();
        }
        started_ = true;
    }
    const std::int64_t end =
        std::min(from + static_cast<std::int64_t>(rates.size() / laneCount), lanes_.coefficients.totalSamples);
    if (end > from) {
        advanceSpikeLanes(lanes_, rates.data(), from, end);
    }
}

std::int64_t generateSpikes(Host& host, std::span<const double> synOut, double samplePeriod,
                            std::int64_t stimSamples, std::int64_t nrep, std::span<double> spikeTimes) {
    const SpikeGeneratorCoefficients setup = deriveSpikeGeneratorCoefficients(samplePeriod, stimSamples, nrep);
    const std::int64_t totalSamples = setup.totalSamples;
    const std::int64_t spikeCapacity = setup.spikeCapacity;
    if (spikeCapacity == 0 || synOut.size() < static_cast<std::size_t>(totalSamples)) {
        return 0;
    }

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

    // In pieces, to answer an interrupt every interruptPollSamples samples.
    SpikeGenerator generator(setup, uniformDraws, spikeTimes);
    const auto total = static_cast<std::size_t>(totalSamples);
    for (std::size_t from = 0; from < total && !generator.ended(); from += interruptPollSamples) {
        generator.process(static_cast<std::int64_t>(from), synOut.subspan(from, std::min(interruptPollSamples, total - from)));
        host.checkInterrupt();
    }

    host.destroyArray(randSize);
    host.destroyArray(randResult);
    return generator.spikeCount();
}

}  // namespace quorvex
