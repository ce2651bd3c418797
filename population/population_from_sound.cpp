#include "population/population_from_sound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "periphery/channel.h"

namespace quorvex {

namespace {

void checkSamplePeriod(double frontEnd, double population) {
    if (frontEnd != population) {
        throw std::invalid_argument("the front end's sample period (" + std::to_string(frontEnd) +
                                    " s) differs from the population's (" + std::to_string(population) +
                                    " s): the drives are made at the rate the fibres run at.");
    }
}

}  // namespace

PopulationResult runPopulationFromSound(std::span<const double> sound, double soundRate,
                                        const FrontEndSettings& frontEnd, const PopulationSettings& settings) {
    checkSamplePeriod(frontEnd.samplePeriod, settings.samplePeriod);
    return runPopulationFromSound(prepareSound(sound, soundRate, frontEnd), settings);
}

PopulationResult runPopulationFromSound(const PreparedSound& prepared, const PopulationSettings& settings) {
    return runPopulationFromSound(std::span<const PreparedSound>(&prepared, 1), settings);
}

PopulationResult runPopulationFromSound(std::span<const double> left, std::span<const double> right, double soundRate,
                                        const FrontEndSettings& leftEar, const FrontEndSettings& rightEar,
                                        const PopulationSettings& settings) {
    checkSamplePeriod(leftEar.samplePeriod, settings.samplePeriod);
    checkSamplePeriod(rightEar.samplePeriod, settings.samplePeriod);
    const std::array<PreparedSound, 2> ears = {prepareSound(left, soundRate, leftEar),
                                               prepareSound(right, soundRate, rightEar)};
    return runPopulationFromSound(ears, settings);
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
        throw HostError("quorvex:sound:tooShort",
                        "the prepared sound holds no samples: prepare the sound with prepareSound and run it as "
                        "prepareSound left it.\n");
    }
    if (ears.size() == 2 && ears[1].stapes.size() != samples) {
        throw std::invalid_argument("the two ears' sounds differ in length: " + std::to_string(samples) + " and " +
                                    std::to_string(ears[1].stapes.size()) +
                                    " samples at the model's rate; give the ears sounds of one length (a stereo "
                                    "sound's channels, or the shorter padded with silence).");
    }
    // The rows are tiled only for a repetition count the fibres' call can take; for any
    // other nrep they hold one repetition and the engine refuses nrep in its own words.
    std::size_t repetitions = 1;
    const double nrep = settings.nrep;
    if (nrep >= 1 && nrep == std::floor(nrep) &&
        nrep <= static_cast<double>(std::numeric_limits<std::size_t>::max() / sizeof(double) / samples)) {
        repetitions = static_cast<std::size_t>(nrep);
    }
    // Each group makes its CF's drive, of its ear's sound, as its stages read it: the
    // channel runs through the sound once for each repetition, from rest each time, so
    // that nothing of the drive is held but the block being read.
    MadeDrives made;
    made.rowLength = samples * repetitions;
    const std::size_t cfs = settings.cfs.size();
    made.open = [ears, &settings, samples, cfs](std::size_t row) -> DriveReader {
        const PreparedSound& prepared = ears[row / cfs];
        auto channel = std::make_shared<periphery::HairCellStream>(prepared, settings.cfs[row % cfs],
                                                                   periphery::hairCellConstantsOf(prepared));
        return [channel, samples](std::span<double> out) {
            while (!out.empty()) {
                if (channel->made() == samples) channel->restart();
                const std::size_t n = std::min(out.size(), samples - channel->made());
                channel->next(out.first(n));
                out = out.subspan(n);
            }
        };
    };
    PopulationResult result = runPopulation(made, settings);
    // The sounds' own warnings come first, as they were found first (an ear's only where
    // the other ear has not given the same).
    std::vector<HostWarning> first;
    for (const PreparedSound& prepared : ears) {
        std::vector<HostWarning> own = prepared.warnings;
        if (std::optional<HostWarning> unreached = cfsAboveNyquist(prepared.soundRate, settings.cfs)) {
            own.insert(own.begin(), *std::move(unreached));
        }
        for (HostWarning& warning : own) {
            const bool given = std::any_of(first.begin(), first.end(), [&](const HostWarning& w) {
                return w.identifier == warning.identifier && w.message == warning.message;
            });
            if (!given) first.push_back(std::move(warning));
        }
    }
    result.warnings.insert(result.warnings.begin(), first.begin(), first.end());
    return result;
}

std::array<FrontEndSettings, 2> stereoFrontEnds(const FrontEndSettings& frontEnd, std::span<const double> left,
                                                std::span<const double> right) {
    std::array<FrontEndSettings, 2> ears{frontEnd, frontEnd};
    if (!frontEnd.levelDb) return ears;
    const auto rms = [](std::span<const double> x) {
        double sum = 0;
        for (const double v : x) sum += v * v;
        return std::sqrt(sum / static_cast<double>(x.size()));
    };
    const double levels[2] = {rms(left), rms(right)};
    const double louder = std::max(levels[0], levels[1]);
    for (std::size_t e = 0; e < 2; ++e) {
        if (levels[e] == 0 || louder == 0) {
            ears[e].levelDb.reset();
        } else if (levels[e] != louder) {
            ears[e].levelDb = *frontEnd.levelDb + 20 * std::log10(levels[e] / louder);
        }
    }
    return ears;
}

}  // namespace quorvex
