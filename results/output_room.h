// Whether a result file fits where it is to be written, known before the run: its
// least size (resultFileLeastBytes, population/result_variables.h) against the free
// space of its folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::results {

// A result file at least this large is named with its size before the run starts.
inline constexpr std::uint64_t largeResultBytes = 1'000'000'000;

// The bytes an unprivileged writer may still take in the folder of a file at `path`
// (statvfs's available blocks); nothing when the folder cannot be read.
std::optional<std::uint64_t> freeBytesFor(const std::string& path);

}  // namespace quorvex::results
