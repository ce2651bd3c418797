// Letting go of a file that a library failed to write.
//
// HDF5 (under NetCDF-4 and matio's MAT 7.3) that cannot flush a file when it closes it,
// on a full disk, keeps the file listed as open with its state freed, and the process
// then crashes at exit, when HDF5 closes what is still open. So before such a file is
// closed, every descriptor of this process open on it is pointed at an anonymous file
// in memory instead: the library's last writes then land there, its close succeeds,
// and it keeps nothing. The file's contents are lost by then, which is what the caller
// wants: it removes the file. The descriptors the library did not close (the caller's
// own) are pointed back at the file afterwards.
//
// Under a hard file-size limit (one the process cannot raise) the library's last writes
// fail in memory too, past the limit, and its close fails whatever is done: the caller
// then says so (heldByLibrary), and the process leaves without the libraries' teardown
// at exit, which would crash on the file.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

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
// one anonymous memory file (each keeps its number and its flags), and the soft
// file-size limit is raised to the hard one, so that the library's last writes,
// wherever in the file they land, succeed: close the file inside its scope. When it
// ends, the descriptors still open are the file's again.
class ReleasedFile {
public:
    explicit ReleasedFile(const FileIdentity& file);
    ~ReleasedFile();
    ReleasedFile(const ReleasedFile&) = delete;
    ReleasedFile& operator=(const ReleasedFile&) = delete;

    // The library's close failed, so it still lists the file as open: the file is
    // emptied (its space freed; the library's descriptor, given back the file, keeps its
    // inode from being handed to a later file that the library would take for this one),
    // and the process will leave without the teardown at exit (exitWithoutTeardown).
    void heldByLibrary();

private:
    struct Moved {
        int fd;
        int flags;
    };
    std::vector<Moved> moved_;
    int original_ = -1;  // a descriptor of the file itself, to give the moved ones back
    int memory_ = -1;
    bool limitRaised_ = false;
    unsigned long long softLimit_ = 0;
};

// From now on the process ends, whatever ends it through exit (main's return, Python's
// exit), with the status it was given but without the exit handlers registered before
// this call (the libraries' teardown) and without static destructors: stdio is flushed
// first. Called once a library is left with state it cannot tear down.
void exitWithoutTeardown();

}  // namespace quorvex::results
