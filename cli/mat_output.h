// A result written as a MAT file to one of the temporaries of OutputFiles: version 5
// while every variable fits in it, version 7.3 (HDF5, as MATLAB writes it: the 512-byte
// user block with the MAT header text, each variable a dataset with its MATLAB_class
// attribute) once one does not, or always when asked.
//
// Version 5 is written here, element by element, through OutputFiles' checked writes;
// version 7.3 through matio. A matrix held row-major (a population's fibres x bins) is
// laid out column-major in blocks of rows, so writing never holds a second copy of it.
// The file is then closed, flushed and read back: every variable must be there whole,
// in order, with as many values as were written. Otherwise the write failed (a full
// disk, a file-size limit) and the target is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/output_files.h"

namespace quorvex::cli {

// text: a char row, its UTF-16 code units (charsOf, population/result_variables.h).
enum class MatClass : std::uint8_t { float64, uint64, uint32, uint8, text };
enum class MatVersion : std::uint8_t { v5, v73 };

// A rows x columns matrix of one class, its values column-major, or row-major when
// rowMajor. `data` may be null only for an empty matrix.
struct MatOutput {
    const char* name;
    std::size_t rows = 0, columns = 0;
    const void* data = nullptr;
    MatClass matClass = MatClass::float64;
    bool rowMajor = false;
};

// The most bytes a version 5 variable may hold: MATLAB reads no larger one (its element
// sizes are 32-bit and its -v7 limit is 2 GiB), and a dimension must fit in 31 bits.
inline constexpr std::uint64_t mat5LargestVariableBytes = (std::uint64_t{1} << 31) - 1;

// The most the writer holds beside the variables it is given: a tile of a row-major
// matrix laid out column-major, and its write buffer.
inline constexpr std::size_t matTileBytes = std::size_t{16} << 20;
inline constexpr std::size_t matWriterBufferBytes = matTileBytes + (std::size_t{1} << 20);

// Keeps HDF5 from closing what is still open when the program ends: the tool closes every
// file it writes itself, and a write that failed for lack of space leaves HDF5 with
// state it cannot tear down (it loops, and says so on stderr). Called first in main,
// before HDF5 is used.
void keepHdf5FromExit();

// The first variable that does not fit in version 5, with the reason; nothing when all
// fit.
std::optional<std::string> mat5Misfit(std::span<const MatOutput> variables);
std::optional<std::string> mat5Misfit(const char* name, std::size_t rows, std::size_t columns, MatClass matClass);

// Reads back the finished file i of `files` (version 7.3 when v73, else 5): every variable
// must be there whole, in order, with as many values as were written; throws FileError
// naming the target otherwise.
void checkMatWhole(OutputFiles& files, std::size_t i, std::span<const MatOutput> variables, bool v73 = false);

// Where the bytes of a version 5 file go, a piece at a time: `size` bytes at offset `at`.
using Mat5Put = std::function<void(std::uint64_t at, const void* bytes, std::size_t size)>;

// Hands `put` the version 5 elements of `variables`, laid out from offset `at` (the file's
// 128-byte header first when `at` is 0), exactly as writeMatFile writes them, but for the
// values of each variable k for which inPlace(k) is true: those bytes are passed over,
// left as they are. Returns the offset past the last element.
std::uint64_t putMat5Variables(const Mat5Put& put, std::uint64_t at, std::span<const MatOutput> variables,
                               const std::function<bool(std::size_t)>& inPlace = {});

// The offset of each variable's values in a version 5 file of these variables, in order.
std::vector<std::uint64_t> mat5ValueOffsets(std::span<const MatOutput> variables);

// Writes the variables to file i of `files` and finishes it (not commit), as version 5
// when every variable fits and `version` is not v73, else as 7.3; throws FileError
// naming the target. Asked for v5 when a variable does not fit, it throws naming the
// variable and writes nothing.
void writeMatFile(OutputFiles& files, std::size_t i, std::span<const MatOutput> variables,
                  const Progress& progress = {}, std::optional<MatVersion> version = std::nullopt);

}  // namespace quorvex::cli
