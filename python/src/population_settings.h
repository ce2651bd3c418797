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

// A left and a right ear (ears 2), the right ear's surviving fractions its own or, None,
// the left's; one ear (ears 1) takes no right ear's.
inline void setEars(PopulationSettings& settings, unsigned ears, const SurvivingArgument& survivingRight) {
    settings.ears = ears;
    if (ears == 2) settings.survivingRight = survivingRight ? Survival{*survivingRight} : settings.surviving;
}

}  // namespace quorvex::python
