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

MatClass matClassOf(ElementClass c) {
    switch (c) {
    case ElementClass::uint64:
    case ElementClass::int64: return MatClass::uint64;
    case ElementClass::uint32: return MatClass::uint32;
    case ElementClass::uint8: return MatClass::uint8;
    case ElementClass::text: return MatClass::text;
    case ElementClass::float64: return MatClass::float64;
    }
    return MatClass::float64;
}

}  // namespace

PopulationDrive readPopulationDrive(const std::string& path, const Progress& progress) {
    if (isMatPath(path)) return readMatPopulation(path, progress);
    PopulationDrive drive;
    drive.drives = readDrive(path, std::nullopt, progress);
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
    if (output.matVersion != MatVersion::v5 || output.spikesOnly) return std::nullopt;
    for (const ResultVariable& v : resultVariables) {
        if (v.rows == Extent::fibers && v.columns == Extent::bins) {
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
    files.commit();
}

}  // namespace quorvex::cli
