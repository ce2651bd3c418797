// A matrix stored column by column (as MAT files store it) laid out row by row, on
// several threads, with the finiteness of every value found on the way.
//
// Used only by the readers in this folder (mat_drive.cpp); not part of the installed API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "files/mat_drive.h"

namespace quorvex::files::mat {

// Reads the values of `array` that the walk left in the file open at `fd` into its
// values; throws Damaged when the file no longer holds them.
void readInPlace(int fd, MatArray& array);

// The rows x columns matrix stored column by column, laid out row by row on up to
// `threads` threads (0: one per hardware thread): from the file open at `fd`, where its
// doubles in this machine's order begin at `valuesAt`, or else from `stored`. Throws
// Damaged when the file no longer holds them.
MatRows layOutRows(int fd, std::optional<std::uint64_t> valuesAt, std::span<const double> stored, std::size_t rows,
                   std::size_t columns, std::size_t threads);

}  // namespace quorvex::files::mat
