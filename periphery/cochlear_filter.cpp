#include "periphery/cochlear_filter.h"

#include <cmath>
#include <numbers>

namespace quorvex::periphery {

namespace {

// Miller et al. (1997): log10 Q10 = 0.4708 log10(cf / 1 kHz) + 0.4664.
constexpr double catQ10Slope = 0.4708;
constexpr double catQ10Offset = 0.4664;
// Glasberg and Moore (1990): ERB = 24.7 (4.37 f / 1000 + 1).
constexpr double erbAtZeroHz = 24.7;
constexpr double erbSlopePerKHz = 4.37;
// A fourth-order gammatone of pole bandwidth b: ERB = b pi 6! / (2^6 (3!)^2) and
// BW10 = 2 b sqrt(10^(1/4) - 1).
constexpr double erbPerPoleBandwidth = std::numbers::pi * 720.0 / (64.0 * 36.0);

double tenDbPerPoleBandwidth() { return 2 * std::sqrt(std::pow(10.0, 1.0 / gammatoneOrder) - 1); }

}  // namespace

double catQ10(double cf) { return std::pow(10.0, catQ10Slope * std::log10(cf / 1000.0) + catQ10Offset); }

double tenDbBandwidth(Species species, double cf) {
    if (species == Species::human) {
        const double erb = erbAtZeroHz * (erbSlopePerKHz * cf / 1000.0 + 1);
        return tenDbPerPoleBandwidth() * (erb / erbPerPoleBandwidth);
    }
    return cf / catQ10(cf);
}

double tenDbPoleRadius(int order, double bw10, double samplePeriod) {
    // A section's power gain at an offset d (radians per sample) from CF is
    // (1 - r)^2 / ((1 - r)^2 + 2 r (1 - cos d)); `order` of them are 10 dB down where
    // 2 r (1 - cos d) = k (1 - r)^2 with k = 10^(1/order) - 1, a quadratic in r whose
    // root below 1 is taken.
    const double halfWidth = std::numbers::pi * bw10 * samplePeriod;
    const double c = 2 * std::sin(halfWidth / 2) * std::sin(halfWidth / 2);  // 1 - cos, without cancellation
    const double k = std::pow(10.0, 1.0 / order) - 1;
    return ((k + c) - std::sqrt(c * (2 * k + c))) / k;
}

GammatoneCoefficients gammatoneCoefficients(double cf, double bw10, double samplePeriod) {
    const double r = tenDbPoleRadius(gammatoneOrder, bw10, samplePeriod);
    const double angle = 2 * std::numbers::pi * cf * samplePeriod;
    GammatoneCoefficients coefficients;
    coefficients.poleRe = r * std::cos(angle);
    coefficients.poleIm = r * std::sin(angle);
    coefficients.inputGain = 2 * ((1 - r) * (1 - r) * (1 - r) * (1 - r));
    return coefficients;
}

}  // namespace quorvex::periphery
