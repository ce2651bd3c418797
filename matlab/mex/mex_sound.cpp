#include "matlab/mex/mex_sound.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvex::mex {

std::span<const double> soundSamples(const mxArray* value, const ArgumentName& name) {
    return realVector(value, name, "the sound pressure in pascals, one channel");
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
    if (option.name == "audiogram" || option.name == "ohcLoss" || option.name == "ihcLoss") {
        if (!isRealDoubleMatrix(option.value) || mxIsEmpty(option.value) || mxGetN(option.value) != 2) {
            refuse(name.identifier(), std::string(option.name) +
                                          " must be a real N x 2 matrix, one row [frequency (Hz), loss (dB)] per "
                                          "frequency, such as [250 10; 4000 50].");
        }
        const std::size_t rows = mxGetM(option.value);
        const double* values = mxGetPr(option.value);
        LossCurve curve{std::vector<double>(values, values + rows), std::vector<double>(values + rows, values + 2 * rows)};
        HearingLoss& loss = settings.hearingLoss;
        (option.name == "audiogram" ? loss.audiogram : option.name == "ohcLoss" ? loss.outerHairCellLossDb
                                                                                : loss.innerHairCellLossDb) =
            std::move(curve);
        return true;
    }
    if (option.name == "ohcFraction") {
        settings.hearingLoss.ohcFraction =
            realScalar(option.value, name, "the outer hair cells' share of the audiogram, 0 to 1");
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
        mexWarnMsgIdAndTxt(warning.identifier.c_str(), "%s", warning.message.c_str());
    }
}

}  // namespace quorvex::mex
