// Path 1 of the power-law stage for laneCount runs side by side, compiled for every
// vector target (Highway re-includes this file once per target) and run on the CPU's
// widest: the one run's steps (power_law_steps-inl.h) on vectors of runs. Runs are
// independent, so a target whose vectors hold fewer than laneCount doubles runs a vector
// of them over the whole block, then the next.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "synapse/power_law_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "synapse/power_law_stage.h"
#include "synapse/power_law_steps-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quorvex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void Path1Lanes(const ExponentialSumCoefficients* kernel, ExponentialSumState& history,
                CascadeState<5, laneCount>& cascade, double* sums, std::span<const double> lowIn, const double* out2,
                const std::array<const double*, laneCount>& noise, const std::array<double*, laneCount>& out) {
    using L = VectorLanes<hn::CappedTag<double, laneCount>>;
    // Every vector of runs starts from the same count to the sweep, and ends on the same.
    std::size_t untilSweep = history.untilSweep;
    for (std::size_t g = 0; g < laneCount; g += L::width) {
        double* const histories = history.history.empty() ? nullptr : history.history.data() + g;
        untilSweep = withHistorySum<L>(kernel, histories, history.untilSweep, cascade.values.data() + g, laneCount,
                                       path1Sections, [&](auto&& nextSum) {
                                           typename L::Value sum1 = L::load(sums + g);
                                           path1Block<L>(lowIn.data(), out2, lowIn.size(), noise.data() + g,
                                                         out.data() + g, sum1, nextSum);
                                           L::store(sum1, sums + g);
                                       });
    }
    history.untilSweep = untilSweep;
}

}  // namespace HWY_NAMESPACE
}  // namespace quorvex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quorvex {

HWY_EXPORT(Path1Lanes);

void path1Lanes(const ExponentialSumCoefficients* kernel, ExponentialSumState& history,
                CascadeState<5, laneCount>& cascade, double* sums, std::span<const double> lowIn, const double* out2,
                const std::array<const double*, laneCount>& noise, const std::array<double*, laneCount>& out) {
    HWY_DYNAMIC_DISPATCH(Path1Lanes)(kernel, history, cascade, sums, lowIn, out2, noise, out);
}

}  // namespace quorvex
#endif
