/*
 * Steps a chain of three stores forward one drive sample at a time and writes the release rate.
 * Each pass turns px[i] into a permeability, moves both concentrations, corrects an overshoot and
 * then forms the output, in that order. The two concentrations in `state` are the only memory
 * between samples, so process() can take a run block by block.
 */
#include "synapse/exponential_stage.h"

#include <cassert>
#include <cmath>

#include "synapse/synapse_constants.h"

namespace quorvex {

void runExponentialStage(const ExponentialStageCoefficients& p, ExponentialStageState& state, std::span<const double> px,
                         double samplePeriod, std::span<double> expStageOut) {
    assert(expStageOut.size() >= px.size());
    // Same on every sample: formed once.
    const double permeabilityPerSoftDrive = p.permeabilitySlope / p.driveScale;
    const double immediateStep = samplePeriod / p.immediateVolume;
    const double localStep = samplePeriod / p.localVolume;

    for (std::size_t i = 0; i < px.size(); ++i) {
        const double x = p.driveScale * px[i];
        // Soft rectifier; at the bound and above (or NaN) ln(1 + e^x) equals x in doubles.
        const double softDrive = x < softplusLinearBound ? std::log(std::exp(x) + 1) : x;
        const double immediatePermeability = permeabilityPerSoftDrive * softDrive;

        // Both updates must read the values from before the step: with the new immediate
        // concentration in the local update, the rates would change.
        const double prevImmediate = state.immediateConcentration;
        const double prevLocal = state.localConcentration;
        state.immediateConcentration =
            prevImmediate + immediateStep * (-immediatePermeability * prevImmediate +
                                             p.localPermeability * (prevLocal - prevImmediate));
        state.localConcentration =
            prevLocal + localStep * (-p.localPermeability * (prevLocal - prevImmediate) +
                                     p.globalPermeability * (p.globalConcentration - prevLocal));

        // Recovery: a step that overshoots below zero lands on the steady state of the
        // current permeability instead.
        if (state.immediateConcentration < 0) {
            // In a steady state one flow crosses the three permeabilities in series, so it equals
            // globalConcentration / recoveryResistance; dividing by immediatePermeability gives
            // the concentration. The local store is set second because it is computed from the new
            // immediate one.
            const double recoveryResistance =
                1 / p.globalPermeability + 1 / p.localPermeability + 1 / immediatePermeability;
            state.immediateConcentration = p.globalConcentration / (immediatePermeability * recoveryResistance);
            state.localConcentration = state.immediateConcentration *
                                       (immediatePermeability + p.localPermeability) / p.localPermeability;
        }
        expStageOut[i] = state.immediateConcentration * immediatePermeability;
    }
}

void ExponentialStage::process(std::span<const double> px, std::span<double> out) {
    runExponentialStage(coefficients_, state_, px, samplePeriod_, out);
}

}  // namespace quorvex
