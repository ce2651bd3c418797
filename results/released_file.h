// Letting go of a file that a library failed to write.
//
// HDF5 (under NetCDF-4 and matio's MAT 7.3) that cannot flush a file when it closes it,
// on a full disk, keeps the file listed as open with its state freed, and the process
// then crashes at exit, when HDF5 closes what is still open. So before such a file is
// closed, every descriptor of this process open on it is pointed at an anonymous file
// in memory instead: the library's last writes then land there, its close succeeds,
// and it keeps nothing. The file's contents are lost by then, which is what the caller
// wants: it removes the file. Its disk space is freed as soon as it is removed, since
// nothing holds it open any more.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace quorvex::results {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// errno's words when it says why a write failed in a way a user can act on (a full disk,
// a quota, the file-size limit, an I/O error, a read-only file system): libraries that
// say only that they failed (HDF5) leave it set. Empty for any other value.
std::string writeErrorWords(int error);

// The identity of the file at `path` (links followed); nothing when it cannot be read.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// While it lives, every descriptor of this process that was open on `file` points at
// one anonymous memory file (each keeps its number and gains close-on-exec), and the
// soft file-size limit is raised to the hard one, so that the library's last writes,
// wherever in the file they land, succeed: close the file inside its scope.
class ReleasedFile {
public:
    explicit ReleasedFile(const FileIdentity& file);
    ~ReleasedFile();
    ReleasedFile(const ReleasedFile&) = delete;
    ReleasedFile& operator=(const ReleasedFile&) = delete;

private:
    bool limitRaised_ = false;
    unsigned long long softLimit_ = 0;
};

}  // namespace quorvex::results
