// The spike generator's samples, written once over a value type
// (synapse/lane_operations-inl.h): a double for a fibre alone (SpikeGenerator), or the
// lanes of one of the target's vectors for a batch of fibres (spike_generator_lanes.cpp).
// Each lane makes the operations of a fibre alone on its own values; a lane that fires
// or ends leaves the vector for the generator's steps at a spike (fireSpikeLane), taken
// lane by lane with its own draws and logarithm.
#if defined(QUORVEX_SPIKES_SPIKE_STEPS) == defined(HWY_TARGET_TOGGLE)
#ifdef QUORVEX_SPIKES_SPIKE_STEPS
#undef QUORVEX_SPIKES_SPIKE_STEPS
#else
#define QUORVEX_SPIKES_SPIKE_STEPS
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "spikes/spike_generator.h"
#include "synapse/lane_operations-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quorvex {
namespace HWY_NAMESPACE {

// The first sample that any of lanes g .. g + width - 1 examines from `sample` on, end
// when none does before end.
template <class L, std::size_t N>
std::int64_t firstExamined(const SpikeTrains<N>& trains, std::size_t g, std::int64_t sample, std::int64_t end) {
    double next = trains.nextSample[g];
    for (std::size_t i = 1; i < L::width; ++i) next = std::min(next, trains.nextSample[g + i]);
    if (!(next < static_cast<double>(end))) return end;
    return std::max(sample, static_cast<std::int64_t>(next));
}

// Examines the samples from .. end - 1 (end at most the run's totalSamples) of lanes
// g .. g + width - 1, fibre l's rate of sample s at rates[(s - from) * N + l]. Samples
// that no lane examines (every lane in its dead time, or ended) are stepped over.
template <class L, std::size_t N>
QUORVEX_ALIGNED_LOOP void advanceSpikeTrains(SpikeTrains<N>& trains, const double* rates, std::int64_t from, std::int64_t end,
                        std::size_t g) {
    using V = typename L::Value;
    const SpikeGeneratorCoefficients& setup = trains.coefficients;
    const V samplePeriod = L::set(setup.samplePeriod);
    const V totalDuration = L::set(setup.totalDuration);
    const V decay1 = L::set(setup.refractoryDecay1);
    const V decay2 = L::set(setup.refractoryDecay2);
    const V one = L::set(1.0);
    const V zero = L::set(0.0);
    const V never = L::set(std::numeric_limits<double>::infinity());
    V term1 = L::load(trains.term1 + g), term2 = L::load(trains.term2 + g);
    V rateSum = L::load(trains.rateSum + g), threshold = L::load(trains.threshold + g);
    V currentTime = L::load(trains.currentTime + g), nextSample = L::load(trains.nextSample + g);
    const auto store = [&] {
        L::store(term1, trains.term1 + g);
        L::store(term2, trains.term2 + g);
        L::store(rateSum, trains.rateSum + g);
        L::store(threshold, trains.threshold + g);
        L::store(currentTime, trains.currentTime + g);
        L::store(nextSample, trains.nextSample + g);
    };
    std::int64_t sample = firstExamined<L>(trains, g, from, end);
    while (sample < end) {
        // The lanes that examine this sample (not in a dead time, not ended); of those,
        // the ones whose run has reached its duration end here, as the generator alone
        // ends, and the others go on. A lane that ends or fires takes the slow path. One
        // lane examines every sample the walk visits, since the walk steps over the others.
        typename L::Mask examined;
        if constexpr (L::width == 1) {
            examined = L::allTrue();
        } else {
            examined = nextSample <= L::set(static_cast<double>(sample));
        }
        const auto inTime = currentTime < totalDuration;
        const auto late = L::butNot(examined, inTime);
        const auto live = L::both(examined, inTime);
        const V rate = L::load(rates + static_cast<std::size_t>(sample - from) * N + g);
        const auto driven = L::both(live, zero < rate);
        rateSum = L::select(driven, rateSum + rate * ((one - term1) - term2), rateSum);
        const auto fires = L::both(driven, threshold <= rateSum);
        const bool slow = L::any(L::either(fires, late));
        if (slow) {
            nextSample = L::select(late, never, nextSample);
            store();
            L::forEachTrue(fires, [&](std::size_t i) { fireSpikeLane(trains, g + i, sample); });
            term1 = L::load(trains.term1 + g);
            term2 = L::load(trains.term2 + g);
            rateSum = L::load(trains.rateSum + g);
            threshold = L::load(trains.threshold + g);
            currentTime = L::load(trains.currentTime + g);
            nextSample = L::load(trains.nextSample + g);
        }
        currentTime = L::select(live, currentTime + samplePeriod, currentTime);
        term1 = L::select(live, term1 * decay1, term1);
        term2 = L::select(live, term2 * decay2, term2);
        ++sample;
        if (slow) {
            sample = firstExamined<L>(trains, g, sample, end);
        }
    }
    store();
}

}  // namespace HWY_NAMESPACE
}  // namespace quorvex
HWY_AFTER_NAMESPACE();

#endif
