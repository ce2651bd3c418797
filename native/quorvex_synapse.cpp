#include "native/quorvex_synapse.h"

#include "gateway/gateway.h"
#include "native/ffgn.h"
#include "native/native_host.h"
#include "native/resample.h"

namespace quorvex {

namespace {

ArgumentView scalarView(const double& value) { return ArgumentView{true, 1, 1, &value}; }

// The most a thread's pool keeps between calls: the working set of a call of about
// 60 s at 100 kHz. A longer call's buffers go back to the system when it ends.
constexpr std::size_t keptBetweenCalls = std::size_t{256} << 20;

// The buffers a thread's calls reuse, so that a loop of calls does not fault fresh pages
// in every time (for a lone 1 s call that was a third of its time).
native::BlockPool& threadPool() {
    thread_local native::BlockPool pool;
    return pool;
}

// Lets go of a pool grown past keptBetweenCalls once the call's host has given its
// buffers back, whether the call ended well or not.
struct PoolTrim {
    ~PoolTrim() {
        if (threadPool().heldBytes() > keptBetweenCalls) {
            threadPool().releaseKept();
        }
    }
};

}  // namespace

void runFiber(std::span<const double> px, const FiberSettings& settings, FiberResult& result) {
    // Every field is this call's; the vectors keep their memory for it.
    result.meanRate.clear();
    result.psth.clear();
    result.spikeTimes.clear();
    result.synOut.clear();
    result.peakHostBytes = 0;
    result.warnings.clear();
    // The trace fills the result's own spike and synapse-output vectors, and gives them
    // back (empty when the call fails), so that their memory, too, serves the next call.
    FiberTrace trace;
    trace.keepSynapseOutput = settings.keepSynapseOutput;
    trace.spikeTimes = std::move(result.spikeTimes);
    trace.synOut = std::move(result.synOut);
    struct GiveBack {
        FiberTrace& trace;
        FiberResult& result;
        ~GiveBack() {
            result.spikeTimes = std::move(trace.spikeTimes);
            result.synOut = std::move(trace.synOut);
        }
    };
    const GiveBack giveBack{trace, result};
    try {
        const PoolTrim trim;
        native::NativeHost host(settings.seed, settings.output, &threadPool(), settings.stop);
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
        const GatewayOutputs outputs = runGateway(host, 2, inputs, &trace, settings.quiet);
        const std::span<const double> meanRate = host.values(outputs.meanRate), psth = host.values(outputs.psth);
        result.meanRate.assign(meanRate.begin(), meanRate.end());
        result.psth.assign(psth.begin(), psth.end());
        result.peakHostBytes = host.peakBytes();
        result.warnings = host.warnings();
    } catch (...) {
        // A failed call leaves nothing of itself behind.
        trace.spikeTimes.clear();
        trace.synOut.clear();
        result.meanRate.clear();
        result.psth.clear();
        result.peakHostBytes = 0;
        result.warnings.clear();
        throw;
    }
}

FiberResult runFiber(std::span<const double> px, const FiberSettings& settings) {
    FiberResult result;
    runFiber(px, settings, result);
    return result;
}

std::vector<double> ffGn(double N, double tdres, double H, double mu, std::uint32_t seed) {
    native::RunStreams streams(seed);
    return native::ffGn(N, tdres, H, mu, streams.noise);
}

std::vector<double> resample(std::span<const double> x, double p, double q) { return native::resample(x, p, q); }

std::vector<double> rand(std::size_t count, std::uint32_t seed) {
    native::UniformStream stream(seed);
    std::vector<double> draws(count);
    stream.fill(draws);
    return draws;
}

}  // namespace quorvex
