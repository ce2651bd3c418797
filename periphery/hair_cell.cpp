#include "periphery/hair_cell.h"

#include <cmath>
#include <numbers>

namespace quorvex::periphery {

Transducer makeTransducer(const HairCellConstants& constants) {
    Transducer t;
    t.inverseScale = 1 / constants.transducerScalePa;
    t.closedRatio = 1 / constants.restOpenProbability - 1;
    t.rangeV = constants.transducerRangeV;
    t.restOffsetV = constants.transducerRangeV * constants.restOpenProbability;
    return t;
}

double lowPassAlpha(double cornerHz, double samplePeriod) {
    return 1 - std::exp(-2 * std::numbers::pi * cornerHz * samplePeriod);
}

}  // namespace quorvex::periphery
