#include "periphery/nonlinear_cochlea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "periphery/cochlear_filter.h"
#include "periphery/test_sounds.h"

namespace quorvex::periphery {
namespace {

constexpr double peakPerDb0 = 20e-6 * 1.4142135623730951;  // the peak of a 0 dB SPL tone, Pa

// The filter's output to a tone of `level` dB SPL at f, after the delay.
std::vector<double> response(double cf, const std::vector<double>& sound, double samplePeriod) {
    const NonlinearCochleaCoefficients c =
        nonlinearCochleaCoefficients(nonlinearCochleaParameters(Species::cat, cf), samplePeriod);
    NonlinearCochleaState state;
    NonlinearCochleaDelayLine line(c.broadDelaySamples);
    std::vector<double> y(sound.size());
    for (std::size_t n = 0; n < sound.size(); ++n) y[n] = nonlinearCochleaStep(c, state, line, sound[n]);
    return y;
}

// The amplitude (dB re the tone's own) of the component at `at` Hz of the response to
// tones given as (frequency, dB SPL) pairs, over the last half of 50 ms.
double gainDb(double cf, std::vector<std::pair<double, double>> tones, double at, double samplePeriod = 1e-5) {
    const double rate = 1 / samplePeriod;
    std::vector<double> sound(static_cast<std::size_t>(std::lround(0.05 * rate)), 0.0);
    double own = 0;
    for (const auto& [f, level] : tones) {
        const double amplitude = peakPerDb0 * std::pow(10.0, level / 20);
        const std::vector<double> t = testing::tone(f, amplitude, 0.05, rate);
        for (std::size_t n = 0; n < sound.size(); ++n) sound[n] += t[n];
        if (f == at) own = amplitude;
    }
    const std::vector<double> y = response(cf, sound, samplePeriod);
    return 20 * std::log10(testing::amplitudeAt(y, y.size() / 2, at, rate) / own);
}

// The sections compute a complex value's two parts side by side; each part must round
// exactly as the plain recurrence w = in + p w written out in scalars, so that the
// filter's output does not depend on how its parts are computed. Poles of each sign of
// their imaginary part and near the unit circle, inputs of each sign and size.
TEST(NonlinearCochlea, SectionsRoundAsThePlainRecurrence) {
    struct Case {
        double radius, angle;
    };
    for (const Case pole : {Case{0.999, 0.0628}, Case{0.97, 1.3}, Case{0.9999, -0.002}, Case{0.5, 3.0}}) {
        const double poleRe = pole.radius * std::cos(pole.angle), poleIm = pole.radius * std::sin(pole.angle);
        detail::ComplexPair state[3]{};
        double re[3]{}, im[3]{};
        for (int n = 0; n < 500; ++n) {
            const double inRe = std::sin(0.37 * n) * std::pow(10.0, (n % 7) - 3), inIm = std::cos(1.1 * n) * 1e-4;
            detail::ComplexPair in = {inRe, inIm};
            detail::complexSections<3>(poleRe, poleIm, state, in);
            double xRe = inRe, xIm = inIm;
            for (int k = 0; k < 3; ++k) {
                const double nextRe = xRe + (poleRe * re[k] - poleIm * im[k]);
                const double nextIm = xIm + (poleRe * im[k] + poleIm * re[k]);
                re[k] = xRe = nextRe;
                im[k] = xIm = nextIm;
            }
            ASSERT_EQ(std::bit_cast<std::uint64_t>(in[0]), std::bit_cast<std::uint64_t>(xRe)) << pole.angle << " " << n;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(in[1]), std::bit_cast<std::uint64_t>(xIm)) << pole.angle << " " << n;
        }
    }
}

TEST(NonlinearCochlea, UnitGainAtCfForSoftTonesAndCompressionAboveTheKnee) {
    // Between 40 and 80 dB SPL the output at CF grows by about a quarter dB per dB at high
    // CF, less compressively at low CF; an octave below CF, close to linearly (0.8 dB/dB
    // or more: the sharp path's compressed skirt adds a little there at high CF).
    const struct {
        double cf, least, most;  // dB/dB at CF
    } cases[] = {{500, 0.4, 0.7}, {1000, 0.3, 0.5}, {2000, 0.2, 0.35}, {4000, 0.2, 0.35}, {8000, 0.2, 0.35}};
    for (const auto& [cf, least, most] : cases) {
        SCOPED_TRACE(cf);
        // Far below the knee the sharp path is linear with unit gain at CF (the broad
        // path adds a little).
        EXPECT_NEAR(gainDb(cf, {{cf, 0}}, cf), 0.0, 0.6);
        EXPECT_NEAR(gainDb(cf, {{cf, 10}}, cf), gainDb(cf, {{cf, 0}}, cf), 0.05);
        const double atCf = (gainDb(cf, {{cf, 80}}, cf) + 80 - gainDb(cf, {{cf, 40}}, cf) - 40) / 40;
        EXPECT_GT(atCf, least);
        EXPECT_LT(atCf, most);
        const double below = (gainDb(cf, {{cf / 2, 80}}, cf / 2) - gainDb(cf, {{cf / 2, 40}}, cf / 2) + 40) / 40;
        EXPECT_GT(below, 0.8);
    }
}

TEST(NonlinearCochleaTuning, BroadensAndMovesDownWithLevel) {
    // At 4 kHz: at low level a tone half an octave below CF is far down; at 90 dB the
    // broad path brings it within a few dB of the compressed response at CF.
    const double cf = 4000, below = cf / std::sqrt(2.0);
    const double quiet = gainDb(cf, {{below, 10}}, below) - gainDb(cf, {{cf, 10}}, cf);
    const double loud = gainDb(cf, {{below, 90}}, below) - gainDb(cf, {{cf, 90}}, cf);
    EXPECT_LT(quiet, -25.0);
    EXPECT_GT(loud, quiet + 20);
}

TEST(NonlinearCochlea, ASuppressorAboveCfLowersTheProbesResponse) {
    // A CF probe at 30 dB SPL, alone and with a suppressor at 1.4 x CF: 80 dB of it cuts
    // the probe's component by several dB; 20 dB (far below the knee at the first
    // filter) leaves it.
    for (double cf : {1000.0, 4000.0}) {
        SCOPED_TRACE(cf);
        const double alone = gainDb(cf, {{cf, 30}}, cf);
        EXPECT_LT(gainDb(cf, {{cf, 30}, {1.4 * cf, 80}}, cf), alone - 6);
        EXPECT_NEAR(gainDb(cf, {{cf, 30}, {1.4 * cf, 20}}, cf), alone, 0.5);
    }
}

// The phase (cycles, + a lead) of the component at `at` Hz of the response to a tone
// there of `level` dB SPL, over the last half of 50 ms.
double phaseCycles(double cf, double at, double level) {
    const double rate = 1e5;
    const std::vector<double> tone = testing::tone(at, peakPerDb0 * std::pow(10.0, level / 20), 0.05, rate);
    const std::vector<double> y = response(cf, tone, 1e-5);
    double c = 0, s = 0;
    for (std::size_t n = y.size() / 2; n < y.size(); ++n) {
        const double phase = 2 * std::numbers::pi * at * static_cast<double>(n) / rate;
        c += y[n] * std::cos(phase);
        s += y[n] * std::sin(phase);
    }
    return std::atan2(c, s) / (2 * std::numbers::pi);
}

TEST(NonlinearCochleaPhase, AheadBelowCfBehindAboveAndSteadyAtCfAsLevelRises) {
    // At CF 500 Hz from 30 to 90 dB SPL, as the broad path takes over: below CF the
    // phase moves ahead, above CF it falls behind, by a tenth of a cycle or more; at CF
    // it falls behind by no more than the broad path's lag there.
    const double cf = 500;
    const auto change = [&](double ratio) {
        double d = phaseCycles(cf, ratio * cf, 90) - phaseCycles(cf, ratio * cf, 30);
        return d - std::round(d);
    };
    EXPECT_GT(change(0.7), 0.1);
    EXPECT_LT(change(1.4), -0.1);
    EXPECT_LE(change(1.0), 0.0);
    EXPECT_GE(change(1.0), -nonlinearCochleaParameters(Species::cat, cf).broadLagCycles);
}

TEST(NonlinearCochleaDelayLine, GivesEachSampleItsDelayLater) {
    // One sample at a time and in blocks alike, across the line's moves of its last
    // samples to its start (blocks of the most it takes); 0 before the first sample comes
    // out; a line of no samples passes its input; clear() starts it again.
    constexpr std::size_t most = NonlinearCochleaDelayLine::room;
    for (std::size_t delay : {0u, 1u, 3u, 5000u}) {
        SCOPED_TRACE(delay);
        std::vector<double> in(5 * most + 7);
        for (std::size_t n = 0; n < in.size(); ++n) in[n] = static_cast<double>(n + 1);
        NonlinearCochleaDelayLine line(delay), blocks(delay);
        std::vector<double> fromBlocks;
        for (std::size_t first = 0; first < in.size();) {
            const std::size_t count = std::min({first % 3 == 0 ? most : std::size_t{1000}, in.size() - first});
            const double* out = blocks.push(in.data() + first, count);
            fromBlocks.insert(fromBlocks.end(), out, out + count);
            first += count;
        }
        for (std::size_t n = 0; n < in.size(); ++n) {
            const double expected = n >= delay ? in[n - delay] : 0.0;
            ASSERT_EQ(line.push(in[n]), expected) << n;
            ASSERT_EQ(fromBlocks[n], expected) << n;
        }
        line.clear();
        EXPECT_EQ(line.push(9.0), delay == 0 ? 9.0 : 0.0);
    }
}

TEST(NonlinearCochlea, TheSameFilterAtEveryModelRate) {
    // The response at CF, soft and loud, and a tenth of CF off it, soft, at 100 and
    // 400 kHz, within 0.6%. (Far off CF, where the digital sections' shape departs from
    // the analogue one's as 1 - cos does from half a square, and off CF at high levels,
    // where the two paths meet with opposite phases in deep notches, the two rates differ
    // by up to 0.5 dB 45 dB or more down.)
    for (double cf : {500.0, 4000.0, 16000.0}) {
        for (double level : {20.0, 60.0, 100.0, 120.0}) {
            SCOPED_TRACE(::testing::Message() << cf << " Hz cf at " << level << " dB");
            EXPECT_NEAR(gainDb(cf, {{cf, level}}, cf, 1e-5), gainDb(cf, {{cf, level}}, cf, 2.5e-6), 0.05);
        }
        for (double f : {cf * 0.9, cf * 1.1}) {
            SCOPED_TRACE(::testing::Message() << cf << " Hz cf, " << f << " Hz");
            EXPECT_NEAR(gainDb(cf, {{f, 20}}, f, 1e-5), gainDb(cf, {{f, 20}}, f, 2.5e-6), 0.05);
        }
    }
}

TEST(NonlinearCochlea, DelaysGrowTowardTheApex) {
    double previous = 1;
    for (double cf : {125.0, 500.0, 1000.0, 4000.0, 8000.0, 20000.0}) {
        const NonlinearCochleaParameters p = nonlinearCochleaParameters(Species::cat, cf);
        EXPECT_LT(p.delaySeconds, previous) << cf;
        EXPECT_GT(p.delaySeconds, 0.75e-3) << cf;  // the fixed synaptic and neural part
        previous = p.delaySeconds;
        EXPECT_EQ(nonlinearCochleaCoefficients(p, 1e-5).delaySamples,
                  static_cast<std::size_t>(std::lround(p.delaySeconds / 1e-5)));
    }
}

TEST(NonlinearCochlea, StableAtTheExtremesAndSilentAfter) {
    // 80 Hz at 400 kHz and 40 kHz at 100 kHz, 2 s of a loud tone, then silence.
    const struct {
        double cf, samplePeriod;
    } cases[] = {{80, 2.5e-6}, {40000, 1e-5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cf);
        const NonlinearCochleaCoefficients k =
            nonlinearCochleaCoefficients(nonlinearCochleaParameters(Species::cat, c.cf), c.samplePeriod);
        NonlinearCochleaState state;
        NonlinearCochleaDelayLine line(k.broadDelaySamples);
        const std::vector<double> x = testing::tone(c.cf, 2.0, 2.0, 1 / c.samplePeriod);
        double largest = 0;
        for (double v : x) largest = std::max(largest, std::fabs(nonlinearCochleaStep(k, state, line, v)));
        EXPECT_TRUE(std::isfinite(largest));
        EXPECT_GT(largest, 1e-3);
        EXPECT_LT(largest, 2.0);
        double tail = 0;
        for (int n = 0; n < 400000; ++n) tail = nonlinearCochleaStep(k, state, line, 0.0);
        EXPECT_LT(std::fabs(tail), 1e-12);
    }
}

TEST(NonlinearCochlea, HumanFiltersFollowTheErb) {
    // Glasberg and Moore's ERB at 1 kHz, 132.6 Hz, as a sixth-order gammatone's 10-dB
    // bandwidth: 2 sqrt(10^(1/6) - 1) ERB / 0.7731 = 234.6 Hz.
    EXPECT_NEAR(nonlinearCochleaParameters(Species::human, 1000).sharpBandwidthHz, 234.6, 0.2);
    // The cat's is somewhat broader than the Q10 fit, which the whole chain's tuning curve
    // meets (python/tests/test_calibration_nonlinear.py).
    for (double cf : {500.0, 1000.0, 8000.0}) {
        const double ratio = nonlinearCochleaParameters(Species::cat, cf).sharpBandwidthHz / (cf / catQ10(cf));
        EXPECT_GT(ratio, 1.0) << cf;
        EXPECT_LT(ratio, 1.3) << cf;
    }
}

}  // namespace
}  // namespace quorvex::periphery
