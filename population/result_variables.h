// The variables of a population's result as files and structs hold them: one table that
// every writer reads (MAT version 5 and 7.3, NetCDF-4) and the Octave struct builder, so
// that all of them give the same names, sizes and element classes.
//
//   #include "population/result_variables.h"
//   const quorvex::ResultFacts facts = quorvex::resultFacts(settings, result);
//   for (const quorvex::ResultVariable& v : quorvex::resultVariables) {
//       const quorvex::VariableData d = quorvex::variableData(v, result, facts);
//       // d.rows x d.columns elements of v.elementClass at d.data; row-major when
//       // d.rowMajor (fibres x bins, as the result holds them), else column-major
//   }
//
// Names and dimensions are MATLAB's (rows first; F fibres of the result, B bins, S spike
// times, C CFs). Counts and indices are integer classes, so that they index without a
// cast (SciPy slices, Octave and MATLAB ranges); physical quantities are doubles. Indices
// in MAT files and structs count from 1 where MATLAB's do (cfIndex), fibre positions
// and spike offsets from 0 (fibre f's times, 1-based: spikeTimes(spikeOffsets(f)+1 :
// spikeOffsets(f+1))).
//
// The NetCDF names and classes are those of the Python result's to_xarray(): there
// cf_index counts from 0, fiber_class is a string ('low', 'medium', 'high') and the
// fibre index is a coordinate. A variable with no NetCDF name is an attribute there, or
// absent (ncAttribute says which).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "population/population.h"

namespace quorvex {

enum class ElementClass : std::uint8_t { float64, uint64, int64, uint32, uint8, text };

// Bytes of one element (text: a UTF-16 code unit, as MAT files and Octave hold a char;
// NetCDF's text is UTF-8).
std::size_t elementBytes(ElementClass elementClass);

// The length of one dimension of a variable, by what it counts.
enum class Extent : std::uint8_t { one, fibers, fiberEdges, bins, spikes, cfs, classes, ears };

// Where a variable's values come from.
enum class Source : std::uint8_t {
    cf, cfIndex, fiberClass, indexInClass, seed, finished,                  // per fibre
    meanRate, psth, binTime,                                                // per bin
    spikeTimes, spikeOffsets,                                               // spikes
    cfs, fibersPerClass, nrep, samplePeriod, powerLawMode, populationSeed,  // how it was run
    binSamples, binWidth, stimSamples, firstFiber, totalFibers, complete,
    soundFile, soundFileBytes, soundRate, species, cochlea, levelDb, fullScaleDb,  // a sound run's only
    hearingLoss, rightHearingLoss,
    survivingLow, survivingMedium, survivingHigh,                                  // a run with losses only
    ear,                                                                           // a run of two ears only
};

// What a run from a sound was made from. A drive run has none, and its files hold none
// of the sound's variables.
struct SoundRecord {
    std::string file;                   // the sound's file as the user named it; empty: samples given in memory
    double rate = 0;                    // Hz, the sound's own sample rate
    std::string species;                // the front end's: "cat" or "human"
    std::string cochlea;                // the front end's: "linear" or "nonlinear"
    std::optional<double> levelDb;      // dB SPL: the RMS level it was scaled to
    std::optional<double> fullScaleDb;  // dB SPL of a sample value of 1 (a sound format's calibration)
    std::string hearingLoss;            // the ear's loss as hearingLossText gives it; empty: the normal ear
    // Of two ears, the right ear's loss when it is not hearingLoss (the left's): its text,
    // or normalEar for a normal right ear beside an impaired left one; else empty.
    std::string rightHearingLoss;
};

// The record of a normal right ear beside an impaired left one, and the word the tool's
// and Octave's audiogram options take for an ear without loss.
inline constexpr std::string_view normalEar = "normal";

// What the files record of the right ear's loss, `right`, beside the left ear's, `left`
// (hearingLossText's texts): nothing when the two are one loss, else the right's text
// (normalEar for none).
inline std::string rightEarRecord(const std::string& left, const std::string& right) {
    if (right == left) return {};
    return right.empty() ? std::string(normalEar) : right;
}

struct ResultVariable {
    std::string_view name;          // in MAT files and Octave's struct
    ElementClass elementClass;      // in MAT files and Octave's struct
    Extent rows, columns;
    std::string_view units;         // empty for counts, indices and labels
    std::string_view meaning;
    Source source;
    bool perBin;                    // left out of a spikes-only output
    std::string_view ncName;        // NetCDF variable or attribute (empty: not in NetCDF files)
    ElementClass ncClass;           // its class there
    bool ncAttribute;               // a global attribute rather than a variable
};

inline constexpr std::array resultVariables = {
    ResultVariable{"cf", ElementClass::float64, Extent::fibers, Extent::one, "Hz", "the fibre's characteristic frequency",
                   Source::cf, false, "cf", ElementClass::float64, false},
    ResultVariable{"cfIndex", ElementClass::uint32, Extent::fibers, Extent::one, "", "into cfs, from 1 (NetCDF: from 0)",
                   Source::cfIndex, false, "cf_index", ElementClass::int64, false},
    ResultVariable{"fiberClass", ElementClass::uint32, Extent::fibers, Extent::one, "",
                   "1 low, 2 medium, 3 high spontaneous rate (NetCDF: the names)", Source::fiberClass, false,
                   "fiber_class", ElementClass::text, false},
    ResultVariable{"indexInClass", ElementClass::uint32, Extent::fibers, Extent::one, "",
                   "among the fibres of its class at its CF, from 0", Source::indexInClass, false, "index_in_class",
                   ElementClass::int64, false},
    ResultVariable{"seed", ElementClass::uint32, Extent::fibers, Extent::one, "", "the fibre's seed", Source::seed,
                   false, "seed", ElementClass::uint32, false},
    ResultVariable{"finished", ElementClass::uint8, Extent::fibers, Extent::one, "",
                   "1 when the fibre's rows and spike times are valid", Source::finished, false, "finished",
                   ElementClass::uint8, false},
    ResultVariable{"meanRate", ElementClass::float64, Extent::fibers, Extent::bins, "spikes/s",
                   "mean over each bin of the rate averaged over the repetitions", Source::meanRate, true, "mean_rate",
                   ElementClass::float64, false},
    ResultVariable{"psth", ElementClass::uint32, Extent::fibers, Extent::bins, "spikes",
                   "spike counts of all repetitions", Source::psth, true, "psth", ElementClass::uint32, false},
    ResultVariable{"binTime", ElementClass::float64, Extent::one, Extent::bins, "s",
                   "bin start within a repetition", Source::binTime, true, "time", ElementClass::float64, false},
    ResultVariable{"spikeTimes", ElementClass::float64, Extent::spikes, Extent::one, "s",
                   "from the start of the first repetition, fibre after fibre", Source::spikeTimes, false, "spike_times",
                   ElementClass::float64, false},
    ResultVariable{"spikeOffsets", ElementClass::uint64, Extent::fiberEdges, Extent::one, "",
                   "fibre f's times are spikeTimes(spikeOffsets(f)+1 : spikeOffsets(f+1))", Source::spikeOffsets,
                   false, "spike_offsets", ElementClass::uint64, false},
    ResultVariable{"cfs", ElementClass::float64, Extent::one, Extent::cfs, "Hz", "the population's CFs", Source::cfs,
                   false, "cfs_hz", ElementClass::float64, true},
    ResultVariable{"fibersPerClass", ElementClass::uint64, Extent::one, Extent::classes, "",
                   "low, medium and high fibres at each CF", Source::fibersPerClass, false, "", ElementClass::uint64,
                   false},
    ResultVariable{"nrep", ElementClass::float64, Extent::one, Extent::one, "", "repetitions in each drive",
                   Source::nrep, false, "nrep", ElementClass::float64, true},
    ResultVariable{"samplePeriod", ElementClass::float64, Extent::one, Extent::one, "s", "per drive sample",
                   Source::samplePeriod, false, "sample_period_s", ElementClass::float64, true},
    ResultVariable{"powerLawMode", ElementClass::float64, Extent::one, Extent::one, "",
                   "1 exact, 0 approximate (NetCDF: the name)", Source::powerLawMode, false, "power_law",
                   ElementClass::text, true},
    ResultVariable{"populationSeed", ElementClass::uint32, Extent::one, Extent::one, "", "the population's seed",
                   Source::populationSeed, false, "population_seed", ElementClass::int64, true},
    ResultVariable{"binSamples", ElementClass::uint64, Extent::one, Extent::one, "", "drive samples per bin",
                   Source::binSamples, false, "bin_samples", ElementClass::int64, true},
    ResultVariable{"binWidth", ElementClass::float64, Extent::one, Extent::one, "s", "binSamples x samplePeriod",
                   Source::binWidth, false, "bin_width_s", ElementClass::float64, true},
    ResultVariable{"stimSamples", ElementClass::uint64, Extent::one, Extent::one, "",
                   "drive samples per repetition", Source::stimSamples, false, "stim_samples", ElementClass::int64,
                   true},
    ResultVariable{"firstFiber", ElementClass::uint64, Extent::one, Extent::one, "",
                   "the first fibre of the slice, from 0", Source::firstFiber, false, "", ElementClass::uint64, false},
    ResultVariable{"totalFibers", ElementClass::uint64, Extent::one, Extent::one, "",
                   "fibres of the whole population", Source::totalFibers, false, "", ElementClass::uint64, false},
    ResultVariable{"complete", ElementClass::uint8, Extent::one, Extent::one, "", "1 when every fibre finished",
                   Source::complete, false, "complete", ElementClass::int64, true},
    ResultVariable{"soundFile", ElementClass::text, Extent::one, Extent::one, "",
                   "the sound's file, as named to the run (a sound run from a file only)", Source::soundFile, false,
                   "sound_file", ElementClass::text, true},
    ResultVariable{"soundFileBytes", ElementClass::uint8, Extent::one, Extent::one, "",
                   "the sound file's name as its bytes, when they are not UTF-8 (soundFile then shows each such byte "
                   "as U+FFFD)", Source::soundFileBytes, false, "sound_file_bytes", ElementClass::uint8, true},
    ResultVariable{"soundRate", ElementClass::float64, Extent::one, Extent::one, "Hz",
                   "the sound's own sample rate (a sound run only)", Source::soundRate, false, "sound_rate_hz",
                   ElementClass::float64, true},
    ResultVariable{"species", ElementClass::text, Extent::one, Extent::one, "",
                   "the front end's species, cat or human (a sound run only)", Source::species, false, "species",
                   ElementClass::text, true},
    ResultVariable{"cochlea", ElementClass::text, Extent::one, Extent::one, "",
                   "the front end's cochlea, linear or nonlinear (a sound run only)", Source::cochlea, false, "cochlea",
                   ElementClass::text, true},
    ResultVariable{"levelDb", ElementClass::float64, Extent::one, Extent::one, "dB SPL",
                   "the RMS level the sound was scaled to (a sound run given a level only)", Source::levelDb, false,
                   "level_db", ElementClass::float64, true},
    ResultVariable{"fullScaleDb", ElementClass::float64, Extent::one, Extent::one, "dB SPL",
                   "a sample value of 1 of the sound's file (a sound run given a full scale only)",
                   Source::fullScaleDb, false, "full_scale_db", ElementClass::float64, true},
    ResultVariable{"hearingLoss", ElementClass::text, Extent::one, Extent::one, "",
                   "the ear's hearing loss, such as \"audiogram 250:10,4000:50 ohcFraction 0.6666666666666666\" (a "
                   "sound run given one only)",
                   Source::hearingLoss, false, "hearing_loss", ElementClass::text, true},
    ResultVariable{"rightHearingLoss", ElementClass::text, Extent::one, Extent::one, "",
                   "of two ears, the right ear's hearing loss when it is not hearingLoss, the left ear's (a sound run "
                   "given one only)",
                   Source::rightHearingLoss, false, "right_hearing_loss", ElementClass::text, true},
    ResultVariable{"survivingLow", ElementClass::float64, Extent::ears, Extent::cfs, "",
                   "the fraction of the low fibres surviving at each CF, a row per ear (a run with losses only)",
                   Source::survivingLow, false, "surviving_low", ElementClass::float64, true},
    ResultVariable{"survivingMedium", ElementClass::float64, Extent::ears, Extent::cfs, "",
                   "the fraction of the medium fibres surviving at each CF, a row per ear (a run with losses only)",
                   Source::survivingMedium, false, "surviving_medium", ElementClass::float64, true},
    ResultVariable{"survivingHigh", ElementClass::float64, Extent::ears, Extent::cfs, "",
                   "the fraction of the high fibres surviving at each CF, a row per ear (a run with losses only)",
                   Source::survivingHigh, false, "surviving_high", ElementClass::float64, true},
    ResultVariable{"ear", ElementClass::uint8, Extent::fibers, Extent::one, "",
                   "1 left, 2 right (NetCDF: the names; a run of two ears only)", Source::ear, false, "ear",
                   ElementClass::text, false},
};

// What a file holds beside the result's own arrays, made once from the settings and the
// result: the fibre table in the file's classes, the bin times and the run's scalars.
struct ResultFacts {
    std::vector<double> cf;
    std::vector<std::uint32_t> cfIndex, fiberClass, indexInClass, seed;  // cfIndex from 1
    std::vector<double> binTime;
    std::array<std::uint64_t, 3> fibersPerClass{};
    std::vector<double> cfs;
    double nrep = 1, samplePeriod = 0, powerLawMode = 1, binWidth = 0;
    std::uint32_t populationSeed = 0;
    std::uint64_t binSamples = 1, stimSamples = 0, firstFiber = 0, totalFibers = 0;
    std::uint8_t complete = 1;
    std::size_t fibers = 0, bins = 0, spikes = 0;  // F, B and S
    std::optional<SoundRecord> sound;              // a sound run's
    std::u16string soundFile, species, cochlea, hearingLoss, rightHearingLoss;  // its texts as chars (UTF-16)
    // With losses, the surviving fraction of each class at each CF (1 for a class not
    // given), ear after ear (row-major ears x CFs); empty without.
    std::array<std::vector<double>, 3> surviving;
    std::size_t ears = 1;
    std::vector<std::uint8_t> ear;  // with two ears, each fibre's: 1 left, 2 right
};
// A sound variable's text (soundFile, species, cochlea or hearingLoss) as UTF-8.
std::string_view soundText(const SoundRecord& sound, Source source);

ResultFacts resultFacts(const PopulationSettings& settings, const PopulationResult& result,
                        const std::optional<SoundRecord>& sound = std::nullopt);

// The bytes resultFacts holds for a result of this many fibres and bins: the fibre table
// in the files' classes and the bin times (the run's scalars aside).
std::uint64_t resultFactsBytes(std::size_t fibers, std::size_t bins);

// UTF-8 text as UTF-16 code units, as a MAT file's or Octave's char holds it; a malformed
// byte becomes U+FFFD.
std::u16string charsOf(std::string_view utf8);

// The text as UTF-8, each malformed byte as U+FFFD (for text a file holds as UTF-8).
std::string asUtf8(std::string_view text);

// True when the text is UTF-8 throughout (a file name need not be: its bytes are the
// system's, and a name that is not is recorded as soundFileBytes too).
bool isUtf8(std::string_view text);

// True for the variables only a sound run has; and for those only some runs have (a
// sound run's, a run with losses'), which a writer leaves out where not present.
bool isSoundVariable(const ResultVariable& variable);
bool isOptionalVariable(const ResultVariable& variable);

// The number of elements along an extent.
std::size_t extentLength(Extent extent, const ResultFacts& facts);

// A variable's values where they live (in the result or in the facts), in the variable's
// MAT class; meanRate and psth are the result's fibres x bins rows, row-major, and
// empty (data null) for a result handed to a sink. A text is a 1 x length char row. A
// variable the run does not have (a drive run's sound variables, a level option not
// given) is not present: writers leave it out.
struct VariableData {
    const void* data = nullptr;
    std::size_t rows = 0, columns = 0;
    bool rowMajor = false;
    bool present = true;
};
VariableData variableData(const ResultVariable& variable, const PopulationResult& result, const ResultFacts& facts);

// The variable's size in bytes: rows x columns x elementBytes.
std::uint64_t variableBytes(const ResultVariable& variable, const ResultFacts& facts);

// The least bytes a result file of this many fibres and bins holds, known before the run:
// every variable but the sound's at its class's size (mean_rate and psth, 12 bytes a
// fibre and bin, left out when spikesOnly), with no spike time; each spike adds 8 bytes.
std::uint64_t resultFileLeastBytes(std::size_t fibers, std::size_t bins, bool spikesOnly);

}  // namespace quorvex
