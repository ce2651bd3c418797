// A result written as a MAT file (version 5) to one of the temporaries of OutputFiles.
//
// matio does not report every failed write, so the file is closed, flushed and then read
// back with the reader's own checks (matVariableSizes): every variable must be there
// whole, in order, with as many values as were written. Otherwise the write failed
// (a full disk, a file-size limit) and the target is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cli/output_files.h"

namespace quorvex::cli {

// A rows x columns matrix, its values column-major: doubles, or counts (uint32).
struct MatOutput {
    const char* name;
    std::size_t rows = 0, columns = 0;
    const double* doubles = nullptr;
    const std::uint32_t* counts = nullptr;  // used when doubles is null
};

// Writes the variables to file i of `files` and finishes it (not commit); throws
// FileError naming the target.
void writeMatFile(OutputFiles& files, std::size_t i, std::span<const MatOutput> variables,
                  const Progress& progress = {});

}  // namespace quorvex::cli
