#include "native/native_host.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "native/ffgn.h"
#include "native/resample.h"

namespace quorvex::native {

NativeHost::NativeHost(std::uint32_t seed, std::ostream* output) : streams_(seed), output_(output) {}

NativeHost::~NativeHost() = default;

double* NativeHost::allocateBlock(std::size_t count) {
    // Value-initialised: every double is 0.0. A zero count still gives a block.
    std::unique_ptr<double[]> block(new (std::nothrow) double[count == 0 ? 1 : count]());
    if (!block) {
        fail("Out of memory: a block of " + std::to_string(count) + " values could not be allocated.\n");
    }
    double* raw = block.get();
    const std::size_t bytes = count * sizeof(double);
    blocks_.emplace(raw, Block{std::move(block), bytes});
    take(bytes);
    return raw;
}

void NativeHost::take(std::size_t bytes) {
    liveBytes_ += bytes;
    peakBytes_ = std::max(peakBytes_, liveBytes_);
}

void NativeHost::releaseBlock(double* block) {
    const auto found = blocks_.find(block);
    if (found != blocks_.end()) {
        liveBytes_ -= found->second.bytes;
        blocks_.erase(found);
    }
}

HostArray* NativeHost::adopt(std::vector<double> values) {
    auto array = std::make_unique<Array>();
    array->values = std::move(values);
    auto* handle = reinterpret_cast<HostArray*>(array.get());
    take(array->values.size() * sizeof(double));
    arrays_.emplace(handle, std::move(array));
    return handle;
}

HostArray* NativeHost::createRow(std::size_t columns) {
    try {
        return adopt(std::vector<double>(columns, 0.0));
    } catch (const std::bad_alloc&) {
        fail("Out of memory: an array of " + std::to_string(columns) + " values could not be created.\n");
    }
}

void NativeHost::destroyArray(HostArray* array) {
    const auto found = arrays_.find(array);
    if (found != arrays_.end()) {
        liveBytes_ -= found->second->values.size() * sizeof(double);
        arrays_.erase(found);
    }
}

NativeHost::Array& NativeHost::lookup(HostArray* array) const {
    const auto found = arrays_.find(array);
    if (found == arrays_.end()) {
        throw std::logic_error("native host: an array it does not hold was used");
    }
    return *found->second;
}

double* NativeHost::data(HostArray* array) { return lookup(array).values.data(); }

std::size_t NativeHost::length(HostArray* array) { return lookup(array).values.size(); }

bool NativeHost::isRealDouble(HostArray* /*array*/) { return true; }

const std::vector<double>& NativeHost::values(HostArray* array) const { return lookup(array).values; }

void NativeHost::print(std::string_view text) {
    if (output_ != nullptr) {
        *output_ << text << std::flush;
    }
}

void NativeHost::fail(std::string_view message) { throw HostError(std::string(message)); }

HostArray* NativeHost::call(std::string_view name, std::initializer_list<HostArray*> arguments) {
    std::vector<const std::vector<double>*> args;
    for (HostArray* argument : arguments) {
        args.push_back(&lookup(argument).values);
    }
    auto scalar = [&](std::size_t i) {
        const std::vector<double>& a = *args.at(i);
        return a.empty() ? std::nan("") : a[0];
    };
    try {
        if (name == "ffGn" && args.size() == 4) {
            return adopt(ffGn(scalar(0), scalar(1), scalar(2), scalar(3), streams_.noise));
        }
        if (name == "resample" && args.size() == 3) {
            return adopt(resample(*args[0], scalar(1), scalar(2)));
        }
        if (name == "rand" && args.size() == 1 && args[0]->size() == 2) {
            const double rows = (*args[0])[0], columns = (*args[0])[1];
            if (!(rows >= 0 && columns >= 0) || std::trunc(rows) != rows || std::trunc(columns) != columns ||
                rows * columns > 1e12) {
                fail("rand: the size must be two whole numbers of at least 0.\n");
            }
            std::vector<double> draws(static_cast<std::size_t>(rows * columns));
            streams_.spikes.fill(draws);
            return adopt(std::move(draws));
        }
    } catch (const std::invalid_argument& error) {
        fail(std::string(name) + ": " + error.what() + "\n");
    } catch (const std::bad_alloc&) {
        fail(std::string(name) + ": out of memory.\n");
    }
    fail("The native host has no function " + std::string(name) + " for " + std::to_string(args.size()) +
         " arguments.\n");
}

}  // namespace quorvex::native
