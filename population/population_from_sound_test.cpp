// The population driven by a sound: its fibres are those of the drive matrix the front
// end makes, bit for bit, whatever the threads and slices; its refusals come first.
#include "population/population_from_sound.h"
#include "population/population_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <type_traits>

namespace quorvex {
namespace {

// 20 ms of a 1.5 kHz tone with a 2 kHz one on top, at 16 kHz, in pascals (about 60 dB SPL).
std::vector<double> twoTones() {
    std::vector<double> sound(320);
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        sound[i] = 0.02 * std::sin(2 * std::numbers::pi * 1500 * t) + 0.01 * std::sin(2 * std::numbers::pi * 2000 * t);
    }
    return sound;
}

PopulationSettings smallPopulation() {
    PopulationSettings s;
    s.cfs = {500, 1500, 4000};
    s.fibersPerClass = {1, 1, 2};
    s.nrep = 2;
    s.seed = 5;
    s.binSamples = 7;
    s.powerLaw = PowerLaw::approximate;
    return s;
}

// The drive matrix of the front end, each row tiled nrep times.
std::vector<double> tiledPotential(const std::vector<double>& sound, double rate, const PopulationSettings& s,
                                   const FrontEndSettings& frontEnd) {
    const std::vector<double> rows = innerHairCellPotential(sound, rate, s.cfs, frontEnd);
    const std::size_t n = rows.size() / s.cfs.size();
    const auto nrep = static_cast<std::size_t>(s.nrep);
    std::vector<double> tiled;
    for (std::size_t c = 0; c < s.cfs.size(); ++c) {
        for (std::size_t r = 0; r < nrep; ++r) {
            tiled.insert(tiled.end(), rows.begin() + static_cast<std::ptrdiff_t>(c * n),
                         rows.begin() + static_cast<std::ptrdiff_t>((c + 1) * n));
        }
    }
    return tiled;
}

TEST(PopulationFromSound, IsThePopulationOnTheFrontEndsDrivesWhateverTheThreadsAndSlices) {
    const std::vector<double> sound = twoTones();
    for (const Species species : {Species::cat, Species::human}) {
        FrontEndSettings frontEnd;
        frontEnd.species = species;
        frontEnd.levelDb = 55;
        PopulationSettings s = smallPopulation();
        const std::vector<double> drives = tiledPotential(sound, 16000, s, frontEnd);
        s.threads = 1;
        const PopulationResult expected = runPopulation(drives, s.cfs.size(), s);
        ASSERT_EQ(expected.stimSamples, 2000);  // 20 ms at 100 kHz: the sound at the model's rate
        s.threads = 3;
        // Swept through time (the stapes a block at a time, each let go once read) or held
        // group by group (every block prepared first, a repetition sharing the one before).
        for (const PopulationEngine engine : {PopulationEngine::sweep, PopulationEngine::held}) {
            s.engine = engine;
            expectSameRun(runPopulationFromSound(sound, 16000, frontEnd, s), expected);
        }
        s.engine = PopulationEngine::sweep;

        // A slice of fibres, cut across CFs: the same fibres as in the whole.
        s.firstFiber = 3;
        s.fiberCount = 6;
        const PopulationResult slice = runPopulationFromSound(sound, 16000, frontEnd, s);
        s.threads = 1;
        expectSameRun(slice, runPopulation(drives, s.cfs.size(), s));
    }
}

// A sound sampled at 8 kHz drives no CF above 4 kHz: the run says so first among its
// warnings, and runs on.
TEST(PopulationFromSound, WarnsOfTheCfsAboveTheSoundsNyquistFrequency) {
    std::vector<double> sound(160);
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = 0.02 * std::sin(2 * std::numbers::pi * 1000 * i / 8000.0);
    PopulationSettings s = smallPopulation();
    s.cfs = {1000, 5000};
    const PopulationResult r = runPopulationFromSound(sound, 8000, FrontEndSettings{}, s);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].identifier, "quorvex:sound:cfAboveNyquist");
    EXPECT_NE(r.warnings[0].message.find("the CF 5000 Hz is above it"), std::string::npos) << r.warnings[0].message;
    EXPECT_TRUE(r.complete);
    s.cfs = {1000, 4000};
    EXPECT_TRUE(runPopulationFromSound(sound, 8000, FrontEndSettings{}, s).warnings.empty());
}

TEST(PopulationFromSound, RefusesBeforeAnyFibreRuns) {
    const std::vector<double> sound = twoTones();
    PopulationSettings s = smallPopulation();
    FrontEndSettings frontEnd;
    frontEnd.levelDb = 55;

    // The drives are made at the rate the fibres run at.
    frontEnd.samplePeriod = 5e-6;
    EXPECT_THROW(runPopulationFromSound(sound, 16000, frontEnd, s), std::invalid_argument);
    frontEnd.samplePeriod = s.samplePeriod;

    // The front end's refusals, with their identifiers.
    std::vector<double> withNan = sound;
    withNan[41] = std::numeric_limits<double>::quiet_NaN();
    FrontEndSettings tooLoud = frontEnd;
    tooLoud.levelDb = 141;
    const struct {
        const char* why;
        std::vector<double> sound;
        double rate;
        FrontEndSettings frontEnd;
        const char* identifier;
    } cases[] = {
        {"a NaN", withNan, 16000, frontEnd, "quorvex:sound:notFinite"},
        {"a rate of 0", sound, 0, frontEnd, "quorvex:soundRate:invalid"},
        {"a level of 141 dB", sound, 16000, tooLoud, "quorvex:levelDb:outOfRange"},
        {"silence to scale", std::vector<double>(320, 0.0), 16000, frontEnd, "quorvex:sound:silent"},
    };
    for (const auto& c : cases) {
        try {
            runPopulationFromSound(c.sound, c.rate, c.frontEnd, s);
            ADD_FAILURE() << c.why << " was taken";
        } catch (const HostError& error) {
            EXPECT_EQ(error.identifier(), c.identifier) << c.why << ": " << error.what();
        }
    }

    // The engine's own checks of the settings still hold: a CF it does not take.
    s.cfs = {500, 50000};
    EXPECT_THROW(runPopulationFromSound(sound, 16000, frontEnd, s), HostError);
}

// There is no empty PreparedSound{} to run; one whose stapes was emptied after
// prepareSound is refused in words, not with a division by its length of 0.
TEST(PopulationFromSound, APreparedSoundComesFromPrepareSoundAndAnEmptiedOneIsRefused) {
    static_assert(!std::is_default_constructible_v<PreparedSound>);
    FrontEndSettings frontEnd;
    frontEnd.levelDb = 55;
    PreparedSound prepared = prepareSound(twoTones(), 16000, frontEnd);
    prepared.stapes.clear();
    try {
        runPopulationFromSound(prepared, smallPopulation());
        ADD_FAILURE() << "an emptied prepared sound was run";
    } catch (const HostError& error) {
        EXPECT_EQ(error.identifier(), "quorvex:sound:tooShort");
        EXPECT_STREQ(error.what(), "the prepared sound holds no samples: prepare the sound with prepareSound and run "
                                   "it as prepareSound left it.\n");
    }
}

}  // namespace
}  // namespace quorvex
