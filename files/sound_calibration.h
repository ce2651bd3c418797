// A sound format's samples (fractions of digital full scale) calibrated to pascals: a
// sample value of 1 stands for fullScaleDb dB SPL, 20 uPa x 10^(fullScaleDb / 20), so a
// sound of RMS 1 is at fullScaleDb. The tool (--full-scale-db), Python (full_scale_db)
// and quorvex::readSound calibrate through these and word the refusals in their own
// names.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quorvex::files {

// The calibrations taken: wide, since a recording's full scale may be far above any
// level it holds, but finite.
inline constexpr double lowestAllowedFullScaleDb = -20, highestAllowedFullScaleDb = 200;

// The pascals of a sample value of 1 at fullScaleDb.
double pascalsPerFullScale(double fullScaleDb);

// The samples times the pascals of a sample value of 1 at fullScaleDb.
void calibrateToPascals(std::span<double> samples, double fullScaleDb);

// A calibrated sound above the 140 dB SPL RMS the front end takes in pascals: its level,
// as text with the digits that show it above 140 (140.03, not 140.0), and the highest
// calibration that keeps it at 140, rounded down to 0.1 dB (below lowestAllowedFullScaleDb
// when none does).
struct FullScaleExcess {
    std::string levelText;
    double highestFullScaleDb = 0;
};
// The excess of the calibrated `pascals`, or nothing when the front end takes them.
std::optional<FullScaleExcess> fullScaleExcess(std::span<const double> pascals, double fullScaleDb);
// The same from their RMS (periphery::rootMeanSquare, or a SoundLevel's of passes over them).
std::optional<FullScaleExcess> fullScaleExcessOfRms(double rmsPa, double fullScaleDb);

}  // namespace quorvex::files
