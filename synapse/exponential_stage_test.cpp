#include "synapse/exponential_stage.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace quorvex {
namespace {

// The worked example: cf 1000 Hz, high spontaneous rate, exact power law, 100 kHz.
class ExponentialStage : public ::testing::Test {
protected:
    const double samplePeriod = 1e-5;
    ExponentialStageCoefficients parameters;
    ExponentialStageState rest;

    void SetUp() override { std::tie(parameters, rest) = deriveExponentialStageCoefficients(1000, FiberClass::high, PowerLaw::exact); }

    std::vector<double> run(const std::vector<double>& px, ExponentialStageState& state) const {
        std::vector<double> out(px.size(), -1.0);
        runExponentialStage(parameters, state, px, samplePeriod, out);
        return out;
    }
    std::vector<double> run(const std::vector<double>& px) const {
        ExponentialStageState state = rest;
        return run(px, state);
    }
};

TEST_F(ExponentialStage, RestsAtRestRateWithoutDrive) {
    ExponentialStageState state = rest;
    const std::vector<double> out = run(std::vector<double>(5000, 0.0), state);
    for (double rate : out) {
        ASSERT_NEAR(rate, 500.0, 1e-9);
    }
    EXPECT_NEAR(state.immediateConcentration, rest.immediateConcentration, 1e-9);
    EXPECT_NEAR(state.localConcentration, rest.localConcentration, 1e-9);
}

struct SequenceCase {
    const char* name;
    std::vector<double> px;
    std::vector<double> expected;
    double relativeTolerance;
};

TEST_F(ExponentialStage, FirstSamplesFromRest) {
    const SequenceCase cases[] = {
        // A unit drive raises the permeability to unitDrivePermeability; no recovery.
        {"unit drive", {1.0}, {214142.6}, 1e-6},
        // Twice that overshoots below zero: the recovery sets the steady state, which the
        // same drive then keeps; without drive the refilled store releases slowly.
        {"recovery", {2.0, 2.0, 0.0}, {1304.158, 1304.158, 1.295337}, 1e-6},
    };
    for (const SequenceCase& c : cases) {
        const std::vector<double> out = run(c.px);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(out[i], c.expected[i], c.relativeTolerance * c.expected[i]) << c.name << " sample " << i;
        }
    }
}

TEST_F(ExponentialStage, RecoveryStateIsSteadyForItsPermeability) {
    ExponentialStageState state = rest;
    run({2.0}, state);
    const ExponentialStageState afterRecovery = state;
    run({2.0}, state);
    EXPECT_NEAR(state.immediateConcentration, afterRecovery.immediateConcentration,
                1e-12 * afterRecovery.immediateConcentration);
    EXPECT_NEAR(state.localConcentration, afterRecovery.localConcentration, 1e-12 * afterRecovery.localConcentration);
}

TEST_F(ExponentialStage, NanSamplePoisonsEveryLaterOutput) {
    const std::vector<double> out = run({0.0, 0.1, std::nan(""), 0.0, 0.0, 1.0, 0.0});
    EXPECT_TRUE(std::isfinite(out[0]));
    EXPECT_TRUE(std::isfinite(out[1]));
    for (std::size_t i = 2; i < out.size(); ++i) {
        EXPECT_TRUE(std::isnan(out[i])) << "sample " << i;
    }
}

TEST_F(ExponentialStage, LargeDrivesBypassTheRectifierAndStayFinite) {
    // exp(x) overflows far below these drives; the rectifier's linear branch keeps the
    // permeability finite and proportional to the drive.
    for (double px : {1.0, 5.0, 100.0}) {
        const std::vector<double> out = run({px});
        EXPECT_TRUE(std::isfinite(out[0])) << px;
        EXPECT_GT(out[0], 0.0) << px;
    }
    // At exactly x = 400 the linear branch joins the logarithm continuously. A scale of
    // exactly 400 makes a unit drive land on the bound.
    ExponentialStageCoefficients atScale = parameters;
    atScale.driveScale = 400.0;
    auto first = [&](double px) {
        ExponentialStageState state = rest;
        std::vector<double> out(1);
        runExponentialStage(atScale, state, std::vector<double>{px}, samplePeriod, out);
        return out[0];
    };
    const double atBound = first(1.0);
    const double below = first(std::nextafter(1.0, 0.0));
    EXPECT_TRUE(std::isfinite(atBound));
    EXPECT_GT(atBound, below);
    EXPECT_NEAR(atBound, below, 1e-12 * atBound);
}

TEST_F(ExponentialStage, VeryNegativeDriveShutsReleaseButStoreRefills) {
    // ln(1 + e^x) rounds to 0 below about x = -36.7: no release at all.
    const std::vector<double> out = run({-1.0, -1.0});
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
}

TEST_F(ExponentialStage, StateCarriesOverBetweenRepetitions) {
    std::vector<double> repetition(300, 0.0);
    for (std::size_t i = 50; i < 250; ++i) repetition[i] = 0.05;
    std::vector<double> twice = repetition;
    twice.insert(twice.end(), repetition.begin(), repetition.end());
    const std::vector<double> out = run(twice);
    const std::vector<double> alone = run(repetition);
    // The first repetition is the same as running it alone; the second starts from the
    // state the first left, so it differs.
    for (std::size_t i = 0; i < repetition.size(); ++i) {
        ASSERT_EQ(out[i], alone[i]);
    }
    bool differs = false;
    for (std::size_t i = 0; i < repetition.size(); ++i) {
        differs = differs || out[repetition.size() + i] != alone[i];
    }
    EXPECT_TRUE(differs);
}

TEST_F(ExponentialStage, EmptyDriveWritesNothing) {
    std::vector<double> out(3, -1.0);
    ExponentialStageState state = rest;
    runExponentialStage(parameters, state, std::span<const double>{}, samplePeriod, out);
    EXPECT_EQ(out, std::vector<double>(3, -1.0));
    EXPECT_EQ(state.immediateConcentration, rest.immediateConcentration);
}

}  // namespace
}  // namespace quorvex
