#include "native/quorvex_synapse.h"

#include "gateway/gateway.h"
#include "native/ffgn.h"
#include "native/resample.h"

namespace quorvex {

namespace {

ArgumentView scalarView(const double& value) { return ArgumentView{true, 1, 1, &value}; }

}  // namespace

FiberResult runFiber(std::span<const double> px, const FiberSettings& settings) {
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
    FiberTrace trace;
    trace.keepSynapseOutput = settings.keepSynapseOutput;
    const GatewayOutputs outputs = runGateway(host, 2, inputs, &trace, settings.quiet);
    FiberResult result;
    const std::span<const double> meanRate = host.values(outputs.meanRate), psth = host.values(outputs.psth);
    result.meanRate.assign(meanRate.begin(), meanRate.end());
    result.psth.assign(psth.begin(), psth.end());
    result.spikeTimes = std::move(trace.spikeTimes);
    result.synOut = std::move(trace.synOut);
    result.peakHostBytes = host.peakBytes();
    result.warnings = host.warnings();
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
