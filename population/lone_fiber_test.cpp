#include "native/quorvex_synapse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "native/demo_drive.h"
#include "population/population_test_support.h"

namespace quorvex {
namespace {

// `repetitions` copies of `samples` samples of the demo stimulus from the tone onset,
// times `scale`.
std::vector<double> driveOf(std::size_t samples, int repetitions, double scale = 1.0) {
    const std::vector<double> stimulus = native::demoStimulus();
    std::vector<double> px;
    for (int r = 0; r < repetitions; ++r) {
        for (std::size_t i = 0; i < samples; ++i) px.push_back(scale * stimulus[2000 + i]);
    }
    return px;
}

void expectSameBits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i])) << what << " at " << i;
    }
}

// Every field of a result run into a kept FiberResult is that of the fresh call.
void expectSameResult(const FiberResult& got, const FiberResult& fresh) {
    expectSameBits(got.meanRate, fresh.meanRate, "meanRate");
    expectSameBits(got.psth, fresh.psth, "psth");
    expectSameBits(got.spikeTimes, fresh.spikeTimes, "spikeTimes");
    expectSameBits(got.synOut, fresh.synOut, "synOut");
    EXPECT_EQ(got.peakHostBytes, fresh.peakHostBytes);
    EXPECT_EQ(got.warnings, fresh.warnings);
}

void expectHoldsNothing(const FiberResult& r) {
    EXPECT_TRUE(r.meanRate.empty());
    EXPECT_TRUE(r.psth.empty());
    EXPECT_TRUE(r.spikeTimes.empty());
    EXPECT_TRUE(r.synOut.empty());
    EXPECT_EQ(r.peakHostBytes, 0u);
    EXPECT_TRUE(r.warnings.empty());
}

struct Call {
    const char* name;
    std::size_t samples;  // per repetition
    int nrep;
    double scale;         // of the drive: 1000 takes it beyond 1 V, with a warning
    double samplePeriod;
    FiberClass fiberClass;
    PowerLaw powerLaw;
    bool keepSynapseOutput;
    std::uint32_t seed;
};

FiberSettings settingsOf(const Call& c) {
    FiberSettings s;
    s.nrep = c.nrep;
    s.samplePeriod = c.samplePeriod;
    s.fiberClass = c.fiberClass;
    s.powerLaw = c.powerLaw;
    s.keepSynapseOutput = c.keepSynapseOutput;
    s.seed = c.seed;
    s.quiet = true;
    return s;
}

// The lone call, a group of one streamed block by block, gives what the named functions
// give on whole vectors, bit for bit: both forms and classes, several repetitions, other
// rates, drives shorter than a block and longer than several, the CF range's ends, an
// upFactor above the lead-in and a run with no low-rate sample at all.
TEST(RunFiber, IsTheCallThroughTheNamedFunctions) {
    const Call calls[] = {
        {"exact, 100 kHz, several blocks", 9000, 1, 1, 1e-5, FiberClass::high, PowerLaw::exact, true, 1},
        {"approximate, three repetitions", 3001, 3, 1, 1e-5, FiberClass::medium, PowerLaw::approximate, true, 2},
        {"exact, 10 kHz, low class", 777, 2, 1, 1e-4, FiberClass::low, PowerLaw::exact, false, 3},
        {"exact, 130 kHz, short", 1000, 1, 1, 1.0 / 130000, FiberClass::high, PowerLaw::exact, true, 4},
        {"approximate, 200 kHz, beyond 1 V", 4000, 2, 1000, 1.0 / 200000, FiberClass::high, PowerLaw::approximate,
         false, 5},
        {"exact, two samples", 2, 1, 1, 1e-5, FiberClass::high, PowerLaw::exact, true, 6},
        {"exact, 4 MHz", 3000, 1, 1, 2.5e-7, FiberClass::high, PowerLaw::exact, true, 7},
        {"approximate, 1 GHz, no low-rate sample", 1000, 1, 1, 1e-9, FiberClass::medium, PowerLaw::approximate,
         true, 8},
    };
    for (const double cf : {80.0, 1000.0, 40000.0}) {
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(c.name) + " at cf " + std::to_string(cf));
            const std::vector<double> px = driveOf(c.samples, c.nrep, c.scale);
            FiberSettings s = settingsOf(c);
            s.cf = cf;
            const FiberResult lone = runFiber(px, s);
            const FiberResult named = runByName(px, s);
            expectSameBits(lone.meanRate, named.meanRate, "meanRate");
            expectSameBits(lone.psth, named.psth, "psth");
            expectSameBits(lone.spikeTimes, named.spikeTimes, "spikeTimes");
            expectSameBits(lone.synOut, named.synOut, "synOut");
            EXPECT_EQ(lone.synOut.empty(), !c.keepSynapseOutput);
        }
    }
}

// A drive too fine for the rate reduction (above 2^20 samples to one low-rate sample) is
// refused before any work, naming the sample period and the CF; the finest it takes runs.
TEST(RunFiber, ADriveTooFineForTheRateReductionIsRefusedUpFront) {
    FiberSettings s;
    s.quiet = false;
    s.cf = 3000;
    s.samplePeriod = 5e-11;
    std::ostringstream printed;
    s.output = &printed;
    const std::vector<double> px = driveOf(100, 1);
    try {
        runFiber(px, s);
        ADD_FAILURE() << "a drive at 20 GHz was accepted";
    } catch (const HostError& error) {
        EXPECT_EQ(error.identifier(), "quorvex:samplePeriod:tooShort");
        EXPECT_EQ(std::string(error.what()),
                  "samplePeriod (= 5e-11 s, a drive at 20 GHz) is too short for the fibre at cf 3000 Hz: its rate "
                  "reduction to 10 kHz takes at most 1048576 drive samples to one, a samplePeriod of at least "
                  "9.53674e-11 s (10.4858 GHz).\n");
    }
    EXPECT_TRUE(printed.str().empty()) << "the banner came before the refusal";
    s.quiet = true;
    s.samplePeriod = 1.0 / (10000.0 * 1048576.0);
    EXPECT_EQ(runFiber(driveOf(3000, 1), s).meanRate.size(), 3000u);
}

// One result kept across calls that differ in every way a call can: longer and shorter,
// more and fewer repetitions, another rate, class and form, with and without the
// synapse output and a warning. Each call into it gives the fresh call's result.
TEST(RunFiberIntoAResult, EveryCallGivesTheFreshCallsResult) {
    const Call calls[] = {
        {"long, kept output, warned", 3000, 3, 1000, 1e-5, FiberClass::high, PowerLaw::exact, true, 1},
        {"shorter, no output", 700, 1, 1, 1e-5, FiberClass::low, PowerLaw::approximate, false, 2},
        {"longer again", 4000, 2, 1, 1e-5, FiberClass::medium, PowerLaw::exact, false, 3},
        {"another rate, kept output", 1500, 2, 1, 5e-6, FiberClass::high, PowerLaw::approximate, true, 4},
        {"two samples", 2, 1, 1, 1e-5, FiberClass::high, PowerLaw::exact, false, 5},
        {"the first again", 3000, 3, 1000, 1e-5, FiberClass::high, PowerLaw::exact, true, 1},
    };
    FiberResult kept;
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        const std::vector<double> px = driveOf(c.samples, c.nrep, c.scale);
        const FiberResult fresh = runFiber(px, settingsOf(c));
        runFiber(px, settingsOf(c), kept);
        expectSameResult(kept, fresh);
    }
}

// Whatever a result held before, larger or smaller than the call needs, is replaced.
TEST(RunFiberIntoAResult, ReplacesWhateverTheResultHeld) {
    const Call call{"", 2000, 2, 1, 1e-5, FiberClass::high, PowerLaw::exact, false, 7};
    const std::vector<double> px = driveOf(call.samples, call.nrep);
    const FiberResult fresh = runFiber(px, settingsOf(call));
    ASSERT_FALSE(fresh.spikeTimes.empty());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::size_t held : {std::size_t{1}, std::size_t{100000}}) {
        SCOPED_TRACE(held);
        FiberResult r;
        r.meanRate.assign(held, nan);
        r.psth.assign(held, -1);
        r.spikeTimes.assign(held, nan);
        r.synOut.assign(held, nan);
        r.peakHostBytes = 12345;
        r.warnings.push_back({"quorvex:earlier", "an earlier call's warning"});
        runFiber(px, settingsOf(call), r);
        expectSameResult(r, fresh);
    }
}

// The point of the form: a shorter call than the last runs in the memory the result
// already holds.
TEST(RunFiberIntoAResult, AShorterCallKeepsTheResultsMemory) {
    const Call longCall{"", 4000, 2, 1, 1e-5, FiberClass::high, PowerLaw::exact, true, 1};
    const Call shortCall{"", 3000, 1, 1, 1e-5, FiberClass::high, PowerLaw::exact, true, 1};
    FiberResult r;
    runFiber(driveOf(longCall.samples, longCall.nrep), settingsOf(longCall), r);
    ASSERT_GE(r.spikeTimes.capacity(), 1u);
    const std::size_t spikeRoom = r.spikeTimes.capacity();
    const double* meanRate = r.meanRate.data();
    const double* psth = r.psth.data();
    const double* spikeTimes = r.spikeTimes.data();
    const double* synOut = r.synOut.data();
    runFiber(driveOf(shortCall.samples, shortCall.nrep), settingsOf(shortCall), r);
    ASSERT_EQ(r.meanRate.size(), shortCall.samples);
    EXPECT_EQ(r.meanRate.data(), meanRate);
    EXPECT_EQ(r.psth.data(), psth);
    EXPECT_EQ(r.synOut.data(), synOut);
    // Spikes that fit the room the long call left (else the vector had to grow), in the
    // same vector.
    ASSERT_LE(r.spikeTimes.size(), spikeRoom);
    EXPECT_EQ(r.spikeTimes.data(), spikeTimes);
}

// A refused or interrupted call leaves the result holding nothing, its memory kept, and
// the next call into it is whole.
TEST(RunFiberIntoAResult, AFailedCallLeavesNothingAndKeepsTheMemory) {
    const Call good{"", 2000, 2, 1000, 1e-5, FiberClass::high, PowerLaw::exact, true, 9};
    const std::vector<double> px = driveOf(good.samples, good.nrep, good.scale);
    const FiberResult fresh = runFiber(px, settingsOf(good));
    ASSERT_FALSE(fresh.warnings.empty());

    const std::atomic<bool> stopped{true};
    struct Failure {
        const char* name;
        FiberSettings settings;
        std::string identifier;
    };
    FiberSettings refused = settingsOf(good);
    refused.nrep = 0;
    FiberSettings interrupted = settingsOf(good);
    interrupted.stop = &stopped;
    FiberSettings badPeriod = settingsOf(good);
    badPeriod.samplePeriod = 3e-5;
    const Failure failures[] = {
        {"refused nrep", refused, "quorvex:nrep:notPositive"},
        {"interrupted", interrupted, "quorvex:interrupted"},
        {"refused sample period", badPeriod, "quorvex:samplePeriod:notWholeRatio"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        FiberResult r;
        runFiber(px, settingsOf(good), r);
        const std::size_t capacities[] = {r.meanRate.capacity(), r.psth.capacity(), r.spikeTimes.capacity(),
                                          r.synOut.capacity()};
        try {
            runFiber(px, f.settings, r);
            ADD_FAILURE() << "no error";
        } catch (const HostError& error) {
            EXPECT_EQ(error.identifier(), f.identifier);
        }
        expectHoldsNothing(r);
        EXPECT_EQ(r.meanRate.capacity(), capacities[0]);
        EXPECT_EQ(r.psth.capacity(), capacities[1]);
        EXPECT_EQ(r.spikeTimes.capacity(), capacities[2]);
        EXPECT_EQ(r.synOut.capacity(), capacities[3]);
        runFiber(px, settingsOf(good), r);
        expectSameResult(r, fresh);
    }
}

TEST(FaceNames, RenameWholeWordsOnly) {
    // A face's names replace a parameter standing as a word of its own: not inside a
    // longer name, not as part of an identifier, and never a name the table lacks.
    constexpr native::ParameterName names[] = {{"levelDb", "level_db"}, {"N", "n"}};
    const struct {
        const char* message;
        const char* renamed;
    } cases[] = {
        {"levelDb (= 141) must be between -20 and 140 dB SPL.", "level_db (= 141) must be between -20 and 140 dB SPL."},
        {"scaled by a level (levelDb).", "scaled by a level (level_db)."},
        {"levelDb", "level_db"},
        {"levelDbs, myLevelDb, levelDb2, quorvex:levelDb_x", "levelDbs, myLevelDb, levelDb2, quorvex:levelDb_x"},
        {"N must be at least 1; NaN and N2 stay.", "n must be at least 1; NaN and N2 stay."},
        {"soundRate (= 0)", "soundRate (= 0)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(native::inFaceNames(c.message, names), c.renamed) << c.message;
}

}  // namespace
}  // namespace quorvex
