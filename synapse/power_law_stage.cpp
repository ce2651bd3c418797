/*
 * Steps the two feedback paths over blocks of samples, computing each output from the history sum
 * the sample before left and then feeding it into that sum. Between calls a path keeps its sum and
 * the exponential histories or cascade behind it. withHistorySum picks the form for a block, runs
 * the sample loop as a callback and returns the sweep count, which is stored back. PowerLawStage
 * nests two such callbacks to step both paths in one loop, and powerLawStage builds a fresh stage
 * for a whole run.
 */
#include "synapse/power_law_stage.h"

#include <algorithm>

#include "synapse/power_law_steps-inl.h"

namespace quorvex {

PowerLawCoefficients derivePowerLawCoefficients(std::size_t lowCount) {
    // Dividing by lowPeriod turns the shifts into samples, 5 for path 1 and 1000 for path 2, so an
    // output n samples old weighs 1 / (n + 5) or 1 / (n + 1000).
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

namespace steps = HWY_NAMESPACE;

void PowerLawPath2::process(std::span<const double> lowIn, std::span<double> out2) {
    // The sweep count carries over between blocks so that sweeps fall on the same samples however
    // the run is cut; restarting it would make values depend on the split.
    history_.untilSweep = steps::withHistorySum<ScalarLane, 1>(
        kernel_, history_.history.data(), history_.untilSweep, cascade_.values.data(), 1, path2Sections,
        [&](auto& history) {
            double sum2 = sum_;
            for (std::size_t k = 0; k < lowIn.size(); ++k) {
                out2[k] = path2Step(lowIn[k], sum2, [&](double newest) { return steps::nextHistorySum(history, newest); });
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
        // The batch keeps a history per term for each run, term j of run l at j * Lanes + l.
        history_ = startExponentialSum(*kernel_, Lanes);
    }
    cascade_ = {};
}

template <std::size_t Lanes>
void PowerLawPath1<Lanes>::process(std::span<const double> lowIn, std::span<const double> out2,
                                   const std::array<const double*, Lanes>& noise,
                                   const std::array<double*, Lanes>& out) {
    // path1Block tests the pointer and not a size, so an absent out2 has to arrive as null.
    const double* added = out2.empty() ? nullptr : out2.data();
    if constexpr (Lanes == 1) {
        history_.untilSweep = steps::withHistorySum<ScalarLane, 1>(
            kernel_, history_.history.data(), history_.untilSweep, cascade_.values.data(), 1, path1Sections,
            [&](auto& history) {
                std::array<double, 1> sum1{sum_[0]};
                steps::path1Block<ScalarLane, 1>(lowIn.data(), added, lowIn.size(), noise.data(), out.data(), sum1,
                                                 history);
                sum_[0] = sum1[0];
            });
    } else {
        // path1Lanes writes the sums and the sweep count back through its arguments, so nothing is
        // stored here.
        path1Lanes(kernel_, history_, cascade_, sum_, lowIn, added, noise, out);
    }
}

// The member templates are defined only in this source file, so other sources can link just the
// lane counts instantiated here.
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
    // Path outputs are kept only when both spans are given; one given alone stays unwritten.
    const bool keep = !out1.empty() && !out2.empty();
    PowerLawPath2& p2 = path2_;
    PowerLawPath1<1>& p1 = path1_;
    p2.history_.untilSweep = steps::withHistorySum<ScalarLane, 1>(
        p2.kernel_, p2.history_.history.data(), p2.history_.untilSweep, p2.cascade_.values.data(), 1, path2Sections,
        [&](auto& history2) {
            p1.history_.untilSweep = steps::withHistorySum<ScalarLane, 1>(
                p1.kernel_, p1.history_.history.data(), p1.history_.untilSweep, p1.cascade_.values.data(), 1,
                path1Sections, [&](auto& history1) {
                    double sum2 = p2.sum_, sum1 = p1.sum_[0];
                    for (std::size_t k = 0; k < lowIn.size(); ++k) {
                        // noise[k] is read before lowOut[k] is written, which is what lets lowOut
                        // be the noise buffer.
                        const double o1 = steps::path1Output<ScalarLane>(lowIn[k], noise[k], sum1);
                        sum1 = steps::nextHistorySum(history1, o1);
                        const double o2 =
                            path2Step(lowIn[k], sum2, [&](double newest) { return steps::nextHistorySum(history2, newest); });
                        if (keep) {
                            out1[k] = o1;
                            out2[k] = o2;
                        }
                        lowOut[k] = o1 + o2;
                    }
                    p2.sum_ = sum2;
                    p1.sum_[0] = sum1;
                });
        });
}

void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, PowerLaw powerLaw, std::span<double> plaOut1,
                   std::span<double> plaOut2, std::span<double> lowOut) {
    const std::size_t count = std::min({lowCount, lowIn.size(), fgnNoise.size(), lowOut.size()});
    const bool exact = powerLaw == PowerLaw::exact;
    // The fit depends on the number of samples, so it is made for the bounded count. The stage
    // points into kernels, which must therefore be declared before it.
    const PowerLawCoefficients kernels = exact ? derivePowerLawCoefficients(count) : PowerLawCoefficients{};
    PowerLawStage stage(exact ? &kernels : nullptr);
    const bool keep = plaOut1.size() >= count && plaOut2.size() >= count;
    stage.process(lowIn.first(count), fgnNoise.first(count), lowOut.first(count),
                  keep ? plaOut1.first(count) : std::span<double>(), keep ? plaOut2.first(count) : std::span<double>());
}

}  // namespace quorvex
