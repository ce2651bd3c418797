/*
 * Opens a path for reading only if it is a regular file, looking twice: by name before the open,
 * then through the descriptor, because the path may change in between. A failed look or open, or a
 * wrong kind, throws FileError, so a constructed object owns an open descriptor until its
 * destructor closes it.
 */
#include "files/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::files {

std::string notRegularKind(unsigned mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

namespace {

[[noreturn]] void refuseKind(const std::string& path, unsigned mode) {
    const std::string kind = notRegularKind(mode);
    if (S_ISDIR(mode)) throw FileError(path + ": is a directory, not a drive file.");
    throw FileError(path + ": is " + kind + ", not a regular file; a drive is read from a regular file (save it "
                                            "to one first).");
}

}  // namespace

InputFile::InputFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw FileError(path + ": cannot be opened for reading (" + std::strerror(errno) + ").");
    }
    // Checked before the open because opening a device can itself have effects.
    if (!S_ISREG(info.st_mode)) refuseKind(path, info.st_mode);
    // Without blocking: a path that has become a FIFO since the look must not hang the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw FileError(path + ": cannot be opened for reading (" + std::strerror(errno) + ").");
    const bool looked = ::fstat(fd_, &info) == 0;
    if (!looked || !S_ISREG(info.st_mode)) {
        // Copied before close, which may change errno. The destructor does not run when a
        // constructor throws, so the descriptor is closed here.
        const std::string why = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        if (!looked) throw FileError(path + ": cannot be read (" + why + ").");
        refuseKind(path, info.st_mode);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    // Taken from the second look, so it describes the opened file even if the path was replaced.
    size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvex::files
