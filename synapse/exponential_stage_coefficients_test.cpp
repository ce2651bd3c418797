/*
 * Checks the derivation of the exponential stage's coefficients in three ways: against a table of
 * worked values, against formulas written out here with literal numbers, and through identities
 * that must hold whatever the input. Cases sit on both sides of each switch in the derivation that
 * the frequency range reaches, namely the gain caps and the bound of the rectifier's inverse.
 * Exact comparisons are used where both sides make the same floating-point operations, and
 * tolerances where only the mathematics agrees.
 */
#include "synapse/exponential_stage.h"

#include <cmath>
#include <iomanip>
#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Agreement to `digits` significant digits: within half a unit of the last digit.
::testing::AssertionResult agreesTo(double actual, double expected, int digits) {
    // The power of ten of the last digit kept: for 500 to ten digits, floor(log10 500) = 2 gives
    // 10^(2 + 1 - 10) = 1e-7, so the tolerance is 5e-8. The absolute value is needed because the
    // exponents in the table are negative.
    const double lastDigit = std::pow(10.0, std::floor(std::log10(std::fabs(expected))) + 1 - digits);
    const double tolerance = 0.5 * lastDigit;
    // A NaN fails this comparison and so is reported as a disagreement.
    if (std::fabs(actual - expected) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    // Seventeen digits are enough to tell any two doubles apart, so a miss in the tenth digit
    // shows in the message.
    return ::testing::AssertionFailure() << std::setprecision(17) << "got " << actual << ", expected " << expected << " to " << digits
                                         << " digits";
}

// One row of the worked example; the name serves only to label a failure.
struct Quantity {
    const char* name;
    double value;
    double expected;
};

// cf 1000 Hz, high spontaneous rate, exact power law: every derived quantity to ten
// significant digits.
TEST(ExponentialStageCoefficients, WorkedExampleToTenDigits) {
    const ExponentialStageDerivation d = deriveExponentialStageDerivation(1000, FiberClass::high, PowerLaw::exact);
    const ExponentialStageCoefficients& p = d.coefficients;
    // The rows down to localVolume follow the order of the derivation, so the first of them to
    // fail lies nearest to the step that changed. unitDriveSoftplus is 782.1 here, on the linear
    // side of the bound, which is why driveScale repeats it and permeabilitySlope repeats
    // unitDrivePermeability.
    const Quantity table[] = {
        {"classGain", d.classGain, 9.772372210},
        {"permeabilityRise", d.permeabilityRise, 108.7398508},
        {"steadyRate", d.steadyRate, 1036.725576},
        {"restRate", d.restRate, 500},
        {"peakRate", d.peakRate, 3110.176727},
        {"fastAmplitude", d.fastAmplitude, 1777.243844},
        {"slowAmplitude", d.slowAmplitude, 296.2073073},
        {"restPermeability", d.restPermeability, 0.09645754127},
        {"globalConcentration", p.globalConcentration, 8402.919147},
        {"restResistance", d.restResistance, 16.80583829},
        {"steadyResistance", d.steadyResistance, 8.105249204},
        {"fastExponent", d.fastExponent, -500},
        {"slowExponent", d.slowExponent, -16.66666667},
        {"immediateVolumeFast", d.immediateVolumeFast, 0.001752661597},
        {"immediateVolumeSlow", d.immediateVolumeSlow, 0.001752661597},
        {"immediateVolume", p.immediateVolume, 0.001752661597},
        {"resistanceTimeProduct", d.resistanceTimeProduct, 0.0009726299045},
        {"resistanceTimeSum", d.resistanceTimeSum, 0.5025254506},
        {"localVolumeFactor", d.localVolumeFactor, 0.3329666969},
        {"immediateTimeScale", d.immediateTimeScale, 0.002921102661},
        {"innerResistance", d.innerResistance, 6.438582537},
        {"localPermeability", p.localPermeability, 0.2716505786},
        {"globalPermeability", p.globalPermeability, 0.3626627208},
        {"localVolume", p.localVolume, 0.03280305920},
        {"unitDrivePermeability", d.unitDrivePermeability, 108.8363083},
        {"unitDriveSoftplus", d.unitDriveSoftplus, 782.1014226},
        {"driveScale", p.driveScale, 782.1014226},
        {"permeabilitySlope", p.permeabilitySlope, 108.8363083},
        {"immediateConcentration", d.rest.immediateConcentration, 5183.627878},
        {"localConcentration", d.rest.localConcentration, 7024.227676},
    };
    for (const Quantity& q : table) {
        EXPECT_TRUE(agreesTo(q.value, q.expected, 10)) << q.name;
    }
    // The short form hands the stage exactly the derivation's coefficients and rest state.
    const auto [coefficients, rest] = deriveExponentialStageCoefficients(1000, FiberClass::high, PowerLaw::exact);
    // Both calls run the same derivation on the same arguments, so the values must be equal to the
    // bit.
    EXPECT_EQ(coefficients.driveScale, p.driveScale);
    EXPECT_EQ(coefficients.permeabilitySlope, p.permeabilitySlope);
    EXPECT_EQ(coefficients.localVolume, p.localVolume);
    EXPECT_EQ(rest.localConcentration, d.rest.localConcentration);
}

struct GainCase {
    FiberClass fiberClass;
    double cf;
    double expectedGain;  // NaN: uncapped, compare with the formula
};

TEST(ExponentialStageCoefficients, ClassGainCaps) {
    // Around each cap: the high-rate cap takes over above about 7596.86 Hz, the
    // low-rate gain reaches 1.0 at 34000 Hz, the medium-rate cap is never reached.
    const double nan = std::nan("");
    // For the high class the exponent at 7596 Hz is 0.29 * 7.596 + 0.7 = 2.90284, a gain of about
    // 799.5; at 7597 Hz it is 2.90313, about 800.07, which the cap cuts to 800.
    const GainCase cases[] = {
        {FiberClass::high, 7596.0, nan},  {FiberClass::high, 7597.0, 800.0}, {FiberClass::high, 40000.0, 800.0},
        {FiberClass::low, 33999.0, nan},  {FiberClass::low, 34000.0, 1.0},   {FiberClass::low, 40000.0, 1.0},
        {FiberClass::medium, 40000.0, nan}, {FiberClass::medium, 80.0, nan},
    };
    for (const GainCase& c : cases) {
        const double gain = deriveExponentialStageDerivation(c.cf, c.fiberClass, PowerLaw::exact).classGain;
        if (std::isnan(c.expectedGain)) {
            double uncapped = 0;
            double cap = 0;
            // The formulas use literal numbers, not the named constants, so a changed constant
            // shows up. Their grouping, such as 4.0 * (0.00025 * cf), has to match the
            // derivation's, because the comparison below is exact.
            switch (c.fiberClass) {
                case FiberClass::high:
                    uncapped = std::pow(10.0, 0.29 * c.cf / 1000.0 + 0.7);
                    cap = 800.0;
                    break;
                case FiberClass::medium:
                    uncapped = 4.0 * (0.00025 * c.cf) + 0.2;
                    cap = 50.0;
                    break;
                case FiberClass::low:
                    uncapped = 0.1 * (0.00025 * c.cf) + 0.15;
                    cap = 1.0;
                    break;
            }
            EXPECT_EQ(gain, uncapped) << name(c.fiberClass) << " at " << c.cf;
            // Confirms that the case really lies below its cap; otherwise the formula alone would
            // not show which side was tested.
            EXPECT_LT(gain, cap);
        } else {
            EXPECT_EQ(gain, c.expectedGain) << name(c.fiberClass) << " at " << c.cf;
        }
    }
    // The medium gain is largest at the top of the range: 4 * (0.00025 * 40000) + 0.2 = 40.2,
    // still under its cap of 50.
    EXPECT_NEAR(deriveExponentialStageDerivation(40000, FiberClass::medium, PowerLaw::exact).classGain, 40.2, 1e-9);
}

TEST(ExponentialStageCoefficients, DriveScaleTakesLogarithmicFormOnlyBelowBound) {
    // Only the high-rate class with the exact form falls below 400 near the bottom of
    // the range (about 388.08 at 80 Hz, crossing at about 119.5 Hz).
    const auto low = deriveExponentialStageDerivation(80, FiberClass::high, PowerLaw::exact);
    EXPECT_NEAR(low.unitDriveSoftplus, 388.08, 0.01);
    // e^388 is near 1e168, well within the range of a double, so the logarithmic form can be
    // evaluated here.
    EXPECT_EQ(low.coefficients.driveScale, std::log(std::exp(low.unitDriveSoftplus) - 1));
    EXPECT_LT(deriveExponentialStageDerivation(119.4, FiberClass::high, PowerLaw::exact).unitDriveSoftplus, 400.0);
    EXPECT_GT(deriveExponentialStageDerivation(119.6, FiberClass::high, PowerLaw::exact).unitDriveSoftplus, 400.0);
    struct Case {
        double cf;
        FiberClass fiberClass;
        PowerLaw powerLaw;
    };
    // unitDriveSoftplus grows with cf, since the gain does not fall and the rest permeability
    // does, so 80 Hz is the hardest case for a class. The approximate form has the lower rest rate
    // and so the larger ratio: at 80 Hz the high class goes from about 388 to about 473.
    const Case atBound[] = {{119.6, FiberClass::high, PowerLaw::exact},
                            {80, FiberClass::high, PowerLaw::approximate},
                            {80, FiberClass::medium, PowerLaw::exact},
                            {80, FiberClass::low, PowerLaw::exact},
                            {40000, FiberClass::high, PowerLaw::exact}};
    for (const Case& c : atBound) {
        const auto d = deriveExponentialStageDerivation(c.cf, c.fiberClass, c.powerLaw);
        EXPECT_GE(d.unitDriveSoftplus, 400.0) << c.cf << " " << name(c.fiberClass) << " " << name(c.powerLaw);
        EXPECT_EQ(d.coefficients.driveScale, d.unitDriveSoftplus);
    }
}

TEST(ExponentialStageCoefficients, ApproximateFormChangesOnlyTheRestDependentQuantities) {
    // The two derivations differ only in the factor behind restRate, so a quantity changes only if
    // restRate enters it.
    const ExponentialStageDerivation exact = deriveExponentialStageDerivation(1000, FiberClass::high, PowerLaw::exact);
    const ExponentialStageDerivation approx = deriveExponentialStageDerivation(1000, FiberClass::high, PowerLaw::approximate);
    EXPECT_EQ(approx.restRate, 4.1 * 100.0);
    // Pointers to members let one loop compare the same field of both results. These four are
    // computed without restRate and must match exactly.
    for (auto field : {&ExponentialStageDerivation::steadyRate, &ExponentialStageDerivation::peakRate,
                       &ExponentialStageDerivation::fastAmplitude, &ExponentialStageDerivation::slowAmplitude}) {
        EXPECT_EQ(approx.*field, exact.*field);
    }
    // restRate cancels in restRate / restPermeability, leaving peakRate / peakPermeability; only
    // rounding can differ, hence a tolerance and not equality.
    EXPECT_NEAR(approx.rest.immediateConcentration, exact.rest.immediateConcentration,
                1e-12 * exact.rest.immediateConcentration);
    EXPECT_NE(approx.restPermeability, exact.restPermeability);
    for (auto field : {&ExponentialStageCoefficients::globalConcentration, &ExponentialStageCoefficients::immediateVolume,
                       &ExponentialStageCoefficients::localVolume, &ExponentialStageCoefficients::localPermeability,
                       &ExponentialStageCoefficients::globalPermeability}) {
        EXPECT_NE(approx.coefficients.*field, exact.coefficients.*field);
    }
    // Unlike the immediate concentration, this one depends on restPermeability and
    // localPermeability, which both move with the rest rate.
    EXPECT_NE(approx.rest.localConcentration, exact.rest.localConcentration);
}

TEST(ExponentialStageCoefficients, IdentitiesHoldAcrossTheRange) {
    for (FiberClass fiberClass : {FiberClass::low, FiberClass::medium, FiberClass::high}) {
        for (PowerLaw powerLaw : {PowerLaw::approximate, PowerLaw::exact}) {
            // The two ends of the range, a middle value, and a point close to where the high class
            // reaches its gain cap.
            for (double cf : {80.0, 1000.0, 7596.86, 40000.0}) {
                const ExponentialStageDerivation d = deriveExponentialStageDerivation(cf, fiberClass, powerLaw);
                const ExponentialStageCoefficients& p = d.coefficients;
                // Rest state: initial immediate concentration is peakRate / peakPermeability.
                EXPECT_NEAR(d.rest.immediateConcentration, d.peakRate / 0.6, 1e-12 * d.rest.immediateConcentration);
                // Two separate estimates of one volume agree only if the rates, resistances and
                // exponents fit together. A negative immediateVolume would fail as well, since the
                // tolerance would then be negative.
                EXPECT_NEAR(d.immediateVolumeFast, d.immediateVolumeSlow, 1e-13 * p.immediateVolume);
                // At px = 0 the rectifier gives ln 2 and the permeability is at rest.
                EXPECT_NEAR(p.permeabilitySlope / p.driveScale * std::log(2.0), d.restPermeability,
                            1e-12 * d.restPermeability);
                // The stage divides by the local volume and by both permeabilities, and a negative
                // one would turn a flow between the stores around.
                EXPECT_GT(p.localPermeability, 0);
                EXPECT_GT(p.globalPermeability, 0);
                EXPECT_GT(p.localVolume, 0);
            }
        }
    }
}

TEST(ExponentialStageCoefficients, RestRateFollowsClassAndForm) {
    // The stage rests at 5 (exact) or 4.1 (approximate) times the class's resting rate.
    struct Case {
        FiberClass fiberClass;
        PowerLaw powerLaw;
        double restRate;
    };
    // Expected rates are written as factor times class rate, not as finished decimals, so that
    // they round as the derivation's product does and can be compared exactly.
    const Case cases[] = {{FiberClass::low, PowerLaw::exact, 5.0 * 0.1},
                          {FiberClass::medium, PowerLaw::exact, 5.0 * 5.0},
                          {FiberClass::high, PowerLaw::exact, 5.0 * 100.0},
                          {FiberClass::low, PowerLaw::approximate, 4.1 * 0.1},
                          {FiberClass::medium, PowerLaw::approximate, 4.1 * 5.0},
                          {FiberClass::high, PowerLaw::approximate, 4.1 * 100.0}};
    for (const Case& c : cases) {
        // One frequency is enough, because restRate does not depend on cf.
        EXPECT_EQ(deriveExponentialStageDerivation(1000, c.fiberClass, c.powerLaw).restRate, c.restRate)
            << name(c.fiberClass) << " " << name(c.powerLaw);
    }
}

}  // namespace
}  // namespace quorvex
