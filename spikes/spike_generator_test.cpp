// Tests of the spike generator: its dead time and refractoriness as seen in the spike
// trains it writes, the draws it takes from "rand", where the train starts and ends,
// the room it is given, and the host results it refuses.
//
// Most cases drive the generator with draws whose levels are either reached at the
// first sample the fibre may fire in (promptDraw) or never (neverDraw), so that a train shows
// exactly when the fibre is able to fire and which draws set which levels.
#include "spikes/spike_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synapse/lane_targets.h"
#include "testing/test_host.h"

namespace quorvex {
namespace {

using testhost::HostFailure;
using testhost::InjectedArray;
using testhost::StandIn;
using testhost::drawsBy;
using testhost::TestHost;

using testhost::promptDraw;
using testhost::neverDraw;
constexpr double constantRate = 1000.0;  // spikes/s

// Draw 1 (the start offset) never matters for these cases; every level after it is
// reached at once.
StandIn promptDraws() {
    return drawsBy([](std::size_t i) { return i == 1 ? neverDraw : promptDraw; });
}

struct Train {
    std::int64_t count = 0;
    std::vector<double> times;
};

// Runs the generator with a spike buffer of exactly `room` values (spikeCapacity when
// not given), so that the sanitizer build sees any write past it.
Train generate(TestHost& host, const std::vector<double>& synOut, double samplePeriod, std::int64_t stimSamples,
               std::int64_t nrep, std::optional<std::size_t> room = std::nullopt) {
    const auto capacity = static_cast<std::size_t>(spikeCapacityFor(stimSamples * nrep, samplePeriod));
    std::vector<double> buffer(room.value_or(capacity));
    Train train;
    train.count = generateSpikes(host, synOut, samplePeriod, stimSamples, nrep, buffer);
    EXPECT_GE(train.count, 0);
    EXPECT_LE(static_cast<std::size_t>(train.count), buffer.size());
    if (train.count > 0 && static_cast<std::size_t>(train.count) <= buffer.size()) {
        train.times.assign(buffer.begin(), buffer.begin() + train.count);
    }
    return train;
}

// The sample a spike time belongs to: a spike in sample k is stamped (k + 1) * samplePeriod.
std::int64_t sampleOf(double time, double samplePeriod) { return std::llround(time / samplePeriod) - 1; }

std::vector<std::int64_t> samplesOf(const Train& train, double samplePeriod) {
    std::vector<std::int64_t> samples;
    for (double t : train.times) {
        samples.push_back(sampleOf(t, samplePeriod));
    }
    return samples;
}

// The time the generator has reached at sample `index` when no spike came before it:
// samplePeriod at sample 0, plus samplePeriod once per sample.
double accumulatedTime(double samplePeriod, std::int64_t index) {
    double t = samplePeriod;
    for (std::int64_t i = 0; i < index; ++i) {
        t += samplePeriod;
    }
    return t;
}

// Cases print as their name (or their numbers) in failure messages.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Test names from a case's `name`.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// ---------------------------------------------------------------------------------------
// Sizes and host operations

struct CapacityCase {
    std::int64_t stimSamples;
    std::int64_t nrep;
    double samplePeriod;
    std::int64_t capacity;  // ceil(totalSamples * samplePeriod / 0.00075), worked by hand
};

void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.stimSamples << " x " << c.nrep << " samples of " << c.samplePeriod << " s";
}

class SpikeGeneratorHostOps : public ::testing::TestWithParam<CapacityCase> {};

// With nothing to fire on, a run still makes exactly one "rand" call for
// spikeCapacity + 1 draws, reads them, and gives back the size array, then the result.
TEST_P(SpikeGeneratorHostOps, SilentRunDrawsOnceAndGivesBackBothArrays) {
    const CapacityCase& c = GetParam();
    EXPECT_EQ(spikeCapacityFor(c.stimSamples * c.nrep, c.samplePeriod), c.capacity);

    TestHost host;
    const std::vector<double> synOut(static_cast<std::size_t>(c.stimSamples * c.nrep), 0.0);
    const Train train = generate(host, synOut, c.samplePeriod, c.stimSamples, c.nrep);
    EXPECT_EQ(train.count, 0);

    const std::vector<std::string> expectedEvents{
        "create a1 1x2", "call rand", "create a2 1x" + std::to_string(c.capacity + 1), "destroy a1",
        "destroy a2"};
    EXPECT_EQ(host.events, expectedEvents);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].name, "rand");
    const std::vector<std::vector<double>> expectedArguments{{1.0, static_cast<double>(c.capacity + 1)}};
    EXPECT_EQ(host.calls[0].arguments, expectedArguments);
    EXPECT_EQ(host.liveArrays(), 0u);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Capacities, SpikeGeneratorHostOps,
                         ::testing::Values(CapacityCase{1000, 1, 1e-5, 14},       // 13.33
                                           CapacityCase{1000, 2, 1e-5, 27},       // 26.67
                                           CapacityCase{1, 1, 1e-5, 1},           // 0.0133
                                           CapacityCase{441, 1, 1.0 / 44100, 14}, // 13.33
                                           CapacityCase{50, 2, 1e-4, 14},         // 13.33
                                           CapacityCase{10, 1, 0.001, 14},        // 13.33
                                           CapacityCase{3000, 1, 1.0 / 130000, 31}));  // 30.77

struct NoRunCase {
    const char* name;
    std::int64_t stimSamples;
    std::int64_t nrep;
    double samplePeriod;
};

class SpikeGeneratorNoRun : public ::testing::TestWithParam<NoRunCase> {};

// A run without samples, or without a usable sample period, fires nothing and asks the
// host for nothing.
TEST_P(SpikeGeneratorNoRun, NothingIsDrawnAndNothingFires) {
    const NoRunCase& c = GetParam();
    TestHost host;
    const std::vector<double> synOut(8, constantRate);
    std::vector<double> buffer(8, -1.0);
    EXPECT_EQ(generateSpikes(host, synOut, c.samplePeriod, c.stimSamples, c.nrep, buffer), 0);
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(buffer, std::vector<double>(8, -1.0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpikeGeneratorNoRun,
    ::testing::Values(NoRunCase{"NoStimulusSample", 0, 1, 1e-5}, NoRunCase{"NoRepetition", 4, 0, 1e-5},
                      NoRunCase{"Neither", 0, 0, 1e-5}, NoRunCase{"ZeroPeriod", 4, 1, 0.0},
                      NoRunCase{"NegativePeriod", 4, 1, -1e-5},
                      NoRunCase{"InfinitePeriod", 4, 1, std::numeric_limits<double>::infinity()},
                      NoRunCase{"NaNPeriod", 4, 1, std::numeric_limits<double>::quiet_NaN()}),
    caseName<NoRunCase>);

// ---------------------------------------------------------------------------------------
// Dead time and refractoriness per sample period

struct PeriodCase {
    const char* name;
    double samplePeriod;
    std::int64_t deadSamples;  // floor(0.00075 / samplePeriod)
    double roundedDeadTime;    // samplePeriod * deadSamples
    double decay1;             // 1 - samplePeriod / 0.001
    double decay2;             // 1 - samplePeriod / 0.0125
    std::int64_t length;       // samples in the run used for the spacing
};

class SpikeGeneratorPeriods : public ::testing::TestWithParam<PeriodCase> {};

// At a rate that fires as soon as the fibre may, spikes come exactly deadSamples + 1
// samples apart, and their times deadTime rounded down to whole samples plus one
// sample apart.
TEST_P(SpikeGeneratorPeriods, PromptTrainIsSpacedByTheRoundedDeadTime) {
    const PeriodCase& c = GetParam();
    TestHost host;
    host.functions["rand"] = promptDraws();
    // A silent first sample (start offset 0), then a steady rate; the last sample is
    // silent so that where the run stops does not matter here.
    std::vector<double> synOut(static_cast<std::size_t>(c.length), constantRate);
    synOut.front() = 0;
    synOut.back() = 0;
    const Train train = generate(host, synOut, c.samplePeriod, c.length, 1);

    std::vector<std::int64_t> expected;
    for (std::int64_t k = 1; k < c.length - 1; k += c.deadSamples + 1) {
        expected.push_back(k);
    }
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(samplesOf(train, c.samplePeriod), expected);
    for (std::size_t j = 1; j < train.times.size(); ++j) {
        EXPECT_NEAR(train.times[j] - train.times[j - 1], c.roundedDeadTime + c.samplePeriod, 1e-12)
            << "between spikes " << j - 1 << " and " << j;
    }
    ASSERT_FALSE(train.times.empty());
    EXPECT_NEAR(train.times[0], 2 * c.samplePeriod, 1e-15);
}

// The refractory terms start at 0.5 each and shrink by the linear factors decay1 and
// decay2 once per sample, so a rate r in sample g after g silent samples adds
// r * (1 - 0.5 * decay1^g - 0.5 * decay2^g). A rate a hair above the level over that
// factor fires in sample g; a hair below does not.
TEST_P(SpikeGeneratorPeriods, RefractoryTermsDecayByTheLinearFactors) {
    const PeriodCase& c = GetParam();
    const double level = -std::log(0.5) / c.samplePeriod;
    for (int gap : {1, 2, 5}) {
        const double factor = 1 - 0.5 * std::pow(c.decay1, gap) - 0.5 * std::pow(c.decay2, gap);
        for (const double relative : {1 + 1e-7, 1 - 1e-7}) {
            TestHost host;
            host.functions["rand"] = drawsBy([](std::size_t i) { return i == 2 ? 0.5 : neverDraw; });
            std::vector<double> synOut(static_cast<std::size_t>(gap + 2), 0.0);
            synOut[static_cast<std::size_t>(gap)] = level / factor * relative;
            const Train train = generate(host, synOut, c.samplePeriod, gap + 2, 1);
            if (relative > 1) {
                EXPECT_EQ(samplesOf(train, c.samplePeriod), std::vector<std::int64_t>{gap}) << "gap " << gap;
            } else {
                EXPECT_EQ(train.count, 0) << "gap " << gap;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Periods, SpikeGeneratorPeriods,
    ::testing::Values(PeriodCase{"At100kHz", 1e-5, 75, 0.00075, 0.99, 0.9992, 400},
                      PeriodCase{"At44k1Hz", 1.0 / 44100, 33, 33.0 / 44100, 0.977324263038549,
                                 0.998185941043084, 200},
                      PeriodCase{"At10kHz", 1e-4, 7, 0.0007, 0.9, 0.992, 48},
                      // Above the dead time: no dead sample, spikes in consecutive samples.
                      PeriodCase{"At1kHz", 0.001, 0, 0.0, 0.0, 0.92, 8}),
    caseName<PeriodCase>);

// ---------------------------------------------------------------------------------------
// Start of the train

// With a positive first rate r0 and a first draw u, the fibre starts with the offset
// s = log(u) / r0 + 0.00075 (here 0.0005): terms 0.5 * exp(s / tau), and a sum of
// r0 * (0.5 * tau1 * (exp(s / tau1) - 1) - s + 0.5 * tau2 * (exp(s / tau2) - 1)). At a
// steady rate r0 the sum after sample k then has the closed form
//   start + r0 * ((k + 1) - A * (1 - d1^(k+1)) / (1 - d1) - B * (1 - d2^(k+1)) / (1 - d2))
// with A, B the starting terms. The first spike lands in sample 200 when the level is a
// hair below that sum there, and in sample 201 when it is a hair above.
TEST(SpikeGeneratorStart, PositiveStartOffsetSetsTermsAndSum) {
    const double sp = 1e-5;
    const double s = 0.0005;
    const double tau1 = 0.001;
    const double tau2 = 0.0125;
    const double d1 = 0.99;
    const double d2 = 0.9992;
    const double a = 0.5 * std::exp(s / tau1);
    const double b = 0.5 * std::exp(s / tau2);
    const double start = constantRate * (0.5 * tau1 * (std::exp(s / tau1) - 1) - s + 0.5 * tau2 * (std::exp(s / tau2) - 1));
    const int k = 200;
    const double sumAtK = start + constantRate * ((k + 1) - a * (1 - std::pow(d1, k + 1)) / (1 - d1) -
                                           b * (1 - std::pow(d2, k + 1)) / (1 - d2));
    ASSERT_GT(sumAtK, 30000.0);  // well past the dip the large starting terms cause

    for (const auto& [relative, expectedSample] : {std::pair{1 - 1e-9, k}, std::pair{1 + 1e-9, k + 1}}) {
        const double level = sumAtK * relative;
        const double thresholdDraw = std::exp(-level * sp);
        TestHost host;
        host.functions["rand"] = drawsBy([thresholdDraw](std::size_t i) {
            return i == 1 ? std::exp(-0.25) : (i == 2 ? thresholdDraw : neverDraw);
        });
        const std::vector<double> synOut(300, constantRate);
        const Train train = generate(host, synOut, sp, 300, 1);
        EXPECT_EQ(samplesOf(train, sp), std::vector<std::int64_t>{expectedSample}) << "level x " << relative;
    }
}

// An offset that comes out negative is clipped at zero: terms 0.5 + 0.5 give the first
// sample no effective rate, so even a prompt level is first reached in sample 1.
TEST(SpikeGeneratorStart, NegativeOffsetIsClippedToZero) {
    TestHost host;
    host.functions["rand"] = promptDraws();  // log(1e-300) / 1000 + 0.00075 < 0
    const std::vector<double> synOut(100, constantRate);
    const Train train = generate(host, synOut, 1e-5, 100, 1);
    EXPECT_EQ(samplesOf(train, 1e-5), (std::vector<std::int64_t>{1, 77}));
}

// ---------------------------------------------------------------------------------------
// Draws

class SpikeGeneratorDraws : public ::testing::TestWithParam<int> {};

// Draw 1 sets the start offset and never a level; draws 2, 3, ... set the levels of the
// first, second, ... spike, one each. With draws 2 .. k+1 prompt and every other draw
// never reached, the train holds exactly k spikes: the level of draw k + 2 was taken
// after the k-th spike and never reached.
TEST_P(SpikeGeneratorDraws, OneDrawForTheStartThenOnePerSpike) {
    const int k = GetParam();
    TestHost host;
    host.functions["rand"] = drawsBy([k](std::size_t i) {
        return i >= 2 && i <= static_cast<std::size_t>(k) + 1 ? promptDraw : neverDraw;
    });
    std::vector<double> synOut(1000, constantRate);  // spikeCapacity 14, 15 draws
    synOut[0] = 0;
    const Train train = generate(host, synOut, 1e-5, 1000, 1);
    std::vector<std::int64_t> expected;
    for (int j = 0; j < k; ++j) {
        expected.push_back(1 + 76 * j);
    }
    EXPECT_EQ(samplesOf(train, 1e-5), expected);
}

// 14 is the run's spikeCapacity: its last level comes from a draw past the 15 asked
// for, which is never reached.
INSTANTIATE_TEST_SUITE_P(SpikesAllowed, SpikeGeneratorDraws, ::testing::Values(0, 1, 2, 5, 13, 14));

struct BadDraws {
    const char* name;
    StandIn standIn;
};

class SpikeGeneratorBadDraws : public ::testing::TestWithParam<BadDraws> {};

// A "rand" result the generator cannot use ends the call through host.fail, with a
// message that names "rand".
TEST_P(SpikeGeneratorBadDraws, EndsTheCallNamingRand) {
    TestHost host;
    host.functions["rand"] = GetParam().standIn;
    const std::vector<double> synOut(1000, constantRate);
    std::vector<double> buffer(14);
    try {
        generateSpikes(host, synOut, 1e-5, 1000, 1, buffer);
        FAIL() << "no HostFailure";
    } catch (const HostFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("rand"), std::string::npos) << failure.what();
    }
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back(), "fail");
}

// n values with `bad` at position `at` (from 0), golden draws elsewhere.
StandIn withValueAt(std::size_t at, double bad) {
    return [at, bad](const std::vector<std::vector<double>>& arguments) {
        InjectedArray out = testhost::goldenDraws(arguments);
        out.values.at(at) = bad;
        return out;
    };
}

StandIn withCount(long delta) {
    return [delta](const std::vector<std::vector<double>>& arguments) {
        const auto n = static_cast<long>(arguments.at(0).at(1)) + delta;
        InjectedArray out;
        for (long i = 1; i <= n; ++i) {
            out.values.push_back(testhost::goldenDraw(static_cast<std::size_t>(i)));
        }
        return out;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Results, SpikeGeneratorBadDraws,
    ::testing::Values(
        BadDraws{"OneTooFew", withCount(-1)}, BadDraws{"OneTooMany", withCount(1)},
        BadDraws{"Empty", withCount(-15)}, BadDraws{"ZeroFirst", withValueAt(0, 0.0)},
        BadDraws{"ZeroLast", withValueAt(14, 0.0)}, BadDraws{"OneFirst", withValueAt(0, 1.0)},
        BadDraws{"OneLast", withValueAt(14, 1.0)},
        BadDraws{"NaN", withValueAt(7, std::numeric_limits<double>::quiet_NaN())},
        BadDraws{"Negative", withValueAt(3, -0.25)}, BadDraws{"AboveOne", withValueAt(3, 1.5)},
        BadDraws{"NotDouble",
                 [](const std::vector<std::vector<double>>& arguments) {
                     InjectedArray out = testhost::goldenDraws(arguments);
                     out.realDouble = false;
                     return out;
                 }}),
    caseName<BadDraws>);

// ---------------------------------------------------------------------------------------
// Firing rule

// A sum that equals the level exactly is a spike. In sample 1 after a silent sample 0
// the sum is rate * ((1 - 0.5 * decay1) - 0.5 * decay2) exactly; the rate is chosen so
// that this product is the level -log(u) / samplePeriod to the last bit, and the next
// smaller rate falls short of it.
TEST(SpikeGeneratorFiring, SumEqualToTheLevelFires) {
    const double sp = 1e-5;
    const double factor = (1 - 0.5 * (1 - sp / 0.001)) - 0.5 * (1 - sp / 0.0125);
    double draw = 0;
    double exactRate = 0;
    for (double u : {0.5, 0.3, 0.7, 0.25, 0.9, 0.1, 0.6, 0.45}) {
        const double level = -std::log(u) / sp;
        double candidate = level / factor;
        for (int step = 0; step < 8; ++step) {
            candidate = std::nextafter(candidate, 0.0);
        }
        for (int step = 0; step < 16 && exactRate == 0; ++step) {
            if (candidate * factor == level) {
                exactRate = candidate;
                draw = u;
            }
            candidate = std::nextafter(candidate, std::numeric_limits<double>::infinity());
        }
        if (exactRate != 0) {
            break;
        }
    }
    ASSERT_NE(exactRate, 0.0) << "no rate whose product with the factor is exactly a level";
    const double level = -std::log(draw) / sp;
    const double shortRate = std::nextafter(exactRate, 0.0);
    ASSERT_LT(shortRate * factor, level);

    for (const auto& [rate, spikes] : {std::pair{exactRate, 1}, std::pair{shortRate, 0}}) {
        TestHost host;
        host.functions["rand"] = drawsBy([draw](std::size_t i) { return i == 2 ? draw : neverDraw; });
        const std::vector<double> synOut{0.0, rate, 0.0};
        const Train train = generate(host, synOut, sp, 3, 1);
        EXPECT_EQ(train.count, spikes) << "rate " << rate;
        if (spikes == 1 && train.count == 1) {
            EXPECT_EQ(sampleOf(train.times[0], sp), 1);
        }
    }
}

// After a spike the sum starts again from zero and the terms from 0.5 each: the first
// sample after the dead time (sample 77 after a spike in sample 1) adds rate * 0.0054,
// however far the spike's sum overshot its level. The rate there is a hair above or
// below the next level over that factor.
TEST(SpikeGeneratorFiring, SumAndTermsRestartAfterASpike) {
    const double sp = 1e-5;
    const double level = -std::log(0.5) / sp;
    const double factor = 0.0054;  // 1 - 0.5 * 0.99 - 0.5 * 0.9992
    for (const auto& [relative, expected] : {std::pair{1 + 1e-7, std::vector<std::int64_t>{1, 77}},
                                             std::pair{1 - 1e-7, std::vector<std::int64_t>{1}}}) {
        TestHost host;
        host.functions["rand"] = drawsBy([](std::size_t i) { return i == 2 || i == 3 ? 0.5 : neverDraw; });
        std::vector<double> synOut(80, 0.0);
        synOut[1] = 100 * level / factor;  // a sum of 100 levels
        synOut[77] = level / factor * relative;
        const Train train = generate(host, synOut, sp, 80, 1);
        EXPECT_EQ(samplesOf(train, sp), expected) << "level x " << relative;
    }
}

struct SumCase {
    const char* name;
    std::vector<double> parts;  // multiples of a (index 1) and b (index 3 or 2) as laid out
    std::optional<std::int64_t> spikeSample;
};

// At 10 kHz (decay1 0.9, decay2 0.992) the effective-rate factors of samples 1, 2 and 3
// after a silent sample 0 are 0.054, 0.102968 and 0.147404256. Rate a in sample 1 brings
// the sum to 0.6 of the level, rate b in sample 3 adds 0.5 of it. A silent sample 2 in
// between keeps the sum and lets the terms decay, so the two together fire in sample 3;
// b one sample earlier adds only 0.35 of the level, and neither rate alone suffices.
TEST(SpikeGeneratorFiring, SilentSampleKeepsTheSumWhileTermsDecay) {
    const double sp = 1e-4;
    const double level = -std::log(0.5) / sp;
    const double a = 0.6 * level / 0.054;
    const double b = 0.5 * level / 0.147404256;
    const SumCase cases[] = {
        {"a, silence, b", {0, a, 0, b, 0}, 3},
        {"a, b (no silent sample)", {0, a, b, 0, 0}, std::nullopt},
        {"b alone", {0, 0, 0, b, 0}, std::nullopt},
        {"a alone", {0, a, 0, 0, 0}, std::nullopt},
    };
    for (const SumCase& c : cases) {
        TestHost host;
        host.functions["rand"] = drawsBy([](std::size_t i) { return i == 2 ? 0.5 : neverDraw; });
        const Train train = generate(host, c.parts, sp, 5, 1);
        const std::vector<std::int64_t> expected =
            c.spikeSample ? std::vector<std::int64_t>{*c.spikeSample} : std::vector<std::int64_t>{};
        EXPECT_EQ(samplesOf(train, sp), expected) << c.name;
    }
}

class SpikeGeneratorNonPositive : public ::testing::TestWithParam<double> {};

// Samples whose rate is not positive neither fire nor change the sum, however prompt the
// level: with three of them after a silent start, the first spike is in sample 4.
TEST_P(SpikeGeneratorNonPositive, SampleNeitherFiresNorCounts) {
    const double v = GetParam();
    TestHost host;
    host.functions["rand"] = promptDraws();
    const std::vector<double> synOut{0, v, v, v, constantRate, 0};
    const Train train = generate(host, synOut, 1e-5, 6, 1);
    EXPECT_EQ(samplesOf(train, 1e-5), std::vector<std::int64_t>{4}) << "rate " << v;
}

INSTANTIATE_TEST_SUITE_P(Rates, SpikeGeneratorNonPositive,
                         ::testing::Values(0.0, -0.0, -1000.0, -std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN()));

// A spike in sample k is stamped at the end of that sample, (k + 1) * samplePeriod, as
// a time accumulated sample by sample.
TEST(SpikeGeneratorFiring, SpikeIsStampedAtTheEndOfItsSample) {
    for (std::int64_t k : {1, 2, 37, 500, 998}) {
        TestHost host;
        host.functions["rand"] = promptDraws();
        std::vector<double> synOut(1000, 0.0);
        synOut[static_cast<std::size_t>(k)] = constantRate;
        const Train train = generate(host, synOut, 1e-5, 1000, 1);
        ASSERT_EQ(train.count, 1) << "sample " << k;
        EXPECT_NEAR(train.times[0], static_cast<double>(k + 1) * 1e-5, 1e-13) << "sample " << k;
        EXPECT_EQ(train.times[0], accumulatedTime(1e-5, k)) << "sample " << k;
    }
}

// ---------------------------------------------------------------------------------------
// Repetitions and the end of the run

// All repetitions form one train: a spike 10 samples before the end of repetition 1
// holds the fibre dead into repetition 2, whose first spike then comes 66 samples
// later than in a run of repetition 2 alone.
TEST(SpikeGeneratorRepetitions, TrainIsNotRestartedAtARepetition) {
    const double sp = 1e-5;
    const std::int64_t stimSamples = 200;
    std::vector<double> second(stimSamples, constantRate);
    second[0] = 0;

    TestHost alone;
    alone.functions["rand"] = promptDraws();
    const Train secondAlone = generate(alone, second, sp, stimSamples, 1);
    ASSERT_FALSE(secondAlone.times.empty());
    EXPECT_EQ(sampleOf(secondAlone.times[0], sp), 1);

    std::vector<double> both(stimSamples, 0.0);
    both[190] = constantRate;
    both.insert(both.end(), second.begin(), second.end());
    TestHost host;
    host.functions["rand"] = promptDraws();
    const Train train = generate(host, both, sp, stimSamples, 2);
    ASSERT_GE(train.count, 2);
    EXPECT_EQ(sampleOf(train.times[0], sp), 190);
    EXPECT_EQ(sampleOf(train.times[1], sp), 190 + 76);  // sample 66 of repetition 2
    const double firstInSecond = train.times[1] - sp * stimSamples;
    EXPECT_GT(firstInSecond, secondAlone.times[0] + 60 * sp);
}

struct EndCase {
    const char* name;
    double samplePeriod;
    std::int64_t stimSamples;
    std::int64_t nrep;
    bool lastExamined;  // whether the accumulated time of the last sample is below the run's duration
};

class SpikeGeneratorEnd : public ::testing::TestWithParam<EndCase> {};

// The last sample is looked at only while the accumulated time is below
// samplePeriod * stimSamples * nrep (multiplied left to right): a prompt level and a rate
// in the last sample alone fire there, or not at all.
TEST_P(SpikeGeneratorEnd, LastSampleFiresOnlyIfItsTimeIsBelowTheDuration) {
    const EndCase& c = GetParam();
    const std::int64_t total = c.stimSamples * c.nrep;
    const double reached = accumulatedTime(c.samplePeriod, total - 1);
    const double duration = c.samplePeriod * static_cast<double>(c.stimSamples) * static_cast<double>(c.nrep);
    ASSERT_EQ(reached < duration, c.lastExamined) << "the case does not show what it is named for";

    TestHost host;
    host.functions["rand"] = promptDraws();
    std::vector<double> synOut(static_cast<std::size_t>(total), 0.0);
    synOut.back() = constantRate;
    const Train train = generate(host, synOut, c.samplePeriod, c.stimSamples, c.nrep);
    if (c.lastExamined) {
        ASSERT_EQ(train.count, 1);
        EXPECT_EQ(train.times[0], reached);
    } else {
        EXPECT_EQ(train.count, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SpikeGeneratorEnd,
    ::testing::Values(EndCase{"RoundsBelow6", 1e-5, 6, 1, true}, EndCase{"RoundsAbove27", 1e-5, 27, 1, false},
                      EndCase{"Equal2", 1e-5, 2, 1, false}, EndCase{"RoundsBelow24At10kHz", 1e-4, 24, 1, true},
                      EndCase{"RoundsAbove7At10kHz", 1e-4, 7, 1, false},
                      // (1e-5 * 3) * 3 lies above the accumulated 9e-5, 1e-5 * (3 * 3) does not.
                      EndCase{"LeftToRight3x3", 1e-5, 3, 3, true}),
    caseName<EndCase>);

// The 3 x 3 case above depends on the order of the duration's product.
TEST(SpikeGeneratorRepetitions, DurationProductOrderMatters) {
    const double reached = accumulatedTime(1e-5, 8);
    EXPECT_LT(reached, 1e-5 * 3.0 * 3.0);
    EXPECT_GE(reached, 1e-5 * (3.0 * 3.0));
}

// ---------------------------------------------------------------------------------------
// Room for the train

struct RoomCase {
    const char* name;
    double samplePeriod;
    std::int64_t length;
    std::size_t room;
    std::int64_t expectedCount;
};

class SpikeGeneratorRoom : public ::testing::TestWithParam<RoomCase> {};

// Firing as fast as the dead time allows fills at most spikeCapacity places, and never
// more than the buffer holds (the sanitizer build sees any write past it).
TEST_P(SpikeGeneratorRoom, FastestTrainStaysInItsBuffer) {
    const RoomCase& c = GetParam();
    TestHost host;
    host.functions["rand"] = drawsBy([](std::size_t) { return promptDraw; });
    std::vector<double> synOut(static_cast<std::size_t>(c.length), 1e9);
    synOut[0] = 0;
    const Train train = generate(host, synOut, c.samplePeriod, c.length, 1, c.room);
    EXPECT_EQ(train.count, c.expectedCount);
    EXPECT_LE(train.count, spikeCapacityFor(c.length, c.samplePeriod));
    for (std::size_t j = 1; j < train.times.size(); ++j) {
        EXPECT_LT(train.times[j - 1], train.times[j]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, SpikeGeneratorRoom,
    ::testing::Values(
        // Samples 1, 77, ..., 989: 14 spikes, exactly spikeCapacity.
        RoomCase{"FullCapacityAt100kHz", 1e-5, 1000, 14, 14},
        RoomCase{"SmallerBufferAt100kHz", 1e-5, 1000, 3, 3},
        // Samples 1, 35, ..., 409 (13 spikes) of capacity 14.
        RoomCase{"At44k1Hz", 1.0 / 44100, 441, 14, 13},
        // Every sample from 1 on; sample 9's time 0.01 is not below the duration.
        RoomCase{"EverySampleAt1kHz", 0.001, 10, 14, 8},
        RoomCase{"SmallerBufferAt1kHz", 0.001, 10, 5, 5}),
    caseName<RoomCase>);

// ---------------------------------------------------------------------------------------
// Properties of trains drawn from the golden draws

struct TrainCase {
    double samplePeriod;
    std::int64_t stimSamples;
    std::int64_t nrep;
    double peak;  // spikes/s of a sinusoidal rate that is negative half of the time
};

void PrintTo(const TrainCase& c, std::ostream* os) {
    *os << c.stimSamples << " x " << c.nrep << " samples of " << c.samplePeriod << " s, peak " << c.peak;
}

class SpikeGeneratorTrains : public ::testing::TestWithParam<TrainCase> {};

// Whatever the draws, a train's times strictly increase, fall in samples of positive
// rate, are stamped at sample ends, keep the dead time and fit in spikeCapacity.
TEST_P(SpikeGeneratorTrains, TimesIncreaseAndKeepTheDeadTime) {
    const TrainCase& c = GetParam();
    const std::int64_t total = c.stimSamples * c.nrep;
    std::vector<double> synOut(static_cast<std::size_t>(total));
    for (std::int64_t i = 0; i < total; ++i) {
        synOut[static_cast<std::size_t>(i)] = c.peak * std::sin(static_cast<double>(i) * 0.0123) + 0.3 * c.peak;
    }
    const auto deadSamples = static_cast<std::int64_t>(std::floor(0.00075 / c.samplePeriod));
    TestHost host;
    const Train train = generate(host, synOut, c.samplePeriod, c.stimSamples, c.nrep);
    EXPECT_GE(train.count, 5);
    EXPECT_LE(train.count, spikeCapacityFor(total, c.samplePeriod));
    for (std::size_t j = 0; j < train.times.size(); ++j) {
        const std::int64_t k = sampleOf(train.times[j], c.samplePeriod);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, total);
        EXPECT_GT(synOut[static_cast<std::size_t>(k)], 0) << "spike " << j << " in sample " << k;
        EXPECT_NEAR(train.times[j], static_cast<double>(k + 1) * c.samplePeriod, 1e-9 * c.samplePeriod * total);
        if (j > 0) {
            EXPECT_LT(train.times[j - 1], train.times[j]);
            EXPECT_GE(k - sampleOf(train.times[j - 1], c.samplePeriod), deadSamples + 1) << "spike " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SpikeGeneratorTrains,
                         ::testing::Values(TrainCase{1e-5, 5000, 2, 3000}, TrainCase{1e-5, 3000, 3, 800},
                                           TrainCase{1.0 / 44100, 3000, 2, 3000},
                                           TrainCase{1e-4, 1000, 2, 2000}, TrainCase{0.001, 300, 2, 1500}));

// Uniform numbers in (0, 1) from a seed, for the trains of the cases below, and how many
// the generator took.
struct SeededDraws final : SpikeDraws {
    explicit SeededDraws(std::uint64_t seed) : z(seed) {}
    std::uint64_t z;
    std::size_t taken = 0;
    double next() override {
        ++taken;
        z = z * 6364136223846793005u + 1442695040888963407u;
        return (static_cast<double>(z >> 11) + 0.5) * 0x1p-53;
    }
};

// The generator block by block, whatever the blocks' size, gives the spike times the
// whole output gives at once, bit for bit: the refractory state, the rate sum and the
// dead time that reaches past a block's end all carry over. Spike times taken after each
// block need room for that block's spikes only, and are the same.
TEST(SpikeGeneratorBlocks, AnySplitGivesTheWholeRunsSpikes) {
    const double samplePeriod = 1e-5;
    const std::int64_t samples = 20000;
    std::vector<double> synOut(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < synOut.size(); ++i) {
        synOut[i] = i % 3000 < 200 ? 0.0 : 300.0 + 250.0 * std::sin(0.002 * static_cast<double>(i));
    }
    const SpikeGeneratorCoefficients coefficients = deriveSpikeGeneratorCoefficients(samplePeriod, samples, 1);
    const auto run = [&](std::size_t block) {
        SeededDraws draws(7);
        std::vector<double> times(static_cast<std::size_t>(coefficients.spikeCapacity));
        SpikeGenerator generator(coefficients, draws, times);
        for (std::size_t from = 0; from < synOut.size(); from += block) {
            generator.process(static_cast<std::int64_t>(from),
                              std::span<const double>(synOut).subspan(from, std::min(block, synOut.size() - from)));
        }
        times.resize(static_cast<std::size_t>(generator.spikeCount()));
        return times;
    };
    // Taken after every block, into room for a block's spikes only (one a sample).
    const auto taken = [&](std::size_t block) {
        SeededDraws draws(7);
        std::vector<double> room(block, -1.0), times;
        SpikeGenerator generator(coefficients, draws, room);
        for (std::size_t from = 0; from < synOut.size(); from += block) {
            generator.process(static_cast<std::int64_t>(from),
                              std::span<const double>(synOut).subspan(from, std::min(block, synOut.size() - from)));
            generator.takeSpikes(times);
        }
        EXPECT_EQ(times.size(), static_cast<std::size_t>(generator.spikeCount()));
        return times;
    };
    const std::vector<double> whole = run(synOut.size());
    ASSERT_GT(whole.size(), 20u);
    for (std::size_t block : {std::size_t{1}, std::size_t{50}, std::size_t{75}, std::size_t{76}, std::size_t{4096}}) {
        EXPECT_EQ(run(block), whole) << "blocks of " << block;
        EXPECT_EQ(taken(block), whole) << "taken after blocks of " << block;
    }
}

// ended() says that no later sample will be examined, which lets a caller stop feeding
// the generator: whenever it says so, the samples left neither fire nor draw. It says so
// once the last sample is examined, from the start for a run with no sample, and before
// the end for a train whose last dead time reaches past the run's end (the strong train
// fires at the end of every dead time, so some split shows it).
struct EndedCase {
    const char* name;
    double samplePeriod;
    std::int64_t stimSamples;
    double rate;  // spikes/s, at every sample
    bool endsInADeadTime;
};

void PrintTo(const EndedCase& c, std::ostream* os) { *os << c.name; }

class SpikeGeneratorEnded : public ::testing::TestWithParam<EndedCase> {};

INSTANTIATE_TEST_SUITE_P(
    Trains, SpikeGeneratorEnded,
    ::testing::Values(EndedCase{"strong_train", 1e-5, 3000, 1e7, true}, EndedCase{"moderate_train", 1e-5, 3000, 300, false},
                      EndedCase{"no_sample", 1e-5, 0, 300, false}),
    [](const ::testing::TestParamInfo<EndedCase>& param) { return std::string(param.param.name); });

TEST_P(SpikeGeneratorEnded, OnlyWhenNoLaterSampleFiresOrDraws) {
    const EndedCase c = GetParam();
    const SpikeGeneratorCoefficients coefficients = deriveSpikeGeneratorCoefficients(c.samplePeriod, c.stimSamples, 1);
    const auto total = static_cast<std::size_t>(std::max<std::int64_t>(c.stimSamples, 0));
    const std::vector<double> rates(total, c.rate);
    std::vector<double> times(static_cast<std::size_t>(coefficients.spikeCapacity) + 1);
    bool endedEarly = false;
    for (std::size_t split = 0; split <= total; split += split + 120 < total ? 97 : 1) {
        SeededDraws draws(3);
        SpikeGenerator generator(coefficients, draws, times);
        EXPECT_EQ(generator.ended(), total == 0) << "before any sample";
        generator.process(0, std::span<const double>(rates).first(split));
        const bool ended = generator.ended();
        const std::int64_t spikes = generator.spikeCount();
        const std::size_t drawn = draws.taken;
        generator.process(static_cast<std::int64_t>(split), std::span<const double>(rates).subspan(split));
        EXPECT_TRUE(generator.ended()) << "after the last sample";
        if (ended) {
            EXPECT_EQ(generator.spikeCount(), spikes) << "split at " << split;
            EXPECT_EQ(draws.taken, drawn) << "split at " << split;
            endedEarly = endedEarly || split < total;
        }
    }
    EXPECT_EQ(endedEarly, c.endsInADeadTime);
}

// Fibres side by side in lanes: each lane's spike times and draws are the generator
// alone's for that fibre, bit for bit, whatever the other lanes do (fire at other
// samples, sit in their dead time, end, or stay idle) and however the blocks split the
// run.
struct LanesCase {
    const char* name;
    double samplePeriod;
    std::int64_t stimSamples;
    std::int64_t nrep;
    std::size_t count;  // fibres in the lanes
    std::size_t block;  // samples per process call
    bool taking;        // the spikes taken after every block, with room for one block's only
};

void PrintTo(const LanesCase& c, std::ostream* os) { *os << c.name; }

class SpikeGeneratorLanesBits : public ::testing::TestWithParam<LanesCase> {};

INSTANTIATE_TEST_SUITE_P(
    RatesBlocksLanes, SpikeGeneratorLanesBits,
    ::testing::Values(LanesCase{"full_batch_100_kHz", 1e-5, 20000, 1, laneCount, 4096, false},
                      LanesCase{"one_sample_blocks", 1e-5, 6000, 1, laneCount, 1, false},
                      LanesCase{"dead_time_across_blocks", 1e-5, 9000, 1, laneCount, 76, false},
                      LanesCase{"two_of_four_lanes", 1e-5, 12000, 1, 2, 1000, false},
                      LanesCase{"one_lane", 1e-5, 5000, 1, 1, 333, false},
                      LanesCase{"repetitions_at_10_kHz", 1e-4, 700, 5, laneCount, 128, false},
                      LanesCase{"inexact_period_ends_by_time", 1.0 / 130000, 4001, 3, 3, 517, false},
                      LanesCase{"taken_after_every_block", 1e-5, 20000, 1, laneCount, 150, true},
                      LanesCase{"taken_after_one_sample_blocks", 1e-4, 700, 5, 3, 1, true}),
    [](const ::testing::TestParamInfo<LanesCase>& param) { return std::string(param.param.name); });

TEST_P(SpikeGeneratorLanesBits, EachLaneIsTheFibreAlone) {
    const LanesCase c = GetParam();
    const std::int64_t total = c.stimSamples * c.nrep;
    const SpikeGeneratorCoefficients coefficients = deriveSpikeGeneratorCoefficients(c.samplePeriod, c.stimSamples, c.nrep);
    const auto samples = static_cast<std::size_t>(total);
    // Lane l's rates: silences of different lengths and phases, a lane with negative
    // stretches, and one so strong that it fires at the end of every dead time.
    const auto rateOf = [&](std::size_t l, std::size_t i) {
        const double x = static_cast<double>(i);
        switch (l % 4) {
            case 0: return i % 3000 < 200 ? 0.0 : 300.0 + 250.0 * std::sin(0.002 * x);
            case 1: return 800.0 * std::sin(0.0007 * x + 1.0);
            case 2: return i > samples / 2 ? 1e7 : 50.0;
            default: return i % 700 < 350 ? 2000.0 : 0.0;
        }
    };
    const auto seedOf = [](std::size_t l) { return 11 + 7919 * static_cast<std::uint64_t>(l); };
    std::vector<std::vector<double>> alone(c.count);
    std::vector<std::size_t> aloneDraws(c.count);
    for (std::size_t l = 0; l < c.count; ++l) {
        std::vector<double> rates(samples);
        for (std::size_t i = 0; i < samples; ++i) rates[i] = rateOf(l, i);
        SeededDraws draws(seedOf(l));
        alone[l].resize(static_cast<std::size_t>(coefficients.spikeCapacity));
        SpikeGenerator generator(coefficients, draws, alone[l]);
        generator.process(0, rates);
        alone[l].resize(static_cast<std::size_t>(generator.spikeCount()));
        aloneDraws[l] = draws.taken;
    }

    // Every vector target the CPU has gives the same bits.
    for (const std::int64_t target : laneTargets()) {
        SCOPED_TRACE(laneTargetName(target));
        const ForcedLaneTarget forced(target);
        std::vector<SeededDraws> draws;
        for (std::size_t l = 0; l < laneCount; ++l) draws.emplace_back(seedOf(l));
        std::array<SpikeDraws*, laneCount> drawPointers{};
        const auto room = static_cast<std::size_t>(
            c.taking ? std::min<std::int64_t>(coefficients.spikeCapacity, static_cast<std::int64_t>(c.block))
                     : coefficients.spikeCapacity);
        std::vector<std::vector<double>> times(laneCount, std::vector<double>(room));
        std::vector<std::vector<double>> taken(laneCount);
        std::array<std::span<double>, laneCount> timeSpans{};
        for (std::size_t l = 0; l < c.count; ++l) {
            drawPointers[l] = &draws[l];
            timeSpans[l] = times[l];
        }
        SpikeGeneratorLanes lanes(coefficients, drawPointers, timeSpans, c.count);
        std::vector<double> interleaved;
        for (std::size_t from = 0; from < samples; from += c.block) {
            const std::size_t n = std::min(c.block, samples - from);
            interleaved.assign(n * laneCount, -1.0);  // idle lanes read a rate that never fires
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t l = 0; l < c.count; ++l) interleaved[i * laneCount + l] = rateOf(l, from + i);
            }
            lanes.process(static_cast<std::int64_t>(from), interleaved);
            for (std::size_t l = 0; c.taking && l < c.count; ++l) lanes.takeSpikes(l, taken[l]);
        }
        for (std::size_t l = 0; l < c.count; ++l) {
            ASSERT_GT(alone[l].size(), 2u) << "lane " << l << " fires too little to show anything";
            if (c.taking) {
                EXPECT_EQ(taken[l], alone[l]) << "lane " << l;
            } else {
                times[l].resize(static_cast<std::size_t>(lanes.spikeCount(l)));
                EXPECT_EQ(times[l], alone[l]) << "lane " << l;
            }
            EXPECT_EQ(draws[l].taken, aloneDraws[l]) << "lane " << l;
        }
        for (std::size_t l = c.count; l < laneCount; ++l) {
            EXPECT_EQ(lanes.spikeCount(l), 0) << "idle lane " << l;
            EXPECT_EQ(draws[l].taken, 0u) << "idle lane " << l;
        }
    }
}

// A run that examines no sample (spikeCapacity 0) draws nothing in any lane.
TEST(SpikeGeneratorLanesNoRun, NothingIsDrawn) {
    struct CountingDraws final : SpikeDraws {
        std::size_t taken = 0;
        double next() override {
            ++taken;
            return 0.5;
        }
    };
    const SpikeGeneratorCoefficients coefficients = deriveSpikeGeneratorCoefficients(0.0, 10, 1);
    ASSERT_EQ(coefficients.spikeCapacity, 0);
    std::array<CountingDraws, laneCount> draws;
    std::array<SpikeDraws*, laneCount> pointers{};
    for (std::size_t l = 0; l < laneCount; ++l) pointers[l] = &draws[l];
    SpikeGeneratorLanes lanes(coefficients, pointers, {}, laneCount);
    const std::vector<double> rates(10 * laneCount, 1e9);
    lanes.process(0, rates);
    for (std::size_t l = 0; l < laneCount; ++l) {
        EXPECT_EQ(draws[l].taken, 0u);
        EXPECT_EQ(lanes.spikeCount(l), 0);
    }
}

}  // namespace
}  // namespace quorvex
