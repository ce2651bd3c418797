// The sound arguments that quorvex_ihc and quorvex_population share: the sound itself,
// its rate, and the front end's 'levelDb', 'species', 'cochlea' and hearing loss
// ('audiogram' with 'ohcFraction', or 'ohcLoss' and 'ihcLoss').
#pragma once

#include <span>
#include <string_view>

#include "matlab/mex/mex_arguments.h"
#include "periphery/front_end.h"

namespace quorvex::mex {

inline constexpr std::string_view frontEndOptions[] = {"levelDb", "species", "cochlea", "audiogram",
                                                        "ohcFraction", "ohcLoss", "ihcLoss"};

// A sound: a non-empty real double vector, in pascals (or any scale with 'levelDb').
// Its values are checked by the front end, which names a sample that is not finite.
std::span<const double> soundSamples(const mxArray* value, const ArgumentName& name);

// 'levelDb' (one real number, dB SPL re 20 uPa), 'species' ('cat' or 'human'),
// 'cochlea' ('linear' or 'nonlinear'), 'audiogram', 'ohcLoss' or 'ihcLoss' (N x 2,
// [frequency (Hz), dB] a row) or 'ohcFraction' (one real number) into the front end's
// settings, whose values the front end checks; false for any other option.
bool readFrontEndOption(const NamedValue& option, std::string_view prefix, FrontEndSettings& settings);

// The prepared sound's warnings (quorvex:cochlea:aboveCalibration) as the host's warnings.
void warnOfSound(const PreparedSound& prepared);

}  // namespace quorvex::mex
