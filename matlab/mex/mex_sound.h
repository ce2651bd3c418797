// The sound arguments that quorvex_ihc and quorvex_population share: the sound itself,
// its rate, and the front end's 'levelDb', 'species', 'cochlea' and hearing loss
// ('audiogram' with 'ohcFraction', or 'ohcLoss' and 'ihcLoss'), and a population's
// sound of two channels, a left and a right ear.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "matlab/mex/mex_arguments.h"
#include "periphery/front_end.h"
#include "population/result_variables.h"

namespace quorvex::mex {

inline constexpr std::string_view frontEndOptions[] = {"levelDb", "species", "cochlea", "audiogram",
                                                        "ohcFraction", "ohcLoss", "ihcLoss"};

// A sound: a non-empty real double vector, in pascals (or any scale with 'levelDb').
// Its values are checked by the front end, which names a sample that is not finite.
std::span<const double> soundSamples(const mxArray* value, const ArgumentName& name);

// A sound of one channel (a vector), or of two, a left and a right ear: an n x 2
// matrix (n > 1), a column per ear. Anything else is refused naming its size.
struct SoundChannels {
    std::span<const double> left;
    std::optional<std::span<const double>> right;
};
SoundChannels soundChannels(const mxArray* value, const ArgumentName& name);

// 'levelDb' (one real number, dB SPL re 20 uPa), 'species' ('cat' or 'human'),
// 'cochlea' ('linear' or 'nonlinear') or a hearing loss's option (below) into the front
// end's settings, whose values the front end checks; false for any other option.
bool readFrontEndOption(const NamedValue& option, std::string_view prefix, FrontEndSettings& settings);

// An ear's hearing-loss option, called option.name, of the kind `form`: "audiogram"
// (N x 2, [frequency (Hz), dB] a row, or 'normal': no loss), "ohcLoss" or "ihcLoss"
// (N x 2), or "ohcFraction" (one real number), into `loss`; refused under
// <prefix>:<option.name>.
void readHearingLossOption(const NamedValue& option, std::string_view prefix, std::string_view form,
                           HearingLoss& loss);

// An ear's ohcFraction (called `ohcFraction` in `options`, read already) applies to its
// audiogram (called `audiogram`): refused without one, or beside 'normal'.
void checkOhcFraction(const std::vector<NamedValue>& options, std::string_view prefix, std::string_view audiogram,
                      std::string_view ohcFraction);

// The prepared sound's warnings (quorvex:cochlea:aboveCalibration) as the host's warnings.
void warnOfSound(const PreparedSound& prepared);

}  // namespace quorvex::mex
