// The power-law history sums of the exact form, in linear time and constant memory.
//
// A path's history sum after sample k weighs an output n samples old by 1 / (n + c),
// with c = shift / lowPeriod. The weighting is replaced by a sum of decaying
// exponentials,
//     1 / (n + c) ~ sum over m of weight[m] * exp(-rate[m] * n),    1 <= n < lowCount,
// so that the whole history is carried by one running sum per term, and a sample
// costs the same however long the run has been.
//
// The terms come from 1 / x = integral over t > 0 of exp(-x t) dt, written in u = ln t
// and sampled on an even grid in u (the trapezoid rule, whose relative error is the
// same for every x and falls exponentially as the grid step shrinks). Terms that weigh
// too little at every age of the run are dropped; the slowest ones, which over the
// whole run stay close to their first value, are merged into a few by a Gauss rule of
// their own. The fit's relative error stays near 1e-15 at every age below lowCount.
//
// Each term m is a first-order recursion over the path's outputs,
//     history[m] <- exp(-rate[m]) * history[m] + out[k],
// and the history sum after sample k is 1/c * out[k] + the sum over m of weight[m] *
// exp(-rate[m]) * history[m] as it was after sample k - 1: the newest output is
// weighed exactly and only the older ones through the fit.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex {

// The derived part: the weighting for one shift and one run length, built once.
struct ExponentialSumCoefficients {
    double newestWeight = 0.0;  // 1 / c, the exact weight of the newest output
    // The exponential fit of the weighting at ages n >= 1: weight[m] * exp(-rate[m] n).
    std::vector<double> weight;
    std::vector<double> rate;  // per sample, > 0
    // decayComplement[m] = 1 - exp(-rate[m]), formed with expm1: for the slowest terms
    // exp(-rate) is within 1e-10 of 1, and 1 - exp(-rate) formed by subtraction would
    // keep only a few of the rate's digits, which the recursion then compounds.
    std::vector<double> decayComplement;
};

// The kernel for the weighting 1 / (n + c), accurate for every age 0 <= n < lowCount.
// Needs c > 0 and finite; for any other c the kernel weighs nothing. When lowCount is
// 1 or less no age beyond the newest occurs and the fit has no terms.
ExponentialSumCoefficients deriveExponentialSumCoefficients(double c, std::size_t lowCount);

// The evolving part, of one run or of runs side by side that share one kernel (the
// path 1 of runs that differ only in their noise).
struct ExponentialSumState {
    // history[m * runs + l] = sum over j <= k of exp(-rate[m] * (k - j)) * out[j] of run
    // l after sample k.
    std::vector<double> history;
    std::size_t untilSweep = 0;  // samples left before the next sweep of tiny histories
};

// A state with every history at zero, sized for the kernel and `runs` runs.
ExponentialSumState startExponentialSum(const ExponentialSumCoefficients& kernel, std::size_t runs = 1);

// Feeds the path's newest output out[k] and returns its history sum after sample k,
// sum over j <= k of out[j] / (k - j + c). The state must come from
// startExponentialSum for the same kernel and one run.
double advanceExponentialSum(const ExponentialSumCoefficients& kernel, ExponentialSumState& state,
                             double newest);

// Every historySweepInterval samples, histories smaller than historyForgotten are set to
// zero. They weigh nothing next to any output the stage produces, and left alone while
// the path is silent they would decay through the subnormal range, where arithmetic
// runs many times slower. A term is caught before it gets there unless its rate exceeds
// about 4.5 (it must fall by e^-292 between sweeps), and such a fast term crosses the
// range within a few samples.
inline constexpr double historyForgotten = 0x1p-600;
inline constexpr std::size_t historySweepInterval = 64;

}  // namespace quorvex
