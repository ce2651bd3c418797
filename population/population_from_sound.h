// A population driven by a sound: the front end (periphery/front_end.h) makes each CF's
// drive, the inner hair cell's potential, and the population runs on those drives.
//
//   #include "population/population_from_sound.h"
//   quorvex::FrontEndSettings frontEnd;       // cat, 1e-5 s
//   frontEnd.levelDb = 60;                    // scale the sound to 60 dB SPL
//   quorvex::PopulationSettings settings;
//   settings.cfs = {250, 500, 1000, 2000, 4000, 8000};
//   settings.fibersPerClass = {1, 1, 1};
//   settings.binSamples = 100;                // 1 ms bins at 100 kHz
//   quorvex::PopulationResult r = quorvex::runPopulationFromSound(sound, 16000, frontEnd, settings);
//
// The sound (pascals at soundRate Hz, unless frontEnd.levelDb scales it) is checked and
// its level found first (planSound), before any fibre runs, then prepared (scaled,
// brought to the model's rate, through the middle ear) a block at a time as the run
// reaches it, once for every CF. Each CF's drive is made a block at a time by each group
// at that CF (the made drives of population.h), as the group's stages read it, so that
// no drive row is ever whole: what is held of it is the channel's filter state and the
// block. The sound is one repetition: settings.nrep > 1 plays it that many times,
// each drive row holding the CF's potential nrep times end to end (each repetition the
// same samples, the filters starting from rest). Fibre k's results are bit for bit
// those of runPopulation on the drive matrix innerHairCellPotential(sound, soundRate,
// settings.cfs, frontEnd), each row tiled nrep times.
//
// Errors: the front end's refusals of the sound, its rate, level or species throw
// quorvex::HostError (quorvex:sound:*, ...) before anything runs; the front end's sample
// period must equal settings.samplePeriod, and the ears' sounds must be of one length
// and as many as settings.ears (std::invalid_argument otherwise); the rest as for
// runPopulation.
#pragma once

#include <array>
#include <span>

#include "periphery/front_end.h"
#include "periphery/sound_stream.h"
#include "population/population.h"

namespace quorvex {

PopulationResult runPopulationFromSound(std::span<const double> sound, double soundRate,
                                        const FrontEndSettings& frontEnd, const PopulationSettings& settings);

// The same on a sound prepared already (prepareSound), for a caller who wants to know
// its length (prepared.stapes.size() samples per repetition) before the run.
PopulationResult runPopulationFromSound(const PreparedSound& prepared, const PopulationSettings& settings);

// Two ears: the left ear's sound and the right ear's, each prepared with its own front
// end (its level, species, cochlea and hearing loss), of one length and one sample
// period; settings.ears must be 2. Drive row ear * cfs + cfIndex is that ear's channel
// at that CF. A single prepared sound runs one ear, as above.
PopulationResult runPopulationFromSound(std::span<const PreparedSound> ears, const PopulationSettings& settings);

// Two ears from two sounds (a stereo sound's channels), each at soundRate Hz with its
// own front end: each prepared by prepareSound, then run as above.
PopulationResult runPopulationFromSound(std::span<const double> left, std::span<const double> right, double soundRate,
                                        const FrontEndSettings& leftEar, const FrontEndSettings& rightEar,
                                        const PopulationSettings& settings);

// A sound read from its source block by block (periphery/sound_stream.h), never whole:
// one ear per channel, each with its plan (planSound, made before the run: the front
// end's checks, scale and warnings, and the sound's level in passes over the source).
// The run prepares each block of the sound once, for every CF, as it reaches it
// (MadeDrives::prepareBlock), and each group's channel reads its CF's drive from there;
// a block is let go once every group has read it. The results are those of the whole
// sound's, bit for bit; the source must outlive the call.
PopulationResult runPopulationFromSound(const SoundSource& source, std::span<const SoundPlan> ears,
                                        const PopulationSettings& settings);

// Each ear's front end for a sound of two channels heard through one front end: a level
// asked for (frontEnd.levelDb) is given to both channels by one gain, the louder channel
// at that level and the other below it by their difference, so that the difference
// between the ears is kept; a silent channel takes none (its pressure as given).
std::array<FrontEndSettings, 2> stereoFrontEnds(const FrontEndSettings& frontEnd, std::span<const double> left,
                                                std::span<const double> right);
// The same from the channels' levels (periphery::SoundLevel, of passes over a source).
std::array<FrontEndSettings, 2> stereoFrontEnds(const FrontEndSettings& frontEnd, const periphery::SoundLevel& left,
                                                const periphery::SoundLevel& right);

}  // namespace quorvex
