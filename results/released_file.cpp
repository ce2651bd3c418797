/*
 * Swaps what open descriptor numbers lead to with dup2, finding them through /proc/self/fd and
 * matching by device and inode. The constructor keeps a duplicate of the file before redirecting,
 * and the destructor uses it to restore the numbers that still lead to memory. heldByLibrary works
 * through that same duplicate, and the exit handler it registers outlives the object.
 */
#include "results/released_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvex::results {

std::string writeErrorWords(int error) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS) {
        return std::strerror(error);
    }
    return {};
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) return std::nullopt;
    return FileIdentity{s.st_dev, s.st_ino};
}

namespace {

bool isFile(int fd, const FileIdentity& file) {
    struct stat s {};
    // Inode numbers are unique only within one device, so both must match.
    return ::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_dev == file.device && s.st_ino == file.inode;
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat s {};
    if (::fstat(fd, &s) != 0) return std::nullopt;
    return FileIdentity{s.st_dev, s.st_ino};
}

// The process's descriptors open on `file`.
std::vector<int> descriptorsOf(const FileIdentity& file) {
    std::vector<int> found;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return found;
    while (const dirent* entry = ::readdir(listing)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;  // "." and ".."
        const int fd = static_cast<int>(number);
        if (fd != ::dirfd(listing) && isFile(fd, file)) found.push_back(fd);
    }
    ::closedir(listing);
    return found;
}

// Points `fd` at `target`, keeping its descriptor flags (dup2 clears close-on-exec).
void pointAt(int fd, int target, int flags) {
    if (::dup2(target, fd) == fd) ::fcntl(fd, F_SETFD, flags);
}

void leaveWithoutTeardown(int status, void*) {
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

ReleasedFile::ReleasedFile(const FileIdentity& file) {
    // Listed before original_ is made, so the duplicate is not redirected along with the rest.
    const std::vector<int> open = descriptorsOf(file);
    if (!open.empty()) {
        original_ = ::fcntl(open.front(), F_DUPFD_CLOEXEC, 0);
        memory_ = ::memfd_create("quorvex-released", MFD_CLOEXEC);
    }
    // Nothing moves unless both descriptors exist: without original_ there would be no way back.
    if (original_ >= 0 && memory_ >= 0) {
        for (const int fd : open) {
            const int flags = ::fcntl(fd, F_GETFD);
            moved_.push_back({fd, flags < 0 ? 0 : flags});
            pointAt(fd, memory_, moved_.back().flags);
        }
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // With a soft limit of 1000 and a hard one of 5000, 1000 is kept here and 5000 set.
        softLimit_ = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        limitRaised_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
}

void ReleasedFile::heldByLibrary() {
    // Goes through original_, since the moved numbers lead to memory until the destructor runs.
    if (original_ >= 0) (void)::ftruncate(original_, 0);
    exitWithoutTeardown();
}

ReleasedFile::~ReleasedFile() {
    struct rlimit limit {};
    if (limitRaised_ && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = static_cast<rlim_t>(softLimit_);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // What the library closed is gone; what is still the memory file is given back.
    const std::optional<FileIdentity> memory = memory_ >= 0 ? identityOf(memory_) : std::nullopt;
    for (const Moved& m : moved_) {
        // A number closed meanwhile, or reused since for another file, fails this check and is
        // left alone.
        if (memory && isFile(m.fd, *memory)) pointAt(m.fd, original_, m.flags);
    }
    if (memory_ >= 0) ::close(memory_);
    if (original_ >= 0) ::close(original_);
}

void exitWithoutTeardown() {
    static bool registered = false;
    // Exit handlers run last registered first, so this one ends the process before earlier ones
    // get their turn. A failed registration leaves the flag false, and the next call tries again.
    if (!registered) registered = ::on_exit(leaveWithoutTeardown, nullptr) == 0;
}

}  // namespace quorvex::results
