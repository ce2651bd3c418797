// The spike generator's samples for laneCount fibres side by side, compiled for every
// vector target (Highway re-includes this file once per target) and run on the CPU's
// widest: a fibre alone's steps (spike_steps-inl.h) on vectors of fibres. Lanes are
// independent, so a target whose vectors hold fewer than laneCount doubles runs a vector
// of lanes over the whole block, then the next.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "spikes/spike_generator_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "spikes/spike_generator.h"
#include "spikes/spike_steps-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quorvex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void AdvanceSpikeLanes(SpikeGeneratorLanes::Lanes& lanes, const double* rates, std::int64_t from, std::int64_t end) {
    using L = VectorLanes<hn::CappedTag<double, laneCount>>;
    for (std::size_t g = 0; g < laneCount; g += L::width) {
        advanceSpikeTrains<L>(lanes, rates, from, end, g);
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
