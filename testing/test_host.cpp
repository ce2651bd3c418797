/*
 * Provides an in-memory host for tests that records what the code under test does with it. Blocks
 * and arrays get numbered names and are kept in maps keyed by the pointer handed out, so a double
 * or foreign release is noticed. Calls by name go to injected functions, whose results become
 * ordinary arrays of this host. The event log ties it together: the queries at the end rebuild
 * release order and allocation sizes by parsing its text, so the event wording must stay in step
 * with them.
 */
#include "testing/test_host.h"

#include <cmath>
#include <gtest/gtest.h>

namespace quorvex::testhost {

// The fractional part of a multiple of i: repeatable values in [0, 1), such as 0.618 for 1 and
// 0.236 for 2.
double goldenDraw(std::size_t i) { return std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0); }

InjectedArray zeroNoise(const std::vector<std::vector<double>>& arguments) {
    return {std::vector<double>(static_cast<std::size_t>(arguments.at(0).at(0)), 0.0)};
}

// Keeps elements 0, q, 2q and so on without filtering; seven values with q = 3 give elements 0, 3
// and 6. The upsampling argument is ignored, and q must be at least 1 because the loop advances by
// it.
InjectedArray plainDecimation(const std::vector<std::vector<double>>& arguments) {
    const std::vector<double>& x = arguments.at(0);
    const auto q = static_cast<std::size_t>(arguments.at(2).at(0));
    InjectedArray out;
    for (std::size_t i = 0; i < x.size(); i += q) {
        out.values.push_back(x[i]);
    }
    return out;
}

// The count is the second element of the first argument, as in a size row {1, n}. Picks are
// numbered from 1, and pick is captured by value so the returned function can outlive this call.
StandIn drawsBy(std::function<double(std::size_t)> pick) {
    return [pick](const std::vector<std::vector<double>>& arguments) {
        const auto n = static_cast<std::size_t>(arguments.at(0).at(1));
        InjectedArray out;
        for (std::size_t i = 1; i <= n; ++i) {
            out.values.push_back(pick(i));
        }
        return out;
    };
}

InjectedArray goldenDraws(const std::vector<std::vector<double>>& arguments) {
    return drawsBy(goldenDraw)(arguments);
}

double* TestHost::allocateBlock(std::size_t count) {
    const std::string name = "b" + std::to_string(nextBlock_++);
    // A request for 0 values still gets one element of storage, while the event keeps the
    // requested 0.
    auto storage = std::make_unique<double[]>(count == 0 ? 1 : count);  // value-initialised: zeros
    double* block = storage.get();
    blocks_.emplace(block, std::make_pair(name, std::move(storage)));
    events.push_back("allocate " + name + " " + std::to_string(count));
    return block;
}

void TestHost::releaseBlock(double* block) {
    const auto found = blocks_.find(block);
    // An unknown pointer is reported as a test failure without throwing, so the run goes on and
    // later events are still recorded.
    if (found == blocks_.end()) {
        ADD_FAILURE() << "release of a block this host did not give out (or gave back already)";
        return;
    }
    events.push_back("release " + found->second.first);
    blocks_.erase(found);
}

HostArray* TestHost::createRow(std::size_t columns) {
    auto array = std::make_unique<Array>();
    array->name = "a" + std::to_string(nextArray_++);
    array->values.assign(columns, 0.0);
    events.push_back("create " + array->name + " 1x" + std::to_string(columns));
    // The handle is merely the Array's address under another type and serves as the map key. It is
    // taken before the move, which leaves the address unchanged.
    auto* handle = reinterpret_cast<HostArray*>(array.get());
    arrays_.emplace(handle, std::move(array));
    return handle;
}

void TestHost::destroyArray(HostArray* array) {
    const auto found = arrays_.find(array);
    if (found == arrays_.end()) {
        ADD_FAILURE() << "destroy of an array this host did not create (or destroyed already)";
        return;
    }
    events.push_back("destroy " + found->second->name);
    arrays_.erase(found);
}

TestHost::Array& TestHost::lookup(HostArray* array) {
    const auto found = arrays_.find(array);
    if (found == arrays_.end()) {
        throw std::logic_error("use of an array this host does not hold");
    }
    return *found->second;
}

double* TestHost::data(HostArray* array) { return lookup(array).values.data(); }

std::size_t TestHost::length(HostArray* array) { return lookup(array).values.size(); }

bool TestHost::isRealDouble(HostArray* array) { return lookup(array).realDouble; }

void TestHost::print(std::string_view text) {
    events.push_back("print");
    printed += text;
}

void TestHost::fail(std::string_view identifier, std::string_view message) {
    events.push_back("fail");
    // Throwing means fail never returns, so code after a failed check does not run.
    throw HostFailure(std::string(identifier), std::string(message));
}

void TestHost::warn(std::string_view identifier, std::string_view message) {
    events.push_back("warn");
    warnings.emplace_back(std::string(identifier), std::string(message));
}

void TestHost::checkInterrupt() {
    ++polls;
    // Equality makes the interrupt fire at one chosen poll, not at the later ones.
    if (polls == interruptAtPoll) {
        fail(interruptedIdentifier, interruptedMessage);
    }
}

HostArray* TestHost::call(std::string_view name, std::initializer_list<HostArray*> arguments) {
    Call record{std::string(name), {}};
    for (HostArray* argument : arguments) {
        // The values are copied, so the record stays readable after the caller changes or destroys
        // the arrays.
        record.arguments.push_back(lookup(argument).values);
    }
    events.push_back("call " + record.name);
    calls.push_back(record);
    const auto function = functions.find(record.name);
    if (function == functions.end()) {
        fail("quorvex:test:noStandIn", "no stand-in for " + record.name);
    }
    InjectedArray result = function->second(record.arguments);
    // Going through createRow gives the result a name and a create event, and makes the caller
    // responsible for destroying it like any other array.
    HostArray* handle = createRow(result.values.size());
    Array& stored = lookup(handle);
    stored.values = std::move(result.values);
    stored.realDouble = result.realDouble;
    return handle;
}

std::vector<std::string> TestHost::releaseOrder() const {
    std::vector<std::string> order;
    for (const std::string& event : events) {
        if (event.rfind("release ", 0) == 0 || event.rfind("destroy ", 0) == 0) {
            order.push_back(event.substr(event.find(' ') + 1));
        }
    }
    return order;
}

std::vector<std::size_t> TestHost::allocationSizes() const {
    std::vector<std::size_t> sizes;
    for (const std::string& event : events) {
        if (event.rfind("allocate ", 0) == 0) {
            // The size is the text after the last space: "allocate b3 100" gives 100.
            sizes.push_back(std::stoul(event.substr(event.rfind(' ') + 1)));
        }
    }
    return sizes;
}

const std::vector<double>& TestHost::arrayValues(HostArray* array) const {
    // The reference is valid only until the array is destroyed; an unknown handle makes at()
    // throw.
    return arrays_.at(array)->values;
}

}  // namespace quorvex::testhost
