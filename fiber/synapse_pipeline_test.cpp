/*
 * Checks runSynapse end to end against a test host that records the calls, arguments and releases
 * it sees. The expected values are rebuilt outside the pipeline: the exponential stage runs over
 * the bare drive, or the row recorded at "resample" is thinned, sent through the power-law stage
 * and interpolated by hand. Comparisons of samples are mostly exact, so the reference must do its
 * arithmetic in the same order as the pipeline. The sizes that place lead-in, signal and tail come
 * from makeFiberParameters and are pinned first, because the later tests index with them.
 */
#include "fiber/synapse_pipeline.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "synapse/exponential_stage.h"
#include "synapse/power_law_stage.h"
#include "testing/test_host.h"

namespace quorvex {
namespace {

using testhost::HostFailure;
using testhost::InjectedArray;
using testhost::TestHost;

// A sine of amplitude 0.003 at 1000 Hz that gains an offset of 0.004 after the first quarter. With
// 10000 samples the offset starts at sample 2501. The step keeps first and last values apart from
// the middle, so a shifted row or output shows up.
std::vector<double> toneDrive(std::size_t samples, double samplePeriod) {
    std::vector<double> px(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) * samplePeriod;
        px[i] = (i > samples / 4 ? 0.004 : 0.0) + 0.003 * std::sin(2 * M_PI * 1000 * t);
    }
    return px;
}

// The reference for the middle of the "resample" row: the exponential stage alone over px, with no
// lead-in or tail. Coefficients and starting state are derived anew on each call, so no state
// leaks from one reference run into another.
std::vector<double> expStage(const std::vector<double>& px, double samplePeriod, double cf, FiberClass fiberClass,
                             PowerLaw powerLaw) {
    auto [parameters, state] = deriveExponentialStageCoefficients(cf, fiberClass, powerLaw);
    std::vector<double> out(px.size());
    runExponentialStage(parameters, state, px, samplePeriod, out);
    return out;
}

// The rows tie the sizes together: paddedLength is the signal plus three delays, fullLength the
// signal plus two. In the second row 2 * 1000 samples and a delay of 187 give 2561 and 2374. At
// upFactor 10 that is 237.4 low-rate values, so lowLength rounds up to 238 and lowCount down to
// 237.
TEST(SynapsePipeline, SizesOfTheWorkedRun) {
    struct Case {
        double samplePeriod, cf;
        std::int64_t stimSamples, nrep;
        std::int64_t upFactor, delaySamples, paddedLength, fullLength, lowLength, lowCount;
    };
    const Case cases[] = {
        {1e-5, 1000, 10000, 1, 10, 7500, 32500, 25000, 2500, 2500},
        {1e-5, 40000, 1000, 2, 10, 187, 2561, 2374, 238, 237},
        {1e-5, 80, 100, 1, 10, 93750, 281350, 187600, 18760, 18760},
        // (15100 * 5e-6) * 10000 rounds to a hair above 755: one more buffer value.
        {5e-6, 1000, 100, 1, 20, 7500, 22600, 15100, 756, 755},
        {2e-6, 1000, 100, 1, 50, 7500, 22600, 15100, 302, 302},
        {1e-4, 1000, 100, 1, 1, 7500, 22600, 15100, 15100, 15100},
        // The quotient for 130 kHz comes out a hair above 13; the whole ratio is used.
        {1.0 / 130000, 1000, 1300, 1, 13, 7500, 23800, 16300, 1254, 1253},
    };
    for (const Case& c : cases) {
        const FiberParameters run =
            makeFiberParameters(c.cf, c.nrep, c.samplePeriod, c.stimSamples, FiberClass::high, PowerLaw::exact);
        EXPECT_EQ(run.totalSamples, c.stimSamples * c.nrep);
        EXPECT_EQ(run.upFactor, c.upFactor) << c.samplePeriod;
        EXPECT_EQ(run.delaySamples, c.delaySamples) << c.cf;
        EXPECT_EQ(run.paddedLength, c.paddedLength);
        EXPECT_EQ(run.fullLength, c.fullLength);
        EXPECT_EQ(run.lowLength, c.lowLength) << c.samplePeriod;
        EXPECT_EQ(run.lowCount, c.lowCount) << c.samplePeriod;
    }
}

TEST(SynapsePipeline, OnlyWholeRateRatiosHaveAnUpFactor) {
    const double nan = std::nan(""), inf = INFINITY;
    // Against the low period of 1e-4, 1/48000 gives a ratio of 4.8 and 1e-3 gives 0.1, neither of
    // them a whole factor of at least 1. 1e-300 gives about 1e296, which is finite but far beyond
    // a 64-bit integer.
    for (double samplePeriod : {1.0 / 48000, 1e-3, 0.0, -1e-5, nan, inf, 1e-300}) {
        EXPECT_FALSE(wholeUpFactor(samplePeriod).has_value()) << samplePeriod;
    }
    EXPECT_EQ(wholeUpFactor(1.0 / 130000), 13);
    EXPECT_EQ(wholeUpFactor(1e-4), 1);
    EXPECT_EQ(wholeUpFactor(5e-6), 20);
}

TEST(SynapsePipeline, WorkedRunCallsAndBuffers) {
    const double samplePeriod = 1e-5;
    const std::vector<double> px = toneDrive(10000, samplePeriod);
    TestHost host;
    std::vector<double> synOut(10000);
    const double written = runSynapse(host, px, makeFiberParameters(1000, 1, samplePeriod, 10000, FiberClass::high, PowerLaw::exact), synOut);
    EXPECT_EQ(written, 10000.0);

    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].name, "ffGn");
    // In call order: lowLength, the low-rate period, the noise setting and the spontaneous rate of
    // the high class. The count is 25000 / 10 = 2500.
    const std::vector<std::vector<double>> noiseArguments = {{2500}, {0.0001}, {0.9}, {100.0}};
    EXPECT_EQ(host.calls[0].arguments, noiseArguments);
    EXPECT_EQ(host.calls[1].name, "resample");
    ASSERT_EQ(host.calls[1].arguments.size(), 3u);
    EXPECT_EQ(host.calls[1].arguments[0].size(), 32500u);
    EXPECT_EQ(host.calls[1].arguments[1], std::vector<double>{1.0});
    EXPECT_EQ(host.calls[1].arguments[2], std::vector<double>{10.0});

    // The row handed to "resample": lead-in of the first value, the signal, a tail of
    // the last value.
    const std::vector<double> expected = expStage(px, samplePeriod, 1000, FiberClass::high, PowerLaw::exact);
    const std::vector<double>& row = host.calls[1].arguments[0];
    for (std::size_t i = 0; i < 7500; ++i) ASSERT_EQ(row[i], expected[0]) << i;
    for (std::size_t i = 0; i < 10000; ++i) ASSERT_EQ(row[7500 + i], expected[i]) << i;
    // The tail is two delays long, 15000 samples from 7500 + 10000 = 17500 to the end.
    for (std::size_t i = 17500; i < 32500; ++i) ASSERT_EQ(row[i], expected[9999]) << i;

    // Everything taken is given back, in order: the low-rate block, then the host
    // arrays.
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.liveArrays(), 0u);
    EXPECT_EQ(host.allocationSizes(), (std::vector<std::size_t>{2500}));
    // Arrays are numbered as they are created: a1 to a4 are the "ffGn" arguments and a5 its
    // result, a6 is the padded row, a7 and a8 are the two factors and a9 is the "resample" result.
    // Reordering the members of HostNoise would renumber its arguments, and reordering the
    // releases in runSynapse would change this list.
    const std::vector<std::string> order = {"b1", "a1", "a5", "a6", "a9", "a7", "a8", "a2", "a3", "a4"};
    EXPECT_EQ(host.releaseOrder(), order);
    // "ffGn" comes before the exponential stage, "resample" after it.
    std::vector<std::string> calls;
    // Releases are collected along with calls, so finding "call resample" in second place also
    // shows that nothing was released between the two calls.
    for (const std::string& e : host.events) {
        if (e.rfind("call ", 0) == 0 || e.rfind("release", 0) == 0) calls.push_back(e);
    }
    EXPECT_EQ(calls.front(), "call ffGn");
    EXPECT_EQ(calls[1], "call resample");
}

// With plain decimation, synOut follows from the power-law stage's output on the
// decimated row: each interval of upFactor input samples starts on its low-rate value
// and steps linearly towards the next, shifted back by the lead-in.
TEST(SynapsePipeline, InterpolationAndLeadInRemovalAlignWithInput) {
    struct Case { double samplePeriod; std::size_t upFactor; PowerLaw mode; };
    for (const Case& c : {Case{1e-5, 10, PowerLaw::exact}, Case{1e-4, 1, PowerLaw::exact},
                          Case{1e-5, 10, PowerLaw::approximate}}) {
        const std::size_t total = 3000;
        const std::vector<double> px = toneDrive(total, c.samplePeriod);
        TestHost host;
        std::vector<double> synOut(total);
        const FiberParameters sizes = makeFiberParameters(2000, 1, c.samplePeriod, total, FiberClass::medium, c.mode);
        runSynapse(host, px, sizes, synOut);
        const std::vector<double>& row = host.calls[1].arguments[0];
        std::vector<double> lowIn;
        // Thinning the whole padded row gives more values than lowCount, since the row has one
        // delay more than fullLength. Only the first lowCount go through the power-law stage
        // below.
        for (std::size_t i = 0; i < row.size(); i += c.upFactor) lowIn.push_back(row[i]);
        const auto lowCount = static_cast<std::size_t>(sizes.lowCount);
        std::vector<double> noise(lowIn.size(), 0.0), out1(lowIn.size()), out2(lowIn.size()), lowOut(lowIn.size());
        powerLawStage(lowIn, noise, lowCount, c.mode, out1, out2, lowOut);
        const auto delay = static_cast<std::size_t>(sizes.delaySamples);
        for (std::size_t m = 0; m < total; ++m) {
            // For cf 2000 the delay is 3750, so at upFactor 10 output sample 7 sits at 3757:
            // interval 375, step 7. At upFactor 1, j stays 0 and the output equals the low-rate
            // values. The padding after the signal keeps i + 1 below lowCount here.
            const std::size_t i = (delay + m) / c.upFactor, j = (delay + m) % c.upFactor;
            const double step = (lowOut[i + 1] - lowOut[i]) / static_cast<double>(c.upFactor);
            ASSERT_EQ(synOut[m], lowOut[i] + static_cast<double>(j) * step) << c.samplePeriod << " m " << m;
        }
    }
}

TEST(SynapsePipeline, LastLowRateValueHoldsAfterTheLastInterval) {
    // With a short lead-in (cf 40 kHz: 187 samples) and more input samples per low-rate
    // sample than that, the end of synOut falls after the last interval: it holds the
    // last low-rate value instead of dropping to zero.
    struct Case {
        double samplePeriod;
        // For the first case (7 - 1) * 200 - 187 = 1013, so 13 of the 1026 outputs lie past the
        // last interval.
        std::size_t total, upFactor, heldFrom;  // heldFrom: (lowCount - 1) * upFactor - 187
    };
    const Case cases[] = {
        {5e-7, 1026, 200, 1013},     // fullLength 1400, lowCount 7
        {1e-7, 20000, 1000, 18813},  // fullLength 20374, lowCount 20: 1187 held samples
    };
    for (const Case& c : cases) {
        const std::vector<double> px(c.total, 0.0);
        TestHost host;
        // The fill of -1 makes a sample that was never written fail the check for positive values
        // below. A silent drive serves here because the model's output stays above zero at rest.
        std::vector<double> synOut(c.total, -1.0);
        const FiberParameters run = makeFiberParameters(40000, 1, c.samplePeriod, static_cast<std::int64_t>(c.total),
                                                FiberClass::high, PowerLaw::exact);
        runSynapse(host, px, run, synOut);
        ASSERT_EQ(static_cast<std::size_t>(run.upFactor), c.upFactor);
        // The last low-rate value, from the row handed to "resample" (plain decimation,
        // no noise) through the power-law stage.
        const std::vector<double>& row = host.calls[1].arguments[0];
        std::vector<double> lowIn;
        for (std::size_t i = 0; i < row.size(); i += c.upFactor) lowIn.push_back(row[i]);
        const auto lowCount = static_cast<std::size_t>(run.lowCount);
        std::vector<double> noise(lowIn.size(), 0.0), lowOut(lowIn.size());
        powerLawStage(lowIn, noise, lowCount, PowerLaw::exact, {}, {}, lowOut);
        // Guards the table: if the sizes changed, heldFrom would no longer mark the end of the
        // last interval and the checks below would test the wrong samples.
        ASSERT_EQ(187 + c.heldFrom, (lowCount - 1) * c.upFactor);
        ASSERT_GT(lowOut[lowCount - 1], 0.0);
        for (std::size_t m = 0; m < c.total; ++m) {
            ASSERT_GT(synOut[m], 0.0) << c.samplePeriod << " m " << m;
            if (m >= c.heldFrom) {
                ASSERT_EQ(synOut[m], lowOut[lowCount - 1]) << c.samplePeriod << " m " << m;
            }
        }
        // The sample just before heldFrom is one interpolation step short of the last value, so a
        // hold that began too early would make the two equal.
        EXPECT_NE(synOut[c.heldFrom - 1], synOut[c.heldFrom]) << "the last interval still slopes";
    }
}

struct BadResult {
    const char* function;
    // Receives the arguments of the call, so a case can start from a well-formed result of the
    // right size and spoil one thing. As a plain function pointer it accepts only lambdas without
    // captures.
    InjectedArray (*make)(const std::vector<std::vector<double>>&);
};

TEST(SynapsePipeline, UnusableResultsOfCalledFunctionsEndTheCall) {
    // The run below needs 1700 low-rate values, so the three-value and two-value results are too
    // short. The others have the right length but hold a NaN, an infinity, or values not marked as
    // real doubles. The bad entries, at indices 7 and 0, lie within the first lowCount values, the
    // part that is checked.
    const BadResult cases[] = {
        {"ffGn", [](const auto&) { return InjectedArray{{0.0, 0.0, 0.0}}; }},
        {"ffGn", [](const auto& a) {
             InjectedArray r = testhost::zeroNoise(a);
             r.values[7] = std::nan("");
             return r;
         }},
        {"ffGn", [](const auto& a) { return InjectedArray{testhost::zeroNoise(a).values, false}; }},
        {"resample", [](const auto&) { return InjectedArray{{1.0, 2.0}}; }},
        {"resample", [](const auto& a) {
             InjectedArray r = testhost::plainDecimation(a);
             r.values[0] = INFINITY;
             return r;
         }},
    };
    for (const BadResult& c : cases) {
        TestHost host;
        // Replaces one function and leaves the other at its default, so a refusal can be traced to
        // the function under test.
        host.functions[c.function] = c.make;
        std::vector<double> px(2000, 0.0), synOut(2000);
        try {
            runSynapse(host, px, makeFiberParameters(1000, 1, 1e-5, 2000, FiberClass::high, PowerLaw::exact), synOut);
            ADD_FAILURE() << c.function << ": no error";
        } catch (const HostFailure& failure) {
            const std::string message = failure.what();
            // The message must begin with the function's name, which tells a refused "ffGn" from a
            // refused "resample".
            EXPECT_EQ(message.rfind(c.function, 0), 0u) << message;
            EXPECT_EQ(message.back(), '\n');
        }
    }
}

}  // namespace
}  // namespace quorvex
