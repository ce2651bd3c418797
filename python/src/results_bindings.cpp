// A population's result streamed to a NetCDF-4 file (results/netcdf_output.h) as
// quorvex._core.NetcdfFile: quorvex.run_population hands it to the engine as the sink,
// and quorvex.dask.run_population writes each chunk of fibres to it as the chunk comes
// in, in fibre order. A failed write is OSError with the writer's message.
#include <pybind11/stl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <string>

#include "population/population.h"
#include "python/src/bindings.h"
#include "python/src/population_settings.h"
#include "population/memory_estimate.h"
#include "population/result_variables.h"
#include "results/netcdf_output.h"

namespace py = pybind11;

namespace quorvex::python {

namespace {

template <typename T>
std::span<const T> valuesOf(const py::array_t<T, py::array::c_style | py::array::forcecast>& array) {
    return {array.data(), static_cast<std::size_t>(array.size())};
}

}  // namespace

void bindResults(py::module_& m) {
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const results::ResultFileError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });

    // result_file_bytes(fibers, bins, spikes_only): the least bytes of a result file,
    // before its spike times (population/result_variables.h).
    m.def("result_file_bytes", &resultFileLeastBytes, py::arg("fibers"), py::arg("bins"), py::arg("spikes_only"));
    // bytes_text(bytes): "10.8 GB", as the tool says a size.
    m.def("bytes_text", &bytesText, py::arg("bytes"));

    using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
    using Counts = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;
    using Offsets = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;
    using Flags = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

    // NetcdfFile(path, name, cfs, low, medium, high, nrep, sample_period, power_law, seed,
    //            bin_samples, first_fiber, fiber_count, row_length, spikes_only, sound=None,
    //            surviving=None, ears=1, surviving_right=None, along_time=False): the file
    //            created at path and laid out for that run (name: how messages call it),
    //            written fibre by fibre (write_chunk) or along time (write_block).
    py::class_<results::NetcdfWriter>(m, "NetcdfFile")
        .def(py::init([](const std::string& path, const std::string& name, const py::array& cfs, std::int64_t low,
                         std::int64_t medium, std::int64_t high, double nrep, double samplePeriod, PowerLaw powerLaw,
                         std::uint32_t seed, std::int64_t binSamples, std::size_t firstFiber, std::int64_t fiberCount,
                         std::size_t rowLength, bool spikesOnly,
                         std::optional<std::tuple<std::string, double, std::string, std::string, std::optional<double>, std::string,
                                                  std::string>> sound,
                         const SurvivingArgument& surviving, unsigned ears, const SurvivingArgument& survivingRight,
                         bool alongTime) {
                 PopulationSettings settings =
                     populationSettings(cfs, low, medium, high, nrep, samplePeriod, powerLaw, seed, binSamples, 0,
                                        firstFiber, fiberCount);
                 setSurviving(settings, surviving);
                 setEars(settings, ears, survivingRight);
                 // A sound run's (file or "", rate, species, cochlea, level_db, hearing loss's text
                 // or "", the right ear's when not the left's or ""), its attributes.
                 std::optional<SoundRecord> record;
                 if (sound) {
                     const auto& [file, rate, species, cochlea, levelDb, hearingLoss, rightHearingLoss] = *sound;
                     record = SoundRecord{file, rate, species, cochlea, levelDb, std::nullopt, hearingLoss,
                                          rightHearingLoss};
                 }
                 return new results::NetcdfWriter(path, name, settings,
                                                  results::populationLayout(settings, rowLength),
                                                  results::NetcdfOptions{spikesOnly, record, alongTime});
             }),
             py::arg("path"), py::arg("name"), py::arg("cfs"), py::arg("low"), py::arg("medium"), py::arg("high"),
             py::arg("nrep"), py::arg("sample_period"), py::arg("power_law"), py::arg("seed"), py::arg("bin_samples"),
             py::arg("first_fiber"), py::arg("fiber_count"), py::arg("row_length"), py::arg("spikes_only"),
             py::arg("sound") = py::none(), py::arg("surviving") = py::none(), py::arg("ears") = 1,
             py::arg("surviving_right") = py::none(), py::arg("along_time") = false)
        // write_chunk(first_index, mean_rate, psth, spike_times, spike_offsets): fibres
        // first_index, first_index + 1, ... of a chunk (rows x bins; offsets from 0).
        .def(
            "write_chunk",
            [](results::NetcdfWriter& file, std::size_t firstIndex, const Doubles& meanRate, const Counts& psth,
               const Doubles& spikeTimes, const Offsets& spikeOffsets) {
                const std::span<const std::uint64_t> offsets = valuesOf(spikeOffsets);
                const std::span<const double> rates = valuesOf(meanRate), times = valuesOf(spikeTimes);
                const std::span<const std::uint32_t> counts = valuesOf(psth);
                if (offsets.empty() || offsets.back() != times.size()) {
                    throw py::value_error("spike_offsets must count the chunk's spike times");
                }
                const std::size_t fibers = offsets.size() - 1;
                const std::size_t bins = fibers == 0 ? 0 : rates.size() / fibers;
                if (rates.size() != fibers * bins || counts.size() != rates.size()) {
                    throw py::value_error("mean_rate and psth must be fibres x bins");
                }
                FiberLabel label;
                for (std::size_t f = 0; f < fibers; ++f) {
                    label.index = firstIndex + f;
                    file.write(FiberRows{label, rates.subspan(f * bins, bins), counts.subspan(f * bins, bins),
                                         times.subspan(offsets[f], offsets[f + 1] - offsets[f])});
                }
            },
            py::arg("first_index"), py::arg("mean_rate"), py::arg("psth"), py::arg("spike_times"),
            py::arg("spike_offsets"))
        // write_block(first_bin, mean_rate, psth, first_sample, samples, spike_fiber,
        //             spike_time): along time, every fibre's bins first_bin ... (fibres x
        //             bins) and the spikes of samples first_sample ... + samples (fibre in
        //             the slice, time; by fibre, then time).
        .def(
            "write_block",
            [](results::NetcdfWriter& file, std::size_t firstBin, const Doubles& meanRate, const Counts& psth,
               std::size_t firstSample, std::size_t samples, const Counts& spikeFiber, const Doubles& spikeTime) {
                if (meanRate.ndim() != 2 || psth.ndim() != 2) throw py::value_error("mean_rate and psth must be fibres x bins");
                file.write(ResultBlock{static_cast<std::size_t>(meanRate.shape(0)), firstBin,
                                       static_cast<std::size_t>(meanRate.shape(1)), valuesOf(meanRate), valuesOf(psth),
                                       firstSample, samples, valuesOf(spikeFiber), valuesOf(spikeTime)});
            },
            py::arg("first_bin"), py::arg("mean_rate"), py::arg("psth"), py::arg("first_sample"), py::arg("samples"),
            py::arg("spike_fiber"), py::arg("spike_time"))
        .def(
            "finish",
            [](results::NetcdfWriter& file, const Offsets& spikeOffsets, const Flags& finished, bool complete) {
                file.finish(valuesOf(spikeOffsets), valuesOf(finished), complete);
            },
            py::arg("spike_offsets"), py::arg("finished"), py::arg("complete"));
}

}  // namespace quorvex::python
