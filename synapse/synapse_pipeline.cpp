/*
 * Carries a drive through two sampling rates: the exponential stage runs at the input rate, the
 * power-law stage on a resampled copy, and linear interpolation brings the result back.
 * pipelineSizes settles every length first, so arguments it rejects never reach the host.
 * runSynapse then owns all blocks and host arrays of the run and passes them to the helpers as
 * spans. Those spans do not own their memory, which is why the order of the releases matters.
 */
#include "synapse/synapse_pipeline.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "synapse/exponential_stage.h"
#include "synapse/power_law_stage.h"
#include "synapse/synapse_parameters.h"

namespace quorvex {

namespace {

// Largest count of doubles any one buffer may hold; beyond it a size is not a size.
constexpr double maxBufferCount = 1e15;

// The caller owns the returned one-element row and has to destroy it.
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
    // The order of the tests matters: null is ruled out before the host is asked about the array,
    // and the data pointer is fetched only once type and length have passed.
    bool usable = result != nullptr && host.isRealDouble(result) && host.length(result) >= count;
    const double* values = usable ? host.data(result) : nullptr;
    if (usable) {
        usable = std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
    }
    if (!usable) {
        // host.fail ends the call, so the return below is reached only with usable values.
        host.fail(std::string(name) + " must return a real double array of at least " +
                  std::to_string(needed) + " finite values.\n");
    }
    // The span looks into the host's array, so result must stay alive for as long as the span is
    // read.
    return {values, count};
}

}  // namespace

std::optional<std::int64_t> wholeUpFactor(double samplePeriod, double lowRate) {
    // The negated comparison also rejects NaN, for which samplePeriod <= 0 would be false.
    if (!(samplePeriod > 0) || !std::isfinite(samplePeriod)) {
        return std::nullopt;
    }
    const double ratio = 1 / (samplePeriod * lowRate);
    if (!std::isfinite(ratio) || ratio > maxBufferCount) {
        return std::nullopt;
    }
    const double whole = std::round(ratio);
    // Rounding can leave a whole ratio slightly off, say 9.999999999999998 for 10, which a plain
    // cast would cut to 9. A ratio below 0.5 rounds to 0 and is refused, as is a negative one.
    if (whole < 1 || std::fabs(ratio - whole) > 1e-9 * whole) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> delaySamplesFor(double cf) {
    // A cf of 1000 Hz gives 7500 samples and 40000 Hz gives floor(187.5) = 187. A cf of 0 divides
    // to infinity, which the upper bound refuses.
    const double delay = std::floor(7500 / (cf / 1000));
    if (!(delay >= 0) || delay > maxBufferCount) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(delay);
}

std::optional<PipelineSizes> pipelineSizes(double samplePeriod, double cf, std::int64_t stimSamples,
                                           std::int64_t nrep, double lowRate) {
    // The product is tested in double because the integer multiplication below could overflow
    // before any check of its result.
    if (stimSamples < 1 || nrep < 1 || static_cast<double>(stimSamples) * static_cast<double>(nrep) > maxBufferCount) {
        return std::nullopt;
    }
    if (!(samplePeriod > 0) || !std::isfinite(samplePeriod) || !(lowRate > 0) || !std::isfinite(lowRate)) {
        return std::nullopt;
    }
    const auto delay = delaySamplesFor(cf);
    if (!delay) {
        return std::nullopt;
    }
    PipelineSizes s;
    s.totalSamples = stimSamples * nrep;
    if (const auto whole = wholeUpFactor(samplePeriod, lowRate)) {
        s.upFactor = *whole;
    } else {
        // A ratio that is not whole is rounded up, so 2.5 becomes 3 and 0.4 becomes 1.
        const double ratio = std::ceil(1 / (samplePeriod * lowRate));
        if (!(ratio >= 1) || ratio > maxBufferCount) {
            return std::nullopt;
        }
        s.upFactor = static_cast<std::int64_t>(ratio);
    }
    s.delaySamples = *delay;
    s.paddedLength = s.totalSamples + 3 * s.delaySamples;
    s.fullLength = s.totalSamples + 2 * s.delaySamples;
    // Both terms are at most 1e15 by now, so the integer sum of at most 4e15 could not overflow
    // before this check.
    if (static_cast<double>(s.paddedLength) > maxBufferCount) {
        return std::nullopt;
    }
    const double lowProduct = static_cast<double>(s.fullLength) * samplePeriod * lowRate;
    if (!(lowProduct >= 0) || lowProduct > maxBufferCount) {
        return std::nullopt;
    }
    // For 10004 samples at 1e-5 s, a cf of 1000 Hz and a low rate of 10000 Hz, fullLength is 25004
    // and the product 2500.4: lowLength is 2501 and lowCount 2500. The larger sizes the buffer and
    // the noise request, the smaller bounds what is processed.
    s.lowLength = static_cast<std::int64_t>(std::ceil(lowProduct));
    s.lowCount = static_cast<std::int64_t>(std::floor(lowProduct));
    if (s.lowLength < 1) {
        return std::nullopt;
    }
    return s;
}

// Needs a non-empty signal and room for it after the lead-in. With a delay of 2 and the signal 5 7
// 9, nine positions become 5 5 5 7 9 9 9 9 9.
void padWithLeadInAndTail(std::span<const double> expStageOut, std::size_t delaySamples,
                          std::span<double> paddedRate) {
    std::fill(paddedRate.begin(), paddedRate.begin() + static_cast<std::ptrdiff_t>(delaySamples), expStageOut[0]);
    std::copy(expStageOut.begin(), expStageOut.end(), paddedRate.begin() + static_cast<std::ptrdiff_t>(delaySamples));
    for (std::size_t i = delaySamples + expStageOut.size(); i < paddedRate.size(); ++i) {
        paddedRate[i] = paddedRate[i - 1];
    }
}

void interpolateToInputRate(std::span<const double> lowOut, std::size_t upFactor, std::span<double> fullRateOut) {
    // Each interval starts exactly on its low-rate value; the last low-rate value opens
    // none. When the rate ratio is not whole the intervals are cut at the buffer's end.
    const double upFactorValue = static_cast<double>(upFactor);
    // Written as i + 1 < size because size - 1 would wrap around for an empty span. Values 0 10 20
    // with upFactor 5 fill positions 0 to 9 with 0, 2, 4 up to 18; position 10 is left as it was.
    for (std::size_t i = 0; i + 1 < lowOut.size(); ++i) {
        const std::size_t start = i * upFactor;
        if (start >= fullRateOut.size()) {
            break;
        }
        const double interpStep = (lowOut[i + 1] - lowOut[i]) / upFactorValue;
        const std::size_t steps = std::min(upFactor, fullRateOut.size() - start);
        for (std::size_t j = 0; j < steps; ++j) {
            fullRateOut[start + j] = lowOut[i] + static_cast<double>(j) * interpStep;
        }
    }
}

double runSynapse(Host& host, std::span<const double> px, double samplePeriod, double cf,
                  std::int64_t stimSamples, std::int64_t nrep, double spontRate, double powerLawMode,
                  double lowRate, std::span<double> synOut) {
    const auto sizes = pipelineSizes(samplePeriod, cf, stimSamples, nrep, lowRate);
    if (!sizes || px.size() < static_cast<std::size_t>(sizes->totalSamples) ||
        synOut.size() < static_cast<std::size_t>(sizes->totalSamples)) {
        return 0;
    }
    const PipelineSizes& s = *sizes;
    const auto totalSamples = static_cast<std::size_t>(s.totalSamples);
    const auto delaySamples = static_cast<std::size_t>(s.delaySamples);
    const auto paddedLength = static_cast<std::size_t>(s.paddedLength);
    const auto fullLength = static_cast<std::size_t>(s.fullLength);
    const auto lowLength = static_cast<std::size_t>(s.lowLength);
    const auto upFactor = static_cast<std::size_t>(s.upFactor);

    // Working buffers, all zero-filled: two at the input rate, one at the low rate and
    // one at the input rate with the lead-in and tail.
    double* expStageOut = host.allocateBlock(totalSamples);
    double* paddedRate = host.allocateBlock(paddedLength);
    double* lowOut = host.allocateBlock(lowLength);
    // The zero fill matters here, since interpolation leaves the positions after its last interval
    // untouched.
    double* fullRateOut = host.allocateBlock(fullLength);

    const double lowPeriod = 1 / lowRate;

    // Noise for path 1 of the power-law stage.
    HostArray* noiseLengthArg = scalarArgument(host, static_cast<double>(s.lowLength));
    HostArray* lowPeriodArg = scalarArgument(host, lowPeriod);
    HostArray* hurstArg = scalarArgument(host, 0.9);
    HostArray* spontRateArg = scalarArgument(host, spontRate);
    HostArray* noiseResult = host.call("ffGn", {noiseLengthArg, lowPeriodArg, hurstArg, spontRateArg});
    // Only lowCount values are required although lowLength were requested; the possible extra one
    // is never read.
    const std::span<const double> fgnNoise = checkedResult(host, noiseResult, "ffGn", s.lowCount);

    // Exponential stage at the input rate, over all repetitions at once.
    {
        // The state starts at rest once and runs through all repetitions, so later ones begin with
        // the adaptation left by earlier ones.
        auto [parameters, state] = deriveSynapseParameters(cf, spontRate, powerLawMode);
        runExponentialStage(parameters, state, px.first(totalSamples), samplePeriod, {expStageOut, totalSamples});
    }

    padWithLeadInAndTail({expStageOut, totalSamples}, delaySamples, {paddedRate, paddedLength});

    // Down to the low rate.
    HostArray* resampleInput = host.createRow(paddedLength);
    // host.call takes host arrays only, so the padded block has to be copied into a row.
    std::copy(paddedRate, paddedRate + paddedLength, host.data(resampleInput));
    HostArray* upsampleArg = scalarArgument(host, 1.0);
    HostArray* downsampleArg = scalarArgument(host, static_cast<double>(s.upFactor));
    HostArray* resampleResult = host.call("resample", {resampleInput, upsampleArg, downsampleArg});
    const std::span<const double> lowIn = checkedResult(host, resampleResult, "resample", s.lowCount);
    // Both blocks can go now: their content lives on in resampleInput, and lowIn views the
    // separate result array.
    host.releaseBlock(paddedRate);
    host.releaseBlock(expStageOut);

    const auto lowCount = static_cast<std::size_t>(s.lowCount);
    // The paths' own outputs are not kept: neither form reads them back.
    powerLawStage(lowIn, fgnNoise, lowCount, powerLawMode, lowPeriod, {}, {}, {lowOut, lowLength});

    // The copy below takes totalSamples values after the lead-in and so stops delaySamples before
    // the buffer's end. With 10000 samples, a delay of 7500 and an upFactor of 10, interpolation
    // fills positions 0 to 24989 and the copy reads 7500 to 17499.
    interpolateToInputRate({lowOut, lowCount}, upFactor, {fullRateOut, fullLength});

    // Drop the lead-in.
    std::copy(fullRateOut + delaySamples, fullRateOut + delaySamples + totalSamples, synOut.begin());

    host.releaseBlock(lowOut);
    host.releaseBlock(fullRateOut);
    host.destroyArray(noiseLengthArg);
    // noiseResult and resampleResult have to last beyond the power-law stage, because fgnNoise and
    // lowIn are views of their data.
    host.destroyArray(noiseResult);
    host.destroyArray(resampleInput);
    host.destroyArray(resampleResult);
    host.destroyArray(upsampleArg);
    host.destroyArray(downsampleArg);
    host.destroyArray(lowPeriodArg);
    host.destroyArray(hurstArg);
    host.destroyArray(spontRateArg);
    return static_cast<double>(s.totalSamples);
}

}  // namespace quorvex
