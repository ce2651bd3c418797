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

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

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

enum Input { pxInput = 0, cfInput, nrepInput, samplePeriodInput, fiberClassInput, powerLawModeInput };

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

const std::string inputsRefusal = "quorvex_Synapse requires 6 input arguments.";
const std::string outputsRefusal = "quorvex_Synapse requires 2 output argument.";
const std::string rowVectorRefusal = "px must be a row vector\n";
std::string cfLine(const std::string& shown) {
    return "cf (= " + shown + " Hz) must be between 80 Hz and 40 kHz\n";
}
const std::string nrepIntegerRefusal = "nrep must an integer.\n";
const std::string nrepPositiveRefusal = "nrep must be greater that 0.\n";
const std::string periodRefusal =
    "samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 for 100 kHz).\n";
const std::string classRefusal = "fiberClass must be 1 (low), 2 (medium) or 3 (high spontaneous rate).\n";
const std::string modeRefusal = "powerLawMode must be 1 (exact) or 0 (approximate power-law adaptation).\n";
const std::string pxDoubleRefusal = "px must be a real double array.\n";
const std::string pxShortRefusal = "px must hold at least nrep samples (one per repetition).\n";

const std::string periodValueRefusal = "samplePeriod must be a real double value in seconds.\n";
const std::string classValueRefusal = "fiberClass must be a real double value.\n";
const std::string modeValueRefusal = "powerLawMode must be a real double value.\n";

// The identifier each refusal carries, by its message.
std::string identifierOf(const std::string& message) {
    const std::map<std::string, std::string> identifiers = {
        {inputsRefusal, "quorvex:inputs:wrongCount"},
        {outputsRefusal, "quorvex:outputs:wrongCount"},
        {rowVectorRefusal, "quorvex:px:oneColumn"},
        {pxDoubleRefusal, "quorvex:px:notRealDouble"},
        {pxShortRefusal, "quorvex:px:tooShort"},
        {"cf must be a real double value in Hz.\n", "quorvex:cf:notRealDouble"},
        {"nrep must be a real double value.\n", "quorvex:nrep:notRealDouble"},
        {nrepIntegerRefusal, "quorvex:nrep:notInteger"},
        {nrepPositiveRefusal, "quorvex:nrep:notPositive"},
        {periodValueRefusal, "quorvex:samplePeriod:notRealDouble"},
        {periodRefusal, "quorvex:samplePeriod:notWholeRatio"},
        {classValueRefusal, "quorvex:fiberClass:notRealDouble"},
        {classRefusal, "quorvex:fiberClass:unknown"},
        {modeValueRefusal, "quorvex:powerLawMode:notRealDouble"},
        {modeRefusal, "quorvex:powerLawMode:unknown"},
    };
    if (message.rfind("cf (= ", 0) == 0) return "quorvex:cf:outOfRange";
    if (message.rfind("px must hold finite values: ", 0) == 0) return "quorvex:px:notFinite";
    const auto found = identifiers.find(message);
    return found == identifiers.end() ? "(no identifier for this message)" : found->second;
}

// px with `value` at sample `position` (from 1) of a valid drive.
Change spoiltPx(std::size_t position, double value) {
    return [position, value](std::vector<Argument>& inputs, int&) { inputs[pxInput].values.at(position - 1) = value; };
}

INSTANTIATE_TEST_SUITE_P(
    Counts, GatewayRefusal,
    ::testing::Values(Refusal{"FiveInputsOneOutput", both(inputCount(5), outputs(1)), inputsRefusal},
                      Refusal{"FiveInputs", inputCount(5), inputsRefusal}, Refusal{"SevenInputs", inputCount(7), inputsRefusal},
                      Refusal{"NoInput", inputCount(0), inputsRefusal},
                      Refusal{"NoOutput", outputs(0), outputsRefusal}, Refusal{"OneOutput", outputs(1), outputsRefusal},
                      Refusal{"ThreeOutputs", outputs(3), outputsRefusal}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Px, GatewayRefusal,
    ::testing::Values(
        Refusal{"Column", set(pxInput, Argument{tone(10), 10, 1, true}), rowVectorRefusal},
        Refusal{"OneByOne", set(pxInput, scalar(0.1)), rowVectorRefusal},
        Refusal{"ColumnBeforeBadCf", both(set(pxInput, Argument{tone(10), 10, 1, true}), set(cfInput, scalar(10))),
                rowVectorRefusal},
        Refusal{"NotDouble", set(pxInput, notDouble(30)), pxDoubleRefusal},
        Refusal{"Empty", set(pxInput, Argument{{}, 1, 0, true}), pxShortRefusal},
        Refusal{"NoRows", set(pxInput, Argument{{}, 0, 30, true}), pxShortRefusal},
        Refusal{"ShorterThanNrep", both(set(pxInput, row({0.1, 0.2})), set(nrepInput, scalar(3))), pxShortRefusal},
        Refusal{"TwoRowsFewerColumnsThanNrep",
                both(set(pxInput, Argument{std::vector<double>(12, 0.1), 2, 6, true}), set(nrepInput, scalar(7))), pxShortRefusal},
        // A sample that is not finite is named by its position, before anything runs.
        Refusal{"NaNAtSample3", spoiltPx(3, nan), "px must hold finite values: sample 3 is NaN.\n"},
        Refusal{"InfAtFirstSample", spoiltPx(1, inf), "px must hold finite values: sample 1 is Inf.\n"},
        Refusal{"MinusInfAtLastSample", spoiltPx(30, -inf), "px must hold finite values: sample 30 is -Inf.\n"},
        Refusal{"FirstOfTwoBadSamples", both(spoiltPx(20, inf), spoiltPx(12, nan)),
                "px must hold finite values: sample 12 is NaN.\n"},
        // Two rows: the position counts in stored order (row 2, column 1 is sample 2).
        Refusal{"NaNInSecondRow",
                set(pxInput, Argument{{0.1, nan, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 2, 4, true}),
                "px must hold finite values: sample 2 is NaN.\n"},
        // Every other test comes first.
        Refusal{"BadModeBeforeNaN", both(spoiltPx(3, nan), set(powerLawModeInput, scalar(2))), modeRefusal}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cf, GatewayRefusal,
    ::testing::Values(Refusal{"JustBelow80", set(cfInput, scalar(79.99)), cfLine("80.0"), cfLine("80.0")},
                      Refusal{"Above40k", set(cfInput, scalar(40001)), cfLine("40001.0"), cfLine("40001.0")},
                      Refusal{"Zero", set(cfInput, scalar(0)), cfLine("0.0"), cfLine("0.0")},
                      Refusal{"Negative", set(cfInput, scalar(-1000)), cfLine("-1000.0"), cfLine("-1000.0")},
                      Refusal{"PlusInf", set(cfInput, scalar(inf)), cfLine("inf"), cfLine("inf")},
                      Refusal{"MinusInf", set(cfInput, scalar(-inf)), cfLine("-inf"), cfLine("-inf")},
                      Refusal{"NaN", set(cfInput, scalar(nan)), cfLine("nan"), cfLine("nan")},
                      Refusal{"Empty", set(cfInput, emptyArgument()), "cf must be a real double value in Hz.\n"},
                      Refusal{"NotDouble", set(cfInput, notDouble()), "cf must be a real double value in Hz.\n"},
                      Refusal{"BeforeBadNrep", both(set(cfInput, scalar(50)), set(nrepInput, scalar(0))), cfLine("50.0"),
                              cfLine("50.0")}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Nrep, GatewayRefusal,
    ::testing::Values(Refusal{"Fraction", set(nrepInput, scalar(2.5)), nrepIntegerRefusal},
                      Refusal{"NegativeFraction", set(nrepInput, scalar(-0.5)), nrepIntegerRefusal},
                      Refusal{"Beyond32Bits", set(nrepInput, scalar(3e9)), nrepIntegerRefusal},
                      Refusal{"JustBeyond32Bits", set(nrepInput, scalar(2147483648.0)), nrepIntegerRefusal},
                      Refusal{"NaN", set(nrepInput, scalar(nan)), nrepIntegerRefusal},
                      Refusal{"Inf", set(nrepInput, scalar(inf)), nrepIntegerRefusal},
                      Refusal{"Zero", set(nrepInput, scalar(0)), nrepPositiveRefusal},
                      Refusal{"MinusZero", set(nrepInput, scalar(-0.0)), nrepPositiveRefusal},
                      Refusal{"Negative", set(nrepInput, scalar(-3)), nrepPositiveRefusal},
                      Refusal{"Most32BitNegative", set(nrepInput, scalar(-2147483648.0)), nrepPositiveRefusal},
                      Refusal{"Empty", set(nrepInput, emptyArgument()), "nrep must be a real double value.\n"},
                      Refusal{"NotDouble", set(nrepInput, notDouble()), "nrep must be a real double value.\n"},
                      Refusal{"FractionBeforeEmptyPeriod",
                              both(set(nrepInput, scalar(1.5)), set(samplePeriodInput, emptyArgument())), nrepIntegerRefusal}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Others, GatewayRefusal,
    ::testing::Values(
        Refusal{"PeriodEmpty", set(samplePeriodInput, emptyArgument()), periodValueRefusal},
        Refusal{"PeriodNotDouble", set(samplePeriodInput, notDouble()), periodValueRefusal},
        Refusal{"ClassEmpty", set(fiberClassInput, emptyArgument()), classValueRefusal},
        Refusal{"ClassNotDouble", set(fiberClassInput, notDouble()), classValueRefusal},
        Refusal{"ModeEmpty", set(powerLawModeInput, emptyArgument()), modeValueRefusal},
        Refusal{"ModeNotDouble", set(powerLawModeInput, notDouble()), modeValueRefusal},
        Refusal{"PeriodZero", set(samplePeriodInput, scalar(0)), periodRefusal},
        Refusal{"PeriodNegative", set(samplePeriodInput, scalar(-1e-5)), periodRefusal},
        Refusal{"PeriodInf", set(samplePeriodInput, scalar(inf)), periodRefusal},
        Refusal{"PeriodNaN", set(samplePeriodInput, scalar(nan)), periodRefusal},
        Refusal{"Period48kHz", set(samplePeriodInput, scalar(1.0 / 48000)), periodRefusal},
        Refusal{"Period44k1Hz", set(samplePeriodInput, scalar(1.0 / 44100)), periodRefusal},
        Refusal{"Period1kHz", set(samplePeriodInput, scalar(1e-3)), periodRefusal},
        Refusal{"Period150kHz", set(samplePeriodInput, scalar(1.0 / 150000 * 1.001)), periodRefusal},
        Refusal{"Class4", set(fiberClassInput, scalar(4)), classRefusal},
        Refusal{"Class0", set(fiberClassInput, scalar(0)), classRefusal},
        Refusal{"ClassFraction", set(fiberClassInput, scalar(2.5)), classRefusal},
        Refusal{"ClassNaN", set(fiberClassInput, scalar(nan)), classRefusal},
        Refusal{"ModeHalf", set(powerLawModeInput, scalar(0.5)), modeRefusal},
        Refusal{"Mode2", set(powerLawModeInput, scalar(2)), modeRefusal},
        Refusal{"ModeNaN", set(powerLawModeInput, scalar(nan)), modeRefusal},
        // The first failing test decides.
        Refusal{"EmptyModeBeforeNonDoublePx", both(set(pxInput, notDouble(30)), set(powerLawModeInput, emptyArgument())),
                modeValueRefusal},
        Refusal{"NonDoublePxBeforeBadPeriod", both(set(pxInput, notDouble(30)), set(samplePeriodInput, scalar(0))),
                pxDoubleRefusal},
        Refusal{"ShortPxBeforeBadPeriod",
                both(both(set(pxInput, row({0.1, 0.2})), set(nrepInput, scalar(3))), set(samplePeriodInput, scalar(0))), pxShortRefusal},
        Refusal{"BadPeriodBeforeBadClass", both(set(samplePeriodInput, scalar(0)), set(fiberClassInput, scalar(4))), periodRefusal},
        Refusal{"BadClassBeforeBadMode", both(set(fiberClassInput, scalar(4)), set(powerLawModeInput, scalar(2))), classRefusal}),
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
    EXPECT_EQ(call.px.data(), inputs[pxInput].values.data());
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
        Acceptance{"Cf80", set(cfInput, scalar(80)), 80, 1, 1e-5, FiberClass::high, PowerLaw::exact, 30, 30, 10},
        Acceptance{"Cf40k", set(cfInput, scalar(40000)), 40000, 1, 1e-5, FiberClass::high, PowerLaw::exact, 30, 30, 10},
        Acceptance{"CfFirstOfSeveral", set(cfInput, row({2000, 1})), 2000, 1, 1e-5, FiberClass::high, PowerLaw::exact, 30, 30, 10},
        Acceptance{"NrepTwoPointZero", set(nrepInput, scalar(2.0)), 1000, 2, 1e-5, FiberClass::high, PowerLaw::exact, 30, 15, 10},
        Acceptance{"NrepLeavesARest", both(set(pxInput, row(tone(10))), set(nrepInput, scalar(3))), 1000, 3, 1e-5, FiberClass::high, PowerLaw::exact, 10, 3, 10},
        Acceptance{"NrepEqualsLength", both(set(pxInput, row(tone(5))), set(nrepInput, scalar(5))), 1000, 5, 1e-5, FiberClass::high, PowerLaw::exact, 5, 1, 10},
        Acceptance{"TwoRowsSixColumns",
                   both(set(pxInput, Argument{tone(12), 2, 6, true}), set(nrepInput, scalar(2))), 1000, 2, 1e-5, FiberClass::high, PowerLaw::exact, 6, 3, 10},
        Acceptance{"Period10kHz", set(samplePeriodInput, scalar(1e-4)), 1000, 1, 1e-4, FiberClass::high, PowerLaw::exact, 30, 30, 1},
        Acceptance{"Period50kHz", set(samplePeriodInput, scalar(2e-5)), 1000, 1, 2e-5, FiberClass::high, PowerLaw::exact, 30, 30, 5},
        Acceptance{"Period130kHz", set(samplePeriodInput, scalar(1.0 / 130000)), 1000, 1, 1.0 / 130000, FiberClass::high, PowerLaw::exact, 30, 30, 13},
        Acceptance{"Class1", set(fiberClassInput, scalar(1)), 1000, 1, 1e-5, FiberClass::low, PowerLaw::exact, 30, 30, 10},
        Acceptance{"Class2", set(fiberClassInput, scalar(2)), 1000, 1, 1e-5, FiberClass::medium, PowerLaw::exact, 30, 30, 10},
        Acceptance{"Mode0", set(powerLawModeInput, scalar(0)), 1000, 1, 1e-5, FiberClass::high, PowerLaw::approximate, 30, 30, 10},
        // Samples past the whole repetitions take no part in the run and are not read.
        Acceptance{"NaNPastTheRun", both(both(set(pxInput, row(tone(10))), set(nrepInput, scalar(3))), spoiltPx(10, nan)),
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
        inputs[pxInput].values[3] = nan;
        std::vector<ArgumentView> views = viewsOf(inputs);
        if (!c.withValues) {
            views[pxInput].values = nullptr;
        }
        const AcceptedCall call = checkCall(host, 2, views, c.values);
        EXPECT_TRUE(host.events.empty());
        EXPECT_EQ(call.pxLength, 30);
        EXPECT_EQ(call.run.totalSamples, 30);
        EXPECT_EQ(call.px.size(), c.viewOfPx ? 30u : 0u);
        if (c.viewOfPx) {
            EXPECT_EQ(call.px.data(), inputs[pxInput].values.data());
        }
    }
    // The tests before the values still refuse, in their own words.
    TestHost host;
    std::vector<Argument> inputs = validInputs();
    inputs[cfInput] = scalar(50);
    std::vector<ArgumentView> views = viewsOf(inputs);
    views[pxInput].values = nullptr;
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
    const auto nrep = static_cast<std::int64_t>(inputs[nrepInput].values[0]);
    TestHost direct;
    std::vector<double> meanRate(run.meanRateLength, 0.0);
    std::vector<double> psth(run.psthLength, 0.0);
    const std::vector<double> px(inputs[pxInput].values.begin(), inputs[pxInput].values.begin() + stim * nrep);
    const FiberParameters config =
        makeFiberParameters(inputs[cfInput].values[0], nrep, inputs[samplePeriodInput].values[0], stim,
                        *fiberClassFromNumber(inputs[fiberClassInput].values[0]),
                        *powerLawFromMode(inputs[powerLawModeInput].values[0]));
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
    tenthChanged[pxInput].values[9] = 1e3;
    const Observed tenth = observe(tenthChanged);
    EXPECT_TRUE(sameCalls(base, tenth));
    EXPECT_EQ(base.run.meanRate, tenth.run.meanRate);
    EXPECT_EQ(base.run.psth, tenth.run.psth);

    std::vector<Argument> ninthChanged = inputs;
    ninthChanged[pxInput].values[8] = 0.5;
    EXPECT_FALSE(sameCalls(base, observe(ninthChanged)));
}

// px of 2 rows and 6 columns in 2 repetitions: pxLength is the column count 6, so
// stimSamples is 3 and the run takes the first 6 stored values; the other 6 do not
// matter.
TEST(GatewayRun, TwoRowPxIsReadInStoredOrderUpToTotalSamples) {
    std::vector<Argument> inputs = toneCall(12, 2);
    inputs[pxInput].rows = 2;
    inputs[pxInput].columns = 6;
    const Observed base = observe(inputs);
    EXPECT_EQ(base.run.meanRateLength, 3u);
    EXPECT_EQ(base.run.psthLength, 3u);
    ASSERT_FALSE(base.sizes.empty());
    EXPECT_EQ(base.sizes[0], 6u);

    std::vector<Argument> restChanged = inputs;
    for (std::size_t i = 6; i < 12; ++i) {
        restChanged[pxInput].values[i] = 1e3;
    }
    const Observed rest = observe(restChanged);
    EXPECT_TRUE(sameCalls(base, rest));
    EXPECT_EQ(base.run.meanRate, rest.run.meanRate);

    std::vector<Argument> usedChanged = inputs;
    usedChanged[pxInput].values[5] = 0.5;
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
                      Misbehaviour{"NoiseNaNFirst", "ffGn", spoilt(testhost::zeroNoise, 0, nan)},
                      Misbehaviour{"NoiseNaNInside", "ffGn", spoilt(testhost::zeroNoise, 20, nan)},
                      Misbehaviour{"NoiseInf", "ffGn", spoilt(testhost::zeroNoise, 5, -inf)},
                      Misbehaviour{"NoiseNotDouble", "ffGn", notDoubleResult(testhost::zeroNoise)},
                      Misbehaviour{"ResampleTwoValues", "resample", fixedLength(2)},
                      Misbehaviour{"ResampleInfFirst", "resample", spoilt(testhost::plainDecimation, 0, inf)},
                      Misbehaviour{"ResampleNaNInside", "resample", spoilt(testhost::plainDecimation, 20, nan)},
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
    inputs[pxInput] = Argument{values, 2, 100, true};
    const GatewayRun fromRows = runAndCollect(twoRows, inputs);
    ASSERT_EQ(twoRows.warnings.size(), 1u);
    EXPECT_EQ(twoRows.warnings[0].first, "quorvex:px:severalRows");
    EXPECT_EQ(twoRows.warnings[0].second,
              "px has 2 rows: its values are taken in stored order (column by column) as one drive of 100 samples.");
    ASSERT_FALSE(twoRows.events.empty());
    EXPECT_EQ(twoRows.events[0], "warn");

    TestHost oneRow;
    std::vector<Argument> rowInputs = toneCall(100, 2);
    rowInputs[pxInput] = row(std::vector<double>(values.begin(), values.begin() + 100));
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
        inputs[pxInput] = row(px);
        inputs[nrepInput] = scalar(2);  // two repetitions of 50 samples: sample 101 is ignored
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
