// Path 1 of the power-law stage for laneCount runs side by side, compiled for every
// vector target (Highway re-includes this file once per target) and run on the CPU's
// widest: the one run's steps (power_law_steps-inl.h) on vectors of runs (on a target
// whose vectors hold fewer than laneCount doubles, several vectors side by side).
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
    // The runs fill `groups` of the target's vectors, which step side by side through
    // each sample.
    constexpr std::size_t groups = laneCount / L::width;
    double* const histories = history.history.empty() ? nullptr : history.history.data();
    history.untilSweep = withHistorySum<L, groups>(kernel, histories, history.untilSweep, cascade.values.data(),
                                                   laneCount, path1Sections, [&](auto& sum) {
                                                       std::array<typename L::Value, groups> sum1;
                                                       for (std::size_t g = 0; g < groups; ++g) {
                                                           sum1[g] = L::load(sums + g * L::width);
                                                       }
                                                       path1Block<L, groups>(lowIn.data(), out2, lowIn.size(),
                                                                             noise.data(), out.data(), sum1, sum);
                                                       for (std::size_t g = 0; g < groups; ++g) {
                                                           L::store(sum1[g], sums + g * L::width);
                                                       }
                                                   });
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
