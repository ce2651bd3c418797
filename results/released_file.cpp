#include "results/released_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

void releaseDescriptors(const FileIdentity& file) {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return;
    int memory = -1;
    while (const dirent* entry = ::readdir(listing)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;  // "." and ".."
        const int fd = static_cast<int>(number);
        if (fd == ::dirfd(listing)) continue;
        struct stat s {};
        if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_dev != file.device || s.st_ino != file.inode) {
            continue;
        }
        if (memory < 0) memory = ::memfd_create("quorvex-released", MFD_CLOEXEC);
        if (memory < 0) break;
        if (::dup2(memory, fd) == fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(listing);
    if (memory >= 0) ::close(memory);
}

}  // namespace

ReleasedFile::ReleasedFile(const FileIdentity& file) {
    releaseDescriptors(file);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        softLimit_ = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        limitRaised_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
}

ReleasedFile::~ReleasedFile() {
    struct rlimit limit {};
    if (limitRaised_ && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = static_cast<rlim_t>(softLimit_);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
}

}  // namespace quorvex::results
