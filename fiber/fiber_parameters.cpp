/*
 * Checks that a sample period fits the low rate a whole number of times, then derives a run's
 * buffer sizes from it and the call's inputs. The total and the lead-in come first, since the
 * later lengths build on them.
 */
#include "fiber/fiber_parameters.h"

#include <cassert>
#include <cmath>

#include "synapse/power_law_stage.h"

namespace quorvex {

namespace {

// Largest up-sampling factor taken as a size at all.
constexpr double maxUpFactor = 1e15;

}  // namespace

std::optional<std::int64_t> wholeUpFactor(double samplePeriod) {
    // Written as a negation so that NaN, which fails every comparison, is turned away too.
    if (!(samplePeriod > 0) || !std::isfinite(samplePeriod)) {
        return std::nullopt;
    }
    const double ratio = 1 / (samplePeriod * lowRate);
    // A tiny period can overflow the quotient to infinity; the cap also keeps the final cast
    // within int64.
    if (!std::isfinite(ratio) || ratio > maxUpFactor) {
        return std::nullopt;
    }
    const double whole = std::round(ratio);
    if (whole < 1 || std::fabs(ratio - whole) > 1e-9 * whole) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

FiberParameters makeFiberParameters(double cf, std::int64_t nrep, double samplePeriod, std::int64_t stimSamples,
                            FiberClass fiberClass, PowerLaw powerLaw) {
    const std::optional<std::int64_t> upFactor = wholeUpFactor(samplePeriod);
    assert(cf >= 80 && cf <= 40000 && nrep >= 1 && stimSamples >= 1 && upFactor);
    FiberParameters c;
    c.cf = cf;
    c.nrep = nrep;
    c.samplePeriod = samplePeriod;
    c.fiberClass = fiberClass;
    c.powerLaw = powerLaw;
    c.stimSamples = stimSamples;
    c.totalSamples = stimSamples * nrep;
    c.upFactor = upFactor.value_or(1);
    // The lead-in shrinks as cf rises: 7500 samples at 1000 Hz, 187 (from 187.5) at 40000 Hz.
    c.delaySamples = static_cast<std::int64_t>(std::floor(7500 / (cf / 1000)));
    c.paddedLength = c.totalSamples + 3 * c.delaySamples;
    c.fullLength = c.totalSamples + 2 * c.delaySamples;
    // With 300 samples at 100 kHz and cf 40000, fullLength is 674 and the product about 67.4:
    // lowLength 68, lowCount 67.
    const double lowProduct = static_cast<double>(c.fullLength) * samplePeriod * lowRate;
    c.lowLength = static_cast<std::int64_t>(std::ceil(lowProduct));
    c.lowCount = static_cast<std::int64_t>(std::floor(lowProduct));
    return c;
}

}  // namespace quorvex
