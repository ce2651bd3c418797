// quorvex-synapse population: a population of fibres on a drive matrix, a shared drive or a sound.
//
//   quorvex-synapse population --input drives.mat --fibers 3,4,13 --bin 10 --output pop.mat
//   quorvex-synapse population --demo --cf-range 125:8000:30 --fibers 1,1,1 --output pop.mat
//   quorvex-synapse population --sound speech.wav --level-db 65 --cf-range 125:8000:50 --output pop.mat
//
// As for one fibre (cli_options.h): every option is read by the rules of number_text.h
// and checked before any file is read, a malformed value or one that does not apply is
// a usage error (status 2), and the model's inputs (the CFs, nrep, the sample period,
// the power law) are checked in the model's own words (status 1). The output file is
// then made ready beside its target (output_files.h), the drive read (mat_drive.h,
// csv_drive.h) and the population run. Ctrl-C stops the run promptly: status 130, and
// nothing is written.
#include "cli/population_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "cli/cli_options.h"
#include "cli/drive_files.h"
#include "cli/mat5_stream.h"
#include "cli/option_values.h"
#include "cli/population_files.h"
#include "cli/progress_line.h"
#include "cli/sound_options.h"
#include "cli/spike_table.h"
#include "fiber/fiber_parameters.h"
#include "gateway/gateway.h"
#include "native/demo_drive.h"
#include "periphery/sound_input.h"
#include "population/memory_estimate.h"
#include "population/population.h"
#include "results/netcdf_output.h"
#include "results/output_room.h"
#include "population/population_from_sound.h"
#include "population/saturating.h"
#include "spikes/spike_generator.h"

namespace quorvex::cli {

namespace {

constexpr const char* toolPrefix = "quorvex-synapse population: ";

// The most CFs of --cf-range, fibres of a class at each CF, and the largest --bin,
// --threads, --first-fiber and --fiber-count.
constexpr std::uint64_t mostCfs = 100000, mostFibersPerClass = 1000000, largestBin = 1'000'000'000'000,
                        largestThreads = mostThreads, mostFibers = 100'000'000;

// One checked call of the subcommand.
struct PopulationRequest {
    std::string input;  // the drive file, or empty with demo
    bool demo = false;
    std::string output;  // empty: a summary only
    std::string spikeTable;  // NAME.csv of every spike in time order, or empty
    PopulationOutput outputForm;
    bool quiet = false;
    bool skipMemoryCheck = false;  // run even when the estimate passes the memory there is
    PopulationSettings settings;  // cfs empty when they come from the drive file
    std::optional<SoundRequest> sound;  // the drives made from a sound (sound_options.h)
    std::optional<Survival> survivingRight;  // --right-surviving: the right ear's, for a sound of two channels
    std::optional<HearingLoss> rightHearingLoss;  // --right-audiogram and the rest: the right ear's, likewise
};

struct ReadPopulation {
    int exitStatus = -1;  // >= 0: end with this status now
    PopulationRequest request;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    if (text.empty() || text.back() == separator) parts.emplace_back();
    return parts;
}

// --cf 500,1000,2000
std::vector<double> cfList(const std::string& text) {
    std::vector<double> cfs;
    for (const std::string& part : split(text, ',')) {
        cfs.push_back(decimalOption("--cf", part, "the CFs in Hz separated by commas, such as 500,1000,2000"));
    }
    return cfs;
}

// --cf-range LOW:HIGH:COUNT, COUNT CFs spaced evenly on a log scale from LOW to HIGH,
// the library's cfRange (population/cf_range.h), which every face shares.
std::vector<double> cfRange(const std::string& text) {
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() != 3) {
        throw UsageError{"--cf-range: " + inQuotes(text) +
                         " is not LOW:HIGH:COUNT (Hz, Hz, a whole number), such as 125:8000:30."};
    }
    const double low = decimalOption("--cf-range (LOW)", parts[0], "the lowest CF in Hz");
    const double high = decimalOption("--cf-range (HIGH)", parts[1], "the highest CF in Hz");
    const auto count = wholeOption("--cf-range (COUNT)", parts[2], 1, mostCfs, "a count of CFs");
    if (!(low > 0 && high >= low)) {
        throw UsageError{"--cf-range: " + inQuotes(text) + " does not have 0 < LOW <= HIGH."};
    }
    return quorvex::cfRange(low, high, static_cast<std::size_t>(count));
}

std::array<std::int64_t, 3> fibersOption(const std::string& text) {
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 3) {
        throw UsageError{"--fibers: " + inQuotes(text) +
                         " is not LOW,MEDIUM,HIGH: the number of fibres of each class at each CF, such as 3,4,13."};
    }
    std::array<std::int64_t, 3> counts{};
    const char* names[3] = {"LOW", "MEDIUM", "HIGH"};
    for (std::size_t c = 0; c < 3; ++c) {
        counts[c] = static_cast<std::int64_t>(wholeOption(std::string("--fibers (") + names[c] + ")", parts[c], 0,
                                                          mostFibersPerClass, "a number of fibres"));
    }
    return counts;
}

// --surviving low=0.5,medium=0.8: the fraction of each class's fibres that survive at
// every CF (a class not named keeps all its fibres).
Survival survivingOption(const std::string& text) {
    const char* form = "CLASS=FRACTION,...: the fraction (0 to 1) of a class's fibres that survive at each CF, "
                       "such as low=0.5,medium=0.8";
    Survival surviving;
    const char* names[3] = {"low", "medium", "high"};
    for (const std::string& part : split(text, ',')) {
        const std::size_t equals = part.find('=');
        const std::string name = part.substr(0, equals);
        const auto c = static_cast<std::size_t>(std::find(names, names + 3, name) - names);
        if (equals == std::string::npos || c == 3) {
            throw UsageError{"--surviving: " + inQuotes(part) + " is not CLASS=FRACTION with a class low, medium or "
                             "high; give " + form + "."};
        }
        if (!surviving.fraction[c].empty()) {
            throw UsageError{"--surviving: the " + name + " fibres are given twice in " + inQuotes(text) + "."};
        }
        const double fraction = decimalOption("--surviving (" + name + ")", part.substr(equals + 1), form);
        if (!(fraction >= 0 && fraction <= 1)) {
            throw UsageError{"--surviving: the " + name + " fibres' fraction " + inQuotes(part.substr(equals + 1)) +
                             " is not from 0 to 1."};
        }
        surviving.fraction[c] = {fraction};
    }
    return surviving;
}

// An empty slice, one that starts past the population's last fibre, runs nothing: a
// usage error, found as soon as the CFs are known.
void checkSlice(const PopulationSettings& s) {
    std::uint64_t perCf = 0;
    for (const std::int64_t n : s.fibersPerClass) perCf += static_cast<std::uint64_t>(n);
    const std::uint64_t total = s.surviving.impaired() ? populationShape(s, 0).totalFibers : perCf * s.cfs.size();
    if (s.surviving.impaired() && total == 0 && !s.cfs.empty()) {
        throw UsageError{"--surviving: no fibre of the population survives; raise a class's fraction or give more "
                         "fibres (--fibers)."};
    }
    if (total > 0 && s.firstFiber >= total) {
        throw UsageError{"--first-fiber " + std::to_string(s.firstFiber) + " is past the population's last fibre: " +
                         std::to_string(total) +
                         (s.surviving.impaired() ? " surviving fibres (of " + std::to_string(perCf * s.cfs.size()) + ")"
                                                 : " fibres (" + std::to_string(s.cfs.size()) + " CFs of " +
                                                       std::to_string(perCf) + ")") +
                         ", indices 0 to " + std::to_string(total - 1) + "."};
    }
}

ReadPopulation readChecked(int argc, char** argv, std::ostream& err) {
    CLI::App app{"quorvex-synapse population: many auditory-nerve fibres of the three classes at many CFs, in "
                 "parallel threads",
                 "quorvex-synapse population"};
    app.set_version_flag("--version", versionText());
    std::string input, output, cf, range, fibers = "1,1,1", nrep, samplePeriod = "1e-5", powerLaw = "exact",
                                          seed = "0", bin = "1", threads = "0", firstFiber = "0", fiberCount, matVersion;
    bool demo = false, quiet = false, spikesOnly = false;
    auto* inputOption = app.add_option("--input", input, "drive file: .mat with px (one drive per row, or one shared "
                                                         "row) and optionally cf (one CF per row); any other name: "
                                                         "one drive as CSV")
                            ->type_name("FILE");
    app.add_flag("--demo", demo, "use the built-in drive (a 50 ms, 1 kHz tone burst in 150 ms at 100 kHz, repeated "
                                 "--nrep times, default 50, at most 100000), shared by every CF");
    auto* cfOption = app.add_option("--cf", cf, "CFs in Hz, 80 to 40000, separated by commas (500,1000,2000)");
    auto* rangeOption = app.add_option("--cf-range", range, "LOW:HIGH:COUNT, COUNT (1 to 100000) CFs log-spaced "
                                                            "from LOW to HIGH Hz");
    cfOption->excludes(rangeOption);
    app.add_option("--fibers", fibers, "LOW,MEDIUM,HIGH: fibres of each class at each CF, 0 to 1000000 each")
        ->capture_default_str();
    std::string surviving;
    auto* survivingOptionGiven =
        app.add_option("--surviving", surviving, "CLASS=FRACTION,...: cochlear synaptopathy, the fraction (0 to 1) of "
                                                 "a class's fibres at each CF that keep their synapse, such as "
                                                 "low=0.5,medium=0.8; the survivors are those of lowest seed and "
                                                 "keep their seeds (default: every fibre)")
            ->type_name("low=F,medium=F,high=F");
    std::string rightSurviving;
    auto* rightSurvivingGiven =
        app.add_option("--right-surviving", rightSurviving, "CLASS=FRACTION,...: for a sound of two channels (a left "
                                                            "and a right ear), the right ear's surviving fibres in "
                                                            "place of --surviving's")
            ->type_name("low=F,medium=F,high=F");
    auto* nrepOption = app.add_option("--nrep", nrep, "repetitions of the stimulus laid end to end in each drive "
                                                      "(default 1; 50 with --demo)")
                           ->type_name("UINT");
    auto* periodOption = app.add_option("--sample-period", samplePeriod,
                                        "seconds per drive sample: 1/(10000*r) for a whole r >= 1, e.g. 1e-5")
                             ->type_name("FLOAT")
                             ->capture_default_str();
    app.add_option("--power-law", powerLaw, "power-law adaptation: exact or approximate")
        ->type_name("exact|approximate")
        ->capture_default_str();
    app.add_option("--seed", seed, "the population seed, 0 to 4294967295; each fibre's seed follows from it and "
                                   "the fibre")
        ->type_name("UINT")
        ->capture_default_str();
    app.add_option("--bin", bin, "bin width of the PSTHs and rates, in samples, from 1; an output file holds 12 "
                                 "bytes for each fibre and bin (at the default of 1, a second at 100 kHz is 1.2 MB "
                                 "a fibre), and 8 for each spike")
        ->type_name("UINT")
        ->capture_default_str();
    app.add_option("--threads", threads, "threads, 0 to 4096 (0: one per hardware thread)")
        ->type_name("UINT")
        ->capture_default_str();
    app.add_option("--first-fiber", firstFiber, "run only the fibres from this index (0-based) on")
        ->type_name("UINT")
        ->capture_default_str();
    auto* countOption = app.add_option("--fiber-count", fiberCount, "run only this many fibres (default: all from "
                                                                    "--first-fiber)")
                            ->type_name("UINT");
    auto* outputOption =
        app.add_option("--output", output, "result file: NAME.mat (MAT version 5 while every variable fits, else "
                                           "7.3) or NAME.nc (NetCDF-4, written as the fibres finish)")
            ->type_name("FILE");
    auto* matVersionOption =
        app.add_option("--mat-version", matVersion, "5 or 7.3: the MAT file's version (default: 5 while every variable "
                                                    "fits in it, else 7.3)")
            ->type_name("5|7.3");
    std::string spikeTable;
    auto* spikeTableOption =
        app.add_option("--spike-table", spikeTable, "also write every spike in time order as CSV: the lines "
                                                    "fiber,time (the fibre's index in the population, s), spikes "
                                                    "at one time in fibre order")
            ->type_name("NAME.csv");
    app.add_flag("--spikes-only", spikesOnly, "write the spike times and the fibre table only (no meanRate, psth)");
    app.add_flag("--quiet", quiet, "no progress line");
    bool skipMemoryCheck = false;
    app.add_flag("--skip-memory-check", skipMemoryCheck, "run even when the run's estimated peak memory passes the "
                                                         "memory there is (the check is made before anything runs)");
    SoundOptions soundOptions;
    addSoundOptions(app, soundOptions);
    HearingLossOptions rightLoss;
    addHearingLossOptions(app, rightLoss, "right-",
                          "for a sound of two channels (a left and a right ear), the right ear's own hearing loss in "
                          "place of --audiogram's (or --ohc-loss's and --ihc-loss's)");
    if (parseCommandLine(app, argc, argv, std::cout, err)) return {exitSuccess, {}};

    PopulationRequest r;
    r.input = input;
    r.demo = demo;
    r.output = output;
    r.spikeTable = spikeTable;
    r.quiet = quiet;
    r.skipMemoryCheck = skipMemoryCheck;
    const bool sound = soundOptions.soundOption->count() > 0;
    checkDriveAndOutput(demo, *inputOption, input, *outputOption, output, *periodOption, sound);
    if (demo && !*cfOption && !*rangeOption) {
        throw UsageError{"give the CFs with --cf or --cf-range: the built-in drive has none."};
    }
    if (sound && !*cfOption && !*rangeOption) {
        throw UsageError{"give the CFs with --cf or --cf-range: the front end makes the sound's drive at each."};
    }
    if (!output.empty() && !isMatPath(output) && !isNetcdfPath(output)) {
        throw UsageError{"--output: " + inQuotes(output) + " names neither a .mat nor a .nc file; a population is "
                         "written as one MAT file or one NetCDF-4 file (streamed)."};
    }

    if (*matVersionOption) {
        if (matVersion != "5" && matVersion != "7.3") {
            throw UsageError{"--mat-version: " + inQuotes(matVersion) + " is not 5 or 7.3."};
        }
        if (!isMatPath(output)) throw UsageError{"--mat-version applies to a .mat --output only."};
        r.outputForm.matVersion = matVersion == "5" ? MatVersion::v5 : MatVersion::v73;
    }
    if (spikesOnly && output.empty()) throw UsageError{"--spikes-only applies to an --output file only."};
    if (*spikeTableOption && !isCsvPath(spikeTable)) {
        throw UsageError{"--spike-table: " + inQuotes(spikeTable) + " does not name a CSV file, NAME.csv."};
    }
    r.outputForm.spikesOnly = spikesOnly;

    PopulationSettings& s = r.settings;
    s.fibersPerClass = fibersOption(fibers);
    if (*survivingOptionGiven) s.surviving = survivingOption(surviving);
    if (*rightSurvivingGiven) {
        if (!sound) throw UsageError{"--right-surviving applies to a sound of two channels (--sound), a left and a right ear."};
        r.survivingRight = survivingOption(rightSurviving);
    }
    s.seed = static_cast<std::uint32_t>(wholeOption("--seed", seed, 0, largestSeed, "a seed"));
    s.binSamples = static_cast<std::int64_t>(wholeOption("--bin", bin, 1, largestBin, "a bin width in samples"));
    s.threads = static_cast<unsigned>(wholeOption("--threads", threads, 0, largestThreads, "a count of threads"));
    s.firstFiber = wholeOption("--first-fiber", firstFiber, 0, mostFibers, "a fibre index");
    if (*countOption) s.fiberCount = wholeOption("--fiber-count", fiberCount, 1, mostFibers, "a count of fibres");
    if (*cfOption) s.cfs = cfList(cf);
    if (*rangeOption) s.cfs = cfRange(range);
    s.nrep = *nrepOption ? decimalOption("--nrep", nrep, "the repetitions in each drive, a whole number from 1")
             : demo      ? native::demoRepetitions
                         : 1.0;
    s.samplePeriod = demo ? native::demoSamplePeriod
                          : decimalOption("--sample-period", samplePeriod,
                                          "the seconds per sample, 1/(10000*r) for a whole r >= 1, e.g. 1e-5");

    // The model's inputs, checked now with its own words: every CF given, and nrep (with
    // a CF it takes when the CFs come from the drive file).
    const std::optional<PowerLaw> form = powerLawFor(powerLaw);
    if (!form) {
        err << powerLawRefusal;
        return {exitRejected, {}};
    }
    s.powerLaw = *form;
    for (const double cfHz : s.cfs.empty() ? std::vector<double>{1000} : s.cfs) {
        if (!gatewayTakesCfAndNrep(cfHz, s.nrep, err)) return {exitRejected, {}};
    }
    if (!wholeUpFactor(s.samplePeriod)) {
        err << samplePeriodRefusal;
        return {exitRejected, {}};
    }
    if (demo && s.nrep > largestDemoRepetitions) {
        err << demoRepetitionsRefusal;
        return {exitRejected, {}};
    }
    // A sound's slice is checked once its channels (its ears) are known.
    if (!sound) checkSlice(s);
    r.sound = readSoundOptions(soundOptions, s.samplePeriod);
    if (rightLoss.given()) {
        if (!sound) {
            throw UsageError{rightLoss.options().front()->get_name() + " and the right ear's other losses apply to a "
                             "sound of two channels (--sound), a left and a right ear."};
        }
        FrontEndSettings right = r.sound->frontEnd;
        right.hearingLoss = hearingLossOf(rightLoss);
        checkEarHearingLoss(right);
        r.rightHearingLoss = right.hearingLoss;
    }
    return {-1, std::move(r)};
}

ReadPopulation readPopulationOptions(int argc, char** argv, std::ostream& err) {
    try {
        return readChecked(argc, argv, err);
    } catch (const UsageError& usage) {
        err << toolPrefix << usage.message << "\nRun 'quorvex-synapse population --help' for the options.\n";
        return {exitUsage, {}};
    }
}

// The output's size before the run: a file of 1 GB or more is named with its size on
// `err`, and one larger than the free space of its folder is refused there (false).
// Its least size is known (the rows of every fibre, the fibre table); the spike times
// come on top.
bool outputFits(const std::string& output, std::size_t fibers, std::size_t bins, bool spikesOnly, std::ostream& err) {
    const auto exactly = [](std::uint64_t bytes) { return bytesText(bytes) + " (" + std::to_string(bytes) + " bytes)"; };
    const std::uint64_t least = resultFileLeastBytes(fibers, bins, spikesOnly);
    const std::string size =
        exactly(least) +
        (spikesOnly ? "" : ", " + std::to_string(fibers) + " fibres x " + std::to_string(bins) + " bins of mean rate and psth");
    const std::string shrink =
        std::string(spikesOnly ? "" : "wider bins (--bin), --spikes-only, ") +
        "a slice of the fibres (--first-fiber, --fiber-count) or fewer fibres (--fibers)";
    const std::optional<std::uint64_t> room = results::freeBytesFor(output);
    if (room && least > *room) {
        err << toolPrefix << output << ": the result takes at least " << size << ", more than the " << exactly(*room)
            << " free in its folder; make it smaller with " << shrink
            << ", or write it where there is room.\n";
        return false;
    }
    if (least >= results::largeResultBytes) {
        err << toolPrefix << "note: " << output << " will take at least " << size
            << ", and 8 bytes for each spike; " << shrink << " make it smaller.\n";
    }
    return true;
}

// A sound refused from its header, its message kept by the check that refused it.
struct HeaderRefused {};

// Ctrl-C asks the run to stop (stopOnFirstInterrupt); a second one ends the program.
std::atomic<bool> interrupted{false};

int run(PopulationRequest& request, Terminal& terminal) {
    std::ostream& err = terminal.stream();
    PopulationSettings& settings = request.settings;
    // The outputs can be made, and are not the input, before anything is read; nothing is
    // created on disk until the drive is accepted. The result file comes first, then the
    // spike table.
    std::vector<std::string> outputPaths;
    if (!request.output.empty()) outputPaths.push_back(request.output);
    if (!request.spikeTable.empty()) outputPaths.push_back(request.spikeTable);
    const std::size_t tableFile = request.output.empty() ? 0 : 1;
    const std::string& input = request.sound ? request.sound->path : request.input;
    const char* const holds = request.sound ? "sound" : "drive";
    if (!outputPaths.empty()) OutputFiles::check(outputPaths, input, holds);

    // The run's peak memory, and the output's form, before anything is allocated: a
    // refusal's whole message, or nothing. A NetCDF output streams: the run then keeps
    // only the rows in its reorder window.
    const bool streaming = isNetcdfPath(request.output);
    PopulationSettings estimated = settings;
    if (streaming) estimated.sink = [](const FiberRows&) {};
    const auto refusal = [&](MemoryNeed need) -> std::optional<std::string> {
        if (!request.output.empty()) {
            if (const std::optional<std::string> misfit = populationMatMisfit(need.fibers, need.bins, request.outputForm)) {
                return request.output + ": cannot be a MAT file of version 5: " + *misfit +
                       "; leave out --mat-version 5 (version 7.3 holds it), or write --spikes-only, fewer fibres "
                       "(--first-fiber, --fiber-count) or wider bins (--bin).";
            }
            need.output = streaming ? results::netcdfWriterBytes(need.fibers, need.bins)
                                    : populationMatWriterBytes(need.fibers, need.bins);
        }
        if (request.skipMemoryCheck) return std::nullopt;
        const std::optional<AvailableMemory> room = availableMemory();
        if (!room) return std::nullopt;
        return memoryRefusal(
            need, *room,
            std::string(streaming ? "Make" : "Stream the result to a file as it is made (--output NAME.nc), or make") +
                " it smaller with " + (request.sound ? "a shorter sound, fewer CFs (--cf, --cf-range), " : "") +
                "wider bins (--bin), a slice of the fibres (--first-fiber, --fiber-count), fewer fibres (--fibers) "
                "or fewer threads (--threads), or run anyway with --skip-memory-check.");
    };

    // The drives, and the CFs from exactly one place: a sound's are made in the run.
    PopulationDrive drive;
    std::optional<SoundInput> sound;
    std::vector<SoundPlan> plans;  // one per ear (channel) of a sound
    std::optional<SoundRecord> soundMade;  // what the files record of the sound
    if (request.sound) {
        // From the header, before any sample is read: a rate the front end refuses (one no
        // fibre hears), and a run past the memory there is. A sound's drives are made per
        // CF in the workers, from its stapes prepared once a block at a time.
        std::optional<std::string> refused;
        // Two channels are two ears: twice the fibres, and stapes for each.
        const SoundHeaderCheck header = [&](const SoundHeader& h) {
            const std::size_t made = periphery::modelSamplesOf(h.frames, h.rate, request.sound->frontEnd.samplePeriod);
            PopulationSettings heard = estimated;
            heard.ears = h.channels == 2 ? 2 : 1;
            heard.survivingRight = request.survivingRight.value_or(settings.surviving);
            if (heard.ears == 1) heard.survivingRight = {};
            refused = refusal(madeDrivesMemoryNeed(
                static_cast<std::size_t>(saturatingTimes(made, static_cast<std::uint64_t>(settings.nrep))),
                static_cast<std::size_t>(saturatingTimes(made, heard.ears)), heard));
            if (refused) throw HeaderRefused{};
        };
        try {
            Phase phase(terminal, "reading " + request.sound->path);
            sound = openSound(*request.sound, std::nullopt, [&phase](double f) { phase.done(f); }, header, true);
        } catch (const HeaderRefused&) {
            err << toolPrefix << *refused << "\n";
            return exitRejected;
        }
        for (const std::string& warning : sound->warnings) {
            err << toolPrefix << "warning: " << request.sound->path << ": " << warning << ".\n";
        }
        const bool stereo = sound->source.channels == 2;
        if (stereo) {
            settings.ears = estimated.ears = 2;
            settings.survivingRight = estimated.survivingRight = request.survivingRight.value_or(settings.surviving);
        } else if (request.survivingRight || request.rightHearingLoss) {
            err << toolPrefix << (request.survivingRight ? "--right-surviving" : "--right-audiogram (and the right ear's other "
                                                                            "losses)")
                << " applies to a sound of two channels (a left and a right ear); " << request.sound->path
                << " holds one.\nRun 'quorvex-synapse population --help' for the options.\n";
            return exitUsage;
        }
        try {
            checkSlice(settings);
        } catch (const UsageError& usage) {
            err << toolPrefix << usage.message << "\nRun 'quorvex-synapse population --help' for the options.\n";
            return exitUsage;
        }
        {
            // Two passes over the sound: its checks and its level, before anything is prepared.
            Phase phase(terminal, "the sound's level");
            plans = planEars(*request.sound, *sound, request.rightHearingLoss);
        }
        soundMade = soundRecord(*request.sound, sound->source.rate);
        // The right ear's loss is recorded when it is not the left's.
        if (request.rightHearingLoss && stereo) {
            soundMade->rightHearingLoss =
                rightEarRecord(soundMade->hearingLoss, hearingLossText(*request.rightHearingLoss));
        }
    } else if (request.demo) {
        drive.read = native::demoDrive(static_cast<std::int64_t>(settings.nrep));
        drive.drives = drive.read;
        drive.rows = 1;
    } else {
        Phase phase(terminal, "reading " + request.input);
        drive = readPopulationDrive(request.input, [&phase](double f) { phase.done(f); }, settings.threads);
        checkTwoSamples(request.input, drive.rows == 0 ? 0 : drive.drives.size() / drive.rows);
    }
    if (!drive.cfs.empty() && !settings.cfs.empty()) {
        err << toolPrefix << request.input << " gives the CFs (its variable cf) already; leave out --cf and --cf-range.\n";
        return exitUsage;
    }
    if (drive.cfs.empty() && settings.cfs.empty()) {
        err << toolPrefix << "give the CFs with --cf or --cf-range (or a variable cf in the drive's MAT file).\n";
        return exitUsage;
    }
    if (settings.cfs.empty()) {
        settings.cfs = drive.cfs;
        estimated.cfs = drive.cfs;
        try {
            checkSlice(settings);
        } catch (const UsageError& usage) {
            err << toolPrefix << usage.message << "\nRun 'quorvex-synapse population --help' for the options.\n";
            return exitUsage;
        }
    }
    MemoryNeed need =
        !plans.empty() ? madeDrivesMemoryNeed(plans.front().samples * static_cast<std::size_t>(settings.nrep),
                                              plans.front().samples * settings.ears, estimated)
                       : populationMemoryNeed(drive.rows == 0 ? 0 : drive.drives.size() / drive.rows, drive.rows, estimated);
    if (const std::optional<std::string> refused = refusal(need)) {
        err << toolPrefix << *refused << "\n";
        return exitRejected;
    }

    if (!request.output.empty() &&
        !outputFits(request.output, need.fibers, need.bins, request.outputForm.spikesOnly, err)) {
        return exitRejected;
    }

    // From the moment the output's temporary exists, a first Ctrl-C asks the run to stop
    // (before it starts, too): the tool then ends as an interrupted run does.
    stopOnFirstInterrupt(&interrupted);
    std::optional<OutputFiles> outputs;
    if (!outputPaths.empty()) outputs.emplace(outputPaths, input, holds);
    // Samples of each drive row: a sound's rows hold its nrep repetitions.
    const std::size_t rowLength = !plans.empty() ? plans.front().samples * static_cast<std::size_t>(settings.nrep)
                                  : drive.rows == 0 ? 0
                                                    : drive.drives.size() / drive.rows;
    // A NetCDF file takes each fibre's rows as it finishes, in fibre order: the result is
    // never whole in memory. The mean of meanRate is summed in the order a whole result
    // would be.
    std::optional<results::NetcdfWriter> streamed;
    double rateSum = 0;
    std::size_t rateCount = 0;
    // A streamed result keeps no spike times: the spike table keeps its own.
    std::vector<double> tableTimes;
    // A MAT file of version 5 is laid out before the run and takes each fibre's rows as
    // it finishes too (mat5_stream.h), when all of it fits in version 5 whatever the
    // spike count; otherwise it is written after the run.
    std::unique_ptr<Mat5Stream> matStream;
    if (outputs && !streaming && !request.output.empty() && request.outputForm.matVersion != MatVersion::v73 &&
        Mat5Stream::fits(need.fibers, need.bins,
                         static_cast<std::uint64_t>(spikeCapacityFor(static_cast<std::int64_t>(rowLength),
                                                                     settings.samplePeriod)))) {
        matStream = Mat5Stream::open(*outputs, 0, settings, rowLength, request.outputForm.spikesOnly, soundMade);
    }
    const auto tally = [&rateSum, &rateCount, &tableTimes, keepTimes = !request.spikeTable.empty()](const FiberRows& rows) {
        for (const double rate : rows.meanRate) rateSum += rate;
        rateCount += rows.meanRate.size();
        if (keepTimes) tableTimes.insert(tableTimes.end(), rows.spikeTimes.begin(), rows.spikeTimes.end());
    };
    if (matStream) {
        settings.sink = [&matStream, &tally](const FiberRows& rows) {
            matStream->take(rows);
            tally(rows);
        };
    }
    if (outputs && streaming) {
        try {
            streamed.emplace(outputs->temporary(0), request.output, settings,
                             results::populationLayout(settings, rowLength),
                             results::NetcdfOptions{request.outputForm.spikesOnly, soundMade});
        } catch (const results::ResultFileError&) {
            outputs->checkInPlace(0);  // the folder gone is the cause, when it is
            throw;
        }
        settings.sink = [&streamed, &outputs, &tally](const FiberRows& rows) {
            // A folder removed during the run stops it at the next fibre, with that cause:
            // the library's writes would go on succeeding into a file no name leads to.
            outputs->checkInPlace(0);
            streamed->write(rows);
            tally(rows);
        };
    }

    PopulationResult result;
    {
        Phase phase(terminal, streamed ? "running the population into " + request.output : "running the population");
        settings.progress = [&phase](std::size_t done, std::size_t total) {
            phase.done(total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
        };
        settings.stop = &interrupted;
        result = sound ? runPopulationFromSound(sound->source, plans, settings)
                       : runPopulation(drive.drives, drive.rows, settings);
        stopOnFirstInterrupt(nullptr);
    }
    for (const HostWarning& warning : result.warnings) {
        err << toolPrefix << "warning: " << warning.message << " [" << warning.identifier << "]\n";
    }
    if (!result.complete) {
        const auto finished = std::count(result.finished.begin(), result.finished.end(), 1);
        err << toolPrefix << "interrupted after " << finished << " of " << result.fibers.size()
            << " fibres; nothing was written.\n";
        return 130;
    }
    const std::uint64_t spikes = result.spikeOffsets.back();
    const bool sunk = streamed || matStream;
    if (!sunk) {
        rateSum = std::accumulate(result.meanRate.begin(), result.meanRate.end(), 0.0);
        rateCount = result.meanRate.size();
    }
    const double meanRate = rateCount == 0 ? 0.0 : rateSum / static_cast<double>(rateCount);
    // The files are in place before anything is printed: a reader of stdout that stops
    // early (| head -1) ends the tool by SIGPIPE with the results kept. The spike table
    // first: writing the result file commits every file.
    if (!request.spikeTable.empty()) {
        Phase phase(terminal, "writing " + request.spikeTable);
        writeSpikeTable(*outputs, tableFile, result.fibers, sunk ? tableTimes : result.spikeTimes,
                        result.spikeOffsets, [&phase](double f) { phase.done(f); });
    }
    if (streamed) {
        streamed->finish(result);
        outputs->finish(0);
        outputs->commit();
    } else if (matStream) {
        Phase phase(terminal, "writing " + request.output);
        // The drives are let go of while the disk takes the file.
        matStream->finish(result, [&drive] { drive = {}; });
        outputs->commit();
    } else if (!request.output.empty()) {
        Phase phase(terminal, "writing " + request.output);
        writePopulation(*outputs, settings, result, request.outputForm, [&phase](double f) { phase.done(f); },
                        soundMade);
    } else if (outputs) {
        outputs->commit();
    }
    std::cout << "fibres: " << result.fibers.size() << " (" << settings.cfs.size() << " CFs)\n"
              << "bins per fibre: " << result.bins << " of " << result.binWidth << " s\n"
              << "spikes: " << spikes << "\n"
              << "mean synapse output: " << meanRate << " spikes/s\n";
    for (const std::string& written : outputPaths) std::cout << "wrote " << written << "\n";
    return summaryPrinted(err, outputs.has_value());
}

// Runs the checked request; every refusal is a message and the status 1.
int runCaught(PopulationRequest& request, Terminal& terminal) {
    std::ostream& err = terminal.stream();
    try {
        return run(request, terminal);
    } catch (const HostError& error) {
        if (request.sound && isSoundRefusal(error)) {
            const std::string message = soundRefusalText(error);
            err << toolPrefix << request.sound->path << ": " << message << "\n";
            return exitUsage;
        }
        // The population prints nothing before it: the model's message is whole here.
        err << error.what();
    } catch (const std::invalid_argument& error) {
        err << toolPrefix << error.what() << "\n";
    } catch (const FileError& error) {
        err << toolPrefix << error.what() << "\n";
    } catch (const results::ResultFileError& error) {
        err << toolPrefix << error.what() << "\n";
    } catch (const UsageError& usage) {
        err << toolPrefix << usage.message << "\nRun 'quorvex-synapse population --help' for the options.\n";
        return exitUsage;
    } catch (const std::bad_alloc&) {
        err << toolPrefix << "out of memory.\n";
    }
    return exitRejected;
}

}  // namespace

int runPopulationCommand(int argc, char** argv) {
    Terminal terminal(isatty(STDERR_FILENO) != 0);
    ReadPopulation options = readPopulationOptions(argc, argv, terminal.stream());
    if (options.exitStatus >= 0) return options.exitStatus;
    if (options.request.quiet) {
        Terminal quiet(false);  // draws no progress line
        return runCaught(options.request, quiet);
    }
    return runCaught(options.request, terminal);
}

}  // namespace quorvex::cli
