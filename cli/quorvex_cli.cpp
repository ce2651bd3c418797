// quorvex-synapse: one auditory-nerve fibre from the command line.
//
//   quorvex-synapse --input drive.mat --cf 1000 --nrep 50 --sample-period 1e-5
//                   --fiber 3 --power-law exact --seed 1 --output result.mat
//   quorvex-synapse --demo --output demo.csv
//
// The numeric options are handed to the model as given, so a bad value is rejected
// with the same message as the MEX module gives. Messages go to stderr; a rejected
// call, a file that cannot be read or written, or a bad option exits non-zero.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "native/demo_drive.h"
#include "cli/drive_files.h"
#include "cli/population_command.h"
#include "gateway/gateway.h"
#include "native/quorvex_synapse.h"

namespace {

// An option value as the model's double; text that is no number becomes NaN so that the
// model's own check names the argument.
double asNumber(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return (end == text.c_str() || *end != '\0') ? std::nan("") : value;
}

// The fibre class of --fiber: 1, 2 or 3.
std::optional<quorvex::FiberClass> fiberClassFor(const std::string& text) {
    if (text == "1") return quorvex::FiberClass::low;
    if (text == "2") return quorvex::FiberClass::medium;
    if (text == "3") return quorvex::FiberClass::high;
    return std::nullopt;
}

// The form of --power-law: exact or approximate (or the module's 1 and 0).
std::optional<quorvex::PowerLaw> powerLawFor(const std::string& text) {
    if (text == "exact" || text == "1") return quorvex::PowerLaw::exact;
    if (text == "approximate" || text == "0") return quorvex::PowerLaw::approximate;
    return std::nullopt;
}

// Prints the elapsed time on stderr once a run has taken more than a second, when
// stderr is a terminal; wipes the line when the run ends.
class ProgressLine {
public:
    ProgressLine() {
        if (isatty(STDERR_FILENO) == 0) return;
        worker_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            std::unique_lock lock(mutex_);
            bool shown = false;
            while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
                const auto seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
                std::cerr << "\rquorvex-synapse: running, " << seconds << " s" << std::flush;
                shown = true;
            }
            if (shown) std::cerr << "\r\033[K" << std::flush;
        });
    }
    ~ProgressLine() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread worker_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "population") {
        return quorvex::cli::runPopulationCommand(argc - 1, argv + 1);
    }
    CLI::App app{"quorvex-synapse: the synapse and spikes of one auditory-nerve fibre, driven by an inner-hair-cell "
                 "potential"};
    std::string input, output;
    bool demo = false, quiet = false;
    std::string cf = "1000", nrep, samplePeriod = "1e-5", fiber = "3", powerLaw = "exact";
    std::uint32_t seed = 0;
    auto* inputOption = app.add_option("--input", input, "drive file: .mat (variable px, or the only numeric one) or "
                                                         "CSV (numbers separated by commas or new lines)");
    auto* demoOption = app.add_flag("--demo", demo, "use the built-in drive: a 50 ms, 1 kHz tone burst in 150 ms at "
                                                    "100 kHz, repeated --nrep times (default 50)");
    inputOption->excludes(demoOption);
    app.add_option("--cf", cf, "characteristic frequency in Hz, 80 to 40000")->capture_default_str();
    app.add_option("--nrep", nrep, "repetitions of the stimulus laid end to end in the drive (default 1; 50 with "
                                   "--demo)");
    app.add_option("--sample-period", samplePeriod, "seconds per drive sample: 1/(10000*r) for a whole r >= 1")
        ->capture_default_str();
    app.add_option("--fiber", fiber, "fibre class: 1, 2 or 3 (spontaneous rate 0.1, 5 or 100 spikes/s)")
        ->capture_default_str();
    app.add_option("--power-law", powerLaw, "power-law adaptation: exact or approximate")->capture_default_str();
    app.add_option("--seed", seed, "seed of the run's random numbers (0 stands for 5489)")->capture_default_str();
    app.add_option("--output", output, "result file: .mat (MAT version 5) or .csv (three CSV files)");
    app.add_flag("--quiet", quiet, "no banner");
    CLI11_PARSE(app, argc, argv);

    if (!demo && input.empty()) {
        std::cerr << "quorvex-synapse: give a drive with --input FILE, or --demo.\n";
        return 2;
    }
    try {
        quorvex::FiberSettings settings;
        settings.cf = asNumber(cf);
        settings.nrep = nrep.empty() ? (demo ? quorvex::native::demoRepetitions : 1.0) : asNumber(nrep);
        settings.samplePeriod = demo ? quorvex::native::demoSamplePeriod : asNumber(samplePeriod);
        const auto fiberClass = fiberClassFor(fiber);
        const auto powerLawForm = powerLawFor(powerLaw);
        if (!fiberClass || !powerLawForm) {
            std::cerr << (fiberClass ? quorvex::powerLawRefusal : quorvex::fiberClassRefusal);
            return 1;
        }
        settings.fiberClass = *fiberClass;
        settings.powerLaw = *powerLawForm;
        settings.seed = seed;
        settings.output = &std::cerr;
        settings.quiet = quiet;
        if (demo && !(settings.nrep >= 1 && settings.nrep <= 100000 && std::trunc(settings.nrep) == settings.nrep)) {
            std::cerr << "nrep must be a whole number from 1 to 100000 with --demo.\n";
            return 1;
        }
        const std::vector<double> px =
            demo ? quorvex::native::demoDrive(static_cast<std::int64_t>(settings.nrep)) : quorvex::cli::readDrive(input);

        quorvex::FiberResult result;
        {
            ProgressLine progress;
            result = quorvex::runFiber(px, settings);
        }

        const double spikes = std::accumulate(result.psth.begin(), result.psth.end(), 0.0);
        const double meanOfMeanRate =
            result.meanRate.empty() ? 0.0
                                    : std::accumulate(result.meanRate.begin(), result.meanRate.end(), 0.0) /
                                          static_cast<double>(result.meanRate.size());
        std::cout << "samples per repetition: " << result.meanRate.size() << "\n"
                  << "repetitions: " << settings.nrep << "\n"
                  << "spikes: " << spikes << "\n"
                  << "mean synapse output: " << meanOfMeanRate << " spikes/s\n";
        if (!output.empty()) {
            quorvex::cli::RunRecord record{settings.cf, settings.nrep, settings.samplePeriod, settings.fiberClass,
                                           settings.powerLaw, settings.seed, result.meanRate, result.psth,
                                              result.spikeTimes};
            for (const std::string& written : quorvex::cli::writeResult(output, record)) {
                std::cout << "wrote " << written << "\n";
            }
        }
    } catch (const quorvex::HostError& error) {
        // What the model printed before it is on stderr already, the cf line among it.
        if (!error.repeatsPrinted()) {
            std::cerr << error.raised();
        }
        return 1;
    } catch (const quorvex::cli::FileError& error) {
        std::cerr << "quorvex-synapse: " << error.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "quorvex-synapse: out of memory.\n";
        return 1;
    }
    return 0;
}
