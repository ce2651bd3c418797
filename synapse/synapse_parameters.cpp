#include "synapse/synapse_parameters.h"

#include <cmath>

namespace quorvex {

namespace {

// The rest-state volume estimate from one adaptation component of amplitude a and
// exponent e, the other component having exponent f.
double immediateVolumeEstimate(const SynapseParameters& s, double a, double e, double f) {
    return (1 - s.peakPermeability / s.restPermeability) /
           (s.restResistance * (a * (e - f) / s.globalConcentration / s.peakPermeability +
                                f / s.restPermeability / s.restResistance -
                                f / s.peakPermeability / s.steadyResistance));
}

// Caps a gain with a strict comparison, so that a NaN passes unchanged.
double capped(double gain, double cap) { return gain > cap ? cap : gain; }

}  // namespace

std::pair<SynapseParameters, StoreState> deriveSynapseParameters(double cf, double spontRate,
                                                                 double powerLawMode) {
    SynapseParameters s;

    // Class gain: how far a unit drive raises the immediate permeability.
    bool classDefined = false;
    if (spontRate == 100.0) {
        s.classGain = capped(std::pow(10.0, 0.29 * cf / 1000.0 + 0.7), 800.0);
        classDefined = true;
    }
    if (spontRate == 5.0) {
        s.classGain = capped(4.0 * (0.00025 * cf) + 0.2, 50.0);
        classDefined = true;
    }
    if (spontRate == 0.1) {
        s.classGain = capped(0.1 * (0.00025 * cf) + 0.15, 1.0);
        classDefined = true;
    }

    s.peakPermeability = 0.6;
    s.permeabilityRise = 20.0 * (0.9272727272727272 * s.classGain) * s.peakPermeability;
    s.steadyRate = 942.4777960769385 * (cf / 10000.0 + 1);

    bool modeDefined = false;
    if (powerLawMode == 1.0) {
        s.restRate = 5.0 * spontRate;
        modeDefined = true;
    }
    if (powerLawMode == 0.0) {
        s.restRate = 4.1 * spontRate;
        modeDefined = true;
    }

    s.fastTimeConstant = 0.002;
    s.slowTimeConstant = 0.06;
    s.amplitudeRatio = 6.0;
    s.peakToSteadyRatio = 3.0;
    s.peakRate = s.peakToSteadyRatio * s.steadyRate;
    s.fastAmplitude = (s.peakRate - s.steadyRate) * s.amplitudeRatio / (s.amplitudeRatio + 1);
    s.slowAmplitude = s.peakRate - s.steadyRate - s.fastAmplitude;
    s.fastExponent = -1.0 / s.fastTimeConstant;
    s.slowExponent = -1.0 / s.slowTimeConstant;

    StoreState rest;
    if (!modeDefined) {
        // No rest rate: the store constants and the rest state are undefined.
        return {s, rest};
    }

    s.restPermeability = s.peakPermeability / s.peakRate * s.restRate;
    s.globalConcentration = s.restRate * (s.peakRate - s.restRate) /
                            (s.peakRate * s.restPermeability * (1 - s.restRate / s.steadyRate));
    s.restResistance = s.globalConcentration / s.restRate;
    s.steadyResistance = s.globalConcentration / s.steadyRate;

    s.immediateVolumeFast = immediateVolumeEstimate(s, s.fastAmplitude, s.fastExponent, s.slowExponent);
    s.immediateVolumeSlow = immediateVolumeEstimate(s, s.slowAmplitude, s.slowExponent, s.fastExponent);
    s.immediateVolume = (s.immediateVolumeFast + s.immediateVolumeSlow) / 2.0;

    s.resistanceTimeProduct = s.steadyResistance / s.fastExponent / s.slowExponent;
    s.resistanceTimeSum = -(s.fastExponent + s.slowExponent) * s.resistanceTimeProduct;
    s.localVolumeFactor = s.resistanceTimeProduct * s.peakPermeability / s.immediateVolume;
    s.immediateTimeScale = s.immediateVolume / s.peakPermeability;
    s.innerResistance = s.steadyResistance - 1 / s.peakPermeability;
    s.localPermeability =
        ((s.resistanceTimeSum - s.immediateTimeScale * s.innerResistance) / s.localVolumeFactor - 1) *
        s.peakPermeability;
    s.globalPermeability = 1 / (s.innerResistance - 1 / s.localPermeability);
    s.localVolume = s.localVolumeFactor * s.localPermeability * s.globalPermeability;

    rest.immediateConcentration = s.restRate / s.restPermeability;
    rest.localConcentration =
        rest.immediateConcentration * (s.restPermeability + s.localPermeability) / s.localPermeability;

    // The rectifier's scaling needs a class gain and a non-negative rise; a NaN rise
    // (from a NaN cf) leaves every later quantity NaN whichever way it is formed.
    if (!classDefined || s.permeabilityRise < 0) {
        return {s, rest};
    }
    s.unitDrivePermeability = s.permeabilityRise + s.restPermeability;
    s.unitDriveSoftplus = std::log(2.0) * s.unitDrivePermeability / s.restPermeability;
    s.driveScale = s.unitDriveSoftplus < 400.0 ? std::log(std::exp(s.unitDriveSoftplus) - 1)
                                               : s.unitDriveSoftplus;
    s.permeabilitySlope = s.restPermeability / std::log(2.0) * s.driveScale;
    return {s, rest};
}

}  // namespace quorvex
