// A hearing loss: how much an impaired ear's outer and inner hair cells have lost at each
// CF, as a plain value that a front end carries (FrontEndSettings::hearingLoss), so that
// each ear of a listener can carry its own.
//
// It is given in one of two forms, each a few frequencies with a loss in dB at each:
//   - an audiogram: the threshold shift at each frequency (for the cat, dB of shift from
//     the normal ear; for the human, dB HL, which is the same shift from the normal
//     listener's threshold). At each CF the shift is split: ohcFraction of it (two thirds
//     by default) goes to the outer hair cells, up to the most they can lose there, and
//     the rest to the inner hair cells;
//   - the two losses apart: an outer-hair-cell loss and an inner-hair-cell loss, each at
//     its own frequencies (either may be left empty: no loss of that kind).
// Between the frequencies given a loss is interpolated linearly in log frequency; below
// the lowest and above the highest it keeps the end value.
//
// What the losses do to the front end at a CF:
//   - an outer-hair-cell loss of L dB takes L dB of the nonlinear cochlea's active gain at
//     CF away (nonlinear_cochlea.h): its sharp, compressive path is turned down until the
//     two paths' sum at CF is L dB weaker for soft tones. As L grows the sharp path's
//     compression starts at higher levels, its suppression needs stronger suppressors, and
//     at the whole active gain it is gone: the broad path alone is left, linear, broadly
//     tuned below CF, without suppression. The linear cochlea has no active gain, so an
//     outer-hair-cell loss with it is refused (quorvex:hearingLoss:needsNonlinearCochlea);
//   - an inner-hair-cell loss of L dB raises every threshold of the fibre by L dB and
//     keeps its tuning curve's shape: the channel answers a sound as the normal one does
//     the sound L dB softer. The transducer is made L dB less sensitive (its input scaled
//     by 10^(-L/20)) and the nonlinear cochlea's knees are raised by L dB with it, so that
//     its compression and suppression start as far above the raised threshold as above
//     the normal one. (With the knees left in place, a raised threshold that reaches the
//     compression costs up to 4 dB of sound for each dB of sensitivity lost, and the
//     tuning curve's flanks near the tip rise by more than its tip.)
// A front end without a loss (every curve empty) runs exactly the normal ear's
// arithmetic, and a loss of 0 dB at a CF changes no coefficient there.
//
// Errors (HostError, checkHearingLoss), each naming the value:
//   quorvex:hearingLoss:frequency       a frequency outside 80 Hz to 40 kHz (or NaN)
//   quorvex:hearingLoss:order           frequencies not strictly ascending (unsorted or repeated)
//   quorvex:hearingLoss:lengths         not one loss per frequency
//   quorvex:hearingLoss:loss            a loss below 0 dB, NaN, or above the largest the model
//                                       can represent at that frequency (named)
//   quorvex:hearingLoss:ohcFraction     ohcFraction outside 0 to 1
//   quorvex:hearingLoss:twoForms        an audiogram and losses apart, both given
//   quorvex:hearingLoss:needsNonlinearCochlea  an outer-hair-cell loss with the linear cochlea
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

enum class Species;
enum class Cochlea;

// A loss in dB at each of a few frequencies (Hz), ascending.
struct LossCurve {
    std::vector<double> frequenciesHz;
    std::vector<double> lossDb;

    bool empty() const { return frequenciesHz.empty() && lossDb.empty(); }
    friend bool operator==(const LossCurve&, const LossCurve&) = default;
};

struct HearingLoss {
    LossCurve audiogram;                // threshold shift: cat dB, human dB HL
    double ohcFraction = 2.0 / 3.0;     // of the audiogram, to the outer hair cells
    LossCurve outerHairCellLossDb;      // or the two apart
    LossCurve innerHairCellLossDb;

    // No loss given: the normal ear.
    bool normal() const { return audiogram.empty() && outerHairCellLossDb.empty() && innerHairCellLossDb.empty(); }
    friend bool operator==(const HearingLoss&, const HearingLoss&) = default;
};

// The most an inner hair cell can lose in the model, dB: 120 dB less sensitive, a
// transducer no sound within the front end's levels (up to 140 dB SPL) brings to a
// normal fibre's threshold.
inline constexpr double largestInnerHairCellLossDb = 120.0;

// The most the outer hair cells can lose at cf, dB: the nonlinear cochlea's whole active
// gain there, how much stronger its response at CF is to soft tones than the broad
// path's alone. 0 for the linear cochlea.
double largestOuterHairCellLossDb(Species species, Cochlea cochlea, double cf, double samplePeriod);

// The two losses at one CF, dB.
struct HairCellLoss {
    double outerDb = 0;
    double innerDb = 0;
};

// The losses at cf: interpolated from the curves given, the audiogram split there.
HairCellLoss hairCellLossAt(const HearingLoss& loss, Species species, Cochlea cochlea, double cf,
                            double samplePeriod);

// Refuses (HostError, above) a loss no front end can run, whatever its species and
// cochlea: its frequencies, its order, losses below 0 dB, ohcFraction, the two forms.
void checkHearingLossForm(const HearingLoss& loss);

// Refuses (HostError, above) a loss this front end cannot run: checked before any work.
void checkHearingLoss(const HearingLoss& loss, Species species, Cochlea cochlea, double samplePeriod);

// The loss as text, the form result files record and the tool reads back: for example
// "audiogram 250:10,4000:50 ohcFraction 0.6666666666666666", or
// "ohc 4000:30 ihc 1000:10,4000:20"; "" for the normal ear.
std::string hearingLossText(const HearingLoss& loss);

// "FREQ:DB,FREQ:DB,..." as a curve (the tool's --audiogram, and hearingLossText's parts);
// a malformed list is HostError quorvex:hearingLoss:syntax naming it. Its values are
// checked by checkHearingLoss.
LossCurve lossCurveNamed(std::string_view text, std::string_view what);

}  // namespace quorvex
