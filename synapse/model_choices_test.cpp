// The users' numbers of the two choices (classes 1, 2, 3; forms 1, 0) against the
// enumerations, which count from 0: both ways, and what is no choice.
#include "synapse/model_choices.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvex {
namespace {

TEST(ModelChoices, ClassNumbersCountFromOneBothWays) {
    const struct {
        FiberClass fiberClass;
        double number;
        const char* name;
    } classes[] = {{FiberClass::low, 1, "low"}, {FiberClass::medium, 2, "medium"}, {FiberClass::high, 3, "high"}};
    for (const auto& c : classes) {
        EXPECT_EQ(fiberClassNumber(c.fiberClass), c.number) << c.name;
        EXPECT_EQ(fiberClassFromNumber(c.number), c.fiberClass) << c.name;
        EXPECT_EQ(fiberClassNumber(c.fiberClass), static_cast<int>(c.fiberClass) + 1) << c.name << ": the enum counts from 0";
        EXPECT_STREQ(name(c.fiberClass), c.name);
    }
    EXPECT_EQ(powerLawModeNumber(PowerLaw::exact), 1);
    EXPECT_EQ(powerLawModeNumber(PowerLaw::approximate), 0);
    EXPECT_EQ(powerLawFromMode(1), PowerLaw::exact);
    EXPECT_EQ(powerLawFromMode(0), PowerLaw::approximate);
}

TEST(ModelChoices, NumbersThatAreNoChoiceSelectNothing) {
    for (const double number : {0.0, 4.0, 1.5, -1.0, 2.0000000000000004, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(fiberClassFromNumber(number).has_value()) << number;
    }
    for (const double mode : {2.0, -1.0, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(powerLawFromMode(mode).has_value()) << mode;
    }
    // A value outside the enumeration maps to a number the call's checks refuse.
    EXPECT_FALSE(fiberClassFromNumber(fiberClassNumber(static_cast<FiberClass>(7))).has_value());
    EXPECT_FALSE(powerLawFromMode(powerLawModeNumber(static_cast<PowerLaw>(7))).has_value());
}

}  // namespace
}  // namespace quorvex
