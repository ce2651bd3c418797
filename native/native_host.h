// The native host: the model's host operations and its three named functions, all
// in-process, for one run.
//
// Blocks and arrays are zero-filled and owned by the host object, so whatever the run
// leaves behind (an error ends it through an exception) is released when the host is
// destroyed. "rand" and "ffGn" draw from the two streams of the run's seed (0 stands for
// 5489 in both; see uniform_stream.h); "resample" is the in-process rate converter. Printing goes to a stream the caller chooses, and so
// do warnings ("warning: " and the message, on a line). A stop flag the caller holds,
// when given, is read at every interrupt poll: once it is true the run ends with
// HostError quorvex:interrupted, everything it held released with the host. One
// host serves one run at a time and shares nothing, so runs in parallel threads need
// one host each.
// The stop flag is also read at every host operation (a block, an array, a named call),
// so a run ends promptly wherever it stands.
//
// A host may borrow its large buffers from a BlockPool, which outlives it and keeps them
// for the thread's next run (see block_pool.h); without one, every buffer is fresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fiber/fiber_parameters.h"
#include "host/host.h"
#include "native/host_error.h"
#include "native/block_pool.h"
#include "native/uniform_stream.h"

namespace quorvex::native {

// The native host's refusal of a named function's arguments: identifier
// quorvex:<name>:badArguments, message the function's own words led by "<name>: "
// (once: words that start with it already are taken as they are).
HostError namedFunctionRefusal(std::string_view name, const std::exception& error);

// The refusal of a run whose drive is too fine for the rate reduction to the low rate
// (more than resampleLargestFactor drive samples to one, above about 10.5 GHz), made
// before any work: quorvex:samplePeriod:tooShort, naming the sample period, the CF and
// the finest sample period taken, for one fibre or for the fibres of a population at
// that CF. Nothing when the rate reduction can make it.
std::optional<HostError> rateReductionRefusal(const FiberParameters& run, bool oneFibre);

class NativeHost final : public Host {
public:
    // `output` receives everything the model prints and its warnings; nullptr discards
    // the printed text (the warnings are kept in warnings() either way). `pool`, when given, lends the large buffers (it must outlive the host).
    // `stop`, when given, asks the run to end as soon as it reads true; another thread
    // may set it at any time, and it must outlive the host.
    NativeHost(std::uint32_t seed, std::ostream* output, BlockPool* pool = nullptr,
               const std::atomic<bool>* stop = nullptr);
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
    [[noreturn]] void fail(std::string_view identifier, std::string_view message) override;
    void warn(std::string_view identifier, std::string_view message) override;
    void checkInterrupt() override;
    HostArray* call(std::string_view name, std::initializer_list<HostArray*> arguments) override;

    // The values of an array the host holds (for the caller's outputs).
    std::span<const double> values(HostArray* array) const;
    // Blocks and arrays currently held.
    std::size_t liveBlocks() const { return blocks_.size(); }
    std::size_t liveArrays() const { return arrays_.size(); }
    // The most bytes of blocks and arrays held at one time so far.
    std::size_t peakBytes() const { return peakBytes_; }
    // The warnings given so far, in order.
    const std::vector<HostWarning>& warnings() const { return warnings_; }

private:
    // Gives a buffer back to the pool it came from, or to the allocator.
    struct Releaser {
        BlockPool* pool;  // none: the allocator (value-initialised to nullptr)
        void operator()(double* p) const;
    };
    // Zero-filled memory from the pool, or from calloc, which for large sizes takes fresh
    // pages that are zero already instead of clearing them a second time.
    using ZeroedBuffer = std::unique_ptr<double, Releaser>;
    struct Array {
        ZeroedBuffer zeroed;           // for arrays the host creates
        std::vector<double> returned;  // for results of the named functions
        double* data = nullptr;
        std::size_t size = 0;
    };
    RunStreams streams_;
    std::ostream* output_;
    std::vector<HostWarning> warnings_;
    BlockPool* pool_;
    const std::atomic<bool>* stop_;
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
    // Ends the run through fail (quorvex:interrupted) once the stop flag is set.
    void checkStop();

    Array& lookup(HostArray* array) const;
    HostArray* adopt(std::unique_ptr<Array> array);
    HostArray* adoptResult(std::vector<double> values);
    ZeroedBuffer zeroed(std::size_t count, const char* what);
};

}  // namespace quorvex::native
