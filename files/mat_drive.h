// A drive read from a MATLAB MAT file: version 5 and 7 (compressed), or 7.3 (HDF5).
//
// A file is outside input, so nothing it claims is taken on trust. The path must name a
// regular file (input_file.h). Every variable of a version 5 or 7 file is walked once:
// each must lie inside the file, a compressed one must inflate completely to exactly the
// size it claims, and a numeric one must hold exactly the bytes its dimensions call for,
// in a numeric data type; the values asked for are converted as they are read (and
// inflated), so that a compressed file is inflated once and memory follows what the
// file really holds. Two variables of one name are refused (readers differ on which one
// they take). A version 7.3 file is read through HDF5 with its own error printing
// silenced, in a child process of its own (HDF5 trusts the file's own structure, and a
// damaged one can crash it before any check can look; the child's crash is then a
// refusal), and HDF5 is asked to read only a dataset whose dataspace, layout (chunks
// within its shape), filters (deflate and shuffle), datatype (an IEEE float or a plain
// integer) and storage (fully written, and within the file: for deflated data, at most
// 1032 bytes per stored byte, the most deflate can reach) have been checked first. The
// message of a refusal names the file and says what it is: a directory, a device, an
// empty file, a WAV sound, an Octave text or binary file, a file that is not a MAT file,
// a MAT file that is truncated or damaged, or a MAT file without a numeric variable; a
// variable of a type that holds no numbers is named with that type.
//
// This header is the readers' entry: it tells the versions apart and words the
// refusals. The reading itself is done by mat5_reader.h (versions 5 and 7, inflating
// through mat_inflate.h) and mat73_reader.h (version 7.3 and its reading process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_error.h"

namespace quorvex::files {

// The variable a vector is read from: its preferred name, and what it is, for messages.
struct MatVectorName {
    const char* name = "px";
    const char* what = "the drive";
};

// The samples of the variable of the preferred name (px for a drive), or of the only
// numeric variable, in stored order, as doubles: one drive, so a row or a column (a
// matrix of several rows, or an array of more dimensions, is refused, pointing to the
// population command); throws FileError.
std::vector<double> readMatDrive(const std::string& path, const Progress& progress = {},
                                 const MatVectorName& named = {});

// A numeric variable: its dimensions (MATLAB's order, rows first) and its values in
// stored (column-major) order, as doubles.
struct MatArray {
    std::vector<std::uint64_t> dims;
    std::vector<double> values;
    std::optional<std::uint64_t> valuesAt;  // within the readers: values left in the file, at this offset
};

// The variables of those names, after the same checks of the whole file as readMatDrive:
// nothing in the place of a name the file does not hold; a FileError for one that is
// not a real numeric array.
std::vector<std::optional<MatArray>> readMatArrays(const std::string& path, const std::vector<std::string>& names,
                                                   const Progress& progress = {});

// A matrix laid out row by row: rows x columns doubles, row-major, and the first value
// (in that order, from 1) that is not finite.
struct MatRows {
    std::size_t rows = 0, columns = 0;
    std::unique_ptr<double[]> values;  // filled whole by the reader, never zeroed first
    std::optional<std::size_t> firstNonFinite;
};

// The variables of those names, as readMatArrays reads them, except that the first one,
// when it is a matrix (of two dimensions, holding values), comes laid out row by row in
// `rows` rather than in `arrays` (whose first entry then keeps its dimensions only; a
// column vector is one row). Its values are read and laid out on up to `threads` threads
// (0: one per hardware thread), each also finding the first value that is not finite in
// its part; doubles in this machine's order are read from the file straight into their
// rows, with no copy of the whole between.
struct MatRowsRead {
    std::vector<std::optional<MatArray>> arrays;
    std::optional<MatRows> rows;
};
MatRowsRead readMatRows(const std::string& path, const std::vector<std::string>& names, std::size_t threads,
                        const Progress& progress = {});

// The name and value count of every variable of a version 5 or 7 file, after the same
// checks (so that a file just written can be read back); throws FileError.
struct MatVariableSize {
    std::string name;
    std::uint64_t count = 0;
};
std::vector<MatVariableSize> matVariableSizes(const std::string& path);

}  // namespace quorvex::files
