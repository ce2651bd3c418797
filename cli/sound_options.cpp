/*
 * Turns the command line's sound options into a checked request, the request into a source of
 * samples, and the source into a plan for each ear. The options are registered first, and the
 * CLI::Option pointers kept then tell a given option from one left at its default. After parsing,
 * readSoundOptions refuses bad values and combinations before the sound is opened, openSound
 * settles the file's rate and calibration, and planEars measures the levels and plans one or two
 * ears. Front-end errors caught on the way become UsageError in the options' own names.
 */
#include "cli/sound_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "cli/option_values.h"
#include "files/sound_calibration.h"
#include "files/sound_files.h"
#include "periphery/sound_input.h"
#include "population/population_from_sound.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

namespace {

// The front end's parameters as the tool's options name them.
constexpr native::ParameterName optionNames[] = {
    {"levelDb", "--level-db"}, {"soundRate", "--sound-rate"}, {"ohcFraction", "--ohc-fraction"}};

// The front end's verdict on a level and a rate, asked of it before any file is read:
// the rate's conversion to the model's, and the level's check on a short sound of its own.
void askFrontEnd(const SoundRequest& request) {
    const double samplePeriod = request.frontEnd.samplePeriod;
    // The inverse of a period such as 0.00001 s need not be a whole number in floating point;
    // rounding gives the 100000 Hz meant.
    const double modelRate = std::round(1 / samplePeriod);
    // A rate is known here when --sound-rate was given. A sound format's own rate stands in its
    // header, which has not been read yet.
    if (request.rate) {
        try {
            (void)periphery::modelRateRatio(*request.rate, modelRate);
        } catch (const HostError& error) {
            throw UsageError{soundRefusalText(error)};
        }
    }
    std::vector<double> probe(static_cast<std::size_t>(modelRate / 100));  // 10 ms
    // Alternating +1 and -1 has an RMS of exactly 1 and is neither silent nor out of range, so a
    // refusal is about the level asked for and not about the probe. At 100000 Hz it is 1000
    // samples long.
    for (std::size_t i = 0; i < probe.size(); ++i) probe[i] = i % 2 == 0 ? 1.0 : -1.0;
    try {
        (void)periphery::checkedSoundScale(probe, modelRate, samplePeriod, request.frontEnd.levelDb);
        // Asked in the same try, so that a hearing loss the chosen species or cochlea cannot have
        // is refused before the sound is read.
        checkHearingLoss(request.frontEnd.hearingLoss, request.frontEnd.species, request.frontEnd.cochlea, samplePeriod);
    } catch (const HostError& error) {
        throw UsageError{soundRefusalText(error)};
    }
}

// The largest audiogram file read: a few hundred lines hold any audiogram.
constexpr std::uintmax_t largestAudiogramBytes = 1 << 20;

// An audiogram file: one FREQ,DB pair a line (Hz, dB), a first line of column names
// allowed, blank lines and Windows line ends too. Refused naming the file and the line.
LossCurve audiogramFile(const std::string& path, const std::string& option) {
    std::error_code error;
    // The error_code forms report a failure instead of throwing. The type is checked before the
    // file is opened, as opening a pipe would wait for a writer.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // The message speaks of pairs as well because any audiogram text without a colon is taken for
    // a file name: a lone 250 ends up here.
    if (error || !std::filesystem::is_regular_file(status)) {
        throw UsageError{option + ": " + inQuotes(path) +
                         " is neither FREQ:DB pairs (such as 250:10,4000:50) nor a regular file of them."};
    }
    // A failed size query is refused here too. A file of exactly 1 MiB still passes.
    if (std::filesystem::file_size(path, error) > largestAudiogramBytes || error) {
        throw UsageError{option + ": " + path + " is larger than 1 MiB: an audiogram is a few FREQ,DB lines."};
    }
    // Binary mode leaves line ends as they are on every platform; the carriage return is taken off
    // below.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw FileError{path + ": cannot be read."};
    LossCurve curve;
    std::string line;
    // The number counts blank lines and the column names too, so a message names the line an
    // editor shows.
    for (std::size_t number = 1; std::getline(file, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // The first comma splits the line. In 250,10,5 the second part is 10,5, where the number
        // ends before the text does, so the line is refused.
        const std::size_t comma = line.find(',');
        double values[2];
        bool good = comma != std::string::npos;
        // Without a comma the loop does not run, and it stops at the first part that is no number;
        // values is then not read.
        for (int k = 0; good && k < 2; ++k) {
            std::string part = k == 0 ? line.substr(0, comma) : line.substr(comma + 1);
            // Both positions are npos for a part of blanks alone, which becomes empty and is
            // refused below.
            const std::size_t first = part.find_first_not_of(" \t"), last = part.find_last_not_of(" \t");
            part = first == std::string::npos ? "" : part.substr(first, last - first + 1);
            // from_chars reads a decimal point whatever the locale is. Ranges and the order of the
            // frequencies are not checked here.
            const auto [end, failure] = std::from_chars(part.data(), part.data() + part.size(), values[k]);
            // The number must use up the whole part, so 10dB is refused although it starts with a
            // number.
            good = !part.empty() && failure == std::errc() && end == part.data() + part.size();
        }
        if (!good) {
            if (curve.frequenciesHz.empty() && number == 1) continue;  // column names
            throw UsageError{option + ": " + path + " line " + std::to_string(number) + " (" + inQuotes(line) +
                             ") is not FREQ,DB: a frequency in Hz and a loss in dB."};
        }
        // Both lists grow together, so entry k of one belongs to entry k of the other.
        curve.frequenciesHz.push_back(values[0]);
        curve.lossDb.push_back(values[1]);
    }
    // getline stops in the same way at the end of the file and on a read error. This is asked
    // before the test for an empty curve, so a failed read is not reported as a file without
    // lines.
    if (file.bad()) throw FileError{path + ": cannot be read."};
    if (curve.frequenciesHz.empty()) throw UsageError{option + ": " + path + " holds no FREQ,DB lines."};
    return curve;
}

// A sound calibrated by --full-scale-db that the front end would refuse as too loud for
// pascals: refused in the option's words, with the calibrations its samples allow.
void checkFullScale(const std::string& path, double rmsPa, double fullScaleDb) {
    // The RMS is of the samples already scaled to pascals, so the calibration is contained in it.
    // No excess means that the sound is accepted.
    const std::optional<FullScaleExcess> excess = fullScaleExcessOfRms(rmsPa, fullScaleDb);
    if (!excess) return;
    std::string refusal = path + ": --full-scale-db " + periphery::exactly(fullScaleDb) + " puts the sound at " +
                          excess->levelText + " dB SPL RMS, above the 140 dB SPL a sound may reach";
    char text[128];
    // When the samples allow some calibration, the message gives the range; when even the lowest
    // one is too loud, a range would be empty and --level-db is advised instead.
    if (excess->highestFullScaleDb >= lowestAllowedFullScaleDb) {
        std::snprintf(text, sizeof text, "; its samples allow --full-scale-db from %g to %.1f.", lowestAllowedFullScaleDb,
                      excess->highestFullScaleDb);
    } else {
        std::snprintf(text, sizeof text, ", and its samples are too loud for any --full-scale-db from %g on; give "
                      "--level-db instead.", lowestAllowedFullScaleDb);
    }
    throw UsageError{refusal + text};
}

}  // namespace

// CLI11 writes into the members of o when it parses, so o must stay in place until then. The
// numbers are bound as text and converted in readSoundOptions, which words the refusals itself.
void addSoundOptions(CLI::App& app, SoundOptions& o) {
    o.soundOption = app.add_option("--sound", o.path,
                                   "the sound: WAV, FLAC or another libsndfile format (give --level-db or "
                                   "--full-scale-db), or a MAT (variable sound) or CSV file in pascals (give "
                                   "--sound-rate)")
                        ->type_name("FILE");
    o.rateOption = app.add_option("--sound-rate", o.rate, "sample rate of a MAT or CSV sound, Hz")->type_name("HZ");
    o.levelOption = app.add_option("--level-db", o.levelDb,
                                   "scale the sound to this RMS level, dB SPL re 20 uPa, -20 to 140")
                        ->type_name("DB");
    o.fullScaleOption = app.add_option("--full-scale-db", o.fullScaleDb,
                                       "calibration of a sound format's file: a sample value of 1 is this many dB "
                                       "SPL (so a sound of RMS 1 is at this level), -20 to 200")
                            ->type_name("DB");
    o.speciesOption = app.add_option("--species", o.species, "the front end's species: cat or human")
                          ->type_name("cat|human")
                          ->capture_default_str();
    o.cochleaOption = app.add_option("--cochlea", o.cochlea,
                                     "the front end's cochlear filter: nonlinear (compressive, level-dependent tuning, two-tone "
                                     "suppression, the cochlea's delays) or linear (last round's gammatone, bit for bit)")
                          ->type_name("linear|nonlinear")
                          ->capture_default_str();
    addHearingLossOptions(app, o.loss, "", "an impaired ear");
}

// The prefix goes between the dashes and the name and brings its own hyphen: "right-" would give
// --right-audiogram. Later messages ask the options for their names, so they show the prefix
// without being told it.
void addHearingLossOptions(CLI::App& app, HearingLossOptions& o, const std::string& prefix, const std::string& whose) {
    const std::string audiogram = "--" + prefix + "audiogram";
    o.audiogramOption = app.add_option(audiogram, o.audiogram,
                                       whose + ": the threshold shift at each frequency (cat: dB; human: dB "
                                       "HL), as FREQ:DB pairs (250:10,1000:20,4000:50) or a CSV file of FREQ,DB "
                                       "lines; interpolated in log frequency, and split at each CF between the outer "
                                       "hair cells (--" + prefix + "ohc-fraction, up to their active gain) and the inner ones; "
                                       "normal: no loss (a file of that name: ./normal)")
                            ->type_name("F:DB,...|FILE|normal");
    o.ohcFractionOption = app.add_option("--" + prefix + "ohc-fraction", o.ohcFraction,
                                         "the outer hair cells' share of " + audiogram + ", 0 to 1 (default 2/3; the "
                                         "linear cochlea has no active gain: give 0 with it)")
                              ->type_name("F");
    o.ohcLossOption = app.add_option("--" + prefix + "ohc-loss", o.ohcLoss,
                                     "in place of " + audiogram + ": the outer-hair-cell loss, dB of the nonlinear "
                                     "cochlea's active gain at each frequency, as FREQ:DB pairs")
                          ->type_name("F:DB,...");
    o.ihcLossOption = app.add_option("--" + prefix + "ihc-loss", o.ihcLoss,
                                     "in place of " + audiogram + ": the inner-hair-cell loss, dB of the transducer's "
                                     "sensitivity at each frequency, as FREQ:DB pairs")
                          ->type_name("F:DB,...");
}

std::vector<CLI::Option*> HearingLossOptions::options() const {
    return {audiogramOption, ohcFractionOption, ohcLossOption, ihcLossOption};
}

// An option counts when it stood on the command line, whatever its value, so an audiogram of
// normal counts as given.
bool HearingLossOptions::given() const {
    for (const CLI::Option* option : options()) {
        if (*option) return true;
    }
    return false;
}

// The options must have been registered before, as the pointers are dereferenced without a check.
HearingLoss hearingLossOf(const HearingLossOptions& o) {
    const std::string audiogram = o.audiogramOption->get_name();
    HearingLoss loss;
    // "normal" says the ear has no loss, as leaving the options out does (a right ear
    // beside an impaired left one says so with it).
    const bool normal = *o.audiogramOption && o.audiogram == normalEar;
    try {
        if (*o.audiogramOption && !normal) {
            // A colon decides: 250:10,4000:50 is read as pairs, while text without one names a
            // file. A path with a colon in it is therefore read as pairs.
            loss.audiogram = o.audiogram.find(':') != std::string::npos ? lossCurveNamed(o.audiogram, audiogram)
                                                                         : audiogramFile(o.audiogram, audiogram);
        }
        if (*o.ohcLossOption) loss.outerHairCellLossDb = lossCurveNamed(o.ohcLoss, o.ohcLossOption->get_name());
        if (*o.ihcLossOption) loss.innerHairCellLossDb = lossCurveNamed(o.ihcLoss, o.ihcLossOption->get_name());
    } catch (const HostError& error) {
        throw UsageError{soundRefusalText(error)};
    }
    if (*o.ohcFractionOption) {
        // A share has no meaning without a loss to divide, so it is refused both without an
        // audiogram and with a normal one. Left out, it keeps the default of HearingLoss.
        if (!*o.audiogramOption) {
            throw UsageError{o.ohcFractionOption->get_name() + " applies to an audiogram: give it with " + audiogram +
                             "."};
        }
        if (normal) {
            throw UsageError{o.ohcFractionOption->get_name() + " applies to an audiogram of losses; " + audiogram +
                             " normal has none."};
        }
        loss.ohcFraction = decimalOption(o.ohcFractionOption->get_name(), o.ohcFraction,
                                         "the outer hair cells' share, 0 to 1");
    }
    // An audiogram is itself split into the two losses, so giving them as well would state them
    // twice. An audiogram of normal is refused beside them too.
    if (*o.audiogramOption && (*o.ohcLossOption || *o.ihcLossOption)) {
        throw UsageError{audiogram + " excludes " + o.ohcLossOption->get_name() + " and " +
                         o.ihcLossOption->get_name() + ": give the threshold shift, or the two losses apart."};
    }
    return loss;
}

// The hearing loss check of askFrontEnd by itself, without a rate or a level, for an ear whose
// settings are checked separately.
void checkEarHearingLoss(const FrontEndSettings& frontEnd) {
    try {
        checkHearingLoss(frontEnd.hearingLoss, frontEnd.species, frontEnd.cochlea, frontEnd.samplePeriod);
    } catch (const HostError& error) {
        throw UsageError{soundRefusalText(error)};
    }
}

std::optional<SoundRequest> readSoundOptions(const SoundOptions& o, double samplePeriod) {
    if (!*o.soundOption) {
        std::vector<CLI::Option*> options = o.loss.options();
        // The sound's own options go before those of the hearing loss, and the first one found
        // given is the one named in the refusal.
        options.insert(options.begin(), {o.rateOption, o.levelOption, o.fullScaleOption, o.speciesOption, o.cochleaOption});
        for (const CLI::Option* option : options) {
            if (*option) {
                throw UsageError{option->get_name() + " applies to a sound: give it with --sound FILE."};
            }
        }
        // No sound was asked for, which is not an error.
        return std::nullopt;
    }
    if (o.path.empty()) throw UsageError{"--sound: give the sound's file name."};
    // "-" would otherwise be looked for as a file of that name and reported missing, which
    // reads as if standard input were taken but empty. A sound is read in several passes
    // (its level before anything is prepared), which a pipe cannot give.
    if (o.path == "-") {
        throw UsageError{"--sound -: the sound is read from a file, not from standard input (its level takes "
                         "passes over it before it is prepared): save it to a file and give that file's name "
                         "(./- for a file named -)."};
    }
    SoundRequest r;
    r.path = o.path;
    try {
        // The front end's own error is dropped in the handler, since the message there quotes what
        // was typed and lists the choices.
        r.frontEnd.species = speciesNamed(o.species);
    } catch (const HostError&) {
        throw UsageError{"--species: " + inQuotes(o.species) + " is not a species: give cat or human."};
    }
    try {
        r.frontEnd.cochlea = cochleaNamed(o.cochlea);
    } catch (const HostError&) {
        throw UsageError{"--cochlea: " + inQuotes(o.cochlea) + " is not a cochlea: give linear or nonlinear."};
    }
    r.frontEnd.samplePeriod = samplePeriod;
    // Rate, level and full scale stay empty unless given; openSound decides by that which
    // calibration a file has.
    if (*o.rateOption) r.rate = decimalOption("--sound-rate", o.rate, "the sound's sample rate in Hz");
    if (*o.levelOption) {
        // The range in this text is not checked here but by the front end in askFrontEnd.
        r.levelDb = decimalOption("--level-db", o.levelDb, "the sound's RMS level in dB SPL, from -20 to 140");
    }
    if (*o.fullScaleOption) {
        r.fullScaleDb = decimalOption("--full-scale-db", o.fullScaleDb, "the dB SPL of a sample value of 1");
        // Written as the negation of being inside the range, so that a value that is not a number,
        // for which both comparisons are false, is refused as well.
        if (!(*r.fullScaleDb >= lowestAllowedFullScaleDb && *r.fullScaleDb <= highestAllowedFullScaleDb)) {
            throw UsageError{"--full-scale-db: " + inQuotes(o.fullScaleDb) +
                             " is outside -20 to 200 dB SPL, the calibrations taken."};
        }
    }
    if (r.levelDb && r.fullScaleDb) {
        throw UsageError{"--level-db and --full-scale-db exclude each other: --level-db sets the sound's level, "
                         "--full-scale-db says what level its samples already stand for."};
    }
    // Empty when a full scale is given instead: the samples then arrive in pascals and keep their
    // own level.
    r.frontEnd.levelDb = r.levelDb;
    r.frontEnd.hearingLoss = hearingLossOf(o.loss);
    // Comes last because it reads the rate, the level and the hearing loss set above.
    askFrontEnd(r);
    return r;
}

SoundInput openSound(const SoundRequest& request, std::optional<std::size_t> column, const Progress& progress,
                     const SoundHeaderCheck& header, bool twoChannels) {
    const std::string& path = request.path;
    // Builds the error without throwing it; the header check below throws it once it knows the
    // kind of file.
    const auto uncalibrated = [&](const std::string& kind) {
        return UsageError{path + " is not calibrated: it is a sound format's file (" + kind +
                          "), whose samples are fractions of full scale, not pascals. Give its level with --level-db L "
                          "(dB SPL), or the level of its full scale with --full-scale-db D (a sample value of 1 is D dB "
                          "SPL)."};
    };
    SoundInput input;
    if (!holdsPascals(path)) {
        if (column) {
            throw FileError(path + ": --column picks a column of a CSV file; a sound format's file has its own channels.");
        }
        // A sound format states its own rate: --sound-rate is refused before its samples are read.
        const SoundHeaderCheck stated = [&](const SoundHeader& h) {
            // The rate is refused even when it equals the file's own. After it comes the
            // calibration and then the caller's check, which thus sees just the headers of sounds
            // that will be taken.
            if (request.rate) {
                throw UsageError{"--sound-rate does not apply to " + path + ": the " + h.kind +
                                 " states its own rate, " + std::to_string(static_cast<long long>(h.rate)) + " Hz."};
            }
            if (!request.levelDb && !request.fullScaleDb) throw uncalibrated(h.kind);
            if (header) header(h);
        };
        SoundFormatSource file = soundFileSource(path, stated, twoChannels);
        // With a full scale the source is wrapped so that its samples come out in pascals, times 2
        // for 100 dB. With a level the fractions go on unscaled, since the front end scales them
        // by their measured RMS. If both were set the full scale would win, but readSoundOptions
        // excludes that.
        input.source = request.fullScaleDb ? scaledSound(std::move(file.source), pascalsPerFullScale(*request.fullScaleDb))
                                           : std::move(file.source);
        input.warnings = std::move(file.warnings);
        return input;
    }
    // Files of pascals are read whole. No header check is passed along because they state no rate;
    // the check is called below with the rate from the request.
    SoundFile file = readSoundFile(request.path, column, progress, {}, twoChannels);
    if (!request.rate) {
        throw UsageError{path + " is a " + file.kind + " of pascals without a rate: give its rate with "
                         "--sound-rate HZ."};
    }
    // The caller's check runs before the full-scale refusal, with the number of samples read as
    // the count of frames.
    if (header) header(SoundHeader{*request.rate, file.samples.size(), file.kind});
    if (request.fullScaleDb) {
        throw UsageError{"--full-scale-db does not apply to " + path + ": a " + file.kind +
                         " holds pascals already (--level-db rescales it)."};
    }
    // The samples held as long as the source is.
    const auto held = std::make_shared<const std::vector<double>>(std::move(file.samples));
    // The source reads from the held vector and does not own it. The empty second argument means
    // that there is no second channel.
    SoundSource whole = soundInMemory(*held, {}, *request.rate);
    input.source = whole;
    // The copy above keeps the rate and the counts, and must be made before open is moved out of
    // whole. The new open holds a share of the samples, so copies of the source keep them alive.
    // It gives no share to the reader it returns, so a reader must not outlive the source.
    input.source.open = [open = std::move(whole.open), held] { return open(); };
    input.warnings = std::move(file.warnings);
    return input;
}

std::vector<SoundPlan> planEars(const SoundRequest& request, const SoundInput& input,
                                const std::optional<HearingLoss>& rightLoss) {
    // Measuring the levels takes a pass over the sound before anything is planned, and planning
    // opens with the results.
    const std::vector<periphery::SoundLevel> levels = soundLevels(input.source);
    if (request.fullScaleDb) {
        // Each channel is checked by itself, before the plans, so that a sound that is too loud is
        // refused in the words of --full-scale-db.
        for (const periphery::SoundLevel& level : levels) checkFullScale(request.path, level.rms(), *request.fullScaleDb);
    }
    const double rate = input.source.rate;
    // With one channel there is one plan, and a right ear's loss is not used.
    if (levels.size() == 1) return {planSound(levels[0], rate, request.frontEnd)};
    std::array<FrontEndSettings, 2> ears = stereoFrontEnds(request.frontEnd, levels[0], levels[1]);
    // Replaces the loss the right ear got from the shared settings. A HearingLoss without curves
    // is a value too and gives the right ear none, while an empty optional leaves it as it was.
    if (rightLoss) ears[1].hearingLoss = *rightLoss;
    return {planSound(levels[0], rate, ears[0]), planSound(levels[1], rate, ears[1])};
}

bool isSoundRefusal(const HostError& error) {
    const std::string& id = error.identifier();
    // The prefixes end in a colon, so quorvex:sound: does not match an identifier such as
    // quorvex:soundRate:x, which needs its own entry. A new group of front-end errors has to be
    // added here to be recognised.
    for (const char* prefix : {"quorvex:sound:", "quorvex:soundRate:", "quorvex:levelDb:", "quorvex:species:", "quorvex:cochlea:",
                               "quorvex:hearingLoss:"}) {
        if (id.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string soundRefusalText(const HostError& error) {
    // Trailing line ends are taken off so that the text can stand inside a message of the tool.
    std::string message = error.what();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // Parameter names in the front end's text are turned into the options of the table above:
    // levelDb becomes --level-db.
    return native::inFaceNames(message, optionNames);
}

// The rate is passed separately because the request has none for a sound format's file; the one in
// use comes from the opened source.
SoundRecord soundRecord(const SoundRequest& request, double rate) {
    return SoundRecord{request.path,         rate, std::string(speciesName(request.frontEnd.species)),
                       std::string(cochleaName(request.frontEnd.cochlea)), request.levelDb, request.fullScaleDb,
                       hearingLossText(request.frontEnd.hearingLoss), ""};
}

}  // namespace quorvex::cli
