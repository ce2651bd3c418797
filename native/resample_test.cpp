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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> tone(std::size_t n, double cyclesPerSample, double phase = 0.0) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::sin(2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(i) + phase);
    }
    return x;
}

// Outputs this close to either end see the zero padding through the filter.
std::size_t edgeOutputs(std::size_t p, std::size_t q) {
    return kResampleHalfLengthFactor * std::max(p, q) / q + 2;
}

// ---------------------------------------------------------------------------------------
// Arguments and shape

TEST(ResampleArguments, BadFactorsAndEmptyInputAreRejectedByName) {
    const std::vector<double> x(20, 1.0);
    struct Case {
        double p;
        double q;
        const char* named;
    };
    const std::vector<Case> cases = {
        {0, 10, "resample: p "},   {-1, 10, "resample: p "},  {1.5, 10, "resample: p "},
        {kNaN, 10, "resample: p "}, {kInf, 10, "resample: p "}, {2e6, 10, "resample: p "},
        {1, 0, "resample: q "},    {1, -10, "resample: q "},  {1, 9.99, "resample: q "},
        {1, kNaN, "resample: q "}, {1, kInf, "resample: q "}, {1, 4e6, "resample: q "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " q=" + std::to_string(c.q));
        try {
            resample(x, c.p, c.q);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.named, 0), 0u) << error.what();
        }
    }
    try {
        resample(std::vector<double>{}, 1, 10);
        ADD_FAILURE() << "no exception for an empty input";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()).rfind("resample: x ", 0), 0u) << error.what();
    }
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

TEST(ResampleFilter, IsAWindowedLowPassWithGainP) {
    struct Case {
        std::size_t p;
        std::size_t q;
    };
    for (const Case& c : std::vector<Case>{{1, 10}, {1, 2}, {3, 2}, {2, 3}, {5, 1}}) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " q=" + std::to_string(c.q));
        const std::size_t ratio = std::max(c.p, c.q);
        const std::size_t half = 10 * ratio;
        const std::vector<double> h = resampleFilter(c.p, c.q);
        ASSERT_EQ(h.size(), 2 * half + 1);
        double sum = 0.0;
        for (std::size_t j = 0; j < h.size(); ++j) {
            EXPECT_EQ(h[j], h[h.size() - 1 - j]) << "symmetry at " << j;
            sum += h[j];
        }
        // The centre tap is p * 2 fc = p / R (window 1); the ideal response is zero at the
        // other multiples of R; the end taps carry the window's edge value 1 / I0(5).
        EXPECT_DOUBLE_EQ(h[half], static_cast<double>(c.p) / static_cast<double>(ratio));
        for (std::size_t j = ratio; j <= half; j += ratio) {
            EXPECT_EQ(h[half + j], 0.0) << "offset " << j;
        }
        const double t = static_cast<double>(half - 1) / static_cast<double>(ratio);
        const double idealNearEnd =
            std::sin(std::numbers::pi * t) / (std::numbers::pi * t) / static_cast<double>(ratio);
        const double u = static_cast<double>(half - 1) / static_cast<double>(half);
        const double windowNearEnd = besselI0(5.0 * std::sqrt(1.0 - u * u)) / besselI0(5.0);
        EXPECT_NEAR(h[1], static_cast<double>(c.p) * idealNearEnd * windowNearEnd, 1e-15);
        // Windowing costs the sum a little under 0.1% of p.
        EXPECT_NEAR(sum / static_cast<double>(c.p), 1.0, 1e-3);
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
    constexpr double kFrequency = 0.01;
    const std::vector<double> y =
        resample(tone(3000, kFrequency, 0.3), static_cast<double>(p), static_cast<double>(q));
    const std::size_t edge = edgeOutputs(p, q);
    for (std::size_t k = edge; k + edge < y.size(); ++k) {
        const double position = static_cast<double>(k * q) / static_cast<double>(p);
        ASSERT_NEAR(y[k], std::sin(2.0 * std::numbers::pi * kFrequency * position + 0.3), 1.5e-3)
            << "output " << k;
    }
}

TEST_P(ResampleRatios, ImpulseResponseIsTheFilterAtTheRightPhase) {
    // A unit sample at input i0 gives output k the tap at offset k q - i0 p.
    const auto [p, q] = GetParam();
    constexpr std::size_t kImpulseAt = 57;
    std::vector<double> x(400, 0.0);
    x[kImpulseAt] = 1.0;
    const std::vector<double> y = resample(x, static_cast<double>(p), static_cast<double>(q));
    const std::vector<double> h = resampleFilter(p, q);
    const auto half = static_cast<long long>((h.size() - 1) / 2);
    for (std::size_t k = 0; k < y.size(); ++k) {
        const long long offset = static_cast<long long>(k * q) - static_cast<long long>(kImpulseAt * p);
        const double expected = std::llabs(offset) <= half ? h[static_cast<std::size_t>(offset + half)] : 0.0;
        ASSERT_EQ(y[k], expected) << "output " << k;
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
