// The MEX entry point of quorvex_population: a population of fibres run by the native
// engine (its threads, its noise, rate conversion and draws, each fibre's seed from its
// identity), returned as the struct of the tool's population MAT file.
//
//   r = quorvex_population(drives, cfs, fibersPerClass, 'name', value, ...)
//
// The options are the tool's: 'binSamples', 'threads', 'seed', 'powerLaw'
// ('exact'/'approximate'), 'samplePeriod', 'nrep', 'firstFiber', 'fiberCount',
// 'quiet', 'surviving' (cochlear synaptopathy: a struct of the surviving fraction of
// the classes named, low, medium and high, each one for every CF or one per CF); and for a population from a sound, drives [] and 'sound', 'soundRate',
// 'levelDb', 'species', 'cochlea', the hearing loss (the front end makes each CF's drive in the
// worker; the sound is one repetition, played nrep times), and for a sound of two channels
// (n x 2: a left and a right ear) the right ear's own 'rightAudiogram', 'rightOhcFraction',
// 'rightOhcLoss', 'rightIhcLoss' and 'rightSurviving'; and 'skipMemoryCheck'. A run whose estimated
// peak memory passes what the machine has is refused before anything is allocated, as
// the tool and Python refuse it (quorvex:population:memory). Every refusal has an
// identifier quorvex:population:<argument>. Ctrl-C stops
// the engine's threads, gives everything back, and is then answered as Octave answers
// it (MATLAB: the error quorvex:interrupted).
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <atomic>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "matlab/mex/mex_arguments.h"
#include "matlab/mex/mex_host.h"
#include "matlab/mex/mex_progress.h"
#include "matlab/mex/mex_sound.h"
#include "matlab/mex/population_struct.h"
#include "matlab/mex/tiled_transpose.h"
#include "mex.h"
#include "native/native_host.h"
#include "periphery/front_end.h"
#include "periphery/sound_input.h"
#include "population/memory_estimate.h"
#include "population/population.h"
#include "population/population_from_sound.h"

namespace {

using namespace quorvex;
using mex::ArgumentName;
using mex::refuse;

constexpr std::string_view identifierPrefix = "quorvex:population";
constexpr std::string_view functionName = "quorvex_population";

// The tool's limits: fibres of a class at each CF, the widest bin, threads, and the
// largest first fibre and fibre count.
constexpr std::uint64_t mostFibersPerClass = 1000000, largestBin = 1'000'000'000'000, largestThreads = mostThreads,
                        mostFibers = 100'000'000, largestSeed = 4294967295;

constexpr std::array<std::string_view, 25> knownOptions = {
    "binSamples", "threads", "seed",    "powerLaw", "samplePeriod", "nrep",    "firstFiber",
    "fiberCount", "quiet",   "sound",   "soundRate", "levelDb",     "species", "cochlea", "skipMemoryCheck",
    "audiogram",  "ohcFraction", "ohcLoss", "ihcLoss", "surviving",
    "rightAudiogram", "rightOhcFraction", "rightOhcLoss", "rightIhcLoss", "rightSurviving"};

// The right ear's own options, for a sound of two channels: each the option of both ears
// (or one ear) after "right".
constexpr std::array<std::string_view, 5> rightEarOptions = {"rightAudiogram", "rightOhcFraction", "rightOhcLoss",
                                                             "rightIhcLoss", "rightSurviving"};

// The ways out of a run past the memory, in this call's names.
constexpr std::string_view shrinkAdvice =
    "Make it smaller with wider bins ('binSamples'), a slice of the fibres ('firstFiber', 'fiberCount'), fewer "
    "fibres (fibersPerClass) or fewer threads ('threads'), or run anyway with 'skipMemoryCheck', true.";

ArgumentName named(std::string_view name) { return ArgumentName{identifierPrefix, name}; }

struct PopulationCall {
    PopulationSettings settings;
    std::span<const double> stored;    // the caller's drives, column by column
    std::size_t storedRows = 1;        // of the caller's matrix
    std::unique_ptr<double[]> rowMajor;  // the drives row by row, when they are not one row already
    std::span<const double> drives;    // what the engine reads
    std::size_t driveRows = 1;
    bool quiet = false;
    bool skipMemoryCheck = false;
    // A population from a sound: the sound, its rate and the front end's settings.
    const mxArray* sound = nullptr;
    double soundRate = 0;
    FrontEndSettings frontEnd;
    // Of a sound of two channels, the right ear's own hearing loss and surviving fractions,
    // when given (else the left ear's are both ears').
    std::optional<HearingLoss> rightHearingLoss;
    std::optional<Survival> survivingRight;
    std::vector<std::string_view> options;  // the options given
    bool given(std::string_view name) const {
        return std::find(options.begin(), options.end(), name) != options.end();
    }
};

// drives: one row shared by every CF (a row, or a column as the tool reads one), or one
// row per CF; real double. Their row-by-row copy is made by rowByRow, once the run is
// known to fit; their values are checked by the engine as it takes them (finiteRefusal).
void readDrives(const mxArray* value, PopulationCall& call) {
    const ArgumentName name = named("drives");
    if (!mex::isRealDoubleMatrix(value) || mxIsEmpty(value)) {
        refuse(name.identifier(), "drives must be a non-empty real double matrix: one row per CF, or one row for "
                                  "every CF (inner-hair-cell potential in volts).");
    }
    const std::size_t rows = mxGetM(value), columns = mxGetN(value);
    const std::span<const double> stored(mxGetPr(value), rows * columns);
    call.stored = stored;
    call.storedRows = rows;
    call.drives = stored;  // one drive, stored in order
    call.driveRows = rows == 1 || columns == 1 ? 1 : rows;
}

void rowByRow(PopulationCall& call) {
    if (call.driveRows == 1) return;
    const std::size_t rows = call.driveRows, columns = call.stored.size() / rows;
    // Not zeroed first: every value is written.
    call.rowMajor = std::make_unique_for_overwrite<double[]>(call.stored.size());
    // The host's column-major rows x columns is a row-major columns x rows, copied on the
    // run's threads.
    mex::transposeTiledInParallel(call.stored.data(), columns, rows, call.rowMajor.get(),
                                  mex::runThreads(call.settings));
    call.drives = std::span<const double>(call.rowMajor.get(), call.stored.size());
}

// The engine refuses a drive value that is not finite before any fibre runs, in its rows'
// words; the refusal names it as the caller gave it, drives(row, column).
std::string finiteRefusal(const PopulationCall& call) {
    const std::optional<std::size_t> bad = firstNonFinite(call.stored);
    if (!bad) return "drives must hold finite values.";
    const std::size_t row = (*bad - 1) % call.storedRows, column = (*bad - 1) / call.storedRows;
    return "drives must hold finite values: drives(" + std::to_string(row + 1) + ", " + std::to_string(column + 1) +
           ") is " + mex::shown(call.stored[*bad - 1]) + ".";
}

// The run's peak memory against what the machine has, before anything of the run is
// allocated: the engine's own (every fibre's rows and spike times kept, as Python's run
// keeps them), the caller's drives and their row-by-row copy (or of a sound's prepared
// samples the block the run holds at once, made a block at a time), and the struct this
// call returns. After the run the struct is made while the engine's result is still
// held, and Octave's MEX layer copies every array a MEX function hands back (MATLAB was
// not measured, and is counted the same): the larger of the two moments counts. Refused
// in the words of the tool and Python, with this call's ways out.
void checkMemory(const PopulationCall& call, std::size_t rowLength, std::optional<std::size_t> preparedSamples) {
    MemoryNeed need = preparedSamples ? madeDrivesMemoryNeed(rowLength, *preparedSamples, call.settings)
                                      : populationMemoryNeed(rowLength, call.driveRows, call.settings);
    if (!preparedSamples && call.driveRows > 1) need.drives *= 2;
    const std::uint64_t built = mex::populationStructBytes(populationShape(call.settings, rowLength),
                                                           mostSpikeTimes(rowLength, call.settings.samplePeriod));
    need.results = bytesOf(std::max(static_cast<double>(need.results) + static_cast<double>(built),
                                    2 * static_cast<double>(built)));
    if (const std::optional<AvailableMemory> room = availableMemory()) {
        if (const std::optional<std::string> refusal = memoryRefusal(need, *room, shrinkAdvice)) {
            refuse(named("memory").identifier(), *refusal);
        }
    }
}

void readCfs(const mxArray* value, PopulationCall& call) {
    const std::span<const double> cfs = mex::cfList(value, named("cfs"), "the CFs in Hz, one per drive row");
    call.settings.cfs.assign(cfs.begin(), cfs.end());
}

void readFibersPerClass(const mxArray* value, PopulationCall& call) {
    const ArgumentName name = named("fibersPerClass");
    const char* meaning = "[low medium high], the fibres of each class at each CF, whole numbers from 0 to 1000000";
    if (!mex::isRealDoubleMatrix(value) || mxGetNumberOfElements(value) != 3 ||
        (mxGetM(value) != 1 && mxGetN(value) != 1)) {
        refuse(name.identifier(), std::string("fibersPerClass must be ") + meaning + ".");
    }
    for (std::size_t c = 0; c < 3; ++c) {
        const double n = mxGetPr(value)[c];
        if (!(n >= 0 && n <= static_cast<double>(mostFibersPerClass)) || n != std::floor(n)) {
            refuse(name.identifier(), std::string("fibersPerClass must be ") + meaning + "; element " +
                                          std::to_string(c + 1) + " is not.");
        }
        call.settings.fibersPerClass[c] = static_cast<std::int64_t>(n);
    }
}

// 'surviving' (or 'rightSurviving', called optionName), struct('low', 0.5, 'medium', [...]):
// each field a fraction from 0 to 1 for every CF, or a vector of one per CF.
Survival readSurviving(const mxArray* value, std::string_view optionName, std::size_t cfs) {
    const ArgumentName name = named(optionName);
    const std::string option(optionName);
    const std::string form = "a struct of the fractions (0 to 1) of the classes' fibres that survive, with fields low, "
                             "medium or high, each one value for every CF or one per CF, such as struct('low', 0.5)";
    if (!mxIsStruct(value) || mxGetNumberOfElements(value) != 1) refuse(name.identifier(), option + " must be " + form + ".");
    const char* classes[3] = {"low", "medium", "high"};
    for (int field = 0; field < mxGetNumberOfFields(value); ++field) {
        const std::string fieldName = mxGetFieldNameByNumber(value, field);
        if (std::find(classes, classes + 3, fieldName) == classes + 3) {
            refuse(name.identifier(), option + " has a field " + fieldName + ", which is no class: give " + form + ".");
        }
    }
    Survival survival;
    for (std::size_t c = 0; c < 3; ++c) {
        const mxArray* given = mxGetField(value, 0, classes[c]);
        if (given == nullptr) continue;
        const std::string field = option + "." + classes[c];
        const std::size_t n = mxGetNumberOfElements(given);
        if (!mex::isRealDoubleMatrix(given) || (mxGetM(given) != 1 && mxGetN(given) != 1) || (n != 1 && n != cfs)) {
            refuse(name.identifier(), field + " must be one real fraction for every CF, or a vector of one per CF (" +
                                          std::to_string(cfs) + ").");
        }
        const double* values = mxGetPr(given);
        for (std::size_t i = 0; i < n; ++i) {
            if (!(values[i] >= 0 && values[i] <= 1)) {
                refuse(name.identifier(), field + (n > 1 ? "(" + std::to_string(i + 1) + ")" : std::string()) + " is " +
                                              mex::shown(values[i]) + ": a surviving fraction must be from 0 to 1.");
            }
        }
        survival.fraction[c].assign(values, values + n);
    }
    return survival;
}

void readOption(const mex::NamedValue& option, PopulationCall& call) {
    PopulationSettings& s = call.settings;
    const ArgumentName name = named(option.name);
    const mxArray* v = option.value;
    if (option.name == "binSamples") {
        s.binSamples = static_cast<std::int64_t>(mex::wholeNumber(v, name, 1, largestBin, "samples per bin"));
    } else if (option.name == "threads") {
        s.threads = static_cast<unsigned>(mex::wholeNumber(v, name, 0, largestThreads, "0: one per hardware thread"));
    } else if (option.name == "seed") {
        s.seed = static_cast<std::uint32_t>(mex::wholeNumber(v, name, 0, largestSeed, "the population seed"));
    } else if (option.name == "powerLaw") {
        const std::string form = mex::text(v, name, "'exact' or 'approximate'");
        if (form == "exact") {
            s.powerLaw = PowerLaw::exact;
        } else if (form == "approximate") {
            s.powerLaw = PowerLaw::approximate;
        } else {
            refuse(name.identifier(), "powerLaw must be 'exact' or 'approximate', not '" + form + "'.");
        }
    } else if (option.name == "samplePeriod") {
        s.samplePeriod = mex::realScalar(v, name, "seconds per drive sample, 1/(10000*r) for a whole r >= 1");
    } else if (option.name == "nrep") {
        s.nrep = mex::realScalar(v, name, "the repetitions laid end to end in each drive row");
    } else if (option.name == "firstFiber") {
        s.firstFiber = mex::wholeNumber(v, name, 0, mostFibers, "the first fibre to run, from 0");
    } else if (option.name == "fiberCount") {
        s.fiberCount = mex::wholeNumber(v, name, 0, mostFibers, "the number of fibres to run");
    } else if (option.name == "quiet") {
        call.quiet = mex::trueOrFalse(v, name);
    } else if (option.name == "skipMemoryCheck") {
        call.skipMemoryCheck = mex::trueOrFalse(v, name);
    } else if (option.name == "sound") {
        call.sound = v;
    } else if (option.name == "soundRate") {
        call.soundRate = mex::realScalar(v, name, "the sound's sample rate in Hz");
    } else if (option.name == "surviving") {
        s.surviving = readSurviving(v, option.name, s.cfs.size());
    } else if (option.name == "rightSurviving") {
        call.survivingRight = readSurviving(v, option.name, s.cfs.size());
    } else if (option.name.starts_with("right")) {
        // The right ear's loss, read as the option of both ears it stands in for.
        const std::string form =
            std::string(1, static_cast<char>(std::tolower(option.name[5]))) + std::string(option.name.substr(6));
        if (!call.rightHearingLoss) call.rightHearingLoss.emplace();
        mex::readHearingLossOption(option, identifierPrefix, form, *call.rightHearingLoss);
    } else {
        mex::readFrontEndOption(option, identifierPrefix, call.frontEnd);
    }
    call.options.push_back(option.name);
}

// Runs the call; true when Ctrl-C stopped it.
bool populationCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nlhs > 1) {
        refuse(std::string(identifierPrefix) + ":outputs", "quorvex_population gives one output, the result struct.");
    }
    if (nrhs < 3) {
        refuse(std::string(identifierPrefix) + ":inputs",
               "call quorvex_population(drives, cfs, fibersPerClass, 'name', value, ...); see help quorvex_population.");
    }
    PopulationCall call;
    readCfs(prhs[1], call);
    readFibersPerClass(prhs[2], call);
    const std::vector<mex::NamedValue> options = mex::namedValues(identifierPrefix, nrhs, prhs, 3, knownOptions);
    for (const mex::NamedValue& option : options) readOption(option, call);
    mex::checkOhcFraction(options, identifierPrefix, "audiogram", "ohcFraction");
    mex::checkOhcFraction(options, identifierPrefix, "rightAudiogram", "rightOhcFraction");
    std::size_t rowLength = 0;
    // A sound run's: the sound, read block by block from Octave's array, and each ear's plan
    // (one ear's, or the left's and the right's).
    SoundSource source;
    std::vector<SoundPlan> ears;
    if (call.sound == nullptr) {
        std::vector<std::string_view> soundOnly = {"soundRate", "levelDb",     "species", "cochlea",
                                                   "audiogram", "ohcFraction", "ohcLoss", "ihcLoss"};
        soundOnly.insert(soundOnly.end(), rightEarOptions.begin(), rightEarOptions.end());
        for (const std::string_view option : soundOnly) {
            if (call.given(option)) {
                refuse(named(option).identifier(),
                       std::string(option) + " applies only to a population from a sound ('sound', ...).");
            }
        }
        readDrives(prhs[0], call);
        if (call.driveRows != 1 && call.driveRows != call.settings.cfs.size()) {
            refuse(named("drives").identifier(), "drives has " + std::to_string(call.driveRows) +
                                                     " rows: give one row per CF (" +
                                                     std::to_string(call.settings.cfs.size()) +
                                                     ") or a single row for every CF.");
        }
        rowLength = call.drives.size() / call.driveRows;
    } else {
        if (!mxIsEmpty(prhs[0])) {
            refuse(named("drives").identifier(), "drives must be [] with 'sound': a population runs on drives or on "
                                                 "a sound, not both.");
        }
        if (!call.given("soundRate")) {
            refuse(named("soundRate").identifier(), "soundRate must be given with 'sound': the sound's sample rate in Hz.");
        }
        call.frontEnd.samplePeriod = call.settings.samplePeriod;
        // A sound of two channels is a left and a right ear, each with its drives, fibres
        // and seeds; the right ear takes its own losses where they are given.
        const mex::SoundChannels channels = mex::soundChannels(call.sound, named("sound"));
        const std::span<const double> pressure = channels.left;
        if (!channels.right) {
            for (const std::string_view rightOnly : rightEarOptions) {
                if (call.given(rightOnly)) {
                    refuse(named(rightOnly).identifier(),
                           std::string(rightOnly) + " applies to a sound of two channels (an n x 2 sound, a column "
                                                    "per ear: a left and a right ear); this sound has one.");
                }
            }
        } else {
            call.settings.ears = 2;
            call.settings.survivingRight = call.survivingRight.value_or(call.settings.surviving);
        }
        if (call.rightHearingLoss) {
            try {
                checkHearingLoss(*call.rightHearingLoss, call.frontEnd.species, call.frontEnd.cochlea,
                                 call.frontEnd.samplePeriod);
            } catch (const native::HostError& error) {
                refuse(named("rightHearingLoss").identifier(), "the right ear's hearing loss: " +
                                                                   mex::withoutNewline(error.what()));
            }
        }
        // The run's memory from the sound's length, before the sound is prepared (a rate
        // the front end cannot convert is refused by it below, in its words).
        std::optional<std::size_t> preparedSamples;
        try {
            preparedSamples = periphery::modelSamplesOf(pressure.size(), call.soundRate, call.settings.samplePeriod);
        } catch (const native::HostError&) {
        }
        if (preparedSamples && !call.skipMemoryCheck) {
            // The drives are made per CF in the workers, rows of nrep repetitions of the
            // prepared sound (an nrep the engine will refuse counts as one).
            const double nrep = call.settings.nrep;
            const double reps = nrep >= 1 && nrep == std::floor(nrep) ? nrep : 1;
            const double samples = static_cast<double>(*preparedSamples) * reps;
            checkMemory(call, samples < 1.8e19 ? static_cast<std::size_t>(samples) : std::numeric_limits<std::size_t>::max(),
                        *preparedSamples * call.settings.ears);
        }
        // The sounds' warnings come with the run's (the result's), once each.
        try {
            // Checked and its level found first; prepared a block at a time in the run.
            source = soundInMemory(pressure, channels.right.value_or(std::span<const double>()), call.soundRate);
            if (!channels.right) {
                ears.push_back(planSound(source, call.frontEnd));
            } else {
                // One gain for both channels: the louder at the level asked for.
                const std::vector<periphery::SoundLevel> levels = soundLevels(source);
                std::array<FrontEndSettings, 2> earFrontEnds = stereoFrontEnds(call.frontEnd, levels[0], levels[1]);
                if (call.rightHearingLoss) earFrontEnds[1].hearingLoss = *call.rightHearingLoss;
                ears.push_back(planSound(levels[0], call.soundRate, earFrontEnds[0]));
                ears.push_back(planSound(levels[1], call.soundRate, earFrontEnds[1]));
            }
        } catch (const native::HostError& error) {
            refuse(std::string(identifierPrefix) + ":" + mex::refusedArgument(error.identifier()),
                   mex::withoutNewline(error.what()));
        }
    }
    const bool fromSound = !ears.empty();
    if (!fromSound && call.settings.nrep > static_cast<double>(rowLength)) {
        refuse(named("nrep").identifier(), "nrep (" + mex::shown(call.settings.nrep) +
                                               ") is more than the samples of a drive row (" +
                                               std::to_string(rowLength) + "): each repetition needs one at least.");
    }
    if (!fromSound && !call.skipMemoryCheck) checkMemory(call, rowLength, std::nullopt);
    rowByRow(call);

    std::atomic<bool> stop{false};
    mex::ProgressLine progress(std::string(functionName), "fibres", call.quiet);
    call.settings.stop = &stop;
    call.settings.progress = [&](std::size_t done, std::size_t total) { progress.report(done, total, stop); };
    PopulationResult result;
    try {
        // From a sound, each CF's drive is made by the worker that runs its fibres, so
        // the drives of every CF are never held at once.
        result = fromSound ? runPopulationFromSound(source, ears, call.settings)
                           : runPopulation(call.drives, call.driveRows, call.settings);
    } catch (const native::HostError& error) {
        if (!fromSound && error.identifier() == "quorvex:px:notFinite") {
            refuse(named("drives").identifier(), finiteRefusal(call));
        }
        refuse(std::string(identifierPrefix) + ":" + mex::refusedArgument(error.identifier()), mex::withoutNewline(error.what()));
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        const std::string first = message.substr(0, message.find_first_of(" :"));
        const bool named = first == "cfs" || first == "fibersPerClass" || first == "binSamples" || first == "firstFiber" ||
                           first == "fiberCount" || first == "surviving";
        refuse(std::string(identifierPrefix) + ":" + (named ? first : "drives"), message);
    } catch (const std::runtime_error& error) {
        // Anything else the engine refuses (Octave's own interrupt is no runtime_error,
        // and passes on).
        refuse(std::string(identifierPrefix) + ":run", mex::withoutNewline(error.what()));
    } catch (const std::logic_error& error) {
        refuse(std::string(identifierPrefix) + ":run", mex::withoutNewline(error.what()));
    }
    if (!stop) progress.finish();
    // The drive rows' warnings (a row beyond 1 V: raw audio, or millivolts), once per row as
    // the tool and Python give them, after the progress line is done.
    for (const HostWarning& warning : result.warnings) {
        mexWarnMsgIdAndTxt(warning.identifier.c_str(), "%s", warning.message.c_str());
    }
    if (stop) return true;
    call.rowMajor.reset();
    // A sound run records its sound: its rate, the species, the level and each ear's loss
    // (no file: it was given as samples).
    std::optional<SoundRecord> sound;
    if (fromSound) {
        const std::string leftLoss = hearingLossText(call.frontEnd.hearingLoss);
        sound = SoundRecord{"", call.soundRate, std::string(speciesName(call.frontEnd.species)),
                            std::string(cochleaName(call.frontEnd.cochlea)), call.frontEnd.levelDb, std::nullopt,
                            leftLoss,
                            ears.size() == 2 && call.rightHearingLoss
                                ? rightEarRecord(leftLoss, hearingLossText(*call.rightHearingLoss))
                                : std::string()};
    }
    plhs[0] = mex::populationStruct(call.settings, result, sound);
    return false;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    quorvex::mex::runInterruptible(identifierPrefix, [&] { return populationCall(nlhs, plhs, nrhs, prhs); });
}
