/*
 * Asks statvfs about the folder, so the file itself need not exist.
 */
#include "results/output_room.h"

#include <sys/statvfs.h>

namespace quorvex::results {

std::optional<std::uint64_t> freeBytesFor(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "out.nc" gives ".", "/out.nc" gives "/", and "runs/out.nc" gives "runs".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
}

}  // namespace quorvex::results
