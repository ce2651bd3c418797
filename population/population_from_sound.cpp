/*
 * Runs a population of fibres on drives made from a sound while the run reads them. The overloads
 * on raw samples turn them into plans or prepared sounds and forward to one of two working paths:
 * one reads the sound block by block from a source, the other starts from a stapes signal already
 * whole. Both hand runPopulation a MadeDrives whose open callback gives a reader for one drive
 * row, then put the sounds' warnings ahead of the run's. The callbacks refer to the settings and
 * to the ears' plans or sounds without owning them, so these must stay alive until runPopulation
 * returns.
 */
#include "population/population_from_sound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "periphery/channel.h"
#include "periphery/sound_input.h"
#include "population/shared_stapes.h"

namespace quorvex {

namespace {

// The comparison is exact, with no tolerance: both periods must be the same double.
void checkSamplePeriod(double frontEnd, double population) {
    if (frontEnd != population) {
        throw std::invalid_argument("the front end's sample period (" + std::to_string(frontEnd) +
                                    " s) differs from the population's (" + std::to_string(population) +
                                    " s): the drives are made at the rate the fibres run at.");
    }
}

}  // namespace

// The period is checked before the sound is planned, so a mismatch is reported ahead of anything
// wrong with the sound. The plan and source live on this frame, which outlasts the run they are
// passed to.
PopulationResult runPopulationFromSound(std::span<const double> sound, double soundRate,
                                        const FrontEndSettings& frontEnd, const PopulationSettings& settings) {
    checkSamplePeriod(frontEnd.samplePeriod, settings.samplePeriod);
    const SoundSource source = soundInMemory(sound, {}, soundRate);
    const SoundPlan plan = planSound(source, frontEnd);
    return runPopulationFromSound(source, std::span<const SoundPlan>(&plan, 1), settings);
}

PopulationResult runPopulationFromSound(const PreparedSound& prepared, const PopulationSettings& settings) {
    return runPopulationFromSound(std::span<const PreparedSound>(&prepared, 1), settings);
}

PopulationResult runPopulationFromSound(std::span<const double> left, std::span<const double> right, double soundRate,
                                        const FrontEndSettings& leftEar, const FrontEndSettings& rightEar,
                                        const PopulationSettings& settings) {
    checkSamplePeriod(leftEar.samplePeriod, settings.samplePeriod);
    checkSamplePeriod(rightEar.samplePeriod, settings.samplePeriod);
    // Sounds of unequal length take the prepared path, whose length test counts samples at the
    // model's rate; equal ones go on to be read as two channels of one source.
    if (left.size() != right.size()) {
        // Each ear's sound is checked as its own first; then their lengths.
        const std::array<PreparedSound, 2> ears = {prepareSound(left, soundRate, leftEar),
                                                   prepareSound(right, soundRate, rightEar)};
        return runPopulationFromSound(ears, settings);
    }
    const SoundSource source = soundInMemory(left, right, soundRate);
    const std::vector<periphery::SoundLevel> levels = soundLevels(source);
    const std::array<SoundPlan, 2> plans = {planSound(levels[0], soundRate, leftEar),
                                            planSound(levels[1], soundRate, rightEar)};
    return runPopulationFromSound(source, plans, settings);
}

namespace {

// The repetitions a drive row holds: only for a repetition count the fibres' call can
// take; for any other nrep one, and the engine refuses nrep in its own words.
std::size_t repetitionsOf(double nrep, std::size_t samples) {
    // A NaN fails the first test, and 0 or 2.5 also give 1. The upper bound keeps samples *
    // repetitions * sizeof(double) within size_t and makes the cast below defined. It divides by
    // samples, which must therefore not be 0.
    if (nrep >= 1 && nrep == std::floor(nrep) &&
        nrep <= static_cast<double>(std::numeric_limits<std::size_t>::max() / sizeof(double) / samples)) {
        return static_cast<std::size_t>(nrep);
    }
    return 1;
}

// The sounds' own warnings first, as they were found first (an ear's only where the
// other ear has not given the same), then the run's.
template <class Ear>
void putSoundWarningsFirst(std::span<const Ear> ears, const PopulationSettings& settings, PopulationResult& result) {
    std::vector<HostWarning> first;
    for (const Ear& ear : ears) {
        // A copy, since the ears are const and the warnings are moved out of it below.
        std::vector<HostWarning> own = ear.warnings;
        if (std::optional<HostWarning> unreached = cfsAboveNyquist(ear.soundRate, settings.cfs)) {
            // Put at the front, so that an ear's unreachable CFs are named before its other
            // warnings.
            own.insert(own.begin(), *std::move(unreached));
        }
        for (HostWarning& warning : own) {
            // Both identifier and text must match: two ears with the same kind of warning but
            // different wording keep one each.
            const bool given = std::any_of(first.begin(), first.end(), [&](const HostWarning& w) {
                return w.identifier == warning.identifier && w.message == warning.message;
            });
            if (!given) first.push_back(std::move(warning));
        }
    }
    result.warnings.insert(result.warnings.begin(), first.begin(), first.end());
}

}  // namespace

PopulationResult runPopulationFromSound(const SoundSource& source, std::span<const SoundPlan> ears,
                                        const PopulationSettings& settings) {
    // The last test refuses one ear on a two-channel source, which the first two would let
    // through.
    if (ears.size() != settings.ears || ears.size() > source.channels || (ears.size() == 2) != (source.channels == 2)) {
        throw std::invalid_argument("ears: the population has " + std::to_string(settings.ears) + " ear" +
                                    (settings.ears == 1 ? "" : "s") + " but " + std::to_string(ears.size()) +
                                    " sound" + (ears.size() == 1 ? " was" : "s were") + " planned for it, of a " +
                                    "sound of " + std::to_string(source.channels) + " channel" +
                                    (source.channels == 1 ? "" : "s") + ".");
    }
    for (const SoundPlan& plan : ears) checkSamplePeriod(plan.settings.samplePeriod, settings.samplePeriod);
    const std::size_t samples = ears.front().samples;
    const std::size_t repetitions = repetitionsOf(settings.nrep, samples);
    // Each block of the sound is prepared once, as the run reaches it, and each group's
    // channel makes its CF's drive from it as its stages read it, from rest at each
    // repetition: nothing of the sound, its stapes or a drive is whole.
    const auto shared = std::make_shared<SharedStapes>(source, ears, samples);
    MadeDrives made;
    made.rowLength = samples * repetitions;
    const std::size_t cfs = settings.cfs.size();
    // The readers are counted once the engine has checked the settings (before it
    // prepares), for each pass over the rows, which begins at sample 0.
    std::optional<std::vector<std::size_t>> readers;
    // The state prepareBlock keeps between calls. It is captured by reference and has no lock, so
    // the calls must come one at a time and within this function's run.
    std::size_t pass = 0;
    bool prepared = false;
    made.prepareBlock = [&](std::size_t first, std::size_t count) {
        if (!readers) readers = blockReaders(settings, made.rowLength);
        // The very first block at sample 0 belongs to pass 0; each later return to sample 0 starts
        // the next pass. A pass beyond those counted in readers makes at() throw.
        if (first == 0 && prepared) ++pass;
        prepared = true;
        shared->prepare(first, count, readers->at(pass));
    };
    // Each call builds a channel of its own, so rows do not share filter state. With 3 CFs, row 4
    // is ear 1 (4 / 3) at CF index 1 (4 % 3).
    made.open = [shared, ears, &settings, cfs](std::size_t row) -> DriveReader {
        const std::size_t ear = row / cfs;
        const SoundPlan& plan = ears[ear];
        auto channel = std::make_shared<periphery::HairCellStream>(
            periphery::earOf(plan), settings.cfs[row % cfs], periphery::hairCellConstantsOf(plan.settings.cochlea));
        struct Place {
            std::size_t sample = 0;
            std::shared_ptr<const SharedStapes::Block> block;
        };
        // The position counts through the whole row, across repetitions. It and the channel are
        // held by shared pointers, so copies of a reader advance together.
        return [channel, stapes = shared, ear, place = std::make_shared<Place>()](std::span<double> out) {
            while (!out.empty()) {
                if (!place->block) place->block = stapes->blockAt(place->sample);
                const SharedStapes::Block& block = *place->block;
                // The filters go back to rest where a repetition begins, except at sample 0, where
                // the channel is new. This is tested only at the start of a stretch, so a block
                // must not run across a repetition's end.
                if (place->sample % stapes->repetition() == 0 && place->sample > 0 && channel->made() > 0) {
                    channel->restart();
                }
                const std::size_t at = place->sample - block.first;
                // A stretch ends with the block or with the caller's buffer, whichever is first.
                // At sample 1200 in a block of 500 from 1000, a request for 400 takes 300 from
                // offset 200, and the loop takes the other 100 from the next block.
                const std::size_t n = std::min(out.size(), block.count - at);
                channel->next(std::span<const double>((*block.stapes)[ear]).subspan(at, n), out.first(n));
                out = out.subspan(n);
                place->sample += n;
                if (place->sample == block.first + block.count) {
                    // Reported only once the block is read to its end, and before the reset: block
                    // refers to what place->block holds, and the reset may free it.
                    stapes->read(block);
                    place->block.reset();
                }
            }
        };
    };
    PopulationResult result = runPopulation(made, settings);
    putSoundWarningsFirst(ears, settings, result);
    return result;
}

PopulationResult runPopulationFromSound(std::span<const PreparedSound> ears, const PopulationSettings& settings) {
    if (ears.size() != settings.ears) {
        throw std::invalid_argument("ears: the population has " + std::to_string(settings.ears) + " ear" +
                                    (settings.ears == 1 ? "" : "s") + " but " + std::to_string(ears.size()) +
                                    " sound" + (ears.size() == 1 ? " was" : "s were") + " prepared for it.");
    }
    for (const PreparedSound& prepared : ears) checkSamplePeriod(prepared.samplePeriod, settings.samplePeriod);
    const std::size_t samples = ears.front().stapes.size();
    // prepareSound gives at least one sample; one emptied since has no drive to make.
    if (samples == 0) {
        // Must come before repetitionsOf, which divides by samples.
        throw HostError("quorvex:sound:tooShort",
                        "the prepared sound holds no samples: prepare the sound with prepareSound and run it as "
                        "prepareSound left it.\n");
    }
    // One row length serves both ears, so their sample counts must agree. This also catches a
    // second sound that has been emptied.
    if (ears.size() == 2 && ears[1].stapes.size() != samples) {
        throw std::invalid_argument("the two ears' sounds differ in length: " + std::to_string(samples) + " and " +
                                    std::to_string(ears[1].stapes.size()) +
                                    " samples at the model's rate; give the ears sounds of one length (a stereo "
                                    "sound's channels, or the shorter padded with silence).");
    }
    const std::size_t repetitions = repetitionsOf(settings.nrep, samples);
    // Each group makes its CF's drive, of its ear's sound, as its stages read it: the
    // channel runs through the sound once for each repetition, from rest each time, so
    // that nothing of the drive is held but the block being read.
    MadeDrives made;
    made.rowLength = samples * repetitions;
    const std::size_t cfs = settings.cfs.size();
    // prepareBlock is left unset here, as the stapes is already whole.
    made.open = [ears, &settings, samples, cfs](std::size_t row) -> DriveReader {
        const PreparedSound& prepared = ears[row / cfs];
        auto channel = std::make_shared<periphery::HairCellStream>(prepared, settings.cfs[row % cfs],
                                                                   periphery::hairCellConstantsOf(prepared));
        return [channel, samples](std::span<double> out) {
            while (!out.empty()) {
                // The restart waits until more is asked for, so none follows the last repetition.
                // With 2000 samples of which 1900 are made, a request for 300 takes 100, restarts,
                // and takes 200 from the beginning.
                if (channel->made() == samples) channel->restart();
                const std::size_t n = std::min(out.size(), samples - channel->made());
                channel->next(out.first(n));
                out = out.subspan(n);
            }
        };
    };
    PopulationResult result = runPopulation(made, settings);
    putSoundWarningsFirst(ears, settings, result);
    return result;
}

std::array<FrontEndSettings, 2> stereoFrontEnds(const FrontEndSettings& frontEnd, std::span<const double> left,
                                                std::span<const double> right) {
    // With no level asked for, the sounds need not be measured.
    if (!frontEnd.levelDb) return {frontEnd, frontEnd};
    return stereoFrontEnds(frontEnd, periphery::soundLevelOf(left), periphery::soundLevelOf(right));
}

std::array<FrontEndSettings, 2> stereoFrontEnds(const FrontEndSettings& frontEnd, const periphery::SoundLevel& left,
                                                const periphery::SoundLevel& right) {
    std::array<FrontEndSettings, 2> ears{frontEnd, frontEnd};
    if (!frontEnd.levelDb) return ears;
    const double levels[2] = {left.plainRms(), right.plainRms()};
    const double louder = std::max(levels[0], levels[1]);
    for (std::size_t e = 0; e < 2; ++e) {
        // Silence has no finite level in dB (log10 of 0), and the front end refuses to scale it.
        // Clearing the level lets a sound with one silent channel run.
        if (levels[e] == 0 || louder == 0) {
            ears[e].levelDb.reset();
        } else if (levels[e] != louder) {
            // For RMS values of 0.02 and 0.01 and a level of 60 dB, the first channel keeps 60 and
            // the second gets 60 + 20 * log10(0.5), about 53.98. Channels of equal level both keep
            // the level asked for.
            ears[e].levelDb = *frontEnd.levelDb + 20 * std::log10(levels[e] / louder);
        }
    }
    return ears;
}

}  // namespace quorvex
