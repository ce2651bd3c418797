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

// Runs the stage over all samples of px in one pass (repetitions end to end, the state
// flows on without reset) and writes one rate per sample to expStageOut, which must be
// at least as long as px. `state` starts at the rest state and is updated in place.
void runExponentialStage(const SynapseParameters& parameters, StoreState& state,
                         std::span<const double> px, double samplePeriod,
                         std::span<double> expStageOut);

}  // namespace quorvex
