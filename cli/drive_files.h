// Drives in and results out, as files: MATLAB MAT files and CSV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "cli/output_files.h"
#include "population/result_variables.h"
#include "synapse/model_choices.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

// True for a path that names a MAT file (ends in .mat, in any case).
bool isMatPath(const std::string& path);
bool isNetcdfPath(const std::string& path);  // NAME.nc
// True for a path that ends in .csv, in any case.
bool isCsvPath(const std::string& path);

// The drive samples of a file, in stored order. A .mat file gives its variable `px`, or
// its only numeric variable (mat_drive.h); any other name is read as CSV (csv_drive.h),
// where `column` picks one column of a table. Every sample must be a finite number.
std::vector<double> readDrive(const std::string& path, std::optional<std::size_t> column = std::nullopt,
                              const Progress& progress = {});

// Refuses a drive of one sample, naming `source` (the file) and why: the model's own
// refusal of it only says that px is no row vector. Throws FileError.
void checkTwoSamples(const std::string& source, std::size_t samples);

// What a run writes beside its outputs.
struct RunRecord {
    double cf = 0;
    double nrep = 0;
    double samplePeriod = 0;
    FiberClass fiberClass = FiberClass::high;
    PowerLaw powerLaw = PowerLaw::exact;
    std::uint32_t seed = 0;  // as the user gave it (0 stands for 5489)
    std::vector<double> meanRate;
    std::vector<double> psth;
    std::vector<double> spikeTimes;
    std::optional<SoundRecord> sound;  // a drive run: none
};

// The files a result path gets: a .mat path one MAT file; any other path is CSV: PATH
// ("time,meanRate,psth" per stimulus sample), STEM_spikeTimes.csv and
// STEM_parameters.csv, where STEM is PATH without a final .csv.
std::vector<std::string> resultPaths(const std::string& path);

// Writes the result to the temporaries of `files` (made for resultPaths) and commits
// them: a MAT file (version 5) with the row vectors meanRate, psth and spikeTimes and the
// scalars cf, nrep, samplePeriod, fiberClass, powerLawMode and seed, or the CSV files.
// A sound run adds the char soundFile and species, the scalar soundRate, and levelDb or
// fullScaleDb when given (in the parameters CSV as rows of those names).
void writeResult(OutputFiles& files, const RunRecord& record, const Progress& progress = {});

// The least bytes the result files at `path` (resultPaths) take for a run of
// `stimSamples` samples a repetition, the spike times not counted: a MAT file's meanRate
// and psth as doubles, or the CSV table's header and rows of at least "t,r,p".
std::uint64_t resultLeastBytes(const std::string& path, std::uint64_t stimSamples);

// What the tool says of those files before the run, with `room` bytes free in their
// folder (nothing: not known): `fits` false and the refusal when they cannot fit; else
// a note when they take 1 GB or more, or nothing.
struct ResultRoom {
    bool fits = true;
    std::string message;
};
ResultRoom resultRoom(const std::string& path, std::uint64_t stimSamples, std::optional<std::uint64_t> room);

}  // namespace quorvex::cli
