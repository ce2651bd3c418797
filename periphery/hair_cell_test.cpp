#include "periphery/hair_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvex::periphery {
namespace {

TEST(HairCell, TransducerRestsAtZeroAndSaturatesAsymmetrically) {
    const Transducer t = makeTransducer(hairCell);
    EXPECT_NEAR(transduce(t, 0.0), 0.0, 1e-15);
    const double up = hairCell.transducerRangeV * (1 - hairCell.restOpenProbability);
    const double down = -hairCell.transducerRangeV * hairCell.restOpenProbability;
    EXPECT_NEAR(transduce(t, 1e6), up, 1e-15);
    EXPECT_NEAR(transduce(t, -1e6), down, 1e-15);
    // Far beyond any sound, still no NaN: the exponential overflows to all-closed.
    EXPECT_EQ(transduce(t, -std::numeric_limits<double>::max()), down);
    EXPECT_EQ(transduce(t, std::numeric_limits<double>::max()), up);
    // Small inputs: linear, with the slope range P0 (1 - P0) / scale; a tone gives a mean
    // depolarisation (the asymmetry) that grows as its square.
    const double slope = hairCell.transducerRangeV * hairCell.restOpenProbability *
                         (1 - hairCell.restOpenProbability) / hairCell.transducerScalePa;
    const double small = 1e-4 * hairCell.transducerScalePa;
    EXPECT_NEAR(transduce(t, small) / (slope * small), 1.0, 1e-3);
    auto meanOverCycle = [&](double amplitude) {
        double sum = 0;
        for (int k = 0; k < 1000; ++k) sum += transduce(t, amplitude * std::sin(2 * M_PI * k / 1000.0));
        return sum / 1000;
    };
    const double a = 0.01 * hairCell.transducerScalePa;
    EXPECT_GT(meanOverCycle(a), 0.0);
    EXPECT_NEAR(meanOverCycle(2 * a) / meanOverCycle(a), 4.0, 0.05);
}

TEST(HairCell, LowPassSectionHasUnitGainAtZeroHz) {
    const double alpha = lowPassAlpha(hairCell.lowPassCornerHz, 1e-5);
    double y = 0;
    for (int n = 0; n < 100000; ++n) y += alpha * (0.3 - y);
    EXPECT_NEAR(y, 0.3, 1e-12);
    // About -3 dB at the corner for one section.
    const double f = hairCell.lowPassCornerHz;
    double c = 0, s = 0;
    y = 0;
    for (int n = 0; n < 200000; ++n) {
        const double phase = 2 * M_PI * f * n * 1e-5;
        y += alpha * (std::sin(phase) - y);
        if (n >= 100000) {
            c += y * std::cos(phase);
            s += y * std::sin(phase);
        }
    }
    EXPECT_NEAR(2 * std::hypot(c, s) / 100000, 1 / std::sqrt(2.0), 0.01);
}

}  // namespace
}  // namespace quorvex::periphery
