// The middle ear: a fixed linear filter per species from the ear-canal pressure to the
// pressure that drives the cochlea, a cascade of first- and second-order sections made
// from analogue corners by the bilinear transform (corners prewarped), normalised to unit
// gain at 1 kHz. The absolute gain of the middle ear is part of the transducer's
// calibrated scale (hair_cell.h), so only the shape over frequency is here.
//
// Where the shapes come from (published middle-ear transfer data):
//   cat:   the stapes velocity per ear-canal pressure of Guinan and Peake (1967, J.
//          Acoust. Soc. Am. 41:1237-1261) and the scala-vestibuli pressure gain of
//          Nedzelnitsky (1980, J. Acoust. Soc. Am. 68:1676-1689): rising at about
//          6 dB/octave below about 0.6 kHz, broadly flat from there to about 5 kHz,
//          falling gently above (3 dB down at 8 kHz, about 6 dB/octave further up);
//   human: the middle-ear pressure gain of Puria, Peake and Rosowski (1997, J. Acoust.
//          Soc. Am. 101:2754-2770) and Aibara et al. (2001, Hear. Res. 152:100-109): a
//          broad peak near 1 kHz, rising at about 6 dB/octave below it and falling at
//          about 6 dB/octave above it.
// The shapes are coarse: two or three corners each, not the curves' ripples.
#pragma once

#include <span>
#include <vector>

#include "periphery/front_end.h"

namespace quorvex::periphery {

// One analogue corner of a species' middle ear.
struct MiddleEarCorner {
    enum class Kind { highPass1, lowPass1, lowPass2 } kind;
    double frequencyHz;
    double quality;  // lowPass2 only
};

// The corners of a species' middle ear (the constants above).
std::span<const MiddleEarCorner> middleEarCorners(Species species);

// One second-order section, direct form II transposed: y = b0 x + s1; s1 = b1 x - a1 y + s2;
// s2 = b2 x - a2 y.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The sections of a species' middle ear at a sample period, unit gain at 1 kHz. A corner
// at or above 0.45 of the sample rate is left out (the model's rate cannot hold it).
// Each first-order corner is made by the bilinear transform with the corner prewarped:
// exact at the corner, but squeezing everything above toward the Nyquist frequency, so
// that at 100 kHz the cat's low-pass at 8 kHz is 11% lower at 20 kHz than the analogue
// one (and than at 400 kHz). The linear cochlea keeps these, as it was calibrated with them.
std::vector<Biquad> middleEarFilter(Species species, double samplePeriod);

// The same middle ear made to hang on the model's rate as little as can be: each
// first-order corner a one-pole section with the analogue pole e^(-2 pi f T) (impulse
// invariance), and after them all one zero-phase correction, a symmetric FIR of
// 2 correctionTaps + 1 taps fitted by least squares to the analogue cascade's gain over
// 0 to 0.42 of the sample rate (exact at 0 Hz): within 0.15% of the analogue gain up to
// 20 kHz at 100 kHz. The nonlinear cochlea's front end takes it.
inline constexpr int correctionTaps = 3;
struct RateTrueMiddleEar {
    std::vector<Biquad> sections;
    double correction[correctionTaps + 1]{};  // c0, c1 = c-1, ...
};
RateTrueMiddleEar rateTrueMiddleEar(Species species, double samplePeriod);

// The sound through the rate-true middle ear, in place, from rest.
void filterInPlace(const RateTrueMiddleEar& middleEar, std::span<double> signal);

// |H| of the sections at frequency f (Hz).
double biquadGain(std::span<const Biquad> sections, double frequencyHz, double samplePeriod);

// The sound through the sections, in place, from rest.
void filterInPlace(std::span<const Biquad> sections, std::span<double> signal);
// The next samples of a sound through the sections, in place, from where they stopped:
// state holds each section's two values (2 x sections.size(), zeros at rest), carried
// from one block to the next, so that blocks give what the whole sound does.
void filterOn(std::span<const Biquad> sections, std::span<double> state, std::span<double> signal);

}  // namespace quorvex::periphery
