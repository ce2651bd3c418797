/*
 * Scales samples to pascals and works out from their RMS whether the calibration puts them too
 * high. Both steps must be given the same fullScaleDb.
 */
#include "files/sound_calibration.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "periphery/sound_input.h"

namespace quorvex::files {

double pascalsPerFullScale(double fullScaleDb) {
    return periphery::referencePressurePa * std::pow(10.0, fullScaleDb / 20);
}

// Works in place, so a second call would scale the samples again.
void calibrateToPascals(std::span<double> samples, double fullScaleDb) {
    const double pascalsPerUnit = pascalsPerFullScale(fullScaleDb);
    for (double& x : samples) x *= pascalsPerUnit;
}

std::optional<FullScaleExcess> fullScaleExcess(std::span<const double> pascals, double fullScaleDb) {
    // The same level, of the same samples, that the front end checks.
    return fullScaleExcessOfRms(periphery::rootMeanSquare(pascals), fullScaleDb);
}

std::optional<FullScaleExcess> fullScaleExcessOfRms(double rms, double fullScaleDb) {
    // Silence and a NaN RMS count as no excess.
    if (!(rms > 0) || periphery::levelDbOf(rms) <= periphery::highestLevelDb) return std::nullopt;
    const double level = periphery::levelDbOf(rms);
    FullScaleExcess excess;
    // RMS 0.5 at 150 is 143.98 dB, 3.98 too high: 146.02 becomes 146.0. Rounding to nearest could
    // exceed the limit.
    excess.highestFullScaleDb = std::floor((fullScaleDb - (level - periphery::highestLevelDb)) * 10) / 10;
    char text[128];
    // Reads each text back and adds decimals until the printed number itself is above the limit.
    for (int digits = 1; digits <= 16; ++digits) {
        std::snprintf(text, sizeof text, "%.*f", digits, level);
        if (std::strtod(text, nullptr) > periphery::highestLevelDb) break;
    }
    excess.levelText = text;
    return excess;
}

}  // namespace quorvex::files
