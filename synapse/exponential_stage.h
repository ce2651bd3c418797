// The three-store exponential adaptation stage at the input rate.
//
// Each drive sample px[i] sets the immediate permeability through a soft rectifier,
// ln(1 + e^x) of x = driveScale * px[i]; the immediate and local concentrations then
// advance one forward-Euler step of samplePeriod seconds, and the release rate
// immediatePermeability * immediateConcentration is the stage's output. A step that
// would drive the immediate store below zero is replaced by the steady state that
// belongs to the current permeability.
//
// Its coefficients and rest state: from the characteristic frequency, the fibre class and the power-law form, the model
// derives once per run the volumes, permeabilities and global concentration of a chain
// of three stores (global -> local -> immediate), and the scaling of the soft rectifier
// that turns the drive px into the immediate permeability. The derivation is calibrated
// so that:
//   - at px = 0 the stage rests at restRate,
//   - a step of the immediate permeability to peakPermeability gives a release that
//     starts at peakRate and settles at steadyRate along two exponentials (2 ms and
//     60 ms, amplitudes 6 : 1),
//   - at px = 1 the immediate permeability is unitDrivePermeability.
// The fixed constants it starts from are in synapse_constants.h; the derivation
// is in exponential_stage_coefficients.cpp.
#pragma once

#include <span>
#include <utility>

#include "synapse/model_choices.h"

namespace quorvex {

// The coefficients the exponential stage reads, derived once per run and read-only
// afterwards. Volumes, permeabilities and concentrations are in the model's own
// consistent units (permeability x concentration = rate in spikes/s, volume /
// permeability = time in s).
struct ExponentialStageCoefficients {
    double immediateVolume = 0.0;
    double localVolume = 0.0;
    double localPermeability = 0.0;   // local -> immediate store
    double globalPermeability = 0.0;  // global -> local store
    double globalConcentration = 0.0; // constant
    double driveScale = 0.0;          // applied to px before the soft rectifier
    double permeabilitySlope = 0.0;   // with driveScale, rectified drive -> permeability
};

// The two concentrations that evolve, sample by sample, in the exponential stage.
struct ExponentialStageState {
    double immediateConcentration = 0.0;
    double localConcentration = 0.0;
};

// Every quantity of the derivation, in its order, for inspection: the tests check them
// against the worked example. The stage needs only `coefficients` and `rest`.
struct ExponentialStageDerivation {
    double classGain = 0.0;
    double permeabilityRise = 0.0;
    double steadyRate = 0.0;          // spikes/s
    double restRate = 0.0;            // spikes/s
    double peakRate = 0.0;            // spikes/s
    double fastAmplitude = 0.0;       // spikes/s
    double slowAmplitude = 0.0;       // spikes/s
    double restPermeability = 0.0;
    double restResistance = 0.0;
    double steadyResistance = 0.0;
    double fastExponent = 0.0;        // 1/s
    double slowExponent = 0.0;        // 1/s
    double immediateVolumeFast = 0.0; // the immediate volume from the fast component
    double immediateVolumeSlow = 0.0; // and from the slow one; they agree to ~1e-15
    double resistanceTimeProduct = 0.0;
    double resistanceTimeSum = 0.0;
    double localVolumeFactor = 0.0;
    double immediateTimeScale = 0.0;  // s
    double innerResistance = 0.0;
    double unitDrivePermeability = 0.0;
    double unitDriveSoftplus = 0.0;
    ExponentialStageCoefficients coefficients;
    ExponentialStageState rest;
};

// The whole derivation for a cf (Hz) in the model's range, 80 to 40000. Pure: no host,
// no error.
ExponentialStageDerivation deriveExponentialStageDerivation(double cf, FiberClass fiberClass, PowerLaw powerLaw);

// The stage's coefficients and its rest state.
std::pair<ExponentialStageCoefficients, ExponentialStageState> deriveExponentialStageCoefficients(double cf, FiberClass fiberClass,
                                                                 PowerLaw powerLaw);


// The stage for one run: its coefficients (derived once from cf, the class and the
// form), its sample period, and the state that flows from block to block (it starts at
// rest, and reset() puts it back there). Any split of the drive into blocks gives the
// same rates, bit for bit.
class ExponentialStage {
public:
    ExponentialStage(const ExponentialStageCoefficients& coefficients, const ExponentialStageState& rest, double samplePeriod)
        : coefficients_(coefficients), rest_(rest), state_(rest), samplePeriod_(samplePeriod) {}
    void reset() { state_ = rest_; }
    // One release rate per sample of px into out (at least as long).
    void process(std::span<const double> px, std::span<double> out);
    const ExponentialStageState& state() const { return state_; }

private:
    ExponentialStageCoefficients coefficients_;
    ExponentialStageState rest_;
    ExponentialStageState state_;
    double samplePeriod_;
};

// Runs the stage over all samples of px in one pass (repetitions end to end, the state
// flows on without reset) and writes one rate per sample to expStageOut, which must be
// at least as long as px. `state` starts at the rest state and is updated in place.
void runExponentialStage(const ExponentialStageCoefficients& coefficients, ExponentialStageState& state,
                         std::span<const double> px, double samplePeriod,
                         std::span<double> expStageOut);

}  // namespace quorvex
