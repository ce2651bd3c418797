#include "cli/mat_output.h"

#include <matio.h>
#include <memory>
#include <string>
#include <vector>

#include "cli/mat_drive.h"

namespace quorvex::cli {

namespace {

struct MatCloser {
    void operator()(mat_t* file) const { Mat_Close(file); }
};
struct VarFreer {
    void operator()(matvar_t* var) const { Mat_VarFree(var); }
};

}  // namespace

void writeMatFile(OutputFiles& files, std::size_t i, std::span<const MatOutput> variables,
                  const Progress& progress) {
    const std::string& target = files.target(i);
    {
        std::unique_ptr<mat_t, MatCloser> file(Mat_CreateVer(files.temporary(i).c_str(), nullptr, MAT_FT_MAT5));
        if (!file) throw FileError(target + ": cannot be created.");
        double total = 0, done = 0;
        for (const MatOutput& v : variables) total += static_cast<double>(v.rows * v.columns);
        for (const MatOutput& v : variables) {
            std::size_t dims[2] = {v.rows, v.columns};
            const bool counts = v.doubles == nullptr;
            // matio only reads from the buffer while writing, and wants one even for an
            // empty variable.
            static const double none = 0;
            const void* data = counts ? static_cast<const void*>(v.counts) : v.doubles;
            std::unique_ptr<matvar_t, VarFreer> var(
                Mat_VarCreate(v.name, counts ? MAT_C_UINT32 : MAT_C_DOUBLE, counts ? MAT_T_UINT32 : MAT_T_DOUBLE, 2,
                              dims, const_cast<void*>(data != nullptr ? data : &none), MAT_F_DONT_COPY_DATA));
            if (!var || Mat_VarWrite(file.get(), var.get(), MAT_COMPRESSION_NONE) != 0) {
                throw FileError(target + ": the variable " + std::string(v.name) +
                                " could not be written; the file is left as it was.");
            }
            done += static_cast<double>(v.rows * v.columns);
            if (progress && total > 0) progress(done / total);
        }
        if (Mat_Close(file.release()) != 0) {
            throw FileError(target + ": cannot be written; the file is left as it was.");
        }
    }
    files.finish(i);
    std::vector<MatVariableSize> written;
    try {
        written = matVariableSizes(files.temporary(i));
    } catch (const FileError&) {
        written.clear();
    }
    bool whole = written.size() == variables.size();
    for (std::size_t v = 0; whole && v < written.size(); ++v) {
        whole = written[v].name == variables[v].name && written[v].count == variables[v].rows * variables[v].columns;
    }
    if (!whole) {
        throw FileError(target + ": cannot be written (the file written is incomplete: is the disk full?); it is "
                                 "left as it was.");
    }
}

}  // namespace quorvex::cli
