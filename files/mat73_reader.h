// The reader of MAT files of version 7.3, which are HDF5 files, run in a process of its
// own.
//
// HDF5 is asked to read only a dataset whose dataspace, layout (chunks within its
// shape), filters (deflate and shuffle), datatype (an IEEE float or a plain integer)
// and storage (fully written, and within the file: for deflated data, at most 1032 bytes
// per stored byte, the most deflate can reach) have been checked first, with HDF5's own
// error printing silenced. HDF5 still trusts the file's own structure, and a damaged one
// can crash it before any check can look; the reading is therefore done in a child
// process, whose crash is a refusal of the file as damaged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/mat_file.h"

namespace quorvex::files::mat {

// The values of the variables `choose` picks from the version 7.3 file at `path` (of
// `fileSize` bytes), read in a child process. Throws Damaged, Refused or FileError.
std::vector<std::optional<MatArray>> readMat73Apart(const std::string& path, std::uint64_t fileSize,
                                                    const Chooser& choose);

}  // namespace quorvex::files::mat
