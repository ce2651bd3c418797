#include "matlab/mex/mex_sound.h"

#include <string>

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
