// A population's settings from the arguments the extension's functions take.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>

#include "population/population.h"

namespace quorvex::python {

// fiberCount < 0: every fibre from firstFiber on.
PopulationSettings populationSettings(const pybind11::array& cfs, std::int64_t low, std::int64_t medium,
                                      std::int64_t high, double nrep, double samplePeriod, PowerLaw powerLaw,
                                      std::uint32_t seed, std::int64_t binSamples, unsigned threads,
                                      std::size_t firstFiber, std::int64_t fiberCount);

}  // namespace quorvex::python
