#include "periphery/cochlear_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "periphery/test_sounds.h"

namespace quorvex::periphery {
namespace {

// The steady response of the filter to a tone: amplitude of its output over the last half.
double toneGain(double cf, double f, double bw10, double samplePeriod, double seconds) {
    const GammatoneCoefficients c = gammatoneCoefficients(cf, bw10, samplePeriod);
    GammatoneState state;
    std::vector<double> y = testing::tone(f, 1.0, seconds, 1 / samplePeriod);
    for (double& v : y) v = gammatoneStep(c, state, v);
    return testing::amplitudeAt(y, y.size() / 2, f, 1 / samplePeriod);
}

TEST(CochlearFilter, Bandwidths) {
    // Miller et al. (1997): Q10 = 10^(0.4708 log10(cf / 1 kHz) + 0.4664).
    EXPECT_NEAR(catQ10(1000), 2.9268, 1e-4);
    EXPECT_NEAR(catQ10(4000), 5.6215, 1e-3);
    EXPECT_NEAR(catQ10(8000), 7.7907, 1e-3);
    EXPECT_NEAR(tenDbBandwidth(Species::cat, 4000), 4000 / catQ10(4000), 1e-9);
    // Glasberg and Moore: ERB(1 kHz) = 132.639 Hz; a fourth-order gammatone's BW10 is
    // 1.7643 b with b = ERB / 0.98175.
    EXPECT_NEAR(tenDbBandwidth(Species::human, 1000), 238.380, 1e-2);
}

TEST(CochlearFilter, UnitGainAtCfAndTenDbDownAtTheBandEdges) {
    struct Case {
        double cf, samplePeriod;
    } cases[] = {{250, 1e-5}, {1000, 1e-5}, {8000, 1e-5}, {40000, 1e-5}, {1000, 1e-4}, {3000, 1e-4}, {20000, 5e-6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cf);
        const double bw10 = tenDbBandwidth(Species::cat, c.cf);
        const double seconds = 40 / bw10;  // many time constants
        // The negative-frequency image leaks a little into a real filter's output.
        EXPECT_NEAR(toneGain(c.cf, c.cf, bw10, c.samplePeriod, seconds), 1.0, 2e-3);
        for (double edge : {c.cf - bw10 / 2, c.cf + bw10 / 2}) {
            EXPECT_NEAR(20 * std::log10(toneGain(c.cf, edge, bw10, c.samplePeriod, seconds)), -10.0, 0.1) << edge;
        }
    }
}

TEST(CochlearFilter, StableAt80HzAt200kHzOver10Seconds) {
    // 2 million samples of a tone at CF, then 2 s of silence: the output follows the
    // tone with unit gain to the end, and dies away after it.
    const double samplePeriod = 5e-6;
    const double bw10 = tenDbBandwidth(Species::cat, 80);
    const GammatoneCoefficients c = gammatoneCoefficients(80, bw10, samplePeriod);
    GammatoneState state;
    const std::vector<double> x = testing::tone(80, 1.0, 10.0, 1 / samplePeriod);
    std::vector<double> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) y[n] = gammatoneStep(c, state, x[n]);
    std::vector<double> lastSecond(y.end() - 200000, y.end());
    EXPECT_NEAR(testing::amplitudeAt(lastSecond, 0, 80, 1 / samplePeriod), 1.0, 0.02);
    double largest = 0;
    for (double v : y) largest = std::max(largest, std::fabs(v));
    EXPECT_LT(largest, 1.05);
    double tail = 0;
    for (int n = 0; n < 400000; ++n) tail = gammatoneStep(c, state, 0.0);
    EXPECT_LT(std::fabs(tail), 1e-12);
    // The human filter too, at every rate the synapse takes.
    for (double period : {1e-4, 1e-5, 5e-6}) {
        const double humanBw = tenDbBandwidth(Species::human, 80);
        EXPECT_NEAR(toneGain(80, 80, humanBw, period, 2.0), 1.0, 0.02) << period;
    }
}

}  // namespace
}  // namespace quorvex::periphery
