/*
 * Turns the command line into either one checked Request or an exit status whose message is
 * already printed. readOptions runs readChecked, which parses the options as text, refuses
 * combinations that do not belong together, then reads the numbers and holds them to the model's
 * limits. That order decides which message a call with several faults gets. Usage errors travel as
 * UsageError up to readOptions, while refusals in the model's words are printed where they are
 * found and returned as a status. summaryPrinted stands apart: it tells whether the text printed
 * on stdout went out.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "cli/drive_files.h"
#include "files/number_text.h"
#include "cli/option_values.h"
#include "fiber/fiber_parameters.h"
#include "gateway/gateway.h"
#include "native/demo_drive.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

namespace {

constexpr const char* programName = "quorvex-synapse";

// The fibre class of --fiber: 1, 2 or 3.
std::optional<FiberClass> fiberClassFor(const std::string& text) {
    if (text == "1") return FiberClass::low;
    if (text == "2") return FiberClass::medium;
    if (text == "3") return FiberClass::high;
    // The match is on the exact text, so 4 or 01 gives no class, and readChecked answers with
    // status 1, not with a usage error.
    return std::nullopt;
}

ReadOptions readChecked(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"quorvex-synapse: the synapse and spikes of one auditory-nerve fibre, driven by an inner-hair-cell "
                 "potential"};
    app.set_version_flag("--version", versionText());
    app.footer("Commands:\n  population                  many fibres of the three classes at many CFs in parallel "
               "threads\n                              (run 'quorvex-synapse population --help' for its options)");
    // Numbers are held as text so that wholeOption and decimalOption decide what counts as a
    // number and word the refusal. nrep, repeat and column start empty and are read only when
    // their option was given.
    std::string input, output, cf = "1000", nrep, samplePeriod = "1e-5", fiber = "3", powerLaw = "exact", seed = "0",
                               repeat, column;
    bool demo = false, quiet = false;
    // The option pointers are kept because testing one, as in *nrepOption, asks whether the option
    // was on the command line, which the text alone cannot tell for an empty value or a default.
    auto* inputOption = app.add_option("--input", input,
                                       "drive file: .mat (variable px, or the only numeric one) or CSV (one row or "
                                       "one column of decimal numbers)")
                            ->type_name("FILE");
    app.add_flag("--demo", demo, "use the built-in drive: a 50 ms, 1 kHz tone burst in 150 ms at "
                                                    "100 kHz, repeated --nrep times (default 50)");
    app.add_option("--cf", cf, "characteristic frequency in Hz, 80 to 40000")->type_name("FLOAT")->capture_default_str();
    auto* nrepOption = app.add_option("--nrep", nrep,
                                      "repetitions of the stimulus laid end to end in the drive, 1 to 2147483647 "
                                      "(default 1; 50 with --demo, at most 100000)")
                           ->type_name("UINT");
    auto* repeatOption = app.add_option("--repeat", repeat,
                                        "tile a drive of one repetition N times (then nrep = N), 1 to 2147483647")
                             ->type_name("UINT");
    auto* periodOption = app.add_option("--sample-period", samplePeriod,
                                        "seconds per drive sample: 1/(10000*r) for a whole r >= 1, e.g. 1e-5 (100 kHz)")
                             ->type_name("FLOAT")
                             ->capture_default_str();
    app.add_option("--fiber", fiber, "fibre class: 1, 2 or 3 (spontaneous rate 0.1, 5 or 100 spikes/s)")
        ->type_name("1|2|3")
        ->capture_default_str();
    app.add_option("--power-law", powerLaw, "power-law adaptation: exact or approximate")
        ->type_name("exact|approximate")
        ->capture_default_str();
    app.add_option("--seed", seed, "seed of the run's random numbers, 0 to 4294967295 (0 stands for 5489)")
        ->type_name("UINT")
        ->capture_default_str();
    auto* columnOption = app.add_option("--column", column, "the column of a CSV table that holds the drive, from 1")
                             ->type_name("UINT");
    auto* outputOption = app.add_option("--output", output, "result file: NAME.mat (MAT version 5) or NAME.csv "
                                                            "(three CSV files)")
                             ->type_name("FILE");
    app.add_flag("--quiet", quiet, "no banner");
    bool skipMemoryCheck = false;
    app.add_flag("--skip-memory-check", skipMemoryCheck, "run even when the run's estimated peak memory passes the "
                                                         "memory there is (the check is made before the drive is "
                                                         "made or read whole)");
    SoundOptions soundOptions;
    addSoundOptions(app, soundOptions);
    // True ends the call with success, so a command line that cannot be parsed has to leave by
    // UsageError to reach status 2.
    if (parseCommandLine(app, argc, argv, out, err)) return {exitSuccess, {}};

    Request r;
    r.demo = demo;
    r.quiet = quiet;
    r.skipMemoryCheck = skipMemoryCheck;
    r.input = input;
    r.output = output;
    const bool sound = soundOptions.soundOption->count() > 0;
    checkDriveAndOutput(demo, *inputOption, input, *outputOption, output, *periodOption, sound);
    if (sound && *nrepOption) {
        throw UsageError{"--nrep does not apply to a sound: the drive made from it is one repetition; play it N times "
                         "with --repeat N."};
    }
    if (demo && *repeatOption) throw UsageError{"--repeat does not apply with --demo: give its repetitions with --nrep."};
    if (demo && *columnOption) throw UsageError{"--column does not apply with --demo: it picks a column of a CSV drive."};
    if (*columnOption && (isMatPath(input) || isMatPath(soundOptions.path))) {
        throw UsageError{"--column does not apply to a MAT file: it picks a column of a CSV drive."};
    }
    // Both options set s.nrep. Without this check the choice below would take --repeat and drop
    // --nrep in silence.
    if (*repeatOption && *nrepOption) {
        throw UsageError{"--repeat N sets nrep to N: give --nrep or --repeat, not both."};
    }
    if (!output.empty() && !isMatPath(output) && !isCsvPath(output)) {
        throw UsageError{"--output: " + inQuotes(output) + " names neither a .mat nor a .csv file."};
    }

    FiberSettings& s = r.settings;
    // wholeOption holds the value to largestSeed, so the cast to 32 bits loses nothing: 4294967296
    // is refused, not wrapped to 0.
    s.seed = static_cast<std::uint32_t>(wholeOption("--seed", seed, 0, largestSeed, "a seed"));
    if (*repeatOption) r.repeat = wholeOption("--repeat", repeat, 1, largestRepeat, "a count of repetitions");
    if (*columnOption) r.column = wholeOption("--column", column, 1, largestRepeat, "a column number");
    // Only the form of the number is checked here. 79.99 is read without complaint and refused
    // further down by gatewayTakesCfAndNrep, with status 1.
    s.cf = decimalOption("--cf", cf, "the characteristic frequency in Hz, from 80 to 40000");
    r.nrepGiven = nrepOption->count() > 0;
    // The first that applies wins: --repeat 7 gives 7, --demo --nrep 3 gives 3, --demo alone gives
    // the built-in count, and a plain drive gives 1. The value stays a double so that 2.5 reaches
    // the model's own refusal instead of being cut to 2.
    s.nrep = r.repeat ? static_cast<double>(*r.repeat)
             : *nrepOption ? decimalOption("--nrep", nrep, "the repetitions in the drive, a whole number from 1")
             : demo ? native::demoRepetitions
                    : 1.0;
    s.samplePeriod = demo ? native::demoSamplePeriod
                          : decimalOption("--sample-period", samplePeriod,
                                          "the seconds per sample, 1/(10000*r) for a whole r >= 1, e.g. 1e-5");
    s.quiet = quiet;

    // The model's inputs, checked now with its own words.
    const std::optional<FiberClass> fiberClass = fiberClassFor(fiber);
    // From here a refusal is returned, not thrown, so it carries neither the program name nor the
    // hint to --help. Malformed numbers have thrown by now: --fiber 4 with --cf abc reports --cf
    // and status 2.
    if (!fiberClass) {
        err << fiberClassRefusal;
        return {exitRejected, {}};
    }
    const std::optional<PowerLaw> form = powerLawFor(powerLaw);
    if (!form) {
        err << powerLawRefusal;
        return {exitRejected, {}};
    }
    s.fiberClass = *fiberClass;
    s.powerLaw = *form;
    if (!gatewayTakesCfAndNrep(s.cf, s.nrep, err)) return {exitRejected, {}};
    // The period must be 1/(10000 r) for a whole r: 1e-5 gives r = 10 and passes, while 1/48000
    // gives 4.8 and is refused.
    if (!wholeUpFactor(s.samplePeriod)) {
        err << samplePeriodRefusal;
        return {exitRejected, {}};
    }
    // The built-in drive has a lower limit than the model, tested after the gateway has accepted
    // nrep: 100000 passes, 100001 does not.
    if (demo && s.nrep > largestDemoRepetitions) {
        err << demoRepetitionsRefusal;
        return {exitRejected, {}};
    }
    // Comes last because it takes the sample period, which has been checked by now.
    r.sound = readSoundOptions(soundOptions, s.samplePeriod);
    return {-1, std::move(r)};
}

}  // namespace

ReadOptions readOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        return readChecked(argc, argv, out, err);
    } catch (const UsageError& usage) {
        // Only UsageError is caught, so its message is the one that gets the program name and the
        // hint; another exception passes to the caller.
        err << programName << ": " << usage.message << "\nRun " << programName << " --help for the options.\n";
        return {exitUsage, {}};
    }
}

int summaryPrinted(std::ostream& err, bool wroteFiles) {
    // A successful call need not reset errno, so an old value is cleared first; otherwise the
    // message could blame the flush for an earlier failure.
    errno = 0;
    if (std::cout.flush()) return exitSuccess;
    // Copied at once, since writing to err may change errno. It can still be 0, for instance when
    // the stream had failed before the flush, and the message then gives no reason in brackets.
    const int why = errno;
    err << "quorvex-synapse: standard output cannot be written"
        << (why != 0 ? std::string(" (") + std::strerror(why) + ")" : std::string()) << "; the summary is lost"
        << (wroteFiles ? ", the result files are written" : "") << ".\n";
    return exitRejected;
}

}  // namespace quorvex::cli
