/*
 * Drives the sound checks, the level scaling and the rate conversion through their public
 * functions. The refusals run from one table through checkedSoundScale and are told apart by
 * identifier and a piece of the message. The conversion tests take their ratio from modelRateRatio
 * or leave soundAtModelRate to find it. Results that should be the same arithmetic are compared
 * exactly, and those that pass through a logarithm or a filter get a tolerance.
 */
#include "periphery/sound_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "native/native_host.h"
#include "periphery/test_sounds.h"

namespace quorvex::periphery {
namespace {

using testing::amplitudeAt;
using testing::tone;

// One row of the refusal table: the four arguments of checkedSoundScale, then the identifier and a
// fragment of the message that the error must carry.
struct Refusal {
    const char* what;
    std::vector<double> sound;
    double soundRate;
    double samplePeriod;
    std::optional<double> levelDb;
    const char* identifier;
    const char* messagePart;
};

// Each row spoils one thing and leaves the rest acceptable, so the identifier shows which check
// answered.
TEST(SoundInput, RefusesWhatCannotBeHeard) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // At 1e5 Hz and a period of 1e-5 s these are 100 model samples, so a row that uses them is not
    // refused for its length.
    const std::vector<double> some(100, 0.01);
    const Refusal cases[] = {
        {"NaN named", {0.1, 0.2, nan, 0.3}, 1e5, 1e-5, 60.0, "quorvex:sound:notFinite",
         "sound must hold finite values: sample 3 is NaN.\n"},
        {"-Inf named", {0.1, -inf}, 1e5, 1e-5, std::nullopt, "quorvex:sound:notFinite", "sample 2 is -Inf"},
        {"level too high", some, 1e5, 1e-5, 140.5, "quorvex:levelDb:outOfRange", "between -20 and 140 dB SPL"},
        {"level too low", some, 1e5, 1e-5, -20.5, "quorvex:levelDb:outOfRange", "levelDb (= -20.5)"},
        {"level NaN", some, 1e5, 1e-5, nan, "quorvex:levelDb:outOfRange", "levelDb"},
        {"rate zero", some, 0, 1e-5, 60.0, "quorvex:soundRate:invalid", "positive, finite"},
        {"rate negative", some, -44100, 1e-5, 60.0, "quorvex:soundRate:invalid", "positive, finite"},
        {"rate Inf", some, inf, 1e-5, 60.0, "quorvex:soundRate:invalid", "positive, finite"},
        {"rate NaN", some, nan, 1e-5, 60.0, "quorvex:soundRate:invalid", "positive, finite"},
        {"rate without a small ratio", some, 44100.0001, 1e-5, 60.0, "quorvex:soundRate:invalid",
         "cannot be converted"},
        // A header's 1 Hz, and a hair under twice the lowest CF: no fibre hears them.
        {"rate 1 Hz", some, 1, 1e-5, 60.0, "quorvex:soundRate:tooLow",
         "the sound's sample rate, 1 Hz, is below 160 Hz: it holds nothing above its Nyquist frequency of 0.5 Hz"},
        {"rate under 160 Hz", some, 159.999, 1e-5, 60.0, "quorvex:soundRate:tooLow", "159.999 Hz, is below 160 Hz"},
        {"shorter than a model sample", {0.1}, 2e5, 1e-5, std::nullopt, "quorvex:sound:tooShort",
         "at least one model sample"},
        {"empty", {}, 1e5, 1e-5, std::nullopt, "quorvex:sound:tooShort", "holds 0 samples"},
        {"silent with a level", std::vector<double>(50, 0.0), 1e5, 1e-5, 40.0, "quorvex:sound:silent",
         "cannot be scaled to a level of 40 dB SPL"},
        {"raw 16-bit numbers as pascals", tone(1000, 30000, 0.01, 1e5), 1e5, 1e-5, std::nullopt,
         "quorvex:sound:tooLoud", "must be in pascals"},
        {"sample period not whole", some, 1e5, 3e-5, std::nullopt, "quorvex:samplePeriod:notWholeRatio",
         "1/(10000*r)"},
    };
    // The trace names the row in any failure below, since all rows share the same assertions.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Only the throw matters here, so the factor is dropped. An error of another type is
            // not caught below and fails the test as a whole.
            checkedSoundScale(c.sound, c.soundRate, c.samplePeriod, c.levelDb);
            ADD_FAILURE() << "accepted";
        } catch (const native::HostError& e) {
            EXPECT_EQ(e.identifier(), c.identifier);
            // Only a fragment is searched for, so the wording around it may change, while the
            // values and units quoted in the table may not.
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

TEST(SoundInput, AcceptsTheEdges) {
    // One model sample exactly; the level range's ends; a silent sound as it is.
    EXPECT_EQ(checkedSoundScale(std::vector<double>(2, 0.1), 2e5, 1e-5, std::nullopt), 1.0);
    // Five samples at the model's own rate are five model samples. The exact factor is left to the
    // next test; here the bounds themselves need only be accepted.
    EXPECT_GT(checkedSoundScale(std::vector<double>(5, 0.1), 1e5, 1e-5, -20.0), 0.0);
    EXPECT_GT(checkedSoundScale(std::vector<double>(5, 0.1), 1e5, 1e-5, 140.0), 0.0);
    // The lowest rate taken: twice the lowest CF.
    EXPECT_EQ(checkedSoundScale(std::vector<double>(5, 0.1), lowestSoundRate, 1e-5, std::nullopt), 1.0);
    EXPECT_EQ(checkedSoundScale(std::vector<double>(5, 0.0), 1e5, 1e-5, std::nullopt), 1.0);
}

TEST(SoundInput, ScalesToTheRmsLevel) {
    // 1 Pa RMS is 93.98 dB SPL.
    EXPECT_NEAR(levelDbOf(1.0), 93.9794, 1e-4);
    // An amplitude of 3 Pa is an RMS of about 2.12 Pa, or 100.5 dB SPL, so the levels below ask
    // for both attenuation and, at 140, amplification.
    const std::vector<double> sound = tone(1000, 3.0, 0.1, 1e5);
    for (double level : {-20.0, 0.0, 60.0, 93.9794000867, 140.0}) {
        const double scale = checkedSoundScale(sound, 1e5, 1e-5, level);
        // The RMS grows in proportion to the factor, so multiplying it stands for scaling every
        // sample and measuring again.
        EXPECT_NEAR(levelDbOf(rootMeanSquare(sound) * scale), level, 1e-9);
    }
    // The RMS neither overflows nor underflows for finite samples.
    EXPECT_NEAR(rootMeanSquare(std::vector<double>{1e300, -1e300}), 1e300, 1e286);
    // The RMS is sqrt((9 + 16) / 2) = 3.5355 in units of 1e-310, where a plain square would
    // underflow to zero. The quotient is compared with 1 because an absolute tolerance would
    // accept zero too.
    EXPECT_NEAR(rootMeanSquare(std::vector<double>{3e-310, 4e-310}) / 3.5355e-310, 1.0, 1e-4);
}

// The fractional rate shows the reduction: 8000.5 Hz to 10000 Hz is 8000500 to 10000000 in
// millihertz, and dividing both by 500 gives q = 16001 and p = 20000. The rates written as
// reciprocals of a period may miss the whole number by a rounding error and must still give the
// small ratio.
TEST(SoundInput, RatioToTheModelRateInLowestTerms) {
    struct Case {
        double soundRate, modelRate;
        std::size_t p, q;
    } cases[] = {
        {44100, 1e5, 1000, 441}, {16000, 1e5, 25, 4}, {1e5, 1e5, 1, 1},   {48000, 2e5, 25, 6},
        {192000, 1e5, 25, 48},   {8000.5, 1e4, 20000, 16001}, {10000, 1e4, 1, 1}, {1 / 1e-5, 1e5, 1, 1}, {1 / 2.2675736961451248e-05, 1e5, 1000, 441},
    };
    for (const Case& c : cases) {
        const native::ResampleRatio r = modelRateRatio(c.soundRate, c.modelRate);
        EXPECT_EQ(r.p, c.p) << c.soundRate;
        EXPECT_EQ(r.q, c.q) << c.soundRate;
    }
}

TEST(SoundInput, BringsTheSoundToTheModelRate) {
    // A 1 kHz tone at 16 kHz comes out at 100 kHz with its amplitude, scaled by 2, and
    // ceil(n * 25 / 4) samples long.
    const std::vector<double> sound = tone(1000, 0.5, 0.05, 16000);
    const std::vector<double> out = soundAtModelRate(sound, 16000, 1e-5, 2.0);
    // Adding 3 before the integer division by 4 rounds up: 800 samples give 5000, and 801 would
    // give 5007. It must hold before the next line trims both ends.
    ASSERT_EQ(out.size(), (sound.size() * 25 + 3) / 4);
    // Near the ends the filter reaches past the sound, which lowers the amplitude there. The 1000
    // outputs cut from each end are 10 ms each.
    std::vector<double> middle(out.begin() + 1000, out.end() - 1000);
    EXPECT_NEAR(amplitudeAt(middle, 0, 1000, 1e5), 1.0, 3e-3);  // the converter's passband ripple
    // At the model's own rate the samples are the sound's, scaled.
    const std::vector<double> same = soundAtModelRate(sound, 1e5, 1e-5, 3.0);
    ASSERT_EQ(same.size(), sound.size());
    // One multiplication and no filter lie between the two, so exact equality is right.
    EXPECT_EQ(same[7], 3.0 * sound[7]);
}

// Converted a block of outputs at a time, the sound at the model's rate is the whole
// scaled sound converted at once, bit for bit: up and down, over many blocks, and for
// sounds shorter than the filter.
TEST(SoundInput, TheConversionInBlocksIsTheWholeConversion) {
    const struct {
        double rate, samplePeriod, modelRate;
    } rates[] = {{44100, 1e-5, 1e5}, {16000, 1e-5, 1e5}, {192000, 1e-5, 1e5}, {8000.5, 1e-4, 1e4}};
    for (const auto [rate, samplePeriod, modelRate] : rates) {
        // The shortest duration gives about 13 samples at 44100 Hz and 2 at 8000.5 Hz, so the
        // filter overhangs both ends at once.
        for (const double seconds : {0.0003, 0.01, 0.3}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(seconds) + " s");
            std::vector<double> sound = tone(1234, 0.5, seconds, rate);
            // Small steps on every seventh sample (0.02 at n = 7, 0.04 at n = 14) break the tone's
            // smoothness, so an output computed from shifted inputs would differ clearly.
            for (std::size_t n = 0; n < sound.size(); n += 7) sound[n] += 0.01 * static_cast<double>(n % 5);
            const native::ResampleRatio ratio = modelRateRatio(rate, modelRate);
            std::vector<double> scaled = sound;
            // The factor goes on before the filter. Applied to the outputs instead, it would round
            // differently and the exact comparison would fail.
            for (double& v : scaled) v *= 1.5;
            std::vector<double> whole(native::resampleLength(scaled.size(), ratio));
            native::resampleWithFilter(scaled, ratio, native::resampleFilter(ratio.p, ratio.q), whole);
            EXPECT_EQ(soundAtModelRate(sound, rate, samplePeriod, 1.5), whole);
        }
    }
}

}  // namespace
}  // namespace quorvex::periphery
