#include "spikes/spike_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "spikes/spike_steps-inl.h"

namespace quorvex {

namespace {

// Largest sample count the generator steps over at once; no run is this long.
constexpr double maxSampleCount = 1e15;

// The uniform numbers of one run, read in order. A draw past the end (which the
// generator only asks for when no later comparison can use it) gives 0: its interval
// is infinite, so the level it sets is never reached.
struct DrawList final : SpikeDraws {
    // A view into the host's array, not a copy, so that array must outlive the list.
    std::span<const double> values;
    std::size_t drawIndex = 0;

    explicit DrawList(std::span<const double> v) : values(v) {}
    double next() override { return drawIndex < values.size() ? values[drawIndex++] : 0.0; }
};

}  // namespace

std::int64_t spikeCapacityFor(std::int64_t totalSamples, double samplePeriod) {
    // Written as a negated comparison so that a NaN period is refused too.
    if (totalSamples < 1 || !(samplePeriod > 0) || !std::isfinite(samplePeriod)) {
        return 0;
    }
    // Enough for any train: spikes lie at least floor(deadTime / samplePeriod) + 1 samples apart,
    // which is longer than deadTime. For 1000 samples of 1e-5 s, 0.01 / 0.00075 = 13.33 gives 14.
    const double capacity = std::ceil(static_cast<double>(totalSamples) * samplePeriod / deadTime);
    // The cap comes before the cast because converting a double beyond the int64 range is
    // undefined.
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

// Starts the train of each of the first `count` lanes (setup.spikeCapacity > 0) from
// the first sample's rate, rates[l], and its first two draws; the others never examine
// a sample.
template <std::size_t N>
void startSpikeTrains(SpikeTrains<N>& trains, const double* rates, std::size_t count) {
    const SpikeGeneratorCoefficients& setup = trains.coefficients;
    for (std::size_t l = 0; l < N; ++l) {
        if (l >= count) {
            trains.nextSample[l] = std::numeric_limits<double>::infinity();
            continue;
        }
        SpikeDraws& draws = *trains.draws[l];
        const double firstRate = rates[l];
        // The fibre's refractory offset at the start: the dead time less an exponential
        // interval at the first sample's rate, clipped at zero.
        const double v = std::log(draws.next()) / firstRate + deadTime;
        const double startOffset = v < 0 ? 0 : v;
        trains.term1[l] = refractoryWeight1 * std::exp(startOffset / refractoryTau1);
        trains.term2[l] = refractoryWeight2 * std::exp(startOffset / refractoryTau2);
        trains.rateSum[l] =
            firstRate * (refractoryWeight1 * refractoryTau1 * (std::exp(startOffset / refractoryTau1) - 1) - startOffset +
                         refractoryWeight2 * refractoryTau2 * (std::exp(startOffset / refractoryTau2) - 1));
        trains.threshold[l] = -std::log(draws.next()) / setup.samplePeriod;
        trains.currentTime[l] = setup.samplePeriod;
        trains.nextSample[l] = 0.0;
    }
}

// The samples of a block for every lane: the trains started on the first block's first
// rates, then the block's samples up to the run's end stepped by `advance`. Returns the
// end of the samples examined.
template <std::size_t N, typename Advance>
std::int64_t processSpikeTrains(SpikeTrains<N>& trains, bool& started, std::size_t count, std::int64_t from,
                                std::span<const double> rates, Advance&& advance) {
    if (!started) {
        startSpikeTrains(trains, rates.data(), count);
        started = true;
    }
    const std::int64_t end = std::min(from + static_cast<std::int64_t>(rates.size() / N), trains.coefficients.totalSamples);
    if (end > from) {
        advance(end);
    }
    return end;
}

// Appends lane `lane`'s spike times found since its last take to `into` and frees their room.
template <std::size_t N>
void takeSpikeTimes(SpikeTrains<N>& trains, std::size_t lane, std::vector<double>& into) {
    const auto found = static_cast<std::ptrdiff_t>(trains.spikeCount[lane] - trains.taken[lane]);
    const std::span<double> times = trains.spikeTimes[lane];
    into.insert(into.end(), times.begin(), times.begin() + found);
    trains.taken[lane] = trains.spikeCount[lane];
}

}  // namespace

template <std::size_t N>
void fireSpikeLane(SpikeTrains<N>& trains, std::size_t lane, std::int64_t sample) {
    const SpikeGeneratorCoefficients& setup = trains.coefficients;
    const std::span<double> times = trains.spikeTimes[lane];
    std::int64_t& spikes = trains.spikeCount[lane];
    const std::int64_t held = spikes - trains.taken[lane];
    if (held == static_cast<std::int64_t>(times.size())) {
        // No room left: the lane ends (cannot happen with room for spikeCapacity).
        trains.nextSample[lane] = std::numeric_limits<double>::infinity();
        return;
    }
    times[static_cast<std::size_t>(held)] = trains.currentTime[lane];
    ++spikes;
    trains.threshold[lane] = -std::log(trains.draws[lane]->next()) / setup.samplePeriod;
    trains.rateSum[lane] = 0;
    trains.nextSample[lane] = static_cast<double>(std::min(sample + setup.deadSamples, setup.totalSamples) + 1);
    trains.currentTime[lane] = trains.currentTime[lane] + setup.roundedDeadTime;
    trains.term1[lane] = refractoryWeight1;
    trains.term2[lane] = refractoryWeight2;
}
template void fireSpikeLane<1>(SpikeTrains<1>&, std::size_t, std::int64_t);
template void fireSpikeLane<laneCount>(SpikeTrains<laneCount>&, std::size_t, std::int64_t);

SpikeGenerator::SpikeGenerator(const SpikeGeneratorCoefficients& coefficients, SpikeDraws& draws,
                               std::span<double> spikeTimes)
    : running_(coefficients.spikeCapacity != 0) {
    train_.coefficients = coefficients;
    train_.draws = {&draws};
    train_.spikeTimes = {spikeTimes};
}

void SpikeGenerator::process(std::int64_t from, std::span<const double> rates) {
    if (ended() || rates.empty()) {
        return;
    }
    examinedTo_ = processSpikeTrains(train_, started_, 1, from, rates, [&](std::int64_t end) {
        HWY_NAMESPACE::advanceSpikeTrains<ScalarLane>(train_, rates.data(), from, end, 0);
    });
}

bool SpikeGenerator::ended() const {
    return !running_ || (started_ && !(train_.nextSample[0] < static_cast<double>(train_.coefficients.totalSamples))) ||
           examinedTo_ >= train_.coefficients.totalSamples;
}

void SpikeGenerator::takeSpikes(std::vector<double>& into) { takeSpikeTimes(train_, 0, into); }

SpikeGeneratorLanes::SpikeGeneratorLanes(const SpikeGeneratorCoefficients& coefficients,
                                         const std::array<SpikeDraws*, laneCount>& draws,
                                         const std::array<std::span<double>, laneCount>& spikeTimes, std::size_t count)
    : count_(coefficients.spikeCapacity == 0 ? 0 : count) {
    lanes_.coefficients = coefficients;
    lanes_.draws = draws;
    lanes_.spikeTimes = spikeTimes;
}

void SpikeGeneratorLanes::takeSpikes(std::size_t lane, std::vector<double>& into) { takeSpikeTimes(lanes_, lane, into); }

void SpikeGeneratorLanes::process(std::int64_t from, std::span<const double> rates) {
    if (count_ == 0 || rates.empty()) {
        return;
    }
    processSpikeTrains(lanes_, started_, count_, from, rates,
                       [&](std::int64_t end) { advanceSpikeLanes(lanes_, rates.data(), from, end); });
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
