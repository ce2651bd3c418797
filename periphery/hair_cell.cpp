/*
 * Turns the hair cell's constants into the coefficients used per sample, so divisions and the
 * exponential are done once per channel.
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
    t.hyperpolarisingGainV = constants.transducerGainV / constants.hyperpolarisingCompression;
    return t;
}

// At 3000 Hz and 1e-5 s, keep is about 0.828 and alpha 0.172.
LowPass lowPassOf(double cornerHz, double samplePeriod) {
    const double keep = std::exp(-2 * std::numbers::pi * cornerHz * samplePeriod);
    const double alpha = 1 - keep;
    double alphaOfAll = 1;
    for (int k = 0; k < lowPassOrder; ++k) alphaOfAll *= alpha;
    return {keep, alphaOfAll};
}

}  // namespace quorvex::periphery
