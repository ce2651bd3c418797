/*
 * Small helpers shared by the MAT readers: an overflow-checked product, a positioned read that
 * carries on after short or interrupted reads, and dimensions as text.
 */
#include "files/mat_file.h"

#include <cerrno>

namespace quorvex::files::mat {

std::uint64_t mostMat73Values(std::uint64_t fileSize) { return fileSize * deflateMostRatio; }

std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
    // Dividing keeps the test itself from overflowing, and the zero check guards that division.
    if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
    return a * b;
}

// Reads up to `count` bytes at `offset`; returns how many it got.
std::size_t readAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < count) {
        // pread leaves the descriptor's own position alone, so threads can share one descriptor.
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string dimsText(const std::vector<std::uint64_t>& dims) {
    std::string text;
    for (std::size_t d = 0; d < dims.size(); ++d) text += (d == 0 ? "" : " x ") + std::to_string(dims[d]);
    return text;
}

}  // namespace quorvex::files::mat
