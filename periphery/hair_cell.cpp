#include "periphery/hair_cell.h"

#include <cmath>
#include <numbers>

namespace quorvex::periphery {

Transducer makeTransducer(const HairCellConstants& constants) {
    Transducer t;
    t.inverseScale = 1 / constants.transducerScalePa;
    t.gainV = constants.transducerGainV;
    t.hyperpolarising = constants.hyperpolarisingCompression;
    t.hyperpolarisingGainV = constants.transducerGainV / constants.hyperpolarisingCompression;
    return t;
}

MatchedLowPass matchedLowPassOf(double cornerHz, double samplePeriod) {
    const double keep = std::exp(-2 * std::numbers::pi * cornerHz * samplePeriod);
    const double nyquistRatio = 0.5 / (cornerHz * samplePeriod);
    const double atNyquist = 1 / std::sqrt(1 + nyquistRatio * nyquistRatio);
    return {keep, ((1 - keep) + (1 + keep) * atNyquist) / 2, ((1 - keep) - (1 + keep) * atNyquist) / 2};
}

LowPass lowPassOf(double cornerHz, double samplePeriod, int order) {
    const double keep = std::exp(-2 * std::numbers::pi * cornerHz * samplePeriod);
    const double alpha = 1 - keep;
    double alphaOfAll = 1;
    for (int k = 0; k < order; ++k) alphaOfAll *= alpha;
    return {keep, alphaOfAll};
}

}  // namespace quorvex::periphery
