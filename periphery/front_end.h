// The peripheral front end: from a sound in pascals to the inner hair cell's potential
// at each characteristic frequency, in volts at the model's rate, ready to drive the
// synapse (quorvex::runFiber, quorvex::runPopulation).
//
//   #include "periphery/front_end.h"
//   quorvex::FrontEndSettings settings;        // cat, 100 kHz
//   settings.levelDb = 60;                     // scale the sound to 60 dB SPL
//   std::vector<double> px = quorvex::innerHairCellPotential(sound, 44100, cfs, settings);
//   // px[i * samples + k]: CF i, model sample k (samples = px.size() / cfs.size())
//
// The stages, in order:
//   1. the sound: checked, scaled to the level asked for, brought to the model's rate by
//      the MATLAB-design rational resample (native/resample.h);
//   2. the middle ear: a fixed linear filter per species (middle_ear.h);
//   3. the cochlear filter at each CF, one of two (FrontEndSettings::cochlea):
//      linear, a fourth-order gammatone, a cascade of four first-order complex sections
//      with unit gain at CF (cochlear_filter.h); or nonlinear, a dual-resonance filter
//      whose sharp path compresses with its own envelope, after the cochlea's travel
//      time and the synapse's fixed delay (nonlinear_cochlea.h);
//   4. the inner hair cell: an asymmetric, saturating transducer followed by a low-pass
//      that limits phase locking (hair_cell.h).
// Stages 1 and 2 are done once for a sound (prepareSound); stages 3 and 4 once per CF
// (innerHairCellChannel), so a population computes each CF's drive once and shares it
// with every fibre there. The same sound, settings and CF give the same samples on
// every platform, however the CFs are split among threads.
//
// Errors throw quorvex::HostError (native/host_error.h) with these identifiers:
//   quorvex:sound:notFinite      a NaN or Inf in the sound, named with its position
//   quorvex:sound:silent         a level asked for, and a sound of all zeros
//   quorvex:sound:tooShort       a sound shorter than one model sample
//   quorvex:sound:tooLoud        no level asked for, and a sound above 140 dB SPL (not in pascals?)
//   quorvex:soundRate:invalid    a sound rate that is not positive and finite, or not
//                                convertible to the model's rate
//   quorvex:soundRate:tooLow     a sound rate below 160 Hz, twice the lowest CF: no fibre
//                                of any run would hear it
//   quorvex:levelDb:outOfRange   a level outside -20 to 140 dB SPL
//   quorvex:species:unknown      a species name other than "cat" and "human"
//   quorvex:cochlea:unknown      a cochlea name other than "linear" and "nonlinear"
//   quorvex:hearingLoss:*        a hearing loss the front end cannot run (hearing_loss.h)
//   quorvex:cf:outOfRange        a cf outside 80 Hz to 40 kHz, or above 0.4 of the model's rate
//   quorvex:samplePeriod:notWholeRatio  samplePeriod not 1/(10000 r) for a whole r
// The CFs of a run must also lie at or below 0.4 of the model's rate (4 kHz at
// samplePeriod 1e-4), where the cochlear filter and the hair cell's low-pass are sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "native/host_error.h"
#include "periphery/hearing_loss.h"

namespace quorvex {

using native::HostError;
using native::HostWarning;

enum class Species { cat, human };

// "cat" or "human"; otherwise HostError quorvex:species:unknown.
Species speciesNamed(std::string_view name);
std::string_view speciesName(Species species);

// The cochlear filter: the linear gammatone, or the compressive, level-dependent one.
enum class Cochlea { linear, nonlinear };

// "linear" or "nonlinear"; otherwise HostError quorvex:cochlea:unknown.
Cochlea cochleaNamed(std::string_view name);
std::string_view cochleaName(Cochlea cochlea);

// The highest RMS level (dB SPL) at which the nonlinear cochlea is calibrated; a sound
// above it runs, with the warning quorvex:cochlea:aboveCalibration.
inline constexpr double nonlinearCochleaHighestLevelDb = 120.0;

struct FrontEndSettings {
    Species species = Species::cat;
    Cochlea cochlea = Cochlea::nonlinear;
    double samplePeriod = 1e-5;       // s per output sample: 1/(10000 r), as the synapse takes
    std::optional<double> levelDb;    // scale the sound to this RMS level (dB SPL re 20 uPa); empty: the sound is in pascals as given
    HearingLoss hearingLoss;          // an impaired ear's hair-cell losses per CF (hearing_loss.h); empty: the normal ear
};

namespace periphery {
class SoundLevel;
}

// What preparing a sound decides before any of it is made ready, from its rate, its
// length and its level (periphery::SoundLevel, gathered in passes over its samples): every
// check prepareSound makes, the factor it scales the sound by and the warnings it gives.
// A sound read block by block (sound_stream.h) is planned so, then prepared in order.
struct SoundPlan {
    FrontEndSettings settings;
    double soundRate = 0;       // Hz, the sound's own rate
    std::uint64_t frames = 0;   // the sound's samples at soundRate
    std::size_t samples = 0;    // its stapes samples at the model's rate
    double scale = 1;           // the sound is multiplied by it (levelDb's RMS over the sound's)
    std::vector<HostWarning> warnings;  // quorvex:cochlea:aboveCalibration
};

// Throws what prepareSound throws for the sound of this level and rate.
SoundPlan planSound(const periphery::SoundLevel& level, double soundRate, const FrontEndSettings& settings);

class PreparedSound;

PreparedSound prepareSound(std::span<const double> sound, double soundRate, const FrontEndSettings& settings);

// The sound made ready once for every CF: checked, scaled, brought to the model's rate,
// through the middle ear. stapes is in pascals at the cochlea's input, one value per
// model sample. Only prepareSound makes one (there is no empty PreparedSound{}); the
// calls that take one refuse a sound whose stapes was emptied since
// (quorvex:sound:tooShort).
class PreparedSound {
public:
    std::vector<double> stapes;
    double samplePeriod = 1e-5;
    Species species = Species::cat;
    Cochlea cochlea = Cochlea::nonlinear;
    HearingLoss hearingLoss;
    // The warnings the sound gives (quorvex:cochlea:aboveCalibration), each face's to show.
    std::vector<HostWarning> warnings;
    double soundRate = 0;  // Hz, the sound's own rate, before the conversion

private:
    PreparedSound() = default;
    friend PreparedSound prepareSound(std::span<const double> sound, double soundRate,
                                      const FrontEndSettings& settings);
};

// One CF's inner-hair-cell potential in volts, out.size() == prepared.stapes.size().
void innerHairCellChannel(const PreparedSound& prepared, double cf, std::span<double> out);

// One row per CF, row-major (cfs.size() x samples), in volts at the model's rate.
std::vector<double> innerHairCellPotential(std::span<const double> sound, double soundRate,
                                           std::span<const double> cfs, const FrontEndSettings& settings);

// The CFs a sound cannot reach. A sound sampled at soundRate holds nothing above its
// Nyquist frequency, soundRate / 2 (the rate conversion adds nothing there), so a CF
// above it hears almost none of the sound and its fibres fire at about their
// spontaneous rates: a sound sampled at 8 kHz (telephone speech) drives no CF above
// 4 kHz. Gives the warning quorvex:sound:cfAboveNyquist, which names the Nyquist
// frequency and the CFs above it, when there are any; nothing otherwise. Every face
// gives it (runPopulationFromSound in the result's warnings) and runs on.
std::optional<HostWarning> cfsAboveNyquist(double soundRate, std::span<const double> cfs);

}  // namespace quorvex
