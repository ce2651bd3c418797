// The reader of MAT files of versions 5 and 7 (a version 7 file is version 5 with
// compressed variables): every variable is walked once, each must lie inside the file,
// a compressed one must inflate completely to exactly the size it claims
// (mat_inflate.h), and a numeric one must hold exactly the bytes its dimensions call
// for, in a numeric data type; the values asked for are converted to doubles as they
// are read (and inflated). Two variables of one name are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "files/mat_file.h"

namespace quorvex::files::mat {

// Every variable of the version 5 or 7 file open at `fd` (of `fileSize` bytes, in the
// byte order `order`), checked; the values of those `wanted` asks for are kept as
// `keeping` says. Throws Damaged or Refused.
std::vector<Variable> walkMat5(int fd, std::uint64_t fileSize, const Order& order, const Progress& progress,
                               const Wanted& wanted, Keep keeping = Keep::read);

// The values of the variables `choose` picks, read during the walk (or, kept in place,
// their offset in the file).
std::vector<std::optional<MatArray>> readMat5(int fd, std::uint64_t fileSize, const Order& order,
                                              const Progress& progress, const Wanted& wanted, const Chooser& choose,
                                              Keep keeping = Keep::read);

}  // namespace quorvex::files::mat
