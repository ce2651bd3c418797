// A population's settings from the arguments the extension's functions take.
#pragma once

#include <pybind11/numpy.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "population/population.h"

namespace quorvex::python {

// fiberCount < 0: every fibre from firstFiber on.
PopulationSettings populationSettings(const pybind11::array& cfs, std::int64_t low, std::int64_t medium,
                                      std::int64_t high, double nrep, double samplePeriod, PowerLaw powerLaw,
                                      std::uint32_t seed, std::int64_t binSamples, unsigned threads,
                                      std::size_t firstFiber, std::int64_t fiberCount);

// The surviving fractions of the low, medium and high fibres (each none, one for every CF
// or one per CF), as quorvex.population's surviving_of gives them; None: every fibre.
using SurvivingArgument = std::optional<std::array<std::vector<double>, 3>>;
inline void setSurviving(PopulationSettings& settings, const SurvivingArgument& surviving) {
    if (surviving) settings.surviving.fraction = *surviving;
}

}  // namespace quorvex::python
