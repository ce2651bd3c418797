/*
 * Turns a listener's hearing loss into outer- and inner-hair-cell losses in dB at one CF, refuses
 * losses the model cannot run, and converts losses to and from text. The checks work in two
 * passes: the form check needs neither species nor cochlea, and the full check runs it first, then
 * holds each loss against limits that depend on both. hairCellLossAt interpolates without checking
 * anything, so a loss has to pass the checks before it gets there. Refusals are thrown as
 * HostError, and no state is kept between calls.
 */
#include "periphery/hearing_loss.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "periphery/front_end.h"
#include "periphery/nonlinear_cochlea.h"

namespace quorvex {

namespace {

// The frequency message in checkCurve spells these two limits out as text, so a change here needs
// the same change there.
constexpr double lowestFrequencyHz = 80.0;
constexpr double highestFrequencyHz = 40000.0;

// The shortest text that reads back as the same double.
std::string shortest(double value) {
    // The shortest form of a double takes at most 24 characters. to_chars writes no terminating
    // null, hence the string built from the two ends.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The loss at f: linear in log frequency between the points, the end values beyond them;
// 0 for an empty curve.
double lossAt(const LossCurve& curve, double f) {
    const std::vector<double>& fs = curve.frequenciesHz;
    if (fs.empty()) return 0;
    if (f <= fs.front()) return curve.lossDb.front();
    if (f >= fs.back()) return curve.lossDb.back();
    // The two returns above leave f strictly inside the curve, so upper is at least 1 and at most
    // the last index. With 1000:10 and 4000:30, f = 2000 gives w = ln 2 / ln 4 = 0.5 and a loss of
    // 20 dB.
    const std::size_t upper = static_cast<std::size_t>(std::upper_bound(fs.begin(), fs.end(), f) - fs.begin());
    const std::size_t lower = upper - 1;
    const double w = std::log(f / fs[lower]) / std::log(fs[upper] / fs[lower]);
    return curve.lossDb[lower] + w * (curve.lossDb[upper] - curve.lossDb[lower]);
}

// The largest audiogram value at a frequency whose outer hair cells can lose at most
// `outer` dB: its split leaves at most largestInnerHairCellLossDb to the inner hair cells.
double largestAudiogramDb(double outer, double fraction) {
    if (fraction <= 0) return largestInnerHairCellLossDb;
    // The outer share reaches its cap at a shift of outer / fraction. If the inner share is still
    // within its limit there, both can be filled: outer 30 and fraction 2/3 cap at 45 dB with 15
    // dB inner, so the most is 150 dB. A fraction of 1 always returns here, which keeps the
    // division below from being by zero.
    if (outer / fraction - outer <= largestInnerHairCellLossDb) return outer + largestInnerHairCellLossDb;
    // The inner limit is met before the outer cap: with outer 30 and fraction 0.1, the inner cells
    // take 0.9 of the shift and reach 120 dB at 133.3 dB.
    return largestInnerHairCellLossDb / (1 - fraction);
}

[[noreturn]] void refuse(const char* identifier, const std::string& message) { throw HostError(identifier, message + "\n"); }

// One curve's frequencies and losses, `what` naming it in the messages; `largest` gives
// the largest loss at a frequency.
template <class Largest>
void checkCurve(const LossCurve& curve, const char* what, Largest largest) {
    char line[400];
    // Comes first because the loops below index both vectors by the same i.
    if (curve.frequenciesHz.size() != curve.lossDb.size()) {
        std::snprintf(line, sizeof line, "%s must give one loss per frequency (%zu frequencies, %zu losses).", what,
                      curve.frequenciesHz.size(), curve.lossDb.size());
        refuse("quorvex:hearingLoss:lengths", line);
    }
    for (std::size_t i = 0; i < curve.frequenciesHz.size(); ++i) {
        const double f = curve.frequenciesHz[i];
        // Written as a negated range so that NaN, which fails every comparison, is refused too;
        // the order and loss tests do the same.
        if (!(f >= lowestFrequencyHz && f <= highestFrequencyHz)) {
            std::snprintf(line, sizeof line, "%s: frequency %g Hz must be between 80 Hz and 40 kHz.", what, f);
            refuse("quorvex:hearingLoss:frequency", line);
        }
        if (i > 0 && !(f > curve.frequenciesHz[i - 1])) {
            std::snprintf(line, sizeof line, "%s: frequencies must ascend, each given once (%g Hz follows %g Hz).",
                          what, f, curve.frequenciesHz[i - 1]);
            refuse("quorvex:hearingLoss:order", line);
        }
    }
    // A second loop, so that `largest` is called only once every frequency is known to be in range
    // and ascending.
    for (std::size_t i = 0; i < curve.frequenciesHz.size(); ++i) {
        const double f = curve.frequenciesHz[i];
        const double loss = curve.lossDb[i];
        const double most = largest(f);
        if (!(loss >= 0 && loss <= most)) {
            if (std::isinf(most)) {
                std::snprintf(line, sizeof line, "%s at %g Hz (= %g dB) must be 0 dB or more.", what, f, loss);
            } else {
                // The limit is rounded down to a tenth so that the value named is itself accepted:
                // 41.27 is shown as 41.2, where ordinary rounding would offer 41.3.
                std::snprintf(line, sizeof line,
                              "%s at %g Hz (= %g dB) must be between 0 dB and %.1f dB, the most the model can "
                              "represent there.",
                              what, f, loss, std::floor(most * 10) / 10);
            }
            refuse("quorvex:hearingLoss:loss", line);
        }
    }
}

std::string curveText(const LossCurve& curve) {
    std::string text;
    for (std::size_t i = 0; i < curve.frequenciesHz.size(); ++i) {
        if (i > 0) text += ',';
        text += shortest(curve.frequenciesHz[i]) + ':' + shortest(curve.lossDb[i]);
    }
    return text;
}

}  // namespace

double largestOuterHairCellLossDb(Species species, Cochlea cochlea, double cf, double samplePeriod) {
    if (cochlea != Cochlea::nonlinear) return 0;
    return periphery::activeGainDb(periphery::nonlinearCochleaParameters(species, cf), samplePeriod);
}

HairCellLoss hairCellLossAt(const HearingLoss& loss, Species species, Cochlea cochlea, double cf,
                            double samplePeriod) {
    HairCellLoss at;
    if (!loss.audiogram.empty()) {
        const double shift = lossAt(loss.audiogram, cf);
        if (shift > 0) {
            // With a shift of 30 dB and a fraction of 2/3 the outer cells take 20 and the inner
            // 10; if the active gain is only 15, each takes 15. Behind the linear cochlea the cap
            // is 0, and the whole shift goes to the inner cells.
            at.outerDb = std::min(loss.ohcFraction * shift, largestOuterHairCellLossDb(species, cochlea, cf, samplePeriod));
            at.innerDb = shift - at.outerDb;
        }
        return at;
    }
    at.outerDb = lossAt(loss.outerHairCellLossDb, cf);
    at.innerDb = lossAt(loss.innerHairCellLossDb, cf);
    return at;
}

void checkHearingLossForm(const HearingLoss& loss) {
    if (!loss.audiogram.empty() && !(loss.outerHairCellLossDb.empty() && loss.innerHairCellLossDb.empty())) {
        refuse("quorvex:hearingLoss:twoForms",
               "a hearing loss is an audiogram or the outer- and inner-hair-cell losses apart, not both.");
    }
    if (!(loss.ohcFraction >= 0 && loss.ohcFraction <= 1)) {
        char line[120];
        std::snprintf(line, sizeof line, "ohcFraction (= %g) must be between 0 and 1.", loss.ohcFraction);
        refuse("quorvex:hearingLoss:ohcFraction", line);
    }
    // Only a value different from the default can be noticed, so a default fraction set explicitly
    // passes.
    if (loss.audiogram.empty() && loss.ohcFraction != HearingLoss{}.ohcFraction) {
        refuse("quorvex:hearingLoss:ohcFraction",
               "ohcFraction applies to an audiogram: the losses given apart say each hair cell's own.");
    }
    // An infinite limit leaves only the lower bound to test, and selects the message that names no
    // maximum.
    const auto any = [](double) { return std::numeric_limits<double>::infinity(); };
    checkCurve(loss.audiogram, "audiogram", any);
    checkCurve(loss.outerHairCellLossDb, "outer-hair-cell loss", any);
    checkCurve(loss.innerHairCellLossDb, "inner-hair-cell loss", any);
}

void checkHearingLoss(const HearingLoss& loss, Species species, Cochlea cochlea, double samplePeriod) {
    if (loss.normal()) return;
    // The form has to hold before the limits are computed, since they are evaluated at the curve's
    // own frequencies.
    checkHearingLossForm(loss);
    const auto outerMost = [&](double f) { return largestOuterHairCellLossDb(species, cochlea, f, samplePeriod); };
    const auto anyLoss = [](const LossCurve& c) {
        return std::any_of(c.lossDb.begin(), c.lossDb.end(), [](double l) { return l != 0; });
    };
    // Tested before the curves because the outer limit is 0 here, and the range check would
    // otherwise refuse the loss with a less helpful message. Curves of 0 dB pass.
    if (cochlea != Cochlea::nonlinear &&
        (anyLoss(loss.outerHairCellLossDb) || (loss.ohcFraction > 0 && anyLoss(loss.audiogram)))) {
        refuse("quorvex:hearingLoss:needsNonlinearCochlea",
               "an outer-hair-cell loss needs cochlea = nonlinear: the linear cochlea has no active gain to lose. Give "
               "the loss to the inner hair cells alone (an ohcFraction of 0, or an inner-hair-cell loss only).");
    }
    checkCurve(loss.audiogram, "audiogram", [&](double f) { return largestAudiogramDb(outerMost(f), loss.ohcFraction); });
    checkCurve(loss.outerHairCellLossDb, "outer-hair-cell loss", outerMost);
    checkCurve(loss.innerHairCellLossDb, "inner-hair-cell loss", [](double) { return largestInnerHairCellLossDb; });
}

std::string hearingLossText(const HearingLoss& loss) {
    if (loss.normal()) return "";
    if (!loss.audiogram.empty()) return "audiogram " + curveText(loss.audiogram) + " ohcFraction " + shortest(loss.ohcFraction);
    std::string text;
    if (!loss.outerHairCellLossDb.empty()) text = "ohc " + curveText(loss.outerHairCellLossDb);
    if (!loss.innerHairCellLossDb.empty()) text += (text.empty() ? "ihc " : " ihc ") + curveText(loss.innerHairCellLossDb);
    return text;
}

LossCurve lossCurveNamed(std::string_view text, std::string_view what) {
    LossCurve curve;
    const auto bad = [&](std::string_view why) {
        refuse("quorvex:hearingLoss:syntax", std::string(what) + " must be FREQ:DB pairs separated by commas, such as "
                                                                  "250:10,1000:20,4000:50 (not \"" +
                                                 std::string(text) + "\": " + std::string(why) + ").");
    };
    if (text.empty()) bad("it is empty");
    std::size_t start = 0;
    // The bound is inclusive so that a trailing comma yields one more, empty pair, which is
    // refused for having no colon. Without one, start ends at size + 1 and the loop stops.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string_view pair = text.substr(start, end - start);
        const std::size_t colon = pair.find(':');
        if (colon == std::string_view::npos) bad("\"" + std::string(pair) + "\" has no colon");
        double values[2];
        const std::string_view parts[2] = {pair.substr(0, colon), pair.substr(colon + 1)};
        for (int k = 0; k < 2; ++k) {
            const char* first = parts[k].data();
            const char* last = first + parts[k].size();
            const auto [ptr, error] = std::from_chars(first, last, values[k]);
            // from_chars stops at the first character it cannot use, so ptr != last catches
            // trailing text: "250:10:5" splits at its first colon, and "10:5" is read only as far
            // as 10.
            if (parts[k].empty() || error != std::errc() || ptr != last) {
                bad("\"" + std::string(parts[k]) + "\" is not a number");
            }
        }
        curve.frequenciesHz.push_back(values[0]);
        curve.lossDb.push_back(values[1]);
        start = end + 1;
    }
    return curve;
}

}  // namespace quorvex
