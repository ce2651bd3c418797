#include "native/native_host.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <sstream>
#include <thread>

#include "native/demo_drive.h"
#include "native/quorvex_synapse.h"
#include "native/resample.h"

namespace quorvex {
namespace {

std::vector<double> shortDrive() {
    // 20 ms of the demo stimulus from the tone onset, three repetitions.
    const std::vector<double> stimulus = native::demoStimulus();
    std::vector<double> one(stimulus.begin() + 2000, stimulus.begin() + 4000);
    std::vector<double> px;
    for (int r = 0; r < 3; ++r) px.insert(px.end(), one.begin(), one.end());
    return px;
}

FiberSettings settingsFor(std::uint32_t seed) {
    FiberSettings s;
    s.nrep = 3;
    s.seed = seed;
    s.quiet = true;
    s.keepSynapseOutput = true;
    return s;
}

TEST(NativeHost, SeedFixesTheWholeRun) {
    const std::vector<double> px = shortDrive();
    const FiberResult a = runFiber(px, settingsFor(7));
    const FiberResult b = runFiber(px, settingsFor(7));
    const FiberResult c = runFiber(px, settingsFor(8));
    EXPECT_EQ(a.meanRate, b.meanRate);
    EXPECT_EQ(a.psth, b.psth);
    EXPECT_EQ(a.spikeTimes, b.spikeTimes);
    EXPECT_NE(a.spikeTimes, c.spikeTimes);
    EXPECT_NE(a.meanRate, c.meanRate);  // the noise differs too
    ASSERT_EQ(a.meanRate.size(), 2000u);
    EXPECT_EQ(a.synOut.size(), px.size());
    EXPECT_EQ(std::accumulate(a.psth.begin(), a.psth.end(), 0.0), static_cast<double>(a.spikeTimes.size()));
    EXPECT_GT(a.spikeTimes.size(), 0u);
}

TEST(NativeHost, SpikeDrawsDoNotDependOnTheNoise) {
    // The noise has a stream of its own: after a call of "ffGn", "rand" still gives
    // exactly the seed's uniform stream from its first value.
    native::NativeHost host(3, nullptr);
    HostArray* noiseArgs[] = {host.createRow(1), host.createRow(1), host.createRow(1), host.createRow(1)};
    host.data(noiseArgs[0])[0] = 100;
    host.data(noiseArgs[1])[0] = 1e-4;
    host.data(noiseArgs[2])[0] = 0.9;
    host.data(noiseArgs[3])[0] = 100;
    host.call("ffGn", {noiseArgs[0], noiseArgs[1], noiseArgs[2], noiseArgs[3]});
    HostArray* size = host.createRow(2);
    host.data(size)[0] = 1;
    host.data(size)[1] = 5;
    const std::span<const double> drawn = host.values(host.call("rand", {size}));
    const std::vector<double> draws(drawn.begin(), drawn.end());
    EXPECT_EQ(draws, rand(5, 3));
}

TEST(NativeHost, ParallelRunsMatchSerialRuns) {
    const std::vector<double> px = shortDrive();
    std::vector<FiberResult> serial, parallel(4);
    for (std::uint32_t seed = 1; seed <= 4; ++seed) serial.push_back(runFiber(px, settingsFor(seed)));
    std::vector<std::thread> threads;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        threads.emplace_back([&, seed] { parallel[seed - 1] = runFiber(px, settingsFor(seed)); });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(parallel[i].meanRate, serial[i].meanRate) << i;
        EXPECT_EQ(parallel[i].spikeTimes, serial[i].spikeTimes) << i;
    }
}

TEST(NativeHost, RejectionCarriesTheGatewayMessageAndPrintsTheCfLine) {
    std::ostringstream printed;
    FiberSettings s = settingsFor(1);
    s.cf = 79.99;
    s.output = &printed;
    s.quiet = false;
    try {
        runFiber(shortDrive(), s);
        FAIL() << "no error";
    } catch (const HostError& error) {
        EXPECT_EQ(error.raised(), "cf (= 80.0 Hz) must be between 80 Hz and 40 kHz\n");
        EXPECT_EQ(error.identifier(), "quorvex:cf:outOfRange");
        EXPECT_TRUE(error.repeatsPrinted());
    }
    EXPECT_EQ(printed.str(), "cf (= 80.0 Hz) must be between 80 Hz and 40 kHz\n");
    // A caller who lets the printed line go still gets the reason.
    s.output = nullptr;
    try {
        runFiber(shortDrive(), s);
        FAIL() << "no error";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(), "cf (= 80.0 Hz) must be between 80 Hz and 40 kHz\n");
    }
    // Any other refusal is a message of its own.
    s.cf = 1000;
    s.nrep = 0;
    try {
        runFiber(shortDrive(), s);
        FAIL() << "no error";
    } catch (const HostError& error) {
        EXPECT_EQ(error.identifier(), "quorvex:nrep:notPositive");
        EXPECT_FALSE(error.repeatsPrinted());
    }
}

TEST(NativeHost, BannerGoesToTheChosenStream) {
    std::ostringstream printed;
    FiberSettings s = settingsFor(1);
    s.output = &printed;
    s.quiet = false;
    runFiber(shortDrive(), s);
    const std::string text = printed.str();
    EXPECT_EQ(text.rfind("quorvex: ", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(NativeHost, ErrorsOfNamedFunctionsEndTheCallAndReleaseEverything) {
    native::NativeHost host(1, nullptr);
    double* block = host.allocateBlock(100);
    block[99] = 1;
    HostArray* bad = host.createRow(1);
    host.data(bad)[0] = 2.5;  // not a whole count
    EXPECT_THROW(host.call("ffGn", {bad, bad, bad, bad}), HostError);
    EXPECT_THROW(host.call("nonesuch", {bad}), HostError);
    HostArray* badSize = host.createRow(2);
    host.data(badSize)[1] = -1;
    EXPECT_THROW(host.call("rand", {badSize}), HostError);
    EXPECT_EQ(host.liveBlocks(), 1u);  // held until the host goes; its destructor frees them
}

// "resample" through the host, whose result comes from the host's buffers (a pool's when
// it has one), gives native::resample's values bit for bit and refuses what it refuses,
// in its words.
TEST(NativeHost, ResampleByNameIsTheResampler) {
    const std::vector<double> stimulus = native::demoDrive(3);  // 45 000 samples
    struct Case {
        std::size_t samples;
        double p, q;
    };
    const Case cases[] = {{20000, 1, 10}, {12345, 1, 20}, {3, 1, 10}, {999, 3, 2}, {5000, 10, 1}};
    native::BlockPool pool;
    for (native::BlockPool* lender : {static_cast<native::BlockPool*>(nullptr), &pool}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.samples) + " samples by " + std::to_string(c.p) + "/" + std::to_string(c.q));
            native::NativeHost host(1, nullptr, lender);
            HostArray* x = host.createRow(c.samples);
            std::copy_n(stimulus.begin() + 2000, c.samples, host.data(x));
            HostArray* p = host.createRow(1);
            HostArray* q = host.createRow(1);
            host.data(p)[0] = c.p;
            host.data(q)[0] = c.q;
            const std::span<const double> got = host.values(host.call("resample", {x, p, q}));
            const std::vector<double> want = native::resample(host.values(x), c.p, c.q);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0);
        }
    }
    struct Refusal {
        std::size_t samples;
        double p, q;
    };
    for (const Refusal& r : {Refusal{10, 0, 10}, Refusal{10, 1, 2.5}, Refusal{0, 1, 10}}) {
        native::NativeHost host(1, nullptr, &pool);
        HostArray* x = host.createRow(r.samples);
        HostArray* p = host.createRow(1);
        HostArray* q = host.createRow(1);
        host.data(p)[0] = r.p;
        host.data(q)[0] = r.q;
        std::string expected;
        try {
            native::resample(host.values(x).first(r.samples), r.p, r.q);
        } catch (const std::invalid_argument& error) {
            expected = native::namedFunctionRefusal("resample", error).raised();
        }
        ASSERT_FALSE(expected.empty());
        try {
            host.call("resample", {x, p, q});
            ADD_FAILURE() << "accepted: " << expected;
        } catch (const HostError& error) {
            EXPECT_EQ(error.raised(), expected);
            EXPECT_EQ(error.identifier(), "quorvex:resample:badArguments");
        }
    }
}

// A named function's refusal names the function once, before its own words, whether
// those words begin with its name or not.
TEST(NativeHost, NamedFunctionRefusalsNameTheFunctionOnce) {
    struct Case {
        const char* name;
        const char* words;
        const char* message;
    };
    const Case cases[] = {
        {"resample", "resample: q must be a whole number from 1 to 1048576 (got 2000000).",
         "resample: q must be a whole number from 1 to 1048576 (got 2000000).\n"},
        {"ffGn", "ffGn: H must lie strictly between 0 and 1 (got 1.5).",
         "ffGn: H must lie strictly between 0 and 1 (got 1.5).\n"},
        {"ffGn", "unitFgn: count is too large.", "ffGn: unitFgn: count is too large.\n"},
        {"resample", "resampler: x is odd.", "resample: resampler: x is odd.\n"},
    };
    for (const Case& c : cases) {
        const HostError error = native::namedFunctionRefusal(c.name, std::invalid_argument(c.words));
        EXPECT_EQ(std::string(error.what()), c.message);
        EXPECT_EQ(error.identifier(), "quorvex:" + std::string(c.name) + ":badArguments");
    }
    // Through the host's call, with the resampler's own refusal.
    native::NativeHost host(1, nullptr);
    HostArray* x = host.createRow(100);
    HostArray* p = host.createRow(1);
    HostArray* q = host.createRow(1);
    host.data(p)[0] = 1;
    host.data(q)[0] = 2e6;
    try {
        host.call("resample", {x, p, q});
        ADD_FAILURE() << "q = 2e6 was accepted";
    } catch (const HostError& error) {
        EXPECT_EQ(std::string(error.what()), cases[0].message);
    }
}

TEST(NativeHost, BlocksAreZeroFilled) {
    native::NativeHost host(1, nullptr);
    double* block = host.allocateBlock(1000);
    EXPECT_TRUE(std::all_of(block, block + 1000, [](double v) { return v == 0.0; }));
    HostArray* row = host.createRow(17);
    EXPECT_EQ(host.length(row), 17u);
    EXPECT_TRUE(std::all_of(host.data(row), host.data(row) + 17, [](double v) { return v == 0.0; }));
    EXPECT_EQ(host.peakBytes(), (1000u + 17u) * sizeof(double));
    host.releaseBlock(block);
    host.destroyArray(row);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.liveArrays(), 0u);
    // The peak counts what was held at once, not what was ever taken.
    host.releaseBlock(host.allocateBlock(500));
    EXPECT_EQ(host.peakBytes(), (1000u + 17u) * sizeof(double));
}

TEST(NativeHost, ApproximateAndExactFormsBothRun) {
    FiberSettings s = settingsFor(2);
    s.powerLaw = PowerLaw::approximate;
    const FiberResult approx = runFiber(shortDrive(), s);
    s.powerLaw = PowerLaw::exact;
    const FiberResult exact = runFiber(shortDrive(), s);
    EXPECT_NE(approx.meanRate, exact.meanRate);
    EXPECT_TRUE(std::all_of(approx.meanRate.begin(), approx.meanRate.end(), [](double v) { return std::isfinite(v); }));
}

// A stop flag the caller holds ends the run as an interrupt: at once when it is set
// before the run, and within the run when another thread sets it while it goes on.
// Either way the host gives everything back when it goes, and the next run on the same
// settings without a stop gives the same result as before.
TEST(NativeHost, StopFlagEndsTheRun) {
    const std::vector<double> px = shortDrive();
    const FiberResult before = runFiber(px, settingsFor(5));
    std::atomic<bool> stop{true};
    FiberSettings s = settingsFor(5);
    s.stop = &stop;
    try {
        runFiber(px, s);
        FAIL() << "the run went through";
    } catch (const HostError& error) {
        EXPECT_EQ(error.identifier(), "quorvex:interrupted");
        EXPECT_EQ(error.raised(), "run interrupted.\n");
    }

    // 60 s at 100 kHz, 6e6 samples: about a second of work or more, stopped from another
    // thread as soon as that thread runs (placed by no clock: the flag may be set before
    // the run's first poll or during the run, and either way the run ends).
    const std::vector<double> longDrive(6000000, 0.001);
    FiberSettings longRun = settingsFor(5);
    longRun.nrep = 1;
    longRun.keepSynapseOutput = false;
    stop = false;
    longRun.stop = &stop;
    std::thread stopper([&stop] { stop = true; });
    EXPECT_THROW(runFiber(longDrive, longRun), HostError);
    stopper.join();

    s.stop = nullptr;
    const FiberResult after = runFiber(px, s);
    EXPECT_EQ(after.meanRate, before.meanRate);
    EXPECT_EQ(after.spikeTimes, before.spikeTimes);
}

// With no flag, or a flag never set, the host never stops a run.
TEST(NativeHost, NoStopWithoutARequest) {
    native::NativeHost none(1, nullptr);
    EXPECT_NO_THROW(none.checkInterrupt());
    const std::atomic<bool> stop{false};
    native::NativeHost unset(1, nullptr, nullptr, &stop);
    EXPECT_NO_THROW(unset.checkInterrupt());
    FiberSettings s = settingsFor(5);
    s.stop = &stop;
    EXPECT_EQ(runFiber(shortDrive(), s).meanRate, runFiber(shortDrive(), settingsFor(5)).meanRate);
}

// Warnings go to the output stream, a line each with its identifier, and are kept in
// order for the caller, with a stream or without one.
TEST(NativeHost, WarningsGoToTheOutputStreamAndAreKept) {
    std::ostringstream printed;
    native::NativeHost host(1, &printed);
    host.warn("quorvex:px:severalRows", "px has 2 rows");
    host.warn("quorvex:px:implausible", "px reaches 5");
    EXPECT_EQ(printed.str(), "warning: px has 2 rows [quorvex:px:severalRows]\n"
                             "warning: px reaches 5 [quorvex:px:implausible]\n");
    native::NativeHost silent(1, nullptr);
    silent.warn("quorvex:px:severalRows", "px has 2 rows");
    EXPECT_EQ(silent.warnings(), (std::vector<HostWarning>{{"quorvex:px:severalRows", "px has 2 rows"}}));
}

// runFiber hands back the run's warnings, and runs a drive of raw audio as given.
TEST(RunFiberWarnings, ADriveBeyondOneVoltIsNamedAndStillRuns) {
    std::vector<double> audio = shortDrive();
    for (double& v : audio) v *= 32767 / 0.01;
    std::ostringstream printed;
    FiberSettings s = settingsFor(5);
    s.output = &printed;
    s.quiet = true;
    const FiberResult loud = runFiber(audio, s);
    ASSERT_EQ(loud.warnings.size(), 1u);
    EXPECT_EQ(loud.warnings[0].identifier, "quorvex:px:implausible");
    EXPECT_EQ(printed.str(), "warning: " + loud.warnings[0].message + " [quorvex:px:implausible]\n");
    EXPECT_EQ(loud.meanRate.size(), runFiber(shortDrive(), settingsFor(5)).meanRate.size());
    EXPECT_TRUE(runFiber(shortDrive(), settingsFor(5)).warnings.empty());
}

// A sample of the drive that is not finite is named, before the run calls anything.
TEST(NativeHost, NonFiniteDriveIsNamed) {
    std::vector<double> px = shortDrive();
    px[4] = -INFINITY;
    try {
        runFiber(px, settingsFor(1));
        FAIL() << "the run went through";
    } catch (const HostError& error) {
        EXPECT_EQ(error.raised(), "px must hold finite values: sample 5 is -Inf.\n");
        EXPECT_EQ(error.identifier(), "quorvex:px:notFinite");
    }
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

// A choice outside the enumerations (a cast from a bad number read elsewhere) is refused
// with the call's own message, never run as some other class or form.
TEST(NativeHost, ChoicesOutsideTheEnumerationsAreRefused) {
    struct Case {
        FiberSettings settings;
        const char* message;
    };
    FiberSettings badClass = settingsFor(1), badForm = settingsFor(1);
    badClass.fiberClass = static_cast<FiberClass>(7);
    badForm.powerLaw = static_cast<PowerLaw>(5);
    const Case cases[] = {{badClass, "fiberClass must be 1 (low), 2 (medium) or 3 (high spontaneous rate).\n"},
                          {badForm, "powerLawMode must be 1 (exact) or 0 (approximate power-law adaptation).\n"}};
    for (const Case& c : cases) {
        try {
            runFiber(shortDrive(), c.settings);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const HostError& error) {
            EXPECT_EQ(error.raised(), c.message);
        }
    }
}

}  // namespace
}  // namespace quorvex
