// The fixed constants of the exponential (three-store) adaptation stage's calibration.
//
// Every value is used exactly as written here, digit for digit; the derivation in
// exponential_stage_coefficients.cpp combines them in a fixed order. Rates are in spikes/s, times in
// s, cf in Hz; gains, ratios and permeabilities are in the model's own units.
#pragma once

namespace quorvex {

// Class gain: how far a unit drive raises the immediate permeability, by class.
// High class: 10^(highGainSlope * cf / highGainCfUnit + highGainOffset), at most highGainCap.
inline constexpr double highGainBase = 10.0;
inline constexpr double highGainSlope = 0.29;      // decades per highGainCfUnit of cf
inline constexpr double highGainCfUnit = 1000.0;   // Hz
inline constexpr double highGainOffset = 0.7;      // decades at cf 0
inline constexpr double highGainCap = 800.0;       // reached above a cf of about 7596.86 Hz
// Medium class: mediumGainFactor * (gainPerHz * cf) + mediumGainOffset, at most mediumGainCap.
inline constexpr double mediumGainFactor = 4.0;
inline constexpr double mediumGainOffset = 0.2;
inline constexpr double mediumGainCap = 50.0;      // never reached below 40 kHz (40.2 there)
// Low class: lowGainFactor * (gainPerHz * cf) + lowGainOffset, at most lowGainCap.
inline constexpr double lowGainFactor = 0.1;
inline constexpr double lowGainOffset = 0.15;
inline constexpr double lowGainCap = 1.0;          // reached at cf 34000 Hz
inline constexpr double gainPerHz = 0.00025;       // 1/Hz, the linear gains' slope in cf

// Immediate permeability of the calibration step.
inline constexpr double peakPermeability = 0.6;
// permeabilityRise = permeabilityRiseScale * (permeabilityRiseFraction * classGain) * peakPermeability.
inline constexpr double permeabilityRiseScale = 20.0;
inline constexpr double permeabilityRiseFraction = 0.9272727272727272;  // 51/55, to the digits written

// steadyRate = steadyRateAtZeroCf * (cf / steadyRateCfUnit + 1): the adapted rate of the
// calibration step, which doubles from cf 0 to cf 10 kHz. The value is 300 pi to 12
// digits but differs from 300 pi in double precision in its last digits; the model uses
// it as written.
inline constexpr double steadyRateAtZeroCf = 942.4777960769385;  // spikes/s
inline constexpr double steadyRateCfUnit = 10000.0;              // Hz

// restRate = factor * spontaneous rate, by power-law form: the exponential stage rests
// above the fibre's resting synapse rate, which the power-law stage then brings down.
inline constexpr double restRateFactorExact = 5.0;
inline constexpr double restRateFactorApproximate = 4.1;

// The calibration step's adaptation: two exponentials of these time constants whose
// amplitudes stand as amplitudeRatio : 1, from a peak of peakToSteadyRatio x steadyRate.
inline constexpr double fastTimeConstant = 0.002;  // s
inline constexpr double slowTimeConstant = 0.06;   // s
inline constexpr double amplitudeRatio = 6.0;      // fast amplitude / slow amplitude
inline constexpr double peakToSteadyRatio = 3.0;   // peakRate / steadyRate

// Above this argument ln(1 + e^x) equals x in double precision: the soft rectifier, and
// the drive scale derived for it, return their argument unchanged.
inline constexpr double softplusLinearBound = 400.0;

}  // namespace quorvex
