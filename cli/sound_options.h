// The sound options both commands share, and the sound they describe, made ready for
// the front end (periphery/front_end.h):
//
//   --sound FILE          the sound: a sound format's file (WAV, FLAC, ...) or a MAT or
//                         CSV file of pascals (sound_files.h)
//   --sound-rate HZ       the rate of a MAT or CSV sound (a sound format states its own)
//   --level-db L          scale the sound to an RMS level of L dB SPL re 20 uPa
//   --full-scale-db D     a sound format's calibration: a sample value of 1 (full scale)
//                         is D dB SPL, 20 uPa x 10^(D/20); so a sound of RMS 1 is at D dB
//   --species cat|human   the front end's species
//   --cochlea linear|nonlinear  the front end's cochlear filter
//   --audiogram F:DB,...|FILE.csv|normal  an impaired ear's threshold shift at each
//                         frequency (cat: dB; human: dB HL), split between the hair
//                         cells; normal: no loss
//   --ohc-fraction F      the outer hair cells' share of it (default 2/3)
//   --ohc-loss F:DB,...   or the outer- and inner-hair-cell losses apart
//   --ihc-loss F:DB,...
//
// A sound format's file is not calibrated: it needs --level-db or --full-scale-db, and
// is refused without either with a message that says so. A MAT or CSV sound is in
// pascals: --level-db rescales it, --full-scale-db does not apply. Every refusal here is
// a usage error (status 2), and so is the front end's refusal of the sound, its rate or
// its level (isSoundRefusal).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "files/sound_files.h"
#include "native/quorvex_synapse.h"
#include "periphery/front_end.h"
#include "population/result_variables.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

// An ear's hearing-loss options (--audiogram, --ohc-fraction, --ohc-loss, --ihc-loss,
// each name after a prefix: "right-" for a right ear's own), as the command line gives them.
struct HearingLossOptions {
    std::string audiogram, ohcFraction, ohcLoss, ihcLoss;
    CLI::Option* audiogramOption = nullptr;
    CLI::Option* ohcFractionOption = nullptr;
    CLI::Option* ohcLossOption = nullptr;
    CLI::Option* ihcLossOption = nullptr;
    std::vector<CLI::Option*> options() const;
    bool given() const;  // any of them
};

// Adds the options to `app`, their help naming `whose` loss they give.
void addHearingLossOptions(CLI::App& app, HearingLossOptions& options, const std::string& prefix,
                           const std::string& whose);

// The hearing loss the options give, its form checked (its values against the species
// and cochlea by checkEarHearingLoss). Throws UsageError naming the option.
HearingLoss hearingLossOf(const HearingLossOptions& options);

// An ear's hearing loss against its species, cochlea and sample period: UsageError in
// the options' words when the front end refuses it.
void checkEarHearingLoss(const FrontEndSettings& frontEnd);

// The options' texts, as the command line gives them.
struct SoundOptions {
    std::string path, rate, levelDb, fullScaleDb, species = "cat", cochlea = "nonlinear";
    HearingLossOptions loss;
    CLI::Option* soundOption = nullptr;
    CLI::Option* rateOption = nullptr;
    CLI::Option* levelOption = nullptr;
    CLI::Option* fullScaleOption = nullptr;
    CLI::Option* speciesOption = nullptr;
    CLI::Option* cochleaOption = nullptr;
};

// Adds the options to `app`, filling `options`.
void addSoundOptions(CLI::App& app, SoundOptions& options);

// A checked sound request.
struct SoundRequest {
    std::string path;
    std::optional<double> rate;         // Hz, --sound-rate
    std::optional<double> levelDb;      // dB SPL, --level-db
    std::optional<double> fullScaleDb;  // dB SPL of a sample value of 1, --full-scale-db
    FrontEndSettings frontEnd;          // species, cochlea, sample period, level and hearing loss
};

// The request of the options, nothing without --sound. Throws UsageError for a value
// of the wrong form, for sound options without --sound, and for a level or rate the
// front end refuses (asked of it now, before any file is read).
std::optional<SoundRequest> readSoundOptions(const SoundOptions& options, double samplePeriod);

// The sound, calibrated, as a source read block by block (periphery/sound_stream.h): in
// pascals, or with --level-db as its file holds it, for the front end to scale.
struct SoundInput {
    SoundSource source;                 // its rate, length and channels known before any sample is read
    std::vector<std::string> warnings;  // the file's (sound_files.h), each to be told once
};

// The request's sound as a source: a sound format's file read block by block through
// libsndfile (soundFormatSource), calibrated by --full-scale-db as it is read, never whole;
// a MAT or CSV sound, which states no length before it is read, read whole and held by
// the source. `header` (when set) is given the sound's rate and length before its samples
// are read: from a sound format's header, or for a MAT or CSV sound from --sound-rate and
// the samples read. Throws FileError for the file, UsageError for a sound without
// calibration or a rate given twice or not at all, and what `header` throws.
SoundInput openSound(const SoundRequest& request, std::optional<std::size_t> column, const Progress& progress = {},
                     const SoundHeaderCheck& header = {}, bool twoChannels = false);

// The plan of each ear of the input, one per channel (SoundPlan): two passes over the
// source for its level, the refusal of a --full-scale-db that puts it above 140 dB SPL,
// and for two channels the stereo level rule (stereoFrontEnds), the right ear taking
// `rightLoss` when given. Throws UsageError, and the front end's refusals (HostError).
std::vector<SoundPlan> planEars(const SoundRequest& request, const SoundInput& input,
                                const std::optional<HearingLoss>& rightLoss = std::nullopt);

// What a run from the request's sound, read at `rate` Hz, records of it in its files.
SoundRecord soundRecord(const SoundRequest& request, double rate);

// The front end's refusal in the tool's words: its parameters named by their options
// (levelDb as --level-db, soundRate as --sound-rate), without the closing line break.
std::string soundRefusalText(const HostError& error);

// True for the front end's refusals of a sound (its samples, rate, level or species),
// which the tool ends with a usage error's status.
bool isSoundRefusal(const HostError& error);

}  // namespace quorvex::cli
