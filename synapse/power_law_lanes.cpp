// Path 1's history sums for laneCount fibres side by side, compiled for every vector
// target (Highway re-includes this file once per target) and run on the CPU's widest.
// Each lane makes the operations of the one-fibre code in the same order; a target
// whose vectors hold fewer than laneCount doubles takes the lanes a vector at a time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "synapse/power_law_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "synapse/power_law_filters.h"
#include "synapse/power_law_history.h"

HWY_BEFORE_NAMESPACE();
namespace quorvex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Up to laneCount doubles a vector.
using LaneTag = hn::CappedTag<double, laneCount>;

void ExponentialSumTermsLanes(const double* weight, const double* complement, double* history, std::size_t count,
                              double newestWeight, const double* newest, double* sums) {
    const LaneTag d;
    const std::size_t width = hn::Lanes(d);
    for (std::size_t g = 0; g < laneCount; g += width) {
        const auto newestLanes = hn::LoadU(d, newest + g);
        auto sum0 = hn::Zero(d), sum1 = sum0, sum2 = sum0, sum3 = sum0;
        const auto term = [&](std::size_t m, decltype(sum0)& sum) {
            const std::size_t at = m * laneCount + g;
            const auto h = hn::LoadU(d, history + at);
            const auto decayed = hn::Sub(h, hn::Mul(hn::LoadU(d, complement + at), h));
            sum = hn::Add(sum, hn::Mul(hn::LoadU(d, weight + at), decayed));
            hn::StoreU(hn::Add(decayed, newestLanes), d, history + at);
        };
        std::size_t m = 0;
        for (; m + 4 <= count; m += 4) {
            term(m, sum0);
            term(m + 1, sum1);
            term(m + 2, sum2);
            term(m + 3, sum3);
        }
        for (; m < count; ++m) {
            term(m, sum0);
        }
        const auto total = hn::Add(hn::Add(sum0, sum1), hn::Add(sum2, sum3));
        hn::StoreU(hn::Add(hn::Mul(hn::Set(d, newestWeight), newestLanes), total), d, sums + g);
    }
}

void Path1CascadeLanes(Path1CascadeLanesState& state, const double* x, double* y) {
    const LaneTag d;
    const std::size_t width = hn::Lanes(d);
    const std::array<CascadeSectionCoefficients, 5>& coefficients = path1SectionCoefficients();
    double* values = state.values.data();
    for (std::size_t g = 0; g < laneCount; g += width) {
        auto in = hn::LoadU(d, x + g);
        for (std::size_t s = 0; s < coefficients.size(); ++s) {
            const CascadeSectionCoefficients& c = coefficients[s];
            double* at = values + 4 * s * laneCount + g;
            const auto output1 = hn::LoadU(d, at), output2 = hn::LoadU(d, at + laneCount);
            const auto input1 = hn::LoadU(d, at + 2 * laneCount), input2 = hn::LoadU(d, at + 3 * laneCount);
            const auto feedback = hn::Add(hn::Mul(hn::Set(d, c.fb1), output1), hn::Mul(hn::Set(d, c.fb2), output2));
            decltype(in) out;
            if (s == 0) {
                // fb1 y1 + fb2 y2 + inGain (x + ff1 x1 + ff2 x2)
                const auto inputPart = hn::Add(hn::Add(in, hn::Mul(hn::Set(d, c.ff1), input1)),
                                               hn::Mul(hn::Set(d, c.ff2), input2));
                out = hn::Add(feedback, hn::Mul(hn::Set(d, c.inGain), inputPart));
            } else {
                // fb1 y1 + fb2 y2 + x + ff1 x1 + ff2 x2, left to right
                out = hn::Add(hn::Add(hn::Add(feedback, in), hn::Mul(hn::Set(d, c.ff1), input1)),
                              hn::Mul(hn::Set(d, c.ff2), input2));
            }
            hn::StoreU(input1, d, at + 3 * laneCount);
            hn::StoreU(in, d, at + 2 * laneCount);
            hn::StoreU(output1, d, at + laneCount);
            hn::StoreU(out, d, at);
            in = out;
        }
        hn::StoreU(in, d, y + g);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quorvex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quorvex {

HWY_EXPORT(ExponentialSumTermsLanes);
HWY_EXPORT(Path1CascadeLanes);

void exponentialSumTermsLanes(const double* weight, const double* complement, double* history, std::size_t count,
                              double newestWeight, const double* newest, double* sums) {
    HWY_DYNAMIC_DISPATCH(ExponentialSumTermsLanes)(weight, complement, history, count, newestWeight, newest, sums);
}

void path1CascadeLanes(Path1CascadeLanesState& state, const double* x, double* y) {
    HWY_DYNAMIC_DISPATCH(Path1CascadeLanes)(state, x, y);
}

}  // namespace quorvex
#endif
