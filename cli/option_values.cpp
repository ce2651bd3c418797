/*
 * Turns command-line text into checked values and refuses combinations of drive options that
 * contradict each other. Parsing, the drive and output check and the two number readers refuse by
 * throwing UsageError with a message for the user. The power-law reader instead returns nothing
 * for an unknown word, and the gateway check writes its refusal to a stream and returns false, so
 * callers must look at those results.
 */
#include "cli/option_values.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "files/number_text.h"
#include "gateway/gateway.h"
#include "native/native_host.h"
#include "native/quorvex_synapse.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

std::string versionText() { return std::string("quorvex-synapse ") + QUORVEX_VERSION; }

bool parseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        // CLI::Success is itself a ParseError, so its handler must stay first; otherwise a request
        // for help would be reported as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {  // --help or --version
        app.exit(done, out, err);
        return true;
    } catch (const CLI::ParseError& error) {
        throw UsageError{error.what()};
    }
    return false;
}

void checkDriveAndOutput(bool demo, const CLI::Option& input, const std::string& inputPath,
                         const CLI::Option& output, const std::string& outputPath, const CLI::Option& samplePeriod,
                         bool sound) {
    // An Option converts to true once it was given on the command line, which tells an empty file
    // name from an option left out.
    if (input && inputPath.empty()) throw UsageError{"--input: give the drive's file name."};
    if (output && outputPath.empty()) throw UsageError{"--output: give the result's file name."};
    if (!demo && !input && !sound) {
        throw UsageError{"give a drive with --input FILE, a sound with --sound FILE, or --demo."};
    }
    if (demo && input) throw UsageError{"--input and --demo exclude each other: give one drive."};
    if (sound && (demo || input)) {
        // Demo and input together were refused just above, so exactly one of them holds here and
        // the message names the right one.
        throw UsageError{std::string("--sound and ") + (demo ? "--demo" : "--input") +
                         " exclude each other: the sound is the drive's source."};
    }
    if (demo && samplePeriod) {
        throw UsageError{"--sample-period does not apply with --demo: the built-in drive is sampled at 100 kHz."};
    }
}

std::string inQuotes(const std::string& text) { return "'" + escaped(text) + "'"; }

double decimalOption(const std::string& option, const std::string& text, const char* form) {
    const std::optional<double> value = parseDecimal(text);
    if (!value) {
        // Text that did not parse is examined again, so that a range fault gets its own reason
        // instead of being called no number.
        if (const std::optional<std::string> fault = decimalRangeFault(text)) {
            throw UsageError{option + ": " + inQuotes(text) + " " + *fault + "; give " + form + "."};
        }
        throw UsageError{option + ": " + inQuotes(text) + " is not a decimal number; give " + form + "."};
    }
    return *value;
}

std::uint64_t wholeOption(const std::string& option, const std::string& text, std::uint64_t smallest,
                          std::uint64_t largest, const char* what) {
    // The parser is handed the upper bound, while the lower one is compared here: with smallest 1,
    // a parsed 0 is refused.
    const std::optional<std::uint64_t> value = parseWholeNumber(text, largest);
    if (!value || *value < smallest) {
        throw UsageError{option + ": " + inQuotes(text) + " is not " + what + ": give a whole number from " +
                         std::to_string(smallest) + " to " + std::to_string(largest) +
                         " in decimal digits (no sign, no leading zeros)."};
    }
    return *value;
}

std::optional<PowerLaw> powerLawFor(const std::string& text) {
    if (text == "exact" || text == "1") return PowerLaw::exact;
    if (text == "approximate" || text == "0") return PowerLaw::approximate;
    return std::nullopt;
}

// Asked with an empty drive: the gateway's checks of cf and nrep come before that of the
// drive's length, so a call whose only fault is the drive's length passed them.
bool gatewayTakesCfAndNrep(double cf, double nrep, std::ostream& err) {
    // Gives the text of the gateway's refusal, empty when the call passes or the message was
    // already printed. The views point at this lambda's own parameters and locals, so they must
    // not outlive the call.
    const auto refusal = [](double cfHz, double repetitions, std::ostream* printed) {
        native::NativeHost host(0, printed);
        const double samplePeriod = 1e-5, fiberClass = 3, powerLawMode = 1;
        const ArgumentView inputs[] = {
            ArgumentView{true, 1, 0, nullptr},
            ArgumentView{true, 1, 1, &cfHz},
            ArgumentView{true, 1, 1, &repetitions},
            ArgumentView{true, 1, 1, &samplePeriod},
            ArgumentView{true, 1, 1, &fiberClass},
            ArgumentView{true, 1, 1, &powerLawMode},
        };
        try {
            checkCall(host, 2, inputs);
        } catch (const HostError& error) {
            // A message that repeats the line printed before it (the cf line) is shown once.
            return error.repeatsPrinted() ? std::string() : error.raised();
        }
        return std::string();
    };
    // The reference refusal, made once with cf 1000 and nrep 1. A later call that gives the same
    // text got as far as the drive's length.
    static const std::string shortDrive = refusal(1000, 1, nullptr);
    std::ostringstream printed;
    const std::string said = refusal(cf, nrep, &printed);
    if (said == shortDrive) return true;
    err << printed.str() << said;
    return false;
}

}  // namespace quorvex::cli
