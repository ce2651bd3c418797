// The C++ API's lone fibre (runFiber, declared in native/quorvex_synapse.h): a group of
// one fibre.
//
// The call is checked, warned of and announced through a native host, in the words every
// face uses; then its fibre runs as a population's group of one does: the group's front
// (the exponential stage with its lead-in and tail, the rate reduction, path 2) and the
// fibre's tail (its noise, path 1, the interpolation, the spikes and the fold into bins of
// one sample, which are meanRate and psth).
//
// Memory. Besides the caller's result, a call holds the group's two low-rate signals and
// the tail's working memory (a block per stage, the spike times' room, and with several
// repetitions one accumulator per stimulus sample): about 0.17 MB per second at 100 kHz.
// They are the thread's own and kept from call to call, so that a loop of calls of any
// length touches the same pages instead of faulting fresh ones in at every call; past
// keptBetweenCalls they go back to the system when the call ends.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include <sys/mman.h>

#include "gateway/gateway.h"
#include "native/native_host.h"
#include "native/quorvex_synapse.h"
#include "population/fiber_group.h"

namespace quorvex {

namespace {

ArgumentView scalarView(const double& value) { return ArgumentView{true, 1, 1, &value}; }

// The most a thread keeps between calls: a call of about 25 minutes at 100 kHz (one
// repetition). A longer call's memory goes back to the system when it ends.
constexpr std::size_t keptBetweenCalls = std::size_t{256} << 20;

// A thread's memory for its lone calls.
struct LoneWorkspace {
    GroupSignals signals;
    GroupScratch scratch;
    std::vector<std::uint32_t> psth;

    template <typename T>
    static std::size_t bytesOf(const std::vector<T>& v) {
        return v.capacity() * sizeof(T);
    }
    std::size_t heldBytes() const {
        std::size_t bytes = bytesOf(signals.lowIn) + bytesOf(signals.out2) +
                            bytesOf(scratch.synOut) + bytesOf(scratch.fold) + bytesOf(psth);
        for (std::size_t l = 0; l < laneCount; ++l) {
            bytes += bytesOf(scratch.lowOut[l]) + bytesOf(scratch.spikeTimes[l]);
        }
        return bytes;
    }
};

LoneWorkspace& threadWorkspace() {
    thread_local LoneWorkspace workspace;
    return workspace;
}

// Lets go of a workspace grown past keptBetweenCalls, whether the call ended well or not.
struct WorkspaceTrim {
    ~WorkspaceTrim() {
        if (threadWorkspace().heldBytes() > keptBetweenCalls) {
            threadWorkspace() = LoneWorkspace{};
        }
    }
};

// `row` sized to `count` values of `value`. A row the result had no room for is fresh
// memory, faulted in page by page as it is first written (a call that returns a new
// result has none); one of 4 MB or more (a call of 5 s or more at 100 kHz) is asked for
// in huge pages where the system gives them on request, so that its first write faults
// it in 512 times fewer steps. Its values are the same either way.
template <typename T>
void sizeRow(std::vector<T>& row, std::size_t count, T value) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t hugeBytes = std::size_t{4} << 20;
    if (row.capacity() < count && count * sizeof(T) >= hugeBytes) {
        row.clear();
        row.shrink_to_fit();
        row.reserve(count);
        constexpr std::uintptr_t page = std::uintptr_t{2} << 20;
        const auto begin = reinterpret_cast<std::uintptr_t>(row.data());
        const std::uintptr_t from = (begin + page - 1) & ~(page - 1);
        const std::uintptr_t to = (begin + count * sizeof(T)) & ~(page - 1);
        if (to > from) {
            madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // advice: a refusal changes nothing
        }
    }
#endif
    row.assign(count, value);
}

// The group of one: the fibre's meanRate and psth (bins of one sample) into result, its
// spike times, and its synapse output when kept.
void runGroupOfOne(const AcceptedCall& call, const FiberSettings& settings, const std::atomic<bool>& stop,
                   FiberResult& result) {
    const FiberParameters& run = call.run;
    const auto stimSamples = static_cast<std::size_t>(run.stimSamples);
    LoneWorkspace& workspace = threadWorkspace();
    PopulationStages stages(run.upFactor);
    if (!computeGroup(run, GroupDrive{call.px, {}}, stages, workspace.signals, workspace.scratch, stop)) {
        throw HostError(std::string(interruptedIdentifier), std::string(interruptedMessage));
    }
    sizeRow(result.meanRate, stimSamples, 0.0);
    workspace.psth.assign(stimSamples, 0);
    if (settings.keepSynapseOutput) {
        sizeRow(result.synOut, static_cast<std::size_t>(run.totalSamples), 0.0);
    }
    const GroupFiberRows rows{result.meanRate, workspace.psth, &result.spikeTimes,
                              settings.keepSynapseOutput ? std::span<double>(result.synOut) : std::span<double>()};
    const std::uint32_t seed = settings.seed;
    bool finished = false;
    try {
        finished = runGroupFibers(workspace.signals, {&seed, 1}, 1, {&rows, 1}, workspace.scratch, stop);
    } catch (const std::invalid_argument& refusal) {
        throw native::namedFunctionRefusal("ffGn", refusal);
    }
    if (!finished) {
        throw HostError(std::string(interruptedIdentifier), std::string(interruptedMessage));
    }
    sizeRow(result.psth, stimSamples, 0.0);
    std::copy(workspace.psth.begin(), workspace.psth.end(), result.psth.begin());
    result.peakHostBytes = groupSignalBytes(run) + groupScratchBytes(run);
}

// A result that holds no values, its vectors' memory kept.
void empty(FiberResult& result) {
    result.meanRate.clear();
    result.psth.clear();
    result.spikeTimes.clear();
    result.synOut.clear();
    result.peakHostBytes = 0;
    result.warnings.clear();
}

}  // namespace

void runFiber(std::span<const double> px, const FiberSettings& settings, FiberResult& result) {
    // Every field is this call's; the vectors keep their memory for it.
    empty(result);
    static const std::atomic<bool> never{false};
    const std::atomic<bool>& stop = settings.stop != nullptr ? *settings.stop : never;
    try {
        const WorkspaceTrim trim;
        native::NativeHost host(settings.seed, settings.output, nullptr, settings.stop);
        const double fiberClass = fiberClassNumber(settings.fiberClass);
        const double powerLawMode = powerLawModeNumber(settings.powerLaw);
        const ArgumentView inputs[] = {
            ArgumentView{true, px.empty() ? 0u : 1u, px.size(), px.data()},
            scalarView(settings.cf),
            scalarView(settings.nrep),
            scalarView(settings.samplePeriod),
            scalarView(fiberClass),
            scalarView(powerLawMode),
        };
        const AcceptedCall call = checkCall(host, 2, inputs);
        if (std::optional<HostError> refusal = native::rateReductionRefusal(call.run, true)) {
            throw *refusal;
        }
        if (const std::optional<std::size_t> at = implausibleDriveSample(call.px)) {
            host.warn("quorvex:px:implausible", implausibleDriveWarning(*at, call.px[*at - 1]));
        }
        if (!settings.quiet) {
            host.print(banner);
        }
        host.checkInterrupt();
        try {
            runGroupOfOne(call, settings, stop, result);
        } catch (const std::bad_alloc&) {
            host.fail("quorvex:outOfMemory", "Out of memory: the fibre's working memory could not be allocated.\n");
        }
        result.warnings = host.warnings();
    } catch (...) {
        // A failed call leaves nothing of itself behind.
        empty(result);
        throw;
    }
}

FiberResult runFiber(std::span<const double> px, const FiberSettings& settings) {
    FiberResult result;
    runFiber(px, settings, result);
    return result;
}

}  // namespace quorvex
