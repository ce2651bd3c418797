// The two choices a run makes of the model: the fibre's spontaneous-rate class and the
// form of the power-law adaptation. They are made once, where a call is accepted; every
// stage below takes them as these types and never decides them again.
#pragma once

namespace quorvex {

// Spontaneous-rate class of the fibre: its synapse rests at 0.1 (low), 5 (medium) or
// 100 (high) spikes/s.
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

}  // namespace quorvex
