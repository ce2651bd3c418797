// The population engine. The run goes on without the GIL; its progress callback, which
// the engine calls on this (the calling) thread at least every 0.1 s, takes the GIL to
// report progress to Python and to poll for signals, so Ctrl-C stops the run within
// about a second and reaches Python as KeyboardInterrupt.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/sound_files.h"
#include "gateway/gateway.h"
#include "periphery/sound_input.h"
#include "population/memory_estimate.h"
#include "population/population.h"
#include "population/population_from_sound.h"
#include "python/src/arrays.h"
#include "python/src/bindings.h"
#include "python/src/population_settings.h"
#include "results/netcdf_output.h"

namespace py = pybind11;

namespace quorvex::python {

namespace {

// The labels as one array per field, in the result's fibre order; with two ears each
// fibre's ear too (0 left, 1 right).
py::dict labelArrays(const std::vector<FiberLabel>& fibers, unsigned ears = 1) {
    const std::size_t n = fibers.size();
    std::vector<std::int64_t> index(n), cfIndex(n), indexInClass(n);
    std::vector<double> cf(n);
    std::vector<std::uint8_t> fiberClass(n);
    std::vector<std::uint32_t> seed(n);
    for (std::size_t f = 0; f < n; ++f) {
        index[f] = static_cast<std::int64_t>(fibers[f].index);
        cfIndex[f] = static_cast<std::int64_t>(fibers[f].cfIndex);
        cf[f] = fibers[f].cf;
        fiberClass[f] = static_cast<std::uint8_t>(fiberClassNumber(fibers[f].fiberClass));
        indexInClass[f] = fibers[f].indexInClass;
        seed[f] = fibers[f].seed;
    }
    py::dict labels;
    labels["index"] = ownedArray(std::move(index));
    labels["cf_index"] = ownedArray(std::move(cfIndex));
    labels["cf"] = ownedArray(std::move(cf));
    labels["fiber_class"] = ownedArray(std::move(fiberClass));
    labels["index_in_class"] = ownedArray(std::move(indexInClass));
    labels["seed"] = ownedArray(std::move(seed));
    if (ears == 2) {
        std::vector<std::uint8_t> ear(n);
        for (std::size_t f = 0; f < n; ++f) ear[f] = static_cast<std::uint8_t>(fibers[f].ear);
        labels["ear"] = ownedArray(std::move(ear));
    }
    return labels;
}

// A NetcdfFile (or None) as the run's sink: it takes every fibre's rows as it finishes,
// or, written along time, the run's blocks as they complete.
void attachSink(PopulationSettings& settings, const py::object& sinkFile) {
    if (!sinkFile.is_none()) {
        auto* file = sinkFile.cast<results::NetcdfWriter*>();
        if (file->alongTime()) {
            settings.blockSink = [file](const ResultBlock& block) { file->write(block); };
        } else {
            settings.sink = [file](const FiberRows& fiber) { file->write(fiber); };
        }
    }
}

// The sound format's file at `path` as a source read block by block; a file that cannot
// be read as one is refused as read_sound refuses it (ValueError).
files::SoundFormatSource soundFileSource(const std::string& path, bool twoChannels) {
    try {
        return files::soundFormatSource(path, {}, twoChannels);
    } catch (const files::FileError& error) {
        throw py::value_error(error.what());
    }
}

// Runs `run` on the settings without the GIL, with progress(done, total) reported to
// Python (or None) and Ctrl-C polled on the calling thread; the result as a dict.
template <typename Run>
py::dict runReported(PopulationSettings settings, const py::object& progress, Run&& run) {
    std::atomic<bool> stop{false};
    settings.stop = &stop;
    settings.progress = [&progress, &stop](std::size_t done, std::size_t total) {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) {
            stop = true;
            throw py::error_already_set();
        }
        if (!progress.is_none()) {
            progress(done, total);
        }
    };
    PopulationResult result;
    const unsigned ears = settings.ears;
    {
        py::gil_scoped_release release;
        result = run(settings);
    }
    const auto fibers = static_cast<py::ssize_t>(result.fibers.size());
    const auto bins = static_cast<py::ssize_t>(result.bins);
    py::dict out;
    out["labels"] = labelArrays(result.fibers, ears);
    out["stim_samples"] = result.stimSamples;
    out["bin_samples"] = result.binSamples;
    out["bin_width"] = result.binWidth;
    out["mean_rate"] = ownedArray(std::move(result.meanRate), {fibers, bins});
    out["psth"] = ownedArray(std::move(result.psth), {fibers, bins});
    out["spike_times"] = ownedArray(std::move(result.spikeTimes));
    out["spike_offsets"] = ownedArray(std::move(result.spikeOffsets));
    out["finished"] = ownedArray(std::move(result.finished));
    out["complete"] = result.complete;
    py::list warnings;
    for (const HostWarning& warning : result.warnings) {
        warnings.append(py::make_tuple(warning.identifier, warning.message));
    }
    out["warnings"] = warnings;
    return out;
}

}  // namespace

PopulationSettings populationSettings(const py::array& cfs, std::int64_t low, std::int64_t medium, std::int64_t high,
                                      double nrep, double samplePeriod, PowerLaw powerLaw, std::uint32_t seed,
                                      std::int64_t binSamples, unsigned threads, std::size_t firstFiber,
                                      std::int64_t fiberCount) {
    const std::span<const double> cfValues = contiguousDoubles(cfs, "cfs");
    PopulationSettings settings;
    settings.cfs.assign(cfValues.begin(), cfValues.end());
    settings.fibersPerClass = {low, medium, high};
    settings.nrep = nrep;
    settings.samplePeriod = samplePeriod;
    settings.powerLaw = powerLaw;
    settings.seed = seed;
    settings.binSamples = binSamples;
    settings.threads = threads;
    settings.firstFiber = firstFiber;
    settings.fiberCount = fiberCount < 0 ? std::numeric_limits<std::size_t>::max()
                                         : static_cast<std::size_t>(fiberCount);
    return settings;
}

namespace {

// The whole population of these fibres and losses, for its labels and sizes.
PopulationSettings wholePopulation(const py::array& cfs, std::int64_t low, std::int64_t medium, std::int64_t high,
                                   std::uint32_t seed, const SurvivingArgument& surviving, unsigned ears,
                                   const SurvivingArgument& survivingRight) {
    PopulationSettings settings = populationSettings(cfs, low, medium, high, 1, 1e-5, PowerLaw::exact, seed, 1, 0, 0, -1);
    setSurviving(settings, surviving);
    setEars(settings, ears, survivingRight);
    return settings;
}

}  // namespace

void bindPopulation(py::module_& m) {
    m.def(
        "fiber_seed",
        [](std::uint32_t populationSeed, std::size_t cfIndex, FiberClass fiberClass, std::int64_t indexInClass) {
            return fiberSeed(populationSeed, cfIndex, fiberClass, indexInClass);
        },
        py::arg("population_seed"), py::arg("cf_index"), py::arg("fiber_class"), py::arg("index_in_class"));

    m.def(
        "population_fibers",
        [](const py::array& cfs, std::int64_t low, std::int64_t medium, std::int64_t high, std::uint32_t seed,
           const SurvivingArgument& surviving) {
            return labelArrays(populationFibers(wholePopulation(cfs, low, medium, high, seed, surviving, 1, {})));
        },
        py::arg("cfs"), py::arg("low"), py::arg("medium"), py::arg("high"), py::arg("seed") = 0,
        py::arg("surviving") = py::none());

    // population_group_sizes(cfs, low, medium, high, seed, surviving, ears=1, surviving_right=None)
    // -> the fibres of each group (the survivors of one class at one CF of one ear), 3 per
    // CF and ear in fibre order.
    m.def(
        "population_group_sizes",
        [](const py::array& cfs, std::int64_t low, std::int64_t medium, std::int64_t high, std::uint32_t seed,
           const SurvivingArgument& surviving, unsigned ears, const SurvivingArgument& survivingRight) {
            const PopulationSettings settings =
                wholePopulation(cfs, low, medium, high, seed, surviving, ears, survivingRight);
            const PopulationShape shape = populationShape(settings, 0);
            std::vector<std::uint64_t> sizes(3 * settings.ears * settings.cfs.size());
            for (std::size_t g = 0; g < sizes.size(); ++g) sizes[g] = shape.groupStart(g + 1) - shape.groupStart(g);
            return ownedArray(std::move(sizes));
        },
        py::arg("cfs"), py::arg("low"), py::arg("medium"), py::arg("high"), py::arg("seed"), py::arg("surviving"),
        py::arg("ears") = 1, py::arg("surviving_right") = py::none());

    m.def(
        "cf_range",
        [](double low, double high, std::size_t count) {
            std::vector<double> cfs = cfRange(low, high, count);
            return py::array_t<double>(static_cast<py::ssize_t>(cfs.size()), cfs.data());
        },
        py::arg("low"), py::arg("high"), py::arg("count"));

    m.def("bytes_text", &bytesText, py::arg("bytes"));
    m.attr("most_threads") = mostThreads;

    // population_memory(row_length, rows, cfs, low, medium, high, nrep, sample_period,
    //                   bin_samples, threads, first_fiber, fiber_count, shrink, streamed,
    //                   prepared_samples=None)
    //   -> (peak bytes of the run, a refusal when that passes the memory there is, or None);
    //   prepared_samples: the rows are made from a prepared sound of that many samples.
    m.def(
        "population_memory",
        [](std::size_t rowLength, std::size_t rows, const py::array& cfs, std::int64_t low, std::int64_t medium,
           std::int64_t high, double nrep, double samplePeriod, std::int64_t binSamples, unsigned threads,
           std::size_t firstFiber, std::int64_t fiberCount, const std::string& shrink, bool streamed,
           std::optional<std::size_t> preparedSamples, std::uint32_t seed, const SurvivingArgument& surviving,
           unsigned ears, const SurvivingArgument& survivingRight) {
            PopulationSettings settings = populationSettings(cfs, low, medium, high, nrep, samplePeriod,
                                                             PowerLaw::exact, seed, binSamples, threads, firstFiber,
                                                             fiberCount);
            setSurviving(settings, surviving);
            setEars(settings, ears, survivingRight);
            if (streamed) settings.sink = [](const FiberRows&) {};  // rows written as they finish, not kept
            const MemoryNeed need = preparedSamples ? madeDrivesMemoryNeed(rowLength, *preparedSamples, settings)
                                                    : populationMemoryNeed(rowLength, rows, settings);
            std::optional<std::string> refusal;
            if (const std::optional<AvailableMemory> room = availableMemory()) {
                refusal = memoryRefusal(need, *room, shrink);
            }
            return py::make_tuple(need.total(), refusal ? py::object(py::str(*refusal)) : py::object(py::none()));
        },
        py::arg("row_length"), py::arg("rows"), py::arg("cfs"), py::arg("low"), py::arg("medium"), py::arg("high"),
        py::arg("nrep"), py::arg("sample_period"), py::arg("bin_samples"), py::arg("threads"),
        py::arg("first_fiber"), py::arg("fiber_count"), py::arg("shrink"), py::arg("streamed"),
        py::arg("prepared_samples") = py::none(), py::arg("seed") = 0, py::arg("surviving") = py::none(),
        py::arg("ears") = 1, py::arg("surviving_right") = py::none());

    // run_population(drives, cfs, low, medium, high, nrep, sample_period, power_law,
    //                seed, bin_samples, threads, first_fiber, fiber_count, progress,
    //                sink_file=None)
    //   -> dict of the result's fields. drives is a C-contiguous float64 2-D array
    //   (rows x samples), read in place; progress(done, total) or None; sink_file a
    //   NetcdfFile that takes every fibre's rows as it finishes (the result then holds
    //   none: mean_rate, psth and spike_times are empty).
    m.def(
        "run_population",
        [](const py::array& drives, const py::array& cfs, std::int64_t low, std::int64_t medium, std::int64_t high,
           double nrep, double samplePeriod, PowerLaw powerLaw, std::uint32_t seed, std::int64_t binSamples,
           unsigned threads, std::size_t firstFiber, std::int64_t fiberCount, const py::object& progress,
           const py::object& sinkFile, const SurvivingArgument& surviving) {
            const std::span<const double> values = contiguousDoubles(drives, "drives", 2);
            const auto rows = static_cast<std::size_t>(drives.shape(0));
            PopulationSettings settings = populationSettings(cfs, low, medium, high, nrep, samplePeriod, powerLaw, seed,
                                                     binSamples, threads, firstFiber, fiberCount);
            setSurviving(settings, surviving);
            attachSink(settings, sinkFile);
            return runReported(std::move(settings), progress, [&](const PopulationSettings& reported) {
                return runPopulation(values, rows, reported);
            });
        },
        py::arg("drives"), py::arg("cfs"), py::arg("low"), py::arg("medium"), py::arg("high"), py::arg("nrep"),
        py::arg("sample_period"), py::arg("power_law"), py::arg("seed"), py::arg("bin_samples"), py::arg("threads"),
        py::arg("first_fiber"), py::arg("fiber_count"), py::arg("progress"), py::arg("sink_file") = py::none(),
        py::arg("surviving") = py::none());

    // run_population_from_sound(sound, sound_rate, level_db, species, cochlea, cfs, low, medium,
    //                           high, nrep, sample_period, power_law, seed, bin_samples,
    //                           threads, first_fiber, fiber_count, progress)
    //   -> the same dict, the drives made by the front end from the sound (1-D float64,
    //   pascals at sound_rate Hz; level_db None keeps its level), inside the engine's
    //   workers. With `right` (the right ear's sound, of the same length and rate) a left
    //   and a right ear: level_db given to both by one gain (stereoFrontEnds), the right
    //   ear's hearing loss right_hearing_loss and its surviving fractions surviving_right
    //   (None: the left's).
    m.def(
        "run_population_from_sound",
        [](const py::array& sound, double soundRate, std::optional<double> levelDb, const std::string& species,
           const std::string& cochlea, const py::array& cfs, std::int64_t low, std::int64_t medium, std::int64_t high, double nrep,
           double samplePeriod, PowerLaw powerLaw, std::uint32_t seed, std::int64_t binSamples, unsigned threads,
           std::size_t firstFiber, std::int64_t fiberCount, const py::object& progress, const py::object& sinkFile,
           const py::object& hearingLoss, const SurvivingArgument& surviving, const std::optional<py::array>& right,
           const py::object& rightHearingLoss, const SurvivingArgument& survivingRight) {
            const std::span<const double> pressure = contiguousDoubles(sound, "sound");
            const FrontEndSettings frontEnd =
                frontEndOf(levelDb, species, cochlea, samplePeriod, hearingLossOf(hearingLoss));
            PopulationSettings settings = populationSettings(cfs, low, medium, high, nrep, samplePeriod, powerLaw,
                                                             seed, binSamples, threads, firstFiber, fiberCount);
            setSurviving(settings, surviving);
            attachSink(settings, sinkFile);
            if (!right) {
                return runReported(std::move(settings), progress, [&](const PopulationSettings& reported) {
                    return runPopulationFromSound(pressure, soundRate, frontEnd, reported);
                });
            }
            const std::span<const double> rightPressure = contiguousDoubles(*right, "sound");
            setEars(settings, 2, survivingRight);
            std::array<FrontEndSettings, 2> ears = stereoFrontEnds(frontEnd, pressure, rightPressure);
            ears[1].hearingLoss = hearingLossOf(rightHearingLoss);
            return runReported(std::move(settings), progress, [&](const PopulationSettings& reported) {
                return runPopulationFromSound(pressure, rightPressure, soundRate, ears[0], ears[1], reported);
            });
        },
        py::arg("sound"), py::arg("sound_rate"), py::arg("level_db"), py::arg("species"), py::arg("cochlea"),
        py::arg("cfs"),
        py::arg("low"), py::arg("medium"), py::arg("high"), py::arg("nrep"), py::arg("sample_period"),
        py::arg("power_law"), py::arg("seed"), py::arg("bin_samples"), py::arg("threads"), py::arg("first_fiber"),
        py::arg("fiber_count"), py::arg("progress"), py::arg("sink_file") = py::none(),
        py::arg("hearing_loss") = py::none(), py::arg("surviving") = py::none(), py::arg("right") = py::none(),
        py::arg("right_hearing_loss") = py::none(), py::arg("surviving_right") = py::none());

    // run_population_from_sound_file(path, level_db, species, cochlea, cfs, low, medium, high,
    //                                nrep, sample_period, power_law, seed, bin_samples, threads,
    //                                first_fiber, fiber_count, progress)
    //   -> the dict of run_population_from_sound for the sound format's file of one channel
    //   at `path` (bytes), read block by block as the run reaches it and never whole: its
    //   level found in passes over the file, then each block prepared once for every CF.
    //   The results are those of read_sound's samples given to run_population_from_sound,
    //   bit for bit; a file that changes under the run, or holds fewer or more frames than
    //   its header claims, raises RuntimeError naming the file when a pass finds it.
    m.def(
        "run_population_from_sound_file",
        [](const py::bytes& path, double levelDb, const std::string& species, const std::string& cochlea,
           const py::array& cfs, std::int64_t low, std::int64_t medium, std::int64_t high, double nrep,
           double samplePeriod, PowerLaw powerLaw, std::uint32_t seed, std::int64_t binSamples, unsigned threads,
           std::size_t firstFiber, std::int64_t fiberCount, const py::object& progress,
           const py::object& hearingLoss, const SurvivingArgument& surviving) {
            const FrontEndSettings frontEnd =
                frontEndOf(levelDb, species, cochlea, samplePeriod, hearingLossOf(hearingLoss));
            PopulationSettings settings = populationSettings(cfs, low, medium, high, nrep, samplePeriod, powerLaw,
                                                             seed, binSamples, threads, firstFiber, fiberCount);
            setSurviving(settings, surviving);
            std::optional<files::SoundFormatSource> file;
            std::vector<SoundPlan> plans;
            {
                py::gil_scoped_release release;
                file.emplace(soundFileSource(std::string(path), false));
                plans.push_back(planSound(file->source, frontEnd));
            }
            return runReported(std::move(settings), progress, [&](const PopulationSettings& reported) {
                return runPopulationFromSound(file->source, plans, reported);
            });
        },
        py::arg("path"), py::arg("level_db"), py::arg("species"), py::arg("cochlea"), py::arg("cfs"), py::arg("low"),
        py::arg("medium"), py::arg("high"), py::arg("nrep"), py::arg("sample_period"), py::arg("power_law"),
        py::arg("seed"), py::arg("bin_samples"), py::arg("threads"), py::arg("first_fiber"), py::arg("fiber_count"),
        py::arg("progress"), py::arg("hearing_loss") = py::none(), py::arg("surviving") = py::none());

    // sound_file_plan(path, level_db, species, cochlea, sample_period, hearing_loss)
    //   -> (rate in Hz, frames, channels, stapes samples of one repetition) of the sound
    //   format's file at `path`, from its header and its level's passes over it, never
    //   read whole; refused as prepareSound refuses the same samples.
    m.def(
        "sound_file_plan",
        [](const py::bytes& path, double levelDb, const std::string& species, const std::string& cochlea,
           double samplePeriod, const py::object& hearingLoss) {
            const FrontEndSettings frontEnd =
                frontEndOf(levelDb, species, cochlea, samplePeriod, hearingLossOf(hearingLoss));
            py::gil_scoped_release release;
            const files::SoundFormatSource file = soundFileSource(std::string(path), true);
            const std::size_t samples = planSound(file.source, frontEnd).samples;
            return std::make_tuple(file.source.rate, file.source.frames, file.source.channels, samples);
        },
        py::arg("path"), py::arg("level_db"), py::arg("species"), py::arg("cochlea"), py::arg("sample_period"),
        py::arg("hearing_loss") = py::none());

    // sound_samples(sound, sound_rate, level_db, species, cochlea, sample_period) -> the samples
    // of one repetition of the drives the front end makes of the sound (for a streamed
    // file's layout, before the run).
    m.def(
        "sound_samples",
        [](const py::array& sound, double soundRate, std::optional<double> levelDb, const std::string& species,
           const std::string& cochlea, double samplePeriod, const py::object& hearingLoss) {
            const std::span<const double> pressure = contiguousDoubles(sound, "sound");
            const FrontEndSettings frontEnd =
                frontEndOf(levelDb, species, cochlea, samplePeriod, hearingLossOf(hearingLoss));
            py::gil_scoped_release release;
            // The front end's checks and the sound's level, without preparing it.
            return planSound(periphery::soundLevelOf(pressure), soundRate, frontEnd).samples;
        },
        py::arg("sound"), py::arg("sound_rate"), py::arg("level_db"), py::arg("species"), py::arg("cochlea"),
        py::arg("sample_period"), py::arg("hearing_loss") = py::none());
}

}  // namespace quorvex::python
