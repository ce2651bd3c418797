/*
 * Solves for the stage's volumes, permeabilities, global concentration and rectifier scaling from
 * target rates and time constants. The class gain and the rates come first, then the resistances
 * (concentration over rate), the volumes, the remaining permeabilities, and last the rest state
 * and drive scaling. Each step reads results already stored in the derivation struct, so the order
 * of the assignments matters.
 */
#include "synapse/exponential_stage.h"

#include <cmath>

#include "synapse/synapse_constants.h"

namespace quorvex {

namespace {

// Caps a gain with a strict comparison, so that a NaN passes unchanged.
double capped(double gain, double cap) { return gain > cap ? cap : gain; }

// How far a unit drive raises the immediate permeability, by class.
double classGainFor(double cf, FiberClass fiberClass) {
    switch (fiberClass) {
        case FiberClass::high:
            return capped(std::pow(highGainBase, highGainSlope * cf / highGainCfUnit + highGainOffset), highGainCap);
        case FiberClass::medium:
            return capped(mediumGainFactor * (gainPerHz * cf) + mediumGainOffset, mediumGainCap);
        case FiberClass::low:
            break;
    }
    // The low class leaves the switch to arrive here, so every path through the function returns a
    // value.
    return capped(lowGainFactor * (gainPerHz * cf) + lowGainOffset, lowGainCap);
}

// The rest-state volume estimate from one adaptation component of amplitude a and
// exponent e, the other component having exponent f.
double immediateVolumeEstimate(const ExponentialStageDerivation& s, double globalConcentration, double a, double e,
                               double f) {
    // Reads restPermeability, restResistance and steadyResistance from s, so these must be set
    // before the call. Swapping the two components gives a second estimate of the same volume.
    return (1 - peakPermeability / s.restPermeability) /
           (s.restResistance * (a * (e - f) / globalConcentration / peakPermeability +
                                f / s.restPermeability / s.restResistance -
                                f / peakPermeability / s.steadyResistance));
}

}  // namespace

ExponentialStageDerivation deriveExponentialStageDerivation(double cf, FiberClass fiberClass, PowerLaw powerLaw) {
    ExponentialStageDerivation s;
    ExponentialStageCoefficients& p = s.coefficients;

    s.classGain = classGainFor(cf, fiberClass);
    s.permeabilityRise = permeabilityRiseScale * (permeabilityRiseFraction * s.classGain) * peakPermeability;
    s.steadyRate = steadyRateAtZeroCf * (cf / steadyRateCfUnit + 1);
    const double restRateFactor = powerLaw == PowerLaw::exact ? restRateFactorExact : restRateFactorApproximate;
    s.restRate = restRateFactor * spontaneousRate(fiberClass);

    s.peakRate = peakToSteadyRatio * s.steadyRate;
    s.fastAmplitude = (s.peakRate - s.steadyRate) * amplitudeRatio / (amplitudeRatio + 1);
    // The remainder, so that the two amplitudes add up to the whole drop from peak to steady rate:
    // at 1000 Hz, 2073.45 splits into 1777.24 and 296.21.
    s.slowAmplitude = s.peakRate - s.steadyRate - s.fastAmplitude;
    // Chosen so that the rest concentration, restRate / restPermeability, equals peakRate /
    // peakPermeability; a jump to peakPermeability then starts the release at peakRate.
    s.restPermeability = peakPermeability / s.peakRate * s.restRate;
    // Needs restRate below steadyRate: the last factor of the divisor is zero when they are equal
    // and negative beyond that.
    p.globalConcentration = s.restRate * (s.peakRate - s.restRate) /
                            (s.peakRate * s.restPermeability * (1 - s.restRate / s.steadyRate));
    s.restResistance = p.globalConcentration / s.restRate;
    s.steadyResistance = p.globalConcentration / s.steadyRate;
    s.fastExponent = -1.0 / fastTimeConstant;
    s.slowExponent = -1.0 / slowTimeConstant;

    s.immediateVolumeFast =
        immediateVolumeEstimate(s, p.globalConcentration, s.fastAmplitude, s.fastExponent, s.slowExponent);
    s.immediateVolumeSlow =
        immediateVolumeEstimate(s, p.globalConcentration, s.slowAmplitude, s.slowExponent, s.fastExponent);
    p.immediateVolume = (s.immediateVolumeFast + s.immediateVolumeSlow) / 2.0;

    // Both exponents are negative, so their product is positive; the sum on the next line is
    // negated to be positive too.
    s.resistanceTimeProduct = s.steadyResistance / s.fastExponent / s.slowExponent;
    s.resistanceTimeSum = -(s.fastExponent + s.slowExponent) * s.resistanceTimeProduct;
    s.localVolumeFactor = s.resistanceTimeProduct * peakPermeability / p.immediateVolume;
    s.immediateTimeScale = p.immediateVolume / peakPermeability;
    s.innerResistance = s.steadyResistance - 1 / peakPermeability;
    p.localPermeability =
        ((s.resistanceTimeSum - s.immediateTimeScale * s.innerResistance) / s.localVolumeFactor - 1) *
        peakPermeability;
    // innerResistance is the steady resistance without the release step, so taking off the local
    // store's share leaves the global one: 6.4386 - 1 / 0.27165 = 2.7574, whose inverse is 0.3627.
    p.globalPermeability = 1 / (s.innerResistance - 1 / p.localPermeability);
    p.localVolume = s.localVolumeFactor * p.localPermeability * p.globalPermeability;

    s.rest.immediateConcentration = s.restRate / s.restPermeability;
    s.rest.localConcentration =
        s.rest.immediateConcentration * (s.restPermeability + p.localPermeability) / p.localPermeability;

    // The rectifier's scaling. permeabilityRise is positive for every cf of the model's
    // range, so the unit-drive permeability is always defined.
    s.unitDrivePermeability = s.permeabilityRise + s.restPermeability;
    // The rectifier gives ln 2 at px = 0 for restPermeability, so a unit drive needs ln 2 times
    // the ratio of the two permeabilities.
    s.unitDriveSoftplus = std::log(2.0) * s.unitDrivePermeability / s.restPermeability;
    // Inverts ln(1 + e^x). From the bound up the value is its own inverse, and a large one such as
    // 782 would overflow std::exp.
    p.driveScale = s.unitDriveSoftplus < softplusLinearBound ? std::log(std::exp(s.unitDriveSoftplus) - 1)
                                                             : s.unitDriveSoftplus;
    // Makes permeabilitySlope / driveScale equal restPermeability / ln 2, the factor the stage
    // applies to the rectified drive.
    p.permeabilitySlope = s.restPermeability / std::log(2.0) * p.driveScale;
    return s;
}

std::pair<ExponentialStageCoefficients, ExponentialStageState> deriveExponentialStageCoefficients(double cf, FiberClass fiberClass,
                                                                 PowerLaw powerLaw) {
    const ExponentialStageDerivation s = deriveExponentialStageDerivation(cf, fiberClass, powerLaw);
    return {s.coefficients, s.rest};
}

}  // namespace quorvex
