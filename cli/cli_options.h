// The tool's command line, read and checked whole before any file is read.
//
// Exit statuses: 0 for success (and for --help and --version), 1 for input the model or
// the files refuse, 2 for a usage error: an unknown option, a missing value, a value
// that is not a number of the option's form, a value beyond what the tool's own options
// (--seed, --repeat, --column) can hold, or an option that does not apply to the call.
// The model's inputs (--cf, --nrep, --sample-period, --fiber, --power-law) are checked
// before the run too, with the model's own words and status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/sound_options.h"
#include "native/quorvex_synapse.h"

namespace quorvex::cli {

inline constexpr int exitSuccess = 0;
inline constexpr int exitRejected = 1;
inline constexpr int exitUsage = 2;

// The seed's range: a 32-bit whole number.
inline constexpr std::uint64_t largestSeed = 4294967295u;
// The most repetitions the model takes (nrep in a 32-bit signed integer).
inline constexpr std::uint64_t largestRepeat = 2147483647u;
// The most repetitions of the built-in drive.
inline constexpr double largestDemoRepetitions = 100000;

// What the model says of a sample period that is not 1/(10000 r) s: the gateway's words,
// given before the drive is read.
inline constexpr std::string_view samplePeriodRefusal =
    "samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 for 100 kHz).\n";

// What the tool says of more repetitions of the built-in drive than it makes.
inline constexpr std::string_view demoRepetitionsRefusal = "nrep must be a whole number from 1 to 100000 with --demo.\n";

// Flushes what the tool printed on stdout: exitSuccess, or when stdout could not take it
// (closed early, with SIGPIPE ignored) a message on `err` (that the result files are
// written, when there are some) and exitRejected.
int summaryPrinted(std::ostream& err, bool wroteFiles);

// One checked call of the tool.
struct Request {
    std::string input;                  // the drive file, or empty with demo
    bool demo = false;                  // the built-in drive
    std::string output;                 // the result file, or empty for a summary only
    bool quiet = false;                 // no banner
    bool skipMemoryCheck = false;       // run even when the estimate passes the memory there is
    std::optional<std::size_t> column;  // the CSV column of the drive, counted from 1
    std::optional<std::uint64_t> repeat;  // tile a one-repetition drive this many times
    bool nrepGiven = false;             // --nrep was on the command line
    FiberSettings settings;             // cf, nrep, sample period, class, form and seed
    std::optional<SoundRequest> sound;  // the drive made from a sound at cf (sound_options.h)
};

struct ReadOptions {
    int exitStatus = -1;  // >= 0: end the program with this status now
    Request request;      // when exitStatus < 0
};

// Reads argv. --help and --version print to `out`; every refusal prints its message
// to `err`.
ReadOptions readOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quorvex::cli
