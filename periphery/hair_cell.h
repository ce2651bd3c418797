// The inner hair cell at one CF: the cochlear filter's output (pascals at CF) through an
// asymmetric, saturating transducer and then a low-pass that limits phase locking,
// giving the cell's potential in volts as the synapse takes it.
//
// Transducer: the open probability of the cell's transduction channels is a first-order
// Boltzmann function of the bundle's deflection (the textbook form since Hudspeth and
// Corey, 1977, and Crawford, Evans and Fettiplace, 1989), with some channels open at
// rest, and the potential follows the change of that probability:
//   V(x) = transducerRangeV (B(x) - restOpenProbability),
//   B(x) = 1 / (1 + (1 / restOpenProbability - 1) e^(-x)),  x = input / transducerScalePa.
// So V(0) = 0 (silence leaves the synapse at rest), the response is linear for small
// inputs, and saturates at transducerRangeV (1 - restOpenProbability) when depolarised
// and at -transducerRangeV restOpenProbability when hyperpolarised: asymmetric, so a tone
// at CF gives a mean (DC) depolarisation as well as a cycle-by-cycle one (AC).
//
// Low-pass: lowPassOrder identical first-order sections with corner lowPassCornerHz, unit
// gain at 0 Hz: the cell's membrane and the synapse's own speed smooth the cycle-by-cycle
// potential at high frequencies (Palmer and Russell, 1986, Hear. Res. 24:1-15), so that
// phase locking in the nerve falls above 1 to 2 kHz and is gone by 5 kHz as Johnson
// (1980, J. Acoust. Soc. Am. 68:1115-1122) measured in cat; Weiss and Rose (1988, Hear.
// Res. 33:175-180) describe that fall by such a cascade.
//
// The four numbers are calibrated through the whole chain, front end to synapse to
// spikes, against cat auditory-nerve data (thresholds, rates, dynamic ranges and phase
// locking; see the front end's calibration test and the README).
#pragma once

#include <cmath>
#include <span>

namespace quorvex::periphery {

struct HairCellConstants {
    double transducerScalePa;     // the input at CF (Pa) for one unit of x
    double restOpenProbability;   // B(0)
    double transducerRangeV;      // V spans transducerRangeV over B from 0 to 1
    double lowPassCornerHz;
    int lowPassOrder;
};

inline constexpr HairCellConstants hairCell{
    .transducerScalePa = 0.02,
    .restOpenProbability = 0.4,
    .transducerRangeV = 0.4,
    .lowPassCornerHz = 2500.0,
    .lowPassOrder = 7,
};

inline constexpr int largestLowPassOrder = 8;

// The transducer's fixed coefficients.
struct Transducer {
    double inverseScale;   // 1 / transducerScalePa
    double closedRatio;    // 1 / restOpenProbability - 1
    double rangeV;
    double restOffsetV;    // transducerRangeV restOpenProbability
};
Transducer makeTransducer(const HairCellConstants& constants);

inline double transduce(const Transducer& t, double inputPa) {
    // exp of a large negative deflection overflows to Inf, and the ratio gives 0: the
    // channels all closed, with no NaN.
    return t.rangeV / (1 + t.closedRatio * std::exp(-(inputPa * t.inverseScale))) - t.restOffsetV;
}

// One first-order section's smoothing factor, y += alpha (x - y).
double lowPassAlpha(double cornerHz, double samplePeriod);

}  // namespace quorvex::periphery
