#include "cli/population_files.h"

#include <optional>

#include "cli/drive_files.h"
#include "cli/mat_drive.h"
#include "cli/mat_output.h"
#include "gateway/gateway.h"

namespace quorvex::cli {

namespace {

// Refuses a drive with a sample that is not finite, in the words of the fibre's call on
// that row.
void checkFinite(const std::string& path, const std::vector<double>& drives, std::size_t rows) {
    const std::optional<std::size_t> bad = firstNonFinite(drives);
    if (!bad) return;
    const std::size_t length = drives.size() / rows, row = (*bad - 1) / length;
    std::string refusal = nonFiniteDriveRefusal(*bad - row * length, drives[*bad - 1]);
    refusal.pop_back();  // the newline: FileError messages end where the tool adds its own
    throw FileError(path + ": " + (rows > 1 ? "row " + std::to_string(row + 1) + " of px: " : "") + refusal);
}

PopulationDrive readMatPopulation(const std::string& path, const Progress& progress) {
    std::vector<std::optional<MatArray>> arrays = readMatArrays(path, {"px", "cf"}, progress);
    std::optional<MatArray>& px = arrays[0];
    const std::optional<MatArray>& cf = arrays[1];
    if (!px) throw FileError(path + ": has no variable px (the drives, one row per CF).");
    if (px->dims.size() != 2) {
        throw FileError(path + ": px must be a matrix (CFs x samples), not of " + std::to_string(px->dims.size()) +
                        " dimensions.");
    }
    if (px->values.empty()) throw FileError(path + ": holds no samples (px is empty).");
    PopulationDrive drive;
    std::size_t rows = px->dims[0], columns = px->dims[1];
    if (columns == 1) {  // a column vector: one drive
        columns = rows;
        rows = 1;
    }
    drive.rows = rows;
    drive.drives.resize(px->values.size());
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) drive.drives[r * columns + c] = px->values[r + c * rows];
    checkFinite(path, drive.drives, rows);
    if (cf) {
        if (cf->values.empty() || cf->dims.size() != 2 || (cf->dims[0] != 1 && cf->dims[1] != 1)) {
            throw FileError(path + ": cf must be a vector of one CF (Hz) per row of px.");
        }
        drive.cfs = cf->values;
        if (rows != 1 && drive.cfs.size() != rows) {
            throw FileError(path + ": cf has " + std::to_string(drive.cfs.size()) + " values but px has " +
                            std::to_string(rows) + " rows; give one CF per row.");
        }
    }
    return drive;
}

// A row-major fibres x bins matrix, as MATLAB's column-major F x B.
template <typename T>
std::vector<T> byFiber(std::size_t fibers, std::size_t bins, const std::vector<T>& rowMajor) {
    std::vector<T> columnMajor(rowMajor.size());
    for (std::size_t f = 0; f < fibers; ++f)
        for (std::size_t b = 0; b < bins; ++b) columnMajor[f + b * fibers] = rowMajor[f * bins + b];
    return columnMajor;
}

}  // namespace

PopulationDrive readPopulationDrive(const std::string& path, const Progress& progress) {
    if (isMatPath(path)) return readMatPopulation(path, progress);
    PopulationDrive drive;
    drive.drives = readDrive(path, std::nullopt, progress);
    drive.rows = 1;
    return drive;
}

void writePopulation(OutputFiles& files, const PopulationSettings& settings, const PopulationResult& result,
                     const Progress& progress) {
    const std::size_t fibers = result.fibers.size(), bins = result.bins;
    std::vector<double> cf(fibers), cfIndex(fibers), fiberClass(fibers), indexInClass(fibers), seed(fibers),
        finished(fibers);
    for (std::size_t f = 0; f < fibers; ++f) {
        const FiberLabel& label = result.fibers[f];
        cf[f] = label.cf;
        cfIndex[f] = static_cast<double>(label.cfIndex + 1);
        fiberClass[f] = fiberClassNumber(label.fiberClass);
        indexInClass[f] = static_cast<double>(label.indexInClass);
        seed[f] = label.seed;
        finished[f] = result.finished[f];
    }
    const std::vector<double> meanRate = byFiber(fibers, bins, result.meanRate);
    const std::vector<std::uint32_t> psth = byFiber(fibers, bins, result.psth);
    std::vector<double> binTime(bins);
    for (std::size_t b = 0; b < bins; ++b) binTime[b] = static_cast<double>(b) * result.binWidth;
    const std::vector<double> offsets(result.spikeOffsets.begin(), result.spikeOffsets.end());
    const double perClass[3] = {static_cast<double>(settings.fibersPerClass[0]),
                                static_cast<double>(settings.fibersPerClass[1]),
                                static_cast<double>(settings.fibersPerClass[2])};
    const double scalars[] = {
        settings.nrep,
        settings.samplePeriod,
        powerLawModeNumber(settings.powerLaw),
        static_cast<double>(settings.seed),
        static_cast<double>(result.binSamples),
        result.binWidth,
        static_cast<double>(result.stimSamples),
        static_cast<double>(settings.firstFiber),
        static_cast<double>(settings.cfs.size() *
                            static_cast<std::size_t>(settings.fibersPerClass[0] + settings.fibersPerClass[1] +
                                                     settings.fibersPerClass[2])),
        result.complete ? 1.0 : 0.0,
    };
    const auto column = [fibers](const char* name, const std::vector<double>& values) {
        return MatOutput{name, fibers, 1, values.data()};
    };
    const MatOutput variables[] = {
        column("cf", cf),
        column("cfIndex", cfIndex),
        column("fiberClass", fiberClass),
        column("indexInClass", indexInClass),
        column("seed", seed),
        column("finished", finished),
        MatOutput{"meanRate", fibers, bins, meanRate.data()},
        MatOutput{"psth", fibers, bins, nullptr, psth.data()},
        MatOutput{"binTime", 1, bins, binTime.data()},
        MatOutput{"spikeTimes", result.spikeTimes.size(), 1, result.spikeTimes.data()},
        MatOutput{"spikeOffsets", offsets.size(), 1, offsets.data()},
        MatOutput{"cfs", 1, settings.cfs.size(), settings.cfs.data()},
        MatOutput{"fibersPerClass", 1, 3, perClass},
        MatOutput{"nrep", 1, 1, &scalars[0]},
        MatOutput{"samplePeriod", 1, 1, &scalars[1]},
        MatOutput{"powerLawMode", 1, 1, &scalars[2]},
        MatOutput{"populationSeed", 1, 1, &scalars[3]},
        MatOutput{"binSamples", 1, 1, &scalars[4]},
        MatOutput{"binWidth", 1, 1, &scalars[5]},
        MatOutput{"stimSamples", 1, 1, &scalars[6]},
        MatOutput{"firstFiber", 1, 1, &scalars[7]},
        MatOutput{"totalFibers", 1, 1, &scalars[8]},
        MatOutput{"complete", 1, 1, &scalars[9]},
    };
    writeMatFile(files, 0, variables, progress);
    files.commit();
}

}  // namespace quorvex::cli
