// Surviving fibres (cochlear synaptopathy): who survives follows from the seeds, the
// survivors are bit for bit their selves in the population without losses, and slices,
// groups and made drives follow the survivors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "population/memory_estimate.h"
#include "population/population.h"
#include "population/population_from_sound.h"
#include "population/population_test_support.h"

namespace quorvex {
namespace {

// In the order of the per-class arrays: classes[c] goes with fibersPerClass[c] and
// surviving.fraction[c], and a CF's groups are listed in this order.
constexpr FiberClass classes[3] = {FiberClass::low, FiberClass::medium, FiberClass::high};

// The group's draw, as the rule writes it out.
double groupDraw(std::uint32_t seed, std::size_t cfIndex, FiberClass fiberClass) {
    constexpr auto mix = writtenMix;
    // The seed, the CF and the class go in one after the other, so the draw belongs to the group
    // and depends on neither its fibre count nor the surviving fraction.
    const std::uint64_t g = mix(mix(mix(seed) ^ cfIndex) ^ static_cast<std::uint64_t>(fiberClassNumber(fiberClass)));
    // The shift leaves the top 53 bits, and the divisor is 2 to the 53rd, so the draw is exact in
    // a double and lies from 0 to just below 1.
    return static_cast<double>(mix(g ^ 0xFFFFFFFFFFFFFFFFULL) >> 11) / 9007199254740992.0;
}

// Checks the count and the choice of survivors apart: the count is the whole part of fraction
// times n, plus one more fibre when the group's draw falls below the remainder. For 7 fibres at
// 0.3 that is 2.1, so 2 survive, or 3 when the draw is below 0.1.
TEST(SurvivingFibers, AreTheLowestSeedsOfTheirGroupByTheWrittenRule) {
    struct Case {
        std::int64_t n;
        double fraction;
    };
    for (const std::uint32_t seed : {0u, 7u, 4000000000u}) {
        for (std::size_t cf = 0; cf < 4; ++cf) {
            for (const FiberClass fiberClass : classes) {
                for (const Case c : {Case{10, 0.5}, Case{7, 0.3}, Case{1, 0.5}, Case{3, 0.99}, Case{40, 0.125},
                                     Case{5, 0.0}, Case{5, 1.0}}) {
                    SCOPED_TRACE(testing::Message() << seed << " " << cf << " " << name(fiberClass) << " n " << c.n
                                                    << " fraction " << c.fraction);
                    const std::vector<std::int64_t> kept = survivingFibers(seed, cf, fiberClass, c.n, c.fraction);
                    const double x = c.fraction * static_cast<double>(c.n);
                    const double whole = std::floor(x);
                    // With no remainder the draw cannot add a fibre, since it is never below 0: 40
                    // fibres at 0.125 leave exactly 5, and fractions 0 and 1 leave none and all.
                    const auto expected = static_cast<std::size_t>(whole) +
                                          (groupDraw(seed, cf, fiberClass) < x - whole ? 1u : 0u);
                    ASSERT_EQ(kept.size(), expected);
                    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
                    const std::set<std::int64_t> survivors(kept.begin(), kept.end());
                    // Equal sizes mean that no index is listed twice, which the sort check alone
                    // would let through.
                    ASSERT_EQ(survivors.size(), kept.size());
                    // Every survivor's seed below every lost fibre's (a tie: the lower index).
                    for (const std::int64_t s : kept) {
                        for (std::int64_t lost = 0; lost < c.n; ++lost) {
                            if (survivors.count(lost) != 0) continue;
                            EXPECT_LT(std::make_tuple(fiberSeed(seed, cf, fiberClass, s), s),
                                      std::make_tuple(fiberSeed(seed, cf, fiberClass, lost), lost));
                        }
                    }
                }
            }
        }
    }
}

// Walks the fractions upwards and asks each list of survivors to contain the one before. This
// holds because neither the order of the seeds nor the group's draw changes with the fraction.
TEST(SurvivingFibers, AMilderLossKeepsEverySurvivorOfAHarsherOne) {
    for (std::size_t cf = 0; cf < 20; ++cf) {
        std::vector<std::int64_t> before;
        // 0.5 and 0.51 of 13 fibres are 6.5 and 6.63: the whole part is 6 for both, and a draw
        // below 0.5 is below 0.63 too, so the seventh fibre cannot be lost again on the way up.
        for (const double fraction : {0.0, 0.1, 0.25, 0.5, 0.51, 0.75, 0.9, 1.0}) {
            const std::vector<std::int64_t> kept = survivingFibers(3, cf, FiberClass::low, 13, fraction);
            EXPECT_TRUE(std::includes(kept.begin(), kept.end(), before.begin(), before.end())) << cf << " " << fraction;
            before = kept;
        }
        EXPECT_EQ(before.size(), 13u);
    }
}

// A fraction of a group that is no whole number of fibres is kept on average over CFs:
// one fibre of a class at each of 2000 CFs, half surviving, survives at about half of them.
TEST(SurvivingFibers, APartOfAFibreSurvivesAsOftenAsItsFraction) {
    for (const double fraction : {0.5, 0.2, 0.9}) {
        std::size_t kept = 0;
        // With one fibre the whole part is 0 for these fractions, so each list holds one entry
        // when the CF's draw is below the fraction and is empty otherwise.
        for (std::size_t cf = 0; cf < 2000; ++cf) kept += survivingFibers(1, cf, FiberClass::low, 1, fraction).size();
        // Binomial: 2000 draws, a standard deviation of at most 22.4; five of them.
        EXPECT_NEAR(static_cast<double>(kept), 2000 * fraction, 112) << fraction;
    }
}

// The population most tests here start from: 4 CFs of 12 fibres, 48 without losses. The high class
// has no list of fractions and keeps all 20 of its fibres; with 8 low and 4 or 5 medium ones, 32
// or 33 survive.
PopulationSettings impaired() {
    PopulationSettings s;
    s.cfs = {500, 2000, 6000, 8000};
    s.fibersPerClass = {4, 3, 5};
    s.nrep = 2;
    s.seed = 21;
    s.threads = 1;
    s.binSamples = 50;
    s.surviving.fraction[0] = {0.5};                   // low: 2 of 4 at every CF
    s.surviving.fraction[1] = {1.0, 0.0, 0.34, 0.0};   // medium, per CF: 3, 0, 1 or 2, 0
    return s;
}

// Builds the expected list group by group from survivingFibers, then compares whole and sliced
// shapes with it: the labels, the end of each fibre's group and the fibre count of the memory
// estimate.
TEST(PopulationShape, WithLossesHoldsTheSurvivorsInOrderWithTheirOwnLabels) {
    const PopulationSettings s = impaired();
    // The survivors written out: each group's survivors, in fibre order.
    std::vector<FiberLabel> listed;
    std::vector<std::size_t> groupEnds;
    for (std::size_t cf = 0; cf < s.cfs.size(); ++cf) {
        for (std::size_t c = 0; c < 3; ++c) {
            // An empty list means no loss, a single value holds for every CF, and a longer list is
            // read per CF.
            const double fraction = s.surviving.fraction[c].empty()        ? 1.0
                                    : s.surviving.fraction[c].size() == 1 ? s.surviving.fraction[c][0]
                                                                           : s.surviving.fraction[c][cf];
            const std::vector<std::int64_t> kept = survivingFibers(s.seed, cf, classes[c], s.fibersPerClass[c], fraction);
            for (const std::int64_t i : kept) {
                // The first field counts survivors only, while i stays the fibre's index in its
                // class before the losses, which is also what its seed is made from.
                listed.push_back({listed.size(), cf, s.cfs[cf], classes[c], i, fiberSeed(s.seed, cf, classes[c], i)});
            }
            // The resize only fills the entries just added, so each survivor gets the end of its
            // own group and a group without survivors adds nothing. At the first CF the 2 low
            // fibres get 2, the 3 medium ones 5 and the 5 high ones 10.
            groupEnds.resize(listed.size(), listed.size());
        }
    }
    // Half of 4 is a whole number, so the count of low fibres does not hang on any draw.
    for (const std::size_t cf : {0u, 1u, 2u, 3u}) {
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                                [&](const FiberLabel& l) { return l.cfIndex == cf && l.fiberClass == FiberClass::low; }),
                  2);
    }
    struct Slice {
        std::size_t first, count;
    };
    // The slices count survivors, not fibres of the full population: all of them, a few that begin
    // inside a group, the last one alone, and a count that runs past the end and must be cut off
    // there.
    for (const Slice slice : {Slice{0, listed.size()}, Slice{3, 5}, Slice{listed.size() - 1, 1}, Slice{7, 100}}) {
        SCOPED_TRACE(slice.first);
        PopulationSettings sliced = s;
        sliced.firstFiber = slice.first;
        sliced.fiberCount = slice.count;
        const PopulationShape shape = populationShape(sliced, 6000);
        EXPECT_EQ(shape.totalFibers, listed.size());
        ASSERT_EQ(shape.fibers, std::min(slice.count, listed.size() - slice.first));
        const std::vector<FiberLabel> labels = shape.labels();
        for (std::size_t f = 0; f < shape.fibers; ++f) {
            const FiberLabel& want = listed[slice.first + f];
            for (const FiberLabel& got : {labels[f], shape.label(f)}) {
                EXPECT_EQ(got.index, want.index);
                EXPECT_EQ(got.cfIndex, want.cfIndex);
                EXPECT_EQ(got.fiberClass, want.fiberClass);
                EXPECT_EQ(got.indexInClass, want.indexInClass);
                EXPECT_EQ(got.seed, want.seed);
            }
            // Group ends are relative to the slice and stop at its end. For the slice of 5 from 3,
            // the medium group ending at 5 gives 2, and the high group ending at 10 would give 7
            // but is cut to 5.
            EXPECT_EQ(shape.groupEnd(f), std::min(groupEnds[slice.first + f] - slice.first, shape.fibers)) << f;
        }
        // The memory estimate sizes the survivors.
        EXPECT_EQ(populationMemoryNeed(6000, 4, sliced).fibers, shape.fibers);
    }
}

// A drive per CF, each its own.
std::vector<double> drives(std::size_t cfs, std::size_t length) {
    std::vector<double> rows(cfs * length);
    for (std::size_t r = 0; r < cfs; ++r) {
        for (std::size_t i = 0; i < length; ++i) {
            // Each row is silent for the first 1000 of every 3000 samples, then a sine with a
            // period of 50 samples. The amplitude grows with the row, from 0.02 to 0.026 and on,
            // so a fibre given another CF's drive would not go unnoticed.
            rows[r * length + i] = (i % 3000 < 1000 ? 0.0 : 0.02) * (1.0 + 0.3 * static_cast<double>(r)) *
                                   std::sin(2 * std::numbers::pi * static_cast<double>(i) / 50.0);
        }
    }
    return rows;
}

// Each survivor's rows and spike times are those of the fibre of its identity in the
// population without losses, for any thread count and slice.
TEST(Population, ASurvivorIsBitForBitItsSelfWithoutLosses) {
    PopulationSettings s = impaired();
    const std::vector<double> rows = drives(s.cfs.size(), 6000);
    PopulationSettings normal = s;
    normal.surviving = {};
    const PopulationResult whole = runPopulation(rows, s.cfs.size(), normal);
    std::map<std::tuple<std::size_t, int, std::int64_t>, std::size_t> at;
    for (std::size_t f = 0; f < whole.fibers.size(); ++f) {
        const FiberLabel& l = whole.fibers[f];
        // Rows move up when fibres are lost, so a survivor is looked up by CF, class and index in
        // class rather than by its row number.
        at[{l.cfIndex, fiberClassNumber(l.fiberClass), l.indexInClass}] = f;
    }
    struct Run {
        unsigned threads;
        std::size_t first, count;
    };
    // A count of 1000 is more than there are survivors and takes them all; the last run takes 9
    // survivors from the sixth on.
    for (const Run run : {Run{1, 0, 1000}, Run{3, 0, 1000}, Run{2, 5, 9}}) {
        SCOPED_TRACE(testing::Message() << run.threads << " threads from " << run.first);
        s.threads = run.threads;
        s.firstFiber = run.first;
        s.fiberCount = run.count;
        const PopulationResult r = runPopulation(rows, s.cfs.size(), s);
        ASSERT_TRUE(r.complete);
        // Without this an empty result would pass, as the loop below would compare nothing.
        ASSERT_FALSE(r.fibers.empty());
        for (std::size_t f = 0; f < r.fibers.size(); ++f) {
            const FiberLabel& l = r.fibers[f];
            const std::size_t n = at.at({l.cfIndex, fiberClassNumber(l.fiberClass), l.indexInClass});
            EXPECT_EQ(l.seed, whole.fibers[n].seed);
            // Row f takes the bins from f * bins to (f + 1) * bins. The comparison is exact, with
            // no tolerance, because the losses must not change a survivor's numbers at all.
            EXPECT_TRUE(std::equal(r.meanRate.begin() + static_cast<std::ptrdiff_t>(f * r.bins),
                                   r.meanRate.begin() + static_cast<std::ptrdiff_t>((f + 1) * r.bins),
                                   whole.meanRate.begin() + static_cast<std::ptrdiff_t>(n * whole.bins)))
                << f;
            EXPECT_TRUE(std::equal(r.psth.begin() + static_cast<std::ptrdiff_t>(f * r.bins),
                                   r.psth.begin() + static_cast<std::ptrdiff_t>((f + 1) * r.bins),
                                   whole.psth.begin() + static_cast<std::ptrdiff_t>(n * whole.bins)))
                << f;
            // Fibre f's spikes lie between offsets f and f + 1, so the offsets have an entry after
            // the last fibre as well.
            const std::vector<double> times(r.spikeTimes.begin() + static_cast<std::ptrdiff_t>(r.spikeOffsets[f]),
                                            r.spikeTimes.begin() + static_cast<std::ptrdiff_t>(r.spikeOffsets[f + 1]));
            const std::vector<double> normalTimes(
                whole.spikeTimes.begin() + static_cast<std::ptrdiff_t>(whole.spikeOffsets[n]),
                whole.spikeTimes.begin() + static_cast<std::ptrdiff_t>(whole.spikeOffsets[n + 1]));
            EXPECT_EQ(times, normalTimes) << f;
        }
    }
}

// Made drives: a CF whose fibres are all lost is never opened, and every other once (held
// group by group: once for each class with survivors there, also when a class in the
// middle of a CF has none).
TEST(PopulationMadeDrives, AreOpenedOnceForEachGroupWithSurvivors) {
    PopulationSettings s = impaired();
    // The first CF keeps 2 low and 5 high fibres with no medium ones between them, and the third
    // keeps 2, 3 and 5.
    s.surviving.fraction[0] = {0.5, 0.0, 0.5, 0.0};
    s.surviving.fraction[1] = {0.0, 0.0, 1.0, 0.0};
    s.surviving.fraction[2] = {1.0, 0.0, 1.0, 0.0};  // CFs 2 and 4 lose every fibre
    const std::vector<double> rows = drives(s.cfs.size(), 6000);
    for (const auto& [engine, threads] : {std::pair{PopulationEngine::sweep, 1u}, std::pair{PopulationEngine::sweep, 4u},
                                          std::pair{PopulationEngine::held, 1u}, std::pair{PopulationEngine::held, 4u}}) {
        s.engine = engine;
        s.threads = threads;
        std::mutex mutex;
        std::map<std::size_t, int> opened;
        MadeDrives maker;
        maker.rowLength = 6000;
        maker.open = [&](std::size_t cfIndex) -> DriveReader {
            {
                // Runs on 4 threads may open drives at the same time, and the map of counts is
                // shared by them all.
                const std::lock_guard<std::mutex> lock(mutex);
                ++opened[cfIndex];
            }
            // Each reader carries its own position, so successive calls hand out the row in order
            // in whatever pieces the run asks for, and a drive opened again starts from its first
            // sample.
            return [&rows, cfIndex, at = std::size_t{0}](std::span<double> out) mutable {
                std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(cfIndex * 6000 + at), out.size(), out.begin());
                at += out.size();
            };
        };
        const PopulationResult r = runPopulation(maker, s);
        // Held, CF 1: the low and high classes; CF 3: all three.
        EXPECT_EQ(opened, engine == PopulationEngine::held ? (std::map<std::size_t, int>{{0, 2}, {2, 3}})
                                                           : (std::map<std::size_t, int>{{0, 1}, {2, 1}}));
        // The same rows given as a matrix must lead to the same spikes, which shows that the
        // readers were drained in step with the right CFs.
        const PopulationResult matrix = runPopulation(rows, s.cfs.size(), s);
        EXPECT_EQ(r.psth, matrix.psth);
        EXPECT_EQ(r.spikeTimes, matrix.spikeTimes);
    }
}

// Each case replaces all three lists of fractions and must be refused with a message containing
// the given text, before any drive is opened.
TEST(Population, RefusesLossesItCannotHave) {
    struct Case {
        const char* what;
        std::array<std::vector<double>, 3> fraction;
        std::size_t firstFiber;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             // The messages count CFs from 1, so the NaN at index 2 is reported at CF 3. In the
             // last case the 16 low fibres are lost from 48, which leaves indices 0 to 31 and
             // makes 32 the first one refused.
             Case{"above 1", {{{1.5}, {}, {}}}, 0, "the surviving fraction of the low fibres is 1.5: it must be from 0 to 1."},
             Case{"below 0", {{{}, {-0.25}, {}}}, 0, "of the medium fibres is -0.25: it must be from 0 to 1."},
             Case{"NaN at a CF", {{{}, {}, {1, 1, nan, 1}}}, 0, "of the high fibres at CF 3 is nan: it must be from 0 to 1."},
             Case{"a list of the wrong length", {{{0.5, 0.5}, {}, {}}}, 0,
                  "of the low fibres has 2 values: give one for every CF, or one per CF (4)."},
             Case{"nothing left", {{{0.0}, {0.0}, {0.0}}}, 0, "no fibre of the population survives"},
             Case{"a slice past the survivors", {{{0.0}, {}, {}}}, 32,
                  "firstFiber 32 is past the population's last fibre: 32 surviving fibres (of 48), indices 0 to 31."},
         }) {
        SCOPED_TRACE(c.what);
        PopulationSettings s = impaired();
        s.surviving.fraction = c.fraction;
        s.firstFiber = c.firstFiber;
        bool sawIt = false;
        MadeDrives maker;
        maker.rowLength = 6000;
        maker.open = [&sawIt](std::size_t) -> DriveReader {
            sawIt = true;
            return [](std::span<double> out) { std::fill(out.begin(), out.end(), 0.0); };
        };
        try {
            runPopulation(maker, s);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.message), std::string::npos) << refusal.what();
        }
        EXPECT_FALSE(sawIt);
        // The size query does not throw for settings that the run refuses; it answers 0.
        EXPECT_EQ(populationWorkingBytes(s, 6000), 0u);
    }
}

// Through the whole chain, from a tone at CF: a loss of half the low-rate fibres leaves
// the thresholds at CF where they were (each survivor is its normal self, and the
// high-rate fibres are all there), with the low-rate fibres fewer by half.
TEST(PopulationFromSound, SynaptopathyLeavesThresholdsAndTakesAwayLowRateFibres) {
    const double rate = 50000;
    const std::vector<double> levels = {0, 10, 20, 30, 40, 50, 60};
    PopulationSettings s;
    s.cfs = {2000};
    s.fibersPerClass = {6, 2, 6};
    s.binSamples = 20000;  // one bin of 200 ms
    s.powerLaw = PowerLaw::approximate;
    s.seed = 9;
    PopulationSettings lossy = s;
    lossy.surviving.fraction[0] = {0.5};
    std::vector<double> tone(static_cast<std::size_t>(0.2 * rate));
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2 * std::numbers::pi * 2000 * static_cast<double>(i) / rate);
    // The lowest level at which a class's mean rate passes its rate in silence by 20 spikes/s.
    const auto threshold = [&](const std::vector<std::vector<double>>& rates) {
        // Entry 0 is the silent run that the others are measured against, so the search starts at
        // 1. The last value of each list is the class's mean, and infinity stands for a threshold
        // that no level reached.
        for (std::size_t l = 1; l < rates.size(); ++l) {
            if (rates[l].back() > rates[0].back() + 20) return levels[l];
        }
        return std::numeric_limits<double>::infinity();
    };
    std::map<int, std::vector<std::vector<double>>> normalRates, lossyRates;  // class: level: rate per fibre
    for (const double level : levels) {
        FrontEndSettings frontEnd;
        frontEnd.levelDb = level;
        std::vector<double> sound = tone;
        // The level 0 in the list stands for silence, not for a tone at 0 dB: the samples are
        // cleared and the level is unset.
        if (level == 0) std::fill(sound.begin(), sound.end(), 0.0), frontEnd.levelDb.reset();
        const PopulationResult normal = runPopulationFromSound(sound, rate, frontEnd, s);
        const PopulationResult lost = runPopulationFromSound(sound, rate, frontEnd, lossy);
        // 3 of the 6 low fibres are left, with all 2 medium and 6 high ones.
        EXPECT_EQ(lost.fibers.size(), 11u);
        for (const auto& [result, into] : {std::pair{&normal, &normalRates}, std::pair{&lost, &lossyRates}}) {
            std::map<int, std::vector<double>> byClass;
            for (std::size_t f = 0; f < result->fibers.size(); ++f) {
                // There is one bin per fibre, so the mean rates can be indexed by fibre directly.
                byClass[fiberClassNumber(result->fibers[f].fiberClass)].push_back(result->meanRate[f]);
            }
            for (auto& [c, rates] : byClass) {
                double sum = 0;
                for (const double r : rates) sum += r;
                rates.push_back(sum / static_cast<double>(rates.size()));  // the class's mean, last
                (*into)[c].push_back(rates);
            }
        }
        // The survivors, fibre by fibre, are the normal fibres of their identity.
        for (std::size_t f = 0; f < lost.fibers.size(); ++f) {
            const FiberLabel& l = lost.fibers[f];
            // With a single CF the low fibres come first, so a low survivor's index in its class
            // is its row in the normal run. The other classes have moved up by the 3 lost fibres:
            // row 3 here is row 6 there.
            const std::size_t n = l.fiberClass == FiberClass::low ? static_cast<std::size_t>(l.indexInClass) : f + 3;
            EXPECT_EQ(normal.fibers[n].seed, l.seed);
            EXPECT_EQ(normal.meanRate[n], lost.meanRate[f]);
            EXPECT_EQ(normal.psth[n], lost.psth[f]);
        }
    }
    // One is taken off because the class's mean sits at the end of the rates.
    EXPECT_EQ(lossyRates[1][0].size() - 1, 3u);  // the low-rate fibres: 3 of 6
    EXPECT_EQ(normalRates[1][0].size() - 1, 6u);
    EXPECT_EQ(lossyRates[3], normalRates[3]);    // the high-rate fibres untouched
    const double high = threshold(normalRates[3]);
    EXPECT_LE(high, 30);  // a threshold is found at all
    EXPECT_EQ(threshold(lossyRates[3]), high);
    const double low = threshold(normalRates[1]);
    // The low threshold must be finite in the normal run, or the difference below would mean
    // nothing.
    EXPECT_LT(low, std::numeric_limits<double>::infinity());
    // Half the fibres have a mean of their own, so the threshold may move, but by no more than one
    // 10 dB step of the levels.
    EXPECT_LE(std::abs(threshold(lossyRates[1]) - low), 10);
}

}  // namespace
}  // namespace quorvex
