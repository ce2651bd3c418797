// The spike generator's samples for laneCount fibres side by side, compiled for every
// vector target (Highway re-includes this file once per target) and run on the CPU's
// widest. Lanes are independent, so a target whose vectors hold fewer than laneCount
// doubles runs a vector of lanes over the whole block, then the next.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "spikes/spike_generator_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstdint>
#include <limits>

#include "spikes/spike_generator.h"

HWY_BEFORE_NAMESPACE();
namespace quorvex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void AdvanceSpikeLanes(SpikeGeneratorLanes::Lanes& lanes, const double* rates, std::int64_t from, std::int64_t end) {
    const hn::CappedTag<double, laneCount> d;
    const std::size_t width = hn::Lanes(d);
    const SpikeGeneratorCoefficients& setup = lanes.coefficients;
    const auto samplePeriod = hn::Set(d, setup.samplePeriod);
    const auto totalDuration = hn::Set(d, setup.totalDuration);
    const auto decay1 = hn::Set(d, setup.refractoryDecay1);
    const auto decay2 = hn::Set(d, setup.refractoryDecay2);
    const auto one = hn::Set(d, 1.0);
    const auto zero = hn::Zero(d);
    const auto never = hn::Set(d, std::numeric_limits<double>::infinity());
    for (std::size_t g = 0; g < laneCount; g += width) {
        auto term1 = hn::LoadU(d, lanes.term1 + g), term2 = hn::LoadU(d, lanes.term2 + g);
        auto rateSum = hn::LoadU(d, lanes.rateSum + g), threshold = hn::LoadU(d, lanes.threshold + g);
        auto currentTime = hn::LoadU(d, lanes.currentTime + g), nextSample = hn::LoadU(d, lanes.nextSample + g);
        const auto store = [&] {
            hn::StoreU(term1, d, lanes.term1 + g);
            hn::StoreU(term2, d, lanes.term2 + g);
            hn::StoreU(rateSum, d, lanes.rateSum + g);
            hn::StoreU(threshold, d, lanes.threshold + g);
            hn::StoreU(currentTime, d, lanes.currentTime + g);
            hn::StoreU(nextSample, d, lanes.nextSample + g);
        };
        const double* rate = rates + g;
        for (std::int64_t sample = from; sample < end; ++sample, rate += laneCount) {
            // The lanes that examine this sample (not in a dead time, not ended); of those,
            // the ones whose run has reached its duration end here, as the generator alone
            // ends, and the others go on. A lane that ends or fires takes the slow path.
            const auto examined = nextSample <= hn::Set(d, static_cast<double>(sample));
            const auto inTime = currentTime < totalDuration;
            const auto late = hn::AndNot(inTime, examined);
            const auto live = hn::And(examined, inTime);
            const auto rateLanes = hn::LoadU(d, rate);
            const auto driven = hn::And(live, zero < rateLanes);
            rateSum = hn::IfThenElse(driven, hn::Add(rateSum, hn::Mul(rateLanes, hn::Sub(hn::Sub(one, term1), term2))),
                                     rateSum);
            const auto fires = hn::And(driven, threshold <= rateSum);
            if (!hn::AllFalse(d, hn::Or(fires, late))) {
                nextSample = hn::IfThenElse(late, never, nextSample);
                store();
                std::uint8_t bits[8] = {};
                hn::StoreMaskBits(d, fires, bits);
                for (std::size_t i = 0; i < width; ++i) {
                    if ((bits[i / 8] >> (i % 8)) & 1) {
                        fireSpikeLane(lanes, g + i, sample);
                    }
                }
                term1 = hn::LoadU(d, lanes.term1 + g);
                term2 = hn::LoadU(d, lanes.term2 + g);
                rateSum = hn::LoadU(d, lanes.rateSum + g);
                threshold = hn::LoadU(d, lanes.threshold + g);
                currentTime = hn::LoadU(d, lanes.currentTime + g);
                nextSample = hn::LoadU(d, lanes.nextSample + g);
            }
            currentTime = hn::IfThenElse(live, hn::Add(currentTime, samplePeriod), currentTime);
            term1 = hn::IfThenElse(live, hn::Mul(term1, decay1), term1);
            term2 = hn::IfThenElse(live, hn::Mul(term2, decay2), term2);
        }
        store();
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quorvex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quorvex {

HWY_EXPORT(AdvanceSpikeLanes);

void advanceSpikeLanes(SpikeGeneratorLanes::Lanes& lanes, const double* rates, std::int64_t from, std::int64_t end) {
    HWY_DYNAMIC_DISPATCH(AdvanceSpikeLanes)(lanes, rates, from, end);
}

}  // namespace quorvex
#endif
