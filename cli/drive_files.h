// Drives in and results out, as files: MATLAB MAT files (version 5) and CSV.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "synapse/model_choices.h"

namespace quorvex::cli {

// A file that cannot be read or written as asked; the message names the file.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The drive samples of a file, in stored order. A .mat file gives its variable `px`, or
// its only numeric variable; any other name is read as CSV: numbers separated by commas,
// white space or new lines. Every sample must be a finite number.
std::vector<double> readDrive(const std::string& path);

// What a run writes beside its outputs.
struct RunRecord {
    double cf = 0;
    double nrep = 0;
    double samplePeriod = 0;
    FiberClass fiberClass = FiberClass::high;
    PowerLaw powerLaw = PowerLaw::exact;
    std::uint32_t seed = 0;
    std::vector<double> meanRate;
    std::vector<double> psth;
    std::vector<double> spikeTimes;
};

// A .mat path gets one MAT file (version 5) with the row vectors meanRate, psth and
// spikeTimes and the scalars cf, nrep, samplePeriod, fiberClass, powerLawMode and seed.
// Any other path is CSV: PATH holds "time,meanRate,psth" per stimulus sample,
// STEM_spikeTimes.csv the spike times and STEM_parameters.csv the run's parameters.
// Returns the paths written.
std::vector<std::string> writeResult(const std::string& path, const RunRecord& record);

}  // namespace quorvex::cli
