#include "periphery/sound_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "periphery/sound_input.h"
#include "periphery/test_sounds.h"

namespace quorvex {
namespace {

using periphery::testing::tone;

// A tone with a click and some noise-like detail, so that every stage has something to do.
std::vector<double> sound(double seconds, double rate) {
    std::vector<double> s = tone(1000, 0.2, seconds, rate);
    for (std::size_t n = 0; n < s.size(); ++n) s[n] += 0.05 * std::sin(0.37 * static_cast<double>(n * n % 1009));
    if (s.size() > 100) s[100] += 1.0;
    return s;
}

std::vector<double> streamed(StapesStream& stream, std::size_t block) {
    std::vector<double> out(stream.samples(), -1.0);
    for (std::size_t from = 0; from < out.size(); from += block) {
        stream.next(std::span<double>(out).subspan(from, std::min(block, out.size() - from)));
    }
    return out;
}

// The stapes made block by block are prepareSound's, bit for bit, for each cochlea's
// middle ear, rate conversions up, down and none, a level or pascals, and blocks of one
// sample, a few, more than a pass and more than the sound; restart makes them again.
TEST(StapesStream, IsThePreparedSoundBitForBit) {
    const struct {
        const char* name;
        double rate, seconds;
        Cochlea cochlea;
        Species species;
        std::optional<double> levelDb;
        double samplePeriod;
    } cases[] = {
        {"nonlinear, 44.1 kHz, a level", 44100, 0.03, Cochlea::nonlinear, Species::cat, 65.0, 1e-5},
        {"linear, 44.1 kHz, a level", 44100, 0.03, Cochlea::linear, Species::cat, 65.0, 1e-5},
        {"nonlinear, human, 16 kHz, pascals", 16000, 0.05, Cochlea::nonlinear, Species::human, std::nullopt, 1e-5},
        {"linear, 100 kHz, no conversion", 100000, 0.02, Cochlea::linear, Species::cat, 40.0, 1e-5},
        {"nonlinear, 192 kHz down to 100 kHz", 192000, 0.01, Cochlea::nonlinear, Species::cat, 80.0, 1e-5},
        {"nonlinear, 48 kHz at 200 kHz", 48000, 0.01, Cochlea::nonlinear, Species::cat, 50.0, 5e-6},
        {"nonlinear, a few samples", 44100, 0.0002, Cochlea::nonlinear, Species::cat, 60.0, 1e-5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrontEndSettings settings;
        settings.cochlea = c.cochlea;
        settings.species = c.species;
        settings.levelDb = c.levelDb;
        settings.samplePeriod = c.samplePeriod;
        const std::vector<double> samples = sound(c.seconds, c.rate);
        const PreparedSound whole = prepareSound(samples, c.rate, settings);
        const SoundSource source = soundInMemory(samples, {}, c.rate);
        const SoundPlan plan = planSound(source, settings);
        EXPECT_EQ(plan.samples, whole.stapes.size());
        EXPECT_EQ(plan.warnings.size(), whole.warnings.size());
        StapesStream stream(plan, source);
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4099}, whole.stapes.size() + 5}) {
            stream.restart();
            EXPECT_EQ(streamed(stream, block), whole.stapes) << "blocks of " << block;
            EXPECT_EQ(stream.made(), whole.stapes.size());
        }
        double past = 0;
        EXPECT_THROW(stream.next({&past, 1}), std::invalid_argument);
    }
}

// Each channel of two is its own sound; a gain scales the samples as they are read.
TEST(StapesStream, ReadsEitherChannelAndAScaledSource) {
    FrontEndSettings settings;
    settings.levelDb = 70;
    const std::vector<double> left = sound(0.02, 44100), right = tone(3000, 0.1, 0.02, 44100);
    const SoundSource both = soundInMemory(left, right, 44100);
    for (const unsigned channel : {0u, 1u}) {
        const std::vector<double>& mine = channel == 0 ? left : right;
        StapesStream stream(planSound(both, settings, channel), both, channel);
        EXPECT_EQ(streamed(stream, 333), prepareSound(mine, 44100, settings).stapes) << "channel " << channel;
    }
    std::vector<double> louder = left;
    for (double& v : louder) v *= 3.5;
    settings.levelDb.reset();
    const SoundSource one = soundInMemory(left, {}, 44100);
    const SoundSource scaled = scaledSound(one, 3.5);
    StapesStream stream(planSound(scaled, settings), scaled);
    EXPECT_EQ(streamed(stream, 1000), prepareSound(louder, 44100, settings).stapes);
    EXPECT_THROW(planSound(one, settings, 1), std::invalid_argument);
    EXPECT_THROW(StapesStream(planSound(one, settings), soundInMemory(right, {}, 48000)), std::invalid_argument);
}

// The passes refuse what prepareSound refuses, in its words: the level's checks come from
// the first pass, the rate's and the level's range before any sample is read.
TEST(StapesStream, ThePlanRefusesWhatPrepareSoundRefuses) {
    std::vector<double> withNan = sound(0.01, 44100);
    withNan[37] = std::nan("");
    const std::vector<double> silence(4410, 0.0), loud(4410, 1e6), ok = sound(0.01, 44100);
    const struct {
        const char* name;
        const std::vector<double>* samples;
        double rate;
        std::optional<double> levelDb;
        const char* identifier;
    } cases[] = {
        {"silence given a level", &silence, 44100, 60.0, "quorvex:sound:silent"},
        {"a NaN", &withNan, 44100, 60.0, "quorvex:sound:notFinite"},
        {"pascals too loud", &loud, 44100, std::nullopt, "quorvex:sound:tooLoud"},
        {"a rate below 160 Hz", &ok, 100, 60.0, "quorvex:soundRate:tooLow"},
        {"a rate no ratio reaches", &ok, 44100.0004, 60.0, "quorvex:soundRate:invalid"},
        {"a level out of range", &ok, 44100, 150.0, "quorvex:levelDb:outOfRange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrontEndSettings settings;
        settings.levelDb = c.levelDb;
        std::string whole, passes;
        try {
            prepareSound(*c.samples, c.rate, settings);
        } catch (const HostError& error) {
            EXPECT_EQ(error.identifier(), c.identifier);
            whole = error.what();
        }
        try {
            planSound(soundInMemory(*c.samples, {}, c.rate), settings);
        } catch (const HostError& error) {
            EXPECT_EQ(error.identifier(), c.identifier);
            passes = error.what();
        }
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(passes, whole);
    }
}

// A source that ends before the frames it claims fails the pass that finds it, naming both.
TEST(StapesStream, ASourceShorterThanItClaimsIsRefused) {
    const std::vector<double> samples = sound(0.01, 44100);
    SoundSource source = soundInMemory(samples, {}, 44100);
    source.frames += 10;
    FrontEndSettings settings;
    settings.levelDb = 60;
    try {
        planSound(source, settings);
        ADD_FAILURE() << "a short source was planned";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("ended after 441 of the 451 samples"), std::string::npos)
            << error.what();
    }
    // Planned from the right length, then read from one that is short.
    const SoundPlan plan = planSound(soundInMemory(samples, {}, 44100), settings);
    SoundSource shorter = soundInMemory(std::span<const double>(samples).first(400), {}, 44100);
    shorter.frames = samples.size();
    StapesStream stream(plan, shorter);
    std::vector<double> out(stream.samples());
    EXPECT_THROW(stream.next(out), std::runtime_error);
}

// The stereo level rule's plain RMS and the scaled one, from the passes, as from the whole.
TEST(SoundLevel, PassesGiveTheWholeSoundsLevels) {
    const std::vector<double> samples = sound(0.05, 44100);
    const std::vector<periphery::SoundLevel> levels = soundLevels(soundInMemory(samples, {}, 44100));
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].rms(), periphery::rootMeanSquare(samples));
    double sum = 0;
    for (const double v : samples) sum += v * v;
    EXPECT_EQ(levels[0].plainRms(), std::sqrt(sum / static_cast<double>(samples.size())));
    EXPECT_EQ(levels[0].samples(), samples.size());
}

}  // namespace
}  // namespace quorvex
