/*
 * Serves a model's host calls natively: it hands out blocks and arrays, runs a few named
 * functions, and carries printed text, warnings and errors. Blocks and arrays stay owned by the
 * host, which keeps them in maps keyed by the pointer the caller receives and counts their bytes
 * live and at peak. A named call reads its arguments through those handles, computes, and returns
 * the result as another held array. Refusals leave as HostError through one throwing path, and a
 * shared stop flag is polled at allocations, named calls and interrupt checks, so a run ends by
 * exception at one of those points.
 */
#include "native/native_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "native/ffgn.h"
#include "native/resample.h"

namespace quorvex::native {

NativeHost::NativeHost(std::uint32_t seed, std::ostream* output, BlockPool* pool, const std::atomic<bool>* stop)
    : streams_(seed), output_(output), pool_(pool), stop_(stop) {}

NativeHost::~NativeHost() = default;

// A buffer must go back where it came from: to the pool that lent it, or to free when calloc made
// it. The pool pointer stored in the deleter records which.
void NativeHost::Releaser::operator()(double* p) const {
    if (pool != nullptr) {
        pool->give(p);
    } else {
        std::free(p);
    }
}

// Relaxed order is enough because only the flag itself is read; no other data is passed through
// it.
void NativeHost::checkStop() {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
        fail(interruptedIdentifier, interruptedMessage);
    }
}

NativeHost::ZeroedBuffer NativeHost::zeroed(std::size_t count, const char* what) {
    checkStop();
    // A zero count still gives a buffer.
    const std::size_t size = count == 0 ? 1 : count;
    // The deleter gets the same pool_ that chose the source here, so the two can't disagree.
    ZeroedBuffer buffer(pool_ != nullptr ? pool_->take(size) : static_cast<double*>(std::calloc(size, sizeof(double))),
                        Releaser{pool_});
    if (!buffer) {
        fail("quorvex:outOfMemory", "Out of memory: " + std::string(what) + " of " + std::to_string(count) +
             " values could not be allocated.\n");
    }
    return buffer;
}

// The raw pointer is taken before the buffer moves into the map and then serves as its key. A
// count of 0 still yields a usable key, charged as 0 bytes.
double* NativeHost::allocateBlock(std::size_t count) {
    ZeroedBuffer block = zeroed(count, "a block");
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

// Erasing the entry destroys the buffer it owns; a pointer the host does not hold, null included,
// is ignored.
void NativeHost::releaseBlock(double* block) {
    const auto found = blocks_.find(block);
    if (found != blocks_.end()) {
        liveBytes_ -= found->second.bytes;
        blocks_.erase(found);
    }
}

// The handle is just the Array's address under another type, used as a map key and never
// dereferenced as a HostArray. The size is charged before the move, which leaves the local pointer
// null.
HostArray* NativeHost::adopt(std::unique_ptr<Array> array) {
    auto* handle = reinterpret_cast<HostArray*>(array.get());
    take(array->size * sizeof(double));
    arrays_.emplace(handle, std::move(array));
    return handle;
}

// The data pointer is set only after the vector has moved in, so it refers to the storage the
// array keeps.
HostArray* NativeHost::adoptResult(std::vector<double> values) {
    auto array = std::make_unique<Array>();
    array->returned = std::move(values);
    array->data = array->returned.data();
    array->size = array->returned.size();
    return adopt(std::move(array));
}

HostArray* NativeHost::createRow(std::size_t columns) {
    auto array = std::make_unique<Array>();
    array->zeroed = zeroed(columns, "an array");
    array->data = array->zeroed.get();
    array->size = columns;
    return adopt(std::move(array));
}

void NativeHost::destroyArray(HostArray* array) {
    const auto found = arrays_.find(array);
    if (found != arrays_.end()) {
        liveBytes_ -= found->second->size * sizeof(double);
        arrays_.erase(found);
    }
}

// An unknown handle is a caller's mistake, so this throws logic_error, which the invalid_argument
// handler in call() does not catch.
NativeHost::Array& NativeHost::lookup(HostArray* array) const {
    const auto found = arrays_.find(array);
    if (found == arrays_.end()) {
        throw std::logic_error("native host: an array it does not hold was used");
    }
    return *found->second;
}

double* NativeHost::data(HostArray* array) { return lookup(array).data; }

std::size_t NativeHost::length(HostArray* array) { return lookup(array).size; }

bool NativeHost::isRealDouble(HostArray* /*array*/) { return true; }

std::span<const double> NativeHost::values(HostArray* array) const {
    const Array& a = lookup(array);
    return {a.data, a.size};
}

// The text is remembered even without an output stream, because fail() compares its message with
// it.
void NativeHost::print(std::string_view text) {
    lastPrinted_.assign(text);
    if (output_ != nullptr) {
        *output_ << text << std::flush;
    }
}

// The repeat flag needs the whole message to equal the last printed text; an empty message never
// counts as a repeat.
void NativeHost::fail(std::string_view identifier, std::string_view message) {
    throw HostError(std::string(identifier), std::string(message), !message.empty() && message == lastPrinted_);
}

void NativeHost::warn(std::string_view identifier, std::string_view message) {
    warnings_.push_back({std::string(identifier), std::string(message)});
    if (output_ != nullptr) {
        *output_ << "warning: " << message << " [" << identifier << "]\n" << std::flush;
    }
}

void NativeHost::checkInterrupt() { checkStop(); }

// For "resample", the words "bad ratio" become "resample: bad ratio", while "resample: bad ratio"
// stays as it is; both end in a newline.
HostError namedFunctionRefusal(std::string_view name, const std::exception& error) {
    // The function's words name it already when they start with "<name>: ".
    const std::string words = error.what();
    const std::string named = std::string(name) + ": ";
    return HostError("quorvex:" + std::string(name) + ":badArguments",
                     (words.rfind(named, 0) == 0 ? words : named + words) + "\n");
}

// The refusal is returned, not thrown, leaving that to the caller. A factor exactly at the limit
// is accepted.
std::optional<HostError> rateReductionRefusal(const FiberParameters& run, bool oneFibre) {
    if (!(static_cast<double>(run.upFactor) > resampleLargestFactor)) {
        return std::nullopt;
    }
    char words[320];
    std::snprintf(words, sizeof words,
                  "samplePeriod (= %g s, a drive at %g GHz) is too short for %s at cf %g Hz: %s rate reduction to "
                  "10 kHz takes at most %.0f drive samples to one, a samplePeriod of at least %g s (%g GHz).\n",
                  run.samplePeriod, 1e-9 / run.samplePeriod, oneFibre ? "the fibre" : "the fibres", run.cf,
                  oneFibre ? "its" : "their", resampleLargestFactor, 1.0 / (10000.0 * resampleLargestFactor),
                  1e-5 * resampleLargestFactor);
    // The two closing figures describe one limit: with a largest factor of 100, the shortest
    // period would be 1 / (10000 * 100) = 1e-6 s, which is 1e-5 * 100 = 0.001 GHz.
    return HostError("quorvex:samplePeriod:tooShort", words);
}

HostArray* NativeHost::call(std::string_view name, std::initializer_list<HostArray*> arguments) {
    checkStop();
    std::vector<std::span<const double>> args;
    for (HostArray* argument : arguments) {
        args.push_back(values(argument));
    }
    // An empty argument reads as NaN, so the function's own argument checks get to judge it.
    auto scalar = [&](std::size_t i) { return args.at(i).empty() ? std::nan("") : args[i][0]; };
    try {
        if (name == "ffGn" && args.size() == 4) {
            return adoptResult(ffGn(scalar(0), scalar(1), scalar(2), scalar(3), streams_.noise));
        }
        if (name == "resample" && args.size() == 3) {
            // resample(x, p, q), its checks in its order, into a host buffer, so that a
            // pool can lend it as it lends the draws below.
            const ResampleRatio ratio = resampleRatio(scalar(1), scalar(2));
            HostArray* resampled = createRow(resampleLength(args[0].size(), ratio));
            Array& array = lookup(resampled);
            resampleWithFilter(args[0], ratio, resampleFilter(ratio.p, ratio.q), {array.data, array.size});
            return resampled;
        }
        if (name == "rand" && args.size() == 1 && args[0].size() == 2) {
            const double rows = args[0][0], columns = args[0][1];
            // The first comparison is negated so that NaN is refused along with negative sizes.
            if (!(rows >= 0 && columns >= 0) || std::trunc(rows) != rows || std::trunc(columns) != columns ||
                rows * columns > 1e12) {
                fail("quorvex:rand:badSize", "rand: the size must be two whole numbers of at least 0.\n");
            }
            // The draws go into a host buffer, so that a pool can lend it.
            HostArray* draws = createRow(static_cast<std::size_t>(rows * columns));
            Array& array = lookup(draws);
            streams_.spikes.fill({array.data, array.size});
            return draws;
        }
    } catch (const std::invalid_argument& error) {
        // Only invalid_argument is reworded here; a HostError from fail() or checkStop() is a
        // runtime_error and passes through unchanged.
        throw namedFunctionRefusal(name, error);
    } catch (const std::bad_alloc&) {
        fail("quorvex:outOfMemory", std::string(name) + ": out of memory.\n");
    }
    // Reached when no name and argument count match, and also by a rand whose single argument does
    // not hold exactly two values.
    fail("quorvex:native:noSuchFunction", "The native host has no function " + std::string(name) + " for " + std::to_string(args.size()) +
         " arguments.\n");
}

}  // namespace quorvex::native
