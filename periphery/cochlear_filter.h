// The cochlear filter at one CF: a fourth-order gammatone made as a cascade of four
// identical first-order complex sections, w[n] = g x[n] + p w[n - 1] with the pole
// p = r e^(i 2 pi cf T) and g = 1 - r. At CF each section's gain is exactly 1, and the
// filter's output, 2 Re w, follows a tone at CF with unit gain. Each section is a single
// complex pole of radius r < 1, so the cascade is stable at any CF and sample rate (no
// high-order real polynomial whose roots crowd at low CF).
//
// Bandwidths, as the 10-dB bandwidth of the filter (the pole radius is solved so that
// the digital filter's own response is 10 dB down at cf +- BW10 / 2):
//   cat:   BW10 = cf / Q10, with Q10 = 10^(0.4708 log10(cf / 1 kHz) + 0.4664), the fit of
//          Miller, Schilling, Franck and Young (1997, J. Acoust. Soc. Am. 101:3602-3616)
//          to the Q10 of cat auditory-nerve fibres' tuning curves (2.93 at 1 kHz, 5.6 at
//          4 kHz, 7.8 at 8 kHz);
//   human: the equivalent rectangular bandwidth of Glasberg and Moore (1990, Hear. Res.
//          47:103-138), ERB = 24.7 (4.37 cf / 1 kHz + 1) Hz, turned into the 10-dB
//          bandwidth of a fourth-order gammatone of that ERB:
//          BW10 = 2 sqrt(10^(1/4) - 1) b with b = ERB / (pi 6! / (2^6 (3!)^2)).
#pragma once

#include <span>

#include "periphery/front_end.h"

namespace quorvex::periphery {

inline constexpr int gammatoneOrder = 4;

// The cat's Q10 at cf by the fit above.
double catQ10(double cf);
// The 10-dB bandwidth in Hz of the species' filter at cf.
double tenDbBandwidth(Species species, double cf);

struct GammatoneCoefficients {
    double poleRe = 0, poleIm = 0;  // p = r e^(i 2 pi cf T)
    double inputGain = 0;           // 2 g^4 = 2 (1 - r)^4: the four sections' gains and the output's 2, applied once at the input
};

// The radius r of the pole of `order` identical sections w[n] = (1 - r) x[n] + p w[n - 1]
// whose cascade is 10 dB down at +- bw10 / 2 (Hz) from the pole's frequency, at samplePeriod.
double tenDbPoleRadius(int order, double bw10, double samplePeriod);

// The coefficients of the filter at cf with a 10-dB bandwidth bw10 (Hz), at samplePeriod.
GammatoneCoefficients gammatoneCoefficients(double cf, double bw10, double samplePeriod);

// The evolving state: the four sections' complex outputs (without their gains, which the
// input carries).
struct GammatoneState {
    double re[gammatoneOrder]{};
    double im[gammatoneOrder]{};
};

// One sample through the cascade; returns 2 Re of the last section (the 2 is in the input
// gain, exactly: a factor of 2 changes no bit but the exponent).
inline double gammatoneStep(const GammatoneCoefficients& c, GammatoneState& s, double x) {
    double inRe = c.inputGain * x;
    double inIm = 0;
    for (int k = 0; k < gammatoneOrder; ++k) {
        const double re = inRe + (c.poleRe * s.re[k] - c.poleIm * s.im[k]);
        const double im = inIm + (c.poleRe * s.im[k] + c.poleIm * s.re[k]);
        s.re[k] = re;
        s.im[k] = im;
        inRe = re;
        inIm = im;
    }
    return s.re[gammatoneOrder - 1];
}

}  // namespace quorvex::periphery
