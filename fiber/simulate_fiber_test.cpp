// Tests of the run driver: the blocks it takes and gives back, the spontaneous rate it
// hands the noise, the mean rate it folds over the repetitions and the histogram it
// counts the spike times into.
#include "fiber/simulate_fiber.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_host.h"

namespace quorvex {
namespace {

using testhost::InjectedArray;
using testhost::StandIn;
using testhost::drawsBy;
using testhost::TestHost;

using testhost::promptDraw;
using testhost::neverDraw;

// `repetitions` copies, end to end, of a 1 kHz tone at 100 kHz sampling over an offset
// of 0.002; repetition r has amplitude amplitude * (1 + r).
std::vector<double> toneDrive(std::int64_t stimSamples, std::int64_t repetitions, double amplitude) {
    std::vector<double> px;
    for (std::int64_t r = 0; r < repetitions; ++r) {
        for (std::int64_t i = 0; i < stimSamples; ++i) {
            const double phase = 2 * std::numbers::pi * 1000 * static_cast<double>(i) * 1e-5;
            px.push_back(amplitude * static_cast<double>(1 + r) * std::sin(phase) + 0.002);
        }
    }
    return px;
}

struct FiberRun {
    std::vector<double> meanRate;
    std::vector<double> psth;
    FiberTrace trace;
};

FiberRun runFiber(TestHost& host, const std::vector<double>& px, double cf, std::int64_t nrep, double samplePeriod,
                  std::int64_t stimSamples, FiberClass fiberClass, PowerLaw powerLaw = PowerLaw::exact) {
    FiberRun run;
    run.meanRate.assign(static_cast<std::size_t>(stimSamples), 0.0);
    run.psth.assign(static_cast<std::size_t>(stimSamples), 0.0);
    run.trace.keepSynapseOutput = true;
    simulateFiber(host, px, makeFiberParameters(cf, nrep, samplePeriod, stimSamples, fiberClass, powerLaw), run.meanRate,
                  run.psth, &run.trace);
    return run;
}

double sum(const std::vector<double>& values) {
    double total = 0;
    for (double v : values) {
        total += v;
    }
    return total;
}

std::vector<std::string> blockReleases(const TestHost& host) {
    std::vector<std::string> blocks;
    for (const std::string& name : host.releaseOrder()) {
        if (name.front() == 'b') {
            blocks.push_back(name);
        }
    }
    return blocks;
}

// ---------------------------------------------------------------------------------------
// Blocks and host calls

// The synapse output (totalSamples) is taken first, the spike room (spikeCapacity 27
// for 2 x 1000 samples at 100 kHz, hence 28 draws) second, both before any host call,
// and they are the last two blocks given back: spike room, then synapse output.
TEST(SimulateFiberHost, TakesSynapseOutputThenSpikeRoomAndGivesThemBackLast) {
    TestHost host;
    const FiberRun run = runFiber(host, toneDrive(1000, 2, 0.005), 1000, 2, 1e-5, 1000, FiberClass::high);

    const std::vector<std::size_t> sizes = host.allocationSizes();
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 2000u);
    EXPECT_EQ(sizes[1], 27u);
    ASSERT_GE(host.events.size(), 2u);
    EXPECT_EQ(host.events[0], "allocate b1 2000");
    EXPECT_EQ(host.events[1], "allocate b2 27");

    std::vector<std::vector<double>> randArguments;
    for (const auto& call : host.calls) {
        if (call.name == "rand") {
            randArguments = call.arguments;
        }
    }
    EXPECT_EQ(randArguments, (std::vector<std::vector<double>>{{1.0, 28.0}}));

    const std::vector<std::string> released = blockReleases(host);
    ASSERT_GE(released.size(), 2u);
    EXPECT_EQ(released[released.size() - 2], "b2");
    EXPECT_EQ(released.back(), "b1");
    EXPECT_EQ(host.releaseOrder().back(), "b1");
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.liveArrays(), 0u);
}

struct ClassCase {
    FiberClass fiberClass;
    double spontRate;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << "class " << name(c.fiberClass); }

class SimulateFiberClasses : public ::testing::TestWithParam<ClassCase> {};

// The fibre class picks the spontaneous rate the noise is asked for (its 4th argument).
TEST_P(SimulateFiberClasses, NoiseIsAskedForTheClassSpontaneousRate) {
    TestHost host;
    runFiber(host, toneDrive(300, 1, 0.005), 40000, 1, 1e-5, 300, GetParam().fiberClass);
    int noiseCalls = 0;
    for (const auto& call : host.calls) {
        if (call.name == "ffGn") {
            ++noiseCalls;
            ASSERT_EQ(call.arguments.size(), 4u);
            EXPECT_EQ(call.arguments[3], std::vector<double>{GetParam().spontRate});
        }
    }
    EXPECT_EQ(noiseCalls, 1);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Classes, SimulateFiberClasses,
                         ::testing::Values(ClassCase{FiberClass::low, 0.1}, ClassCase{FiberClass::medium, 5.0},
                                           ClassCase{FiberClass::high, 100.0}));

// ---------------------------------------------------------------------------------------
// Mean rate

// With one repetition the mean rate is the synapse output itself.
TEST(SimulateFiberMeanRate, OneRepetitionIsTheSynapseOutput) {
    TestHost host;
    const FiberRun run = runFiber(host, toneDrive(2000, 1, 0.005), 1000, 1, 1e-5, 2000, FiberClass::high);
    ASSERT_EQ(run.trace.synOut.size(), 2000u);
    EXPECT_EQ(run.meanRate, run.trace.synOut);
    EXPECT_GT(sum(run.meanRate), 0.0);
}

// With several, every value is divided by nrep before it is added, in order of
// repetition: meanRate[k] = (s[k] / n + s[S + k] / n) + s[2S + k] / n ...
TEST(SimulateFiberMeanRate, RepetitionsAreDividedThenAddedInOrder) {
    const std::int64_t stimSamples = 700;
    for (std::int64_t nrep : {2, 3}) {
        TestHost host;
        const FiberRun run = runFiber(host, toneDrive(stimSamples, nrep, 0.004), 1000, nrep, 1e-5, stimSamples, FiberClass::high);
        const std::vector<double>& s = run.trace.synOut;
        ASSERT_EQ(s.size(), static_cast<std::size_t>(stimSamples * nrep));
        const double n = static_cast<double>(nrep);
        int differing = 0;
        for (std::int64_t k = 0; k < stimSamples; ++k) {
            const auto at = [&](std::int64_t r) { return s[static_cast<std::size_t>(r * stimSamples + k)]; };
            const double expected = nrep == 2 ? at(0) / n + at(1) / n : (at(0) / n + at(1) / n) + at(2) / n;
            EXPECT_EQ(run.meanRate[static_cast<std::size_t>(k)], expected) << "nrep " << nrep << ", sample " << k;
            differing += at(0) != at(1);
        }
        EXPECT_GT(differing, stimSamples / 2) << "the repetitions should differ for the fold to show";
    }
}

// ---------------------------------------------------------------------------------------
// Histogram

// For every spike, the bins a time at the end of its sample may be counted in: the
// sample boundary n = round(t / samplePeriod) folded onto one repetition, or the bin
// just before it (a time a hair below the boundary).
void expectHistogramHoldsTheTrain(const FiberRun& run, double samplePeriod, std::int64_t stimSamples) {
    const std::vector<double>& psth = run.psth;
    const std::vector<double>& times = run.trace.spikeTimes;
    EXPECT_EQ(sum(psth), static_cast<double>(times.size()));
    std::vector<int> candidates(static_cast<std::size_t>(stimSamples), 0);
    for (double t : times) {
        const std::int64_t n = std::llround(t / samplePeriod);
        const std::int64_t upper = n % stimSamples;
        const std::int64_t lower = (n - 1) % stimSamples;
        ++candidates[static_cast<std::size_t>(upper)];
        if (lower != upper) {
            ++candidates[static_cast<std::size_t>(lower)];
        }
    }
    for (std::size_t b = 0; b < psth.size(); ++b) {
        EXPECT_GE(psth[b], 0.0) << "bin " << b;
        EXPECT_EQ(psth[b], std::trunc(psth[b])) << "bin " << b;
        EXPECT_LE(psth[b], candidates[b]) << "bin " << b << " holds more spikes than can fall in it";
    }
}

struct HistogramCase {
    FiberClass fiberClass;
    std::int64_t stimSamples;
    std::int64_t nrep;
    double amplitude;
    double drawShift;  // draws frac(i * 0.618... + drawShift)
};

void PrintTo(const HistogramCase& c, std::ostream* os) {
    *os << "class " << name(c.fiberClass) << ", " << c.stimSamples << " x " << c.nrep << ", amplitude " << c.amplitude
        << ", draws shifted " << c.drawShift;
}

class SimulateFiberHistogram : public ::testing::TestWithParam<HistogramCase> {};

// In runs of the whole model the histogram counts every spike once, in whole numbers,
// in one of the bins its time allows.
TEST_P(SimulateFiberHistogram, CountsEverySpikeOnceInItsBin) {
    const HistogramCase& c = GetParam();
    TestHost host;
    host.functions["rand"] = drawsBy([shift = c.drawShift](std::size_t i) {
        const double u = std::fmod(static_cast<double>(i) * 0.6180339887498949 + shift, 1.0);
        return u > 0 ? u : 0.5;
    });
    const FiberRun run = runFiber(host, toneDrive(c.stimSamples, c.nrep, c.amplitude), 40000, c.nrep, 1e-5,
                                  c.stimSamples, c.fiberClass);
    EXPECT_GE(run.trace.spikeTimes.size(), 3u);
    expectHistogramHoldsTheTrain(run, 1e-5, c.stimSamples);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.liveArrays(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, SimulateFiberHistogram,
                         ::testing::Values(HistogramCase{FiberClass::high, 2000, 1, 0.005, 0.0},
                                           HistogramCase{FiberClass::high, 1500, 2, 0.005, 0.1},
                                           HistogramCase{FiberClass::high, 1000, 3, 0.008, 0.2},
                                           HistogramCase{FiberClass::medium, 3000, 2, 0.01, 0.3},
                                           HistogramCase{FiberClass::low, 2500, 3, 0.02, 0.4},
                                           HistogramCase{FiberClass::high, 777, 4, 0.003, 0.5}));

struct BoundaryCase {
    const char* name;
    std::int64_t stimSamples;
    std::int64_t spikes;                 // spikes of the prompt train, the last one the case is about
    std::function<bool(double)> shows;   // what the last spike's time t is like
    std::size_t bin;                     // where it counts
    std::size_t otherBin;                // the neighbouring bin it does not count in
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class SimulateFiberBoundary : public ::testing::TestWithParam<BoundaryCase> {};

// Spike times sit at sample boundaries, each a little above, on, or below n *
// samplePeriod as the accumulation of the sample period comes out; the bin is the
// whole part of the time folded onto one repetition over samplePeriod. A time exactly
// at the repetition period P = samplePeriod * stimSamples (or above it) counts in bin 0;
// a time below P in the last bin, also when its quotient rounds to stimSamples. The
// silent drive keeps the synapse output positive, so a prompt train fires in samples
// 1, 77, 153, ... (stamped 2, 78, 154, ... samples); the draws stop it after `spikes`.
TEST_P(SimulateFiberBoundary, SpikeNearASampleBoundary) {
    const BoundaryCase& c = GetParam();
    TestHost host;
    host.functions["rand"] = drawsBy([spikes = c.spikes](std::size_t i) {
        return i >= 2 && i <= static_cast<std::size_t>(spikes) + 1 ? promptDraw : neverDraw;
    });
    const std::vector<double> silence(static_cast<std::size_t>(2 * c.stimSamples), 0.0);
    const FiberRun run = runFiber(host, silence, 1000, 2, 1e-5, c.stimSamples, FiberClass::high);

    ASSERT_EQ(run.trace.spikeTimes.size(), static_cast<std::size_t>(c.spikes));
    const double t = run.trace.spikeTimes.back();
    ASSERT_TRUE(c.shows(t)) << "the case does not show what it is named for: t = " << t;
    EXPECT_EQ(run.psth[c.bin], 1.0);
    EXPECT_EQ(run.psth[c.otherBin], 0.0);
    EXPECT_EQ(sum(run.psth), static_cast<double>(c.spikes));
}

constexpr double period = 1e-5;

INSTANTIATE_TEST_SUITE_P(
    Times, SimulateFiberBoundary,
    ::testing::Values(
        BoundaryCase{"AtThePeriod", 78, 2, [](double time) { return time == period * 78; }, 0, 77},
        BoundaryCase{"AboveThePeriod", 306, 5, [](double time) { return time > period * 306; }, 0, 305},
        BoundaryCase{"BelowThePeriod", 610, 9, [](double time) { return time < period * 610 && time / period < 610; }, 609, 0},
        BoundaryCase{"BelowThePeriodQuotientRoundsUp", 1294, 18,
                     [](double time) { return time < period * 1294 && time / period == 1294; }, 1293, 0},
        BoundaryCase{"OnABoundaryInside", 1000, 2, [](double time) { return time / period == 78; }, 78, 77},
        BoundaryCase{"AboveABoundaryInside", 1000, 5, [](double time) { return time / period > 306; }, 306, 305},
        BoundaryCase{"BelowABoundaryInside", 1000, 9, [](double time) { return time / period < 610; }, 609, 610},
        // Sample 1065 is sample 65 of repetition 2; t - P is exact here.
        BoundaryCase{"BelowABoundaryInTheSecondRepetition", 1000, 15,
                     [](double time) { return time > period * 1000 && (time - period * 1000) / period < 66; }, 65, 66}),
    [](const ::testing::TestParamInfo<BoundaryCase>& param) { return std::string(param.param.name); });

// A run that never fires leaves the histogram all zero and still gives the mean rate.
TEST(SimulateFiberHistogramEmpty, NoSpikeNoCount) {
    TestHost host;
    host.functions["rand"] = drawsBy([](std::size_t) { return neverDraw; });
    const FiberRun run = runFiber(host, std::vector<double>(2000, 0.0), 1000, 2, 1e-5, 1000, FiberClass::high);
    EXPECT_TRUE(run.trace.spikeTimes.empty());
    EXPECT_EQ(run.psth, std::vector<double>(1000, 0.0));
    EXPECT_GT(sum(run.meanRate), 0.0);
}

// ---------------------------------------------------------------------------------------
// Whole runs through the default stand-ins

struct FullRunCase {
    std::int64_t nrep;
    PowerLaw powerLaw;
};

void PrintTo(const FullRunCase& c, std::ostream* os) { *os << c.nrep << " repetitions, " << name(c.powerLaw); }

class SimulateFiberFullRun : public ::testing::TestWithParam<FullRunCase> {};

// A 1 kHz tone at cf 1000 Hz: the outputs are finite, the rate non-negative, the
// histogram holds the train, and every block and array is given back.
TEST_P(SimulateFiberFullRun, GivesBackEverythingItTook) {
    const FullRunCase& c = GetParam();
    TestHost host;
    const FiberRun run = runFiber(host, toneDrive(2000, c.nrep, 0.005), 1000, c.nrep, 1e-5, 2000, FiberClass::high, c.powerLaw);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.liveArrays(), 0u);
    for (std::size_t k = 0; k < run.meanRate.size(); ++k) {
        ASSERT_TRUE(std::isfinite(run.meanRate[k])) << "sample " << k;
        ASSERT_GE(run.meanRate[k], 0.0) << "sample " << k;
    }
    EXPECT_GT(sum(run.meanRate), 0.0);
    expectHistogramHoldsTheTrain(run, 1e-5, 2000);
}

INSTANTIATE_TEST_SUITE_P(Runs, SimulateFiberFullRun,
                         ::testing::Values(FullRunCase{1, PowerLaw::exact}, FullRunCase{2, PowerLaw::exact},
                                           FullRunCase{1, PowerLaw::approximate}, FullRunCase{3, PowerLaw::approximate}));

}  // namespace
}  // namespace quorvex
