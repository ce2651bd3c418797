// quorvex-synapse: one auditory-nerve fibre from the command line.
//
//   quorvex-synapse --input drive.mat --cf 1000 --nrep 50 --sample-period 1e-5
//                   --fiber 3 --power-law exact --seed 1 --output result.mat
//   quorvex-synapse --demo --output demo.csv
//   quorvex-synapse --sound speech.wav --level-db 65 --cf 1000 --output result.mat
//
// Every option is checked first (cli_options.h, which also gives the exit statuses),
// then the output files are made ready beside their targets (output_files.h), and only
// then is the drive read, the fibre run and the result written. Messages, the banner
// and the progress line go to stderr; the summary to stdout.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <optional>
#include <string>
#include <unistd.h>

#include "cli/cli_options.h"
#include "cli/drive_files.h"
#include "cli/mat_output.h"
#include "cli/option_values.h"
#include "cli/output_files.h"
#include "cli/population_command.h"
#include "cli/progress_line.h"
#include "cli/sound_options.h"
#include "periphery/channel.h"
#include "native/demo_drive.h"
#include "native/quorvex_synapse.h"
#include "periphery/front_end.h"
#include "periphery/sound_input.h"
#include "periphery/sound_stream.h"
#include "population/memory_estimate.h"
#include "population/saturating.h"
#include "results/output_room.h"

namespace {

using namespace quorvex::cli;

// A run reads its drive into vectors that grow, copies and tiles it, and hands back
// results of the drive's length: with glibc's defaults each large buffer is fresh
// mapped memory, given back when freed, and the next one faults its pages in again. The
// process is ours, so it keeps what it frees up to 256 MiB and takes buffers below
// 32 MiB from its heap: a run of a 1 s drive from a CSV file then takes about a sixth
// fewer page faults. What the kernel does for a run is otherwise the process's own
// start (loading its libraries) and the first touch of the run's memory, which no
// reuse within one call can spare.
void keepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

std::string samplesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

// The run's peak memory, checked before its drive is made or read whole: a run that does
// not fit is refused with the numbers and the ways to shrink it (`shrink`).
void checkMemory(const Request& request, const quorvex::LoneMemoryNeed& need, const std::string& shrink) {
    if (request.skipMemoryCheck) return;
    const std::optional<quorvex::AvailableMemory> room = quorvex::availableMemory();
    if (!room) return;
    if (const std::optional<std::string> refusal = quorvex::memoryRefusal(need, *room, shrink + ", or run anyway with "
                                                                                        "--skip-memory-check.")) {
        throw FileError(*refusal);
    }
}

// The drive of the request: the built-in one, or the file's, tiled by --repeat. A sound
// run also tells what it was made from in `made`.
std::vector<double> drive(const Request& request, Terminal& terminal, std::optional<quorvex::SoundRecord>& made) {
    const double samplePeriod = request.settings.samplePeriod;
    const std::uint64_t repetitions = request.repeat ? *request.repeat : 1;
    if (request.demo) {
        const auto nrep = static_cast<std::uint64_t>(request.settings.nrep);
        checkMemory(request,
                    quorvex::loneCallMemoryNeed(
                        quorvex::saturatingTimes(quorvex::native::demoStimulus().size(), nrep), samplePeriod),
                    "Give fewer repetitions (--nrep)");
        return quorvex::native::demoDrive(static_cast<std::int64_t>(request.settings.nrep));
    }
    std::vector<double> px;
    if (request.sound) {
        // The drive at cf, made from the sound by the front end: one repetition.
        const double cf = request.settings.cf;
        // From the header, before any sample is read: a rate the front end refuses (one
        // no fibre hears), and a run past the memory there is. A sound format's file is
        // read block by block into the drive; a MAT or CSV sound is read whole first.
        const bool heldWhole = holdsPascals(request.sound->path);
        const SoundHeaderCheck header = [&](const SoundHeader& h) {
            const std::size_t atModelRate = quorvex::periphery::modelSamplesOf(h.frames, h.rate, samplePeriod);
            checkMemory(request,
                        quorvex::loneCallMemoryNeed(quorvex::saturatingTimes(atModelRate, repetitions), samplePeriod,
                                                    heldWhole ? static_cast<std::size_t>(h.frames) : 0, atModelRate),
                        "Give a shorter sound" + std::string(request.repeat ? " or fewer repetitions (--repeat)" : ""));
        };
        SoundInput sound;
        {
            Phase phase(terminal, "reading " + request.sound->path);
            sound = openSound(*request.sound, request.column, [&phase](double f) { phase.done(f); }, header);
        }
        for (const std::string& warning : sound.warnings) {
            terminal.stream() << "quorvex-synapse: warning: " << request.sound->path << ": " << warning << ".\n";
        }
        quorvex::periphery::checkChannelCf(cf, request.sound->frontEnd.samplePeriod);
        std::optional<quorvex::SoundPlan> plan;
        {
            Phase phase(terminal, "the sound's level");
            plan = planEars(*request.sound, sound).front();
        }
        for (const quorvex::HostWarning& warning : plan->warnings) {
            terminal.stream() << "quorvex-synapse: warning: " << warning.message << " [" << warning.identifier << "]\n";
        }
        // The sound prepared and the channel at cf made a block at a time: only the drive is whole.
        Phase phase(terminal, "the inner hair cell at the cf");
        px.resize(plan->samples);
        quorvex::StapesStream stapes(*plan, sound.source);
        quorvex::periphery::HairCellStream channel(quorvex::periphery::earOf(*plan), cf,
                                                   quorvex::periphery::hairCellConstantsOf(plan->settings.cochlea));
        std::vector<double> block(65536);
        for (std::size_t from = 0; from < px.size(); from += block.size()) {
            const std::size_t n = std::min(block.size(), px.size() - from);
            stapes.next(std::span<double>(block).first(n));
            channel.next(std::span<const double>(block).first(n), std::span<double>(px).subspan(from, n));
            phase.done(static_cast<double>(from + n) / static_cast<double>(px.size()));
        }
        if (const auto unreached = quorvex::cfsAboveNyquist(sound.source.rate, std::span<const double>(&cf, 1))) {
            terminal.stream() << "quorvex-synapse: warning: " << unreached->message << " [" << unreached->identifier
                              << "]\n";
        }
        made = soundRecord(*request.sound, sound.source.rate);
    } else {
        Phase phase(terminal, "reading " + request.input);
        px = readDrive(request.input, request.column, [&phase](double f) { phase.done(f); });
    }
    if (!request.sound) {
        checkMemory(request, quorvex::loneCallMemoryNeed(quorvex::saturatingTimes(px.size(), repetitions), samplePeriod),
                    "Give a shorter drive" +
                        std::string(request.repeat ? " or fewer repetitions (--repeat)" : ""));
    }
    if (request.repeat) {
        const std::uint64_t times = *request.repeat;
        if (times > SIZE_MAX / sizeof(double) / px.size()) {
            throw FileError(request.input + ": " + samplesText(px.size()) + " repeated " + std::to_string(times) +
                            " times is more than memory can hold.");
        }
        const std::size_t one = px.size();
        px.resize(one * times);
        for (std::uint64_t r = 1; r < times; ++r) {
            std::copy(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(one),
                      px.begin() + static_cast<std::ptrdiff_t>(r * one));
        }
    } else if (request.settings.nrep > 1) {
        const auto nrep = static_cast<std::size_t>(request.settings.nrep);
        if (px.size() % nrep != 0 && px.size() >= nrep) {
            terminal.stream() << "quorvex-synapse: warning: the drive's " << samplesText(px.size())
                              << " are not a whole multiple of --nrep " << nrep << ": each repetition is taken as "
                              << samplesText(px.size() / nrep) << " and the last " << samplesText(px.size() % nrep)
                              << " are not used. Is the drive one repetition? Then give --repeat " << nrep
                              << " instead.\n";
        }
    }
    if (!request.sound) checkTwoSamples(request.input, px.size());
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    keepHdf5FromExit();
    installOutputCleanup();
    if (argc > 1 && std::string(argv[1]) == "population") {
        return quorvex::cli::runPopulationCommand(argc - 1, argv + 1);
    }
    keepFreedMemory();
    Terminal terminal(isatty(STDERR_FILENO) != 0);
    std::ostream& err = terminal.stream();
    ReadOptions options = readOptions(argc, argv, std::cout, err);
    if (options.exitStatus >= 0) return options.exitStatus;
    Request& request = options.request;
    quorvex::FiberSettings& settings = request.settings;
    settings.output = &err;
    try {
        // Every output file can be made, and none is the input, before anything is read;
        // nothing is created on disk until the drive is accepted.
        const std::string& input = request.sound ? request.sound->path : request.input;
        const char* const holds = request.sound ? "sound" : "drive";
        if (!request.output.empty()) OutputFiles::check(resultPaths(request.output), input, holds);
        std::optional<quorvex::SoundRecord> sound;
        const std::vector<double> px = drive(request, terminal, sound);
        // The result's least size against its folder's free space, before the run.
        if (!request.output.empty()) {
            const std::uint64_t stimSamples = px.size() / std::max<std::uint64_t>(static_cast<std::uint64_t>(settings.nrep), 1);
            const ResultRoom room = resultRoom(request.output, stimSamples, quorvex::results::freeBytesFor(request.output));
            if (!room.message.empty()) err << "quorvex-synapse: " << room.message;
            if (!room.fits) return 1;
        }
        std::optional<OutputFiles> outputs;
        if (!request.output.empty()) outputs.emplace(resultPaths(request.output), input, holds);
        quorvex::FiberResult result;
        {
            Phase phase(terminal, "running the model on " + samplesText(px.size()));
            result = quorvex::runFiber(px, settings);
        }

        const double spikes = std::accumulate(result.psth.begin(), result.psth.end(), 0.0);
        const double meanOfMeanRate =
            result.meanRate.empty() ? 0.0
                                    : std::accumulate(result.meanRate.begin(), result.meanRate.end(), 0.0) /
                                          static_cast<double>(result.meanRate.size());
        const std::size_t samples = result.meanRate.size();
        // The files are in place before anything is printed: a reader of stdout that
        // stops early (| head -1) ends the tool by SIGPIPE with the result kept.
        if (outputs) {
            const RunRecord record{settings.cf, settings.nrep, settings.samplePeriod, settings.fiberClass,
                                   settings.powerLaw, settings.seed, std::move(result.meanRate),
                                   std::move(result.psth), std::move(result.spikeTimes), std::move(sound)};
            Phase phase(terminal, "writing " + request.output);
            writeResult(*outputs, record, [&phase](double f) { phase.done(f); });
        }
        std::cout << "samples per repetition: " << samples << "\n"
                  << "repetitions: " << settings.nrep << "\n"
                  << "spikes: " << spikes << "\n"
                  << "mean synapse output: " << meanOfMeanRate << " spikes/s\n";
        if (outputs) {
            for (std::size_t i = 0; i < outputs->size(); ++i) std::cout << "wrote " << outputs->target(i) << "\n";
        }
        return summaryPrinted(err, outputs.has_value());
    } catch (const quorvex::HostError& error) {
        if (request.sound && isSoundRefusal(error)) {
            const std::string message = soundRefusalText(error);
            err << "quorvex-synapse: " << request.sound->path << ": " << message << "\n";
            return exitUsage;
        }
        // What the model printed before it is on stderr already, the cf line among it.
        if (!error.repeatsPrinted()) {
            err << error.raised();
        }
        return exitRejected;
    } catch (const FileError& error) {
        err << "quorvex-synapse: " << error.what() << "\n";
        return exitRejected;
    } catch (const UsageError& usage) {
        err << "quorvex-synapse: " << usage.message << "\nRun quorvex-synapse --help for the options.\n";
        return exitUsage;
    } catch (const std::bad_alloc&) {
        err << "quorvex-synapse: out of memory.\n";
        return exitRejected;
    }
    return exitSuccess;
}
