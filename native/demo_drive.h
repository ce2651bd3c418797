// The built-in default stimulus: what an inner-hair-cell stage might give for a 50 ms,
// 1 kHz tone burst.
//
// 150 ms at 100 kHz per repetition: 25 ms of silence, the burst with 2.5 ms
// raised-cosine ramps, then silence. During the burst the drive is a 1 kHz sinusoid of
// 5 mV on a 2 mV offset (in the model's drive units), both shaped by the envelope.
// The MATLAB/Octave demo builds the same drive.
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
inline constexpr double demoToneAmplitude = 0.005;
inline constexpr double demoToneOffset = 0.002;

// One repetition of the demo drive, sample i at time i * demoSamplePeriod.
std::vector<double> demoStimulus();

// nrep repetitions of it, end to end.
std::vector<double> demoDrive(std::int64_t nrep);

}  // namespace quorvex::native
