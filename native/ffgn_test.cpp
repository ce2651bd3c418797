#include "native/ffgn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::native {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------
// Arguments and shape

struct BadArguments {
    double N;
    double tdres;
    double H;
    double mu;
    std::string named;  // the start of the message, naming the argument
};

TEST(FfgnArguments, EveryBadArgumentIsRejectedByName) {
    const std::vector<BadArguments> cases = {
        {0, 1e-4, 0.9, 50, "ffGn: N "},          {-3, 1e-4, 0.9, 50, "ffGn: N "},
        {2.5, 1e-4, 0.9, 50, "ffGn: N "},        {nan, 1e-4, 0.9, 50, "ffGn: N "},
        {inf, 1e-4, 0.9, 50, "ffGn: N "},       {1e300, 1e-4, 0.9, 50, "ffGn: N "},
        {1e9, 0.1, 0.9, 50, "ffGn: N "},  // more coarse points than can be drawn
        {100, 0, 0.9, 50, "ffGn: tdres "},       {100, -1e-4, 0.9, 50, "ffGn: tdres "},
        {100, nan, 0.9, 50, "ffGn: tdres "},    {100, inf, 0.9, 50, "ffGn: tdres "},
        {100, 1e-4, 0, 50, "ffGn: H "},          {100, 1e-4, 1, 50, "ffGn: H "},
        {100, 1e-4, -0.2, 50, "ffGn: H "},       {100, 1e-4, 1.3, 50, "ffGn: H "},
        {100, 1e-4, nan, 50, "ffGn: H "},       {100, 1e-4, 0.9, -1, "ffGn: mu "},
        {100, 1e-4, 0.9, nan, "ffGn: mu "},     {100, 1e-4, 0.9, inf, "ffGn: mu "},
    };
    for (const BadArguments& c : cases) {
        SCOPED_TRACE("N=" + std::to_string(c.N) + " tdres=" + std::to_string(c.tdres) +
                     " H=" + std::to_string(c.H) + " mu=" + std::to_string(c.mu));
        UniformStream noise(1);
        try {
            ffGn(c.N, c.tdres, c.H, c.mu, noise);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.named, 0), 0u) << error.what();
        }
    }
}

TEST(FfgnArguments, BoundaryValuesAreAccepted) {
    UniformStream noise(1);
    EXPECT_EQ(ffGn(1, 1e-4, 0.5, 0, noise).size(), 1u);
    EXPECT_EQ(ffGn(1, 1e-9, 1e-6, 50, noise).size(), 1u);
    EXPECT_EQ(ffGn(3, 1e6, 1 - 1e-6, 1e6, noise).size(), 3u);
}

struct CoarseCase {
    std::size_t N;
    double tdres;
    std::size_t coarse;
};

TEST(FfgnShape, CoarseGridJustCoversTheSamples) {
    const std::vector<CoarseCase> cases = {
        {1, 1e-4, 1},   {2500, 1e-4, 4}, {2, 0.05, 2},  {3, 0.05, 2}, {4, 0.05, 3},
        {5, 0.05, 3},   {10, 0.1, 10},   {10, 0.25, 10}, {1, 0.1, 1},  {100000, 1e-5, 11},
    };
    for (const CoarseCase& c : cases) {
        SCOPED_TRACE("N=" + std::to_string(c.N) + " tdres=" + std::to_string(c.tdres));
        EXPECT_EQ(ffgnCoarsePointCount(c.N, c.tdres), c.coarse);
    }
}

TEST(FfgnShape, ReturnsExactlyNFiniteValues) {
    const std::vector<std::pair<double, double>> cases = {
        {1, 1e-4}, {1, 0.1}, {2, 0.05}, {2500, 1e-4}, {37, 0.1}, {10, 0.5}, {1000, 0.01}, {99999, 1e-5}};
    for (const auto& [N, tdres] : cases) {
        SCOPED_TRACE("N=" + std::to_string(N) + " tdres=" + std::to_string(tdres));
        UniformStream noise(5);
        const std::vector<double> y = ffGn(N, tdres, 0.9, 40, noise);
        ASSERT_EQ(y.size(), static_cast<std::size_t>(N));
        for (double value : y) {
            ASSERT_TRUE(std::isfinite(value));
        }
    }
}

TEST(FfgnShape, ExtremeHurstIndicesStillEmbed) {
    for (const double H : {0.001, 0.05, 0.5, 0.95, 0.999}) {
        for (const std::size_t count : {1u, 2u, 3u, 1000u, 4097u}) {
            SCOPED_TRACE("H=" + std::to_string(H) + " count=" + std::to_string(count));
            UniformStream noise(17);
            const std::vector<double> x = unitFgn(count, H, noise);
            ASSERT_EQ(x.size(), count);
            for (double value : x) {
                ASSERT_TRUE(std::isfinite(value));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// The embedding

TEST(CirculantEigenvalues, AgreeWithTheDirectCosineSum) {
    // For a symmetric circulant of size 2m with first row c_0..c_m..c_1,
    // lambda_k = c_0 + (-1)^k c_m + 2 sum_{j=1}^{m-1} c_j cos(pi j k / m).
    for (const double H : {0.2, 0.5, 0.75, 0.95}) {
        for (const std::size_t m : {1u, 2u, 7u, 12u}) {
            SCOPED_TRACE("H=" + std::to_string(H) + " m=" + std::to_string(m));
            std::vector<double> lags(m + 1);
            for (std::size_t j = 0; j <= m; ++j) {
                lags[j] = fgnAutocovariance(j, H);
            }
            const std::vector<double> lambda = circulantEigenvalues(lags);
            ASSERT_EQ(lambda.size(), m + 1);
            for (std::size_t k = 0; k <= m; ++k) {
                double direct = lags[0] + (k % 2 == 0 ? 1.0 : -1.0) * lags[m];
                for (std::size_t j = 1; j < m; ++j) {
                    const double angle =
                    std::numbers::pi * static_cast<double>(j * k) / static_cast<double>(m);
                direct += 2.0 * lags[j] * std::cos(angle);
                }
                EXPECT_NEAR(lambda[k], std::max(direct, 0.0), 1e-12) << "k=" << k;
                EXPECT_GE(lambda[k], 0.0);
            }
        }
    }
}

TEST(CirculantEigenvalues, RoundingBelowZeroIsClippedAndRealNegativesRejected) {
    // Row 1, 1 + 1e-13: eigenvalues 2 + 1e-13 and -1e-13, the latter rounding-sized.
    const std::vector<double> nearlySingular = {1.0, 1.0 + 1e-13};
    const std::vector<double> lambda = circulantEigenvalues(nearlySingular);
    EXPECT_NEAR(lambda[0], 2.0, 1e-12);
    EXPECT_EQ(lambda[1], 0.0);

    // Row 1, 1.5: eigenvalues 2.5 and -0.5; not a covariance.
    const std::vector<double> invalid = {1.0, 1.5};
    EXPECT_THROW(circulantEigenvalues(invalid), std::invalid_argument);
    const std::vector<double> tooShort = {1.0};
    EXPECT_THROW(circulantEigenvalues(tooShort), std::invalid_argument);
}

TEST(FgnAutocovariance, HasTheClosedFormValues) {
    // gamma(0) = 1, gamma(1) = 2^(2H-1) - 1, and H = 0.5 is white noise.
    for (const double H : {0.1, 0.5, 0.7, 0.9}) {
        EXPECT_DOUBLE_EQ(fgnAutocovariance(0, H), 1.0);
        EXPECT_NEAR(fgnAutocovariance(1, H), std::pow(2.0, 2 * H - 1) - 1, 1e-15);
    }
    for (const std::size_t lag : {1u, 2u, 10u, 1000u}) {
        EXPECT_NEAR(fgnAutocovariance(lag, 0.5), 0.0, 1e-12);
    }
    // Long memory: gamma(k) ~ H (2H - 1) k^(2H-2).
    EXPECT_NEAR(fgnAutocovariance(10000, 0.9) / (0.9 * 0.8 * std::pow(10000.0, -0.2)), 1.0, 1e-4);
}

// ---------------------------------------------------------------------------------------
// Statistics. Every tolerance is a multiple of the estimator's own spread for fGn, which
// for long memory is far wider than for independent samples.

// Var(mean of n unit fGn values) = n^(2H-2) exactly.
double varianceOfMean(std::size_t n, double H) { return std::pow(static_cast<double>(n), 2 * H - 2); }

// Var(mean of x_i^2) for n unit fGn values = (2 / n^2) sum_{i,j} gamma(i - j)^2.
double varianceOfMeanSquare(std::size_t n, double H) {
    double sum = static_cast<double>(n);
    for (std::size_t k = 1; k < n; ++k) {
        const double g = fgnAutocovariance(k, H);
        sum += 2.0 * static_cast<double>(n - k) * g * g;
    }
    return 2.0 * sum / (static_cast<double>(n) * static_cast<double>(n));
}

class FfgnStatistics : public ::testing::TestWithParam<double> {};

TEST_P(FfgnStatistics, MeanIsZeroAndStandardDeviationIsHalfMu) {
    const double H = GetParam();
    constexpr std::size_t rowLength = 4096;
    constexpr int runCount = 256;
    constexpr double noiseMean = 100.0;
    constexpr double noiseDeviation = noiseMean / 2.0;
    double sum = 0.0;
    double sumSquares = 0.0;
    for (int run = 0; run < runCount; ++run) {
        UniformStream noise(noiseSeed(static_cast<std::uint32_t>(run)));
        const std::vector<double> y = ffGn(rowLength, 0.1, H, noiseMean, noise);
        for (double value : y) {
            sum += value;
            sumSquares += value * value;
        }
    }
    const double total = static_cast<double>(rowLength) * runCount;
    const double mean = sum / total;
    // The mean square about the known zero mean is unbiased for sigma^2 (the sample
    // variance about the sample mean is not: it misses n^(2H-2) of it, 19% at H = 0.9).
    const double meanSquare = sumSquares / total;
    const double meanSpread = noiseDeviation * std::sqrt(varianceOfMean(rowLength, H) / runCount);
    const double squareSpread = noiseDeviation * noiseDeviation * std::sqrt(varianceOfMeanSquare(rowLength, H) / runCount);
    EXPECT_NEAR(mean, 0.0, 4.5 * meanSpread);
    EXPECT_NEAR(meanSquare, noiseDeviation * noiseDeviation, 4.5 * squareSpread);
    RecordProperty("standard_deviation", std::to_string(std::sqrt(meanSquare)));
}

// Aggregated variance: the mean of a block of m fGn values has variance m^(2H-2), so the
// slope of log(variance of block means) against log m is 2H - 2. Block variances are
// pooled over several runs and taken about the known zero mean.
double aggregatedVarianceHurst(const std::vector<std::vector<double>>& runs) {
    const std::size_t n = runs.front().size();
    std::vector<double> logM;
    std::vector<double> logV;
    for (std::size_t m = 4; n / m >= 16; m *= 2) {
        double sum = 0.0;
        std::size_t blocks = 0;
        for (const std::vector<double>& x : runs) {
            for (std::size_t b = 0; b + m <= n; b += m) {
                double blockSum = 0.0;
                for (std::size_t i = b; i < b + m; ++i) {
                    blockSum += x[i];
                }
                const double blockMean = blockSum / static_cast<double>(m);
                sum += blockMean * blockMean;
                ++blocks;
            }
        }
        logM.push_back(std::log(static_cast<double>(m)));
        logV.push_back(std::log(sum / static_cast<double>(blocks)));
    }
    double meanX = 0.0;
    double meanY = 0.0;
    for (std::size_t i = 0; i < logM.size(); ++i) {
        meanX += logM[i];
        meanY += logV[i];
    }
    meanX /= static_cast<double>(logM.size());
    meanY /= static_cast<double>(logM.size());
    double sxy = 0.0;
    double sxx = 0.0;
    for (std::size_t i = 0; i < logM.size(); ++i) {
        sxy += (logM[i] - meanX) * (logV[i] - meanY);
        sxx += (logM[i] - meanX) * (logM[i] - meanX);
    }
    return 1.0 + 0.5 * sxy / sxx;
}

TEST_P(FfgnStatistics, AggregatedVarianceRecoversTheHurstIndex) {
    // One run of 2^14 values gives an estimate with a spread of 0.03 to 0.04 (measured over
    // 200 seeds); pooling 16 runs brings that near 0.01, so +-0.1 is a wide margin.
    const double H = GetParam();
    std::vector<std::vector<double>> runs;
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
        UniformStream noise(seed);
        runs.push_back(ffGn(1 << 14, 0.1, H, 30.0, noise));
    }
    const double estimate = aggregatedVarianceHurst(runs);
    EXPECT_NEAR(estimate, H, 0.1);
    RecordProperty("hurst_estimate", std::to_string(estimate));
}

TEST_P(FfgnStatistics, IncrementsHaveTheFgnVariogram) {
    // E (x_{j+k} - x_j)^2 / 2 = 1 - gamma(k). Differences of fGn have short memory, so the
    // estimate over 100 runs of 1024 values is within about 1% (measured); 5% is allowed.
    const double H = GetParam();
    const std::vector<std::size_t> lags = {1, 2, 5, 20};
    std::vector<double> sums(lags.size(), 0.0);
    std::vector<double> counts(lags.size(), 0.0);
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
        UniformStream noise(seed * 7919u);
        const std::vector<double> x = unitFgn(1024, H, noise);
        for (std::size_t l = 0; l < lags.size(); ++l) {
            for (std::size_t j = 0; j + lags[l] < x.size(); ++j) {
                const double d = x[j + lags[l]] - x[j];
                sums[l] += 0.5 * d * d;
                counts[l] += 1.0;
            }
        }
    }
    for (std::size_t l = 0; l < lags.size(); ++l) {
        const double expected = 1.0 - fgnAutocovariance(lags[l], H);
        EXPECT_NEAR(sums[l] / counts[l] / expected, 1.0, 0.05) << "lag " << lags[l];
    }
}

INSTANTIATE_TEST_SUITE_P(HurstIndices, FfgnStatistics, ::testing::Values(0.3, 0.5, 0.7, 0.9));

// ---------------------------------------------------------------------------------------
// Reproducibility and scaling

TEST(FfgnStream, SameSeedSameNoiseOtherSeedOtherNoise) {
    UniformStream a(2718);
    UniformStream b(2718);
    UniformStream c(2719);
    const std::vector<double> first = ffGn(500, 1e-3, 0.8, 20, a);
    EXPECT_EQ(first, ffGn(500, 1e-3, 0.8, 20, b));
    EXPECT_NE(first, ffGn(500, 1e-3, 0.8, 20, c));
    // The stream moves on: the next call on the same stream gives new noise.
    EXPECT_NE(first, ffGn(500, 1e-3, 0.8, 20, a));
}

TEST(FfgnStream, IsUnitFgnScaledByHalfMu) {
    for (const double mu : {0.0, 1.0, 73.5}) {
        SCOPED_TRACE("mu=" + std::to_string(mu));
        UniformStream scaled(11);
        UniformStream unit(11);
        const std::vector<double> y = ffGn(300, 0.1, 0.7, mu, scaled);
        const std::vector<double> x = unitFgn(300, 0.7, unit);
        for (std::size_t i = 0; i < y.size(); ++i) {
            ASSERT_EQ(y[i], mu / 2.0 * x[i]) << i;
        }
        // Whatever mu is, the stream has advanced by the same draws.
        EXPECT_EQ(scaled.next(), unit.next());
    }
}

TEST(FfgnStream, ConcurrentCallsMatchSequentialOnes) {
    constexpr int threadCount = 8;
    std::vector<std::vector<double>> sequential(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        UniformStream noise(static_cast<std::uint32_t>(100 + t));
        sequential[t] = ffGn(3000 + 7 * t, 0.1, 0.9, 10, noise);
    }
    std::vector<std::vector<double>> concurrent(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &concurrent] {
            UniformStream noise(static_cast<std::uint32_t>(100 + t));
            for (int repeat = 0; repeat < 20; ++repeat) {
                concurrent[t] = ffGn(3000 + 7 * t, 0.1, 0.9, 10, noise);
                noise = UniformStream(static_cast<std::uint32_t>(100 + t));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(concurrent[t], sequential[t]) << "thread " << t;
    }
}

// The inverse transform written out as its sum, from the same deviates unitFgn draws:
// x_j = Z_0 + (-1)^j Z_m + 2 sum over 0 < k < m of (Re Z_k cos(2 pi j k / 2m)
// - Im Z_k sin(2 pi j k / 2m)), with Z_k the deviates weighted by the eigenvalues.
std::vector<double> unitFgnBySum(std::size_t count, double hurst, UniformStream& noise) {
    std::size_t m = count;
    for (;; ++m) {
        std::size_t rest = m;
        for (const std::size_t f : {2u, 3u, 5u}) {
            while (rest % f == 0) rest /= f;
        }
        if (rest == 1) break;
    }
    std::vector<double> lags(m + 1);
    for (std::size_t k = 0; k <= m; ++k) lags[k] = fgnAutocovariance(k, hurst);
    const std::vector<double> lambda = circulantEigenvalues(lags);
    const double n = static_cast<double>(2 * m);
    std::vector<double> re(m + 1, 0.0), im(m + 1, 0.0);
    re[0] = std::sqrt(lambda[0] / n) * noise.nextNormal();
    for (std::size_t k = 1; k < m; ++k) {
        re[k] = std::sqrt(lambda[k] / (2.0 * n)) * noise.nextNormal();
        im[k] = std::sqrt(lambda[k] / (2.0 * n)) * noise.nextNormal();
    }
    re[m] = std::sqrt(lambda[m] / n) * noise.nextNormal();
    std::vector<double> x(count);
    for (std::size_t j = 0; j < count; ++j) {
        double sum = re[0] + (j % 2 == 0 ? re[m] : -re[m]);
        for (std::size_t k = 1; k < m; ++k) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>((j * k) % (2 * m)) / n;
            sum += 2.0 * (re[k] * std::cos(angle) - im[k] * std::sin(angle));
        }
        x[j] = sum;
    }
    return x;
}

// What a length fixes is made once and kept for a few lengths: draws of more lengths and
// Hurst indices than are kept, some coming back after they were let go, each match the
// written-out transform of their own deviates, and a draw repeated from the same stream
// state gives the first one's bits.
TEST(FfgnStream, LengthsComingAndGoingEachGiveTheirOwnNoise) {
    struct Draw {
        std::size_t count;
        double hurst;
    };
    const Draw draws[] = {{100, 0.9}, {300, 0.9}, {100, 0.5}, {250, 0.7}, {81, 0.3},
                          {97, 0.9},  {100, 0.9}, {300, 0.9}, {100, 0.5}, {1, 0.9}};
    std::vector<std::vector<double>> first(std::size(draws));
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t d = 0; d < std::size(draws); ++d) {
            SCOPED_TRACE("count=" + std::to_string(draws[d].count) + " H=" + std::to_string(draws[d].hurst));
            UniformStream noise(static_cast<std::uint32_t>(500 + d));
            UniformStream same = noise;
            const std::vector<double> x = unitFgn(draws[d].count, draws[d].hurst, noise);
            if (pass == 0) {
                const std::vector<double> bySum = unitFgnBySum(draws[d].count, draws[d].hurst, same);
                ASSERT_EQ(x.size(), bySum.size());
                for (std::size_t j = 0; j < x.size(); ++j) {
                    ASSERT_NEAR(x[j], bySum[j], 1e-11) << j;
                }
                // Both drew the same deviates.
                EXPECT_EQ(noise.next(), same.next());
                first[d] = x;
            } else {
                EXPECT_EQ(x, first[d]);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Interpolation to fine steps

TEST(FfgnInterpolation, KnotsAreTheCoarseNoiseAndSamplesLieOnLinesBetweenThem) {
    // As the model uses it: 2500 samples at 0.1 ms span 0.2499 s, so the coarse series has
    // points at 0, 0.1, 0.2 and 0.3 s: samples 0, 1000 and 2000 sit on knots.
    constexpr double noiseMean = 60.0;
    UniformStream fineStream(8);
    UniformStream coarseStream(8);
    const std::vector<double> y = ffGn(2500, 1e-4, 0.9, noiseMean, fineStream);
    const std::vector<double> knots = ffGn(4, 0.1, 0.9, noiseMean, coarseStream);
    ASSERT_EQ(y.size(), 2500u);

    const double scale = std::abs(knots[0]) + std::abs(knots[1]) + std::abs(knots[2]) + std::abs(knots[3]);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(y[1000 * j], knots[j], 1e-12 * scale) << "knot " << j;
    }
    EXPECT_NEAR(y[2499], 0.501 * knots[2] + 0.499 * knots[3], 1e-12 * scale);

    // Within a segment the second difference vanishes; across a knot it is the change of
    // slope there, (k_{j+1} - 2 k_j + k_{j-1}) / 1000.
    for (std::size_t i = 1; i + 1 < y.size(); ++i) {
        const double second = y[i + 1] - 2.0 * y[i] + y[i - 1];
        if (i % 1000 == 0) {
            const std::size_t j = i / 1000;
            EXPECT_NEAR(second, (knots[j + 1] - 2.0 * knots[j] + knots[j - 1]) / 1000.0, 1e-12 * scale)
                << "knot " << j;
        } else {
            ASSERT_NEAR(second, 0.0, 1e-12 * scale) << "sample " << i;
        }
    }
}

TEST(FfgnInterpolation, HalfStepSamplesAreMidpoints) {
    UniformStream fineStream(21);
    UniformStream coarseStream(21);
    const std::vector<double> y = ffGn(5, 0.05, 0.6, 10, fineStream);
    const std::vector<double> knots = ffGn(3, 0.1, 0.6, 10, coarseStream);
    ASSERT_EQ(y.size(), 5u);
    const double scale = std::abs(knots[0]) + std::abs(knots[1]) + std::abs(knots[2]);
    const std::vector<double> expected = {knots[0], 0.5 * (knots[0] + knots[1]), knots[1],
                                          0.5 * (knots[1] + knots[2]), knots[2]};
    for (std::size_t i = 0; i < y.size(); ++i) {
        EXPECT_NEAR(y[i], expected[i], 1e-14 * scale) << "sample " << i;
    }
}

}  // namespace
}  // namespace quorvex::native
