// The sound front end: a sound in pascals to the inner hair cell's potential at each CF.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "periphery/cochlear_filter.h"
#include "periphery/front_end.h"
#include "periphery/sound_input.h"
#include "python/src/arrays.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace quorvex::python {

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
    // ihc_potential(sound, sound_rate, cfs, level_db or None, species, sample_period)
    //   -> float64 array (len(cfs), samples). sound and cfs are read in place with the GIL
    //   released.
    m.def(
        "ihc_potential",
        [](const py::array& sound, double soundRate, const py::array& cfs, std::optional<double> levelDb,
           const std::string& species, double samplePeriod) {
            const std::span<const double> samples = contiguousDoubles(sound, "sound");
            const std::span<const double> cfValues = contiguousDoubles(cfs, "cfs");
            FrontEndSettings settings;
            settings.species = speciesNamed(species);
            settings.samplePeriod = samplePeriod;
            settings.levelDb = levelDb;
            std::vector<double> rows;
            {
                py::gil_scoped_release release;
                rows = innerHairCellPotential(samples, soundRate, cfValues, settings);
            }
            const auto count = static_cast<py::ssize_t>(cfValues.size());
            const py::ssize_t columns = count == 0 ? 0 : static_cast<py::ssize_t>(rows.size()) / count;
            return ownedArray(std::move(rows), {count, columns});
        },
        py::arg("sound"), py::arg("sound_rate"), py::arg("cfs"), py::arg("level_db"), py::arg("species"),
        py::arg("sample_period"));
}

}  // namespace quorvex::python
