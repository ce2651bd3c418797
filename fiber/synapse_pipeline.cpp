#include "fiber/synapse_pipeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "fiber/interpolation.h"
#include "synapse/exponential_stage.h"
#include "synapse/lead_in_and_tail.h"
#include "synapse/power_law_stage.h"

namespace quorvex {

namespace {

HostArray* scalarArgument(Host& host, double value) {
    HostArray* array = host.createRow(1);
    host.data(array)[0] = value;
    return array;
}

// A called function's result is used only when it is a real double array holding at
// least `needed` values, the first `needed` of them finite.
std::span<const double> checkedResult(Host& host, HostArray* result, std::string_view name,
                                      std::int64_t needed) {
    const auto count = static_cast<std::size_t>(needed);
    bool usable = result != nullptr && host.isRealDouble(result) && host.length(result) >= count;
    const double* values = usable ? host.data(result) : nullptr;
    if (usable) {
        usable = std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
    }
    if (!usable) {
        host.fail("quorvex:" + std::string(name) + ":badResult", badResultRefusal(name, needed));
    }
    return {values, count};
}

}  // namespace

std::string overflowRefusal(std::size_t sample, double value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return "px sample " + std::to_string(sample + 1) + " (" + std::string(text, written.ptr) +
           ") drives the synapse's release rate past the largest double; px is the "
           "inner-hair-cell potential in volts, far smaller than that.\n";
}

std::string badResultRefusal(std::string_view name, std::int64_t needed) {
    return std::string(name) + " must return a real double array of at least " + std::to_string(needed) +
           " finite values.\n";
}

double runSynapse(Host& host, std::span<const double> px, const FiberParameters& run, std::span<double> synOut) {
    const auto totalSamples = static_cast<std::size_t>(run.totalSamples);
    const auto delaySamples = static_cast<std::size_t>(run.delaySamples);
    const auto paddedLength = static_cast<std::size_t>(run.paddedLength);
    const auto lowLength = static_cast<std::size_t>(run.lowLength);
    const auto upFactor = static_cast<std::size_t>(run.upFactor);
    const double spontRate = spontaneousRate(run.fiberClass);

    // The one working block: the power-law stage's output at the low rate. The signal
    // at the input rate lives in the array handed to "resample" (the exponential stage
    // writes into it between the lead-in and the tail), and the interpolation writes
    // straight into synOut, leaving out the lead-in.
    double* lowOut = host.allocateBlock(lowLength);

    // Noise for path 1 of the power-law stage.
    HostArray* noiseLengthArg = scalarArgument(host, static_cast<double>(run.lowLength));
    HostArray* lowPeriodArg = scalarArgument(host, lowPeriod);
    HostArray* hurstArg = scalarArgument(host, noiseHurst);
    HostArray* spontRateArg = scalarArgument(host, spontRate);
    HostArray* noiseResult = host.call("ffGn", {noiseLengthArg, lowPeriodArg, hurstArg, spontRateArg});
    const std::span<const double> fgnNoise = checkedResult(host, noiseResult, "ffGn", run.lowCount);
    host.checkInterrupt();

    // Exponential stage at the input rate, over all repetitions at once, with the lead-in
    // and tail around it, straight into the row handed to "resample". In pieces, its
    // state flowing on, to answer an interrupt between them.
    HostArray* resampleInput = host.createRow(paddedLength);
    const std::span<double> paddedRate{host.data(resampleInput), paddedLength};
    {
        const auto [coefficients, rest] = deriveExponentialStageCoefficients(run.cf, run.fiberClass, run.powerLaw);
        LeadInAndTail leadIn(ExponentialStage(coefficients, rest, run.samplePeriod), px.first(totalSamples),
                             delaySamples);
        for (std::size_t from = 0; from < paddedLength; from += interruptPollSamples) {
            const std::size_t n = std::min(interruptPollSamples, paddedLength - from);
            if (const std::optional<std::size_t> sample = leadIn.process(paddedRate.subspan(from, n))) {
                host.fail(overflowIdentifier, overflowRefusal(*sample, px[*sample]));
            }
            host.checkInterrupt();
        }
    }

    // Down to the low rate.
    HostArray* upsampleArg = scalarArgument(host, 1.0);
    HostArray* downsampleArg = scalarArgument(host, static_cast<double>(run.upFactor));
    HostArray* resampleResult = host.call("resample", {resampleInput, upsampleArg, downsampleArg});
    const std::span<const double> lowIn = checkedResult(host, resampleResult, "resample", run.lowCount);
    host.checkInterrupt();

    const auto lowCount = static_cast<std::size_t>(run.lowCount);
    // Both paths into lowOut, piece by piece. The paths' own outputs are not kept:
    // neither form reads them back.
    {
        const bool exact = run.powerLaw == PowerLaw::exact;
        const PowerLawCoefficients kernels = exact ? derivePowerLawCoefficients(lowCount) : PowerLawCoefficients{};
        PowerLawStage stage(exact ? &kernels : nullptr);
        host.checkInterrupt();
        for (std::size_t from = 0; from < lowCount; from += interruptPollSamples) {
            const std::size_t n = std::min(interruptPollSamples, lowCount - from);
            stage.process(lowIn.subspan(from, n), fgnNoise.subspan(from, n), {lowOut + from, n});
            host.checkInterrupt();
        }
    }

    // Back to the input rate, without the lead-in: synOut[m] belongs to px[m]. In
    // pieces, to answer an interrupt between them.
    Interpolation interpolation(upFactor, lowCount, delaySamples);
    const auto lowValue = [&](std::size_t i) { return lowOut[i]; };
    for (std::size_t from = 0; from < totalSamples; from += interruptPollSamples) {
        const std::size_t n = std::min(interruptPollSamples, totalSamples - from);
        double* out = synOut.data() + from;
        interpolation.process(lowValue, n, 0.0, [&](std::size_t m, double value) { out[m] = value; });
        host.checkInterrupt();
    }

    host.releaseBlock(lowOut);
    host.destroyArray(noiseLengthArg);
    host.destroyArray(noiseResult);
    host.destroyArray(resampleInput);
    host.destroyArray(resampleResult);
    host.destroyArray(upsampleArg);
    host.destroyArray(downsampleArg);
    host.destroyArray(lowPeriodArg);
    host.destroyArray(hurstArg);
    host.destroyArray(spontRateArg);
    return static_cast<double>(run.totalSamples);
}

}  // namespace quorvex
