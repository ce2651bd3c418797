// The sound front end: a sound in pascals to the inner hair cell's potential at each CF.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "periphery/channel.h"
#include "periphery/cochlear_filter.h"
#include "periphery/front_end.h"
#ifdef QUORVEX_HAS_POPULATION
#include "population/memory_estimate.h"
#endif
#include "periphery/sound_input.h"
#include "python/src/arrays.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace quorvex::python {

FrontEndSettings frontEndOf(std::optional<double> levelDb, const std::string& species, const std::string& cochlea,
                            double samplePeriod, const HearingLoss& hearingLoss) {
    FrontEndSettings settings;
    settings.species = speciesNamed(species);
    settings.cochlea = cochleaNamed(cochlea);
    settings.samplePeriod = samplePeriod;
    settings.levelDb = levelDb;
    settings.hearingLoss = hearingLoss;
    checkHearingLoss(settings.hearingLoss, settings.species, settings.cochlea, settings.samplePeriod);
    return settings;
}

HearingLoss hearingLossOf(const py::object& parts) {
    HearingLoss loss;
    if (parts.is_none()) return loss;
    const auto [audiogramHz, audiogramDb, fraction, outerHz, outerDb, innerHz, innerDb] =
        parts.cast<std::tuple<std::vector<double>, std::vector<double>, double, std::vector<double>,
                              std::vector<double>, std::vector<double>, std::vector<double>>>();
    loss.audiogram = {audiogramHz, audiogramDb};
    loss.ohcFraction = fraction;
    loss.outerHairCellLossDb = {outerHz, outerDb};
    loss.innerHairCellLossDb = {innerHz, innerDb};
    return loss;
}

#ifdef QUORVEX_HAS_POPULATION
namespace {

// ihc_potential's refusal of rows that pass the memory there is (or none).
std::optional<std::string> potentialRefusal(std::size_t rows, std::size_t samples) {
    const std::optional<std::string> refusal = potentialMemoryRefusal(
        rows, samples, "Ask for fewer CFs at a time (cfs), a shorter sound, or a coarser sample_period.");
    if (!refusal) return std::nullopt;
    return "ihc_potential: " + *refusal;
}

}  // namespace
#endif

void bindFrontEnd(py::module_& m) {
    // The fit to cat Q10 data that the cat's cochlear filters follow (Miller et al., 1997).
    m.def("cat_q10", &periphery::catQ10, py::arg("cf"));
    // sound_level_db(sound) -> its RMS level in dB SPL as pascals, as the front end
    // reckons it (-inf for silence).
    m.def(
        "sound_level_db",
        [](const py::array& sound) {
            return periphery::levelDbOf(periphery::rootMeanSquare(contiguousDoubles(sound, "sound")));
        },
        py::arg("sound"));
    // ihc_potential(sound, sound_rate, cfs, level_db or None, species, sample_period, cochlea,
    //   hearing_loss=None: a quorvex.HearingLoss's parts)
    //   -> (float64 array (len(cfs), samples), [(identifier, message) of each warning]).
    //   sound and cfs are read in place with the GIL released.
    m.def(
        "ihc_potential",
        [](const py::array& sound, double soundRate, const py::array& cfs, std::optional<double> levelDb,
           const std::string& species, double samplePeriod, const std::string& cochlea, const py::object& hearingLoss) {
            const std::span<const double> samples = contiguousDoubles(sound, "sound");
            const std::span<const double> cfValues = contiguousDoubles(cfs, "cfs");
            const FrontEndSettings settings =
                frontEndOf(levelDb, species, cochlea, samplePeriod, hearingLossOf(hearingLoss));
            std::vector<double> rows;
            std::vector<HostWarning> warned;
            {
                py::gil_scoped_release release;
                for (double cf : cfValues) periphery::checkChannelCf(cf, settings.samplePeriod);
                const PreparedSound prepared = prepareSound(samples, soundRate, settings);
                const std::size_t length = prepared.stapes.size();
#ifdef QUORVEX_HAS_POPULATION
                // Refused before the rows are allocated when they cannot fit.
                if (const std::optional<std::string> refusal = potentialRefusal(cfValues.size(), length)) {
                    throw MemoryRefusal(*refusal);
                }
#endif
                rows.resize(cfValues.size() * length);
                for (std::size_t i = 0; i < cfValues.size(); ++i) {
                    innerHairCellChannel(prepared, cfValues[i], std::span<double>(rows).subspan(i * length, length));
                }
                warned = prepared.warnings;
            }
            const auto count = static_cast<py::ssize_t>(cfValues.size());
            const py::ssize_t columns = count == 0 ? 0 : static_cast<py::ssize_t>(rows.size()) / count;
            py::list warnings;
            for (const HostWarning& warning : warned) warnings.append(py::make_tuple(warning.identifier, warning.message));
            return py::make_tuple(ownedArray(std::move(rows), {count, columns}), warnings);
        },
        py::arg("sound"), py::arg("sound_rate"), py::arg("cfs"), py::arg("level_db"), py::arg("species"),
        py::arg("sample_period"), py::arg("cochlea"), py::arg("hearing_loss") = py::none());
#ifdef QUORVEX_HAS_POPULATION
    // potential_memory_refusal(cfs, samples) -> ihc_potential's refusal of cfs rows of
    // that many samples when they pass the memory there is, or None.
    m.def("potential_memory_refusal", &potentialRefusal, py::arg("cfs"), py::arg("samples"));
#endif
    // cochlear_output(sound, sound_rate, cf, level_db or None, species, sample_period,
    //   cochlea) -> float64 array: the cochlear filter's output at cf (Pa at CF, before the
    //   hair cell), for characterising the filter itself.
    m.def(
        "cochlear_output",
        [](const py::array& sound, double soundRate, double cf, std::optional<double> levelDb,
           const std::string& species, double samplePeriod, const std::string& cochlea, const py::object& hearingLoss) {
            const std::span<const double> samples = contiguousDoubles(sound, "sound");
            const FrontEndSettings settings =
                frontEndOf(levelDb, species, cochlea, samplePeriod, hearingLossOf(hearingLoss));
            std::vector<double> out;
            {
                py::gil_scoped_release release;
                periphery::checkChannelCf(cf, settings.samplePeriod);
                const PreparedSound prepared = prepareSound(samples, soundRate, settings);
                out.resize(prepared.stapes.size());
                periphery::cochlearFilterOutput(prepared, cf, out);
            }
            const auto length = static_cast<py::ssize_t>(out.size());
            return ownedArray(std::move(out), {length});
        },
        py::arg("sound"), py::arg("sound_rate"), py::arg("cf"), py::arg("level_db"), py::arg("species"),
        py::arg("sample_period"), py::arg("cochlea"), py::arg("hearing_loss") = py::none());
    // check_hearing_loss(parts, species or None, cochlea, sample_period): refuses a
    //   quorvex.HearingLoss's parts (ValueError) that no front end, or (with a species)
    //   this one, can run.
    m.def(
        "check_hearing_loss",
        [](const py::object& parts, const std::optional<std::string>& species, const std::string& cochlea,
           double samplePeriod) {
            const HearingLoss loss = hearingLossOf(parts);
            if (species) {
                checkHearingLoss(loss, speciesNamed(*species), cochleaNamed(cochlea), samplePeriod);
            } else {
                checkHearingLossForm(loss);
            }
        },
        py::arg("parts"), py::arg("species") = py::none(), py::arg("cochlea") = "nonlinear",
        py::arg("sample_period") = 1e-5);
    // hearing_loss_text(parts) -> the loss as result files record it.
    m.def("hearing_loss_text", [](const py::object& parts) { return hearingLossText(hearingLossOf(parts)); },
          py::arg("parts"));
    // largest_ohc_loss_db(species, cochlea, cf, sample_period) -> the active gain at cf, dB.
    m.def("largest_ohc_loss_db", [](const std::string& species, const std::string& cochlea, double cf,
                                    double samplePeriod) {
        return largestOuterHairCellLossDb(speciesNamed(species), cochleaNamed(cochlea), cf, samplePeriod);
    }, py::arg("species"), py::arg("cochlea"), py::arg("cf"), py::arg("sample_period") = 1e-5);
    // cfs_above_nyquist(sound_rate, cfs) -> (identifier, message) of the CFs the sound
    // cannot reach, or None.
    m.def(
        "cfs_above_nyquist",
        [](double soundRate, const py::array& cfs) -> py::object {
            const std::optional<HostWarning> unreached = cfsAboveNyquist(soundRate, contiguousDoubles(cfs, "cfs"));
            if (!unreached) return py::none();
            return py::make_tuple(unreached->identifier, unreached->message);
        },
        py::arg("sound_rate"), py::arg("cfs"));
}

}  // namespace quorvex::python
