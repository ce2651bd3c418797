#include "native/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace quorvex::native {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<double> tone(std::size_t n, double cyclesPerSample, double phase = 0.0) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::sin(2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(i) + phase);
    }
    return x;
}

// Outputs this close to either end see the zero padding through the filter.
std::size_t edgeOutputs(std::size_t p, std::size_t q) {
    return resampleHalfLengthFactor * std::max(p, q) / q + 2;
}

// ---------------------------------------------------------------------------------------
// Arguments and shape

TEST(ResampleArguments, BadValuesAreRejectedByName) {
    const std::vector<double> x(20, 1.0);
    struct Case {
        double p;
        double q;
        double n;
        double beta;
        const char* named;
    };
    const std::vector<Case> cases = {
        {0, 10, 10, 5, "p"},    {-1, 10, 10, 5, "p"},   {1.5, 10, 10, 5, "p"},  {nan, 10, 10, 5, "p"},
        {inf, 10, 10, 5, "p"}, {2e6, 10, 10, 5, "p"},  {1, 0, 10, 5, "q"},     {1, -10, 10, 5, "q"},
        {1, 9.99, 10, 5, "q"},  {1, nan, 10, 5, "q"},  {1, inf, 10, 5, "q"},  {1, 4e6, 10, 5, "q"},
        {1, 10, 0, 5, "n"},     {1, 10, 2.5, 5, "n"},   {1, 10, -3, 5, "n"},    {1, 10, nan, 5, "n"},
        {1, 10, inf, 5, "n"},  {1, 10, 10, -1, "beta"}, {1, 10, 10, nan, "beta"},
        {1, 10, 10, inf, "beta"}, {1, 10, 10, 101, "beta"},
        // 11 * 2^20 taps on either side of the centre: more than the largest filter.
        {1, 1048576, 11, 5, "n"}, {2, 1048575, 11, 5, "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " q=" + std::to_string(c.q) + " n=" + std::to_string(c.n) +
                     " beta=" + std::to_string(c.beta));
        try {
            resample(x, c.p, c.q, resampleDesign(c.n, c.beta));
            ADD_FAILURE() << "no exception";
        } catch (const ResampleArgumentError& error) {
            EXPECT_EQ(error.argument(), c.named);
            EXPECT_EQ(std::string(error.what()).rfind("resample: " + std::string(c.named) + " ", 0), 0u)
                << error.what();
        }
    }
    try {
        resample(std::vector<double>{}, 1, 10);
        ADD_FAILURE() << "no exception for an empty input";
    } catch (const ResampleArgumentError& error) {
        EXPECT_EQ(error.argument(), "x");
        EXPECT_EQ(std::string(error.what()).rfind("resample: x ", 0), 0u) << error.what();
    }
    // An output of the wrong length or a filter of an even count is a caller's fault.
    const std::vector<double> taps = resampleFilter(1, 10);
    std::vector<double> y(2);
    std::vector<double> tooLong(3);
    EXPECT_THROW(resampleWithFilter(x, {1, 10}, taps, tooLong), std::invalid_argument);
    EXPECT_THROW(resampleWithFilter(x, {1, 10}, std::span<const double>(taps).first(200), y), std::invalid_argument);
    resampleWithFilter(x, {1, 10}, taps, y);
    EXPECT_EQ(y, resample(x, 1, 10));
    // The ends of the ranges are accepted.
    EXPECT_EQ(resampleDesign(1, 0).halfLengthFactor, 1u);
    EXPECT_EQ(resampleDesign(10485760, 100).halfLengthFactor, 10485760u);
}

TEST(ResampleShape, GivesCeilOfNTimesPOverQOutputs) {
    struct Case {
        std::size_t n;
        double p;
        double q;
        std::size_t outputs;
    };
    const std::vector<Case> cases = {
        {1, 1, 10, 1},   {10, 1, 10, 1},  {11, 1, 10, 2},    {2500, 1, 10, 250}, {2501, 1, 10, 251},
        {7, 3, 2, 11},   {5, 2, 4, 3},    {100, 10, 1, 1000}, {9, 1, 1, 9},      {10, 2, 3, 7},
        {1, 5, 1, 5},    {3, 1, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " p=" + std::to_string(c.p) + " q=" + std::to_string(c.q));
        EXPECT_EQ(resample(std::vector<double>(c.n, 1.0), c.p, c.q).size(), c.outputs);
    }
}

// ---------------------------------------------------------------------------------------
// The filter

TEST(BesselI0, MatchesReferenceValues) {
    // Reference values of I0 to 17 significant digits.
    const std::vector<std::pair<double, double>> cases = {{0.0, 1.0},
                                                          {1.0, 1.2660658777520082},
                                                          {2.5, 3.2898391440501231},
                                                          {5.0, 27.239871823604442},
                                                          {10.0, 2815.7166284662544},
                                                          {-5.0, 27.239871823604442}};
    for (const auto& [x, expected] : cases) {
        EXPECT_NEAR(besselI0(x), expected, 2e-15 * expected) << "x=" << x;
    }
}

TEST(ResampleFilter, IsAKaiserWindowedLowPassScaledToGainP) {
    struct Case {
        std::size_t p;
        std::size_t q;
        ResampleDesign design;
    };
    const std::vector<Case> cases = {
        {1, 10, {}}, {1, 2, {}},        {3, 2, {}},         {2, 3, {}},       {5, 1, {}},
        {1, 10, {3, 5.0}}, {3, 2, {25, 8.0}}, {1, 4, {10, 0.0}}, {7, 5, {1, 12.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " q=" + std::to_string(c.q) + " n=" +
                     std::to_string(c.design.halfLengthFactor) + " beta=" + std::to_string(c.design.kaiserBeta));
        const std::size_t ratio = std::max(c.p, c.q);
        const std::size_t half = c.design.halfLengthFactor * ratio;
        const double r = static_cast<double>(ratio);
        const double beta = c.design.kaiserBeta;
        const std::vector<double> h = resampleFilter(c.p, c.q, c.design);
        ASSERT_EQ(h.size(), 2 * half + 1);
        // The unscaled design: the ideal low-pass sin(pi j / R) / (pi j / R) / R times
        // the Kaiser window I0(beta sqrt(1 - (j / nR)^2)) / I0(beta).
        std::vector<double> unscaled(h.size());
        double unscaledSum = 0.0;
        for (std::size_t i = 0; i < h.size(); ++i) {
            const double j = static_cast<double>(i) - static_cast<double>(half);
            const double t = j / r;
            const double ideal = j == 0.0 ? 1.0 / r : std::sin(std::numbers::pi * t) / (std::numbers::pi * t) / r;
            const double u = j / static_cast<double>(half);
            unscaled[i] = ideal * besselI0(beta * std::sqrt(1.0 - u * u)) / besselI0(beta);
            unscaledSum += unscaled[i];
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < h.size(); ++i) {
            EXPECT_EQ(h[i], h[h.size() - 1 - i]) << "symmetry at " << i;
            EXPECT_NEAR(h[i], static_cast<double>(c.p) * unscaled[i] / unscaledSum, 1e-15) << "tap " << i;
            sum += h[i];
        }
        // The ideal response is zero at the non-zero multiples of R, exactly.
        for (std::size_t j = ratio; j <= half; j += ratio) {
            EXPECT_EQ(h[half + j], 0.0) << "offset " << j;
        }
        // The DC gain is p, not the windowed sum (about 0.9993 p for the default design).
        EXPECT_NEAR(sum, static_cast<double>(c.p), 4e-15 * static_cast<double>(c.p));
    }
}

TEST(ResampleDecimation, KeepsAConstantExactlyAwayFromTheEnds) {
    // With p = 1 there is one polyphase branch, the whole filter, whose DC gain is 1: a
    // constant comes out as itself to rounding wherever the filter meets no padding.
    // Unscaled, the Kaiser window would take 5e-4 (q = 2) to 7e-4 (q = 50) off it.
    constexpr double dcLevel = 0.0375;
    for (const std::size_t q : {2u, 5u, 10u, 20u, 50u}) {
        SCOPED_TRACE("q=" + std::to_string(q));
        const std::vector<double> y = resample(std::vector<double>(40 * 10 * q, dcLevel), 1, static_cast<double>(q));
        const std::size_t edge = resampleHalfLengthFactor;  // 10 q inputs, 10 outputs
        ASSERT_EQ(y.size(), 400u);
        for (std::size_t k = edge; k + edge < y.size(); ++k) {
            ASSERT_NEAR(y[k], dcLevel, 1e-14 * dcLevel) << "output " << k;
        }
        // At the ends the padding shows: the first output sees half the filter, the last
        // (q - 1 inputs before the end) the step's overshoot.
        EXPECT_LT(y.front(), 0.9 * dcLevel);
        EXPECT_GT(y.back(), 1.05 * dcLevel);
    }
}

// ---------------------------------------------------------------------------------------
// Signals

struct Ratio {
    std::size_t p;
    std::size_t q;
};

void PrintTo(const Ratio& ratio, std::ostream* out) { *out << ratio.p << "/" << ratio.q; }

std::string describe(const ::testing::TestParamInfo<Ratio>& info) {
    return "p" + std::to_string(info.param.p) + "q" + std::to_string(info.param.q);
}

class ResampleRatios : public ::testing::TestWithParam<Ratio> {};

TEST_P(ResampleRatios, KeepsAConstantAwayFromTheEnds) {
    // The DC gain of each polyphase branch is the sum of its taps, within the Kaiser
    // (beta = 5) window's ripple of 1: measured at most 1.01e-3 over these ratios.
    const auto [p, q] = GetParam();
    const std::vector<double> y =
        resample(std::vector<double>(5000, 1.0), static_cast<double>(p), static_cast<double>(q));
    const std::size_t edge = edgeOutputs(p, q);
    ASSERT_GT(y.size(), 2 * edge);
    for (std::size_t k = edge; k + edge < y.size(); ++k) {
        ASSERT_NEAR(y[k], 1.0, 1.5e-3) << "output " << k;
    }
    if (p == 1) {
        // The first output sits on the first input: only the filter's right half meets
        // data, so it is near 1/2 (plus half of the centre tap 1/q).
        EXPECT_NEAR(y[0], 0.5 + 0.5 / static_cast<double>(q), 2e-3);
    }
}

TEST_P(ResampleRatios, KeepsASlowSineInPlace) {
    // A tone at 0.01 cycles per input sample is deep in the pass band; output k must
    // equal the tone at input position k q / p. Measured error at most 8.1e-4 (ripple).
    const auto [p, q] = GetParam();
    constexpr double toneFrequency = 0.01;
    const std::vector<double> y =
        resample(tone(3000, toneFrequency, 0.3), static_cast<double>(p), static_cast<double>(q));
    const std::size_t edge = edgeOutputs(p, q);
    for (std::size_t k = edge; k + edge < y.size(); ++k) {
        const double position = static_cast<double>(k * q) / static_cast<double>(p);
        ASSERT_NEAR(y[k], std::sin(2.0 * std::numbers::pi * toneFrequency * position + 0.3), 1.5e-3)
            << "output " << k;
    }
}

TEST_P(ResampleRatios, ImpulseResponseIsTheFilterAtTheRightPhase) {
    // A unit sample at input i0 gives output k the tap at offset k q - i0 p, for the
    // default design and for another length and window.
    const auto [p, q] = GetParam();
    constexpr std::size_t impulseAt = 57;
    std::vector<double> x(400, 0.0);
    x[impulseAt] = 1.0;
    for (const ResampleDesign& design : {ResampleDesign{}, ResampleDesign{3, 8.0}}) {
        SCOPED_TRACE("n=" + std::to_string(design.halfLengthFactor));
        const std::vector<double> y = resample(x, static_cast<double>(p), static_cast<double>(q), design);
        const std::vector<double> h = resampleFilter(p, q, design);
        const auto half = static_cast<long long>((h.size() - 1) / 2);
        for (std::size_t k = 0; k < y.size(); ++k) {
            const long long offset = static_cast<long long>(k * q) - static_cast<long long>(impulseAt * p);
            const double expected = std::llabs(offset) <= half ? h[static_cast<std::size_t>(offset + half)] : 0.0;
            ASSERT_EQ(y[k], expected) << "output " << k;
        }
    }
}

TEST_P(ResampleRatios, TreatsSamplesOutsideTheInputAsZero) {
    // Padding the input with zeros (a multiple of q / gcd on each side, more than the
    // filter reaches) shifts the output and changes nothing else.
    const auto [p, q] = GetParam();
    const std::vector<double> x = tone(301, 0.013, 1.0);
    const std::size_t padOutputs = edgeOutputs(p, q) + 3;
    std::vector<double> padded(padOutputs * q, 0.0);
    padded.insert(padded.end(), x.begin(), x.end());
    padded.insert(padded.end(), padOutputs * q, 0.0);
    const std::vector<double> y = resample(x, static_cast<double>(p), static_cast<double>(q));
    const std::vector<double> yPadded = resample(padded, static_cast<double>(p), static_cast<double>(q));
    const std::size_t shift = padOutputs * p;  // padOutputs * q inputs at rate p / q
    // The padded input spreads the same products over the four running sums in another
    // way, so the two agree to rounding rather than to the bit.
    for (std::size_t k = 0; k < y.size(); ++k) {
        ASSERT_NEAR(yPadded[k + shift], y[k], 1e-14) << "output " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, ResampleRatios,
                         ::testing::Values(Ratio{1, 10}, Ratio{1, 2}, Ratio{1, 3}, Ratio{3, 2}, Ratio{2, 3},
                                           Ratio{5, 1}, Ratio{7, 5}),
                         describe);

TEST(ResampleRatio, IsTakenInLowestTerms) {
    const std::vector<double> x = tone(1000, 0.02);
    EXPECT_EQ(resample(x, 2, 20), resample(x, 1, 10));
    EXPECT_EQ(resample(x, 9, 6), resample(x, 3, 2));
    const ResampleRatio reduced = resampleRatio(12, 18);
    EXPECT_EQ(reduced.p, 2u);
    EXPECT_EQ(reduced.q, 3u);
}

TEST(ResampleRatio, OneToOneIsTheIdentity) {
    // With p = q = 1 the filter is the ideal response sampled at integers: 1 at the centre
    // and 0 elsewhere.
    const std::vector<double> x = tone(200, 0.37, 0.5);
    EXPECT_EQ(resample(x, 1, 1), x);
}

TEST(ResampleDecimation, A300HzToneAt100kHzLandsOnEveryTenthInput) {
    // Measured error 2.4e-4 of the amplitude.
    const std::vector<double> x = tone(20000, 300.0 / 100000.0, 0.7);
    const std::vector<double> y = resample(x, 1, 10);
    ASSERT_EQ(y.size(), 2000u);
    const std::size_t edge = edgeOutputs(1, 10);
    for (std::size_t k = edge; k + edge < y.size(); ++k) {
        ASSERT_NEAR(y[k], x[10 * k], 1e-3) << "output " << k;
    }
}

TEST(ResampleDecimation, TonesAboveTheNewNyquistAreAttenuatedBy40dB) {
    // 100 kHz -> 10 kHz: the new Nyquist frequency is 5 kHz and the transition band ends
    // near 5.8 kHz. A sine and a cosine of the same frequency give, output by output, the
    // real and imaginary parts of the response to a complex tone, whose magnitude is the
    // gain. Measured: 6 kHz -55.7 dB, 7 kHz -72 dB, 12 kHz -77 dB, 31 kHz -92 dB.
    for (const double hertz : {6000.0, 7000.0, 12000.0, 31000.0, 49000.0}) {
        SCOPED_TRACE("tone " + std::to_string(hertz) + " Hz");
        const std::vector<double> ySin = resample(tone(20000, hertz / 100000.0), 1, 10);
        const std::vector<double> yCos = resample(tone(20000, hertz / 100000.0, std::numbers::pi / 2), 1, 10);
        const std::size_t edge = edgeOutputs(1, 10);
        double worst = 0.0;
        for (std::size_t k = edge; k + edge < ySin.size(); ++k) {
            worst = std::max(worst, std::hypot(ySin[k], yCos[k]));
        }
        EXPECT_LT(20.0 * std::log10(worst), -40.0) << "gain " << worst;
    }
}

// ---------------------------------------------------------------------------------------
// The input and output compared with Octave's resample by resample_vs_octave.m. Run by
// CTest with QUORVEX_RESAMPLE_OCTAVE_CASE set to a path prefix; it writes
// <prefix>.x.txt (the input) and <prefix>.y.txt (our resample(x, 1, 10)).

void writeColumn(const std::string& path, const std::vector<double>& values) {
    std::ofstream out(path);
    ASSERT_TRUE(out) << "cannot write " << path;
    out.precision(17);
    for (double value : values) {
        out << value << '\n';
    }
    ASSERT_TRUE(out.good()) << "writing " << path << " failed";
}

TEST(ResampleOctaveCase, DISABLED_Write) {
    const char* prefix = std::getenv("QUORVEX_RESAMPLE_OCTAVE_CASE");
    ASSERT_NE(prefix, nullptr) << "QUORVEX_RESAMPLE_OCTAVE_CASE is not set";
    // Band-limited: four tones at 300, 1100, 2300 and 3700 Hz (100 kHz sampling), all below
    // the 10 kHz output's pass band edge; peak amplitude at most 2.
    std::vector<double> x(12000, 0.0);
    const std::vector<std::pair<double, double>> tones = {{300, 1.0}, {1100, 0.5}, {2300, 0.3}, {3700, 0.2}};
    for (const auto& [hertz, amplitude] : tones) {
        const std::vector<double> component = tone(x.size(), hertz / 100000.0, hertz / 1000.0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += amplitude * component[i];
        }
    }
    writeColumn(std::string(prefix) + ".x.txt", x);
    writeColumn(std::string(prefix) + ".y.txt", resample(x, 1, 10));
}

}  // namespace
}  // namespace quorvex::native
