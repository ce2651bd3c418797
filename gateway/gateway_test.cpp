// Tests of the module's call: which calls are refused, with which message and after
// what output, what an accepted call takes from its inputs, and what it hands the run,
// prints, creates and gives back.
#include "gateway/gateway.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_host.h"

namespace quorvex {
namespace {

using testhost::HostFailure;
using testhost::InjectedArray;
using testhost::StandIn;
using testhost::TestHost;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One input as a test holds it; view() describes it to the gateway.
struct Argument {
    std::vector<double> values;
    std::size_t rows = 1;
    std::size_t columns = 1;
    bool realDouble = true;

    ArgumentView view() const {
        return ArgumentView{realDouble, rows, columns, realDouble && !values.empty() ? values.data() : nullptr};
    }
};

Argument scalar(double v) { return Argument{{v}, 1, 1, true}; }
Argument row(std::vector<double> values) {
    const std::size_t n = values.size();
    return Argument{std::move(values), 1, n, true};
}
Argument emptyArgument() { return Argument{{}, 0, 0, true}; }
Argument notDouble(std::size_t columns = 1) { return Argument{std::vector<double>(columns, 1.0), 1, columns, false}; }

std::vector<double> tone(std::size_t n) {
    std::vector<double> px(n);
    for (std::size_t i = 0; i < n; ++i) {
        px[i] = 0.005 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) * 1e-5) + 0.002;
    }
    return px;
}

// px, cf, nrep, samplePeriod, fiberClass, powerLawMode of a call that is accepted.
std::vector<Argument> validInputs() {
    return {row(tone(30)), scalar(1000), scalar(1), scalar(1e-5), scalar(3), scalar(1)};
}

std::vector<ArgumentView> viewsOf(const std::vector<Argument>& inputs) {
    std::vector<ArgumentView> views;
    for (const Argument& input : inputs) {
        views.push_back(input.view());
    }
    return views;
}

enum Input { kPx = 0, kCf, kNrep, kSamplePeriod, kFiberClass, kPowerLawMode };

using Change = std::function<void(std::vector<Argument>&, int& outputCount)>;

Change set(Input which, Argument value) {
    return [which, value](std::vector<Argument>& inputs, int&) { inputs[which] = value; };
}

Change both(Change first, Change second) {
    return [first, second](std::vector<Argument>& inputs, int& outputs) {
        first(inputs, outputs);
        second(inputs, outputs);
    };
}

// ---------------------------------------------------------------------------------------
// Refused calls

struct Refusal {
    const char* name;
    Change change;
    std::string message;       // what host.fail is given
    std::string printed = "";  // what is printed before it
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class GatewayRefusal : public ::testing::TestWithParam<Refusal> {};

std::string identifierOf(const std::string& message);

// A refused call ends through host.fail with its message, prints nothing but the cf
// line where cf is out of range, prints no banner, takes no block and creates no array.
TEST_P(GatewayRefusal, EndsWithItsMessageAndTakesNothing) {
    const Refusal& c = GetParam();
    TestHost host;
    std::vector<Argument> inputs = validInputs();
    int outputCount = 2;
    c.change(inputs, outputCount);
    const std::vector<ArgumentView> views = viewsOf(inputs);
    try {
        runGateway(host, outputCount, views);
        FAIL() << "the call was accepted";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), c.message);
        EXPECT_EQ(failure.identifier, identifierOf(c.message));
    }
    EXPECT_EQ(host.printed, c.printed);
    const std::vector<std::string> expectedEvents =
        c.printed.empty() ? std::vector<std::string>{"fail"} : std::vector<std::string>{"print", "fail"};
    EXPECT_EQ(host.events, expectedEvents);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.liveArrays(), 0u);
}

Change inputCount(std::size_t n) {
    return [n](std::vector<Argument>& inputs, int&) { inputs.resize(n, scalar(1)); };
}
Change outputs(int n) {
    return [n](std::vector<Argument>&, int& outputCount) { outputCount = n; };
}

const std::string kInputs = "quorvex_Synapse requires 6 input arguments.";
const std::string kOutputs = "quorvex_Synapse requires 2 output argument.";
const std::string kRowVector = "px must be a row vector\n";
std::string cfLine(const std::string& shown) {
    return "cf (= " + shown + " Hz) must be between 80 Hz and 40 kHz\n";
}
const std::string kNrepInteger = "nrep must an integer.\n";
const std::string kNrepPositive = "nrep must be greater that 0.\n";
const std::string kPeriod =
    "samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 for 100 kHz).\n";
const std::string kClass = "fiberClass must be 1 (low), 2 (medium) or 3 (high spontaneous rate).\n";
const std::string kMode = "powerLawMode must be 1 (exact) or 0 (approximate power-law adaptation).\n";
const std::string kPxDouble = "px must be a real double array.\n";
const std::string kPxShort = "px must hold at least nrep samples (one per repetition).\n";

const std::string kPeriodValue = "samplePeriod must be a real double value in seconds.\n";
const std::string kClassValue = "fiberClass must be a real double value.\n";
const std::string kModeValue = "powerLawMode must be a real double value.\n";

// The identifier each refusal carries, by its message.
std::string identifierOf(const std::string& message) {
    const std::map<std::string, std::string> identifiers = {
        {kInputs, "quorvex:inputs:wrongCount"},
        {kOutputs, "quorvex:outputs:wrongCount"},
        {kRowVector, "quorvex:px:oneColumn"},
        {kPxDouble, "quorvex:px:notRealDouble"},
        {kPxShort, "quorvex:px:tooShort"},
        {"cf must be a real double value in Hz.\n", "quorvex:cf:notRealDouble"},
        {"nrep must be a real double value.\n", "quorvex:nrep:notRealDouble"},
        {kNrepInteger, "quorvex:nrep:notInteger"},
        {kNrepPositive, "quorvex:nrep:notPositive"},
        {kPeriodValue, "quorvex:samplePeriod:notRealDouble"},
        {kPeriod, "quorvex:samplePeriod:notWholeRatio"},
        {kClassValue, "quorvex:fiberClass:notRealDouble"},
        {kClass, "quorvex:fiberClass:unknown"},
        {kModeValue, "quorvex:powerLawMode:notRealDouble"},
        {kMode, "quorvex:powerLawMode:unknown"},
    };
    if (message.rfind("cf (= ", 0) == 0) return "quorvex:cf:outOfRange";
    if (message.rfind("px must hold finite values: ", 0) == 0) return "quorvex:px:notFinite";
    const auto found = identifiers.find(message);
    return found == identifiers.end() ? "(no identifier for this message)" : found->second;
}

// px with `value` at sample `position` (from 1) of a valid drive.
Change spoiltPx(std::size_t position, double value) {
    return [position, value](std::vector<Argument>& inputs, int&) { inputs[kPx].values.at(position - 1) = value; };
}

INSTANTIATE_TEST_SUITE_P(
    Counts, GatewayRefusal,
    ::testing::Values(Refusal{"FiveInputsOneOutput", both(inputCount(5), outputs(1)), kInputs},
                      Refusal{"FiveInputs", inputCount(5), kInputs}, Refusal{"SevenInputs", inputCount(7), kInputs},
                      Refusal{"NoInput", inputCount(0), kInputs},
                      Refusal{"NoOutput", outputs(0), kOutputs}, Refusal{"OneOutput", outputs(1), kOutputs},
                      Refusal{"ThreeOutputs", outputs(3), kOutputs}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Px, GatewayRefusal,
    ::testing::Values(
        Refusal{"Column", set(kPx, Argument{tone(10), 10, 1, true}), kRowVector},
        Refusal{"OneByOne", set(kPx, scalar(0.1)), kRowVector},
        Refusal{"ColumnBeforeBadCf", both(set(kPx, Argument{tone(10), 10, 1, true}), set(kCf, scalar(10))),
                kRowVector},
        Refusal{"NotDouble", set(kPx, notDouble(30)), kPxDouble},
        Refusal{"Empty", set(kPx, Argument{{}, 1, 0, true}), kPxShort},
        Refusal{"NoRows", set(kPx, Argument{{}, 0, 30, true}), kPxShort},
        Refusal{"ShorterThanNrep", both(set(kPx, row({0.1, 0.2})), set(kNrep, scalar(3))), kPxShort},
        Refusal{"TwoRowsFewerColumnsThanNrep",
                both(set(kPx, Argument{std::vector<double>(12, 0.1), 2, 6, true}), set(kNrep, scalar(7))), kPxShort},
        // A sample that is not finite is named by its position, before anything runs.
        Refusal{"NaNAtSample3", spoiltPx(3, kNaN), "px must hold finite values: sample 3 is NaN.\n"},
        Refusal{"InfAtFirstSample", spoiltPx(1, kInf), "px must hold finite values: sample 1 is Inf.\n"},
        Refusal{"MinusInfAtLastSample", spoiltPx(30, -kInf), "px must hold finite values: sample 30 is -Inf.\n"},
        Refusal{"FirstOfTwoBadSamples", both(spoiltPx(20, kInf), spoiltPx(12, kNaN)),
                "px must hold finite values: sample 12 is NaN.\n"},
        // Two rows: the position counts in stored order (row 2, column 1 is sample 2).
        Refusal{"NaNInSecondRow",
                set(kPx, Argument{{0.1, kNaN, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 2, 4, true}),
                "px must hold finite values: sample 2 is NaN.\n"},
        // Every other test comes first.
        Refusal{"BadModeBeforeNaN", both(spoiltPx(3, kNaN), set(kPowerLawMode, scalar(2))), kMode}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cf, GatewayRefusal,
    ::testing::Values(Refusal{"JustBelow80", set(kCf, scalar(79.99)), cfLine("80.0"), cfLine("80.0")},
                      Refusal{"Above40k", set(kCf, scalar(40001)), cfLine("40001.0"), cfLine("40001.0")},
                      Refusal{"Zero", set(kCf, scalar(0)), cfLine("0.0"), cfLine("0.0")},
                      Refusal{"Negative", set(kCf, scalar(-1000)), cfLine("-1000.0"), cfLine("-1000.0")},
                      Refusal{"PlusInf", set(kCf, scalar(kInf)), cfLine("inf"), cfLine("inf")},
                      Refusal{"MinusInf", set(kCf, scalar(-kInf)), cfLine("-inf"), cfLine("-inf")},
                      Refusal{"NaN", set(kCf, scalar(kNaN)), cfLine("nan"), cfLine("nan")},
                      Refusal{"Empty", set(kCf, emptyArgument()), "cf must be a real double value in Hz.\n"},
                      Refusal{"NotDouble", set(kCf, notDouble()), "cf must be a real double value in Hz.\n"},
                      Refusal{"BeforeBadNrep", both(set(kCf, scalar(50)), set(kNrep, scalar(0))), cfLine("50.0"),
                              cfLine("50.0")}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Nrep, GatewayRefusal,
    ::testing::Values(Refusal{"Fraction", set(kNrep, scalar(2.5)), kNrepInteger},
                      Refusal{"NegativeFraction", set(kNrep, scalar(-0.5)), kNrepInteger},
                      Refusal{"Beyond32Bits", set(kNrep, scalar(3e9)), kNrepInteger},
                      Refusal{"JustBeyond32Bits", set(kNrep, scalar(2147483648.0)), kNrepInteger},
                      Refusal{"NaN", set(kNrep, scalar(kNaN)), kNrepInteger},
                      Refusal{"Inf", set(kNrep, scalar(kInf)), kNrepInteger},
                      Refusal{"Zero", set(kNrep, scalar(0)), kNrepPositive},
                      Refusal{"MinusZero", set(kNrep, scalar(-0.0)), kNrepPositive},
                      Refusal{"Negative", set(kNrep, scalar(-3)), kNrepPositive},
                      Refusal{"Most32BitNegative", set(kNrep, scalar(-2147483648.0)), kNrepPositive},
                      Refusal{"Empty", set(kNrep, emptyArgument()), "nrep must be a real double value.\n"},
                      Refusal{"NotDouble", set(kNrep, notDouble()), "nrep must be a real double value.\n"},
                      Refusal{"FractionBeforeEmptyPeriod",
                              both(set(kNrep, scalar(1.5)), set(kSamplePeriod, emptyArgument())), kNrepInteger}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Others, GatewayRefusal,
    ::testing::Values(
        Refusal{"PeriodEmpty", set(kSamplePeriod, emptyArgument()), kPeriodValue},
        Refusal{"PeriodNotDouble", set(kSamplePeriod, notDouble()), kPeriodValue},
        Refusal{"ClassEmpty", set(kFiberClass, emptyArgument()), kClassValue},
        Refusal{"ClassNotDouble", set(kFiberClass, notDouble()), kClassValue},
        Refusal{"ModeEmpty", set(kPowerLawMode, emptyArgument()), kModeValue},
        Refusal{"ModeNotDouble", set(kPowerLawMode, notDouble()), kModeValue},
        Refusal{"PeriodZero", set(kSamplePeriod, scalar(0)), kPeriod},
        Refusal{"PeriodNegative", set(kSamplePeriod, scalar(-1e-5)), kPeriod},
        Refusal{"PeriodInf", set(kSamplePeriod, scalar(kInf)), kPeriod},
        Refusal{"PeriodNaN", set(kSamplePeriod, scalar(kNaN)), kPeriod},
        Refusal{"Period48kHz", set(kSamplePeriod, scalar(1.0 / 48000)), kPeriod},
        Refusal{"Period44k1Hz", set(kSamplePeriod, scalar(1.0 / 44100)), kPeriod},
        Refusal{"Period1kHz", set(kSamplePeriod, scalar(1e-3)), kPeriod},
        Refusal{"Period150kHz", set(kSamplePeriod, scalar(1.0 / 150000 * 1.001)), kPeriod},
        Refusal{"Class4", set(kFiberClass, scalar(4)), kClass},
        Refusal{"Class0", set(kFiberClass, scalar(0)), kClass},
        Refusal{"ClassFraction", set(kFiberClass, scalar(2.5)), kClass},
        Refusal{"ClassNaN", set(kFiberClass, scalar(kNaN)), kClass},
        Refusal{"ModeHalf", set(kPowerLawMode, scalar(0.5)), kMode},
        Refusal{"Mode2", set(kPowerLawMode, scalar(2)), kMode},
        Refusal{"ModeNaN", set(kPowerLawMode, scalar(kNaN)), kMode},
        // The first failing test decides.
        Refusal{"EmptyModeBeforeNonDoublePx", both(set(kPx, notDouble(30)), set(kPowerLawMode, emptyArgument())),
                kModeValue},
        Refusal{"NonDoublePxBeforeBadPeriod", both(set(kPx, notDouble(30)), set(kSamplePeriod, scalar(0))),
                kPxDouble},
        Refusal{"ShortPxBeforeBadPeriod",
                both(both(set(kPx, row({0.1, 0.2})), set(kNrep, scalar(3))), set(kSamplePeriod, scalar(0))), kPxShort},
        Refusal{"BadPeriodBeforeBadClass", both(set(kSamplePeriod, scalar(0)), set(kFiberClass, scalar(4))), kPeriod},
        Refusal{"BadClassBeforeBadMode", both(set(kFiberClass, scalar(4)), set(kPowerLawMode, scalar(2))), kClass}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------
// Accepted calls, unpacked

struct Acceptance {
    const char* name;
    Change change;
    double cf;
    std::int64_t nrep;
    double samplePeriod;
    FiberClass fiberClass;
    PowerLaw powerLaw;
    std::int64_t pxLength;
    std::int64_t stimSamples;
    std::int64_t upFactor;
};

void PrintTo(const Acceptance& c, std::ostream* os) { *os << c.name; }

class GatewayAcceptance : public ::testing::TestWithParam<Acceptance> {};

// An accepted call is unpacked without a host operation: the first value of each of
// inputs 2 to 6, px's column count, the whole repetitions it holds, and a view of its
// first totalSamples stored values.
TEST_P(GatewayAcceptance, UnpacksTheInputs) {
    const Acceptance& c = GetParam();
    TestHost host;
    std::vector<Argument> inputs = validInputs();
    int outputCount = 2;
    c.change(inputs, outputCount);
    const std::vector<ArgumentView> views = viewsOf(inputs);
    const AcceptedCall call = checkCall(host, outputCount, views);
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(call.run.cf, c.cf);
    EXPECT_EQ(call.run.nrep, c.nrep);
    EXPECT_EQ(call.run.samplePeriod, c.samplePeriod);
    EXPECT_EQ(call.run.fiberClass, c.fiberClass);
    EXPECT_EQ(call.run.powerLaw, c.powerLaw);
    EXPECT_EQ(call.pxLength, c.pxLength);
    EXPECT_EQ(call.run.stimSamples, c.stimSamples);
    EXPECT_EQ(call.run.totalSamples, c.stimSamples * c.nrep);
    EXPECT_EQ(call.run.upFactor, c.upFactor);
    EXPECT_EQ(call.px.data(), inputs[kPx].values.data());
    EXPECT_FALSE(firstNonFinite(call.px).has_value());
    EXPECT_EQ(call.px.size(), static_cast<std::size_t>(c.stimSamples * c.nrep));
}

Change nothing() {
    return [](std::vector<Argument>&, int&) {};
}

INSTANTIATE_TEST_SUITE_P(
    Calls, GatewayAcceptance,
    ::testing::Values(
        Acceptance{"Defaults", nothing(), 1000, 1, 1e-5, FiberClass::high, PowerLaw::exact, 30, 30, 10},
        Acceptance{"Cf80", set(kCf, scalar(80)), 80, 1, 1e-5, FiberClass::high, PowerLaw::exact, 30, 30, 10},
        Acceptance{"Cf40k", set(kCf, scalar(40000)), 40000, 1, 1e-5, FiberClass::high, PowerLaw::exact, 30, 30, 10},
        Acceptance{"CfFirstOfSeveral", set(kCf, row({2000, 1})), 2000, 1, 1e-5, FiberClass::high, PowerLaw::exact, 30, 30, 10},
        Acceptance{"NrepTwoPointZero", set(kNrep, scalar(2.0)), 1000, 2, 1e-5, FiberClass::high, PowerLaw::exact, 30, 15, 10},
        Acceptance{"NrepLeavesARest", both(set(kPx, row(tone(10))), set(kNrep, scalar(3))), 1000, 3, 1e-5, FiberClass::high, PowerLaw::exact, 10, 3, 10},
        Acceptance{"NrepEqualsLength", both(set(kPx, row(tone(5))), set(kNrep, scalar(5))), 1000, 5, 1e-5, FiberClass::high, PowerLaw::exact, 5, 1, 10},
        Acceptance{"TwoRowsSixColumns",
                   both(set(kPx, Argument{tone(12), 2, 6, true}), set(kNrep, scalar(2))), 1000, 2, 1e-5, FiberClass::high, PowerLaw::exact, 6, 3, 10},
        Acceptance{"Period10kHz", set(kSamplePeriod, scalar(1e-4)), 1000, 1, 1e-4, FiberClass::high, PowerLaw::exact, 30, 30, 1},
        Acceptance{"Period50kHz", set(kSamplePeriod, scalar(2e-5)), 1000, 1, 2e-5, FiberClass::high, PowerLaw::exact, 30, 30, 5},
        Acceptance{"Period130kHz", set(kSamplePeriod, scalar(1.0 / 130000)), 1000, 1, 1.0 / 130000, FiberClass::high, PowerLaw::exact, 30, 30, 13},
        Acceptance{"Class1", set(kFiberClass, scalar(1)), 1000, 1, 1e-5, FiberClass::low, PowerLaw::exact, 30, 30, 10},
        Acceptance{"Class2", set(kFiberClass, scalar(2)), 1000, 1, 1e-5, FiberClass::medium, PowerLaw::exact, 30, 30, 10},
        Acceptance{"Mode0", set(kPowerLawMode, scalar(0)), 1000, 1, 1e-5, FiberClass::high, PowerLaw::approximate, 30, 30, 10},
        // Samples past the whole repetitions take no part in the run and are not read.
        Acceptance{"NaNPastTheRun", both(both(set(kPx, row(tone(10))), set(kNrep, scalar(3))), spoiltPx(10, kNaN)),
                   1000, 3, 1e-5, FiberClass::high, PowerLaw::exact, 10, 3, 10}),
    [](const ::testing::TestParamInfo<Acceptance>& param) { return std::string(param.param.name); });

// A caller that checked a drive's values before (a drive shared by calls that differ in
// their CF), or makes them only after the checks, has every other test made and the run
// unpacked the same: only the reading of the values is left out. A value that is not
// finite is then the caller's to find; a drive not yet made (no values at all) gives an
// empty px, never a view of storage that is not there.
TEST(GatewayAcceptance, DriveValuesOnlyLeaveOutTheReadingOfThem) {
    struct Case {
        const char* name;
        DriveValues values;
        bool withValues;
        bool viewOfPx;
    };
    const Case cases[] = {
        {"CheckedBefore", DriveValues::checkedBefore, true, true},
        {"MadeLaterWithStorage", DriveValues::madeLater, true, false},
        {"MadeLaterWithout", DriveValues::madeLater, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        std::vector<Argument> inputs = validInputs();
        inputs[kPx].values[3] = kNaN;
        std::vector<ArgumentView> views = viewsOf(inputs);
        if (!c.withValues) {
            views[kPx].values = nullptr;
        }
        const AcceptedCall call = checkCall(host, 2, views, c.values);
        EXPECT_TRUE(host.events.empty());
        EXPECT_EQ(call.pxLength, 30);
        EXPECT_EQ(call.run.totalSamples, 30);
        EXPECT_EQ(call.px.size(), c.viewOfPx ? 30u : 0u);
        if (c.viewOfPx) {
            EXPECT_EQ(call.px.data(), inputs[kPx].values.data());
        }
    }
    // The tests before the values still refuse, in their own words.
    TestHost host;
    std::vector<Argument> inputs = validInputs();
    inputs[kCf] = scalar(50);
    std::vector<ArgumentView> views = viewsOf(inputs);
    views[kPx].values = nullptr;
    try {
        checkCall(host, 2, views, DriveValues::madeLater);
        FAIL() << "the call was accepted";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.identifier, "quorvex:cf:outOfRange");
    }
}

// ---------------------------------------------------------------------------------------
// Accepted calls, run

// Runs the gateway, keeps copies of the outputs and gives them back to the host.
struct GatewayRun {
    std::vector<double> meanRate;
    std::vector<double> psth;
    std::size_t meanRateLength = 0;
    std::size_t psthLength = 0;
};

GatewayRun runAndCollect(TestHost& host, const std::vector<Argument>& inputs, bool quiet = false) {
    const std::vector<ArgumentView> views = viewsOf(inputs);
    const GatewayOutputs outputs = runGateway(host, 2, views, nullptr, quiet);
    GatewayRun run;
    run.meanRateLength = host.length(outputs.meanRate);
    run.psthLength = host.length(outputs.psth);
    run.meanRate = host.arrayValues(outputs.meanRate);
    run.psth = host.arrayValues(outputs.psth);
    EXPECT_EQ(host.liveArrays(), 2u) << "the outputs are the only arrays left";
    host.destroyArray(outputs.meanRate);
    host.destroyArray(outputs.psth);
    return run;
}

std::vector<Argument> toneCall(std::size_t samples, double nrep, double cf = 40000) {
    return {row(tone(samples)), scalar(cf), scalar(nrep), scalar(1e-5), scalar(3), scalar(1)};
}

// The banner is printed once, after both outputs (1 x stimSamples) are created and
// before the model calls anything; the working copy of px (the first block) is given
// back last, after the run's own blocks; nothing else is left.
TEST(GatewayRun, PrintsTheBannerOnceAndGivesBackEverything) {
    EXPECT_EQ(banner.substr(0, 8), "quorvex:");
    TestHost host;
    const GatewayRun run = runAndCollect(host, toneCall(200, 2));
    EXPECT_EQ(run.meanRateLength, 100u);
    EXPECT_EQ(run.psthLength, 100u);
    EXPECT_EQ(host.printed, std::string(banner));

    ASSERT_GE(host.events.size(), 4u);
    EXPECT_EQ(host.events[0], "allocate b1 200");
    EXPECT_EQ(host.events[1], "create a1 1x100");
    EXPECT_EQ(host.events[2], "create a2 1x100");
    std::size_t prints = 0;
    std::size_t printAt = 0;
    std::size_t firstNoise = host.events.size();
    for (std::size_t i = 0; i < host.events.size(); ++i) {
        if (host.events[i] == "print") {
            ++prints;
            printAt = i;
        }
        if (host.events[i] == "call ffGn" && firstNoise == host.events.size()) {
            firstNoise = i;
        }
    }
    EXPECT_EQ(prints, 1u);
    EXPECT_EQ(printAt, 3u);
    EXPECT_LT(printAt, firstNoise);
    ASSERT_LT(firstNoise, host.events.size());

    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.liveArrays(), 0u);
    std::vector<std::string> blocks;
    for (const std::string& name : host.releaseOrder()) {
        if (name.front() == 'b') {
            blocks.push_back(name);
        }
    }
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks.back(), "b1");
    EXPECT_EQ(host.allocationSizes().size(), blocks.size());
}

struct Wiring {
    const char* name;
    std::vector<Argument> inputs;
};

void PrintTo(const Wiring& c, std::ostream* os) { *os << c.name; }

class GatewayWiring : public ::testing::TestWithParam<Wiring> {};

// The call hands the run exactly what it was given: its outputs and every host call
// are those of the run driver started directly on the same values.
TEST_P(GatewayWiring, RunsTheFibreOnTheCall) {
    const std::vector<Argument>& inputs = GetParam().inputs;
    TestHost viaGateway;
    const GatewayRun run = runAndCollect(viaGateway, inputs);

    const auto stim = static_cast<std::int64_t>(run.meanRateLength);
    const auto nrep = static_cast<std::int64_t>(inputs[kNrep].values[0]);
    TestHost direct;
    std::vector<double> meanRate(run.meanRateLength, 0.0);
    std::vector<double> psth(run.psthLength, 0.0);
    const std::vector<double> px(inputs[kPx].values.begin(), inputs[kPx].values.begin() + stim * nrep);
    const FiberParameters config =
        makeFiberParameters(inputs[kCf].values[0], nrep, inputs[kSamplePeriod].values[0], stim,
                        *fiberClassFromNumber(inputs[kFiberClass].values[0]),
                        *powerLawFromMode(inputs[kPowerLawMode].values[0]));
    simulateFiber(direct, px, config, meanRate, psth);

    EXPECT_EQ(run.meanRate, meanRate);
    EXPECT_EQ(run.psth, psth);
    ASSERT_EQ(viaGateway.calls.size(), direct.calls.size());
    for (std::size_t i = 0; i < direct.calls.size(); ++i) {
        EXPECT_EQ(viaGateway.calls[i].name, direct.calls[i].name);
        EXPECT_EQ(viaGateway.calls[i].arguments, direct.calls[i].arguments) << direct.calls[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, GatewayWiring,
    ::testing::Values(
        Wiring{"OneRepetition", toneCall(300, 1, 1000)}, Wiring{"ThreeRepetitions", toneCall(300, 3, 40000)},
        Wiring{"LowClassApproximate",
               {row(tone(400)), scalar(4000), scalar(2), scalar(1e-5), scalar(1), scalar(0)}},
        Wiring{"At10kHz", {row(tone(100)), scalar(20000), scalar(1), scalar(1e-4), scalar(2), scalar(1)}}),
    [](const ::testing::TestParamInfo<Wiring>& param) { return std::string(param.param.name); });

// Everything a run hands the host: the calls with their arguments, and the outputs.
struct Observed {
    std::vector<TestHost::Call> calls;
    GatewayRun run;
    std::vector<std::size_t> sizes;
};

Observed observe(const std::vector<Argument>& inputs) {
    TestHost host;
    Observed seen;
    seen.run = runAndCollect(host, inputs);
    seen.calls = host.calls;
    seen.sizes = host.allocationSizes();
    return seen;
}

bool sameCalls(const Observed& a, const Observed& b) {
    if (a.calls.size() != b.calls.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.calls.size(); ++i) {
        if (a.calls[i].name != b.calls[i].name || a.calls[i].arguments != b.calls[i].arguments) {
            return false;
        }
    }
    return true;
}

// px of 10 samples in 3 repetitions: stimSamples 3, and only the first 9 samples are
// used. A different 10th sample changes nothing; a different 9th sample changes what
// the model is handed.
TEST(GatewayRun, UsesOnlyTheWholeRepetitionsOfPx) {
    std::vector<Argument> inputs = toneCall(10, 3);
    const Observed base = observe(inputs);
    EXPECT_EQ(base.run.meanRateLength, 3u);
    ASSERT_FALSE(base.sizes.empty());
    EXPECT_EQ(base.sizes[0], 9u);

    std::vector<Argument> tenthChanged = inputs;
    tenthChanged[kPx].values[9] = 1e3;
    const Observed tenth = observe(tenthChanged);
    EXPECT_TRUE(sameCalls(base, tenth));
    EXPECT_EQ(base.run.meanRate, tenth.run.meanRate);
    EXPECT_EQ(base.run.psth, tenth.run.psth);

    std::vector<Argument> ninthChanged = inputs;
    ninthChanged[kPx].values[8] = 0.5;
    EXPECT_FALSE(sameCalls(base, observe(ninthChanged)));
}

// px of 2 rows and 6 columns in 2 repetitions: pxLength is the column count 6, so
// stimSamples is 3 and the run takes the first 6 stored values; the other 6 do not
// matter.
TEST(GatewayRun, TwoRowPxIsReadInStoredOrderUpToTotalSamples) {
    std::vector<Argument> inputs = toneCall(12, 2);
    inputs[kPx].rows = 2;
    inputs[kPx].columns = 6;
    const Observed base = observe(inputs);
    EXPECT_EQ(base.run.meanRateLength, 3u);
    EXPECT_EQ(base.run.psthLength, 3u);
    ASSERT_FALSE(base.sizes.empty());
    EXPECT_EQ(base.sizes[0], 6u);

    std::vector<Argument> restChanged = inputs;
    for (std::size_t i = 6; i < 12; ++i) {
        restChanged[kPx].values[i] = 1e3;
    }
    const Observed rest = observe(restChanged);
    EXPECT_TRUE(sameCalls(base, rest));
    EXPECT_EQ(base.run.meanRate, rest.run.meanRate);

    std::vector<Argument> usedChanged = inputs;
    usedChanged[kPx].values[5] = 0.5;
    EXPECT_FALSE(sameCalls(base, observe(usedChanged)));
}

// quiet leaves out the banner and nothing else.
TEST(GatewayRun, QuietLeavesOutOnlyTheBanner) {
    const std::vector<Argument> inputs = toneCall(200, 2);
    TestHost loud;
    const GatewayRun loudRun = runAndCollect(loud, inputs, false);
    TestHost quiet;
    const GatewayRun quietRun = runAndCollect(quiet, inputs, true);

    EXPECT_EQ(loud.printed, std::string(banner));
    EXPECT_EQ(quiet.printed, "");
    std::vector<std::string> loudWithoutPrint;
    for (const std::string& event : loud.events) {
        if (event != "print") {
            loudWithoutPrint.push_back(event);
        }
    }
    EXPECT_EQ(loudWithoutPrint.size() + 1, loud.events.size());
    EXPECT_EQ(quiet.events, loudWithoutPrint);
    EXPECT_EQ(quietRun.meanRate, loudRun.meanRate);
    EXPECT_EQ(quietRun.psth, loudRun.psth);
}

// ---------------------------------------------------------------------------------------
// Host functions that misbehave

struct Misbehaviour {
    const char* name;
    const char* function;
    StandIn standIn;
};

void PrintTo(const Misbehaviour& c, std::ostream* os) { *os << c.name; }

class GatewayMisbehaviour : public ::testing::TestWithParam<Misbehaviour> {};

// A result of "ffGn" or "resample" the model cannot use ends the call through
// host.fail, with a message that names the function.
TEST_P(GatewayMisbehaviour, EndsTheCallNamingTheFunction) {
    const Misbehaviour& c = GetParam();
    TestHost host;
    host.functions[c.function] = c.standIn;
    const std::vector<Argument> inputs = toneCall(200, 2);
    const std::vector<ArgumentView> views = viewsOf(inputs);
    try {
        runGateway(host, 2, views);
        FAIL() << "the call went through";
    } catch (const HostFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find(c.function), std::string::npos) << failure.what();
        EXPECT_EQ(failure.identifier, "quorvex:" + std::string(c.function) + ":badResult");
    }
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back(), "fail");
}

StandIn fixedLength(std::size_t n) {
    return [n](const std::vector<std::vector<double>>&) { return InjectedArray{std::vector<double>(n, 0.0)}; };
}

// The default stand-in's result with `value` at position `at`, or not a double array.
StandIn spoilt(StandIn base, std::size_t at, double value) {
    return [base, at, value](const std::vector<std::vector<double>>& arguments) {
        InjectedArray out = base(arguments);
        out.values.at(at) = value;
        return out;
    };
}
StandIn notDoubleResult(StandIn base) {
    return [base](const std::vector<std::vector<double>>& arguments) {
        InjectedArray out = base(arguments);
        out.realDouble = false;
        return out;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Results, GatewayMisbehaviour,
    ::testing::Values(Misbehaviour{"NoiseThreeValues", "ffGn", fixedLength(3)},
                      Misbehaviour{"NoiseNaNFirst", "ffGn", spoilt(testhost::zeroNoise, 0, kNaN)},
                      Misbehaviour{"NoiseNaNInside", "ffGn", spoilt(testhost::zeroNoise, 20, kNaN)},
                      Misbehaviour{"NoiseInf", "ffGn", spoilt(testhost::zeroNoise, 5, -kInf)},
                      Misbehaviour{"NoiseNotDouble", "ffGn", notDoubleResult(testhost::zeroNoise)},
                      Misbehaviour{"ResampleTwoValues", "resample", fixedLength(2)},
                      Misbehaviour{"ResampleInfFirst", "resample", spoilt(testhost::plainDecimation, 0, kInf)},
                      Misbehaviour{"ResampleNaNInside", "resample", spoilt(testhost::plainDecimation, 20, kNaN)},
                      Misbehaviour{"ResampleNotDouble", "resample", notDoubleResult(testhost::plainDecimation)}),
    [](const ::testing::TestParamInfo<Misbehaviour>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------
// A drive of several rows, and interrupts

// A px of several rows runs on its stored order, as one row of the same values does,
// and says so once, as a warning, before anything is taken; one row gives none.
TEST(GatewayRun, SeveralRowsWarnOnceAndRunInStoredOrder) {
    const std::vector<double> values = tone(200);
    TestHost twoRows;
    std::vector<Argument> inputs = toneCall(200, 2);
    inputs[kPx] = Argument{values, 2, 100, true};
    const GatewayRun fromRows = runAndCollect(twoRows, inputs);
    ASSERT_EQ(twoRows.warnings.size(), 1u);
    EXPECT_EQ(twoRows.warnings[0].first, "quorvex:px:severalRows");
    EXPECT_EQ(twoRows.warnings[0].second,
              "px has 2 rows: its values are taken in stored order (column by column) as one drive of 100 samples.");
    ASSERT_FALSE(twoRows.events.empty());
    EXPECT_EQ(twoRows.events[0], "warn");

    TestHost oneRow;
    std::vector<Argument> rowInputs = toneCall(100, 2);
    rowInputs[kPx] = row(std::vector<double>(values.begin(), values.begin() + 100));
    const GatewayRun fromRow = runAndCollect(oneRow, rowInputs);
    EXPECT_TRUE(oneRow.warnings.empty());
    EXPECT_EQ(fromRows.meanRate, fromRow.meanRate);
    EXPECT_EQ(fromRows.psth, fromRow.psth);
}

// A px beyond 1 V in magnitude (raw audio, or a potential in millivolts) is named by its
// largest sample in one warning, given after the working copy is taken and before the
// outputs are made; the call runs on px as given. Samples the run ignores are not read.
TEST(GatewayRun, ADriveBeyondOneVoltWarnsOnceAndStillRuns) {
    struct Case {
        const char* what;
        std::size_t at;        // sample set to `value` (from 0)
        double value;
        std::size_t warnedAt;  // 0: no warning
        const char* number;
    };
    const Case cases[] = {
        {"a plausible potential", 50, 0.9, 0, ""},
        {"exactly 1 V", 50, 1.0, 0, ""},
        {"just beyond 1 V", 50, 1.0000001, 51, "1"},
        {"a potential in mV", 7, 5.0, 8, "5"},
        {"raw 16-bit audio", 99, -32768, 100, "-32768"},
        {"an ignored sample past nrep * floor(n / nrep)", 100, 40000, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> px = tone(101);
        px[c.at] = c.value;
        std::vector<Argument> inputs = toneCall(101, 1);
        inputs[kPx] = row(px);
        inputs[kNrep] = scalar(2);  // two repetitions of 50 samples: sample 101 is ignored
        TestHost host;
        const GatewayRun run = runAndCollect(host, inputs, true);
        EXPECT_EQ(run.meanRateLength, 50u);
        if (c.warnedAt == 0) {
            EXPECT_TRUE(host.warnings.empty());
            continue;
        }
        ASSERT_EQ(host.warnings.size(), 1u);
        EXPECT_EQ(host.warnings[0].first, "quorvex:px:implausible");
        EXPECT_EQ(host.warnings[0].second, implausibleDriveWarning(c.warnedAt, c.value));
        EXPECT_EQ(host.warnings[0].second.rfind("px reaches " + std::string(c.number) + " at sample " +
                                                    std::to_string(c.warnedAt) + ",", 0),
                  0u)
            << host.warnings[0].second;
        for (const char* words : {"in volts", "raw audio", "sound front end", "runs on px as given"}) {
            EXPECT_NE(host.warnings[0].second.find(words), std::string::npos) << words;
        }
        const auto warned = std::find(host.events.begin(), host.events.end(), "warn");
        const auto created = std::find_if(host.events.begin(), host.events.end(),
                                          [](const std::string& e) { return e.rfind("create ", 0) == 0; });
        EXPECT_LT(warned, created);
    }
}

// The run answers an interrupt between its stages and within every long loop: with
// 30000 samples, each of the exponential stage, the interpolation, the fold of the
// repetitions and the spike generator polls at least 30000 / interruptPollSamples
// times. An interrupt at any one of the polls ends the call through host.fail with
// the interrupt's identifier, nothing runs after it (so everything the run holds is
// the host's, to free as the call ends), and the next call on a fresh host gives the
// same outputs as before.
TEST(GatewayRun, AnInterruptAtAnyPollEndsTheCall) {
    const std::vector<Argument> inputs = toneCall(30000, 3, 1000);
    TestHost whole;
    const GatewayRun expected = runAndCollect(whole, inputs);
    const std::size_t polls = whole.polls;
    EXPECT_GE(polls, 4 * (30000 / interruptPollSamples)) << "a long loop does not poll";
    for (std::size_t at = 1; at <= polls; ++at) {
        TestHost host;
        host.interruptAtPoll = at;
        const std::vector<ArgumentView> views = viewsOf(inputs);
        try {
            runGateway(host, 2, views);
            ADD_FAILURE() << "poll " << at << ": the call went through";
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.identifier, interruptedIdentifier) << "poll " << at;
            EXPECT_EQ(std::string(failure.what()), interruptedMessage) << "poll " << at;
        }
        EXPECT_EQ(host.polls, at) << "polled on after the interrupt";
        ASSERT_FALSE(host.events.empty());
        EXPECT_EQ(host.events.back(), "fail") << "poll " << at << ": the run went on after the interrupt";
    }
    TestHost after;
    const GatewayRun again = runAndCollect(after, inputs);
    EXPECT_EQ(again.meanRate, expected.meanRate);
    EXPECT_EQ(again.psth, expected.psth);
}

}  // namespace
}  // namespace quorvex
