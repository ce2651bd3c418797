// Tests of the choice of vector target: the laned stages' tests force each target in
// turn, which only tests anything if forcing one makes it the one that runs, and if
// the CPU's own choice comes back after.
#include "synapse/lane_targets.h"

#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(LaneTargets, EachTargetForcedRunsAloneAndTheWidestComesBack) {
    const std::vector<std::int64_t> targets = laneTargets();
    ASSERT_FALSE(targets.empty());
    const std::size_t widest = laneTargetVectorDoubles();
    std::set<std::size_t> widths;
    for (const std::int64_t target : targets) {
        {
            const ForcedLaneTarget forced(target);
            EXPECT_EQ(currentLaneTarget(), target) << laneTargetName(target);
            const std::size_t doubles = laneTargetVectorDoubles();
            EXPECT_LE(doubles, widest) << laneTargetName(target) << " is wider than the target chosen";
            widths.insert(doubles);
        }
        EXPECT_EQ(laneTargetVectorDoubles(), widest) << "after " << laneTargetName(target);
    }
    // Forcing changed the code that runs: the fallback's one double a vector is there.
    EXPECT_TRUE(widths.count(1)) << "no target ran the plain C++ fallback";
    EXPECT_EQ(*widths.rbegin(), widest);
}

}  // namespace
}  // namespace quorvex
