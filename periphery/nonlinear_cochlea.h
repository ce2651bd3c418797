// The nonlinear cochlear filter at one CF: a dual-resonance filter in the manner of
// Meddis, O'Mard and Lopez-Poveda (2001, J. Acoust. Soc. Am. 109:2852-2861) and Lopez-Poveda
// and Meddis (2001, J. Acoust. Soc. Am. 110:3107-3118), two paths summed:
//
//   sharp path: a second-order complex gammatone at CF, a gain set by that filter's own
//     envelope e and the broad path's envelope b, then a fourth-order complex gammatone at
//     CF (the same pole). The gain is 1 for small envelopes and falls as e^(-3/4) above
//     the knee:
//       gain = (1 + (e / knee)^2 + (b / broadKnee)^4)^(-3/8),
//     so the path's output grows as e^(1/4) there: 0.25 dB per dB at CF, the basilar
//     membrane's compression at high CF (Ruggero et al., 1997, J. Acoust. Soc. Am.
//     101:2151-2163). The gain follows the envelopes, not the waveform, so it makes no
//     harmonics of the carrier to alias at the model's rate. A second tone raises them
//     and so lowers the gain for a tone at CF: two-tone suppression, by a tone above CF
//     through the first filter, and by a tone well below CF through the broad path, whose
//     envelope counts to the fourth power, so that the gain falls twice as fast with a
//     low suppressor's level as with a high one's, as suppression from below CF grows
//     faster in the cat (Delgutte, 1990, J. Acoust. Soc. Am. 87:791-809). (Through the
//     whole chain a low suppressor also drives the fibre through the broad path, and
//     mostly that is what shows: see the README.)
//   broad path: a third-order complex gammatone, broader and below CF, linear, with a
//     gain well below the sharp path's at low level. It is what the fibre hears far below
//     CF (the tuning curve's tail) and what takes over at high levels, where the sharp
//     path is compressed: so at the highest levels the best frequency moves below CF.
//     Its complex gain turns its phase at CF to the sharp path's (zero), so that at CF the
//     two paths add, never cancel, at every level: the filter's response at CF grows with
//     level and its phase there does not move.
//
// Both paths take the sound after a pure delay, the cochlea's travel time to the CF's
// place and the synapse's and nerve's fixed delay.
//
// Every section is w[n] = g x[n] + p w[n - 1] with p = r e^(i 2 pi f T) and g = 1 - r
// (unit gain at f), its radius solved so that the digital filter itself is 10 dB down at
// the bandwidth's edges (cochlear_filter.h): the same bandwidth in Hz at every model rate.
#pragma once

#include <cmath>
#include <cstddef>

#include "periphery/front_end.h"

namespace quorvex::periphery {

inline constexpr int sharpFirstOrder = 2;
inline constexpr int sharpSecondOrder = 4;
inline constexpr int broadOrder = 3;

// What the filter at one CF is, in the units the papers give.
struct NonlinearCochleaParameters {
    double cfHz;                // the sharp path's centre
    double sharpBandwidthHz;    // the sharp path's 10-dB bandwidth at low level (both filters, order 6)
    double firstWidthRatio;     // the first filter's width against the second's
    double firstCfHz;           // the first filter's centre
    double kneePa;              // the envelope (Pa at CF) at which the sharp path's gain starts to fall
    double broadKneePa;         // the broad path's envelope (at its own unit gain) at which it starts to lower it
    double broadCfHz;           // the broad path's centre
    double broadBandwidthHz;    // its own 10-dB bandwidth (order 3)
    double broadGain;           // its gain at broadCfHz, re the sharp path's at low level
    double delaySeconds;        // travel time and the fixed synaptic and neural delay
    // An impaired ear's outer-hair-cell loss: how much of the active gain at CF is taken
    // away, dB, 0 (the normal ear) to activeGainDb (the sharp path gone).
    double activeGainLossDb = 0;
};

// The calibrated filter at cf for the species.
NonlinearCochleaParameters nonlinearCochleaParameters(Species species, double cf);

// The active gain at CF, dB: how much stronger the two paths' sum is at CF for soft tones
// than the broad path alone, at the model's rate; the most an outer-hair-cell loss can
// take away there.
double activeGainDb(const NonlinearCochleaParameters& parameters, double samplePeriod);

// The coefficients. With an activeGainLossDb of L the sharp path's input is scaled by
// the factor that leaves the sum at CF L dB below its normal value for soft tones,
// (1 + b) 10^(-L/20) - b with b the broad path's gain at CF: its envelope, and with it
// the knee of its compression and its suppression, then lie L dB higher in sound level.
struct NonlinearCochleaCoefficients {
    double sharpPoleRe = 0, sharpPoleIm = 0;    // the first filter's pole
    double secondPoleRe = 0, secondPoleIm = 0;  // the second filter's
    double sharpInputRe = 0, sharpInputIm = 0;  // 2 (1 - r)^2 over the first filter's complex gain at CF: the first filter's gains, and the 2 that makes its envelope the tone's amplitude
    double sharpSecondGain = 0;    // (1 - r)^4, the second filter's gains, applied with the compressive gain
    double inverseKneeSquared = 0; // 1 / knee^2
    double inverseBroadKneeSquared = 0;  // 1 / (broadKnee broadGain)^2, the broad path's output carrying its gain
    double broadPoleRe = 0, broadPoleIm = 0;
    double broadInputRe = 0, broadInputIm = 0;  // 2 broadGain (1 - r)^3 e^(-i phase at CF)
    std::size_t delaySamples = 0;
};

NonlinearCochleaCoefficients nonlinearCochleaCoefficients(const NonlinearCochleaParameters& parameters,
                                                          double samplePeriod);

namespace detail {

// A complex value as its real and imaginary parts side by side, so that a section's two
// parts are computed by the same instructions at once.
typedef double ComplexPair __attribute__((vector_size(2 * sizeof(double))));

}  // namespace detail

struct NonlinearCochleaState {
    detail::ComplexPair first[sharpFirstOrder]{};
    detail::ComplexPair second[sharpSecondOrder]{};
    detail::ComplexPair broad[broadOrder]{};
};

namespace detail {

// w = in + p w: (in.re + (p.re w.re - p.im w.im), in.im + (p.re w.im + p.im w.re)), the
// subtraction as the addition of (-p.im) w.im, which rounds the same.
template <int order>
inline void complexSections(double poleRe, double poleIm, ComplexPair* state, ComplexPair& in) {
    const ComplexPair poleReal = {poleRe, poleRe};
    const ComplexPair poleImaginary = {-poleIm, poleIm};
    for (int k = 0; k < order; ++k) {
        const ComplexPair swapped = {state[k][1], state[k][0]};
        in = in + (poleReal * state[k] + poleImaginary * swapped);
        state[k] = in;
    }
}

}  // namespace detail

// One sample (Pa at the cochlea's input, already delayed) through both paths; returns
// the real part of their sum, Pa at CF, and sets `imaginary` to its imaginary part (the
// sum is nearly analytic: its phase turns at about CF from one sample to the next).
inline double nonlinearCochleaStep(const NonlinearCochleaCoefficients& c, NonlinearCochleaState& s, double x,
                                   double& imaginary) {
    detail::ComplexPair sharp = {c.sharpInputRe * x, c.sharpInputIm * x};
    detail::complexSections<sharpFirstOrder>(c.sharpPoleRe, c.sharpPoleIm, s.first, sharp);
    detail::ComplexPair broad = {c.broadInputRe * x, c.broadInputIm * x};
    detail::complexSections<broadOrder>(c.broadPoleRe, c.broadPoleIm, s.broad, broad);
    // u^(-3/8) by three square roots: u^(1/4) u^(1/8) = u^(3/8).
    const double broadSquared = (broad[0] * broad[0] + broad[1] * broad[1]) * c.inverseBroadKneeSquared;
    const double u = 1 + (sharp[0] * sharp[0] + sharp[1] * sharp[1]) * c.inverseKneeSquared +
                     broadSquared * broadSquared;
    const double quarter = std::sqrt(std::sqrt(u));
    const double eighth = std::sqrt(quarter);
    const double gain = c.sharpSecondGain / (quarter * eighth);
    sharp = sharp * gain;
    detail::complexSections<sharpSecondOrder>(c.secondPoleRe, c.secondPoleIm, s.second, sharp);
    imaginary = sharp[1] + broad[1];
    return sharp[0] + broad[0];
}

inline double nonlinearCochleaStep(const NonlinearCochleaCoefficients& c, NonlinearCochleaState& s, double x) {
    double imaginary;
    return nonlinearCochleaStep(c, s, x, imaginary);
}

}  // namespace quorvex::periphery
