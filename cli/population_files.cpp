#include "cli/population_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <matio.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/drive_files.h"
#include "gateway/gateway.h"

namespace quorvex::cli {

namespace {

struct MatCloser {
    void operator()(mat_t* file) const { Mat_Close(file); }
};
struct VarFreer {
    void operator()(matvar_t* var) const { Mat_VarFree(var); }
};
using MatFile = std::unique_ptr<mat_t, MatCloser>;
using MatVar = std::unique_ptr<matvar_t, VarFreer>;

template <typename T>
void convert(const void* data, std::size_t count, std::vector<double>& out) {
    const T* values = static_cast<const T*>(data);
    out.assign(values, values + count);
}

// The values of a real, dense, numeric variable in stored (column-major) order.
std::vector<double> numericValues(const std::string& path, const matvar_t* var, const char* name) {
    const std::string where = path + ": " + name;
    if (var->isComplex || var->class_type == MAT_C_SPARSE) {
        throw FileError(where + " must be real and dense (not complex or sparse).");
    }
    std::size_t count = 1;
    for (int d = 0; d < var->rank; ++d) count *= var->dims[d];
    if (count == 0 || var->data == nullptr) {
        throw FileError(where + " is empty.");
    }
    std::vector<double> out;
    switch (var->class_type) {
    case MAT_C_DOUBLE: convert<double>(var->data, count, out); break;
    case MAT_C_SINGLE: convert<float>(var->data, count, out); break;
    case MAT_C_INT8: convert<std::int8_t>(var->data, count, out); break;
    case MAT_C_UINT8: convert<std::uint8_t>(var->data, count, out); break;
    case MAT_C_INT16: convert<std::int16_t>(var->data, count, out); break;
    case MAT_C_UINT16: convert<std::uint16_t>(var->data, count, out); break;
    case MAT_C_INT32: convert<std::int32_t>(var->data, count, out); break;
    case MAT_C_UINT32: convert<std::uint32_t>(var->data, count, out); break;
    case MAT_C_INT64: convert<std::int64_t>(var->data, count, out); break;
    case MAT_C_UINT64: convert<std::uint64_t>(var->data, count, out); break;
    default: throw FileError(where + " must be numeric.");
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!std::isfinite(out[i])) {
            throw FileError(where + " holds a value that is not a finite number (at element " +
                            std::to_string(i + 1) + ").");
        }
    }
    return out;
}

class MatWriter {
public:
    MatWriter(std::string path, mat_t* file) : path_(std::move(path)), file_(file) {}

    void doubles(const char* name, std::size_t rows, std::size_t columns, const double* values) {
        write(name, MAT_C_DOUBLE, MAT_T_DOUBLE, rows, columns, values);
    }
    void scalar(const char* name, double value) { doubles(name, 1, 1, &value); }
    // A row-major fibres x bins matrix, as MATLAB's column-major F x B.
    template <typename T>
    void byFiber(const char* name, enum matio_classes cls, enum matio_types type, std::size_t fibers,
                 std::size_t bins, const std::vector<T>& rowMajor) {
        std::vector<T> columnMajor(rowMajor.size());
        for (std::size_t f = 0; f < fibers; ++f)
            for (std::size_t b = 0; b < bins; ++b) columnMajor[f + b * fibers] = rowMajor[f * bins + b];
        write(name, cls, type, fibers, bins, columnMajor.data());
    }

private:
    void write(const char* name, enum matio_classes cls, enum matio_types type, std::size_t rows,
               std::size_t columns, const void* values) {
        std::size_t dims[2] = {rows, columns};
        // matio wants a data pointer even for an empty variable.
        static const double none = 0;
        MatVar var(Mat_VarCreate(name, cls, type, 2, dims, const_cast<void*>(values != nullptr ? values : &none),
                                 MAT_F_DONT_COPY_DATA));
        if (!var || Mat_VarWrite(file_, var.get(), MAT_COMPRESSION_NONE) != 0) {
            throw FileError(path_ + ": could not write the variable " + name + " (disk full or not writable?).");
        }
    }
    std::string path_;
    mat_t* file_;
};

}  // namespace

PopulationDrive readPopulationDrive(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) {
        throw FileError(path + ": cannot be read (" + std::strerror(errno) + ").");
    }
    MatFile file(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    if (!file) {
        throw FileError(path + ": is not a MAT file that can be read.");
    }
    MatVar px(Mat_VarRead(file.get(), "px"));
    if (!px) {
        throw FileError(path + ": has no variable px (the drives, one row per CF).");
    }
    if (px->rank != 2) {
        throw FileError(path + ": px must be a matrix (CFs x samples), not of " + std::to_string(px->rank) +
                        " dimensions.");
    }
    PopulationDrive drive;
    const std::vector<double> stored = numericValues(path, px.get(), "px");
    std::size_t rows = px->dims[0], columns = px->dims[1];
    if (columns == 1) {  // a column vector: one drive
        columns = rows;
        rows = 1;
    }
    drive.rows = rows;
    drive.drives.resize(stored.size());
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) drive.drives[r * columns + c] = stored[r + c * rows];

    MatVar cf(Mat_VarRead(file.get(), "cf"));
    if (cf) {
        drive.cfs = numericValues(path, cf.get(), "cf");
        if (cf->rank != 2 || (cf->dims[0] != 1 && cf->dims[1] != 1)) {
            throw FileError(path + ": cf must be a vector of one CF (Hz) per row of px.");
        }
        if (rows != 1 && drive.cfs.size() != rows) {
            throw FileError(path + ": cf has " + std::to_string(drive.cfs.size()) + " values but px has " +
                            std::to_string(rows) + " rows; give one CF per row.");
        }
    }
    return drive;
}

void writePopulation(const std::string& path, const PopulationSettings& settings, const PopulationResult& result) {
    // The temporary file lies in the output's folder, so that the rename stays on one
    // file system and replaces the output whole.
    std::string temporary = path + ".partial-XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        throw FileError(path + ": cannot be written (" + std::strerror(errno) + ").");
    }
    // mkstemp makes the file for its owner alone; the output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    close(descriptor);
    try {
        MatFile file(Mat_CreateVer(temporary.c_str(), nullptr, MAT_FT_MAT5));
        if (!file) {
            throw FileError(path + ": cannot be written as a MAT file.");
        }
        {
            MatWriter out(path, file.get());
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
            out.doubles("cf", fibers, 1, cf.data());
            out.doubles("cfIndex", fibers, 1, cfIndex.data());
            out.doubles("fiberClass", fibers, 1, fiberClass.data());
            out.doubles("indexInClass", fibers, 1, indexInClass.data());
            out.doubles("seed", fibers, 1, seed.data());
            out.doubles("finished", fibers, 1, finished.data());
            out.byFiber("meanRate", MAT_C_DOUBLE, MAT_T_DOUBLE, fibers, bins, result.meanRate);
            out.byFiber("psth", MAT_C_UINT32, MAT_T_UINT32, fibers, bins, result.psth);
            std::vector<double> binTime(bins);
            for (std::size_t b = 0; b < bins; ++b) binTime[b] = static_cast<double>(b) * result.binWidth;
            out.doubles("binTime", 1, bins, binTime.data());
            out.doubles("spikeTimes", result.spikeTimes.size(), 1, result.spikeTimes.data());
            const std::vector<double> offsets(result.spikeOffsets.begin(), result.spikeOffsets.end());
            out.doubles("spikeOffsets", offsets.size(), 1, offsets.data());
            out.doubles("cfs", 1, settings.cfs.size(), settings.cfs.data());
            const double perClass[3] = {static_cast<double>(settings.fibersPerClass[0]),
                                        static_cast<double>(settings.fibersPerClass[1]),
                                        static_cast<double>(settings.fibersPerClass[2])};
            out.doubles("fibersPerClass", 1, 3, perClass);
            out.scalar("nrep", settings.nrep);
            out.scalar("samplePeriod", settings.samplePeriod);
            out.scalar("powerLawMode", powerLawModeNumber(settings.powerLaw));
            out.scalar("populationSeed", settings.seed);
            out.scalar("binSamples", static_cast<double>(result.binSamples));
            out.scalar("binWidth", result.binWidth);
            out.scalar("stimSamples", static_cast<double>(result.stimSamples));
            out.scalar("firstFiber", static_cast<double>(settings.firstFiber));
            out.scalar("totalFibers", static_cast<double>(settings.cfs.size() * static_cast<std::size_t>(
                                                              settings.fibersPerClass[0] + settings.fibersPerClass[1] +
                                                              settings.fibersPerClass[2])));
            out.scalar("complete", result.complete ? 1.0 : 0.0);
        }
        if (Mat_Close(file.release()) != 0) {
            throw FileError(path + ": could not be closed after writing (disk full?).");
        }
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            throw FileError(path + ": cannot be replaced (" + std::strerror(errno) + ").");
        }
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
}

}  // namespace quorvex::cli
