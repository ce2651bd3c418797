/*
 * Turns the hair cell's constants into the coefficients its per-sample loops use, so that
 * divisions, exponentials and square roots are done once, ahead of the samples.
 */
#include "periphery/hair_cell.h"

#include <cmath>
#include <numbers>

namespace quorvex::periphery {

Transducer makeTransducer(const HairCellConstants& constants) {
    Transducer t;
    t.inverseScale = 1 / constants.transducerScalePa;
    t.gainV = constants.transducerGainV;
    t.hyperpolarising = constants.hyperpolarisingCompression;
    // Dividing by gamma cancels the gamma inside the logarithm for small inputs, so both sides
    // leave 0 with the same slope.
    t.hyperpolarisingGainV = constants.transducerGainV / constants.hyperpolarisingCompression;
    return t;
}

MatchedLowPass matchedLowPassOf(double cornerHz, double samplePeriod) {
    const double keep = std::exp(-2 * std::numbers::pi * cornerHz * samplePeriod);
    const double nyquistRatio = 0.5 / (cornerHz * samplePeriod);
    const double atNyquist = 1 / std::sqrt(1 + nyquistRatio * nyquistRatio);
    // Solves b0 + b1 = 1 - keep, the condition at 0 Hz, with b0 - b1 = (1 + keep) atNyquist, the
    // one at the Nyquist frequency.
    return {keep, ((1 - keep) + (1 + keep) * atNyquist) / 2, ((1 - keep) - (1 + keep) * atNyquist) / 2};
}

MatchedLowPass lowPassWithGainAt(double cornerHz, double samplePeriod, double frequencyHz, double gain) {
    const double keep = std::exp(-2 * std::numbers::pi * cornerHz * samplePeriod);
    const double s = 1 - keep;
    const double c = std::cos(2 * std::numbers::pi * frequencyHz * samplePeriod);
    const double denominatorSquared = 1 - 2 * keep * c + keep * keep;
    const double q = (gain * gain * denominatorSquared - s * s) / (2 * (1 - c));
    const double discriminant = s * s / 4 + q;
    // Written as negations so that a NaN also falls back to the matched design, as at frequencyHz
    // 0, where 1 - c is 0 and q has no finite value.
    if (!(discriminant >= 0) || !(1 - c > 0)) return matchedLowPassOf(cornerHz, samplePeriod);
    const double b0 = s / 2 + std::sqrt(discriminant);
    return {keep, b0, s - b0};
}

LowPass lowPassOf(double cornerHz, double samplePeriod, int order) {
    const double keep = std::exp(-2 * std::numbers::pi * cornerHz * samplePeriod);
    const double alpha = 1 - keep;
    double alphaOfAll = 1;
    for (int k = 0; k < order; ++k) alphaOfAll *= alpha;
    return {keep, alphaOfAll};
}

}  // namespace quorvex::periphery
