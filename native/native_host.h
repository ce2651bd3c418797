// The native host: the model's host operations and its three named functions, all
// in-process, for one run.
//
// Blocks and arrays are zero-filled and owned by the host object, so whatever the run
// leaves behind (an error ends it through an exception) is released when the host is
// destroyed. "rand" and "ffGn" draw from the two streams of the run's seed (0 stands for
// 5489 in both; see uniform_stream.h); "resample" is the in-process rate converter.
// Printing goes to a stream the caller chooses. One host serves one run at a time and
// shares nothing, so runs in parallel threads need one host each.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "native/uniform_stream.h"

namespace quorvex::native {

// What the native host's error call throws. raised() is the message the model or the
// gateway gave, as it gave it; what() is the same, except that a message with no words
// of its own (a cf out of range ends the call with a lone newline after printing its
// line) is preceded by the line printed just before it, so that a caller who printed
// nothing still learns why the call was rejected.
class HostError : public std::runtime_error {
public:
    HostError(const std::string& description, std::string raised)
        : std::runtime_error(description), raised_(std::move(raised)) {}
    const std::string& raised() const { return raised_; }

private:
    std::string raised_;
};

class NativeHost final : public Host {
public:
    // `output` receives everything the model prints; nullptr discards it.
    NativeHost(std::uint32_t seed, std::ostream* output);
    NativeHost(const NativeHost&) = delete;
    NativeHost& operator=(const NativeHost&) = delete;
    ~NativeHost() override;

    double* allocateBlock(std::size_t count) override;
    void releaseBlock(double* block) override;
    HostArray* createRow(std::size_t columns) override;
    void destroyArray(HostArray* array) override;
    double* data(HostArray* array) override;
    std::size_t length(HostArray* array) override;
    bool isRealDouble(HostArray* array) override;
    void print(std::string_view text) override;
    [[noreturn]] void fail(std::string_view message) override;
    HostArray* call(std::string_view name, std::initializer_list<HostArray*> arguments) override;

    // The values of an array the host holds (for the caller's outputs).
    std::span<const double> values(HostArray* array) const;
    // Blocks and arrays currently held.
    std::size_t liveBlocks() const { return blocks_.size(); }
    std::size_t liveArrays() const { return arrays_.size(); }
    // The most bytes of blocks and arrays held at one time so far.
    std::size_t peakBytes() const { return peakBytes_; }

private:
    struct FreeDeleter {
        void operator()(double* p) const;
    };
    // Zero-filled memory from calloc, which for large sizes takes fresh pages that are
    // zero already instead of clearing them a second time.
    using ZeroedBuffer = std::unique_ptr<double, FreeDeleter>;
    struct Array {
        ZeroedBuffer zeroed;           // for arrays the host creates
        std::vector<double> returned;  // for results of the named functions
        double* data = nullptr;
        std::size_t size = 0;
    };
    RunStreams streams_;
    std::ostream* output_;
    struct Block {
        ZeroedBuffer values;
        std::size_t bytes = 0;
    };
    std::map<const double*, Block> blocks_;
    std::map<const HostArray*, std::unique_ptr<Array>> arrays_;
    std::string lastPrinted_;
    std::size_t liveBytes_ = 0;
    std::size_t peakBytes_ = 0;

    void take(std::size_t bytes);

    Array& lookup(HostArray* array) const;
    HostArray* adopt(std::unique_ptr<Array> array);
    HostArray* adoptResult(std::vector<double> values);
    ZeroedBuffer zeroed(std::size_t count, const char* what);
};

}  // namespace quorvex::native
