// The inner hair cell at one CF: the cochlear filter's output (pascals at CF) through an
// asymmetric, saturating transducer and then a low-pass that limits phase locking,
// giving the cell's potential in volts as the synapse takes it.
//
// Transducer: the potential grows with the deflection linearly for small inputs and
// logarithmically for large ones, and compresses harder on the hyperpolarising side:
//   V(z) = transducerGainV ln(1 + z)                    for z >= 0,
//   V(z) = -transducerGainV ln(1 + gamma |z|) / gamma   for z < 0,
//   z = input / transducerScalePa, gamma = hyperpolarisingCompression.
// V(0) = 0, so silence leaves the synapse at rest. The asymmetry (the textbook hair-cell
// transducer's: more of the channels can open than can close, Hudspeth and Corey, 1977;
// Russell and Sellick, 1978) gives a tone a mean (DC) depolarisation as well as a
// cycle-by-cycle (AC) one; the DC grows as the square of the input while the input is
// small and as its logarithm above transducerScalePa. The logarithmic growth stands for
// the compression of the living cochlea too (about 0.2 to 0.5 dB per dB at CF between 30
// and 90 dB SPL, Ruggero et al., 1997, J. Acoust. Soc. Am. 101:2151-2163), which the
// linear gammatone lacks: it gives low-spontaneous-rate fibres their wide dynamic range
// and keeps the potential within about 0.6 V up to 140 dB SPL.
//
// Low-pass: lowPassOrder identical first-order sections with corner lowPassCornerHz, unit
// gain at 0 Hz: the cell's membrane smooths the cycle-by-cycle potential at high
// frequencies (Palmer and Russell, 1986, Hear. Res. 24:1-15), so that phase locking in the
// nerve falls above 1 to 2 kHz and is gone by 5 kHz as Johnson (1980, J. Acoust. Soc. Am.
// 68:1115-1122) measured in cat; Weiss and Rose (1988, Hear. Res. 33:175-180) describe
// that fall by such a cascade of first-order low-passes.
//
// The numbers are calibrated through the whole chain, front end to synapse to spikes,
// against cat auditory-nerve data: thresholds, rates at 80 dB SPL, dynamic ranges, phase
// locking and tuning (python/tests/test_calibration.py, and the README's calibration
// figure).
#pragma once

#include <cmath>
#include <span>

namespace quorvex::periphery {

struct HairCellConstants {
    double transducerScalePa;       // the input at CF (Pa) where the compression sets in
    double transducerGainV;         // V per unit of the compressed input
    double hyperpolarisingCompression;  // how much harder the hyperpolarising side compresses (> 1)
    double lowPassCornerHz;
};

// The low-pass's sections, fixed so that the loop over them unrolls: after the linear
// cochlea, and after the nonlinear one.
inline constexpr int lowPassOrder = 7;
inline constexpr int nonlinearLowPassOrder = 3;

inline constexpr HairCellConstants hairCell{
    .transducerScalePa = 0.0025,
    .transducerGainV = 0.05,
    .hyperpolarisingCompression = 4.0,
    .lowPassCornerHz = 3000.0,
};

// The hair cell behind the nonlinear cochlea, whose compression at CF the cochlea makes
// itself; its numbers calibrated through the whole chain as the linear one's are.
inline constexpr HairCellConstants nonlinearHairCell{
    .transducerScalePa = 0.008,
    .transducerGainV = 0.16,
    .hyperpolarisingCompression = 7.0,
    .lowPassCornerHz = 2000.0,
};

// The transducer's fixed coefficients.
struct Transducer {
    double inverseScale;           // 1 / transducerScalePa
    double gainV;
    double hyperpolarising;        // gamma
    double hyperpolarisingGainV;   // gainV / gamma
};
Transducer makeTransducer(const HairCellConstants& constants);

// V(z) = gainV ln(1 + z) for z >= 0 and -gainV ln(1 + gamma |z|) / gamma for z < 0,
// z = input / transducerScalePa. The two sides are chosen by selects, not a branch, so a
// tone at high CF costs no mispredicted jumps; ln(1 + a) rather than log1p(a), as fast
// as a plain logarithm and exact at 0 (a relative error below 1e-16 / a for tiny a, far
// below any potential that matters). transduceScaled takes z itself.
inline double transduceScaled(const Transducer& t, double z) {
    const bool depolarising = z >= 0;
    const double a = depolarising ? z : -(t.hyperpolarising * z);
    const double gain = depolarising ? t.gainV : -t.hyperpolarisingGainV;
    return gain * std::log(1 + a);
}
inline double transduce(const Transducer& t, double inputPa) { return transduceScaled(t, inputPa * t.inverseScale); }

// The transducer's mean over `count` instants z[0..count) (each already scaled): where
// they all lie on one side, the sum of their logarithms is taken as the logarithm of
// their product, one logarithm rather than `count` (within a few roundings of the sum;
// the product of at most eight factors of 1 + a stays far inside a double's range for
// any sound the front end takes); where they straddle 0, each instant's own.
inline double meanTransduced(const Transducer& t, const double* z, int count) {
    int depolarising = 0;
    double product = 1;
    for (int m = 0; m < count; ++m) {
        depolarising += z[m] >= 0;
        product *= 1 + (z[m] >= 0 ? z[m] : -(t.hyperpolarising * z[m]));
    }
    double sum;
    if (depolarising == count) {
        sum = t.gainV * std::log(product);
    } else if (depolarising == 0) {
        sum = -t.hyperpolarisingGainV * std::log(product);
    } else {
        sum = 0;
        for (int m = 0; m < count; ++m) sum += transduceScaled(t, z[m]);
    }
    return sum / count;
}

// The low-pass: `order` identical first-order sections, each
// y[n] = keep y[n - 1] + alpha x[n] with keep = 1 - alpha = e^(-2 pi corner T): unit gain
// at 0 Hz. The sections run without their alpha, w[n] = keep w[n - 1] + x[n], and the
// product of the alphas multiplies the last one's output.
struct LowPass {
    double keep;
    double alphaOfAll;  // alpha^order
};
LowPass lowPassOf(double cornerHz, double samplePeriod, int order = lowPassOrder);

// The nonlinear cochlea's low-pass: nonlinearLowPassOrder identical matched first-order
// sections, y[n] = keep y[n - 1] + b0 x[n] + b1 x[n - 1], keep = e^(-2 pi corner T), with
// the analogue section's gain at 0 Hz (1) and at the Nyquist frequency (middle_ear.h's
// matched design): within about 1% of the analogue gain at every frequency, so that the
// phase locking it leaves is the same at every model rate.
struct MatchedLowPass {
    double keep, b0, b1;
};
MatchedLowPass matchedLowPassOf(double cornerHz, double samplePeriod);

// A section of the same form with unit gain at 0 Hz and the gain `gain` at frequencyHz
// (the pole kept): what a channel uses so that at its CF, where its phase locking and,
// near threshold, most of its drive lie, the sections' gain is the analogue one's at
// every model rate. Its numerator is solved from
//   |b0 + b1 e^(-iw)|^2 = 2 (1 - cos w) (b0^2 - (1 - keep) b0) + (1 - keep)^2,
// b0 + b1 = 1 - keep, taking the root nearer the matched design. A gain below the
// least such a section can have at that frequency gives the matched design.
MatchedLowPass lowPassWithGainAt(double cornerHz, double samplePeriod, double frequencyHz, double gain);

}  // namespace quorvex::periphery
