#include "periphery/nonlinear_cochlea.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

#include "periphery/cochlear_filter.h"

namespace quorvex::periphery {

namespace {

constexpr int sharpOrder = sharpFirstOrder + sharpSecondOrder;

// The knee of the sharp path's compression: the envelope at CF, in pascals, at which its
// gain is 2^(-3/8) (1.1 dB down): 2 mPa (about 37 dB SPL at CF) from 2 kHz up, higher
// toward the apex, where the cochlea compresses less.
constexpr double kneePa = 2.0e-3;
constexpr double kneeCornerHz = 2000.0;
constexpr double kneeExponentBelow = -0.6;
// The broad path's envelope, at its own unit gain, at which it starts to compress the
// sharp path: a tone half an octave or more below CF suppresses from about 60 dB SPL.
constexpr double broadKneePa = 0.02;
// The broad path: its centre and bandwidth against the sharp path's, and its gain in dB
// at its centre, falling with CF (the living cochlea's gain grows toward the base).
constexpr double broadCfRatio = 0.75;
constexpr double broadBandwidthRatio = 2.0;
constexpr double broadGainDbAt500Hz = -22.0;
constexpr double broadGainDbPerOctave = -10.0;
constexpr double broadGainDbHighest = -14.0;
constexpr double broadGainDbLowest = -55.0;
// The sharp path's bandwidth at low level against the cat's Q10 fit: the broad path and
// the hair cell's low-pass sharpen the fibre's tuning curve by about this much.
constexpr double sharpBandwidthRatio = 1.15;
// The sharp path's first filter, whose envelope sets the gain: twice as wide as the
// second and centred a little above CF, so that a tone at 1.2 to 1.6 CF lowers the gain
// about as much as a tone at CF at the same level, while the second filter, which is what
// the fibre hears, keeps more of it out. (Wider, its second-order skirts would let a tone
// two octaves above CF suppress at 90 dB SPL.)
constexpr double firstWidthRatio = 2.0;
constexpr double firstCfRatio = 1.15;
// The broad path's delay behind the sharp path, in cycles of CF, and its phase at CF
// behind the sharp path's: its phase turns faster with frequency than the sharp path's,
// so that as it takes over with level the phase below CF moves ahead and above CF falls
// behind, while at CF it falls behind by no more than the lag, which about makes up for
// the lead that the hair cell and synapse give the spikes at CF as level rises.
constexpr double broadDelayCycles = 2.0;
constexpr double broadLagCycles = 0.1;
// Delays: a fixed synaptic and neural one, and the travel time to the CF's place,
// growing toward the apex as a power of CF.
constexpr double fixedDelaySeconds = 0.75e-3;
constexpr double travelSecondsAt1kHz = 0.6e-3;
constexpr double travelExponent = -0.7;

// Glasberg and Moore's (1990) ERB = 24.7 (4.37 f / 1000 + 1) Hz as the 10-dB bandwidth of a
// sixth-order gammatone: ERB = b pi 10! / (2^10 (5!)^2) and BW10 = 2 b sqrt(10^(1/6) - 1).
double humanSharpBandwidth(double cf) {
    const double erb = 24.7 * (4.37 * cf / 1000.0 + 1);
    const double erbPerPoleBandwidth = std::numbers::pi * 3628800.0 / (1024.0 * 14400.0);
    return 2 * std::sqrt(std::pow(10.0, 1.0 / sharpOrder) - 1) * (erb / erbPerPoleBandwidth);
}

// The radii of the sharp path's two filters: the first `width` times as wide as the
// second (a section's power loss at an offset d from its centre is 1 + x, x = 2 r (1 - cos
// d) / (1 - r)^2; the first's x is the second's over width^2), together 10 dB down at the
// bandwidth's edges: (1 + x / width^2)^first (1 + x)^second = 10 solved for the second's x
// by bisection (the first's centre a little off CF is left out of the sum).
std::pair<double, double> sharpRadii(double bw10, double width, double samplePeriod) {
    const double halfWidth = std::numbers::pi * bw10 * samplePeriod;
    const double c = 2 * std::sin(halfWidth / 2) * std::sin(halfWidth / 2);
    const auto loss = [&](double x) {
        return sharpFirstOrder * std::log1p(x / (width * width)) + sharpSecondOrder * std::log1p(x);
    };
    double low = 0, high = std::pow(10.0, 1.0 / sharpSecondOrder) - 1;
    for (int i = 0; i < 200; ++i) {
        const double mid = (low + high) / 2;
        (loss(mid) < std::log(10.0) ? low : high) = mid;
    }
    const auto radius = [&](double x) { return ((x + c) - std::sqrt(c * (2 * x + c))) / x; };
    return {radius(low / (width * width)), radius(low)};
}

}  // namespace

NonlinearCochleaParameters nonlinearCochleaParameters(Species species, double cf) {
    NonlinearCochleaParameters p;
    p.cfHz = cf;
    p.sharpBandwidthHz = species == Species::human ? humanSharpBandwidth(cf) : sharpBandwidthRatio * cf / catQ10(cf);
    p.firstWidthRatio = firstWidthRatio;
    p.firstCfHz = firstCfRatio * cf;
    p.kneePa = cf >= kneeCornerHz ? kneePa : kneePa * std::pow(cf / kneeCornerHz, kneeExponentBelow);
    p.broadKneePa = broadKneePa;
    p.broadCfHz = broadCfRatio * cf;
    p.broadBandwidthHz = broadBandwidthRatio * p.sharpBandwidthHz;
    const double gainDb = std::clamp(broadGainDbAt500Hz + broadGainDbPerOctave * std::log2(cf / 500.0),
                                     broadGainDbLowest, broadGainDbHighest);
    p.broadGain = std::pow(10.0, gainDb / 20.0);
    p.broadDelaySeconds = broadDelayCycles / cf;
    p.broadLagCycles = broadLagCycles;
    p.delaySeconds = fixedDelaySeconds + travelSecondsAt1kHz * std::pow(cf / 1000.0, travelExponent);
    return p;
}

namespace {

// A cascade of `order` sections with the pole p at the angular frequency w (radians per
// sample): each section is 1 / (1 - p e^(-i w)).
std::complex<double> cascadeAt(double poleRe, double poleIm, int order, double w) {
    const std::complex<double> section = 1.0 / (1.0 - std::complex<double>(poleRe, poleIm) * std::polar(1.0, -w));
    std::complex<double> all = 1.0;
    for (int k = 0; k < order; ++k) all *= section;
    return all;
}

// What each path gives at CF for soft tones: a real tone cos(w n) at the input gives the
// output Re(phasor e^(i w n)), phasor = (X(w) + conj(X(-w))) / 2 with X the path's complex
// response (its input's image at -w counts too: at low CF the broad path is wide enough
// to pass some of it).
struct PathsAtCf {
    std::complex<double> sharp, broad;
};

PathsAtCf pathsAtCf(const NonlinearCochleaCoefficients& c, double cfAngle) {
    const std::complex<double> sharpInput(c.sharpInputRe, c.sharpInputIm), broadInput(c.broadInputRe, c.broadInputIm);
    const auto sharp = [&](double w) {
        return sharpInput * cascadeAt(c.sharpPoleRe, c.sharpPoleIm, sharpFirstOrder, w) * c.sharpSecondGain *
               cascadeAt(c.secondPoleRe, c.secondPoleIm, sharpSecondOrder, w);
    };
    const auto broad = [&](double w) {
        return broadInput * cascadeAt(c.broadPoleRe, c.broadPoleIm, broadOrder, w) *
               std::polar(1.0, -w * static_cast<double>(c.broadDelaySamples));
    };
    return {(sharp(cfAngle) + std::conj(sharp(-cfAngle))) / 2.0, (broad(cfAngle) + std::conj(broad(-cfAngle))) / 2.0};
}

NonlinearCochleaCoefficients normalCochleaCoefficients(const NonlinearCochleaParameters& p, double samplePeriod);

}  // namespace

double activeGainDb(const NonlinearCochleaParameters& p, double samplePeriod) {
    const double cfAngle = 2 * std::numbers::pi * p.cfHz * samplePeriod;
    const PathsAtCf at = pathsAtCf(normalCochleaCoefficients(p, samplePeriod), cfAngle);
    return 20 * std::log10(std::abs(at.sharp + at.broad) / std::abs(at.broad));
}

NonlinearCochleaCoefficients nonlinearCochleaCoefficients(const NonlinearCochleaParameters& p, double samplePeriod) {
    NonlinearCochleaCoefficients c = normalCochleaCoefficients(p, samplePeriod);
    if (p.activeGainLossDb > 0) {
        // |s A + B| = |A + B| 10^(-L/20) for the sharp path's scale s, A and B the paths'
        // phasors at CF: the quadratic's larger root, none below 0.
        const PathsAtCf at = pathsAtCf(c, 2 * std::numbers::pi * p.cfHz * samplePeriod);
        const double goal = std::abs(at.sharp + at.broad) * std::pow(10.0, -p.activeGainLossDb / 20);
        const double a = std::norm(at.sharp), b = std::real(at.sharp * std::conj(at.broad));
        const double discriminant = b * b - a * (std::norm(at.broad) - goal * goal);
        const double scale = std::max(0.0, (std::sqrt(std::max(0.0, discriminant)) - b) / a);
        c.sharpInputRe *= scale;
        c.sharpInputIm *= scale;
    }
    return c;
}

namespace {

NonlinearCochleaCoefficients normalCochleaCoefficients(const NonlinearCochleaParameters& p, double samplePeriod) {
    NonlinearCochleaCoefficients c;
    const auto [firstRadius, secondRadius] = sharpRadii(p.sharpBandwidthHz, p.firstWidthRatio, samplePeriod);
    const double sharpAngle = 2 * std::numbers::pi * p.cfHz * samplePeriod;
    const double firstAngle = 2 * std::numbers::pi * p.firstCfHz * samplePeriod;
    c.sharpPoleRe = firstRadius * std::cos(firstAngle);
    c.sharpPoleIm = firstRadius * std::sin(firstAngle);
    c.secondPoleRe = secondRadius * std::cos(sharpAngle);
    c.secondPoleIm = secondRadius * std::sin(sharpAngle);
    // The first filter's gain at CF, (1 - r)^2 / (1 - r e^(i (first - cf)))^2, divided out:
    // the sharp path has unit gain and no phase at CF.
    const std::complex<double> firstSection =
        (1 - firstRadius) / (1.0 - firstRadius * std::polar(1.0, firstAngle - sharpAngle));
    const std::complex<double> firstAtCf = firstSection * firstSection;
    const double g = 1 - firstRadius, h2 = 1 - secondRadius;
    const std::complex<double> sharpInput = std::polar(2 * (g * g) / std::abs(firstAtCf), -std::arg(firstAtCf));
    c.sharpInputRe = sharpInput.real();
    c.sharpInputIm = sharpInput.imag();
    c.sharpSecondGain = (h2 * h2) * (h2 * h2);
    c.inverseKneeSquared = 1 / (p.kneePa * p.kneePa);
    const double broadKnee = p.broadKneePa * p.broadGain;
    c.inverseBroadKneeSquared = 1 / (broadKnee * broadKnee);
    const double broadRadius = tenDbPoleRadius(broadOrder, p.broadBandwidthHz, samplePeriod);
    const double broadAngle = 2 * std::numbers::pi * p.broadCfHz * samplePeriod;
    c.broadPoleRe = broadRadius * std::cos(broadAngle);
    c.broadPoleIm = broadRadius * std::sin(broadAngle);
    const double h = 1 - broadRadius;
    // The broad cascade's phase at CF: each section is (1 - r) / (1 - r e^(i (broadAngle - cfAngle))).
    const std::complex<double> section =
        1.0 / (1.0 - broadRadius * std::polar(1.0, broadAngle - sharpAngle));
    // Its delay line's whole samples turn its phase at CF back by 2 pi cf d T, which its
    // gain turns forward again, less the lag.
    c.broadDelaySamples = static_cast<std::size_t>(std::lround(p.broadDelaySeconds / samplePeriod));
    const double delayAtCf = sharpAngle * static_cast<double>(c.broadDelaySamples);
    const double phaseAtCf = broadOrder * std::arg(section) - delayAtCf + 2 * std::numbers::pi * p.broadLagCycles;
    c.broadInputRe = 2 * p.broadGain * (h * h * h) * std::cos(phaseAtCf);
    c.broadInputIm = -(2 * p.broadGain * (h * h * h) * std::sin(phaseAtCf));
    c.delaySamples = static_cast<std::size_t>(std::lround(p.delaySeconds / samplePeriod));
    return c;
}

}  // namespace

}  // namespace quorvex::periphery
