/*
 * Checks the exact wording and rounding of progressText, with no terminal or thread involved.
 */
#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

TEST(ProgressText, ElapsedTimeThenFractionAndTimeLeft) {
    struct Case {
        double elapsed, fraction;
        const char* text;
    };
    // The rows cover both sides of each switch: a fraction below 0.01, durations under and over
    // 100 s, and time left under 1 s. For 60 s at 0.25, 60 * 0.75 / 0.25 = 180 s reads 3 min 00 s.
    const Case cases[] = {
        {1.2, -1, "quorvex-synapse: reading a.mat: 1 s"},  // fraction unknown
        {5, 0.005, "quorvex-synapse: reading a.mat: 5 s"},  // too little done to estimate
        {150, -1, "quorvex-synapse: reading a.mat: 2 min 30 s"},
        {2, 0.5, "quorvex-synapse: reading a.mat: 50%, about 2 s left"},
        {4, 0.2, "quorvex-synapse: reading a.mat: 20%, about 16 s left"},
        {60, 0.25, "quorvex-synapse: reading a.mat: 25%, about 3 min 00 s left"},
        {3, 0.8, "quorvex-synapse: reading a.mat: 80%, under 1 s left"},   // 0.75 s left
        {2, 1, "quorvex-synapse: reading a.mat: 100%, under 1 s left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progressText("reading a.mat", c.elapsed, c.fraction), c.text) << c.elapsed << " s, " << c.fraction;
    }
}

}  // namespace
}  // namespace quorvex::cli
