/*
 * Runs sounds through the front end's public calls and, one level down, through HairCellStream,
 * and checks the potentials that come out. The drives are judged by relations, such as which CF
 * responds most or whether two routes agree, so a recalibrated hair cell need not break them.
 * Exact equality is asked where two routes should do the same arithmetic, and a tolerance where
 * the rate conversion differs. Lengths follow from the default model rate of 100 kHz: a 0.05 s
 * tone gives 5000 samples per CF.
 */
#include "periphery/front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "periphery/channel.h"
#include "periphery/test_sounds.h"

namespace quorvex {
namespace {

using periphery::testing::tone;

// The 0.0 start makes accumulate sum in double; an integer 0 would truncate at every step. An
// empty span gives 0 / 0, a NaN, so callers pass at least one sample.
double mean(std::span<const double> x) { return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size()); }

TEST(FrontEnd, CfsAboveTheSoundsNyquistFrequencyAreNamed) {
    // A non-empty says is a fragment to be found in the message, not the whole of it. In the
    // fourth case the CFs come unsorted: 8000, 4000.5 and 6000 lie above 4000 Hz and 125 does not,
    // hence 3 of 4, with the range given from lowest to highest.
    const struct {
        double rate;
        std::vector<double> cfs;
        const char* says;  // empty: no warning
    } cases[] = {
        {8000, {125, 1000, 4000}, ""},  // at the Nyquist frequency is not above it
        {44100, {125, 8000, 20000}, ""},
        {8000, {5000}, "the sound, sampled at 8000 Hz, holds nothing above its Nyquist frequency of 4000 Hz: the CF "
                       "5000 Hz is above it, and its fibres will fire at about their spontaneous rates. A sound "
                       "sampled at more than twice the highest CF drives every CF."},
        {8000, {8000, 125, 4000.5, 6000}, "4000 Hz: 3 of the 4 CFs, 4000.5 to 8000 Hz, are above it, and their fibres"},
        {22050, {12000}, "sampled at 22050 Hz, holds nothing above its Nyquist frequency of 11025 Hz: the CF 12000 Hz"},
    };
    for (const auto& c : cases) {
        const std::optional<HostWarning> said = cfsAboveNyquist(c.rate, c.cfs);
        if (std::string(c.says).empty()) {
            EXPECT_FALSE(said.has_value()) << c.rate << ": " << (said ? said->message : "");
        } else {
            // ASSERT rather than EXPECT: the lines below dereference said, which must hold a
            // warning by then.
            ASSERT_TRUE(said.has_value()) << c.rate;
            EXPECT_EQ(said->identifier, "quorvex:sound:cfAboveNyquist");
            EXPECT_NE(said->message.find(c.says), std::string::npos) << said->message;
        }
    }
}

// The settings leave levelDb empty, since a sound of all zeros cannot be scaled to a level and
// would be refused. 4410 samples at 44.1 kHz last 0.1 s, so each of the three CFs gets 10000.
TEST(FrontEnd, SilenceLeavesTheHairCellAtRest) {
    const std::vector<double> silence(4410, 0.0);
    const std::vector<double> cfs{100, 1000, 30000};
    const std::vector<double> px = innerHairCellPotential(silence, 44100, cfs, {});
    ASSERT_EQ(px.size(), 3u * 10000u);
    for (double v : px) EXPECT_NEAR(v, 0.0, 1e-15);
}

TEST(FrontEnd, ToneAtCfDrivesItsChannelMost) {
    FrontEndSettings settings;
    settings.levelDb = 50;
    const std::vector<double> sound = tone(4000, 1.0, 0.05, 48000);
    const std::vector<double> cfs{1000, 2000, 4000, 8000};
    const std::vector<double> px = innerHairCellPotential(sound, 48000, cfs, settings);
    const std::size_t samples = px.size() / cfs.size();
    ASSERT_EQ(samples, 5000u);
    std::vector<double> drive;
    for (std::size_t i = 0; i < cfs.size(); ++i) {
        // The mean depolarisation over the tone's second half.
        drive.push_back(mean(std::span<const double>(px).subspan(i * samples + samples / 2, samples / 2)));
    }
    // Index 2 is the 4000 Hz channel, the tone's own frequency.
    EXPECT_EQ(std::max_element(drive.begin(), drive.end()) - drive.begin(), 2);
    EXPECT_GT(drive[2], 0.0);
    EXPECT_GT(drive[2], 10 * drive[0]);
    // Louder is more, and a channel is what innerHairCellChannel gives.
    settings.levelDb = 70;
    const PreparedSound prepared = prepareSound(sound, 48000, settings);
    std::vector<double> loud(prepared.stapes.size());
    innerHairCellChannel(prepared, 4000, loud);
    // Both means cover the second half of the same tone, at 70 dB here and at 50 dB in drive[2];
    // the level does not change the length, so samples still fits.
    EXPECT_GT(mean(std::span<const double>(loud).subspan(samples / 2)), drive[2]);
    const std::vector<double> again = innerHairCellPotential(sound, 48000, std::vector<double>{4000}, settings);
    EXPECT_EQ(again, loud);
}

// A channel made block by block is the channel made whole, bit for bit, whatever the
// blocks (across the nonlinear cochlea's delay and the passes' own blocks too); restart
// makes its first samples again, and a block past the sound's end is refused. Made for
// the sound's ear and pushed its stapes, it makes the same samples.
TEST(FrontEnd, AChannelInBlocksIsTheWholeChannel) {
    for (const Cochlea cochlea : {Cochlea::linear, Cochlea::nonlinear}) {
        FrontEndSettings settings;
        settings.cochlea = cochlea;
        settings.levelDb = 70;
        const PreparedSound prepared = prepareSound(tone(1000, 1.0, 0.06, 44100), 44100, settings);
        const std::size_t samples = prepared.stapes.size();
        // One CF below the 1 kHz tone, one at it and one above.
        for (const double cf : {125.0, 1000.0, 12000.0}) {
            SCOPED_TRACE(std::string(cochleaName(cochlea)) + " at " + std::to_string(cf));
            std::vector<double> whole(samples);
            innerHairCellChannel(prepared, cf, whole);
            periphery::HairCellStream stream(prepared, cf, periphery::hairCellConstantsOf(prepared));
            for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{2048}, std::size_t{5000}}) {
                // One stream serves every block size, so anything restart failed to clear would
                // carry over from the previous pass and spoil the comparison.
                stream.restart();
                // Filled with -1 so that a sample next never wrote fails the comparison instead of
                // passing as a plausible potential.
                std::vector<double> blocks(samples, -1.0);
                for (std::size_t from = 0; from < samples; from += block) {
                    // The last block is cut to what remains: of 6000 samples, blocks of 7 leave 1
                    // and blocks of 5000 leave 1000.
                    stream.next(std::span<double>(blocks).subspan(from, std::min(block, samples - from)));
                }
                EXPECT_EQ(blocks, whole) << "blocks of " << block;
                EXPECT_EQ(stream.made(), samples);
            }
            double past = 0;
            // The last pass has used up the sound, so even one more sample is past its end.
            EXPECT_THROW(stream.next({&past, 1}), std::invalid_argument);
            // Made for the ear and given the stapes block by block, it makes the same.
            periphery::HairCellStream pushed(periphery::earOf(prepared), cf, periphery::hairCellConstantsOf(cochlea));
            for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{2049}, std::size_t{5000}}) {
                pushed.restart();
                std::vector<double> blocks(samples, -1.0);
                for (std::size_t from = 0; from < samples; from += block) {
                    const std::size_t n = std::min(block, samples - from);
                    pushed.next(std::span<const double>(prepared.stapes).subspan(from, n),
                                std::span<double>(blocks).subspan(from, n));
                }
                EXPECT_EQ(blocks, whole) << "pushed blocks of " << block;
            }
            // Two stapes samples for one output: the spans must be of equal length.
            EXPECT_THROW(pushed.next(std::span<const double>(prepared.stapes).first(2), {&past, 1}),
                         std::invalid_argument);
            // The two forms of next do not mix: a stream made for an ear has no stapes of its own
            // to read, and one made from a prepared sound is not to be pushed any.
            EXPECT_THROW(pushed.next({&past, 1}), std::invalid_argument);
            EXPECT_THROW(stream.next(std::span<const double>(prepared.stapes).first(1), {&past, 1}),
                         std::invalid_argument);
        }
    }
}

TEST(FrontEnd, TheSoundsRateDoesNotChangeTheDrive) {
    // The same 1 kHz tone given at 16, 44.1 and 100 kHz: once resampled, the drive at cf
    // 1 kHz has the same mean and the same peak over its steady part, to within the
    // converter's passband ripple.
    FrontEndSettings settings;
    settings.levelDb = 60;
    std::vector<std::vector<double>> drives;
    for (double rate : {16000.0, 44100.0, 100000.0}) {
        drives.push_back(innerHairCellPotential(tone(1000, 1.0, 0.1, rate), rate, std::vector<double>{1000}, settings));
    }
    // Samples 5000 to 8999, or 50 to 90 ms, skip the onset and the tone's end. At 100 samples a
    // cycle they hold 40 whole cycles, so no part cycle biases the mean.
    const auto steady = [](const std::vector<double>& px) { return std::span<const double>(px).subspan(5000, 4000); };
    for (const std::vector<double>& px : drives) {
        ASSERT_EQ(px.size(), 10000u);
        // The reference is the last drive, from the tone given at 100 kHz, already the model's
        // rate.
        const std::span<const double> a = steady(px), b = steady(drives.back());
        EXPECT_NEAR(mean(a) / mean(b), 1.0, 0.01);
        EXPECT_NEAR(*std::max_element(a.begin(), a.end()) / *std::max_element(b.begin(), b.end()), 1.0, 0.01);
    }
}

TEST(FrontEnd, RefusesCfsAndSpeciesItCannotHold) {
    const std::vector<double> sound(1000, 0.01);
    // Each cf lies just outside a limit, apart from the NaN, which fails every ordered comparison
    // and so slips through a check written as "below or above". At samplePeriod 1e-4 the model
    // runs at 10 kHz, and 0.4 of that lowers the upper limit to 4000 Hz.
    struct Case {
        double cf, samplePeriod;
        const char* message;
    } cases[] = {{79.9, 1e-5, "cf (= 79.9 Hz) must be between 80 Hz and 40 kHz\n"},
                 {40000.5, 1e-5, "cf (= 40000.5 Hz) must be between 80 Hz and 40 kHz\n"},
                 {std::nan(""), 1e-5, "cf (= nan Hz) must be between 80 Hz and 40 kHz\n"},
                 {4000.5, 1e-4, "cf (= 4000.5 Hz) must be between 80 Hz and 4000 Hz (0.4 of the model's rate)\n"}};
    for (const Case& c : cases) {
        FrontEndSettings settings;
        settings.samplePeriod = c.samplePeriod;
        try {
            // A valid CF comes first, so the refusal must come from checking the later ones too.
            innerHairCellPotential(sound, 1e5, std::vector<double>{1000, c.cf}, settings);
            // Reached only when nothing was thrown; without it an accepted cf would pass
            // unnoticed.
            ADD_FAILURE() << c.cf;
        } catch (const HostError& e) {
            EXPECT_EQ(e.identifier(), "quorvex:cf:outOfRange");
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_EQ(speciesNamed("human"), Species::human);
    EXPECT_EQ(speciesName(speciesNamed("cat")), "cat");
    try {
        speciesNamed("guinea pig");
        ADD_FAILURE();
    } catch (const HostError& e) {
        EXPECT_EQ(e.identifier(), "quorvex:species:unknown");
        EXPECT_NE(std::string(e.what()).find("cat or human"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvex
