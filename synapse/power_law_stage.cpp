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
            out2[k] = path2Step(lowIn[k], sum2, nextSum);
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
            const Value out1 = path1Step(lowIn[k], gather<Lanes>(noise, k), sum1, nextSum);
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

PowerLawStage::PowerLawStage(const PowerLawCoefficients* kernels)
    : path2_(kernels != nullptr ? &kernels->path2 : nullptr), path1_(kernels != nullptr ? &kernels->path1 : nullptr) {}

void PowerLawStage::reset() {
    path2_.reset();
    path1_.reset();
}

void PowerLawStage::process(std::span<const double> lowIn, std::span<const double> noise, std::span<double> lowOut,
                            std::span<double> out1, std::span<double> out2) {
    const bool keep = !out1.empty() && !out2.empty();
    withHistorySum<double>(path2_.kernel_, path2_.history_, path2_.cascade_, [&](auto&& nextSum2) {
        withHistorySum<double>(path1_.kernel_, path1_.history_, path1_.cascade_, [&](auto&& nextSum1) {
            double sum2 = path2_.sum_, sum1 = path1_.sum_[0];
            for (std::size_t k = 0; k < lowIn.size(); ++k) {
                const double o1 = path1Step(lowIn[k], noise[k], sum1, nextSum1);
                const double o2 = path2Step(lowIn[k], sum2, nextSum2);
                if (keep) {
                    out1[k] = o1;
                    out2[k] = o2;
                }
                lowOut[k] = o1 + o2;
            }
            path2_.sum_ = sum2;
            path1_.sum_[0] = sum1;
        });
    });
}

void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, PowerLaw powerLaw, std::span<double> plaOut1,
                   std::span<double> plaOut2, std::span<double> lowOut) {
    const std::size_t count = std::min({lowCount, lowIn.size(), fgnNoise.size(), lowOut.size()});
    const bool exact = powerLaw == PowerLaw::exact;
    const PowerLawCoefficients kernels = exact ? derivePowerLawCoefficients(count) : PowerLawCoefficients{};
    PowerLawStage stage(exact ? &kernels : nullptr);
    const bool keep = plaOut1.size() >= count && plaOut2.size() >= count;
    stage.process(lowIn.first(count), fgnNoise.first(count), lowOut.first(count),
                  keep ? plaOut1.first(count) : std::span<double>(), keep ? plaOut2.first(count) : std::span<double>());
}

}  // namespace quorvex
