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
//     It hears the sound two cycles of CF later than the sharp path, and its complex gain
//     turns its phase at CF to a tenth of a cycle behind the sharp path's (zero): at CF the
//     two paths add, never cancel, at every level, and the filter's phase at CF falls
//     behind by at most that tenth as the broad path takes over; away from CF the later
//     path's phase turns faster with frequency than the sharp path's, so that as it takes
//     over the phase below CF moves ahead and above CF falls behind, as a low-CF fibre's
//     preferred phase does with level (Anderson, Rose, Hind and Brugge, 1971, J. Acoust.
//     Soc. Am. 49:1131-1139).
//
// Both paths take the sound after a pure delay, the cochlea's travel time to the CF's
// place and the synapse's and nerve's fixed delay; the broad path's two cycles more are a
// delay line of its own (NonlinearCochleaDelayLine).
//
// Every section is w[n] = g x[n] + p w[n - 1] with p = r e^(i 2 pi f T) and g = 1 - r
// (unit gain at f), its radius solved so that the digital filter itself is 10 dB down at
// the bandwidth's edges (cochlear_filter.h): the same bandwidth in Hz at every model rate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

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
    double broadDelaySeconds;   // how much later than the sharp path it hears the sound
    double broadLagCycles;      // its phase at CF behind the sharp path's, cycles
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
// the factor s that leaves the sum at CF L dB below its normal value for soft tones,
// |s A + B| = |A + B| 10^(-L/20) with A and B the sharp and broad paths' responses at CF
// (B a little behind A in phase): its envelope, and with it the knee of its compression
// and its suppression, then lie L dB higher in sound level.
struct NonlinearCochleaCoefficients {
    double sharpPoleRe = 0, sharpPoleIm = 0;    // the first filter's pole
    double secondPoleRe = 0, secondPoleIm = 0;  // the second filter's
    double sharpInputRe = 0, sharpInputIm = 0;  // 2 (1 - r)^2 over the first filter's complex gain at CF: the first filter's gains, and the 2 that makes its envelope the tone's amplitude
    double sharpSecondGain = 0;    // (1 - r)^4, the second filter's gains, applied with the compressive gain
    double inverseKneeSquared = 0; // 1 / knee^2
    double inverseBroadKneeSquared = 0;  // 1 / (broadKnee broadGain)^2, the broad path's output carrying its gain
    double broadPoleRe = 0, broadPoleIm = 0;
    double broadInputRe = 0, broadInputIm = 0;  // 2 broadGain (1 - r)^3 e^(-i (phase at CF, its delay's and lag's))
    std::size_t delaySamples = 0;
    std::size_t broadDelaySamples = 0;  // the broad path's delay behind the sharp path's
};

NonlinearCochleaCoefficients nonlinearCochleaCoefficients(const NonlinearCochleaParameters& parameters,
                                                          double samplePeriod);

namespace detail {

// A complex value as its real and imaginary parts side by side, so that a section's two
// parts are computed by the same instructions at once.
typedef double ComplexPair __attribute__((vector_size(2 * sizeof(double))));

}  // namespace detail

// The broad path's delay behind the sharp path: push(x) gives the sample pushed
// `samples` before it (0 before the first of them). The samples are kept in one line,
// the delay's worth before the newest, so that a block's delayed samples lie together
// and are read in place; when the line is full its last delay's worth moves to its
// start (once every `room` samples).
class NonlinearCochleaDelayLine {
public:
    static constexpr std::size_t room = 4096;

    explicit NonlinearCochleaDelayLine(std::size_t samples = 0)
        : line_(samples + room, 0.0), delay_(samples), end_(samples) {}
    double push(double x) { return *push(&x, 1); }
    // Pushes count (at most `room`) samples of in; returns where the count samples each
    // `samples` before them lie, valid until the next push.
    const double* push(const double* in, std::size_t count) {
        if (end_ + count > line_.size()) {
            std::copy(line_.begin() + static_cast<std::ptrdiff_t>(end_ - delay_),
                      line_.begin() + static_cast<std::ptrdiff_t>(end_), line_.begin());
            end_ = delay_;
        }
        std::copy(in, in + count, line_.begin() + static_cast<std::ptrdiff_t>(end_));
        const double* delayed = line_.data() + (end_ - delay_);
        end_ += count;
        return delayed;
    }
    void clear() {
        std::fill(line_.begin(), line_.end(), 0.0);
        end_ = delay_;
    }

private:
    std::vector<double> line_;
    std::size_t delay_ = 0;
    std::size_t end_ = 0;  // one past the newest sample
};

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

// One sample (Pa at the cochlea's input, already delayed; the broad path's, xBroad, its
// delay line's) through both paths; returns the real part of their sum, Pa at CF, and
// sets `imaginary` to its imaginary part (the sum is nearly analytic: its phase turns at
// about CF from one sample to the next). Always inlined: the channel's loop over a
// block keeps the state in registers only when the step is part of it.
[[gnu::always_inline]] inline double nonlinearCochleaStep(const NonlinearCochleaCoefficients& c,
                                                          NonlinearCochleaState& s, double x, double xBroad,
                                                          double& imaginary) {
    detail::ComplexPair sharp = {c.sharpInputRe * x, c.sharpInputIm * x};
    detail::complexSections<sharpFirstOrder>(c.sharpPoleRe, c.sharpPoleIm, s.first, sharp);
    detail::ComplexPair broad = {c.broadInputRe * xBroad, c.broadInputIm * xBroad};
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

// One sample through both paths, the broad path's through its delay line.
inline double nonlinearCochleaStep(const NonlinearCochleaCoefficients& c, NonlinearCochleaState& s,
                                   NonlinearCochleaDelayLine& line, double x) {
    double imaginary;
    return nonlinearCochleaStep(c, s, x, line.push(x), imaginary);
}

}  // namespace quorvex::periphery
