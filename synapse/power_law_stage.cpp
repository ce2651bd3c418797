#include "synapse/power_law_stage.h"

#include <algorithm>
#include <type_traits>

namespace quorvex {

PowerLawCoefficients derivePowerLawCoefficients(std::size_t lowCount) {
    return {deriveExponentialSumCoefficients(plaShift1 / lowPeriod, lowCount),
            deriveExponentialSumCoefficients(plaShift2 / lowPeriod, lowCount)};
}

PowerLawPath2::PowerLawPath2(const ExponentialSumCoefficients* kernel) : kernel_(kernel) { reset(); }

void PowerLawPath2::reset() {
    sum_ = 0.0;
    if (kernel_ != nullptr) {
        history_ = startExponentialSum(*kernel_);
    }
    cascade_ = {};
}

namespace {

// The values of Lanes runs side by side: a double for one run, lanes for several.
template <std::size_t Lanes>
using RunValues = std::conditional_t<Lanes == 1, double, DoubleLanes<Lanes>>;

template <std::size_t Lanes>
RunValues<Lanes> gather(const std::array<const double*, Lanes>& rows, std::size_t k) {
    if constexpr (Lanes == 1) {
        return rows[0][k];
    } else {
        double values[Lanes];
        for (std::size_t l = 0; l < Lanes; ++l) {
            values[l] = rows[l][k];
        }
        return loadLanes<Lanes>(values);
    }
}

template <std::size_t Lanes>
void scatter(const std::array<double*, Lanes>& rows, std::size_t k, const RunValues<Lanes>& value) {
    if constexpr (Lanes == 1) {
        rows[0][k] = value;
    } else {
        for (std::size_t l = 0; l < Lanes; ++l) {
            rows[l][k] = value[l];
        }
    }
}

// A path's history sum after its newest output, one step of either form, for one run or
// for runs side by side.
double historySum(const ExponentialSumCoefficients& kernel, ExponentialSumState& history, double newest) {
    return advanceExponentialSum(kernel, history, newest);
}
template <std::size_t Lanes>
DoubleLanes<Lanes> historySum(const ExponentialSumCoefficients& kernel, LanedExponentialSumState& history,
                              const DoubleLanes<Lanes>& newest) {
    double values[Lanes];
    storeLanes(values, newest);
    advanceExponentialSumLanes(kernel, history, values, values);
    return loadLanes<Lanes>(values);
}
double cascadeSum(Path1CascadeState& cascade, double newest) { return path1Cascade(cascade, newest); }
double cascadeSum(Path2CascadeState& cascade, double newest) { return path2Cascade(cascade, newest); }
template <std::size_t Lanes>
DoubleLanes<Lanes> cascadeSum(Path1CascadeLanesState& cascade, const DoubleLanes<Lanes>& newest) {
    double values[Lanes];
    storeLanes(values, newest);
    path1CascadeLanes(cascade, values, values);
    return loadLanes<Lanes>(values);
}

// Runs `step` over the block with the history sum of the path's form: the exact form's
// exponential sums when there is a kernel, else the approximate form's cascade. The form
// is chosen once per block, not per sample.
template <typename Value, typename History, typename Cascade, typename Step>
void withHistorySum(const ExponentialSumCoefficients* kernel, History& history, Cascade& cascade, Step&& step) {
    if (kernel != nullptr) {
        step([&](const Value& newest) -> Value { return historySum(*kernel, history, newest); });
    } else {
        step([&](const Value& newest) -> Value { return cascadeSum(cascade, newest); });
    }
}

}  // namespace

void PowerLawPath2::process(std::span<const double> lowIn, std::span<double> out2) {
    withHistorySum<double>(kernel_, history_, cascade_, [&](auto&& nextSum) {
        double sum2 = sum_;
        for (std::size_t k = 0; k < lowIn.size(); ++k) {
            const double out = path2Output(lowIn[k], sum2);
            out2[k] = out;
            sum2 = nextSum(out);
        }
        sum_ = sum2;
    });
}

template <std::size_t Lanes>
PowerLawPath1<Lanes>::PowerLawPath1(const ExponentialSumCoefficients* kernel) : kernel_(kernel) {
    reset();
}

template <std::size_t Lanes>
void PowerLawPath1<Lanes>::reset() {
    std::fill_n(sum_, Lanes, 0.0);
    if (kernel_ != nullptr) {
        if constexpr (Lanes == 1) {
            history_ = startExponentialSum(*kernel_);
        } else {
            history_ = startExponentialSumLanes(*kernel_);
        }
    }
    cascade_ = {};
}

template <std::size_t Lanes>
void PowerLawPath1<Lanes>::process(std::span<const double> lowIn, std::span<const double> out2,
                                   const std::array<const double*, Lanes>& noise,
                                   const std::array<double*, Lanes>& out) {
    using Value = RunValues<Lanes>;
    const bool addPath2 = !out2.empty();
    withHistorySum<Value>(kernel_, history_, cascade_, [&](auto&& nextSum) {
        Value sum1;
        if constexpr (Lanes == 1) {
            sum1 = sum_[0];
        } else {
            sum1 = loadLanes<Lanes>(sum_);
        }
        for (std::size_t k = 0; k < lowIn.size(); ++k) {
            const Value out1 = path1Output(lowIn[k], gather<Lanes>(noise, k), sum1);
            sum1 = nextSum(out1);
            scatter<Lanes>(out, k, addPath2 ? out1 + out2[k] : out1);
        }
        if constexpr (Lanes == 1) {
            sum_[0] = sum1;
        } else {
            storeLanes(sum_, sum1);
        }
    });
}

template class PowerLawPath1<1>;
template class PowerLawPath1<laneCount>;

void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, PowerLaw powerLaw, std::span<double> plaOut1,
                   std::span<double> plaOut2, std::span<double> lowOut) {
    const std::size_t count = std::min({lowCount, lowIn.size(), fgnNoise.size(), lowOut.size()});
    const PowerLawCoefficients kernels = powerLaw == PowerLaw::exact ? derivePowerLawCoefficients(count) : PowerLawCoefficients{};
    const bool exact = powerLaw == PowerLaw::exact;
    PowerLawPath2 path2(exact ? &kernels.path2 : nullptr);
    PowerLawPath1<1> path1(exact ? &kernels.path1 : nullptr);
    const std::span<const double> in = lowIn.first(count);
    if (plaOut1.size() >= count && plaOut2.size() >= count) {
        path2.process(in, plaOut2.first(count));
        path1.process(in, {}, {fgnNoise.data()}, {plaOut1.data()});
        for (std::size_t k = 0; k < count; ++k) {
            lowOut[k] = plaOut1[k] + plaOut2[k];
        }
    } else {
        // Path 2 into lowOut, then path 1 adds itself there.
        path2.process(in, lowOut.first(count));
        path1.process(in, lowOut.first(count), {fgnNoise.data()}, {lowOut.data()});
    }
}

}  // namespace quorvex
