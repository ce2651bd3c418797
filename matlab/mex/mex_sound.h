// The sound arguments that quorvex_ihc and quorvex_population share: the sound itself,
// its rate, and the front end's 'levelDb' and 'species'.
#pragma once

#include <span>
#include <string_view>

#include "matlab/mex/mex_arguments.h"
#include "periphery/front_end.h"

namespace quorvex::mex {

inline constexpr std::string_view kFrontEndOptions[] = {"levelDb", "species"};

// A sound: a non-empty real double vector, in pascals (or any scale with 'levelDb').
// Its values are checked by the front end, which names a sample that is not finite.
std::span<const double> soundSamples(const mxArray* value, const ArgumentName& name);

// 'levelDb' (one real number, dB SPL re 20 uPa) or 'species' ('cat' or 'human') into
// the front end's settings; false for any other option.
bool readFrontEndOption(const NamedValue& option, std::string_view prefix, FrontEndSettings& settings);

}  // namespace quorvex::mex
