/*
 * Checks the bounds, then computes each CF from its index alone, so rounding errors do not
 * accumulate.
 */
#include "population/cf_range.h"

#include <cmath>
#include <stdexcept>

namespace quorvex {

std::vector<double> cfRange(double low, double high, std::size_t count) {
    // Negated as a whole so that a NaN bound, which fails these comparisons, is refused too.
    if (!(low > 0 && high >= low && std::isfinite(high))) {
        throw std::invalid_argument("the CF range must have 0 < low <= high, both finite");
    }
    if (count == 0) throw std::invalid_argument("the CF range must hold at least one CF");
    std::vector<double> cfs(count);
    for (std::size_t i = 0; i < count; ++i) {
        // With one CF the exponent would be 0 / 0.
        cfs[i] = count == 1 ? low : low * std::pow(high / low, static_cast<double>(i) / static_cast<double>(count - 1));
    }
    // pow may round the last value just off high.
    if (count > 1) cfs.back() = high;
    return cfs;
}

}  // namespace quorvex
