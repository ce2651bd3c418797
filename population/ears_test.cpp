// Two ears in one population: the left ear is the population of one ear, the right ear
// has seeds of its own by the seed rule, each ear its own drives, sound and losses.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <stdexcept>

#include "population/population.h"
#include "population/population_from_sound.h"
#include "population/population_test_support.h"
#include "population/result_variables.h"

namespace quorvex {
namespace {

constexpr auto mix = writtenMix;

TEST(FiberSeed, TheRightEarsFollowTheWrittenRuleAndTheLeftEarsAreTheOneEarsOwn) {
    std::set<std::uint32_t> left, right;
    for (const std::uint32_t population : {0u, 9u, 4294967295u}) {
        for (std::size_t cf = 0; cf < 5; ++cf) {
            for (const FiberClass c : {FiberClass::low, FiberClass::medium, FiberClass::high}) {
                for (std::int64_t i = 0; i < 4; ++i) {
                    const std::uint64_t klass = static_cast<std::uint64_t>(fiberClassNumber(c));
                    const std::uint64_t h = mix(mix(mix(mix(mix(population) ^ 1) ^ cf) ^ klass) ^ static_cast<std::uint64_t>(i));
                    EXPECT_EQ(fiberSeed(population, cf, c, i, 1), static_cast<std::uint32_t>(h >> 32));
                    EXPECT_EQ(fiberSeed(population, cf, c, i, 0), fiberSeed(population, cf, c, i));
                    left.insert(fiberSeed(population, cf, c, i, 0));
                    right.insert(fiberSeed(population, cf, c, i, 1));
                }
            }
        }
    }
    // 180 seeds an ear, none shared between the ears.
    EXPECT_EQ(left.size(), 180u);
    EXPECT_EQ(right.size(), 180u);
    for (const std::uint32_t seed : right) EXPECT_EQ(left.count(seed), 0u);
}

// 20 ms of a 1 kHz tone at 16 kHz, in pascals, scaled.
std::vector<double> tone(double pascals) {
    std::vector<double> sound(320);
    for (std::size_t i = 0; i < sound.size(); ++i) {
        sound[i] = pascals * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 16000);
    }
    return sound;
}

PopulationSettings twoEars() {
    PopulationSettings s;
    s.cfs = {500, 1000, 4000};
    s.fibersPerClass = {1, 1, 2};
    s.nrep = 2;
    s.seed = 5;
    s.binSamples = 7;
    s.powerLaw = PowerLaw::approximate;
    s.ears = 2;
    return s;
}

std::vector<double> tiledRows(const std::vector<double>& sound, const PopulationSettings& s, const FrontEndSettings& f) {
    const std::vector<double> rows = innerHairCellPotential(sound, 16000, s.cfs, f);
    const std::size_t n = rows.size() / s.cfs.size();
    std::vector<double> tiled;
    for (std::size_t c = 0; c < s.cfs.size(); ++c) {
        for (int r = 0; r < 2; ++r) tiled.insert(tiled.end(), rows.begin() + c * n, rows.begin() + (c + 1) * n);
    }
    return tiled;
}

// Each ear its own sound and front end (the right a quieter tone): the run is the
// population on the matrix of both ears' drives, its left ear the one-ear run of the left
// sound, and every fibre its lone call with its seed; slices across the ears reassemble.
TEST(PopulationFromSound, TwoEarsAreEachEarsOwnSoundAndTheLeftIsTheOneEarRun) {
    const PopulationSettings s = twoEars();
    FrontEndSettings leftEar, rightEar;
    leftEar.levelDb = 60;
    rightEar.levelDb = 40;
    rightEar.cochlea = Cochlea::linear;
    const std::vector<double> left = tone(1), right = tone(0.5);
    const PopulationResult both = runPopulationFromSound(left, right, 16000, leftEar, rightEar, s);
    ASSERT_EQ(both.fibers.size(), 24u);
    for (std::size_t f = 0; f < 24; ++f) EXPECT_EQ(both.fibers[f].ear, f < 12 ? 0u : 1u);

    std::vector<double> matrix = tiledRows(left, s, leftEar);
    const std::vector<double> rightRows = tiledRows(right, s, rightEar);
    matrix.insert(matrix.end(), rightRows.begin(), rightRows.end());
    expectSameRun(both, runPopulation(matrix, 6, s));

    PopulationSettings one = s;
    one.ears = 1;
    const PopulationResult alone = runPopulationFromSound(left, 16000, leftEar, one);
    ASSERT_EQ(alone.fibers.size(), 12u);
    const std::size_t bins = both.bins;
    EXPECT_TRUE(std::equal(alone.psth.begin(), alone.psth.end(), both.psth.begin()));
    EXPECT_TRUE(std::equal(alone.meanRate.begin(), alone.meanRate.end(), both.meanRate.begin()));
    EXPECT_EQ(alone.spikeOffsets.back(), both.spikeOffsets[12]);

    // A right-ear fibre is its lone call on its ear's row with its seed.
    const std::size_t length = matrix.size() / 6;
    for (const std::size_t f : {12u, 17u, 23u}) {
        const FiberLabel& label = both.fibers[f];
        const std::size_t row = 3 + label.cfIndex;
        FiberSettings lone;
        lone.cf = label.cf;
        lone.nrep = 2;
        lone.fiberClass = label.fiberClass;
        lone.powerLaw = s.powerLaw;
        lone.seed = label.seed;
        lone.quiet = true;
        const FiberResult r = runFiber(std::span<const double>(matrix).subspan(row * length, length), lone);
        const std::vector<double> times(both.spikeTimes.begin() + static_cast<std::ptrdiff_t>(both.spikeOffsets[f]),
                                        both.spikeTimes.begin() + static_cast<std::ptrdiff_t>(both.spikeOffsets[f + 1]));
        EXPECT_EQ(times, r.spikeTimes) << f;
        EXPECT_EQ(label.seed, fiberSeed(s.seed, label.cfIndex, label.fiberClass, label.indexInClass, 1));
    }

    // Slices that cut across the ears.
    PopulationSettings sliced = s;
    sliced.threads = 2;
    sliced.firstFiber = 9;
    sliced.fiberCount = 6;
    const PopulationResult middle = runPopulationFromSound(left, right, 16000, leftEar, rightEar, sliced);
    ASSERT_EQ(middle.fibers.size(), 6u);
    for (std::size_t f = 0; f < 6; ++f) {
        EXPECT_EQ(middle.fibers[f].index, 9 + f);
        EXPECT_EQ(middle.fibers[f].ear, both.fibers[9 + f].ear);
        EXPECT_TRUE(std::equal(middle.psth.begin() + f * bins, middle.psth.begin() + (f + 1) * bins,
                               both.psth.begin() + (9 + f) * bins));
    }
}

// Each ear loses its own fibres: the right ear's losses leave the left ear whole.
TEST(PopulationShape, EachEarLosesItsOwnFibres) {
    PopulationSettings s = twoEars();
    s.fibersPerClass = {4, 0, 2};
    s.survivingRight.fraction[0] = {0.5};
    const PopulationShape shape = populationShape(s, 6000);
    ASSERT_EQ(shape.totalFibers, 18u + 12u);
    const std::vector<FiberLabel> labels = shape.labels();
    std::size_t leftLow = 0, rightLow = 0;
    for (const FiberLabel& l : labels) {
        if (l.fiberClass == FiberClass::low) (l.ear == 0 ? leftLow : rightLow) += 1;
        EXPECT_EQ(l.seed, fiberSeed(s.seed, l.cfIndex, l.fiberClass, l.indexInClass, l.ear));
    }
    EXPECT_EQ(leftLow, 12u);
    EXPECT_EQ(rightLow, 6u);
    for (std::size_t f = 0; f < 18; ++f) EXPECT_EQ(labels[f].ear, 0u);
    // The survivors of the right ear are chosen by its own seeds.
    const std::vector<std::int64_t> kept = survivingFibers(s.seed, 1, FiberClass::low, 4, 0.5, 1);
    EXPECT_EQ(labels[18 + 6].indexInClass, kept[0]);
    EXPECT_EQ(labels[18 + 7].indexInClass, kept[1]);
    // The files mark each fibre's ear, and record each ear's fractions.
    PopulationResult result;
    result.fibers = labels;
    const ResultFacts facts = resultFacts(s, result);
    EXPECT_EQ(facts.ear.front(), 1);
    EXPECT_EQ(facts.ear.back(), 2);
    EXPECT_EQ(facts.surviving[0], (std::vector<double>{1, 1, 1, 0.5, 0.5, 0.5}));
    PopulationSettings oneEar = s;
    oneEar.ears = 1;
    oneEar.survivingRight = {};
    EXPECT_TRUE(resultFacts(oneEar, result).ear.empty());
}

TEST(Population, RefusesEarsItCannotHave) {
    const std::vector<double> rows(6 * 3000, 0.0);
    struct Case {
        const char* what;
        unsigned ears;
        std::size_t driveRows;
        bool survivingRight;
        const char* message;
    };
    for (const Case& c : {Case{"three ears", 3, 9, false, "ears: a population has 1 ear or 2 (a left and a right), not 3."},
                          Case{"a right ear's loss with one ear", 1, 3, true, "survivingRight: a population of one ear"},
                          Case{"a row per CF for two ears", 2, 3, false,
                               "it needs one row per ear and CF (6) or a single row shared by all CFs."}}) {
        SCOPED_TRACE(c.what);
        PopulationSettings s = twoEars();
        s.ears = c.ears;
        if (c.survivingRight) s.survivingRight.fraction[2] = {0.5};
        try {
            runPopulation(std::span<const double>(rows).first(c.driveRows * 3000), c.driveRows, s);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.message), std::string::npos) << refusal.what();
        }
    }
    // Sounds for the ears: as many as the ears, of one length.
    FrontEndSettings frontEnd;
    frontEnd.levelDb = 50;
    const PreparedSound one = prepareSound(tone(1), 16000, frontEnd);
    const std::vector<double> whole = tone(1);
    const std::vector<double> shorter(whole.begin(), whole.begin() + 300);
    const std::array<PreparedSound, 2> unequal = {one, prepareSound(shorter, 16000, frontEnd)};
    PopulationSettings s = twoEars();
    EXPECT_THROW(runPopulationFromSound(one, s), std::invalid_argument);
    try {
        runPopulationFromSound(unequal, s);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& refusal) {
        EXPECT_NE(std::string(refusal.what()).find("the two ears' sounds differ in length"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvex
