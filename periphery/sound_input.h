// The sound as it enters the front end: checked, scaled to a level, brought to the
// model's rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native/resample.h"

namespace quorvex::periphery {

// The reference pressure of dB SPL, pascals.
inline constexpr double referencePressurePa = 20e-6;
// The levels a sound may be scaled to, dB SPL (and the loudest a sound in pascals may be).
inline constexpr double lowestLevelDb = -20.0;
inline constexpr double highestLevelDb = 140.0;
// The largest p or q of the sound's rate conversion: the filter then holds at most
// 2 * 10 * 131072 + 1 taps (about 21 MB). Every whole rate up to 131072 Hz fits, and the
// usual higher ones (176400, 192000, 384000 Hz).
inline constexpr std::size_t largestRateFactor = 131072;

// The lowest sound rate taken, Hz: twice the lowest CF (80 Hz). A sound holds nothing
// above half its rate, so a slower one (a header that says 1 Hz, which would also be
// brought up to the model's rate by a factor of 100 000) drives no CF of any run.
inline constexpr double lowestSoundRate = 160.0;

// The shortest text that reads back as the value, for messages: a level a hair past a
// bound (140.0001) is not shown as the bound; NaN, Inf and -Inf as every face names them.
std::string exactly(double value);

// The RMS of the sound in pascals, computed without overflow for any finite samples.
double rootMeanSquare(std::span<const double> sound);
// 20 log10(rms / 20 uPa); -Inf for silence.
double levelDbOf(double rmsPa);

// The ratio p / q, in lowest terms, that takes soundRate to modelRate (a whole number of
// Hz). soundRate must be positive, finite and a whole number of millihertz (to 1e-9); otherwise
// HostError quorvex:soundRate:invalid. A rate below lowestSoundRate is HostError
// quorvex:soundRate:tooLow.
native::ResampleRatio modelRateRatio(double soundRate, double modelRate);

// The samples at the model's rate (1 / samplePeriod) of a sound of `frames` samples at
// soundRate Hz, as the front end makes them, saturating at the largest size: a sound's
// size known before it is read or prepared. The rate is checked as modelRateRatio checks it.
std::size_t modelSamplesOf(std::uint64_t frames, double soundRate, double samplePeriod);

// What the checks and the scale of a sound need of its samples, gathered in two passes
// over them in time order, whole or a block at a time (the same values however the blocks
// fall): the first finds the samples that are not finite, the largest magnitude and the
// plain sum of squares; the second, after it, the squares scaled by that magnitude, the
// sum rootMeanSquare takes, so that rms() is its value bit for bit.
class SoundLevel {
public:
    void firstPass(std::span<const double> block);
    // Whether the second pass is wanted: a sound of finite samples not all zero.
    bool needsSecondPass() const { return !firstNonFinite && largest_ > 0; }
    void secondPass(std::span<const double> block);

    std::uint64_t samples() const { return samples_; }
    // The position (from 1) of the first sample that is not finite, and its value.
    std::optional<std::uint64_t> firstNonFinite;
    double nonFiniteValue = 0;
    double rms() const;          // rootMeanSquare of the samples (once both passes are done)
    double plainRms() const;     // sqrt(sum x^2 / n), summed in order without scaling

private:
    std::uint64_t samples_ = 0;
    double largest_ = 0, scaledSquares_ = 0, squares_ = 0;
};

// The level of a sound held whole: both passes over it.
SoundLevel soundLevelOf(std::span<const double> sound);

// The checks of a sound that need none of its samples: the model's rate, the sound's
// rate and the level asked for, as checkedSoundScale makes them.
void checkSoundSettings(double soundRate, double samplePeriod, std::optional<double> levelDb);

// Every check of a sound before any of it is used: the rate, the level asked for, the
// samples (finite; at least one model sample long), and what scaling needs. Returns the
// factor the sound is multiplied by: levelDb's RMS over the sound's, or 1 without a level.
double checkedSoundScale(std::span<const double> sound, double soundRate, double samplePeriod,
                         std::optional<double> levelDb);
// The same from the sound's level, gathered in passes over it (a sound never whole).
double checkedSoundScale(const SoundLevel& level, double soundRate, double samplePeriod,
                         std::optional<double> levelDb);

// The sound times `scale`, at the model's rate (1 / samplePeriod): resampled by the ratio
// from modelRateRatio, or copied when the rates agree.
std::vector<double> soundAtModelRate(std::span<const double> sound, double soundRate, double samplePeriod,
                                     double scale);

}  // namespace quorvex::periphery
