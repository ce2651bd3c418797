// A drive file opened for reading only when it is a regular file.
//
// A device (/dev/zero never ends), a FIFO or a socket (either can block for ever) or a
// directory is refused, in its own words, before a byte is read; so is a path that
// turns into one of them between the look and the open (it is opened without blocking
// and looked at again).
#pragma once

#include <cstdint>
#include <string>

#include "files/file_error.h"

namespace quorvex::files {

// An open regular file, closed at the end of its life.
class InputFile {
public:
    // Throws FileError naming the path and what it is.
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }  // bytes, when it was opened

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// "a FIFO (named pipe)", "a character device", ... for a file mode that is not a regular
// file; "" for a regular file.
std::string notRegularKind(unsigned mode);

}  // namespace quorvex::files
