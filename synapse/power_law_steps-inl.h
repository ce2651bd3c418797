// One sample of path 1 of the power-law stage, and of each form's history sum, written
// once over a value type (lane_operations-inl.h): a double for one run (the stages of
// one run: path 1 and path 2 of PowerLawStage, PowerLawPath1<1>, PowerLawPath2), or the
// lanes of one of the target's vectors for a batch of runs (power_law_lanes.cpp). Lane
// l of every value makes run l's operations in the one run's order, so it is that run's
// value, bit for bit.
//
// A state of several runs holds each of its values for every run side by side: value j
// of run l at j * stride + l (stride 1 for one run, laneCount for a batch); a step on a
// vector of lanes l .. l + width - 1 is given the state from lane l on.
#if defined(QUORVEX_SYNAPSE_POWER_LAW_STEPS) == defined(HWY_TARGET_TOGGLE)
#ifdef QUORVEX_SYNAPSE_POWER_LAW_STEPS
#undef QUORVEX_SYNAPSE_POWER_LAW_STEPS
#else
#define QUORVEX_SYNAPSE_POWER_LAW_STEPS
#endif

#include <array>
#include <cstddef>
#include <type_traits>

#include "synapse/lane_operations-inl.h"
#include "synapse/power_law_filters.h"
#include "synapse/power_law_history.h"
#include "synapse/power_law_stage.h"

HWY_BEFORE_NAMESPACE();
namespace quorvex {
namespace HWY_NAMESPACE {

// Path 1's output from its input and noise and its history sum after the previous
// sample, clipped with a strict comparison (a NaN drive passes unchanged, and so does a
// negative zero).
template <class L>
typename L::Value path1Output(typename L::Value lowIn, typename L::Value noise, typename L::Value sum1) {
    using V = typename L::Value;
    const V plaDrive1 = lowIn + noise - L::set(plaGain1) * sum1;
    const V zero = L::set(0.0);
    return L::select(plaDrive1 < zero, zero, plaDrive1);
}

// One term of the exact form's history sum, on lanes of terms or of runs: the history
// at `at` decays as h - (1 - decay) h, its weight times the decayed value goes into sum,
// and the history takes in the newest output.
template <class L>
void exponentialSumTerm(double* at, typename L::Value complement, typename L::Value weight,
                        typename L::Value newest, typename L::Value& sum) {
    using V = typename L::Value;
    const V h = L::load(at);
    const V decayed = h - complement * h;
    sum = sum + weight * decayed;
    L::store(decayed + newest, at);
}

// The exact form's history sum after the newest output, as power_law_history.h states
// it, each term through exponentialSumTerm into one of four running sums: term m into
// sum m mod 4, the terms past the last whole four into sum 0 (the additions then form no
// single long chain, in an order fixed whatever the target), the total
// newestWeight * newest + ((sum 0 + sum 1) + (sum 2 + sum 3)). Runs in lanes take each
// term's weights in every lane and hold the four sums apart; one run, whose only
// parallel work is its terms, takes them a pair of terms at a time, the four sums the
// lanes of two pairs.
template <class L>
HWY_INLINE typename L::Value exponentialSumStep(const ExponentialSumCoefficients& kernel, double* history,
                                                std::size_t stride, typename L::Value newest) {
    using V = typename L::Value;
    const std::size_t count = kernel.weight.size();
    const double* weight = kernel.weight.data();
    const double* complement = kernel.decayComplement.data();
    std::size_t m = 0;
    if constexpr (std::is_same_v<L, ScalarLane>) {
        using P = PairLanes;
        const P::Value pairNewest = P::set(newest);
        P::Value sum01 = P::set(0.0), sum23 = sum01;
        for (; m + 4 <= count; m += 4) {
            exponentialSumTerm<P>(history + m, P::load(complement + m), P::load(weight + m), pairNewest, sum01);
            exponentialSumTerm<P>(history + m + 2, P::load(complement + m + 2), P::load(weight + m + 2), pairNewest,
                                  sum23);
        }
        double sum0 = sum01[0];
        for (; m < count; ++m) {
            exponentialSumTerm<L>(history + m, complement[m], weight[m], newest, sum0);
        }
        return kernel.newestWeight * newest + ((sum0 + sum01[1]) + (sum23[0] + sum23[1]));
    } else {
        V sum0 = L::set(0.0), sum1 = sum0, sum2 = sum0, sum3 = sum0;
        const auto term = [&](std::size_t j, V& sum) {
            exponentialSumTerm<L>(history + j * stride, L::set(complement[j]), L::set(weight[j]), newest, sum);
        };
        for (; m + 4 <= count; m += 4) {
            term(m, sum0);
            term(m + 1, sum1);
            term(m + 2, sum2);
            term(m + 3, sum3);
        }
        for (; m < count; ++m) {
            term(m, sum0);
        }
        return L::set(kernel.newestWeight) * newest + ((sum0 + sum1) + (sum2 + sum3));
    }
}

// Sets the histories smaller than historyForgotten in magnitude to zero (a NaN is kept).
template <class L>
void sweepForgotten(double* history, std::size_t count, std::size_t stride) {
    using V = typename L::Value;
    const V below = L::set(historyForgotten), above = L::set(-historyForgotten), zero = L::set(0.0);
    for (std::size_t m = 0; m < count; ++m) {
        double* at = history + m * stride;
        const V h = L::load(at);
        L::store(L::select(L::both(h < below, above < h), zero, h), at);
    }
}

// The approximate form's history sum: every section of the cascade for one sample, in
// order, each taking the output the section before it has just produced. The first
// section scales its whole input part by its gain; the others have unit gain and no
// multiplication. values holds section s's y[k-1], y[k-2], x[k-1], x[k-2] at
// (4 s + i) * stride.
template <class L, std::size_t N>
QUORVEX_ALIGNED_LOOP typename L::Value cascadeStep(double* values, std::size_t stride, const std::array<CascadeSectionCoefficients, N>& sections,
                              typename L::Value input) {
    using V = typename L::Value;
    V x = input;
    for (std::size_t s = 0; s < N; ++s) {
        const CascadeSectionCoefficients& c = sections[s];
        double* at = values + 4 * s * stride;
        const V output1 = L::load(at), output2 = L::load(at + stride);
        const V input1 = L::load(at + 2 * stride), input2 = L::load(at + 3 * stride);
        const V feedback = L::set(c.fb1) * output1 + L::set(c.fb2) * output2;
        V y;
        if (s == 0) {
            // fb1 y1 + fb2 y2 + inGain (x + ff1 x1 + ff2 x2)
            y = feedback + L::set(c.inGain) * (x + L::set(c.ff1) * input1 + L::set(c.ff2) * input2);
        } else {
            // fb1 y1 + fb2 y2 + x + ff1 x1 + ff2 x2, left to right
            y = feedback + x + L::set(c.ff1) * input1 + L::set(c.ff2) * input2;
        }
        L::store(input1, at + 3 * stride);
        L::store(x, at + 2 * stride);
        L::store(output1, at + stride);
        L::store(y, at);
        x = y;
    }
    return x;
}

// A path's history sum of either form for Groups vectors of L's lanes side by side
// (Groups 1 for one run; laneCount / width for a batch whose runs fill several of the
// target's vectors, so that their chains of dependent operations overlap): next(g,
// newest) advances group g's sum past its newest output, the group's state from lane
// g * width on; endSample() ends each sample after every group's next.
//
// The exact form: the exponential sums, and every historySweepInterval samples the
// sweep of the forgotten histories.
template <class L, std::size_t Groups>
struct ExactHistorySum {
    const ExponentialSumCoefficients& kernel;
    double* history;
    std::size_t stride;
    std::size_t untilSweep;  // samples left before the next sweep
    HWY_INLINE typename L::Value next(std::size_t g, typename L::Value newest) {
        return exponentialSumStep<L>(kernel, history + g * L::width, stride, newest);
    }
    HWY_INLINE void endSample() {
        if (untilSweep == 0) {
            for (std::size_t g = 0; g < Groups; ++g) {
                sweepForgotten<L>(history + g * L::width, kernel.weight.size(), stride);
            }
            untilSweep = historySweepInterval;
        }
        --untilSweep;
    }
};
// The approximate form: the cascade of the path's sections.
template <class L, std::size_t N>
struct CascadeHistorySum {
    double* values;
    std::size_t stride;
    const std::array<CascadeSectionCoefficients, N>& sections;
    typename L::Value next(std::size_t g, typename L::Value newest) {
        return cascadeStep<L>(values + g * L::width, stride, sections, newest);
    }
    void endSample() {}
};

// One run's sum (Groups 1) advanced past its newest output and the sample ended.
template <typename HistorySum, typename V>
HWY_INLINE V nextHistorySum(HistorySum& sum, V newest) {
    const V next = sum.next(0, newest);
    sum.endSample();
    return next;
}

// Runs `step` with the path's history sum for the block: the exact form's swept
// exponential sums when there is a kernel, else the cascade of the given sections. The
// form is chosen once per block, not per sample. Returns the sweep's count after the
// block (untilSweep unchanged for the cascade).
template <class L, std::size_t Groups, std::size_t N, typename Step>
std::size_t withHistorySum(const ExponentialSumCoefficients* kernel, double* history, std::size_t untilSweep,
                           double* cascade, std::size_t stride, const std::array<CascadeSectionCoefficients, N>& sections,
                           Step&& step) {
    if (kernel != nullptr) {
        ExactHistorySum<L, Groups> sum{*kernel, history, stride, untilSweep};
        step(sum);
        return sum.untilSweep;
    }
    CascadeHistorySum<L, N> sum{cascade, stride, sections};
    step(sum);
    return untilSweep;
}

// Path 1 over n samples for Groups vectors of runs (L's lanes each), which share lowIn:
// run i reads its noise from noise[i][k] and writes out[i][k], its output plus out2[k]
// when out2 is given, else its output alone (out[i] may be noise[i]). sums holds each
// group's history sums after the previous sample.
template <class L, std::size_t Groups, typename HistorySum>
QUORVEX_ALIGNED_LOOP void path1Block(const double* lowIn, const double* out2, std::size_t n, const double* const* noise,
                double* const* out, std::array<typename L::Value, Groups>& sums, HistorySum& history) {
    using V = typename L::Value;
    // The sums in a local that no call can reach, so that they stay in registers.
    std::array<V, Groups> sum1 = sums;
    for (std::size_t k = 0; k < n; ++k) {
        const V in = L::set(lowIn[k]);
        for (std::size_t g = 0; g < Groups; ++g) {
            const V out1 = path1Output<L>(in, L::loadRows(noise + g * L::width, k), sum1[g]);
            sum1[g] = history.next(g, out1);
            L::storeRows(out + g * L::width, k, out2 != nullptr ? out1 + L::set(out2[k]) : out1);
        }
        history.endSample();
    }
    sums = sum1;
}

}  // namespace HWY_NAMESPACE
}  // namespace quorvex
HWY_AFTER_NAMESPACE();

#endif
