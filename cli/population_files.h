// A population's drive in, and its result out, as files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/file_error.h"
#include "cli/output_files.h"
#include "population/population.h"

namespace quorvex::cli {

// The drives of a population from a file. A MAT file (read as mat_drive.h reads, with
// all its checks) gives the variable px, one drive per row (a row or column vector is
// one drive), and, when it has it, the variable cf, a vector of one CF per row (Hz),
// or of any number of CFs for a single shared drive. Any other file is one drive as
// CSV (csv_drive.h). Every sample must be a finite number. Throws FileError naming the
// file and the fault.
struct PopulationDrive {
    std::vector<double> drives;  // rows x samples, row-major
    std::size_t rows = 0;
    std::vector<double> cfs;     // from the file's cf; empty when it has none
};
PopulationDrive readPopulationDrive(const std::string& path, const Progress& progress = {});

// Writes the population's result to the one temporary of `files` as a MAT file
// (version 5; mat_output.h) and commits it. Fibres are rows (F = fibres written,
// B = bins):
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
// Throws FileError naming the file when it cannot be written; the target is then
// untouched.
void writePopulation(OutputFiles& files, const PopulationSettings& settings, const PopulationResult& result,
                     const Progress& progress = {});

}  // namespace quorvex::cli
