// The values of the tool's options, read from their text by the rules of number_text.h,
// for the single-fibre command line and the population's alike.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "synapse/model_choices.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace quorvex::cli {

// A usage error: its message (without the program's name), and the exit status 2.
struct UsageError {
    std::string message;
};

// Parses argv into `app`. Returns true when it printed --help or --version to `out`
// (status 0); throws UsageError for a command line it cannot parse.
bool parseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// What --version prints for every command: "quorvex-synapse 0.1.0".
std::string versionText();

// The rules of every command for its drive (one of --input FILE, --sound FILE and
// --demo, and no --sample-period with the built-in drive) and its output (a name when
// given).
void checkDriveAndOutput(bool demo, const CLI::Option& input, const std::string& inputPath,
                         const CLI::Option& output, const std::string& outputPath, const CLI::Option& samplePeriod,
                         bool sound);

// The text in quotes, escaped for a message.
std::string inQuotes(const std::string& text);

// A decimal number option that the model checks further; UsageError naming the option
// and `form` when the text is not a decimal number.
double decimalOption(const std::string& option, const std::string& text, const char* form);

// A whole number option from `smallest` to `largest` that the tool checks itself;
// UsageError naming the option, `what` it is and its range otherwise.
std::uint64_t wholeOption(const std::string& option, const std::string& text, std::uint64_t smallest,
                          std::uint64_t largest, const char* what);

// The form of --power-law: exact or approximate (or the module's 1 and 0).
std::optional<PowerLaw> powerLawFor(const std::string& text);

// The gateway's verdict on cf and nrep, asked without a drive, so before any file is
// read. Prints the model's message to `err` and returns false when it refuses them.
bool gatewayTakesCfAndNrep(double cf, double nrep, std::ostream& err);

}  // namespace quorvex::cli
