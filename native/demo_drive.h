// The built-in default stimulus: what an inner-hair-cell stage might give for a 50 ms,
// 1 kHz tone burst.
//
// 150 ms at 100 kHz per repetition: 25 ms of silence, the burst with 2.5 ms
// raised-cosine ramps, then silence. During the burst the drive is a 1 kHz sinusoidal
// potential of 3 mV on a DC of 1 mV, both following the envelope. The MATLAB/Octave
// demo (quorvex_demo.m) builds the same drive, value for value.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvex::native {

inline constexpr double demoSamplePeriod = 1e-5;   // s (100 kHz)
inline constexpr double demoStimulusDuration = 0.15;  // s per repetition
inline constexpr double demoToneOnset = 0.025;     // s
inline constexpr double demoToneDuration = 0.05;   // s
inline constexpr double demoRampDuration = 0.0025; // s
inline constexpr double demoToneFrequency = 1000;  // Hz
inline constexpr double demoToneAmplitude = 3e-3;  // V
inline constexpr double demoToneOffset = 1e-3;     // V
inline constexpr int demoRepetitions = 50;

// One repetition of the demo drive, sample i at time i * demoSamplePeriod.
std::vector<double> demoStimulus();

// nrep repetitions of it, end to end.
std::vector<double> demoDrive(std::int64_t nrep);

}  // namespace quorvex::native
