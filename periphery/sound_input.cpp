/*
 * Checks a sound and its settings, works out the factor that brings it to a wanted level, and
 * converts it to the model's sample rate. SoundLevel gathers count, peak and squares over one or
 * two passes; checkedSoundScale turns that into a factor or a refusal; soundAtModelRate applies
 * the factor while it resamples. The checks, the sample count and the conversion take their rate
 * ratio from modelRateRatio, so they agree on which rates are possible. Refusals are thrown as
 * HostError with an identifier and a message.
 */
#include "periphery/sound_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include "fiber/fiber_parameters.h"
#include "gateway/gateway.h"
#include "native/native_host.h"

namespace quorvex::periphery {

namespace {

using native::HostError;

// A value that is not finite as every face's messages show one: NaN, Inf or -Inf (the C
// library would write nan and inf).
std::optional<std::string> nonFiniteText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    return std::nullopt;
}

// The default %g keeps six significant digits, enough for most messages; callers pass "%.10g"
// where a rate's further digits matter, since 123456.7 would otherwise read 123457.
std::string shown(double value, const char* format = "%g") {
    if (std::optional<std::string> named = nonFiniteText(value)) return *named;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The model's rate in whole Hz, 10000 r; otherwise the synapse's own refusal.
double modelRateOf(double samplePeriod) {
    // Building the rate from the whole factor keeps it exact: a period of 1e-5 gives r = 10 and
    // 100000 Hz, without the rounding of 1 / samplePeriod.
    const std::optional<std::int64_t> upFactor = wholeUpFactor(samplePeriod);
    if (!upFactor) {
        throw HostError("quorvex:samplePeriod:notWholeRatio",
                        "samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 "
                        "for 100 kHz).\n");
    }
    return 10000.0 * static_cast<double>(*upFactor);
}

}  // namespace

// Gives the shortest text that reads back as the same double, so a level just over the limit shows
// as 140.00000000000003 and not as 140. std::to_chars writes no terminating zero, hence the length
// taken from written.ptr.
std::string exactly(double value) {
    if (std::optional<std::string> named = nonFiniteText(value)) return *named;
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

double rootMeanSquare(std::span<const double> sound) { return soundLevelOf(sound).rms(); }

// An RMS of zero gives minus infinity, so checkedSoundScale tests for rms > 0 before it calls
// this.
double levelDbOf(double rmsPa) { return 20.0 * std::log10(rmsPa / referencePressurePa); }

std::size_t modelSamplesOf(std::uint64_t frames, double soundRate, double samplePeriod) {
    const native::ResampleRatio ratio = modelRateRatio(soundRate, std::round(1 / samplePeriod));
    // A product beyond 64 bits would wrap to a small count, so the largest size stands in for it.
    // Otherwise the division rounds up: at 44100 Hz into 100000 Hz the ratio is 1000/441, and 442
    // frames give 1003 samples (1002.27 rounded up).
    if (frames > std::numeric_limits<std::uint64_t>::max() / ratio.p) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>((frames * ratio.p + ratio.q - 1) / ratio.q);
}

native::ResampleRatio modelRateRatio(double soundRate, double modelRate) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(soundRate > 0) || !std::isfinite(soundRate)) {
        throw HostError("quorvex:soundRate:invalid",
                        "soundRate (= " + shown(soundRate) + ") must be a positive, finite rate in Hz.\n");
    }
    if (soundRate < lowestSoundRate) {
        throw HostError("quorvex:soundRate:tooLow",
                        "the sound's sample rate, " + shown(soundRate, "%.10g") + " Hz, is below " +
                            shown(lowestSoundRate) + " Hz: it holds nothing above its Nyquist frequency of " +
                            shown(soundRate / 2, "%.10g") + " Hz, below 80 Hz, the lowest CF there is, so no fibre of "
                            "any run would hear it. Is its rate stated right?\n");
    }
    // The rates as whole numbers of millihertz (or coarser), so that p / q is exact.
    for (double unit = 1.0; unit <= 1000.0; unit *= 10.0) {
        // A rate within 1e-9 of a whole number of units counts as that number, so that
        // 1 / 1e-5, a hair off 100000, is 100000 Hz.
        const double scaled = std::nearbyint(soundRate * unit);
        // Below 9.0e15 a double still holds whole numbers exactly and the cast fits. A rate that
        // is not whole in this unit is tried in one ten times finer: 22050.5 Hz fails at 1 and
        // passes as 220505 tenths.
        if (scaled > 9.0e15 || std::fabs(soundRate * unit - scaled) > 1e-9 * scaled) continue;
        auto q = static_cast<std::uint64_t>(scaled);
        auto p = static_cast<std::uint64_t>(modelRate * unit);
        const std::uint64_t divisor = std::gcd(p, q);
        p /= divisor;
        q /= divisor;
        if (p <= largestRateFactor && q <= largestRateFactor) {
            return {static_cast<std::size_t>(p), static_cast<std::size_t>(q)};
        }
        // For a whole rate a finer unit multiplies both numbers by ten and reduces to the same
        // ratio, so going on would not help.
        break;
    }
    throw HostError("quorvex:soundRate:invalid",
                    "soundRate (= " + shown(soundRate, "%.10g") + " Hz) cannot be converted to the model's rate (" +
                        shown(modelRate) + " Hz): the ratio of the two, in lowest terms, must have a numerator and "
                        "denominator of at most " + std::to_string(largestRateFactor) +
                        " (any whole rate up to that many Hz does).\n");
}

// May be called block after block, as the sums carry over. The count goes up before the test, so
// firstNonFinite is counted from 1.
void SoundLevel::firstPass(std::span<const double> block) {
    for (const double v : block) {
        ++samples_;
        if (!firstNonFinite && !std::isfinite(v)) {
            firstNonFinite = samples_;
            nonFiniteValue = v;
        }
        largest_ = std::max(largest_, std::fabs(v));
        squares_ += v * v;
    }
}

// Needs firstPass() to have seen the whole sound, because largest_ must be final before anything
// is divided by it. For samples 3 and 4 the scaled sum is 0.5625 + 1 = 1.5625, and rms() gives 4
// sqrt(1.5625 / 2) = 3.54.
void SoundLevel::secondPass(std::span<const double> block) {
    // Scaled by the largest magnitude, so that squares neither overflow nor vanish.
    for (const double v : block) {
        const double r = v / largest_;
        scaledSquares_ += r * r;
    }
}

double SoundLevel::rms() const {
    // Silence and an empty sound end here, before the scaled sum, which a division by a zero peak
    // would have made NaN, is read.
    if (largest_ == 0 || samples_ == 0) return 0;
    // A sample that is not finite makes the scaled sum NaN.
    if (firstNonFinite) return std::numeric_limits<double>::quiet_NaN();
    return largest_ * std::sqrt(scaledSquares_ / static_cast<double>(samples_));
}

// Needs the first pass alone, but its squares are unscaled, so very large samples can overflow
// them; with no samples it is 0 / 0, NaN, where rms() gives 0.
double SoundLevel::plainRms() const { return std::sqrt(squares_ / static_cast<double>(samples_)); }

SoundLevel soundLevelOf(std::span<const double> sound) {
    SoundLevel level;
    level.firstPass(sound);
    if (level.needsSecondPass()) level.secondPass(sound);
    return level;
}

void checkSoundSettings(double soundRate, double samplePeriod, std::optional<double> levelDb) {
    const double modelRate = modelRateOf(samplePeriod);
    // Called only for its refusals; the ratio itself is not needed here.
    modelRateRatio(soundRate, modelRate);
    // The negated range also refuses a NaN level.
    if (levelDb && !(*levelDb >= lowestLevelDb && *levelDb <= highestLevelDb)) {
        throw HostError("quorvex:levelDb:outOfRange",
                        "levelDb (= " + exactly(*levelDb) + ") must be between -20 and 140 dB SPL.\n");
    }
}

double checkedSoundScale(std::span<const double> sound, double soundRate, double samplePeriod,
                         std::optional<double> levelDb) {
    // Settings are checked before the sound is read, so a bad one is refused without a pass over
    // the samples. The overload below checks them again because it can be called by itself with a
    // level gathered in blocks.
    checkSoundSettings(soundRate, samplePeriod, levelDb);
    return checkedSoundScale(soundLevelOf(sound), soundRate, samplePeriod, levelDb);
}

double checkedSoundScale(const SoundLevel& level, double soundRate, double samplePeriod,
                         std::optional<double> levelDb) {
    checkSoundSettings(soundRate, samplePeriod, levelDb);
    if (level.firstNonFinite) {
        throw HostError("quorvex:sound:notFinite",
                        nonFiniteRefusal("sound", static_cast<std::size_t>(*level.firstNonFinite), level.nonFiniteValue));
    }
    // The small slack absorbs rounding in the product. At 500000 Hz and a period of 1e-5 s, 5
    // samples are enough and 4 are refused; at 48000 Hz one is enough.
    const std::uint64_t samples = level.samples();
    // At least one model sample's worth of sound: n / soundRate >= samplePeriod.
    if (static_cast<double>(samples) < soundRate * samplePeriod * (1 - 1e-12) || samples == 0) {
        throw HostError("quorvex:sound:tooShort", "sound must last at least one model sample (" + shown(samplePeriod) +
                                                      " s): it holds " + std::to_string(samples) +
                                                      " samples at " + shown(soundRate) + " Hz.\n");
    }
    const double rms = level.rms();
    if (!levelDb) {
        // Without a level the samples are taken as pascals and left unscaled; silence is accepted
        // here, though not when a level is asked for.
        if (rms > 0 && levelDbOf(rms) > highestLevelDb) {
            throw HostError("quorvex:sound:tooLoud",
                            "sound is at " + shown(levelDbOf(rms), "%.1f") +
                                " dB SPL RMS as pascals, above 140 dB SPL: a sound must be in pascals, or "
                                "scaled by a level (levelDb).\n");
        }
        return 1.0;
    }
    // The wanted RMS pressure over the sound's own: 20 dB asks for ten times the reference
    // pressure, so a sound already at the reference gets 10. A zero RMS gives infinity, and a tiny
    // one can overflow to it; the test below refuses both before the factor is used.
    const double scale = referencePressurePa * std::pow(10.0, *levelDb / 20.0) / rms;
    if (rms == 0 || !std::isfinite(scale)) {
        throw HostError("quorvex:sound:silent",
                        "sound is silent (all zeros), so it cannot be scaled to a level of " + exactly(*levelDb) +
                            " dB SPL.\n");
    }
    return scale;
}

std::vector<double> soundAtModelRate(std::span<const double> sound, double soundRate, double samplePeriod,
                                     double scale) {
    const native::ResampleRatio ratio = modelRateRatio(soundRate, modelRateOf(samplePeriod));
    const auto scaledInto = [scale](std::span<const double> from, std::vector<double>& to) {
        to.assign(from.begin(), from.end());
        if (scale != 1.0) {
            for (double& v : to) v *= scale;
        }
    };
    std::vector<double> atModelRate;
    // In lowest terms equal numbers mean 1/1, so the sound needs scaling only and no filter.
    if (ratio.p == ratio.q) {
        scaledInto(sound, atModelRate);
        return atModelRate;
    }
    // Converted a block of outputs at a time from a window of the scaled sound around
    // them, so that no scaled copy of the whole sound is held beside it and the result.
    const std::vector<double> taps = native::resampleFilter(ratio.p, ratio.q);
    const std::vector<double> reversed(taps.rbegin(), taps.rend());
    atModelRate.resize(native::resampleLength(sound.size(), ratio));
    constexpr std::size_t blockOutputs = 4096;
    std::vector<double> window;
    for (std::size_t k = 0; k < atModelRate.size(); k += blockOutputs) {
        // The last block may be short: 10000 outputs go as 4096, 4096 and 1808.
        const std::size_t n = std::min(blockOutputs, atModelRate.size() - k);
        const native::ResampleInputs inputs = native::resampleInputsOf(k, n, sound.size(), ratio, taps.size());
        // The window holds inputs first up to but not including end, so its element 0 is
        // sound[inputs.first]; that offset is passed on with it to place the window within the
        // whole sound. Its storage is reused from block to block.
        scaledInto(sound.subspan(inputs.first, inputs.end - inputs.first), window);
        native::resampleOutputs(window, inputs.first, sound.size(), ratio, reversed, k,
                                std::span<double>(atModelRate).subspan(k, n));
    }
    return atModelRate;
}

}  // namespace quorvex::periphery
