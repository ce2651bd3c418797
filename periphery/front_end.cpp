/*
 * Turns a sound into hair-cell potentials in two parts: work shared by the CFs and work repeated
 * for each one. innerHairCellPotential checks the CFs, has prepareSound build one PreparedSound,
 * then gives innerHairCellChannel a separate slice of the result per CF, which runs
 * hairCellChannel with the calibrated constants. Channels only read the PreparedSound and keep
 * their filter state in locals that start at zero, so they do not affect one another and their
 * order does not matter.
 */
#include "periphery/front_end.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "periphery/channel.h"
#include "periphery/cochlear_filter.h"
#include "periphery/middle_ear.h"
#include "periphery/sound_input.h"

namespace quorvex {

namespace {

constexpr double highestCfFraction = 0.4;  // of the model's rate

}  // namespace

Species speciesNamed(std::string_view name) {
    if (name == "cat") return Species::cat;
    if (name == "human") return Species::human;
    throw HostError("quorvex:species:unknown",
                    "species must be cat or human (not \"" + std::string(name) + "\").\n");
}

std::string_view speciesName(Species species) { return species == Species::human ? "human" : "cat"; }

PreparedSound prepareSound(std::span<const double> sound, double soundRate, const FrontEndSettings& settings) {
    // An enum can hold a value cast from an integer, so the species is checked here even though
    // speciesNamed returns only these two.
    if (settings.species != Species::cat && settings.species != Species::human) {
        throw HostError("quorvex:species:unknown", "species must be cat or human.\n");
    }
    const double scale = periphery::checkedSoundScale(sound, soundRate, settings.samplePeriod, settings.levelDb);
    PreparedSound prepared;
    prepared.samplePeriod = settings.samplePeriod;
    prepared.species = settings.species;
    prepared.stapes = periphery::soundAtModelRate(sound, soundRate, settings.samplePeriod, scale);
    // The filter is designed for the model's sample period, so it has to run after the conversion
    // to that rate.
    const std::vector<periphery::Biquad> middleEar = periphery::middleEarFilter(settings.species, settings.samplePeriod);
    periphery::filterInPlace(middleEar, prepared.stapes);
    return prepared;
}

namespace periphery {

void checkChannelCf(double cf, double samplePeriod) {
    // At a samplePeriod of 1e-4 the rate is 10 kHz and the limit is 4000 Hz; at 5e-6 the fraction
    // would allow 80 kHz, so the 40 kHz cap holds.
    const double highest = std::min(40000.0, highestCfFraction / samplePeriod);
    // Written as a negated range so that a NaN cf, for which both comparisons are false, is
    // refused too.
    if (!(cf >= 80 && cf <= highest)) {
        char line[160];
        if (highest < 40000.0) {
            std::snprintf(line, sizeof line, "cf (= %1.1f Hz) must be between 80 Hz and %1.0f Hz (0.4 of the model's rate)\n",
                          cf, highest);
        } else {
            std::snprintf(line, sizeof line, "cf (= %1.1f Hz) must be between 80 Hz and 40 kHz\n", cf);
        }
        throw HostError("quorvex:cf:outOfRange", line);
    }
}

void hairCellChannel(const PreparedSound& prepared, double cf, const HairCellConstants& constants,
                     std::span<double> out) {
    checkChannelCf(cf, prepared.samplePeriod);
    // The loops run to out.size(), so a longer out would read past the end of stapes.
    if (out.size() != prepared.stapes.size()) {
        throw std::invalid_argument("innerHairCellChannel: out must hold one value per model sample");
    }
    const GammatoneCoefficients filter =
        gammatoneCoefficients(cf, tenDbBandwidth(prepared.species, cf), prepared.samplePeriod);
    const Transducer transducer = makeTransducer(constants);
    const LowPass lowPass = lowPassOf(constants.lowPassCornerHz, prepared.samplePeriod);
    // Both states are declared outside the block loop: they carry over from block to block, so
    // block edges leave no trace in the output.
    GammatoneState state;
    double smoothed[lowPassOrder]{};
    // Block by block, each stage in a pass of its own over the block: the same operations
    // in the same order as one sample at a time through all three, but each loop short
    // enough for the processor to overlap its samples (about 30% faster).
    // The samples through plain pointers, so that a store to out cannot be taken to change
    // where the sound's samples are.
    constexpr std::size_t blockSamples = 2048;
    const double* stapes = prepared.stapes.data();
    double* potential = out.data();
    const std::size_t samples = out.size();
    for (std::size_t first = 0; first < samples; first += blockSamples) {
        const std::size_t last = std::min(samples, first + blockSamples);
        for (std::size_t n = first; n < last; ++n) potential[n] = gammatoneStep(filter, state, stapes[n]);
        for (std::size_t n = first; n < last; ++n) potential[n] = transduce(transducer, potential[n]);
        // Each section feeds its new value to the next within the same sample. The sections omit
        // their alpha, so a steady input grows by 1 / alpha in each, and alphaOfAll brings the
        // last one back to unit gain.
        for (std::size_t n = first; n < last; ++n) {
            double v = potential[n];
            for (int k = 0; k < lowPassOrder; ++k) {
                smoothed[k] = lowPass.keep * smoothed[k] + v;
                v = smoothed[k];
            }
            potential[n] = lowPass.alphaOfAll * v;
        }
    }
}

}  // namespace periphery

void innerHairCellChannel(const PreparedSound& prepared, double cf, std::span<double> out) {
    periphery::hairCellChannel(prepared, cf, periphery::hairCell, out);
}

std::vector<double> innerHairCellPotential(std::span<const double> sound, double soundRate,
                                           std::span<const double> cfs, const FrontEndSettings& settings) {
    // Every CF is checked before the sound is touched, so a bad one late in the list costs no
    // filtering, and its error comes ahead of any error in the sound.
    for (double cf : cfs) periphery::checkChannelCf(cf, settings.samplePeriod);
    const PreparedSound prepared = prepareSound(sound, soundRate, settings);
    const std::size_t samples = prepared.stapes.size();
    std::vector<double> rows(cfs.size() * samples);
    for (std::size_t i = 0; i < cfs.size(); ++i) {
        // With 5000 samples, the CF at index 2 fills elements 10000 to 14999.
        innerHairCellChannel(prepared, cfs[i], std::span<double>(rows).subspan(i * samples, samples));
    }
    return rows;
}

}  // namespace quorvex
