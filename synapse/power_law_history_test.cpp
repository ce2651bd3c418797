#include "synapse/power_law_history.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "synapse/power_law_reference.h"
#include "synapse/power_law_stage.h"

namespace quorvex {
namespace {


// The kernel's weighting at age n >= 1, summed in extended precision so that the
// measured error is the fit's and not the evaluation's.
long double fittedWeight(const ExponentialSumCoefficients& kernel, std::size_t n) {
    long double sum = 0.0L;
    for (std::size_t m = 0; m < kernel.weight.size(); ++m) {
        sum += static_cast<long double>(kernel.weight[m]) *
               std::exp(-static_cast<long double>(kernel.rate[m]) * static_cast<long double>(n));
    }
    return sum;
}

// Every age below a count of up to 20000; beyond that every age below 2000, ages
// spaced by a factor 1.0005 up to the oldest, and the oldest itself.
std::vector<std::size_t> agesToCheck(std::size_t lowCount) {
    std::vector<std::size_t> ages;
    const std::size_t dense = lowCount <= 20000 ? lowCount : 2000;
    for (std::size_t n = 1; n < dense; ++n) ages.push_back(n);
    if (dense == lowCount) return ages;
    for (double age = 2000.0; age < static_cast<double>(lowCount - 1); age *= 1.0005) {
        ages.push_back(static_cast<std::size_t>(age));
    }
    ages.push_back(lowCount - 1);
    return ages;
}

TEST(ExponentialSumCoefficients, FollowsTheWeightingAtEveryAgeOfTheRun) {
    // The shifts of both paths at the 10 kHz rate, and at 1 kHz and 100 kHz to show
    // the terms follow the rate they are derived for.
    const std::vector<double> shifts = {plaShift1 / lowPeriod, plaShift2 / lowPeriod,
                                        plaShift1 / 0.001, plaShift2 / 0.00001};
    const std::vector<std::size_t> counts = {1, 2, 3, 7, 100, 1000, 12345, 100000, 1000000, 10000000};
    for (double c : shifts) {
        for (std::size_t lowCount : counts) {
            const ExponentialSumCoefficients kernel = deriveExponentialSumCoefficients(c, lowCount);
            EXPECT_DOUBLE_EQ(kernel.newestWeight, 1.0 / c);
            double worst = 0.0;
            std::size_t worstAge = 0;
            for (std::size_t n : agesToCheck(lowCount)) {
                const long double exact = 1.0L / (static_cast<long double>(n) + c);
                const auto error = static_cast<double>(std::abs(fittedWeight(kernel, n) / exact - 1.0L));
                if (!(error <= worst)) {
                    worst = error;
                    worstAge = n;
                }
            }
            EXPECT_LT(worst, 1e-13) << "c " << c << " lowCount " << lowCount << " at age " << worstAge;
            // The recursions are what a sample costs: the count must grow only slowly
            // with the run's length.
            EXPECT_LE(kernel.weight.size(), 100u) << "c " << c << " lowCount " << lowCount;
        }
    }
}

// Nonnegative outputs with the features a path produces: an impulse followed by
// silence (the kernel itself shows), then stretches of noise, zeros and a plateau.
std::vector<double> pathLikeOutputs(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<double> out(size, 0.0);
    out[0] = 1.0;
    for (std::size_t k = size / 4; k < size; ++k) {
        const double unit = static_cast<double>(generator()) * 0x1p-32;  // in [0, 1)
        if (k < size / 2) {
            out[k] = 300.0 * unit;
        } else if (k > 3 * size / 4) {
            out[k] = 40.0 + unit;
        }
    }
    return out;
}

TEST(ExponentialSumRecursion, GivesTheHistorySumAfterEverySample) {
    constexpr std::size_t size = 4000;
    for (double c : {plaShift1 / lowPeriod, plaShift2 / lowPeriod}) {
        const std::vector<double> out = pathLikeOutputs(size, 17);
        const ExponentialSumCoefficients kernel = deriveExponentialSumCoefficients(c, size);
        ExponentialSumState state = startExponentialSum(kernel);
        double worst = 0.0;
        std::size_t worstSample = 0;
        for (std::size_t k = 0; k < size; ++k) {
            const double sum = advanceExponentialSum(kernel, state, out[k]);
            long double direct = 0.0L;
            for (std::size_t j = 0; j <= k; ++j) {
                direct += out[j] / (static_cast<long double>(k - j) + c);
            }
            if (k == 0) {
                EXPECT_EQ(sum, 1.0 / c) << "the newest output alone, weighed exactly";
            }
            const auto error = static_cast<double>(std::abs(sum / direct - 1.0L));
            if (!(error <= worst)) {
                worst = error;
                worstSample = k;
            }
        }
        EXPECT_LT(worst, 1e-13) << "c " << c << " at sample " << worstSample;
    }
}

TEST(ExponentialSumRecursion, ImpulseResponseHoldsOverAMillionSamples) {
    // Over 10^6 samples the slowest terms decay by about 1e-6 per sample; their decay
    // must stay accurate to far better than that for the weighting to survive the
    // repeated steps.
    constexpr std::size_t size = 1000000;
    for (double c : {plaShift1 / lowPeriod, plaShift2 / lowPeriod}) {
        const ExponentialSumCoefficients kernel = deriveExponentialSumCoefficients(c, size);
        ExponentialSumState state = startExponentialSum(kernel);
        double worst = 0.0;
        std::size_t worstAge = 0;
        for (std::size_t n = 0; n < size; ++n) {
            const double sum = advanceExponentialSum(kernel, state, n == 0 ? 1.0 : 0.0);
            const double error = std::abs(sum * (static_cast<double>(n) + c) - 1.0);
            if (!(error <= worst)) {
                worst = error;
                worstAge = n;
            }
        }
        EXPECT_LT(worst, 1e-13) << "c " << c << " at age " << worstAge;
    }
}

// lowIn for a stage run: a rest level, a step up (onset) and a step down (offset),
// each with pseudo-random noise of relative size `noise`; fgnNoise, of half that
// size, drawn from the same stream.
struct StageInput {
    std::vector<double> lowIn, fgnNoise;
};

StageInput onsetOffsetInput(std::size_t size, double rest, double driven, double after, double noise) {
    std::mt19937 generator(20240611u);
    const auto symmetric = [&generator] {  // in [-1, 1)
        return static_cast<double>(generator()) * 0x1p-31 - 1.0;
    };
    StageInput input{std::vector<double>(size), std::vector<double>(size)};
    for (std::size_t k = 0; k < size; ++k) {
        const double level = k < size / 5 ? rest : (k < 3 * size / 5 ? driven : after);
        input.lowIn[k] = level * (1.0 + noise * symmetric());
        input.fgnNoise[k] = 0.5 * noise * level * symmetric();
    }
    return input;
}

struct StageRun {
    std::vector<double> plaOut1, plaOut2, lowOut;
};

StageRun exactStage(const StageInput& input) {
    const std::size_t size = input.lowIn.size();
    StageRun r{std::vector<double>(size), std::vector<double>(size), std::vector<double>(size)};
    powerLawStage(input.lowIn, input.fgnNoise, size, PowerLaw::exact, r.plaOut1, r.plaOut2, r.lowOut);
    return r;
}

StageRun directStage(const StageInput& input) {
    const std::size_t size = input.lowIn.size();
    StageRun r{std::vector<double>(size), std::vector<double>(size), std::vector<double>(size)};
    powerLawStageDirect(input.lowIn, input.fgnNoise, size, r.plaOut1, r.plaOut2, r.lowOut);
    return r;
}

// The same direct sums, oldest output first, with each age's weight
// lowPeriod / (age * lowPeriod + shift) computed once, and fast enough for long runs:
// the samples go in blocks, and the part of each sum that comes from before its block
// is accumulated for the whole block in one pass over the history.
constexpr std::size_t block = 64;

// earlier[b] += sum over j < start of out[j] * weights[start + b - j], j ascending.
void accumulateEarlier(const double* out, const double* weights, std::size_t start, double* earlier) {
    double sums[block] = {};
    for (std::size_t j = 0; j < start; ++j) {
        const double* w = weights + (start - j);
        for (std::size_t b = 0; b < block; ++b) sums[b] += out[j] * w[b];
    }
    for (std::size_t b = 0; b < block; ++b) earlier[b] += sums[b];
}

StageRun tabulatedDirectStage(const StageInput& input) {
    const std::size_t size = input.lowIn.size();
    std::vector<double> weights1(size + block), weights2(size + block);  // by age
    for (std::size_t age = 0; age < weights1.size(); ++age) {
        weights1[age] = lowPeriod / (static_cast<double>(age) * lowPeriod + plaShift1);
        weights2[age] = lowPeriod / (static_cast<double>(age) * lowPeriod + plaShift2);
    }
    StageRun r{std::vector<double>(size), std::vector<double>(size), std::vector<double>(size)};
    PowerLawSums sums;
    for (std::size_t start = 0; start < size; start += block) {
        // earlier[b] = sum over j < start of out[j] * weight(start + b - j).
        double earlier1[block] = {}, earlier2[block] = {};
        accumulateEarlier(r.plaOut1.data(), weights1.data(), start, earlier1);
        accumulateEarlier(r.plaOut2.data(), weights2.data(), start, earlier2);
        for (std::size_t k = start; k < std::min(start + block, size); ++k) {
            const double drive1 = input.lowIn[k] + input.fgnNoise[k] - plaGain1 * sums.sum1;
            r.plaOut1[k] = drive1 < 0 ? 0 : drive1;
            const double drive2 = input.lowIn[k] - plaGain2 * sums.sum2;
            r.plaOut2[k] = drive2 < 0 ? 0 : drive2;
            sums = {earlier1[k - start], earlier2[k - start]};
            for (std::size_t j = start; j <= k; ++j) {
                sums.sum1 += r.plaOut1[j] * weights1[k - j];
                sums.sum2 += r.plaOut2[j] * weights2[k - j];
            }
            r.lowOut[k] = r.plaOut1[k] + r.plaOut2[k];
        }
    }
    return r;
}

// Largest difference over the run, relative to the reference's largest value.
double relativeDeviation(const std::vector<double>& got, const std::vector<double>& reference) {
    double largest = 0.0, deviation = 0.0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        largest = std::max(largest, std::abs(reference[k]));
        deviation = std::max(deviation, std::abs(got[k] - reference[k]));
    }
    return deviation / largest;
}

void expectExactFormFollows(const StageRun& exact, const StageRun& reference, const std::string& label) {
    EXPECT_LT(relativeDeviation(exact.lowOut, reference.lowOut), 1e-10) << label << " lowOut";
    EXPECT_LT(relativeDeviation(exact.plaOut1, reference.plaOut1), 1e-10) << label << " plaOut1";
    EXPECT_LT(relativeDeviation(exact.plaOut2, reference.plaOut2), 1e-10) << label << " plaOut2";
}

TEST(PowerLawExactForm, FollowsTheDirectSumsThroughOnsetsAndOffsets) {
    struct Case {
        std::size_t size;
        double rest, driven, after, noise;
    };
    const std::vector<Case> cases = {
        {1001, 100, 100, 100, 0},      // steady drive of 100: path 2 falls to zero at sample 1
        {3000, 50, 2000, 5, 0.2},      // strong onset, then an offset that silences both paths
        {25000, 20, 500, 0.5, 0.2},    // long enough for path 2's slow weighting to matter
    };
    for (const Case& c : cases) {
        const StageInput input = onsetOffsetInput(c.size, c.rest, c.driven, c.after, c.noise);
        expectExactFormFollows(exactStage(input), directStage(input),
                               "size " + std::to_string(c.size));
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEX_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEX_SANITIZED_BUILD 1
#endif

// 2 x 10^5 samples (20 s of drive) against the quadratic reference: about 15 s in an
// optimised build, far longer unoptimised or under the sanitizers, where it is skipped
// (the shorter runs above still check the same path there).
TEST(PowerLawExactFormLongRun, FollowsTheDirectSumsOverTwentySeconds) {
#if !defined(__OPTIMIZE__) || defined(QUORVEX_SANITIZED_BUILD)
    GTEST_SKIP() << "the 2 x 10^5-sample reference needs an optimised build without sanitizers";
#endif
    const StageInput input = onsetOffsetInput(200000, 30, 900, 2, 0.2);
    expectExactFormFollows(exactStage(input), tabulatedDirectStage(input), "size 200000");
}

}  // namespace
}  // namespace quorvex
