// The struct quorvex_population returns: the variables of the population result file,
// from the one table every writer reads (population/result_variables.h), so that
// load('pop.mat') after the tool and the MEX call with the same arguments give equal
// structs: the same names, sizes and classes.
//
// The struct is made from the engine's result once the run is over, as Python takes it:
// the run keeps its rows in its own arrays (no sink, no reorder window between the
// workers and this thread), then each matrix is turned into the struct's fibres x bins
// layout (on the run's threads) and the engine's copy let go before the next: the peak
// after the run stays below twice the struct, which Octave's own copy of a returned
// array reaches anyway.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mex.h"
#include <optional>

#include "population/population.h"
#include "population/result_variables.h"

namespace quorvex::mex {

// The threads the run takes (settings.threads, 0: one per hardware thread), for the
// module's own passes over the drives and the results.
unsigned runThreads(const PopulationSettings& settings);

// The bytes the struct of a run of this shape (its slice's fibres, their bins, the CFs),
// each fibre firing at most `spikeTimesPerFiber` times, holds: every field in its class
// here (meanRate double, psth uint32, the fibre table, spike times and offsets in
// theirs) and the fibre table made once more to fill the struct.
std::uint64_t populationStructBytes(const PopulationShape& shape, std::uint64_t spikeTimesPerFiber);

// The struct of a finished run; it belongs to the caller. The result's rows and spike
// times are emptied as they are taken. A sound run's also holds what the sound was (the
// fields the tool's MAT file has).
mxArray* populationStruct(const PopulationSettings& settings, PopulationResult& result,
                          const std::optional<SoundRecord>& sound = std::nullopt);

}  // namespace quorvex::mex
