// The three-store exponential adaptation stage at the input rate.
//
// Each drive sample px[i] sets the immediate permeability through a soft rectifier,
// ln(1 + e^x) of x = driveScale * px[i]; the immediate and local concentrations then
// advance one forward-Euler step of samplePeriod seconds, and the release rate
// immediatePermeability * immediateConcentration is the stage's output. A step that
// would drive the immediate store below zero is replaced by the steady state that
// belongs to the current permeability.
#pragma once

#include <span>

#include "synapse/synapse_parameters.h"

namespace quorvex {

// The stage for one run: its coefficients (derived once from cf, the class and the
// form), its sample period, and the state that flows from block to block (it starts at
// rest, and reset() puts it back there). Any split of the drive into blocks gives the
// same rates, bit for bit.
class ExponentialStage {
public:
    ExponentialStage(const SynapseParameters& coefficients, const StoreState& rest, double samplePeriod)
        : coefficients_(coefficients), rest_(rest), state_(rest), samplePeriod_(samplePeriod) {}
    void reset() { state_ = rest_; }
    // One release rate per sample of px into out (at least as long).
    void process(std::span<const double> px, std::span<double> out);
    const StoreState& state() const { return state_; }

private:
    SynapseParameters coefficients_;
    StoreState rest_;
    StoreState state_;
    double samplePeriod_;
};

// Runs the stage over all samples of px in one pass (repetitions end to end, the state
// flows on without reset) and writes one rate per sample to expStageOut, which must be
// at least as long as px. `state` starts at the rest state and is updated in place.
void runExponentialStage(const SynapseParameters& parameters, StoreState& state,
                         std::span<const double> px, double samplePeriod,
                         std::span<double> expStageOut);

}  // namespace quorvex
