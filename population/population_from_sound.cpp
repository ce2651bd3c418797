#include "population/population_from_sound.h"

#include <algorithm>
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
    checkSamplePeriod(prepared.samplePeriod, settings.samplePeriod);
    const std::size_t samples = prepared.stapes.size();
    // prepareSound gives at least one sample; one emptied since has no drive to make.
    if (samples == 0) {
        throw HostError("quorvex:sound:tooShort",
                        "the prepared sound holds no samples: prepare the sound with prepareSound and run it as "
                        "prepareSound left it.\n");
    }
    // The rows are tiled only for a repetition count the fibres' call can take; for any
    // other nrep they hold one repetition and the engine refuses nrep in its own words.
    std::size_t repetitions = 1;
    const double nrep = settings.nrep;
    if (nrep >= 1 && nrep == std::floor(nrep) &&
        nrep <= static_cast<double>(std::numeric_limits<std::size_t>::max() / sizeof(double) / samples)) {
        repetitions = static_cast<std::size_t>(nrep);
    }
    // Each group makes its CF's drive as its stages read it: the channel runs through the
    // sound once for each repetition, from rest each time, so that nothing of the drive is
    // held but the block being read.
    MadeDrives made;
    made.rowLength = samples * repetitions;
    made.open = [&prepared, &settings, samples](std::size_t cfIndex) -> DriveReader {
        auto channel = std::make_shared<periphery::HairCellStream>(prepared, settings.cfs[cfIndex],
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
    // The sound's own warnings come first, as they were found first.
    result.warnings.insert(result.warnings.begin(), prepared.warnings.begin(), prepared.warnings.end());
    if (std::optional<HostWarning> unreached = cfsAboveNyquist(prepared.soundRate, settings.cfs)) {
        result.warnings.insert(result.warnings.begin(), *std::move(unreached));
    }
    return result;
}

}  // namespace quorvex
