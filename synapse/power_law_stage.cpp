#include "synapse/power_law_stage.h"

#include <algorithm>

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

void PowerLawPath2::process(std::span<const double> lowIn, std::span<double> out2) {
    double sum2 = sum_;
    if (kernel_ != nullptr) {
        for (std::size_t k = 0; k < lowIn.size(); ++k) {
            const double out = path2Output(lowIn[k], sum2);
            out2[k] = out;
            sum2 = advanceExponentialSum(*kernel_, history_, out);
        }
    } else {
        for (std::size_t k = 0; k < lowIn.size(); ++k) {
            const double out = path2Output(lowIn[k], sum2);
            out2[k] = out;
            sum2 = path2Cascade(cascade_, out);
        }
    }
    sum_ = sum2;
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
    const bool addPath2 = !out2.empty();
    if constexpr (Lanes == 1) {
        // One run: the recurrence on doubles, its sum kept in a register.
        const double* in = noise[0];
        double* to = out[0];
        double sum1 = sum_[0];
        const auto run = [&](auto&& historySum) {
            for (std::size_t k = 0; k < lowIn.size(); ++k) {
                const double out1 = path1Output(lowIn[k], in[k], sum1);
                sum1 = historySum(out1);
                to[k] = addPath2 ? out1 + out2[k] : out1;
            }
        };
        if (kernel_ != nullptr) {
            run([&](double out1) { return advanceExponentialSum(*kernel_, history_, out1); });
        } else {
            run([&](double out1) { return path1Cascade(cascade_, out1); });
        }
        sum_[0] = sum1;
    } else {
        using Values = DoubleLanes<Lanes>;
        double in[Lanes];
        double out1[Lanes];
        for (std::size_t k = 0; k < lowIn.size(); ++k) {
            for (std::size_t l = 0; l < Lanes; ++l) {
                in[l] = noise[l][k];
            }
            const Values out1Lanes = path1Output(lowIn[k], loadLanes<Lanes>(in), loadLanes<Lanes>(sum_));
            storeLanes(out1, out1Lanes);
            if (kernel_ != nullptr) {
                advanceExponentialSumLanes(*kernel_, history_, out1, sum_);
            } else {
                path1CascadeLanes(cascade_, out1, sum_);
            }
            if (addPath2) {
                const Values lowOut = out1Lanes + out2[k];
                for (std::size_t l = 0; l < Lanes; ++l) {
                    out[l][k] = lowOut[l];
                }
            } else {
                for (std::size_t l = 0; l < Lanes; ++l) {
                    out[l][k] = out1[l];
                }
            }
        }
    }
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
