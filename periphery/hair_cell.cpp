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

double lowPassAlpha(double cornerHz, double samplePeriod) {
    return 1 - std::exp(-2 * std::numbers::pi * cornerHz * samplePeriod);
}

}  // namespace quorvex::periphery
