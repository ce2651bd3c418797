// Constants and rest state of the exponential (three-store) adaptation stage.
//
// From the characteristic frequency, the spontaneous rate and the power-law form, the
// model derives once per run the volumes, permeabilities and global concentration of a
// chain of three stores (global -> local -> immediate), and the scaling of the soft
// rectifier that turns the drive px into the immediate permeability. The derivation is
// calibrated so that:
//   - at px = 0 the stage rests at restRate,
//   - a step of the immediate permeability to peakPermeability gives a release that
//     starts at peakRate and settles at steadyRate along two exponentials (2 ms and
//     60 ms, amplitudes 6 : 1),
//   - at px = 1 the immediate permeability is unitDrivePermeability.
#pragma once

#include <utility>

namespace quorvex {

// Derived once per run; read-only afterwards. Rates in spikes/s, times in s; volumes,
// permeabilities and concentrations in the model's own consistent units (permeability
// x concentration = rate, volume / permeability = time).
struct SynapseParameters {
    // Read by the exponential stage.
    double immediateVolume = 0.0;
    double localVolume = 0.0;
    double localPermeability = 0.0;   // local -> immediate store
    double globalPermeability = 0.0;  // global -> local store
    double globalConcentration = 0.0; // constant
    double driveScale = 0.0;          // applied to px before the soft rectifier
    double permeabilitySlope = 0.0;   // with driveScale, rectified drive -> permeability

    // Intermediate quantities, kept for inspection.
    double classGain = 0.0;
    double peakPermeability = 0.0;
    double permeabilityRise = 0.0;
    double steadyRate = 0.0;
    double restRate = 0.0;
    double fastTimeConstant = 0.0;  // s
    double slowTimeConstant = 0.0;  // s
    double amplitudeRatio = 0.0;
    double peakToSteadyRatio = 0.0;
    double peakRate = 0.0;
    double fastAmplitude = 0.0;
    double slowAmplitude = 0.0;
    double restPermeability = 0.0;
    double restResistance = 0.0;
    double steadyResistance = 0.0;
    double fastExponent = 0.0;  // 1/s
    double slowExponent = 0.0;  // 1/s
    double immediateVolumeFast = 0.0;
    double immediateVolumeSlow = 0.0;
    double resistanceTimeProduct = 0.0;
    double resistanceTimeSum = 0.0;
    double localVolumeFactor = 0.0;
    double immediateTimeScale = 0.0;
    double innerResistance = 0.0;
    double unitDrivePermeability = 0.0;
    double unitDriveSoftplus = 0.0;
};

// The two concentrations that evolve, sample by sample, in the exponential stage.
struct StoreState {
    double immediateConcentration = 0.0;
    double localConcentration = 0.0;
};

// Derives the stage's constants and its rest state. Defined for spontRate 100.0, 5.0
// or 0.1 and powerLawMode 1.0 or 0.0; for any other value the quantities that depend
// on it stay 0 (or become NaN), and nothing else is touched. Pure: no host, no error.
std::pair<SynapseParameters, StoreState> deriveSynapseParameters(double cf, double spontRate,
                                                                 double powerLawMode);

}  // namespace quorvex
