// A population's drive in, and its result out, as MAT files (version 5).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "population/population.h"

namespace quorvex::cli {

// The drives of a population from a MAT file: the variable px, one drive per row (a
// column vector is one drive), and, when the file has it, the variable cf, a vector of
// one CF per row (Hz). Every value must be a finite real number; px and cf must be
// numeric and not sparse, complex or empty; cf must have one value per row of px
// (or px a single row, shared by every CF). Throws FileError naming the file and the fault.
struct PopulationDrive {
    std::vector<double> drives;  // rows x samples, row-major
    std::size_t rows = 0;
    std::vector<double> cfs;     // from the file's cf; empty when it has none
};
PopulationDrive readPopulationDrive(const std::string& path);

// Writes the population's result to `path` as a MAT file (version 5): whole, through a
// temporary file in the same folder that is renamed over `path` only once every
// variable is written and the file closed. Fibres are rows (F = fibres written, B =
// bins):
//   cf, cfIndex (1-based into cfs), fiberClass (1 low, 2 medium, 3 high), indexInClass
//   (from 0), seed, finished (1/0)                                F x 1 double
//   meanRate (spikes/s)                                           F x B double
//   psth (spike counts of all repetitions)                        F x B uint32
//   binTime (s, start of each bin)                                1 x B double
//   spikeTimes (s, fibre after fibre)                             S x 1 double
//   spikeOffsets: fibre f's (1-based) times are spikeTimes(spikeOffsets(f)+1 : spikeOffsets(f+1))
//                                                                 (F+1) x 1 double
//   cfs (Hz), fibersPerClass (low, medium, high)                  1 x C, 1 x 3 double
//   nrep, samplePeriod (s), powerLawMode (1 exact, 0 approximate), populationSeed,
//   binSamples, binWidth (s), stimSamples, firstFiber (0-based), totalFibers,
//   complete (1/0)                                                scalars, double
// Throws FileError naming the file when it cannot be written; `path` is then untouched.
void writePopulation(const std::string& path, const PopulationSettings& settings, const PopulationResult& result);

}  // namespace quorvex::cli
