#include "population/population.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <tuple>
#include <map>
#include <memory>
#include <set>
#include <functional>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <utility>
#include <chrono>

#include "gateway/gateway.h"
#include "native/demo_drive.h"
#include "native/native_host.h"
#include "population/population_test_support.h"
#include "synapse/double_lanes.h"
#include "synapse/lane_targets.h"

namespace quorvex {
namespace {

// A case's words as a test name: letters and digits kept, every other run of characters
// one underscore ("exact, 100 kHz" is exact_100_kHz).
std::string identifierOf(const char* what) {
    std::string name;
    for (const char* c = what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// 30 ms of the demo stimulus around the tone onset, twice end to end.
std::vector<double> shortRow() {
    const std::vector<double> stimulus = native::demoStimulus();
    // Takes samples 2000 to 4999, which is 3000 samples or 30 ms at 1e-5 s each. The range is not
    // checked, so the demo stimulus must hold at least 5000 samples.
    std::vector<double> one(stimulus.begin() + 2000, stimulus.begin() + 5000);
    // The second copy is appended from one, not from row itself, because a vector must not insert
    // a range of its own elements. The result is 6000 samples, matching nrep = 2.
    std::vector<double> row = one;
    row.insert(row.end(), one.begin(), one.end());
    return row;
}

// One row per CF: the short row scaled a little differently for each, so that rows differ.
std::vector<double> rowsFor(std::size_t cfCount) {
    const std::vector<double> row = shortRow();
    std::vector<double> drives;
    for (std::size_t i = 0; i < cfCount; ++i) {
        // Row i is scaled by 1 + 0.25 i, so three rows get 1, 1.25 and 1.5. A run that mixed up
        // its rows would then give different rates. Rows lie end to end, with row i starting at i
        // times the row length.
        for (double v : row) drives.push_back(v * (1.0 + 0.25 * static_cast<double>(i)));
    }
    return drives;
}

// Made drives from a maker of whole rows: each open makes the CF's row, and its reader
// hands it out in the blocks it is asked for, never past the row's end.
MadeDrives madeFromRows(std::size_t rowLength, std::function<void(std::size_t cf, std::span<double> row)> make) {
    return MadeDrives{rowLength, [rowLength, make = std::move(make)](std::size_t cf) -> DriveReader {
                          auto row = std::make_shared<std::vector<double>>(rowLength);
                          make(cf, *row);
                          return [row, at = std::size_t{0}](std::span<double> out) mutable {
                              ASSERT_LE(at + out.size(), row->size()) << "read past the row";
                              std::copy_n(row->begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
                              at += out.size();
                          };
                      }};
}

constexpr PopulationEngine engines[] = {PopulationEngine::sweep, PopulationEngine::held};

const char* engineName(PopulationEngine engine) { return engine == PopulationEngine::sweep ? "sweep" : "held"; }

// Each engine on every vector target the CPU has.
std::vector<std::pair<PopulationEngine, std::int64_t>> enginesAndTargets() {
    std::vector<std::pair<PopulationEngine, std::int64_t>> cases;
    for (const PopulationEngine engine : engines) {
        for (const std::int64_t target : laneTargets()) cases.emplace_back(engine, target);
    }
    return cases;
}

// Three CFs of 1 + 1 + 2 fibres make 12 fibres, four per CF in the order low, medium, high, high.
// Tests below rely on that layout: fibres 0 to 3 belong to CF 0, 4 to 7 to CF 1 and 8 to 11 to CF
// 2. Changing these counts means changing the literal 12s and the slice bounds.
PopulationSettings smallPopulation() {
    PopulationSettings s;
    s.cfs = {500, 2000, 6000};
    s.fibersPerClass = {1, 1, 2};
    s.nrep = 2;
    s.seed = 11;
    s.threads = 1;
    return s;
}

// The lone fibre's run of a population's fibre through the native host's named
// functions on whole vectors ("ffGn", "resample", "rand" by name, as a MEX host runs
// it), binned by the population's rule.
struct LoneFibre {
    // The rates and counts hold one value per bin, while the spike times are kept as the single
    // run gives them, since binning does not touch them.
    std::vector<double> meanRate, spikeTimes;
    std::vector<std::uint32_t> psth;
};

LoneFibre loneFibre(std::span<const double> row, const FiberLabel& label, const PopulationSettings& s) {
    FiberSettings one;
    one.cf = label.cf;
    one.nrep = s.nrep;
    one.samplePeriod = s.samplePeriod;
    one.fiberClass = label.fiberClass;
    one.powerLaw = s.powerLaw;
    one.seed = label.seed;
    const FiberResult r = runByName(row, one);
    LoneFibre binned;
    const auto width = static_cast<std::size_t>(s.binSamples);
    for (std::size_t start = 0; start < r.meanRate.size(); start += width) {
        const std::size_t end = std::min(start + width, r.meanRate.size());
        double rate = 0.0, count = 0.0;
        for (std::size_t k = start; k < end; ++k) {
            rate += r.meanRate[k];
            count += r.psth[k];
        }
        binned.meanRate.push_back(rate / static_cast<double>(end - start));
        binned.psth.push_back(static_cast<std::uint32_t>(count));
    }
    binned.spikeTimes = r.spikeTimes;
    return binned;
}

// Pins the seeds to literal values, so that a change in the mixing is caught even when the
// population and the single-fibre reference would still agree with each other through the same
// fiberSeed.
TEST(FiberSeed, FollowsTheWrittenRule) {
    // Values of the SplitMix64 rule in the header, worked out apart from this code.
    EXPECT_EQ(fiberSeed(0, 0, FiberClass::low, 0), 3656316912u);
    EXPECT_EQ(fiberSeed(0, 0, FiberClass::high, 12), 4274922239u);
    EXPECT_EQ(fiberSeed(1, 29, FiberClass::medium, 3), 868063905u);
    // 4294967295 is the largest 32-bit seed, which shows that the mixing takes the top of the
    // range as well as 0.
    EXPECT_EQ(fiberSeed(4294967295u, 7, FiberClass::low, 0), 2438554162u);
}

TEST(CfRange, RunsFromLowToHighExactlyRisingEvenlyOnALogScale) {
    for (const auto& [low, high, count] : std::vector<std::tuple<double, double, std::size_t>>{
             {125, 8000, 100}, {80, 40000, 2}, {1000, 1000, 4}, {440, 880, 13}}) {
        const std::vector<double> cfs = cfRange(low, high, count);
        ASSERT_EQ(cfs.size(), count);
        EXPECT_EQ(cfs.front(), low);
        EXPECT_EQ(cfs.back(), high);
        const double step = std::log(high / low) / static_cast<double>(count - 1);
        for (std::size_t i = 1; i < count; ++i) {
            EXPECT_GE(cfs[i], cfs[i - 1]);
            EXPECT_NEAR(std::log(cfs[i] / cfs[i - 1]), step, 1e-12) << "cf " << i << " of " << low << ":" << high;
        }
    }
    EXPECT_EQ(cfRange(440, 880, 1), std::vector<double>{440});
}

TEST(CfRange, RefusesWhatIsNoRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [low, high, count] : std::vector<std::tuple<double, double, std::size_t>>{
             {0, 8000, 3}, {-1, 8000, 3}, {8000, 125, 3}, {125, inf, 3}, {nan, 8000, 3}, {125, nan, 3}, {125, 8000, 0}}) {
        EXPECT_THROW(cfRange(low, high, count), std::invalid_argument) << low << ":" << high << ":" << count;
    }
}

TEST(PopulationFibers, LabelsEveryFibreInOrder) {
    PopulationSettings s = smallPopulation();
    // Five fibres per CF with an empty medium class, which gives 15 in all. The empty class must
    // take up no index.
    s.fibersPerClass = {2, 0, 3};
    const std::vector<FiberLabel> fibers = populationFibers(s);
    ASSERT_EQ(fibers.size(), 15u);
    // At the second CF: two low fibres, then three high ones.
    const FiberLabel& low1 = fibers[6];
    // Fibre 6 is 5 + 1: one whole CF of five, then the second fibre of CF 1, hence low with index
    // 1 in its class.
    EXPECT_EQ(low1.cfIndex, 1u);
    EXPECT_EQ(low1.cf, 2000);
    EXPECT_EQ(low1.fiberClass, FiberClass::low);
    EXPECT_EQ(low1.indexInClass, 1);
    // The next fibre is already high, because the medium class has no fibres. The index within the
    // class starts again from 0.
    const FiberLabel& high0 = fibers[7];
    EXPECT_EQ(high0.fiberClass, FiberClass::high);
    EXPECT_EQ(high0.indexInClass, 0);
    for (std::size_t f = 0; f < fibers.size(); ++f) {
        EXPECT_EQ(fibers[f].index, f);
        // The seed depends on the fibre's CF index, class and index in its class, not on its
        // running index. 11 is the seed set in smallPopulation.
        EXPECT_EQ(fibers[f].seed, fiberSeed(11, fibers[f].cfIndex, fibers[f].fiberClass, fibers[f].indexInClass));
    }
}

// The labels of a population written out by its rule, fibre after fibre, with the end of
// each fibre's group (of one class at one CF).
struct ListedFibre {
    FiberLabel label;
    std::size_t groupEnd;
};

std::vector<ListedFibre> listedFibres(const PopulationSettings& s) {
    constexpr FiberClass classes[3] = {FiberClass::low, FiberClass::medium, FiberClass::high};
    std::vector<ListedFibre> listed;
    for (std::size_t cf = 0; cf < s.cfs.size(); ++cf) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t end = listed.size() + static_cast<std::size_t>(s.fibersPerClass[c]);
            for (std::int64_t i = 0; i < s.fibersPerClass[c]; ++i) {
                listed.push_back({{listed.size(), cf, s.cfs[cf], classes[c], i, fiberSeed(s.seed, cf, classes[c], i)}, end});
            }
        }
    }
    return listed;
}

TEST(PopulationShape, ASlicesLabelsAndGroupsAreThoseItHasInTheWholePopulation) {
    PopulationSettings s = smallPopulation();
    s.fibersPerClass = {2, 0, 3};
    const std::vector<ListedFibre> whole = listedFibres(s);
    struct Slice {
        std::size_t first, count, expected;
    };
    for (const Slice slice : {Slice{0, std::numeric_limits<std::size_t>::max(), 15}, Slice{6, 1, 1},
                              Slice{6, 4, 4}, Slice{1, 13, 13}, Slice{12, 100, 3}}) {
        SCOPED_TRACE(slice.first);
        s.firstFiber = slice.first;
        s.fiberCount = slice.count;
        const PopulationShape shape = populationShape(s, 6000);
        ASSERT_EQ(shape.fibers, slice.expected);
        EXPECT_EQ(shape.totalFibers, 15u);
        const std::vector<FiberLabel> labels = shape.labels();
        ASSERT_EQ(labels.size(), slice.expected);
        for (std::size_t f = 0; f < labels.size(); ++f) {
            const ListedFibre& listed = whole[slice.first + f];
            EXPECT_EQ(labels[f].index, listed.label.index);
            EXPECT_EQ(labels[f].cfIndex, listed.label.cfIndex);
            EXPECT_EQ(labels[f].cf, listed.label.cf);
            EXPECT_EQ(labels[f].fiberClass, listed.label.fiberClass);
            EXPECT_EQ(labels[f].indexInClass, listed.label.indexInClass);
            EXPECT_EQ(labels[f].seed, listed.label.seed);
            // A group ends where its class ends at its CF, or where the slice ends.
            EXPECT_EQ(shape.groupEnd(f), std::min(listed.groupEnd - slice.first, shape.fibers)) << f;
        }
    }
}

// One fibre of a population of 100 million is reckoned, not listed: the slice holds one
// label, the right one.
TEST(PopulationShape, AOneFibreSliceOfAHugePopulationHoldsOneLabel) {
    PopulationSettings s;
    s.cfs.assign(25, 0.0);
    for (std::size_t i = 0; i < s.cfs.size(); ++i) s.cfs[i] = 125.0 * static_cast<double>(i + 1);
    s.fibersPerClass = {1, 1, 3999998};
    s.seed = 3;
    s.firstFiber = 99'999'999;
    s.fiberCount = 1;
    const PopulationShape shape = populationShape(s, 15000);
    EXPECT_EQ(shape.totalFibers, 100'000'000u);
    const std::vector<FiberLabel> labels = shape.labels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].index, 99'999'999u);
    EXPECT_EQ(labels[0].cfIndex, 24u);
    EXPECT_EQ(labels[0].cf, 3125.0);
    EXPECT_EQ(labels[0].fiberClass, FiberClass::high);
    EXPECT_EQ(labels[0].indexInClass, 3999997);
    EXPECT_EQ(labels[0].seed, fiberSeed(3, 24, FiberClass::high, 3999997));
    EXPECT_EQ(shape.labelBytes(), sizeof(FiberLabel));
}

TEST(PopulationShape, BinsRowsAndBytesFollowTheSettings) {
    struct Case {
        std::size_t rowLength;
        double nrep;
        std::int64_t binSamples;
        std::int64_t stimSamples;
        std::size_t bins;
    };
    PopulationSettings s = smallPopulation();  // 12 fibres
    for (const Case c : {Case{6000, 2, 1, 3000, 3000}, Case{6000, 2, 7, 3000, 429}, Case{6001, 3, 10, 2000, 200},
                         Case{5, 1, 10, 5, 1}, Case{3, 4, 1, 0, 0}}) {
        SCOPED_TRACE(c.rowLength);
        s.nrep = c.nrep;
        s.binSamples = c.binSamples;
        const PopulationShape shape = populationShape(s, c.rowLength);
        EXPECT_EQ(shape.stimSamples, c.stimSamples);
        EXPECT_EQ(shape.bins, c.bins);
        EXPECT_EQ(shape.fiberRowBytes(), c.bins * 12);
        EXPECT_EQ(shape.rowsBytes(), 12 * c.bins * 12);
        EXPECT_EQ(shape.binTimeBytes(), c.bins * 8);
        EXPECT_EQ(shape.spikeOffsetBytes(), 13u * 8);
        EXPECT_EQ(shape.finishedBytes(), 12u);
        EXPECT_EQ(shape.driveBytes(3), 3 * c.rowLength * 8);
    }
    // What a run keeps at once: every fibre's rows, or with a sink its window's (a sweep's
    // pass at least a batch).
    s.threads = 2;
    s.engine = PopulationEngine::held;
    EXPECT_EQ(populationShape(s, 6000).keptFibers, 12u);
    s.sink = [](const FiberRows&) {};
    EXPECT_EQ(populationShape(s, 6000).reorderWindow, 8u);
    EXPECT_EQ(populationShape(s, 6000).keptFibers, 8u);
    s.reorderWindow = 20;
    EXPECT_EQ(populationShape(s, 6000).keptFibers, 12u);
    s.engine = PopulationEngine::sweep;
    s.reorderWindow = 0;
    EXPECT_EQ(populationShape(s, 6000).reorderWindow, 12u);
    s.reorderWindow = 1;
    EXPECT_EQ(populationShape(s, 6000).keptFibers, laneCount);
    // The default window: 4 fibres a thread, or where that is more, held group by group the
    // fibres of the groups held at once and one more (one more than the threads), each at
    // the largest class, swept every fibre, up to 256 MB of rows (12 bytes a bin) and spike
    // times (300 a second at most, 8 bytes each); never more than the slice's fibres.
    const struct {
        std::array<std::int64_t, 3> perClass;
        unsigned threads;
        std::size_t cfs, rowLength, window, swept;
    } windows[] = {
        {{1, 1, 1}, 4, 100, 6000, 16, 300},          // 6 groups of 1: 4 a thread
        {{5, 5, 20}, 4, 100, 6000, 120, 3000},       // 6 groups of 20
        {{5, 5, 20}, 4, 3, 6000, 90, 90},            // the slice's 90 fibres
        {{5, 5, 20}, 4, 100, 1'000'000, 21, 21},     // 12 MB of rows a fibre (and 24 kB of spikes): 21 in 256 MB
        {{5, 5, 20}, 4, 100, 100'000'000, 16, 16},   // 1.2 GB a fibre: 4 a thread
    };
    // An hour in bins of 0.1 s: 36 000 bins, 432 kB of rows and 8.64 MB of spike times a
    // fibre, 28 of them in 256 MB.
    PopulationSettings hour;
    hour.cfs.assign(100, 1000.0);
    hour.fibersPerClass = {5, 5, 20};
    hour.threads = 4;
    hour.binSamples = 10'000;
    hour.sink = [](const FiberRows&) {};
    EXPECT_EQ(populationShape(hour, 360'000'000).reorderWindow, 28u);
    for (const auto& w : windows) {
        PopulationSettings d;
        d.cfs.assign(w.cfs, 1000.0);
        d.fibersPerClass = w.perClass;
        d.threads = w.threads;
        d.sink = [](const FiberRows&) {};
        EXPECT_EQ(populationShape(d, w.rowLength).reorderWindow, w.swept)
            << w.perClass[2] << " high fibres, " << w.cfs << " CFs, rows of " << w.rowLength;
        d.engine = PopulationEngine::held;
        EXPECT_EQ(populationShape(d, w.rowLength).reorderWindow, w.window)
            << w.perClass[2] << " high fibres, " << w.cfs << " CFs, rows of " << w.rowLength;
    }
    // Settings the run refuses are reckoned at what they would cost, never wrapping.
    s.fibersPerClass = {-5, 1, 1};
    EXPECT_EQ(populationShape(s, 6000).totalFibers, 6u);
    s.fibersPerClass = {std::numeric_limits<std::int64_t>::max(), 1, 0};
    s.cfs.assign(4, 1000.0);
    EXPECT_EQ(populationShape(s, 6000).totalFibers, std::numeric_limits<std::size_t>::max());
}

// A drive too fine for the rate reduction (more than 1048576 samples to one low-rate
// sample, above about 10.5 GHz) is refused by the checks before any fibre runs, in words
// that name the sample period and the CF, for drives given and made alike.
TEST(Population, ADriveTooFineForTheRateReductionIsRefusedUpFront) {
    PopulationSettings s = smallPopulation();
    s.samplePeriod = 5e-11;
    bool progressed = false, made = false;
    s.progress = [&](std::size_t, std::size_t) { progressed = true; };
    const std::string expected =
        "samplePeriod (= 5e-11 s, a drive at 20 GHz) is too short for the fibres at cf 500 Hz: their rate "
        "reduction to 10 kHz takes at most 1048576 drive samples to one, a samplePeriod of at least 9.53674e-11 s "
        "(10.4858 GHz).\n";
    const auto expectRefused = [&](auto&& run) {
        try {
            run();
            ADD_FAILURE() << "a drive at 20 GHz was accepted";
        } catch (const HostError& error) {
            EXPECT_EQ(error.identifier(), "quorvex:samplePeriod:tooShort");
            EXPECT_EQ(std::string(error.what()), expected);
        }
    };
    expectRefused([&] { runPopulation(rowsFor(3), 3, s); });
    expectRefused([&] { runPopulation(shortRow(), 1, s); });
    expectRefused([&] { runPopulation(madeFromRows(6000, [&](std::size_t, std::span<double>) { made = true; }), s); });
    EXPECT_FALSE(progressed);
    EXPECT_FALSE(made);
    // The finest drive it takes, 2^20 samples to one, passes the checks; one finer does not.
    s.samplePeriod = 1.0 / (10000.0 * 1048576.0);
    EXPECT_GT(populationWorkingBytes(s, 6000), 0u);
    s.samplePeriod = 1.0 / (10000.0 * 1048577.0);
    EXPECT_EQ(populationWorkingBytes(s, 6000), 0u);
}

TEST(Population, ThreadCountDoesNotChangeAnyBit) {
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    s.binSamples = 4;
    const PopulationResult one = runPopulation(drives, 3, s);
    EXPECT_TRUE(one.complete);
    for (const PopulationEngine engine : engines) {
        s.engine = engine;
        for (unsigned threads : {1u, 2u, 5u, 0u}) {
            s.threads = threads;
            SCOPED_TRACE(threads);
            SCOPED_TRACE(engineName(engine));
            expectSameRun(one, runPopulation(drives, 3, s));
        }
    }
}

// Pairs a power-law form with the number of drive rows, which is either one per CF or a single row
// shared by the CFs.
struct FormCase {
    PowerLaw powerLaw;
    std::size_t driveRows;
};

const char* formName(PowerLaw p) { return p == PowerLaw::exact ? "exact" : "approximate"; }

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << formName(c.powerLaw) << ", " << c.driveRows << " drive rows";
}

class PopulationFiber : public ::testing::TestWithParam<FormCase> {};

// Recomputes each of the 12 fibres alone from its label and compares it with its stretch of the
// population's flat arrays. Rates and counts lie row after row with r.bins values per fibre, while
// spike times have no fixed length and are cut out by the offsets.
TEST_P(PopulationFiber, EachFibreIsItsSingleFibreRun) {
    const FormCase form = GetParam();
    const std::vector<double> drives = rowsFor(form.driveRows);
    PopulationSettings s = smallPopulation();
    s.powerLaw = form.powerLaw;
    s.threads = 3;
    const PopulationResult r = runPopulation(drives, form.driveRows, s);
    const std::size_t rowLength = drives.size() / form.driveRows;
    ASSERT_EQ(r.fibers.size(), 12u);
    // 6000 samples over 2 repetitions leave 3000 per repetition, and the default bin is one sample
    // wide.
    ASSERT_EQ(r.bins, 3000u);
    for (std::size_t f = 0; f < r.fibers.size(); ++f) {
        const FiberLabel& label = r.fibers[f];
        // With a shared drive there is only row 0, so the CF index must not be used to pick a row:
        // for CF 2 it would read past the end.
        const std::size_t row = form.driveRows == 1 ? 0 : label.cfIndex;
        const LoneFibre expected = loneFibre(std::span<const double>(drives).subspan(row * rowLength, rowLength), label, s);
        SCOPED_TRACE(f);
        const std::vector<double> rate(r.meanRate.begin() + static_cast<std::ptrdiff_t>(f * r.bins),
                                       r.meanRate.begin() + static_cast<std::ptrdiff_t>((f + 1) * r.bins));
        const std::vector<std::uint32_t> psth(r.psth.begin() + static_cast<std::ptrdiff_t>(f * r.bins),
                                              r.psth.begin() + static_cast<std::ptrdiff_t>((f + 1) * r.bins));
        // Fibre f owns the spike times from spikeOffsets[f] up to spikeOffsets[f + 1]. The offsets
        // therefore hold one entry more than there are fibres, and a fibre without spikes has two
        // equal offsets.
        const std::vector<double> times(r.spikeTimes.begin() + static_cast<std::ptrdiff_t>(r.spikeOffsets[f]),
                                        r.spikeTimes.begin() + static_cast<std::ptrdiff_t>(r.spikeOffsets[f + 1]));
        EXPECT_EQ(rate, expected.meanRate);
        EXPECT_EQ(psth, expected.psth);
        EXPECT_EQ(times, expected.spikeTimes);
    }
}

INSTANTIATE_TEST_SUITE_P(FormsAndDrives, PopulationFiber,
                         ::testing::Values(FormCase{PowerLaw::exact, 3}, FormCase{PowerLaw::approximate, 3},
                                           FormCase{PowerLaw::exact, 1}),
                         [](const ::testing::TestParamInfo<FormCase>& param) {
                             return std::string(formName(param.param.powerLaw)) + "_" +
                                    std::to_string(param.param.driveRows) + "_rows";
                         });

// Giving one row with driveRows = 1 must mean the same as repeating that row for each of the three
// CFs, down to the last bit.
TEST(Population, SharedDriveEqualsTheDriveGivenOncePerCf) {
    const std::vector<double> row = shortRow();
    std::vector<double> repeated;
    for (int i = 0; i < 3; ++i) repeated.insert(repeated.end(), row.begin(), row.end());
    const PopulationSettings s = smallPopulation();
    expectSameRun(runPopulation(row, 1, s), runPopulation(repeated, 3, s));
}

// Uses a run with one-sample bins as the raw material and rebuilds the coarser bins from it. This
// works because bin width does not influence the random draws, which the equality of the spike
// times confirms for each width.
TEST(Population, BinsSumCountsAndAverageRatesExactly) {
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    const PopulationResult fine = runPopulation(drives, 3, s);
    // Widths that divide the 3000 samples, leave a short last bin, make one bin, and
    // pass the stimulus.
    for (std::int64_t width : {1, 7, 3000, 3500}) {
        SCOPED_TRACE(width);
        s.binSamples = width;
        const PopulationResult r = runPopulation(drives, 3, s);
        // Rounds the division up. Width 7 gives 3006 / 7 = 429 bins, the last with 4 samples, and
        // width 3500 gives 6499 / 3500 = 1.
        const std::size_t bins = (3000 + static_cast<std::size_t>(width) - 1) / static_cast<std::size_t>(width);
        ASSERT_EQ(r.bins, bins);
        // The reported width is the nominal one, even where the bin is cut short: 3500 samples
        // give 0.035 s although the stimulus ends at 0.03 s.
        EXPECT_DOUBLE_EQ(r.binWidth, static_cast<double>(width) * 1e-5);
        EXPECT_EQ(r.spikeTimes, fine.spikeTimes);
        for (std::size_t f = 0; f < r.fibers.size(); ++f) {
            std::uint64_t total = 0;
            for (std::size_t b = 0; b < bins; ++b) {
                const std::size_t start = b * static_cast<std::size_t>(width);
                // Stops the last bin at the end of the stimulus, so that neither the sums nor the
                // divisor below count samples that do not exist.
                const std::size_t end = std::min<std::size_t>(start + static_cast<std::size_t>(width), 3000);
                double rateSum = 0.0;
                std::uint32_t counts = 0;
                for (std::size_t k = start; k < end; ++k) {
                    rateSum += fine.meanRate[f * 3000 + k];
                    counts += fine.psth[f * 3000 + k];
                }
                ASSERT_EQ(r.psth[f * bins + b], counts);
                // Exact equality, so the run has to add a bin's rates in the same order as this
                // loop and divide once by the samples present.
                ASSERT_EQ(r.meanRate[f * bins + b], rateSum / static_cast<double>(end - start));
                total += r.psth[f * bins + b];
            }
            // Every spike of every repetition is counted once.
            EXPECT_EQ(total, r.spikeOffsets[f + 1] - r.spikeOffsets[f]);
        }
    }
}

// Runs three adjoining slices and glues them together into something expectSameRun can hold
// against the whole run. The first cut falls inside CF 1, since fibre 4 is its first, so the
// fibres of one CF come from different runs and must still agree.
TEST(Population, SlicesReassembleToTheWhole) {
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    s.binSamples = 10;
    const PopulationResult whole = runPopulation(drives, 3, s);
    PopulationResult joined;
    joined.bins = whole.bins;
    joined.stimSamples = whole.stimSamples;
    // Starts with the leading 0, so each piece adds only the end offsets of its fibres and the
    // joined list has one entry more than there are fibres.
    joined.spikeOffsets = {0};
    // Uneven pieces, the last asking for more than is left; run with different threads.
    const std::size_t cuts[][2] = {{0, 5}, {5, 1}, {6, 100}};
    unsigned threads = 1;
    for (const auto& cut : cuts) {
        s.firstFiber = cut[0];
        // The last piece asks for 100 fibres from index 6, and the run gives the 6 that remain
        // instead of refusing.
        s.fiberCount = cut[1];
        s.threads = threads++;
        const PopulationResult piece = runPopulation(drives, 3, s);
        joined.fibers.insert(joined.fibers.end(), piece.fibers.begin(), piece.fibers.end());
        joined.meanRate.insert(joined.meanRate.end(), piece.meanRate.begin(), piece.meanRate.end());
        joined.psth.insert(joined.psth.end(), piece.psth.begin(), piece.psth.end());
        joined.finished.insert(joined.finished.end(), piece.finished.begin(), piece.finished.end());
        // Must be read before the piece's spike times are appended. Each piece counts its offsets
        // from 0, so they are shifted by the number of spikes already joined: a piece offset of 10
        // after 200 joined spikes becomes 210.
        const std::uint64_t base = joined.spikeTimes.size();
        joined.spikeTimes.insert(joined.spikeTimes.end(), piece.spikeTimes.begin(), piece.spikeTimes.end());
        // Skips the piece's offset 0, which is the same boundary as the last offset already
        // joined.
        for (std::size_t f = 1; f < piece.spikeOffsets.size(); ++f) {
            joined.spikeOffsets.push_back(base + piece.spikeOffsets[f]);
        }
    }
    expectSameRun(whole, joined);
}

// The callback writes to plain locals without a lock, which is only sound because the reports come
// on the calling thread. The test checks just that, along with the order and the two ends.
TEST(Population, ProgressComesFromTheCallingThreadAndEndsAtTheTotal) {
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    s.threads = 4;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::size_t> reports;
    bool otherThread = false;
    s.progress = [&](std::size_t done, std::size_t total) {
        otherThread = otherThread || std::this_thread::get_id() != caller;
        EXPECT_EQ(total, 12u);
        reports.push_back(done);
    };
    runPopulation(drives, 3, s);
    EXPECT_FALSE(otherThread);
    // At least a report of 0 before any fibre has finished and one of 12 at the end. How many come
    // between is left open, and equal neighbours are accepted by the sorting check.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), 0u);
    EXPECT_EQ(reports.back(), 12u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

// Held group by group, fibres end one after another: a stop keeps those that ended.
TEST(Population, AStopRequestLeavesOnlyFinishedFibresValid) {
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    s.engine = PopulationEngine::held;
    const PopulationResult whole = runPopulation(drives, 3, s);
    std::atomic<bool> stop{false};
    s.stop = &stop;
    s.progress = [&](std::size_t done, std::size_t) {
        if (done >= 2) stop = true;
    };
    // The second CF's drive is made only once the stop has been asked for, so that the
    // run cannot end before it.
    const MadeDrives made = madeFromRows(drives.size() / 3, [&](std::size_t cf, std::span<double> row) {
        while (cf == 1 && !stop) std::this_thread::yield();
        std::copy_n(drives.begin() + static_cast<std::ptrdiff_t>(cf * row.size()), row.size(), row.begin());
    });
    const PopulationResult r = runPopulation(made, s);
    EXPECT_FALSE(r.complete);
    const std::size_t finished = static_cast<std::size_t>(std::count(r.finished.begin(), r.finished.end(), 1));
    EXPECT_GE(finished, 2u);
    EXPECT_LT(finished, 12u);
    for (std::size_t f = 0; f < r.fibers.size(); ++f) {
        SCOPED_TRACE(f);
        const auto rows = [&](const auto& v) {
            return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(f * r.bins),
                                       v.begin() + static_cast<std::ptrdiff_t>((f + 1) * r.bins));
        };
        if (r.finished[f]) {
            EXPECT_EQ(rows(r.meanRate), rows(whole.meanRate));
            EXPECT_EQ(r.spikeOffsets[f + 1] - r.spikeOffsets[f], whole.spikeOffsets[f + 1] - whole.spikeOffsets[f]);
        } else {
            EXPECT_EQ(rows(r.meanRate), std::vector<double>(r.bins, 0.0));
            EXPECT_EQ(rows(r.psth), std::vector<double>(r.bins, 0.0));
            EXPECT_EQ(r.spikeOffsets[f + 1], r.spikeOffsets[f]);
        }
    }
}

// Shows that the stop flag is also looked at inside a fibre. If it were read only between fibres,
// this lone fibre would run to its end and be marked finished.
TEST(Population, AStopRequestAbandonsAFibreUnderWay) {
    // One fibre on 10 s of drive; the stop comes once the run is under way, long before
    // the fibre could end, and the run leaves it unfinished instead of waiting for it.
    std::vector<double> drive(1000000, 0.0);
    const std::vector<double> stimulus = native::demoStimulus();
    // Repeats the demo stimulus end to end until the million samples are filled. At 1e-5 s each
    // they last 10 s.
    for (std::size_t i = 0; i < drive.size(); ++i) drive[i] = stimulus[i % stimulus.size()];
    PopulationSettings s;
    s.cfs = {1000};
    s.fibersPerClass = {0, 0, 1};
    std::atomic<bool> stop{false};
    s.stop = &stop;
    s.progress = [&](std::size_t, std::size_t) { stop = true; };
    const PopulationResult r = runPopulation(drive, 1, s);
    EXPECT_FALSE(r.complete);
    // One flag of value 0, not an empty list: the fibre keeps its place in the result although it
    // has no data.
    EXPECT_EQ(r.finished, std::vector<std::uint8_t>{0});
    EXPECT_TRUE(r.spikeTimes.empty());
}

// Lets the report of 0 pass and throws on a later one, when fibres have already run on two
// threads. The exception must come out of runPopulation with its type intact.
TEST(Population, AnExceptionFromProgressReachesTheCaller) {
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    s.threads = 2;
    s.progress = [](std::size_t done, std::size_t) {
        if (done > 0) throw std::runtime_error("interrupted");
    };
    EXPECT_THROW(runPopulation(drives, 3, s), std::runtime_error);
}

struct BadPopulation {
    const char* what;
    // A plain function pointer, which the lambdas in the cases convert to because they capture
    // nothing. Rows and values are passed separately so that a case can make them disagree with
    // the settings or with each other.
    void (*change)(PopulationSettings&, std::size_t& driveRows, std::vector<double>& drives);
    const char* message;  // a part of the message
};

void PrintTo(const BadPopulation& c, std::ostream* os) { *os << c.what; }

class PopulationRefuses : public ::testing::TestWithParam<BadPopulation> {};

// Starts from a population that is accepted and lets the case spoil it, so the refusal can be
// traced to that change. Part of the message is matched as well, since a refusal for some other
// reason would also be an invalid_argument.
TEST_P(PopulationRefuses, SettingsItCannotHave) {
    const BadPopulation bad = GetParam();
    PopulationSettings s = smallPopulation();
    std::size_t driveRows = 3;
    std::vector<double> drives = rowsFor(3);
    bad.change(s, driveRows, drives);
    try {
        runPopulation(drives, driveRows, s);
        ADD_FAILURE() << "accepted " << bad.what;
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopulationRefuses,
    ::testing::Values(
        BadPopulation{"no CF", [](PopulationSettings& s, std::size_t&, std::vector<double>&) { s.cfs.clear(); },
                      "at least one CF"},
        BadPopulation{"no fibre",
                      [](PopulationSettings& s, std::size_t&, std::vector<double>&) { s.fibersPerClass = {0, 0, 0}; },
                      "at least one fibre"},
        BadPopulation{"a negative count",
                      [](PopulationSettings& s, std::size_t&, std::vector<double>&) { s.fibersPerClass[1] = -1; },
                      "medium fibres"},
        BadPopulation{"rows that match no CF count",
                      [](PopulationSettings&, std::size_t& rows, std::vector<double>& d) {
                          rows = 2;
                          d.resize(d.size() / 3 * 2);
                      },
                      "one row per CF (3)"},
        BadPopulation{"values that make no whole rows",
                      [](PopulationSettings&, std::size_t&, std::vector<double>& d) { d.pop_back(); },
                      "not 3 rows"},
        BadPopulation{"a bin of no samples",
                      [](PopulationSettings& s, std::size_t&, std::vector<double>&) { s.binSamples = 0; },
                      "binSamples"},
        BadPopulation{"a slice past the end",
                      [](PopulationSettings& s, std::size_t&, std::vector<double>&) { s.firstFiber = 13; },
                      "firstFiber 13 is past the population's last fibre: 12 fibres (3 CFs of 4), indices 0 to 11."},
        // An empty slice would be a complete result of nothing.
        BadPopulation{"a slice at the end",
                      [](PopulationSettings& s, std::size_t&, std::vector<double>&) { s.firstFiber = 12; },
                      "firstFiber 12 is past the population's last fibre: 12 fibres"},
        BadPopulation{"a slice of no fibres",
                      [](PopulationSettings& s, std::size_t&, std::vector<double>&) { s.fiberCount = 0; },
                      "fiberCount: a slice needs at least one fibre of the population's 12 fibres"},
        BadPopulation{"both sinks",
                      [](PopulationSettings& s, std::size_t&, std::vector<double>&) {
                          s.sink = [](const FiberRows&) {};
                          s.blockSink = [](const ResultBlock&) {};
                      },
                      "sink and blockSink"}),
    [](const ::testing::TestParamInfo<BadPopulation>& param) { return identifierOf(param.param.what); });

// Gets the expected words by giving the same CF to runFiber, so the two messages cannot drift
// apart unnoticed. The population adds no row or fibre number to this one.
TEST(Population, AFibreCallItRejectsGivesTheSingleFibreMessage) {
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    s.cfs[2] = 50000;  // above the highest CF
    FiberSettings one;
    one.cf = 50000;
    one.nrep = 2;
    one.quiet = true;
    std::string expected;
    try {
        runFiber(shortRow(), one);
    } catch (const HostError& error) {
        expected = error.what();
    }
    // Without this check, a single-fibre call that accepted the CF would leave an empty text to
    // compare with.
    ASSERT_FALSE(expected.empty());
    bool progressed = false;
    s.progress = [&](std::size_t, std::size_t) { progressed = true; };
    try {
        runPopulation(drives, 3, s);
        ADD_FAILURE() << "accepted cf 50000";
    } catch (const HostError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
    // Not even the opening report of 0 may come, so a caller sees either a refusal or progress,
    // not both.
    EXPECT_FALSE(progressed) << "the checks come before any fibre runs";
}

// A sample that is not finite is named with its row and the row's CF; in a drive shared
// by every CF it is the single fibre's refusal word for word.
TEST(Population, ANonFiniteSampleIsNamedWithItsRowAndCf) {
    PopulationSettings s = smallPopulation();
    // The third CF has a decimal part, so the message also shows how such a CF is written out.
    s.cfs = {500, 2000, 2345.6, 6000};
    std::vector<double> drives = rowsFor(4);
    const std::size_t rowLength = drives.size() / 4;
    // The first sample of the row with index 2. Messages count from 1, so this is reported as row
    // 3 and sample 1.
    drives[2 * rowLength] = -std::numeric_limits<double>::infinity();
    try {
        runPopulation(drives, 4, s);
        ADD_FAILURE() << "a drive with an infinity was accepted";
    } catch (const HostError& error) {
        EXPECT_EQ(error.identifier(), "quorvex:px:notFinite");
        EXPECT_EQ(std::string(error.what()),
                  "drive row 3 of 4 (cf 2345.6 Hz): px must hold finite values: sample 1 is -Inf.\n");
    }
    std::vector<double> shared = shortRow();
    // Index 5 is sample 6 in the message. With a shared row there is no single CF to name, so the
    // text has no row prefix.
    shared[5] = std::numeric_limits<double>::quiet_NaN();
    try {
        runPopulation(shared, 1, s);
        ADD_FAILURE() << "a shared drive with a NaN was accepted";
    } catch (const HostError& error) {
        EXPECT_EQ(std::string(error.what()), "px must hold finite values: sample 6 is NaN.\n");
    }
}

// Two rows whose release rate overflows, the lower one late in its row and the next one
// early: the run fails with the lower fibre's refusal, named with its row and CF, whatever
// the threads (the later failure, found first, does not stop the lower group).
TEST(Population, TheLowestFailingFibresRefusalWinsWhateverTheThreads) {
    PopulationSettings s = smallPopulation();
    s.cfs.clear();
    for (int i = 0; i < 12; ++i) s.cfs.push_back(500.0 + 250.0 * i);
    s.fibersPerClass = {1, 0, 0};
    std::vector<double> drives = rowsFor(12);
    const std::size_t rowLength = drives.size() / 12;
    drives[6 * rowLength + rowLength - 100] = 1e308;
    drives[7 * rowLength + 9] = 1e308;
    for (const auto& [engine, threads] : {std::pair{PopulationEngine::sweep, 1u}, std::pair{PopulationEngine::sweep, 12u},
                                          std::pair{PopulationEngine::sweep, 0u}, std::pair{PopulationEngine::held, 1u},
                                          std::pair{PopulationEngine::held, 12u}, std::pair{PopulationEngine::held, 12u},
                                          std::pair{PopulationEngine::held, 0u}}) {
        SCOPED_TRACE(engineName(engine));
        s.engine = engine;
        s.threads = threads;
        try {
            runPopulation(drives, 12, s);
            ADD_FAILURE() << "a drive that overflows was accepted";
        } catch (const HostError& error) {
            EXPECT_EQ(error.identifier(), "quorvex:px:overflow");
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("drive row 7 of 12 (cf 2000 Hz): ", 0), 0u) << threads << ": " << message;
            EXPECT_NE(message.find("sample " + std::to_string(rowLength - 99) + " "), std::string::npos)
                << threads << ": " << message;
        }
    }
}

// A row beyond 1 V (raw audio, a potential in mV) is named once, with its row and CF, before
// any fibre runs; the population runs on it as given. A shared row is named once.
TEST(Population, ARowBeyondOneVoltWarnsWithItsRowAndCfAndRuns) {
    PopulationSettings s = smallPopulation();
    std::vector<double> drives = rowsFor(3);
    const std::size_t rowLength = drives.size() / 3;
    drives[rowLength + 9] = 3.5;
    const PopulationResult loud = runPopulation(drives, 3, s);
    ASSERT_EQ(loud.warnings.size(), 1u);
    EXPECT_EQ(loud.warnings[0].identifier, "quorvex:px:implausible");
    // Index 9 of the second row is sample 10 in the warning. The text is put together from the
    // same function the single fibre's wording comes from, after the row and CF.
    EXPECT_EQ(loud.warnings[0].message, "drive row 2 of 3 (cf 2000 Hz): " + implausibleDriveWarning(10, 3.5));
    EXPECT_TRUE(loud.complete);
    EXPECT_TRUE(runPopulation(rowsFor(3), 3, s).warnings.empty());
    std::vector<double> shared = shortRow();
    for (double& v : shared) v *= 1000;  // mV
    const PopulationResult inMillivolts = runPopulation(shared, 1, s);
    ASSERT_EQ(inMillivolts.warnings.size(), 1u);
    EXPECT_EQ(inMillivolts.warnings[0].message.rfind("px reaches ", 0), 0u) << inMillivolts.warnings[0].message;
}

// What a sink receives, kept in the order it came.
struct SunkFibers {
    // Each call appends one fibre, so these arrays grow into the layout of a held result. There is
    // no lock, so the calls must come one at a time.
    std::vector<std::size_t> order;
    std::vector<double> meanRate, spikeTimes;
    std::vector<std::uint32_t> psth;
    // Begins with 0 and gains the running spike total after each fibre, which makes it directly
    // comparable with spikeOffsets.
    std::vector<std::uint64_t> offsets{0};
    // The returned function keeps a pointer to this object, so the object must stay in place and
    // outlive the run that uses the sink.
    std::function<void(const FiberRows&)> sink() {
        return [this](const FiberRows& rows) {
            order.push_back(rows.label.index);
            // The rows are copied out during the call, so nothing here depends on how long their
            // memory stays valid afterwards.
            meanRate.insert(meanRate.end(), rows.meanRate.begin(), rows.meanRate.end());
            psth.insert(psth.end(), rows.psth.begin(), rows.psth.end());
            spikeTimes.insert(spikeTimes.end(), rows.spikeTimes.begin(), rows.spikeTimes.end());
            offsets.push_back(spikeTimes.size());
        };
    }
};

struct SinkCase {
    unsigned threads;
    std::size_t window;
    std::size_t firstFiber, fiberCount;
    PopulationEngine engine;
};

void PrintTo(const SinkCase& c, std::ostream* os) {
    *os << engineName(c.engine) << ", " << c.threads << " threads, window " << c.window << ", fibres " << c.firstFiber
        << " +" << c.fiberCount;
}

class PopulationSink : public ::testing::TestWithParam<SinkCase> {};

TEST_P(PopulationSink, HandsOverTheHeldResultInFibreOrder) {
    const SinkCase c = GetParam();
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    s.binSamples = 7;
    s.firstFiber = c.firstFiber;
    s.fiberCount = c.fiberCount;
    const PopulationResult held = runPopulation(drives, 3, s);
    SunkFibers sunk;
    s.sink = sunk.sink();
    s.threads = c.threads;
    s.reorderWindow = c.window;
    s.engine = c.engine;
    const PopulationResult r = runPopulation(drives, 3, s);
    std::vector<std::size_t> indices;
    for (const FiberLabel& label : held.fibers) indices.push_back(label.index);
    EXPECT_EQ(sunk.order, indices);
    EXPECT_EQ(sunk.meanRate, held.meanRate);
    EXPECT_EQ(sunk.psth, held.psth);
    EXPECT_EQ(sunk.spikeTimes, held.spikeTimes);
    EXPECT_EQ(sunk.offsets, held.spikeOffsets);
    // The result keeps the labels and offsets, and no rows.
    EXPECT_TRUE(r.meanRate.empty());
    EXPECT_TRUE(r.psth.empty());
    EXPECT_TRUE(r.spikeTimes.empty());
    EXPECT_EQ(r.spikeOffsets, held.spikeOffsets);
    EXPECT_EQ(r.finished, held.finished);
    EXPECT_EQ(r.bins, held.bins);
    EXPECT_TRUE(r.complete);
}

INSTANTIATE_TEST_SUITE_P(ThreadsWindowsSlices, PopulationSink,
                         // The sweep's passes: of one row (a window smaller than a row), of
                         // two rows, of a slice's rows, of every row.
                         ::testing::Values(SinkCase{1, 0, 0, 100, PopulationEngine::held},
                                           SinkCase{4, 1, 0, 100, PopulationEngine::held},
                                           SinkCase{3, 2, 5, 4, PopulationEngine::held},
                                           SinkCase{0, 0, 2, 100, PopulationEngine::held},
                                           SinkCase{6, 100, 0, 100, PopulationEngine::held},
                                           SinkCase{4, 1, 0, 100, PopulationEngine::sweep},
                                           SinkCase{3, 8, 0, 100, PopulationEngine::sweep},
                                           SinkCase{3, 2, 5, 4, PopulationEngine::sweep},
                                           SinkCase{6, 100, 0, 100, PopulationEngine::sweep}),
                         [](const ::testing::TestParamInfo<SinkCase>& param) {
                             const SinkCase& c = param.param;
                             return std::string(engineName(c.engine)) + "_" + std::to_string(c.threads) +
                                    "_threads_window_" + std::to_string(c.window) +
                                    "_from_" + std::to_string(c.firstFiber) + "_count_" +
                                    std::to_string(c.fiberCount);
                         });

// Rows of two repetitions of 1 s, longer than a block of the sweep (32768 samples in so
// short a run).
std::vector<double> longRows() {
    const std::vector<double> stimulus = native::demoStimulus();
    std::vector<double> rows(3 * 200000);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = stimulus[i % stimulus.size()] * (1.0 + 0.1 * (i / 200000));
    return rows;
}


// A blockSink's blocks follow each other and, joined fibre by fibre, hold the held run: in
// one block for a short run, along time for a long one (spikes only, in its first
// repetition), held group by group in one block at the end.
TEST(PopulationBlockSink, HandsOverEveryBinAndSpikeOfTheHeldRun) {
    for (const auto& [drives, engine, least] : {std::tuple{rowsFor(3), PopulationEngine::sweep, 1u},
                                                std::tuple{longRows(), PopulationEngine::sweep, 3u},
                                                std::tuple{longRows(), PopulationEngine::held, 1u}}) {
        SCOPED_TRACE(drives.size());
        SCOPED_TRACE(engineName(engine));
        PopulationSettings s = smallPopulation();
        s.binSamples = 7;
        s.firstFiber = 2;
        s.fiberCount = 7;
        s.engine = engine;
        s.threads = 3;
        const PopulationResult held = runPopulation(drives, 3, s);
        std::size_t blocks = 0, binless = 0;
        const std::size_t fibers = held.fibers.size(), bins = held.bins;
        std::vector<double> meanRate(fibers * bins, -1);
        std::vector<std::uint32_t> psth(fibers * bins, 99);
        std::vector<std::vector<double>> times(fibers);
        std::size_t nextBin = 0, nextSample = 0;
        s.blockSink = [&](const ResultBlock& block) {
            ASSERT_EQ(block.fibers, fibers);
            ASSERT_EQ(block.firstBin, nextBin);
            ASSERT_EQ(block.firstSample, nextSample);
            ASSERT_EQ(block.meanRate.size(), fibers * block.bins);
            ASSERT_EQ(block.psth.size(), fibers * block.bins);
            ASSERT_EQ(block.spikeFiber.size(), block.spikeTime.size());
            for (std::size_t f = 0; f < fibers; ++f) {
                for (std::size_t b = 0; b < block.bins; ++b) {
                    meanRate[f * bins + block.firstBin + b] = block.meanRate[f * block.bins + b];
                    psth[f * bins + block.firstBin + b] = block.psth[f * block.bins + b];
                }
            }
            for (std::size_t k = 0; k < block.spikeFiber.size(); ++k) {
                if (k > 0) {
                    ASSERT_TRUE(block.spikeFiber[k - 1] < block.spikeFiber[k] ||
                                (block.spikeFiber[k - 1] == block.spikeFiber[k] && block.spikeTime[k - 1] <= block.spikeTime[k]))
                        << "spike " << k << " is out of order";
                }
                ASSERT_LT(block.spikeFiber[k], fibers);
                times[block.spikeFiber[k]].push_back(block.spikeTime[k]);
            }
            nextBin += block.bins;
            nextSample += block.samples;
            ++blocks;
            if (block.bins == 0) ++binless;
        };
        const PopulationResult r = runPopulation(drives, 3, s);
        EXPECT_EQ(nextBin, bins);
        EXPECT_EQ(nextSample, drives.size() / 3);
        EXPECT_GE(blocks, least);
        if (least > 1) {
            EXPECT_GE(binless, 1u) << "the first repetition's blocks complete no bin";
        }
        EXPECT_EQ(meanRate, held.meanRate);
        EXPECT_EQ(psth, held.psth);
        std::vector<double> joined;
        for (const std::vector<double>& t : times) joined.insert(joined.end(), t.begin(), t.end());
        EXPECT_EQ(joined, held.spikeTimes);
        // The result keeps the labels and offsets, and no rows.
        EXPECT_TRUE(r.meanRate.empty() && r.psth.empty() && r.spikeTimes.empty());
        EXPECT_EQ(r.spikeOffsets, held.spikeOffsets);
        EXPECT_EQ(r.finished, held.finished);
        EXPECT_TRUE(r.complete);
    }
}

TEST(PopulationBlockSink, AThrowingBlockSinkReachesTheCaller) {
    PopulationSettings s = smallPopulation();
    s.blockSink = [](const ResultBlock&) { throw std::runtime_error("disk full"); };
    EXPECT_THROW(runPopulation(rowsFor(3), 3, s), std::runtime_error);
}

// A sweep's fibres of a pass end together: a stop between passes keeps the passes that
// ended (handed to the sink), and the fibres of the later ones hold nothing.
TEST(PopulationSink, AStopBetweenTheSweepsPassesKeepsThePassesThatEnded) {
    const std::vector<double> drives = rowsFor(3);
    const PopulationResult whole = runPopulation(drives, 3, smallPopulation());
    PopulationSettings s = smallPopulation();  // 4 fibres a CF
    s.threads = 3;
    s.reorderWindow = 4;  // a pass a CF
    std::atomic<bool> stop{false};
    s.stop = &stop;
    SunkFibers sunk;
    const auto keep = sunk.sink();
    s.sink = [&](const FiberRows& rows) {
        keep(rows);
        if (rows.label.index == 3) stop = true;
    };
    const PopulationResult r = runPopulation(drives, 3, s);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.finished, (std::vector<std::uint8_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sunk.order, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(sunk.spikeTimes, std::vector<double>(whole.spikeTimes.begin(),
                                                   whole.spikeTimes.begin() + static_cast<std::ptrdiff_t>(whole.spikeOffsets[4])));
    EXPECT_EQ(sunk.meanRate, std::vector<double>(whole.meanRate.begin(),
                                                 whole.meanRate.begin() + static_cast<std::ptrdiff_t>(4 * whole.bins)));
    EXPECT_EQ(r.spikeOffsets[4], whole.spikeOffsets[4]);
    EXPECT_EQ(r.spikeOffsets[12], whole.spikeOffsets[4]);
}

// Made drives that write the rows of rowsFor(3), note which CFs were opened and how many
// samples of each were read.
struct RowMaker {
    std::vector<double> rows = rowsFor(3);
    std::size_t rowLength = rows.size() / 3;
    std::mutex mutex;
    std::map<std::size_t, int> opened;          // per CF
    std::map<std::size_t, std::size_t> largest;  // the largest block read, per CF
    MadeDrives drives() {
        return MadeDrives{rowLength, [this](std::size_t cf) -> DriveReader {
                              const std::lock_guard<std::mutex> lock(mutex);
                              ++opened[cf];
                              return [this, cf, at = std::size_t{0}](std::span<double> out) mutable {
                                  ASSERT_LE(at + out.size(), rowLength) << "read past the row";
                                  std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(cf * rowLength + at),
                                              out.size(), out.begin());
                                  at += out.size();
                                  const std::lock_guard<std::mutex> held(mutex);
                                  largest[cf] = std::max(largest[cf], out.size());
                              };
                          }};
    }
};

TEST(PopulationMadeDrives, EqualTheSameRowsGivenAsAMatrix) {
    PopulationSettings s = smallPopulation();
    s.binSamples = 5;
    for (const PopulationEngine engine : engines) {
        s.engine = engine;
        for (const auto& [threads, first, fibers] : {std::tuple{1u, 0u, 100u}, std::tuple{4u, 3u, 6u}}) {
            SCOPED_TRACE(threads);
            SCOPED_TRACE(engineName(engine));
            s.threads = threads;
            s.firstFiber = first;
            s.fiberCount = fibers;
            RowMaker maker;
            const PopulationResult made = runPopulation(maker.drives(), s);
            expectSameRun(runPopulation(maker.rows, 3, s), made);
            // A sweep opens each CF of the slice once, for all its groups; held, each group
            // of the slice (a class at a CF) opens its CF once and reads its row a block at a
            // time, never the whole row at once. No other CF is opened.
            std::map<std::size_t, std::set<FiberClass>> groups;
            for (const FiberLabel& label : made.fibers) groups[label.cfIndex].insert(label.fiberClass);
            std::map<std::size_t, int> expected;
            for (const auto& [cf, classes] : groups) {
                expected[cf] = engine == PopulationEngine::held ? static_cast<int>(classes.size()) : 1;
            }
            EXPECT_EQ(maker.opened, expected);
            if (engine == PopulationEngine::held) {
                for (const auto& [cf, block] : maker.largest) EXPECT_LT(block, maker.rowLength) << cf;
            }
        }
    }
}

// prepareBlock is called on one thread, in time order, for blocks that cover the row once
// without crossing a repetition's end, each before any reader reads a sample of it; the
// results are those of the rows alone.
TEST(PopulationMadeDrives, EveryBlockIsPreparedOnceBeforeAnyReaderReadsIt) {
    PopulationSettings s = smallPopulation();  // two repetitions
    const std::vector<double> rows = longRows();
    for (const auto& [engine, threads] : {std::pair{PopulationEngine::sweep, 1u}, std::pair{PopulationEngine::sweep, 4u},
                                          std::pair{PopulationEngine::held, 4u}}) {
        SCOPED_TRACE(threads);
        SCOPED_TRACE(engineName(engine));
        s.threads = threads;
        s.engine = engine;
        RowMaker maker;
        maker.rows = rows;
        maker.rowLength = rows.size() / 3;
        MadeDrives drives = maker.drives();
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> blocks;
        std::set<std::thread::id> preparers;
        std::atomic<std::size_t> prepared{0};  // samples prepared from the row's start
        std::atomic<std::size_t> early{0};     // reads that reached past what was prepared
        drives.prepareBlock = [&](std::size_t first, std::size_t count) {
            const std::lock_guard<std::mutex> lock(mutex);
            blocks.emplace_back(first, count);
            preparers.insert(std::this_thread::get_id());
            prepared = first + count;
        };
        const auto open = drives.open;
        drives.open = [&, open](std::size_t row) -> DriveReader {
            return [&, read = open(row), at = std::size_t{0}](std::span<double> out) mutable {
                if (at + out.size() > prepared) ++early;
                read(out);
                at += out.size();
            };
        };
        expectSameRun(runPopulation(maker.rows, 3, s), runPopulation(drives, s));
        EXPECT_EQ(early, 0u);
        EXPECT_EQ(preparers.size(), 1u);
        const std::size_t stim = maker.rowLength / 2;
        std::size_t next = 0;
        for (const auto& [first, count] : blocks) {
            EXPECT_EQ(first, next);
            EXPECT_GT(count, 0u);
            EXPECT_EQ(first / stim, (first + count - 1) / stim) << first << " + " << count << " crosses a repetition's end";
            next = first + count;
        }
        EXPECT_EQ(next, maker.rowLength);
        // A sweep reads each row once, a block at a time.
        if (engine == PopulationEngine::sweep) {
            EXPECT_GT(blocks.size(), 2u);
            for (const auto& [cf, block] : maker.largest) EXPECT_LT(block, stim) << cf;
        }
    }
}

// blockReaders tells how many readers read every sample of each pass's blocks: the rows
// of a sweep's pass, or every group held group by group.
TEST(PopulationMadeDrives, BlockReadersCountsTheReadsOfEveryPass) {
    struct Case {
        PopulationEngine engine;
        std::size_t window;  // with a sink; 0 for none
        std::vector<std::size_t> readers;
    };
    for (const Case& c : {Case{PopulationEngine::sweep, 0, {3}}, Case{PopulationEngine::sweep, 4, {1, 1, 1}},
                          Case{PopulationEngine::sweep, 8, {2, 1}}, Case{PopulationEngine::held, 0, {9}}}) {
        SCOPED_TRACE(engineName(c.engine) + std::string(" window ") + std::to_string(c.window));
        PopulationSettings s = smallPopulation();  // 3 CFs of 4 fibres in 3 classes
        s.threads = 3;
        s.engine = c.engine;
        if (c.window > 0) {
            s.reorderWindow = c.window;
            s.sink = [](const FiberRows&) {};
        }
        RowMaker maker;
        MadeDrives drives = maker.drives();
        EXPECT_EQ(blockReaders(s, maker.rowLength), c.readers);
        std::mutex mutex;
        std::vector<std::size_t> read;  // samples read in each pass
        drives.prepareBlock = [&](std::size_t first, std::size_t) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (first == 0) read.push_back(0);
        };
        const auto open = drives.open;
        drives.open = [&, open](std::size_t row) -> DriveReader {
            return [&, reader = open(row)](std::span<double> out) mutable {
                reader(out);
                const std::lock_guard<std::mutex> lock(mutex);
                read.back() += out.size();
            };
        };
        runPopulation(drives, s);
        ASSERT_EQ(read.size(), c.readers.size());
        for (std::size_t pass = 0; pass < read.size(); ++pass) EXPECT_EQ(read[pass], c.readers[pass] * maker.rowLength);
    }
    PopulationSettings refused = smallPopulation();
    refused.cfs.clear();
    EXPECT_TRUE(blockReaders(refused, 6000).empty());
}

// The matrix run supplies the reference words and identifier, which are also checked against a
// literal. The made row is seen only during the run, yet its refusal must read the same, with row,
// CF and sample.
TEST(PopulationMadeDrives, ARowThatIsNotFiniteIsRefusedInTheDrivesWords) {
    PopulationSettings s = smallPopulation();
    s.threads = 2;
    RowMaker maker;
    maker.rows[maker.rowLength + 41] = std::numeric_limits<double>::quiet_NaN();  // CF 1, sample 42
    std::string expected, expectedId;
    try {
        runPopulation(maker.rows, 3, s);
        ADD_FAILURE() << "a matrix with a NaN was accepted";
    } catch (const HostError& error) {
        expected = error.what();
        expectedId = error.identifier();
    }
    EXPECT_EQ(expected, "drive row 2 of 3 (cf 2000 Hz): px must hold finite values: sample 42 is NaN.\n");
    try {
        runPopulation(maker.drives(), s);
        ADD_FAILURE() << "a made row with a NaN was accepted";
    } catch (const HostError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
        EXPECT_EQ(error.identifier(), expectedId);
    }
}

TEST(PopulationMadeDrives, RefusalsAndAMakerThatThrows) {
    PopulationSettings s = smallPopulation();
    EXPECT_THROW(runPopulation(madeFromRows(0, [](std::size_t, std::span<double>) {}), s), std::invalid_argument);
    EXPECT_THROW(runPopulation(MadeDrives{3000, {}}, s), std::invalid_argument);
    // Rows of one sample: the refusal of the same matrix, before anything is made.
    std::string expected;
    try {
        runPopulation(std::vector<double>(3, 0.0), 3, s);
    } catch (const HostError& error) {
        expected = error.identifier();
    }
    ASSERT_FALSE(expected.empty());
    bool madeAny = false;
    try {
        runPopulation(madeFromRows(1, [&](std::size_t, std::span<double>) { madeAny = true; }), s);
        ADD_FAILURE() << "rows of 1 sample were accepted";
    } catch (const HostError& error) {
        EXPECT_EQ(error.identifier(), expected);
    }
    EXPECT_FALSE(madeAny);
    s.threads = 3;
    const MadeDrives failing = madeFromRows(3000, [](std::size_t cf, std::span<double>) {
        if (cf == 1) throw std::runtime_error("no sound for CF 1");
    });
    try {
        runPopulation(failing, s);
        ADD_FAILURE() << "a maker's error was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "no sound for CF 1");
    }
}

// The sink fails on its third call, for fibre 2. Since fibres are handed over in index order,
// exactly fibres 0, 1 and 2 reach it, and later ones must be held back even if they are already
// computed.
TEST(PopulationSink, AThrowingSinkStopsTheRun) {
    const std::vector<double> drives = rowsFor(3);
    PopulationSettings s = smallPopulation();
    s.threads = 3;
    int calls = 0;
    s.sink = [&](const FiberRows& rows) {
        ++calls;
        if (rows.label.index == 2) throw std::runtime_error("disk full");
    };
    try {
        runPopulation(drives, 3, s);
        ADD_FAILURE() << "the sink's error was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "disk full");
    }
    EXPECT_EQ(calls, 3) << "no fibre is handed over after the sink failed";
}

TEST(PopulationSink, NoFibreStartsPastTheWindow) {
    // One fibre per CF, so that the maker tells which fibre is starting. While the sink
    // holds the first fibre, the workers may start only the fibres inside the window.
    constexpr std::size_t window = 3;
    const std::vector<double> row = shortRow();
    PopulationSettings s;
    s.cfs.assign(16, 1000.0);
    s.fibersPerClass = {0, 0, 1};
    s.nrep = 2;
    s.threads = 4;
    s.reorderWindow = window;
    std::atomic<std::size_t> sinkCalls{0}, highestMade{0}, outside{0};
    const MadeDrives drives = madeFromRows(row.size(), [&](std::size_t cf, std::span<double> out) {
        highestMade = std::max<std::size_t>(highestMade, cf);
        if (cf >= sinkCalls + window) ++outside;
        std::copy(row.begin(), row.end(), out.begin());
    });
    s.sink = [&](const FiberRows& rows) {
        ++sinkCalls;
        if (rows.label.index == 0) {
            // Until the window is full, and a little longer: workers running ahead would
            // start fibres past it by then.
            while (highestMade < window - 1) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(highestMade, window - 1);
        }
    };
    const PopulationResult r = runPopulation(drives, s);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(sinkCalls, 16u);
    EXPECT_EQ(outside, 0u);
}

// One combination of rate, length, repetitions and group sizes. stimSamples is the length of one
// repetition, so a drive row holds stimSamples * nrep values: the smallest case has 5 * 2 = 10.
struct BitsCase {
    const char* what;
    double samplePeriod;
    std::size_t stimSamples;
    int nrep;
    PowerLaw powerLaw;
    std::vector<double> cfs;
    std::int64_t binSamples;
    // Two high fibres: a group of more than one. Groups of 3, 4, 5 and 9 run as batches
    // of laneCount fibres side by side and what is left over (laneCount is 4).
    std::array<std::int64_t, 3> fibersPerClass = {1, 1, 2};
};

void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.what; }

class PopulationBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(PopulationBits, EveryFibreIsTheLoneFibreWithItsSeed) {
    const BitsCase c = GetParam();
    // A drive of the demo stimulus's onset, different in each repetition and each row.
    const std::vector<double> stimulus = native::demoStimulus();
    const std::size_t rowLength = c.stimSamples * static_cast<std::size_t>(c.nrep);
    std::vector<double> drives;
    for (std::size_t row = 0; row < c.cfs.size(); ++row) {
        for (std::size_t i = 0; i < rowLength; ++i) {
            drives.push_back(stimulus[(1500 + 3 * i + 7 * row) % stimulus.size()] * (1.0 + 0.3 * static_cast<double>(row)));
        }
    }
    PopulationSettings s;
    s.cfs = c.cfs;
    s.fibersPerClass = c.fibersPerClass;
    s.nrep = c.nrep;
    s.samplePeriod = c.samplePeriod;
    s.powerLaw = c.powerLaw;
    s.binSamples = c.binSamples;
    s.seed = 7;
    s.threads = 3;
    // On every vector target the CPU has, against the lone fibres (which run no lanes).
    std::vector<LoneFibre> lones;
    for (const auto& [engine, target] : enginesAndTargets()) {
        SCOPED_TRACE(laneTargetName(target));
        SCOPED_TRACE(engineName(engine));
        const ForcedLaneTarget forced(target);
        s.engine = engine;
        const PopulationResult r = runPopulation(drives, c.cfs.size(), s);
        ASSERT_TRUE(r.complete);
        ASSERT_EQ(r.fibers.size(),
                  static_cast<std::size_t>(c.fibersPerClass[0] + c.fibersPerClass[1] + c.fibersPerClass[2]) * c.cfs.size());
        for (std::size_t f = 0; f < r.fibers.size(); ++f) {
            SCOPED_TRACE(f);
            const FiberLabel& label = r.fibers[f];
            if (lones.size() == f) {
                lones.push_back(
                    loneFibre(std::span<const double>(drives).subspan(label.cfIndex * rowLength, rowLength), label, s));
            }
            const LoneFibre& lone = lones[f];
            ASSERT_EQ(lone.meanRate.size(), r.bins);
            const auto row = [&](const auto& v) {
                using T = typename std::decay_t<decltype(v)>::value_type;
                return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(f * r.bins),
                                      v.begin() + static_cast<std::ptrdiff_t>((f + 1) * r.bins));
            };
            EXPECT_EQ(row(r.meanRate), lone.meanRate);
            EXPECT_EQ(row(r.psth), lone.psth);
            EXPECT_EQ(std::vector<double>(r.spikeTimes.begin() + static_cast<std::ptrdiff_t>(r.spikeOffsets[f]),
                                          r.spikeTimes.begin() + static_cast<std::ptrdiff_t>(r.spikeOffsets[f + 1])),
                      lone.spikeTimes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    FormsClassesRatesLengths, PopulationBits,
    ::testing::Values(
        // Several blocks and a piece, at no multiple of upFactor.
        BitsCase{"exact, 100 kHz, 4133 samples", 1e-5, 4133, 1, PowerLaw::exact, {500, 9000}, 1},
        BitsCase{"approximate, three repetitions, bins", 1e-5, 3001, 3, PowerLaw::approximate, {1000, 3000}, 7},
        // upFactor 1: the low rate is the input rate.
        BitsCase{"exact, 10 kHz, two repetitions", 1e-4, 777, 2, PowerLaw::exact, {2000}, 1},
        // A ratio whose quotient comes out a hair above 13, a drive shorter than a block.
        BitsCase{"exact, 130 kHz, short", 1.0 / 130000, 1000, 1, PowerLaw::exact, {700}, 3},
        BitsCase{"approximate, 200 kHz, bins past the stimulus", 1.0 / 200000, 9000, 2, PowerLaw::approximate,
                 {1500}, 10000},
        // A few samples only.
        BitsCase{"exact, ten samples", 1e-5, 5, 2, PowerLaw::exact, {1000}, 2},
        // The longest and the shortest lead-in.
        BitsCase{"exact, the CF range's ends", 1e-5, 2500, 1, PowerLaw::exact, {80, 40000}, 1},
        BitsCase{"approximate, the CF range's ends", 1e-5, 2500, 2, PowerLaw::approximate, {80, 40000}, 5},
        // upFactor 400 above the 187-sample lead-in: the output reaches past the last
        // low-rate interval and holds the last value.
        BitsCase{"exact, 4 MHz at 40 kHz", 2.5e-7, 3000, 1, PowerLaw::exact, {40000}, 1},
        // No low-rate sample at all.
        BitsCase{"approximate, 1 GHz, no low-rate sample", 1e-9, 1000, 1, PowerLaw::approximate, {40000}, 10},
        // Batches in lanes: groups of 1, 3 (one lane idle), 4, 5 and 9 fibres.
        BitsCase{"exact, groups of 3, 4 and 9, two repetitions", 1e-5, 4133, 2, PowerLaw::exact, {600, 5000}, 9,
                 {3, 4, 9}},
        BitsCase{"approximate, groups of 1, 5 and 9, three repetitions", 1e-5, 3001, 3, PowerLaw::approximate,
                 {900}, 4, {5, 1, 9}},
        BitsCase{"exact, 10 kHz, groups of 5", 1e-4, 777, 2, PowerLaw::exact, {2000}, 1, {5, 5, 1}}),
    [](const ::testing::TestParamInfo<BitsCase>& param) { return identifierOf(param.param.what); });

// Takes the words from a single-fibre run on the same row and expects the population to repeat
// them after its own prefix. Index 1234 of the third row must be found in both runs, so the row
// handed to runFiber is cut at 2 * 6000.
TEST(Population, ADriveThatOverflowsTheStageIsRefusedAsTheLoneCallRefusesItInItsRow) {
    std::vector<double> drives = rowsFor(3);
    drives[2 * 6000 + 1234] = 1e308;  // CF 2, sample 1235
    PopulationSettings s = smallPopulation();
    s.threads = 2;
    FiberSettings one;
    one.cf = s.cfs[2];
    one.nrep = s.nrep;
    one.quiet = true;
    std::string expected, expectedId;
    try {
        runFiber(std::span<const double>(drives).subspan(2 * 6000, 6000), one);
    } catch (const HostError& error) {
        expected = error.what();
        expectedId = error.identifier();
    }
    // Makes sure the single run was refused for the overflow and not for something else, before
    // its text serves as the reference.
    ASSERT_EQ(expectedId, "quorvex:px:overflow");
    try {
        runPopulation(drives, 3, s);
        ADD_FAILURE() << "an overflowing drive was accepted";
    } catch (const HostError& error) {
        // The lone call's words, after the row and its CF.
        EXPECT_EQ(std::string(error.what()), "drive row 3 of 3 (cf 6000 Hz): " + expected);
        EXPECT_EQ(error.identifier(), expectedId);
    }
}

TEST(PopulationWorkingBytes, FollowsThreadsAndLengthAndRefusesWhatTheRunRefuses) {
    PopulationSettings s;
    s.cfs = {1000, 4000};
    s.fibersPerClass = {20, 20, 20};
    s.threads = 1;
    s.engine = PopulationEngine::held;
    const std::size_t second = 100000;  // 1 s at 100 kHz
    const std::size_t one = populationWorkingBytes(s, second);
    ASSERT_GT(one, 0u);
    // Held: the blocks and low-rate buffers of one thread, within 4 bytes per drive sample,
    // and the group's signals, which grow with the run.
    EXPECT_LE(one, 4 * second);
    EXPECT_GT(populationWorkingBytes(s, 10 * second), 5 * one);
    s.threads = 4;
    EXPECT_GT(populationWorkingBytes(s, second), 3 * one);
    // The sweep: each stage's state, a window of each group's signals and the fibres'
    // coarse noise (10 points a second), which alone grows with the run.
    // (Past the length at which the blocks stop growing.)
    s.engine = PopulationEngine::sweep;
    const std::size_t swept = populationWorkingBytes(s, 100 * second);
    ASSERT_GT(swept, 0u);
    const std::size_t fibers = 2 * 60;
    EXPECT_LE(populationWorkingBytes(s, 1000 * second) - swept, fibers * 900 * 10 * sizeof(double) * 11 / 10);
    s.threads = 1;
    EXPECT_LT(populationWorkingBytes(s, 100 * second), swept);
    for (const PopulationEngine engine : engines) {
        s.engine = engine;
        s.samplePeriod = 1.0 / 44100;  // no whole ratio to the low rate
        EXPECT_EQ(populationWorkingBytes(s, second), 0u);
        s.samplePeriod = 1e-5;
        const std::vector<double> cfs = std::exchange(s.cfs, {});
        EXPECT_EQ(populationWorkingBytes(s, second), 0u);
        s.cfs = cfs;
    }
}

}  // namespace
}  // namespace quorvex
