// The two choices a run makes of the model: the fibre's spontaneous-rate class and the
// form of the power-law adaptation. They are made once, where a call is accepted; every
// stage below takes them as these types and never decides them again.
#pragma once

#include <optional>

namespace quorvex {

// Spontaneous-rate class of the fibre: its synapse rests at 0.1 (low), 5 (medium) or
// 100 (high) spikes/s.
//
// The enumeration counts from 0 (static_cast<int>(FiberClass::low) is 0), but everything
// a user sees counts the classes 1, 2, 3: the six-input call's fiberClass, the tool's
// --fiber, the result files' fiberClass, the MEX modules and Python's numbers. Convert
// with fiberClassNumber and fiberClassFromNumber below, never with a cast.
enum class FiberClass { low, medium, high };

// Form of the power-law adaptation: the weighted sums over the whole history (exact) or
// the fixed recursive cascades that follow them (approximate).
enum class PowerLaw { exact, approximate };

// Resting synapse rate of a class, spikes/s: 0.1, 5.0 or 100.0. It sets the class gain
// of the exponential stage, the rest rate it is calibrated to, and the scale of the
// power-law stage's noise.
constexpr double spontaneousRate(FiberClass fiberClass) {
    switch (fiberClass) {
        case FiberClass::low:
            return 0.1;
        case FiberClass::medium:
            return 5.0;
        case FiberClass::high:
            break;
    }
    return 100.0;
}

// The names the tool, the files and the Python package use for the choices.
constexpr const char* name(FiberClass fiberClass) {
    switch (fiberClass) {
        case FiberClass::low:
            return "low";
        case FiberClass::medium:
            return "medium";
        case FiberClass::high:
            break;
    }
    return "high";
}

constexpr const char* name(PowerLaw powerLaw) { return powerLaw == PowerLaw::exact ? "exact" : "approximate"; }

// The class and the form that the users' numbers select: fiberClass 1, 2 or 3 and
// powerLawMode 1 (exact) or 0 (approximate), by exact equality; nothing for any other
// value.
constexpr std::optional<FiberClass> fiberClassFromNumber(double fiberClass) {
    if (fiberClass == 1) return FiberClass::low;
    if (fiberClass == 2) return FiberClass::medium;
    if (fiberClass == 3) return FiberClass::high;
    return std::nullopt;
}

constexpr std::optional<PowerLaw> powerLawFromMode(double powerLawMode) {
    if (powerLawMode == 1.0) return PowerLaw::exact;
    if (powerLawMode == 0.0) return PowerLaw::approximate;
    return std::nullopt;
}

// And back: the users' number for a class (1, 2, 3) and for a form (1, 0). A value
// outside the enumerations gives a number the checks refuse (0 and -1).
constexpr double fiberClassNumber(FiberClass fiberClass) {
    switch (fiberClass) {
        case FiberClass::low:
            return 1;
        case FiberClass::medium:
            return 2;
        case FiberClass::high:
            return 3;
    }
    return 0;
}

constexpr double powerLawModeNumber(PowerLaw powerLaw) {
    switch (powerLaw) {
        case PowerLaw::exact:
            return 1;
        case PowerLaw::approximate:
            return 0;
    }
    return -1;
}

}  // namespace quorvex
