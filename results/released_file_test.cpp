#include "results/released_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using quorvex::results::FileIdentity;
using quorvex::results::ReleasedFile;

namespace {

bool isFile(int fd, const FileIdentity& file) {
    struct stat s {};
    return ::fstat(fd, &s) == 0 && s.st_dev == file.device && s.st_ino == file.inode;
}

class Released : public ::testing::Test {
protected:
    void SetUp() override {
        path = (fs::temp_directory_path() / ("released_" + std::to_string(::getpid()))).string();
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "contents", 8), 8);
        ::close(fd);
        file = *quorvex::results::fileIdentity(path);
    }
    void TearDown() override { fs::remove(path); }
    std::string path;
    FileIdentity file;
};

TEST_F(Released, DescriptorsPointAtMemoryInsideTheScopeAndAtTheFileAfterIt) {
    // The library's descriptor (closed inside the scope) and the caller's (kept, with its
    // close-on-exec flag): writes inside the scope never reach the file, and the caller's
    // descriptor is the file's again afterwards, its flag as it was.
    const int library = ::open(path.c_str(), O_RDWR);
    const int caller = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(library, 0);
    ASSERT_GE(caller, 0);
    {
        const ReleasedFile released(file);
        EXPECT_FALSE(isFile(library, file));
        EXPECT_FALSE(isFile(caller, file));
        EXPECT_EQ(::pwrite(library, "overwritten", 11, 0), 11);
        ::close(library);
    }
    EXPECT_TRUE(isFile(caller, file));
    EXPECT_EQ(::fcntl(caller, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    char read[16] = {};
    EXPECT_EQ(::pread(caller, read, sizeof read, 0), 8);
    EXPECT_EQ(std::string(read), "contents");
    ::close(caller);
}

TEST_F(Released, AFileTheLibraryHoldsIsEmptiedAndTheProcessLeavesWithItsStatusWithoutTeardown) {
    // In a child: a handler registered before (the library's teardown) must not run; the
    // status exit was given must come out, and what was printed must be flushed.
    const std::string marker = path + ".teardown";
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        ::dup2(pipe[1], STDOUT_FILENO);
        static std::string teardown;
        teardown = marker;
        std::atexit([] { std::fclose(std::fopen(teardown.c_str(), "w")); });
        const int library = ::open(path.c_str(), O_RDWR);
        {
            ReleasedFile released(file);
            released.heldByLibrary();
        }
        std::printf("%s", isFile(library, file) ? "held" : "lost");  // buffered: flushed at the exit
        std::exit(7);
    }
    ::close(pipe[1]);
    char said[8] = {};
    const ssize_t n = ::read(pipe[0], said, sizeof said - 1);
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(std::string(said, n > 0 ? static_cast<std::size_t>(n) : 0), "held");
    EXPECT_FALSE(fs::exists(marker));
    fs::remove(marker);
    EXPECT_EQ(fs::file_size(path), 0u);
}

}  // namespace
