// The sound arguments that quorvex_ihc and quorvex_population share: the sound itself,
// its rate, and the front end's 'levelDb', 'species' and 'cochlea'.
#pragma once

#include <span>
#include <string_view>

#include "matlab/mex/mex_arguments.h"
#include "periphery/front_end.h"

namespace quorvex::mex {

inline constexpr std::string_view kFrontEndOptions[] = {"levelDb", "species", "cochlea"};

// A sound: a non-empty real double vector, in pascals (or any scale with 'levelDb').
// Its values are checked by the front end, which names a sample that is not finite.
std::span<const double> soundSamples(const mxArray* value, const ArgumentName& name);

// 'levelDb' (one real number, dB SPL re 20 uPa), 'species' ('cat' or 'human') or
// 'cochlea' ('linear' or 'nonlinear') into the front end's settings; false for any other
// option.
bool readFrontEndOption(const NamedValue& option, std::string_view prefix, FrontEndSettings& settings);

// The prepared sound's warnings (quorvex:cochlea:aboveCalibration) as the host's warnings.
void warnOfSound(const PreparedSound& prepared);

}  // namespace quorvex::mex
