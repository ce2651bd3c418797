// A population's drive in, and its result out, as files.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "cli/mat_output.h"
#include "cli/output_files.h"
#include "population/population.h"
#include "population/result_variables.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

// The drives of a population from a file. A MAT file (read as mat_drive.h reads, with
// all its checks) gives the variable px, one drive per row (a row or column vector is
// one drive), and, when it has it, the variable cf, a vector of one CF per row (Hz),
// or of any number of CFs for a single shared drive. Any other file is one drive as
// CSV (csv_drive.h). Every sample must be a finite number. Throws FileError naming the
// file and the fault.
// A MAT file's px is read and laid out row by row on up to `threads` threads (0: one per
// hardware thread), its samples checked there.
struct PopulationDrive {
    std::span<const double> drives;  // rows x samples, row-major, held in one of the two below
    std::size_t rows = 0;
    std::vector<double> cfs;     // from the file's cf; empty when it has none
    std::vector<double> read;    // a drive as it was read (CSV, the built-in drive)
    std::unique_ptr<double[]> laidOut;  // the rows laid out from a MAT file's px
};
PopulationDrive readPopulationDrive(const std::string& path, const Progress& progress = {}, std::size_t threads = 0);

// What a population's result file holds and how it is written.
struct PopulationOutput {
    std::optional<MatVersion> matVersion;  // empty: version 5 while every variable fits, else 7.3
    bool spikesOnly = false;               // the spike times and the fibre table only (no meanRate, psth, binTime)
};

// The variables of a population's MAT file, in the table of population/result_variables.h
// (names, classes, dimensions; F = fibres written, B = bins, S = spike times):
//   cf (Hz), cfIndex (1-based into cfs), fiberClass (1 low, 2 medium, 3 high),
//   indexInClass (from 0), seed, finished (1/0)                   F x 1
//   meanRate (spikes/s), psth (spike counts of all repetitions)   F x B
//   binTime (s, start of each bin)                                1 x B
//   spikeTimes (s, fibre after fibre)                             S x 1
//   spikeOffsets: fibre f's (1-based) times are spikeTimes(spikeOffsets(f)+1 : spikeOffsets(f+1))
//                                                                 (F+1) x 1
//   cfs (Hz), fibersPerClass (low, medium, high)                  1 x C, 1 x 3
//   nrep, samplePeriod (s), powerLawMode (1 exact, 0 approximate), populationSeed,
//   binSamples, binWidth (s), stimSamples, firstFiber (0-based), totalFibers,
//   complete (1/0)                                                scalars
// Counts and indices are integer classes (spikeOffsets, fibersPerClass, binSamples,
// stimSamples, firstFiber, totalFibers uint64; cfIndex, fiberClass, indexInClass, seed,
// populationSeed, psth uint32; finished, complete uint8), the rest double.
std::vector<MatOutput> populationMatVariables(const PopulationResult& result, const ResultFacts& facts,
                                              bool spikesOnly);

// The reason a result of this many fibres and bins cannot be the MAT file asked for,
// known before the run (the spike times are counted only after it); nothing when it
// can be.
std::optional<std::string> populationMatMisfit(std::size_t fibers, std::size_t bins, const PopulationOutput& output);

// The memory the MAT writer needs beyond the result: the fibre table in the file's
// classes, the bin times and one tile of a matrix being laid out column-major.
std::uint64_t populationMatWriterBytes(std::size_t fibers, std::size_t bins);

// Writes the population's result to the one temporary of `files` as a MAT file
// (mat_output.h) and commits it. Throws FileError naming the file when it cannot be
// written; the target is then untouched. A sound run's file also records its sound.
void writePopulation(OutputFiles& files, const PopulationSettings& settings, const PopulationResult& result,
                     const PopulationOutput& output = {}, const Progress& progress = {},
                     const std::optional<SoundRecord>& sound = std::nullopt);

}  // namespace quorvex::cli
