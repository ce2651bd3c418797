/*
 * Tests the derivation of the three-store stage's constants and rest state: worked values, gain
 * caps, both forms of the drive scale, identities across the input range, and inputs that leave
 * quantities undefined. The tests share no state; each calls deriveSynapseParameters afresh and
 * reads the returned pair, so their order is free. Pointers to members let one loop compare many
 * fields. Comparisons are exact where both sides go through the same operations, and carry a
 * tolerance where two routes to one value may round differently.
 */
#include "synapse/synapse_parameters.h"

#include <cmath>
#include <iomanip>
#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Agreement to `digits` significant digits: within half a unit of the last digit.
::testing::AssertionResult agreesTo(double actual, double expected, int digits) {
    // For expected 8402.919147 and 10 digits, log10 floors to 3, so the last digit is worth 10^(3
    // + 1 - 10) = 1e-6 and the tolerance is 5e-7. fabs keeps negative values such as -500 valid
    // for the logarithm. An expected 0 would give a tolerance of 0, so only an exact 0 would pass.
    const double lastDigit = std::pow(10.0, std::floor(std::log10(std::fabs(expected))) + 1 - digits);
    const double tolerance = 0.5 * lastDigit;
    // A NaN makes this comparison false and so ends as a failure.
    if (std::fabs(actual - expected) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    // 17 significant digits tell any two doubles apart, so even a last-bit difference shows in the
    // message.
    return ::testing::AssertionFailure() << std::setprecision(17) << "got " << actual << ", expected " << expected << " to " << digits
                                         << " digits";
}

// One row of the worked example; the name is carried along because a pointer to member cannot
// print which field it selects.
struct Quantity {
    const char* name;
    double SynapseParameters::*field;
    double expected;
};

// cf 1000 Hz, high spontaneous rate, exact power law: every derived quantity to ten
// significant digits.
TEST(SynapseParameters, WorkedExampleToTenDigits) {
    // The gain is 10^(0.29 + 0.7), about 9.772, and restRate is 5 * 100 = 500. unitDriveSoftplus,
    // about 782.1, is not below 400, so driveScale takes it unchanged; ln 2 and restPermeability
    // then cancel in permeabilitySlope, which is why it equals unitDrivePermeability.
    const auto [p, rest] = deriveSynapseParameters(1000, 100.0, 1);
    const Quantity table[] = {
        {"classGain", &SynapseParameters::classGain, 9.772372210},
        {"permeabilityRise", &SynapseParameters::permeabilityRise, 108.7398508},
        {"steadyRate", &SynapseParameters::steadyRate, 1036.725576},
        {"restRate", &SynapseParameters::restRate, 500},
        {"peakRate", &SynapseParameters::peakRate, 3110.176727},
        {"fastAmplitude", &SynapseParameters::fastAmplitude, 1777.243844},
        {"slowAmplitude", &SynapseParameters::slowAmplitude, 296.2073073},
        {"restPermeability", &SynapseParameters::restPermeability, 0.09645754127},
        {"globalConcentration", &SynapseParameters::globalConcentration, 8402.919147},
        {"restResistance", &SynapseParameters::restResistance, 16.80583829},
        {"steadyResistance", &SynapseParameters::steadyResistance, 8.105249204},
        {"fastExponent", &SynapseParameters::fastExponent, -500},
        {"slowExponent", &SynapseParameters::slowExponent, -16.66666667},
        {"immediateVolumeFast", &SynapseParameters::immediateVolumeFast, 0.001752661597},
        {"immediateVolumeSlow", &SynapseParameters::immediateVolumeSlow, 0.001752661597},
        {"immediateVolume", &SynapseParameters::immediateVolume, 0.001752661597},
        {"resistanceTimeProduct", &SynapseParameters::resistanceTimeProduct, 0.0009726299045},
        {"resistanceTimeSum", &SynapseParameters::resistanceTimeSum, 0.5025254506},
        {"localVolumeFactor", &SynapseParameters::localVolumeFactor, 0.3329666969},
        {"immediateTimeScale", &SynapseParameters::immediateTimeScale, 0.002921102661},
        {"innerResistance", &SynapseParameters::innerResistance, 6.438582537},
        {"localPermeability", &SynapseParameters::localPermeability, 0.2716505786},
        {"globalPermeability", &SynapseParameters::globalPermeability, 0.3626627208},
        {"localVolume", &SynapseParameters::localVolume, 0.03280305920},
        {"unitDrivePermeability", &SynapseParameters::unitDrivePermeability, 108.8363083},
        {"unitDriveSoftplus", &SynapseParameters::unitDriveSoftplus, 782.1014226},
        {"driveScale", &SynapseParameters::driveScale, 782.1014226},
        {"permeabilitySlope", &SynapseParameters::permeabilitySlope, 108.8363083},
    };
    for (const Quantity& q : table) {
        EXPECT_TRUE(agreesTo(p.*q.field, q.expected, 10)) << q.name;
    }
    // 5183.627878 is peakRate / peakPermeability = 3110.176727 / 0.6. The local store rests higher
    // by the factor 1 + restPermeability / localPermeability, about 1.355, the difference that
    // drives the resting flow.
    EXPECT_TRUE(agreesTo(rest.immediateConcentration, 5183.627878, 10));
    EXPECT_TRUE(agreesTo(rest.localConcentration, 7024.227676, 10));
    EXPECT_EQ(p.peakPermeability, 0.6);
}

struct GainCase {
    double spontRate;
    double cf;
    double expectedGain;  // NaN: uncapped, compare with the formula
};

TEST(SynapseParameters, ClassGainCaps) {
    // Around each cap: the high-rate cap takes over above about 7596.86 Hz, the
    // low-rate gain reaches 1.0 at 34000 Hz, the medium-rate cap is never reached.
    const double nan = std::nan("");
    // At 7596 Hz the high-rate formula gives about 799.5, at 7597 Hz about 800.07, so the two rows
    // bracket the cap. At 33999 Hz the low-rate formula gives 0.999975.
    const GainCase cases[] = {
        {100.0, 7596.0, nan}, {100.0, 7597.0, 800.0}, {100.0, 40000.0, 800.0},
        {0.1, 33999.0, nan},  {0.1, 34000.0, 1.0},    {0.1, 40000.0, 1.0},
        {5.0, 40000.0, nan},  {5.0, 80.0, nan},
    };
    for (const GainCase& c : cases) {
        const double gain = deriveSynapseParameters(c.cf, c.spontRate, 1).first.classGain;
        if (std::isnan(c.expectedGain)) {
            double uncapped = 0;
            if (c.spontRate == 100.0) uncapped = std::pow(10.0, 0.29 * c.cf / 1000.0 + 0.7);
            if (c.spontRate == 5.0) uncapped = 4.0 * (0.00025 * c.cf) + 0.2;
            if (c.spontRate == 0.1) uncapped = 0.1 * (0.00025 * c.cf) + 0.15;
            // Exact equality relies on the formulas above keeping the derivation's order of
            // operations; regrouping the factors could change the last bit.
            EXPECT_EQ(gain, uncapped) << c.spontRate << " at " << c.cf;
            // The strict bound shows that the row really lies below its cap.
            EXPECT_LT(gain, c.spontRate == 100.0 ? 800.0 : c.spontRate == 5.0 ? 50.0 : 1.0);
        } else {
            EXPECT_EQ(gain, c.expectedGain) << c.spontRate << " at " << c.cf;
        }
    }
    EXPECT_NEAR(deriveSynapseParameters(40000, 5.0, 1).first.classGain, 40.2, 1e-9);
}

TEST(SynapseParameters, DriveScaleTakesLogarithmicFormOnlyBelowBound) {
    // Only the high-rate class with the exact form falls below 400 near the bottom of
    // the range (about 388.08 at 80 Hz, crossing at about 119.5 Hz).
    const auto low = deriveSynapseParameters(80, 100.0, 1).first;
    EXPECT_NEAR(low.unitDriveSoftplus, 388.08, 0.01);
    EXPECT_EQ(low.driveScale, std::log(std::exp(low.unitDriveSoftplus) - 1));
    // The argument grows with cf here, since the gain rises while restPermeability falls, so these
    // two frequencies bracket the switch of form.
    EXPECT_LT(deriveSynapseParameters(119.4, 100.0, 1).first.unitDriveSoftplus, 400.0);
    EXPECT_GT(deriveSynapseParameters(119.6, 100.0, 1).first.unitDriveSoftplus, 400.0);
    struct Case { double cf, spontRate, mode; };
    // Each row reaches the bound differently: at 80 Hz the smaller restRate of mode 0 lowers
    // restPermeability and lifts the ratio to about 473, while the 5.0 class gets only to about
    // 411.
    const Case atBound[] = {{119.6, 100.0, 1}, {80, 100.0, 0}, {80, 5.0, 1}, {80, 0.1, 1}, {40000, 100.0, 1}};
    for (const Case& c : atBound) {
        const auto p = deriveSynapseParameters(c.cf, c.spontRate, c.mode).first;
        EXPECT_GE(p.unitDriveSoftplus, 400.0) << c.cf << " " << c.spontRate << " " << c.mode;
        EXPECT_EQ(p.driveScale, p.unitDriveSoftplus);
    }
}

TEST(SynapseParameters, ApproximateFormChangesOnlyTheRestDependentQuantities) {
    const auto [exact, exactRest] = deriveSynapseParameters(1000, 100.0, 1);
    const auto [approx, approxRest] = deriveSynapseParameters(1000, 100.0, 0);
    EXPECT_EQ(approx.restRate, 4.1 * 100.0);
    for (auto field : {&SynapseParameters::steadyRate, &SynapseParameters::peakRate,
                       &SynapseParameters::fastAmplitude, &SynapseParameters::slowAmplitude}) {
        EXPECT_EQ(approx.*field, exact.*field);
    }
    // restRate cancels in restRate / restPermeability, leaving peakRate / peakPermeability in both
    // modes, but the rounding may differ, hence a relative tolerance.
    EXPECT_NEAR(approxRest.immediateConcentration, exactRest.immediateConcentration,
                1e-12 * exactRest.immediateConcentration);
    for (auto field : {&SynapseParameters::restPermeability, &SynapseParameters::globalConcentration,
                       &SynapseParameters::immediateVolume, &SynapseParameters::localVolume,
                       &SynapseParameters::localPermeability, &SynapseParameters::globalPermeability}) {
        EXPECT_NE(approx.*field, exact.*field);
    }
    EXPECT_NE(approxRest.localConcentration, exactRest.localConcentration);
}

TEST(SynapseParameters, IdentitiesHoldAcrossTheRange) {
    for (double spontRate : {0.1, 5.0, 100.0}) {
        for (double mode : {0.0, 1.0}) {
            // 7596.86 Hz sits next to the high-rate gain cap. Across the grid the largest
            // restRate, 500, stays below the smallest steadyRate, about 950, which keeps 1 -
            // restRate / steadyRate positive.
            for (double cf : {80.0, 1000.0, 7596.86, 40000.0}) {
                const auto [p, rest] = deriveSynapseParameters(cf, spontRate, mode);
                // Rest state: initial immediate concentration is peakRate / peakPermeability.
                EXPECT_NEAR(rest.immediateConcentration, p.peakRate / p.peakPermeability,
                            1e-12 * rest.immediateConcentration);
                // The two adaptation components must yield the same volume, so that their mean is
                // consistent with both exponentials.
                EXPECT_NEAR(p.immediateVolumeFast, p.immediateVolumeSlow, 1e-13 * p.immediateVolume);
                // At px = 0 the rectifier gives ln 2 and the permeability is at rest.
                EXPECT_NEAR(p.permeabilitySlope / p.driveScale * std::log(2.0), p.restPermeability,
                            1e-12 * p.restPermeability);
                // These come from differences and reciprocals of differences, so a changed
                // constant could flip their sign without any error being raised.
                EXPECT_GT(p.localPermeability, 0);
                EXPECT_GT(p.globalPermeability, 0);
                EXPECT_GT(p.localVolume, 0);
            }
        }
    }
}

TEST(SynapseParameters, UndefinedInputsLeaveTheirQuantitiesUnset) {
    // No class gain for a rate outside the table: the rectifier scaling stays unset.
    const auto noClass = deriveSynapseParameters(1000, 50.0, 1).first;
    // Mode 1 still gives restRate = 250, so the stores are derived; the early return skips only
    // the rectifier scaling, whose fields keep their initial 0.
    EXPECT_EQ(noClass.classGain, 0.0);
    EXPECT_EQ(noClass.driveScale, 0.0);
    // No rest rate for a mode other than 1 or 0: nothing from the rest permeability on.
    const auto [noMode, rest] = deriveSynapseParameters(1000, 100.0, 0.5);
    EXPECT_EQ(noMode.restRate, 0.0);
    EXPECT_EQ(noMode.immediateVolume, 0.0);
    EXPECT_EQ(rest.immediateConcentration, 0.0);
    // steadyRate is computed before the return for an undefined mode, and from cf alone.
    EXPECT_EQ(noMode.steadyRate, deriveSynapseParameters(1000, 100.0, 1).first.steadyRate);
    // A NaN cf poisons what depends on it.
    const auto nanCf = deriveSynapseParameters(std::nan(""), 100.0, 1).first;
    // NaN fails each comparison on its way: the gain cap, the check for a negative rise and the
    // test against 400, so it reaches driveScale instead of being replaced by a bound.
    EXPECT_TRUE(std::isnan(nanCf.driveScale));
    EXPECT_TRUE(std::isnan(nanCf.restPermeability));
}

}  // namespace
}  // namespace quorvex
