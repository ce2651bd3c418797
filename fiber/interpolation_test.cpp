#include "fiber/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// The stage's value of position p from the definition: on the interval of low-rate value
// i = p / upFactor it steps from lowOut[i] towards lowOut[i + 1]; past the last interval
// it holds the last value (0 with none).
double definedValue(const std::vector<double>& lowOut, std::size_t upFactor, std::size_t p) {
    const std::size_t i = p / upFactor;
    if (i + 1 < lowOut.size()) {
        const double step = (lowOut[i + 1] - lowOut[i]) / static_cast<double>(upFactor);
        return lowOut[i] + static_cast<double>(p - i * upFactor) * step;
    }
    return lowOut.empty() ? 0.0 : lowOut.back();
}

// Every split into blocks gives the defined values from the first position on, each
// block reading only the low-rate values its reach names; reset() starts again.
TEST(Interpolation, AnySplitGivesTheDefinedValuesWithinItsReach) {
    struct Case {
        const char* name;
        std::size_t upFactor, lowCount, firstPosition, count;
    };
    const Case cases[] = {
        {"100 kHz, a lead-in", 10, 300, 75, 2900},
        {"the low rate itself", 1, 200, 19, 181},
        {"upFactor above the lead-in: positions past the last interval", 400, 8, 187, 3000},
        {"one low-rate value", 10, 1, 3, 40},
        {"no low-rate value", 10, 0, 5, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> lowOut(c.lowCount);
        for (std::size_t i = 0; i < lowOut.size(); ++i) lowOut[i] = 50.0 + 30.0 * std::sin(0.37 * static_cast<double>(i));
        Interpolation stage(c.upFactor, c.lowCount, c.firstPosition);
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1024}, c.count}) {
            SCOPED_TRACE("blocks of " + std::to_string(block));
            stage.reset();
            std::vector<double> out(c.count, -1.0);
            for (std::size_t from = 0; from < c.count; from += block) {
                const std::size_t n = std::min(block, c.count - from);
                const Interpolation::Reach reach = stage.reach(n);
                const auto read = [&](std::size_t i) {
                    EXPECT_TRUE(i >= reach.first && i < reach.last) << "value " << i << " outside the reach";
                    return lowOut[i];
                };
                stage.process(read, n, 0.0, [&](std::size_t m, double value) { out[from + m] = value; });
            }
            for (std::size_t m = 0; m < c.count; ++m) {
                ASSERT_EQ(out[m], definedValue(lowOut, c.upFactor, c.firstPosition + m)) << "output " << m;
            }
            EXPECT_EQ(stage.position(), c.firstPosition + c.count);
        }
    }
}

}  // namespace
}  // namespace quorvex
