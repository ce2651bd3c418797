/*
 * Checks the power-law stage in both forms against hand-computed samples and then against itself
 * run in other ways. Most tests go through runStage, which calls powerLawStage on a whole run and
 * keeps both paths' outputs. That whole run then serves as the reference for runs in blocks, with
 * the paths stepped together or apart, and for path 1 in lanes on every vector target. These
 * comparisons demand exact equality, because state handed from one sample to the next must not
 * depend on how the work is divided.
 */
#include "synapse/power_law_stage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

#include "synapse/lane_targets.h"

namespace quorvex {
namespace {

struct StageRun {
    std::vector<double> plaOut1, plaOut2, lowOut;
};

StageRun runStage(const std::vector<double>& lowIn, const std::vector<double>& noise, PowerLaw mode,
                  std::size_t lowCount) {
    // The outputs start at zero and are as long as lowIn, so a sample the stage does not write
    // reads as zero. WritesOnlyTheFirstLowCountSamples relies on this.
    StageRun r{std::vector<double>(lowIn.size()), std::vector<double>(lowIn.size()),
               std::vector<double>(lowIn.size())};
    powerLawStage(lowIn, noise, lowCount, mode, r.plaOut1, r.plaOut2, r.lowOut);
    return r;
}

StageRun runStage(const std::vector<double>& lowIn, const std::vector<double>& noise, PowerLaw mode) {
    return runStage(lowIn, noise, mode, lowIn.size());
}

TEST(PowerLawStage, ConstantInputFirstSamplesInBothForms) {
    // With input 100, sample 1 is 100 - 0.5 * (100 / 5) = 90, and sample 2 is 100 - 0.5 * (90 / 5
    // + 100 / 6) = 82.6667.
    const std::vector<double> path1 = {100, 90, 82.6666667, 77.0904762, 72.7234921, 69.2181270};
    // Sample 1 subtracts 1000 * (100 / 1000) and lands on zero. Sample 2 subtracts 1000 * (0 /
    // 1000 + 100 / 1001) = 99.9001, leaving 0.0999.
    const std::vector<double> path2 = {100, 0, 0.0999001, 0.0997007, 0.0996017, 0.0995029};
    const std::vector<double> lowIn(6, 100.0), noise(6, 0.0);
    for (PowerLaw mode : {PowerLaw::exact, PowerLaw::approximate}) {
        const StageRun r = runStage(lowIn, noise, mode);
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_NEAR(r.plaOut1[k], path1[k], 5e-8) << name(mode) << " k " << k;
            EXPECT_NEAR(r.plaOut2[k], path2[k], k == 1 ? 1e-12 : 5e-8) << name(mode) << " k " << k;
            // Exact equality holds because the stage adds the very two doubles it stores as path
            // outputs.
            EXPECT_EQ(r.lowOut[k], r.plaOut1[k] + r.plaOut2[k]);
        }
    }
}

TEST(PowerLawStage, FormsAgreeEarlyAndPartLater) {
    const std::vector<double> lowIn(1001, 100.0), noise(1001, 0.0);
    const StageRun exact = runStage(lowIn, noise, PowerLaw::exact);
    const StageRun approx = runStage(lowIn, noise, PowerLaw::approximate);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NEAR(approx.lowOut[k], exact.lowOut[k], 1e-9 * exact.lowOut[k]) << k;
    }
    // After 1000 samples the forms differ by about 0.51, some 2 percent. The tolerance is about a
    // hundred times smaller, so a mix-up of the two forms would fail here.
    EXPECT_NEAR(exact.lowOut[1000], 26.15, 0.005);
    EXPECT_NEAR(approx.lowOut[1000], 25.64, 0.005);
}

TEST(PowerLawStage, FirstSampleWeighsNewestOutput) {
    // Both forms give the newest output the weights 0.2 (path 1) and 0.001 (path 2),
    // which the second sample then subtracts.
    const std::vector<double> lowIn = {40.0, 40.0}, noise = {10.0, 0.0};
    for (PowerLaw mode : {PowerLaw::exact, PowerLaw::approximate}) {
        const StageRun r = runStage(lowIn, noise, mode);
        // Both sums start at zero, so the first outputs are the bare drives: 40 + 10 of noise on
        // path 1, and 40 on path 2.
        EXPECT_EQ(r.plaOut1[0], 50.0);
        EXPECT_EQ(r.plaOut2[0], 40.0);
        // The expected second samples are 40 - 0.5 * 10 = 35 on path 1 and 40 - 1000 * 0.04 = 0 on
        // path 2.
        EXPECT_NEAR(r.plaOut1[1], 40.0 - 0.5 * (0.2 * 50.0), 1e-12) << name(mode);
        EXPECT_NEAR(r.plaOut2[1], 40.0 - 1000 * (0.001 * 40.0), 1e-12) << name(mode);
    }
}

TEST(PowerLawStage, NoiseEntersPathOneOnlyAndClipsAtZero) {
    std::vector<double> lowIn(200, 0.0), noise(200);
    for (std::size_t k = 0; k < noise.size(); ++k) noise[k] = 30.0 * std::sin(0.3 * static_cast<double>(k));
    for (PowerLaw mode : {PowerLaw::exact, PowerLaw::approximate}) {
        const StageRun r = runStage(lowIn, noise, mode);
        bool clipped = false, passed = false;
        for (std::size_t k = 0; k < noise.size(); ++k) {
            // With zero input path 2's drive is zero at the first sample, so its sum never leaves
            // zero; any other value would mean that noise had leaked into it.
            ASSERT_EQ(r.plaOut2[k], 0.0) << k;
            ASSERT_GE(r.plaOut1[k], 0.0) << k;
            // The history sum only lowers the drive, so negative noise has to clip. The two flags
            // make sure the run contains both clipped and positive samples, without which the
            // bounds above would prove little.
            clipped = clipped || (noise[k] < 0 && r.plaOut1[k] == 0.0);
            passed = passed || r.plaOut1[k] > 0;
        }
        EXPECT_TRUE(clipped);
        EXPECT_TRUE(passed);
    }
}

TEST(PowerLawStage, WritesOnlyTheFirstLowCountSamples) {
    const std::vector<double> lowIn(10, 100.0), noise(10, 0.0);
    for (std::size_t lowCount : {std::size_t{0}, std::size_t{4}}) {
        const StageRun r = runStage(lowIn, noise, PowerLaw::exact, lowCount);
        for (std::size_t k = 0; k < 10; ++k) {
            // A constant input of 100 keeps path 1 well above zero over these few samples, so a
            // nonzero value marks exactly the samples that were written.
            EXPECT_EQ(r.lowOut[k] != 0.0, k < lowCount) << lowCount << " " << k;
        }
    }
    // A count beyond the inputs is bounded by them.
    const std::vector<double> shortNoise(3, 0.0);
    // The noise is the shortest input, so the count drops from 10 to 3: sample 2 is the last one
    // written and sample 3 keeps its initial zero.
    const StageRun bounded = runStage(lowIn, shortNoise, PowerLaw::exact, 10);
    EXPECT_NE(bounded.lowOut[2], 0.0);
    EXPECT_EQ(bounded.lowOut[3], 0.0);
}

TEST(PowerLawStage, KeepingThePathOutputsIsOptional) {
    std::vector<double> lowIn(3000), noise(3000);
    for (std::size_t k = 0; k < lowIn.size(); ++k) {
        lowIn[k] = k > 500 && k < 2000 ? 400.0 : 60.0;
        noise[k] = 20.0 * std::sin(0.01 * static_cast<double>(k));
    }
    for (PowerLaw mode : {PowerLaw::exact, PowerLaw::approximate}) {
        const StageRun kept = runStage(lowIn, noise, mode);
        std::vector<double> lowOut(lowIn.size());
        // Empty path spans switch off the keeping, and lowOut must not change by a single bit,
        // since no path reads its earlier outputs back from those spans.
        powerLawStage(lowIn, noise, lowIn.size(), mode, {}, {}, lowOut);
        EXPECT_EQ(lowOut, kept.lowOut) << name(mode);
    }
}

// The paths taken block by block, whatever the blocks' size, are the run taken whole,
// bit for bit: everything a sample hands the next lives in the stages' state. After
// reset() a stage runs as if new.
TEST(PowerLawStage, PathsInBlocksAreTheWholeRun) {
    std::vector<double> lowIn(5000), noise(5000);
    for (std::size_t k = 0; k < lowIn.size(); ++k) {
        lowIn[k] = k > 700 && k < 2500 ? 350.0 + 50.0 * std::sin(0.03 * static_cast<double>(k)) : 40.0;
        noise[k] = 15.0 * std::cos(0.017 * static_cast<double>(k));
    }
    // The kernels are derived for the same sample count that runStage passes on. A fit for another
    // length could have other coefficients, and the exact comparisons below would then fail.
    const PowerLawCoefficients kernels = derivePowerLawCoefficients(lowIn.size());
    for (PowerLaw mode : {PowerLaw::exact, PowerLaw::approximate}) {
        const bool exact = mode == PowerLaw::exact;
        const StageRun whole = runStage(lowIn, noise, mode);
        PowerLawPath2 path2(exact ? &kernels.path2 : nullptr);
        PowerLawPath1<1> path1(exact ? &kernels.path1 : nullptr);
        // Blocks of 1 hand the state over at every sample, 7 and 4096 leave a shorter last block
        // (2 and 904 samples), and 1000 divides the run evenly.
        for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{4096}}) {
            path2.reset();
            path1.reset();
            std::vector<double> out1(lowIn.size()), out2(lowIn.size()), lowOut(lowIn.size());
            for (std::size_t from = 0; from < lowIn.size(); from += block) {
                const std::size_t n = std::min(block, lowIn.size() - from);
                const std::span<const double> in = std::span<const double>(lowIn).subspan(from, n);
                path2.process(in, std::span<double>(out2).subspan(from, n));
                // The empty out2 makes path 1 write its own output alone, so the two paths can be
                // compared separately before they are added.
                path1.process(in, {}, {noise.data() + from}, {out1.data() + from});
            }
            for (std::size_t k = 0; k < lowIn.size(); ++k) lowOut[k] = out1[k] + out2[k];
            EXPECT_EQ(lowOut, whole.lowOut) << name(mode) << " in blocks of " << block;
            EXPECT_EQ(out1, whole.plaOut1) << name(mode) << " in blocks of " << block;
            EXPECT_EQ(out2, whole.plaOut2) << name(mode) << " in blocks of " << block;
            // Both paths stepping side by side, in the same blocks, after a run of other
            // values that reset() forgets.
            PowerLawStage stage(exact ? &kernels : nullptr);
            std::vector<double> stageOut(lowIn.size());
            // Drive and noise are swapped here to fill the sums and histories with unrelated
            // values; anything that reset() left behind would show in the comparison.
            stage.process(noise, lowIn, stageOut);
            stage.reset();
            for (std::size_t from = 0; from < lowIn.size(); from += block) {
                const std::size_t n = std::min(block, lowIn.size() - from);
                stage.process(std::span<const double>(lowIn).subspan(from, n),
                              std::span<const double>(noise).subspan(from, n),
                              std::span<double>(stageOut).subspan(from, n));
            }
            EXPECT_EQ(stageOut, whole.lowOut) << name(mode) << " side by side in blocks of " << block;
        }
    }
}

TEST(PowerLawStage, NanDrivePassesTheClipping) {
    const std::vector<double> lowIn = {std::nan(""), 10.0}, noise = {0.0, 0.0};
    const StageRun r = runStage(lowIn, noise, PowerLaw::exact);
    EXPECT_TRUE(std::isnan(r.plaOut1[0]));
    EXPECT_TRUE(std::isnan(r.plaOut2[0]));
    // The second input is finite, yet the NaN output of sample 0 has entered both history sums, so
    // every later sample is NaN too.
    EXPECT_TRUE(std::isnan(r.lowOut[1]));
}

// Path 1 in lanes: each lane is its lone run's path 1, to the bit, in both forms. The
// lanes' noise differs: a lane whose drive falls below zero and clips, one whose drive
// stays above, one with a NaN from a sample on (which must stay in its lane), one of
// zero noise. The drive has a silent stretch long enough for the fast terms' histories
// to be swept to zero, and the lanes run in pieces that are no multiple of the sweep.
TEST(PowerLawStage, PathOneInLanesIsEachLoneRunsPathOne) {
    constexpr std::size_t n = 700;
    std::vector<double> lowIn(n);
    for (std::size_t k = 0; k < n; ++k) {
        lowIn[k] = k >= 200 && k < 450 ? 0.0 : 80.0 + 60.0 * std::sin(0.05 * static_cast<double>(k));
    }
    std::array<std::vector<double>, laneCount> noise;
    for (std::size_t l = 0; l < laneCount; ++l) {
        noise[l].resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            // Each lane gets its own frequency and phase, so a value taken from the wrong lane
            // would show up as a difference.
            const double wave = std::sin(0.37 * static_cast<double>(k * (l + 1)) + static_cast<double>(l));
            noise[l][k] = l == 0 ? 300.0 * wave - 100.0 : l == 1 ? 5.0 * wave : l == 2 ? 40.0 * wave : 0.0;
        }
    }
    noise[2][333] = std::nan("");
    // Comparing bit patterns lets a NaN match an identical NaN, which == would reject, and tells a
    // negative zero from a positive one, which == would not.
    const auto bits = [](const std::vector<double>& v) {
        std::vector<std::uint64_t> b;
        for (double x : v) b.push_back(std::bit_cast<std::uint64_t>(x));
        return b;
    };
    for (PowerLaw mode : {PowerLaw::exact, PowerLaw::approximate}) {
        std::array<StageRun, laneCount> lone;
        for (std::size_t l = 0; l < laneCount; ++l) {
            lone[l] = runStage(lowIn, noise[l], mode);
        }
        // Guards the test's own data: if lane 0 never reached zero, the clipping in lanes would go
        // unchecked.
        EXPECT_TRUE(std::any_of(lone[0].plaOut1.begin(), lone[0].plaOut1.end(), [](double v) { return v == 0.0; }))
            << "lane 0 never clips";
        const ExponentialSumCoefficients kernel = deriveExponentialSumCoefficients(plaShift1 / lowPeriod, n);
        // The step sums terms in fours and handles the rest in a separate loop, which only a term
        // count that is no multiple of four reaches.
        ASSERT_NE(kernel.weight.size() % 4, 0u) << "no terms past the last whole four";
        // Every vector target the CPU has gives the same bits.
        for (const std::int64_t target : laneTargets()) {
            // The object is named so that it lives until the end of the iteration, covering every
            // process call made for this target.
            const ForcedLaneTarget forced(target);
            const std::string on = " on " + laneTargetName(target);
            PowerLawPath1<laneCount> path1(mode == PowerLaw::exact ? &kernel : nullptr);
            // The lanes start as a copy of the noise because they are processed in place; the
            // original is needed again for the next target and form.
            std::array<std::vector<double>, laneCount> lanes = noise;
            for (std::size_t from = 0; from < n;) {
                // 700 samples in pieces of 97 make seven full pieces and a last one of 21.
                const std::size_t piece = std::min<std::size_t>(n - from, 97);
                std::array<double*, laneCount> rows{};
                std::array<const double*, laneCount> in{};
                // Input and output rows are the same memory, which exercises the allowed case of
                // out[l] being noise[l].
                for (std::size_t l = 0; l < laneCount; ++l) in[l] = rows[l] = lanes[l].data() + from;
                // Path 2 takes no noise, so its output is the same for every lone run and lane 0's
                // copy serves all lanes. With it added, each lane should equal its lone run's
                // lowOut.
                path1.process(std::span<const double>(lowIn).subspan(from, piece),
                              std::span<const double>(lone[0].plaOut2).subspan(from, piece), in, rows);
                from += piece;
            }
            for (std::size_t l = 0; l < laneCount; ++l) {
                EXPECT_EQ(bits(lanes[l]), bits(lone[l].lowOut)) << name(mode) << " lane " << l << on;
            }
            // The NaN put into lane 2 at sample 333 must last to the end through that lane's
            // history, while its neighbour lane 1 stays free of it.
            EXPECT_TRUE(std::isnan(lanes[2][n - 1])) << name(mode) << on;
            EXPECT_FALSE(std::isnan(lanes[1][n - 1])) << name(mode) << on;
        }
    }
}

}  // namespace
}  // namespace quorvex
