/*
 * Builds the tone burst sample by sample, and longer drives by appending copies of that one
 * repetition, so each burst starts at the same phase.
 */
#include "native/demo_drive.h"

#include <cmath>
#include <numbers>

namespace quorvex::native {

std::vector<double> demoStimulus() {
    // The quotient may fall just under 15000 in floating point, where truncation would lose a
    // sample.
    const auto samples = static_cast<std::size_t>(std::lround(demoStimulusDuration / demoSamplePeriod));
    std::vector<double> px(samples, 0.0);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) * demoSamplePeriod - demoToneOnset;  // s into the tone
        if (t < 0 || t >= demoToneDuration) {
            continue;
        }
        double envelope = 1.0;
        if (t < demoRampDuration) {
            envelope = 0.5 * (1 - std::cos(std::numbers::pi * t / demoRampDuration));
        }
        if (t >= demoToneDuration - demoRampDuration) {
            // Mirrors the rise: 1.25 ms before the end gives 0.5.
            envelope = 0.5 * (1 - std::cos(std::numbers::pi * (demoToneDuration - t) / demoRampDuration));
        }
        px[i] = envelope * (demoToneAmplitude * std::sin(2 * std::numbers::pi * demoToneFrequency * t) + demoToneOffset);
    }
    return px;
}

std::vector<double> demoDrive(std::int64_t nrep) {
    const std::vector<double> one = demoStimulus();
    std::vector<double> px;
    // A negative count cast to size_t would be huge; clamped to 0, it yields an empty drive.
    px.reserve(one.size() * static_cast<std::size_t>(nrep > 0 ? nrep : 0));
    for (std::int64_t r = 0; r < nrep; ++r) {
        px.insert(px.end(), one.begin(), one.end());
    }
    return px;
}

}  // namespace quorvex::native
