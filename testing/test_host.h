// A host for tests: it hands the model exactly the noise, rate conversion and draws a
// test wants, records every operation in order, and tells whether everything taken
// was given back.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace quorvex::testhost {

// What host.fail throws here: the message, and its identifier.
struct HostFailure : std::runtime_error {
    HostFailure(std::string id, const std::string& message) : std::runtime_error(message), identifier(std::move(id)) {}
    std::string identifier;
};

// A value a stand-in function returns: its data and whether it is a real double array.
struct InjectedArray {
    std::vector<double> values;
    bool realDouble = true;
};

using StandIn = std::function<InjectedArray(const std::vector<std::vector<double>>& arguments)>;

// Draws that make the spike generator's behaviour plain: a level of -ln(u) /
// samplePeriod is about 1e-12 / samplePeriod for promptDraw, reached by any rate of
// the tests at the first sample it may be, and about 690.8 / samplePeriod for
// neverDraw, above any sum their rates build up.
inline constexpr double promptDraw = 1 - 1e-12;
inline constexpr double neverDraw = 1e-300;

// A "rand" stand-in whose draw i (counted from 1) is pick(i), for as many draws as
// asked.
StandIn drawsBy(std::function<double(std::size_t)> pick);

// The simplest stand-ins: zero noise of the asked length, plain decimation x(1:q:end),
// and the fixed draws u_i = frac(i * 0.6180339887498949), i = 1, 2, ...
InjectedArray zeroNoise(const std::vector<std::vector<double>>& arguments);
InjectedArray plainDecimation(const std::vector<std::vector<double>>& arguments);
InjectedArray goldenDraws(const std::vector<std::vector<double>>& arguments);
double goldenDraw(std::size_t i);  // i from 1

class TestHost final : public Host {
public:
    struct Call {
        std::string name;
        std::vector<std::vector<double>> arguments;
    };

    // One line per operation, in order: "allocate b3 2500", "release b3",
    // "create a4 1x2500", "destroy a4", "call ffGn".
    // ("warn" for a warning; the interrupt polls are counted, not listed.)
    std::vector<std::string> events;
    std::vector<Call> calls;
    std::string printed;
    // The warnings given: identifier and message.
    std::vector<std::pair<std::string, std::string>> warnings;
    // Polls of checkInterrupt so far; the poll numbered interruptAtPoll (from 1; 0 for
    // never) ends the call as an interrupt does: fail(interruptedIdentifier, ...).
    std::size_t polls = 0;
    std::size_t interruptAtPoll = 0;
    std::map<std::string, StandIn> functions{
        {"ffGn", zeroNoise}, {"resample", plainDecimation}, {"rand", goldenDraws}};

    TestHost() = default;
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;
    ~TestHost() override = default;

    double* allocateBlock(std::size_t count) override;
    void releaseBlock(double* block) override;
    HostArray* createRow(std::size_t columns) override;
    void destroyArray(HostArray* array) override;
    double* data(HostArray* array) override;
    std::size_t length(HostArray* array) override;
    bool isRealDouble(HostArray* array) override;
    void print(std::string_view text) override;
    [[noreturn]] void fail(std::string_view identifier, std::string_view message) override;
    void warn(std::string_view identifier, std::string_view message) override;
    void checkInterrupt() override;
    HostArray* call(std::string_view name, std::initializer_list<HostArray*> arguments) override;

    std::size_t liveBlocks() const { return blocks_.size(); }
    std::size_t liveArrays() const { return arrays_.size(); }
    // Names ("b1", "a2", ...) in the order they were released or destroyed.
    std::vector<std::string> releaseOrder() const;
    // Sizes of the blocks in the order they were taken.
    std::vector<std::size_t> allocationSizes() const;
    // A host array's values by the order of its creation (from 1), as it holds them now.
    const std::vector<double>& arrayValues(HostArray* array) const;

private:
    struct Array {
        std::string name;
        std::vector<double> values;
        bool realDouble = true;
    };
    std::map<double*, std::pair<std::string, std::unique_ptr<double[]>>> blocks_;
    std::map<HostArray*, std::unique_ptr<Array>> arrays_;
    std::size_t nextBlock_ = 1;
    std::size_t nextArray_ = 1;

    Array& lookup(HostArray* array);
};

}  // namespace quorvex::testhost
