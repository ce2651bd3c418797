/*
 * Turns the sound arguments of a MEX call into what the front end reads: spans over the caller's
 * samples, and settings filled in one named option at a time. readFrontEndOption hands the
 * hearing-loss names to readHearingLossOption, which a caller can also use directly for one ear's
 * own loss. checkOhcFraction needs the whole option list, as it weighs two options that may come
 * in either order. A wrong type, shape or word ends in refuse, which does not return.
 */
#include "matlab/mex/mex_sound.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::mex {

std::span<const double> soundSamples(const mxArray* value, const ArgumentName& name) {
    return realVector(value, name, "the sound pressure in pascals, one channel");
}

// The two-channel spans point into the caller's array, so they hold only as long as it does.
SoundChannels soundChannels(const mxArray* value, const ArgumentName& name) {
    const std::size_t rows = mxGetM(value), columns = mxGetN(value);
    if (isRealDoubleMatrix(value) && rows > 1 && columns == 2) {
        const double* pressure = mxGetPr(value);
        // The matrix is stored column by column, so the right ear starts rows values in: for 1000
        // x 2, the left is values 0 to 999 and the right 1000 to 1999.
        return {{pressure, rows}, std::span<const double>(pressure + rows, rows)};
    }
    // A 1 x 2 value lands here, as one channel of two samples. So does a value of the wrong type
    // or an empty one, before its size is judged.
    if (!isRealDoubleMatrix(value) || mxIsEmpty(value) || rows == 1 || columns == 1) {
        return {realVector(value, name, "the sound pressure in pascals, one channel (or two: n x 2, a column per ear)"),
                std::nullopt};
    }
    // A 2 x 1000 matrix gets the hint about its transpose; a 2 x 2 one never comes this far, being
    // read above as two channels of two samples.
    refuse(name.identifier(),
           std::string(name.name) + " is " + std::to_string(rows) + " x " + std::to_string(columns) +
               ": give one channel (a vector) or two, a left and a right ear (an n x 2 matrix, a column per ear" +
               (rows == 2 ? std::string(": this one's transpose") : std::string()) + ").");
}

// form picks the field to fill, while option.name is what refusals show: 'rightAudiogram' is read
// with the form "audiogram". A form that is none of the other three fills the inner hair cells'
// loss.
void readHearingLossOption(const NamedValue& option, std::string_view prefix, std::string_view form,
                           HearingLoss& loss) {
    const ArgumentName name{prefix, option.name};
    if (form == "ohcFraction") {
        loss.ohcFraction = realScalar(option.value, name, "the outer hair cells' share of the audiogram, 0 to 1");
        return;
    }
    if (form == "audiogram" && mxIsChar(option.value)) {
        const std::string word = text(option.value, name, "normal, or an N x 2 matrix");
        if (word != normalEar) {
            refuse(name.identifier(), std::string(option.name) + " must be 'normal' (no loss) or a real N x 2 matrix, "
                                      "one row [frequency (Hz), loss (dB)] per frequency, not '" + word + "'.");
        }
        loss.audiogram = {};
        return;
    }
    // Text given for ohcLoss or ihcLoss is refused here, since only the audiogram takes a word.
    if (!isRealDoubleMatrix(option.value) || mxIsEmpty(option.value) || mxGetN(option.value) != 2) {
        refuse(name.identifier(), std::string(option.name) +
                                      " must be a real N x 2 matrix, one row [frequency (Hz), loss (dB)] per "
                                      "frequency, such as [250 10; 4000 50]" +
                                      (form == "audiogram" ? std::string(" (or 'normal': no loss)") : std::string()) +
                                      ".");
    }
    const std::size_t rows = mxGetM(option.value);
    const double* values = mxGetPr(option.value);
    // [250 10; 4000 50] is stored as 250, 4000, 10, 50, so with 2 rows the frequencies are {250,
    // 4000} and the losses {10, 50}. Both are copied.
    LossCurve curve{std::vector<double>(values, values + rows), std::vector<double>(values + rows, values + 2 * rows)};
    (form == "audiogram" ? loss.audiogram : form == "ohcLoss" ? loss.outerHairCellLossDb : loss.innerHairCellLossDb) =
        std::move(curve);
}

void checkOhcFraction(const std::vector<NamedValue>& options, std::string_view prefix, std::string_view audiogram,
                      std::string_view ohcFraction) {
    const auto find = [&](std::string_view wanted) {
        return std::find_if(options.begin(), options.end(), [&](const NamedValue& o) { return o.name == wanted; });
    };
    const auto fraction = find(ohcFraction);
    if (fraction == options.end()) return;
    const auto given = find(audiogram);
    if (given == options.end()) {
        refuse(ArgumentName{prefix, ohcFraction}.identifier(),
               std::string(ohcFraction) + " applies to an audiogram: give it with '" + std::string(audiogram) + "'.");
    }
    // Text here can only be 'normal', provided the options were read first: readHearingLossOption
    // refuses other words.
    if (mxIsChar(given->value)) {
        refuse(ArgumentName{prefix, ohcFraction}.identifier(), std::string(ohcFraction) +
                                                                    " applies to an audiogram of losses; '" +
                                                                    std::string(audiogram) + "', 'normal' has none.");
    }
}

bool readFrontEndOption(const NamedValue& option, std::string_view prefix, FrontEndSettings& settings) {
    const ArgumentName name{prefix, option.name};
    if (option.name == "levelDb") {
        settings.levelDb = realScalar(option.value, name, "the sound's RMS level in dB SPL re 20 uPa");
        return true;
    }
    if (option.name == "species") {
        const std::string species = text(option.value, name, "'cat' or 'human'");
        if (species != "cat" && species != "human") {
            refuse(name.identifier(), "species must be 'cat' or 'human', not '" + species + "'.");
        }
        settings.species = speciesNamed(species);
        return true;
    }
    // For these four the option's name is also its form.
    if (option.name == "audiogram" || option.name == "ohcLoss" || option.name == "ihcLoss" ||
        option.name == "ohcFraction") {
        readHearingLossOption(option, prefix, option.name, settings.hearingLoss);
        return true;
    }
    if (option.name == "cochlea") {
        const std::string cochlea = text(option.value, name, "'linear' or 'nonlinear'");
        if (cochlea != "linear" && cochlea != "nonlinear") {
            refuse(name.identifier(), "cochlea must be 'linear' or 'nonlinear', not '" + cochlea + "'.");
        }
        settings.cochlea = cochleaNamed(cochlea);
        return true;
    }
    return false;
}

void warnOfSound(const PreparedSound& prepared) {
    for (const HostWarning& warning : prepared.warnings) {
        // The message goes through "%s" so that a percent sign in it is not taken as a format.
        mexWarnMsgIdAndTxt(warning.identifier.c_str(), "%s", warning.message.c_str());
    }
}

}  // namespace quorvex::mex
