/*
 * Turns a drive file into the rows a population run takes, and the run's result into one MAT file.
 * Reading branches on the path: a MAT file passes checks of shape, finiteness and CF count before
 * its rows are handed on, while any other file becomes a single row without CFs. Writing gathers
 * the result's facts, picks variables from the shared table resultVariables, writes them and then
 * commits. The misfit check walks the same table with the same class mapping, so it can judge the
 * matrices before the run.
 */
#include "cli/population_files.h"

#include <optional>

#include "cli/drive_files.h"
#include "files/mat_drive.h"
#include "cli/mat_output.h"
#include "gateway/gateway.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

namespace {

// Refuses a drive with a sample that is not finite (`bad`, from 1 in row-major order),
// in the words of the fibre's call on that row.
void refuseNonFinite(const std::string& path, std::span<const double> drives, std::size_t rows, std::size_t bad) {
    // `bad` counts from 1, so it is lowered before the division: with 2 rows of 5 samples, bad = 7
    // gives row 6 / 5 = 1, reported as row 2, and sample 7 - 5 = 2 within it. Needs at least one
    // row and one sample, or it divides by zero.
    const std::size_t length = drives.size() / rows, row = (bad - 1) / length;
    std::string refusal = nonFiniteDriveRefusal(bad - row * length, drives[bad - 1]);
    refusal.pop_back();  // the newline: FileError messages end where the tool adds its own
    throw FileError(path + ": " + (rows > 1 ? "row " + std::to_string(row + 1) + " of px: " : "") + refusal);
}

PopulationDrive readMatPopulation(const std::string& path, const Progress& progress, std::size_t threads) {
    MatRowsRead read = readMatRows(path, {"px", "cf"}, threads, progress);
    std::optional<MatArray>& px = read.arrays[0];
    const std::optional<MatArray>& cf = read.arrays[1];
    if (!px) throw FileError(path + ": has no variable px (the drives, one row per CF).");
    if (px->dims.size() != 2) {
        throw FileError(path + ": px must be a matrix (CFs x samples), not of " + std::to_string(px->dims.size()) +
                        " dimensions.");
    }
    // Must come before read.rows is dereferenced below.
    if (!read.rows) throw FileError(path + ": holds no samples (px is empty).");
    PopulationDrive drive;
    drive.rows = read.rows->rows;
    drive.laidOut = std::move(read.rows->values);
    // The span views the heap array that laidOut owns. Moving the struct hands over the pointer
    // and leaves the array in place, so the view stays valid for the caller.
    drive.drives = std::span<const double>(drive.laidOut.get(), read.rows->rows * read.rows->columns);
    if (read.rows->firstNonFinite) refuseNonFinite(path, drive.drives, drive.rows, *read.rows->firstNonFinite);
    if (cf) {
        // A cf that is there but empty is refused, not treated as absent. The count of dimensions
        // is tested before dims[0] and dims[1] are read.
        if (cf->values.empty() || cf->dims.size() != 2 || (cf->dims[0] != 1 && cf->dims[1] != 1)) {
            throw FileError(path + ": cf must be a vector of one CF (Hz) per row of px.");
        }
        drive.cfs = cf->values;
        // One row is a drive shared by all CFs, so 1 row with 40 CFs passes, while 3 rows with 2
        // CFs are refused.
        if (drive.rows != 1 && drive.cfs.size() != drive.rows) {
            throw FileError(path + ": cf has " + std::to_string(drive.cfs.size()) + " values but px has " +
                            std::to_string(drive.rows) + " rows; give one CF per row.");
        }
    }
    return drive;
}

MatClass matClassOf(ElementClass c) {
    switch (c) {
    case ElementClass::uint64:
    // Signed values are filed as unsigned, so only those from 0 up keep their meaning.
    case ElementClass::int64: return MatClass::uint64;
    case ElementClass::uint32: return MatClass::uint32;
    case ElementClass::uint8: return MatClass::uint8;
    case ElementClass::text: return MatClass::text;
    case ElementClass::float64: return MatClass::float64;
    }
    // Reached only by a value without a case above; a new ElementClass needs its own case or it is
    // filed as double.
    return MatClass::float64;
}

}  // namespace

PopulationDrive readPopulationDrive(const std::string& path, const Progress& progress, std::size_t threads) {
    if (isMatPath(path)) return readMatPopulation(path, progress, threads);
    PopulationDrive drive;
    drive.read = readDrive(path, std::nullopt, progress);
    drive.drives = drive.read;
    drive.rows = 1;
    return drive;
}

std::vector<MatOutput> populationMatVariables(const PopulationResult& result, const ResultFacts& facts,
                                              bool spikesOnly) {
    std::vector<MatOutput> variables;
    for (const ResultVariable& v : resultVariables) {
        if (spikesOnly && v.perBin) continue;
        const VariableData d = variableData(v, result, facts);
        if (!d.present) continue;
        variables.push_back({v.name.data(), d.rows, d.columns, d.data, matClassOf(v.elementClass), d.rowMajor});
    }
    return variables;
}

std::optional<std::string> populationMatMisfit(std::size_t fibers, std::size_t bins, const PopulationOutput& output) {
    // Only an explicit version 5 can misfit here, and spikesOnly leaves the per-bin matrices out.
    if (output.matVersion != MatVersion::v5 || output.spikesOnly) return std::nullopt;
    for (const ResultVariable& v : resultVariables) {
        if (v.rows == Extent::fibers && v.columns == Extent::bins) {
            // The class sets the bytes per element, so one matrix may fit where another of the
            // same size does not: 1000 x 100000 takes 800 MB as float64 but 400 MB as uint32.
            if (std::optional<std::string> misfit = mat5Misfit(v.name.data(), fibers, bins, matClassOf(v.elementClass)))
                return misfit;
        }
    }
    return std::nullopt;
}

std::uint64_t populationMatWriterBytes(std::size_t fibers, std::size_t bins) {
    return resultFactsBytes(fibers, bins) + matWriterBufferBytes;
}

void writePopulation(OutputFiles& files, const PopulationSettings& settings, const PopulationResult& result,
                     const PopulationOutput& output, const Progress& progress,
                     const std::optional<SoundRecord>& sound) {
    const ResultFacts facts = resultFacts(settings, result, sound);
    const std::vector<MatOutput> variables = populationMatVariables(result, facts, output.spikesOnly);
    writeMatFile(files, 0, variables, progress, output.matVersion);
    // Reached only if the write did not throw, so a failed write is never committed.
    files.commit();
}

}  // namespace quorvex::cli
