// The parts of quorvex._core, each bound by its own file.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "periphery/front_end.h"

namespace quorvex::python {

// One fibre (runFiber), the choices' enumerations and the three named functions.
void bindFiber(pybind11::module_& m);
// The sound front end (innerHairCellPotential).
void bindFrontEnd(pybind11::module_& m);
// Sound files, through the reader every face shares (readSound).
void bindSoundFile(pybind11::module_& m);
// The population engine (runPopulation, runPopulationFromSound, fiberSeed, populationFibers).
void bindPopulation(pybind11::module_& m);
// A population's result streamed to a NetCDF-4 file (NetcdfFile).
void bindResults(pybind11::module_& m);

// The front end's settings from Python's arguments (species and cochlea by name, the
// hearing loss, all checked).
FrontEndSettings frontEndOf(std::optional<double> levelDb, const std::string& species, const std::string& cochlea,
                            double samplePeriod, const HearingLoss& hearingLoss = {});

// A quorvex.HearingLoss's parts, as its _parts() gives them: None, or (audiogram
// frequencies, audiogram dB, ohc_fraction, OHC frequencies, OHC dB, IHC frequencies, IHC dB).
HearingLoss hearingLossOf(const pybind11::object& parts);

// A call refused because what it would allocate passes the memory there is: MemoryError
// with its message.
struct MemoryRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `text` with its trailing line ends removed: the model ends its messages with one.
std::string withoutTrailingNewlines(std::string text);

// A message of the model's, without its trailing line ends, with its parameters in the
// package's names (samplePeriod: sample_period).
std::string inPythonNames(std::string_view message);

}  // namespace quorvex::python
