// One fibre, the two choices of a run and the three functions the model calls by name.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "gateway/gateway.h"
#include "native/quorvex_synapse.h"
#include "python/src/arrays.h"
#include "python/src/bindings.h"
#include "python/src/result_pool.h"
#include "synapse/model_choices.h"

namespace py = pybind11;

namespace quorvex::python {

void bindFiber(py::module_& m) {
    py::enum_<FiberClass>(m, "FiberClass", "Spontaneous-rate class of a fibre: low, medium or high.")
        .value("low", FiberClass::low)
        .value("medium", FiberClass::medium)
        .value("high", FiberClass::high);
    py::enum_<PowerLaw>(m, "PowerLaw", "Form of the power-law adaptation: exact or approximate.")
        .value("exact", PowerLaw::exact)
        .value("approximate", PowerLaw::approximate);

    // The model's own rules for the choices, so that Python refuses what the module
    // refuses (in its own words: it takes the choices' names too).
    m.def("fiber_class_from_number", [](double number) { return fiberClassFromNumber(number); });
    m.def("power_law_from_mode", [](double mode) { return powerLawFromMode(mode); });
    m.def("fiber_class_number", [](FiberClass fiberClass) { return fiberClassNumber(fiberClass); });
    m.def("power_law_mode_number", [](PowerLaw powerLaw) { return powerLawModeNumber(powerLaw); });
    m.def("spontaneous_rate", [](FiberClass fiberClass) { return spontaneousRate(fiberClass); });

    // run_fiber(px, cf, nrep, sample_period, fiber_class, power_law, seed,
    //           keep_synapse_output) -> (mean_rate, psth (uint32), spike_times, synapse_output or
    //           None, peak_host_bytes, [(identifier, message) of each warning]). px is
    //           read in place with the GIL released.
    m.def(
        "run_fiber",
        [](const py::array& px, double cf, double nrep, double samplePeriod, FiberClass fiberClass,
           PowerLaw powerLaw, std::uint32_t seed, bool keepSynapseOutput) {
            const std::span<const double> samples = contiguousDoubles(px, "px");
            FiberSettings settings;
            settings.cf = cf;
            settings.nrep = nrep;
            settings.samplePeriod = samplePeriod;
            settings.fiberClass = fiberClass;
            settings.powerLaw = powerLaw;
            settings.seed = seed;
            settings.keepSynapseOutput = keepSynapseOutput;
            settings.quiet = true;
            // The results run in memory of earlier results that have died (result_pool.h),
            // sized by a guess at the call's lengths: the run sizes them itself.
            ResultPool<double>& pool = ResultPool<double>::shared();
            const std::size_t stimSamples =
                nrep >= 1 && nrep <= static_cast<double>(samples.size())
                    ? static_cast<std::size_t>(static_cast<double>(samples.size()) / nrep)
                    : 0;
            FiberResult result;
            result.meanRate = pool.take(stimSamples);
            result.psth = pool.take(stimSamples);
            if (keepSynapseOutput) result.synOut = pool.take(samples.size());
            // Whatever the arrays do not take, the counts' doubles among it, goes back.
            struct GiveBack {
                FiberResult& result;
                ~GiveBack() {
                    ResultPool<double>& pool = ResultPool<double>::shared();
                    pool.give(std::move(result.meanRate));
                    pool.give(std::move(result.psth));
                    pool.give(std::move(result.synOut));
                }
            };
            const GiveBack giveBack{result};
            {
                py::gil_scoped_release release;
                runFiber(samples, settings, result);
            }
            // Spike counts as counts, as populations give them: a bin holds at most one
            // spike per repetition, so nrep (< 2^31) bounds every count.
            std::vector<std::uint32_t> counts = ResultPool<std::uint32_t>::shared().take(result.psth.size());
            counts.resize(result.psth.size());
            for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint32_t>(result.psth[i]);
            py::object synapseOutput = py::none();
            if (keepSynapseOutput) {
                synapseOutput = pooledArray(std::move(result.synOut));
            }
            py::list warnings;
            for (const HostWarning& warning : result.warnings) {
                warnings.append(py::make_tuple(warning.identifier, warning.message));
            }
            return py::make_tuple(pooledArray(std::move(result.meanRate)), pooledArray(std::move(counts)),
                                  ownedArray(std::move(result.spikeTimes)), synapseOutput, result.peakHostBytes,
                                  warnings);
        },
        py::arg("px"), py::arg("cf"), py::arg("nrep"), py::arg("sample_period"), py::arg("fiber_class"),
        py::arg("power_law"), py::arg("seed"), py::arg("keep_synapse_output"));

    // Bytes waiting in the pools of quorvex.synapse's result arrays (for the tests).
    m.def("kept_result_bytes", [] {
        return ResultPool<double>::shared().heldBytes() + ResultPool<std::uint32_t>::shared().heldBytes();
    });

    m.def(
        "ffgn",
        [](double n, double tdres, double hurst, double mu, std::uint32_t seed) {
            std::vector<double> noise;
            {
                py::gil_scoped_release release;
                noise = ffGn(n, tdres, hurst, mu, seed);
            }
            return ownedArray(std::move(noise));
        },
        py::arg("n"), py::arg("tdres"), py::arg("hurst"), py::arg("mu"), py::arg("seed"));

    m.def(
        "resample",
        [](const py::array& x, double p, double q) {
            const std::span<const double> values = contiguousDoubles(x, "x");
            std::vector<double> out;
            {
                py::gil_scoped_release release;
                out = resample(values, p, q);
            }
            return ownedArray(std::move(out));
        },
        py::arg("x"), py::arg("p"), py::arg("q"));

    m.def(
        "rand",
        [](std::size_t count, std::uint32_t seed) {
            std::vector<double> draws;
            {
                py::gil_scoped_release release;
                draws = rand(count, seed);
            }
            return ownedArray(std::move(draws));
        },
        py::arg("count"), py::arg("seed"));
}

}  // namespace quorvex::python
