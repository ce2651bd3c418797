#include "periphery/hair_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace quorvex::periphery {
namespace {

double meanOverCycle(const Transducer& t, double amplitude) {
    double sum = 0;
    for (int k = 0; k < 1000; ++k) sum += transduce(t, amplitude * std::sin(2 * M_PI * k / 1000.0));
    return sum / 1000;
}

TEST(HairCell, TransducerIsAsymmetricAndCompressive) {
    const Transducer t = makeTransducer(hairCell);
    const double scale = hairCell.transducerScalePa;
    const double gain = hairCell.transducerGainV;
    EXPECT_EQ(transduce(t, 0.0), 0.0);
    // Small inputs: linear with slope gain / scale on both sides.
    for (double x : {1e-6 * scale, -1e-6 * scale}) EXPECT_NEAR(transduce(t, x) / (gain * x / scale), 1.0, 1e-5);
    // Large ones: logarithmic, 20 dB more input adding gain ln 10 when depolarised and
    // gain ln 10 / gamma when hyperpolarised.
    EXPECT_NEAR(transduce(t, 1e6 * scale) - transduce(t, 1e5 * scale), gain * std::log(10.0), 1e-6);
    EXPECT_NEAR(transduce(t, -1e5 * scale) - transduce(t, -1e6 * scale),
                gain * std::log(10.0) / hairCell.hyperpolarisingCompression, 1e-6);
    // A tone gives a mean depolarisation: as the square of its amplitude while small
    // ((gamma - 1) a^2 / 8 in units of the scale), as its logarithm when large.
    const double a = 0.001 * scale;
    EXPECT_NEAR(meanOverCycle(t, a) / (gain * (hairCell.hyperpolarisingCompression - 1) * 0.001 * 0.001 / 8), 1.0, 0.02);
    EXPECT_NEAR(meanOverCycle(t, 2 * a) / meanOverCycle(t, a), 4.0, 0.05);
    const double big = 1000 * scale;
    EXPECT_NEAR(meanOverCycle(t, 10 * big) - meanOverCycle(t, big),
                gain / 2 * (1 - 1 / hairCell.hyperpolarisingCompression) * std::log(10.0), 1e-2 * gain);
    // The peak of a 150 dB SPL tone at CF (a little over the loudest level a sound may
    // have) stays within a volt either way.
    const double loudest = 20e-6 * std::pow(10.0, 150 / 20.0) * std::sqrt(2.0);
    EXPECT_LT(transduce(t, loudest), 1.0);
    EXPECT_GT(transduce(t, -loudest), -1.0);
}

TEST(HairCell, MeanOverInstantsIsTheMeanOfEachInstantsTransducer) {
    // Instants all depolarising, all hyperpolarising (each the one-logarithm path), and
    // straddling 0 (each its own), from far below the scale to far above it; a zero
    // counts as depolarising, as transduceScaled takes it. Within a few roundings: of the
    // result, and of 1 + a in the logarithm, which for tiny instants is its whole error
    // (as each instant's own, far below any potential that matters).
    const Transducer t = makeTransducer(nonlinearHairCell);
    const struct {
        int count;
        double z[5];
    } cases[] = {
        {2, {0.3, 2.5}},         {2, {-0.3, -2.5}},        {2, {1e-9, 3e-9}},         {2, {-4e4, -2e4}},
        {2, {0.7, -0.2}},        {2, {-5.0, 1e-3}},        {2, {0.0, 0.0}},           {2, {0.0, -1.5}},
        {3, {1e3, 2e4, 5e4}},    {3, {-1e-6, -2.0, -30.0}}, {3, {2.0, 0.5, -0.01}},   {5, {1, 2, 3, 4, 5}},
        {5, {-1, -2, -3, -4, -5}}, {5, {-1, 2, -3, 4, -5}},
    };
    for (const auto& c : cases) {
        double sum = 0;
        for (int m = 0; m < c.count; ++m) sum += transduceScaled(t, c.z[m]);
        const double expected = sum / c.count;
        SCOPED_TRACE(::testing::Message() << c.count << " instants from " << c.z[0]);
        EXPECT_NEAR(meanTransduced(t, c.z, c.count), expected, 1e-14 * std::fabs(expected) + 1e-16);
    }
}

// The low-pass as the channel runs it: the sections without their gains, the product of
// the gains at the end.
double throughLowPass(const LowPass& lowPass, double (&state)[lowPassOrder], double x) {
    for (int k = 0; k < lowPassOrder; ++k) {
        state[k] = lowPass.keep * state[k] + x;
        x = state[k];
    }
    return lowPass.alphaOfAll * x;
}

TEST(HairCell, LowPassHasUnitGainAtZeroHzAndFallsAsItsSections) {
    const LowPass lowPass = lowPassOf(hairCell.lowPassCornerHz, 1e-5);
    double state[lowPassOrder]{};
    double y = 0;
    for (int n = 0; n < 100000; ++n) y = throughLowPass(lowPass, state, 0.3);
    EXPECT_NEAR(y, 0.3, 1e-12);
    // At the corner each first-order section is about 3 dB down: the cascade, about
    // lowPassOrder times 3 dB; an octave above, about 7 dB each.
    for (auto [f, perSectionDb] : {std::pair{hairCell.lowPassCornerHz, -3.0}, std::pair{2 * hairCell.lowPassCornerHz, -7.0}}) {
        double fresh[lowPassOrder]{};
        double c = 0, s = 0;
        for (int n = 0; n < 200000; ++n) {
            const double phase = 2 * M_PI * f * n * 1e-5;
            const double out = throughLowPass(lowPass, fresh, std::sin(phase));
            if (n >= 100000) {
                c += out * std::cos(phase);
                s += out * std::sin(phase);
            }
        }
        const double gainDb = 20 * std::log10(2 * std::hypot(c, s) / 100000);
        EXPECT_NEAR(gainDb / lowPassOrder, perSectionDb, 0.2) << f;
    }
}

// A section's complex gain at frequencyHz, from its coefficients.
double sectionGain(const MatchedLowPass& section, double frequencyHz, double samplePeriod) {
    const double w = 2 * M_PI * frequencyHz * samplePeriod;
    const double numRe = section.b0 + section.b1 * std::cos(w), numIm = -section.b1 * std::sin(w);
    const double denRe = 1 - section.keep * std::cos(w), denIm = section.keep * std::sin(w);
    return std::hypot(numRe, numIm) / std::hypot(denRe, denIm);
}

TEST(HairCell, LowPassSectionTakesTheGainAskedForAtOneFrequency) {
    // Unit gain at 0 Hz and the analogue section's (or any reachable) gain at the
    // frequency, at 100 and 400 kHz, from the corner to near the Nyquist frequency; and
    // the matched design for a gain no such section has.
    const struct {
        double frequencyHz, samplePeriod, gain;
    } cases[] = {
        {2000, 1e-5, 1 / std::sqrt(2.0)},
        {8000, 1e-5, 1 / std::sqrt(17.0)},
        {16000, 1e-5, 1 / std::sqrt(65.0)},
        {20000, 1e-5, 0.9 / std::sqrt(101.0)},
        {40000, 1e-5, 0.05},
        {16000, 2.5e-6, 1 / std::sqrt(65.0)},
    };
    for (const auto& c : cases) {
        const MatchedLowPass section = lowPassWithGainAt(2000, c.samplePeriod, c.frequencyHz, c.gain);
        EXPECT_NEAR((section.b0 + section.b1) / (1 - section.keep), 1.0, 1e-12) << c.frequencyHz;
        EXPECT_NEAR(sectionGain(section, c.frequencyHz, c.samplePeriod) / c.gain, 1.0, 1e-9) << c.frequencyHz;
        EXPECT_EQ(section.keep, std::exp(-2 * M_PI * 2000 * c.samplePeriod));
    }
    // At 1 kHz a section at 100 kHz cannot fall to a hundredth: the matched design.
    const MatchedLowPass matched = matchedLowPassOf(2000, 1e-5);
    const MatchedLowPass unreachable = lowPassWithGainAt(2000, 1e-5, 1000, 0.01);
    EXPECT_EQ(unreachable.b0, matched.b0);
    EXPECT_EQ(unreachable.b1, matched.b1);
}

}  // namespace
}  // namespace quorvex::periphery
