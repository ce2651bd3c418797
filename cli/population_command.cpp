// quorvex-synapse population: a population of fibres on a drive matrix or a shared drive.
//
//   quorvex-synapse population --input drives.mat --fibers 3,4,13 --bin 10 --output pop.mat
//   quorvex-synapse population --demo --cf-range 125:8000:30 --fibers 1,1,1 --output pop.mat
//
// Options are read as text and checked here, so that every bad value gets a message
// naming the option; the model's own checks (cf, nrep, samplePeriod) give the
// single-fibre messages. Ctrl-C stops the run promptly and nothing is written.
#include "cli/population_command.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "cli/drive_files.h"
#include "cli/population_files.h"
#include "native/demo_drive.h"
#include "population/population.h"

namespace quorvex::cli {

namespace {

constexpr const char* tool = "quorvex-synapse population: ";

// A value an option cannot have: exit status 1.
class BadValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Options that do not make a run: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::int64_t wholeNumber(const std::string& text, const std::string& option, std::int64_t lowest,
                         std::int64_t highest) {
    const std::optional<double> value = number(text);
    if (!value || std::trunc(*value) != *value || *value < static_cast<double>(lowest) ||
        *value > static_cast<double>(highest)) {
        throw BadValue(option + " must be a whole number from " + std::to_string(lowest) + " to " +
                       std::to_string(highest) + ", not '" + text + "'.");
    }
    return static_cast<std::int64_t>(*value);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// --cf 500,1000,2000
std::vector<double> cfList(const std::string& text) {
    std::vector<double> cfs;
    for (const std::string& part : split(text, ',')) {
        const std::optional<double> cf = number(part);
        if (!cf) throw BadValue("--cf must be a list of CFs in Hz separated by commas, such as 500,1000,2000, not '" +
                                text + "'.");
        cfs.push_back(*cf);
    }
    return cfs;
}

// --cf-range LOW:HIGH:COUNT, COUNT CFs spaced evenly on a log scale from LOW to HIGH:
// cf[i] = LOW * (HIGH / LOW)^(i / (COUNT - 1)), the last one HIGH exactly.
std::vector<double> cfRange(const std::string& text) {
    const std::vector<std::string> parts = split(text, ':');
    const std::string form = "--cf-range must be LOW:HIGH:COUNT (Hz, Hz, a whole number), such as 125:8000:30";
    if (parts.size() != 3) throw BadValue(form + ", not '" + text + "'.");
    const std::optional<double> low = number(parts[0]), high = number(parts[1]);
    if (!low || !high || *low <= 0 || *high < *low) {
        throw BadValue(form + ", with 0 < LOW <= HIGH, not '" + text + "'.");
    }
    const std::int64_t count = wholeNumber(parts[2], "The COUNT of --cf-range", 1, 100000);
    std::vector<double> cfs(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        cfs[static_cast<std::size_t>(i)] =
            count == 1 ? *low : *low * std::pow(*high / *low, static_cast<double>(i) / static_cast<double>(count - 1));
    }
    if (count > 1) cfs.back() = *high;
    return cfs;
}

std::array<std::int64_t, 3> fibersOption(const std::string& text) {
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 3) {
        throw BadValue("--fibers must be LOW,MEDIUM,HIGH: the number of fibres of each class at each CF, such as "
                       "3,4,13, not '" + text + "'.");
    }
    std::array<std::int64_t, 3> counts{};
    const char* names[3] = {"low", "medium", "high"};
    for (std::size_t c = 0; c < 3; ++c) {
        counts[c] = wholeNumber(parts[c], std::string("The number of ") + names[c] + " fibres in --fibers", 0, 1000000);
    }
    return counts;
}

bool endsWithMat(const std::string& path) {
    return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".mat") == 0 || path.compare(path.size() - 4, 4, ".MAT") == 0);
}

// Ctrl-C asks the run to stop; a second one ends the program at once.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");
extern "C" void onInterrupt(int) { interrupted.store(true); }

void watchInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// A bar on stderr, when it is a terminal, redrawn at most ten times a second.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    void operator()(std::size_t done, std::size_t total) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (done != total && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const std::size_t width = 30, filled = total == 0 ? width : done * width / total;
        std::cerr << "\r" << tool << "[" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
                  << done << "/" << total << " fibres" << std::flush;
        drawn_ = true;
    }
    // Wipes the bar.
    void finish() {
        if (drawn_) std::cerr << "\r\033[K" << std::flush;
        drawn_ = false;
    }
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

int run(const std::string& input, bool demo, const std::string& cf, const std::string& range,
        const std::string& fibers, const std::string& nrep, const std::string& samplePeriod,
        const std::string& powerLaw, const std::string& seed, const std::string& bin, const std::string& threads,
        const std::string& firstFiber, const std::string& fiberCount, const std::string& output, bool quiet) {
    if (demo == !input.empty()) {
        throw UsageError("give a drive with --input FILE, or --demo.");
    }
    PopulationSettings settings;
    settings.fibersPerClass = fibersOption(fibers);
    settings.nrep = nrep.empty() ? (demo ? native::demoRepetitions : 1.0) : number(nrep).value_or(std::nan(""));
    settings.samplePeriod = demo ? native::demoSamplePeriod : number(samplePeriod).value_or(std::nan(""));
    if (powerLaw == "exact" || powerLaw == "1") {
        settings.powerLaw = PowerLaw::exact;
    } else if (powerLaw == "approximate" || powerLaw == "0") {
        settings.powerLaw = PowerLaw::approximate;
    } else {
        throw BadValue("--power-law must be exact or approximate, not '" + powerLaw + "'.");
    }
    settings.seed = static_cast<std::uint32_t>(wholeNumber(seed, "--seed", 0, 4294967295LL));
    settings.binSamples = wholeNumber(bin, "--bin", 1, 1'000'000'000'000LL);
    settings.threads = static_cast<unsigned>(wholeNumber(threads, "--threads", 0, 4096));
    settings.firstFiber = static_cast<std::size_t>(wholeNumber(firstFiber, "--first-fiber", 0, 100'000'000));
    if (!fiberCount.empty()) {
        settings.fiberCount = static_cast<std::size_t>(wholeNumber(fiberCount, "--fiber-count", 0, 100'000'000));
    }
    if (demo && !(settings.nrep >= 1 && settings.nrep <= 100000 && std::trunc(settings.nrep) == settings.nrep)) {
        throw BadValue("--nrep must be a whole number from 1 to 100000 with --demo.");
    }

    // The drives, and the CFs from exactly one place.
    PopulationDrive drive;
    if (demo) {
        drive.drives = native::demoDrive(static_cast<std::int64_t>(settings.nrep));
        drive.rows = 1;
    } else if (endsWithMat(input)) {
        drive = readPopulationDrive(input);
    } else {
        drive.drives = readDrive(input);
        drive.rows = 1;
    }
    const bool cfOption = !cf.empty() || !range.empty();
    if (!drive.cfs.empty() && cfOption) {
        throw UsageError(input + " gives the CFs (its variable cf) already; leave out --cf and --cf-range.");
    }
    if (drive.cfs.empty() && !cfOption) {
        throw UsageError("give the CFs with --cf or --cf-range (or a variable cf in the drive's MAT file).");
    }
    settings.cfs = !drive.cfs.empty() ? drive.cfs : !cf.empty() ? cfList(cf) : cfRange(range);

    if (!output.empty() && !input.empty()) {
        std::error_code error;
        if (std::filesystem::equivalent(input, output, error)) {
            throw BadValue("--output " + output + " is the drive file; choose another name.");
        }
    }
    if (!output.empty() && !endsWithMat(output)) {
        throw BadValue("--output must name a .mat file, not '" + output + "'.");
    }

    ProgressBar bar(!quiet && isatty(STDERR_FILENO) != 0);
    settings.progress = [&bar](std::size_t done, std::size_t total) { bar(done, total); };
    settings.stop = &interrupted;
    watchInterrupt();
    PopulationResult result = runPopulation(drive.drives, drive.rows, settings);
    bar.finish();
    if (!result.complete) {
        const auto finished = std::count(result.finished.begin(), result.finished.end(), 1);
        std::cerr << tool << "interrupted after " << finished << " of " << result.fibers.size()
                  << " fibres; nothing was written.\n";
        return 130;
    }
    const std::uint64_t spikes = result.spikeOffsets.back();
    const double meanRate =
        result.meanRate.empty() ? 0.0
                                : std::accumulate(result.meanRate.begin(), result.meanRate.end(), 0.0) /
                                      static_cast<double>(result.meanRate.size());
    std::cout << "fibres: " << result.fibers.size() << " (" << settings.cfs.size() << " CFs)\n"
              << "bins per fibre: " << result.bins << " of " << result.binWidth << " s\n"
              << "spikes: " << spikes << "\n"
              << "mean synapse output: " << meanRate << " spikes/s\n";
    if (!output.empty()) {
        writePopulation(output, settings, result);
        std::cout << "wrote " << output << "\n";
    }
    return 0;
}

}  // namespace

int runPopulationCommand(int argc, char** argv) {
    CLI::App app{"quorvex-synapse population: many auditory-nerve fibres of the three classes at many CFs, in "
                 "parallel threads",
                 "quorvex-synapse population"};
    std::string input, output, cf, range, fibers = "1,1,1", nrep, samplePeriod = "1e-5", powerLaw = "exact",
                                          seed = "0", bin = "1", threads = "0", firstFiber = "0", fiberCount;
    bool demo = false, quiet = false;
    app.add_option("--input", input, "drive file: .mat with px (one drive per row, or one shared row) and "
                                     "optionally cf (one CF per row); any other name: one drive as CSV");
    app.add_flag("--demo", demo, "use the built-in drive (a 50 ms, 1 kHz tone burst in 150 ms at 100 kHz, repeated "
                                 "--nrep times, default 50), shared by every CF");
    auto* cfOption = app.add_option("--cf", cf, "CFs in Hz, separated by commas (500,1000,2000)");
    auto* rangeOption = app.add_option("--cf-range", range, "LOW:HIGH:COUNT, COUNT CFs log-spaced from LOW to HIGH Hz");
    cfOption->excludes(rangeOption);
    app.add_option("--fibers", fibers, "LOW,MEDIUM,HIGH: fibres of each class at each CF")->capture_default_str();
    app.add_option("--nrep", nrep, "repetitions of the stimulus laid end to end in each drive (default 1; 50 with "
                                   "--demo)");
    app.add_option("--sample-period", samplePeriod, "seconds per drive sample: 1/(10000*r) for a whole r >= 1")
        ->capture_default_str();
    app.add_option("--power-law", powerLaw, "power-law adaptation: exact or approximate")->capture_default_str();
    app.add_option("--seed", seed, "the population seed; each fibre's seed follows from it and the fibre")
        ->capture_default_str();
    app.add_option("--bin", bin, "bin width of the PSTHs and rates, in samples")->capture_default_str();
    app.add_option("--threads", threads, "threads (0: one per hardware thread)")->capture_default_str();
    app.add_option("--first-fiber", firstFiber, "run only the fibres from this index (0-based) on")
        ->capture_default_str();
    app.add_option("--fiber-count", fiberCount, "run only this many fibres (default: all from --first-fiber)");
    app.add_option("--output", output, "result file (.mat, MAT version 5)");
    app.add_flag("--quiet", quiet, "no progress bar");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << tool << error.what() << "\n" << "Run 'quorvex-synapse population --help' for the options.\n";
        return 2;
    }
    try {
        return run(input, demo, cf, range, fibers, nrep, samplePeriod, powerLaw, seed, bin, threads, firstFiber,
                   fiberCount, output, quiet);
    } catch (const UsageError& error) {
        std::cerr << tool << error.what() << "\n";
        return 2;
    } catch (const BadValue& error) {
        std::cerr << tool << error.what() << "\n";
        return 1;
    } catch (const HostError& error) {
        std::cerr << error.what();
        return 1;
    } catch (const std::invalid_argument& error) {
        std::cerr << tool << error.what() << "\n";
        return 1;
    } catch (const FileError& error) {
        std::cerr << tool << error.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << tool << "out of memory.\n";
        return 1;
    }
}

}  // namespace quorvex::cli
