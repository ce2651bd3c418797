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

// Path 1's noise for the whole low-rate signal, asked of the host's "ffGn" by name with
// (lowLength, lowPeriod, 0.9, spontRate). It holds the four arguments and the result
// until the pipeline lets them go: the count and the result first, the other three last
// of all the pipeline's arrays.
class HostNoise {
public:
    HostNoise(Host& host, const FiberParameters& run)
        : host_(host),
          count_(scalarArgument(host, static_cast<double>(run.lowLength))),
          period_(scalarArgument(host, lowPeriod)),
          hurst_(scalarArgument(host, noiseHurst)),
          spontRate_(scalarArgument(host, spontaneousRate(run.fiberClass))),
          result_(host.call("ffGn", {count_, period_, hurst_, spontRate_})),
          values_(checkedResult(host, result_, "ffGn", run.lowCount)) {}
    HostNoise(const HostNoise&) = delete;
    HostNoise& operator=(const HostNoise&) = delete;

    std::span<const double> values() const { return values_; }
    void releaseCountAndResult() {
        host_.destroyArray(count_);
        host_.destroyArray(result_);
    }
    void releaseSettings() {
        host_.destroyArray(period_);
        host_.destroyArray(hurst_);
        host_.destroyArray(spontRate_);
    }

private:
    Host& host_;
    HostArray* count_;
    HostArray* period_;
    HostArray* hurst_;
    HostArray* spontRate_;
    HostArray* result_;
    std::span<const double> values_;
};

// The rate reduction of the whole padded signal by the host's "resample", called by name
// with (row, 1, upFactor). The row is the host's from the start, so that the exponential
// stage writes straight into it.
class HostDecimation {
public:
    HostDecimation(Host& host, const FiberParameters& run)
        : host_(host), run_(run), input_(host.createRow(static_cast<std::size_t>(run.paddedLength))) {}
    HostDecimation(const HostDecimation&) = delete;
    HostDecimation& operator=(const HostDecimation&) = delete;

    std::span<double> input() const { return {host_.data(input_), static_cast<std::size_t>(run_.paddedLength)}; }
    // The signal at the low rate, lowCount values of it used.
    std::span<const double> decimate() {
        up_ = scalarArgument(host_, 1.0);
        down_ = scalarArgument(host_, static_cast<double>(run_.upFactor));
        result_ = host_.call("resample", {input_, up_, down_});
        return checkedResult(host_, result_, "resample", run_.lowCount);
    }
    void release() {
        host_.destroyArray(input_);
        host_.destroyArray(result_);
        host_.destroyArray(up_);
        host_.destroyArray(down_);
    }

private:
    Host& host_;
    const FiberParameters& run_;
    HostArray* input_;
    HostArray* up_ = nullptr;
    HostArray* down_ = nullptr;
    HostArray* result_ = nullptr;
};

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

    // The one working block: the power-law stage's output at the low rate. The signal
    // at the input rate lives in the row handed to "resample" (the exponential stage
    // writes into it between the lead-in and the tail), and the interpolation writes
    // straight into synOut, leaving out the lead-in.
    double* lowOut = host.allocateBlock(lowLength);

    HostNoise noise(host, run);
    const std::span<const double> fgnNoise = noise.values();
    host.checkInterrupt();

    // Exponential stage at the input rate, over all repetitions at once, with the lead-in
    // and tail around it, straight into the row handed to "resample". In pieces, its
    // state flowing on, to answer an interrupt between them.
    HostDecimation decimation(host, run);
    const std::span<double> paddedRate = decimation.input();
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
    const std::span<const double> lowIn = decimation.decimate();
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
    noise.releaseCountAndResult();
    decimation.release();
    noise.releaseSettings();
    return static_cast<double>(run.totalSamples);
}

}  // namespace quorvex
