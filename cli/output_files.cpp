#include "cli/output_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::cli {

namespace {

// The temporaries the signal handler removes: fixed storage, so that the handler only
// reads memory and calls unlink, both safe inside a signal handler.
constexpr int slots = 16;
char temporaryPaths[slots][PATH_MAX];
volatile std::sig_atomic_t slotUsed[slots];

// Every signal that ends the program by default and that a user or the system sends
// from outside (the faults a program makes itself, SIGSEGV and the like, are left
// alone), and the real-time signals after them. SIGPIPE is among them: the result is
// renamed into place before anything is printed, so a reader that closes the pipe early
// loses only the summary. SIGXFSZ is not: it is ignored, so that a write past the
// file-size limit fails (EFBIG) and is reported as such.
constexpr int fatalSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGXCPU, SIGPROF, SIGVTALRM, SIGPOLL, SIGPWR,  SIGSTKFLT};

// The set of them all, the real-time ones included.
const sigset_t& cleanupSignals() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (const int signal : fatalSignals) sigaddset(&s, signal);
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&s, signal);
        return s;
    }();
    return set;
}

// Set by stopOnFirstInterrupt: the first SIGINT only asks the run to stop.
std::atomic<std::atomic<bool>*> firstInterruptStops{nullptr};
// A lock could be held by the very code the signal interrupted, and the handler would then wait
// for it forever.
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler uses them");

extern "C" void removeTemporariesAndEnd(int signal) {
    if (signal == SIGINT) {
        if (std::atomic<bool>* stop = firstInterruptStops.exchange(nullptr); stop != nullptr) {
            stop->store(true);
            return;
        }
    }
    for (int i = 0; i < slots; ++i) {
        if (slotUsed[i] != 0) ::unlink(temporaryPaths[i]);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Holds the cleanup signals back while it lives.
class SignalsHeld {
public:
    SignalsHeld() { sigprocmask(SIG_BLOCK, &cleanupSignals(), &previous_); }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

int takeSlot(const std::string& path) {
    const SignalsHeld held;
    for (int i = 0; i < slots; ++i) {
        if (slotUsed[i] == 0 && path.size() < PATH_MAX) {
            std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
            slotUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot >= 0) slotUsed[slot] = 0;
}

// "out.mat" gives ".", "/out.mat" gives "/" and "/data/out.mat" gives "/data".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string errorText() { return std::strerror(errno); }

}  // namespace

void installOutputCleanup() {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&cleanupSignals(), signal) != 1) continue;
        // SIGHUP or SIGPIPE ignored when the program starts (nohup, a parent that ignores
        // SIGPIPE) stay ignored: a write to a closed pipe then fails and is reported.
        struct sigaction current {};
        if ((signal == SIGHUP || signal == SIGPIPE) && sigaction(signal, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndEnd;
        action.sa_mask = cleanupSignals();
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

// The flag has to live until this is called again with nullptr, which also makes the next SIGINT
// end the program at once.
void stopOnFirstInterrupt(std::atomic<bool>* stop) { firstInterruptStops.store(stop); }

namespace {

// The file a target names (a link followed), after the checks that need no new file:
// not the input, a regular file when it exists. Throws FileError.
std::string realTarget(const std::string& target, const std::string& input, std::string_view holds) {
    struct stat in {};
    const bool haveInput = !input.empty() && ::stat(input.c_str(), &in) == 0;
    std::string real = target;
    struct stat link {};
    // lstat does not follow a link, so a link to a missing file is caught below instead of passing
    // for a new name.
    if (::lstat(target.c_str(), &link) != 0) return real;
    // The link is resolved because rename would replace the link itself, not the file it names.
    if (S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(target.c_str(), nullptr);
        if (resolved == nullptr) {
            throw FileError(target + ": is a symbolic link to a file that does not exist; give the output a real "
                                     "path.");
        }
        real = resolved;
        std::free(resolved);
    }
    struct stat out {};
    if (::stat(real.c_str(), &out) == 0) {
        if (haveInput && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
            throw FileError(target + ": is the input file " + input +
                            "; writing the result there would destroy the " + std::string(holds) +
                            ". Choose another output name.");
        }
        if (!S_ISREG(out.st_mode)) {
            throw FileError(target + ": exists and is not a regular file" +
                            (S_ISDIR(out.st_mode) ? " but a directory" : "") + "; it cannot take the result.");
        }
    }
    return real;
}

}  // namespace

void OutputFiles::check(const std::vector<std::string>& targets, const std::string& input, std::string_view holds) {
    for (const std::string& target : targets) {
        const std::string folder = folderOf(realTarget(target, input, holds));
        // A new entry needs write and search permission on the folder. The target's own mode is
        // not asked, since rename replaces the entry and does not open the file.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            throw FileError(target + ": cannot be created in " + folder + " (" + errorText() + ").");
        }
    }
}

OutputFiles::OutputFiles(std::vector<std::string> targets, const std::string& input, std::string_view holds) {
    for (std::string& target : targets) {
        File file;
        file.target = std::move(target);
        try {
            file.real = realTarget(file.target, input, holds);
        } catch (const FileError&) {
            // No destructor runs for an object whose constructor throws, so the temporaries of the
            // earlier targets are removed here.
            discard();
            throw;
        }
        // The same folder means the same file system in the ordinary case, which rename needs: it
        // cannot move a file to another one.
        file.temporary = file.real + ".tmp-XXXXXX";
        std::string why;
        {
            // Made and listed for the signal handler at once: a signal in between would
            // leave the temporary behind.
            const SignalsHeld held;
            // mkostemp writes the final name over the X's in this string, so takeSlot has to come
            // after it.
            file.fd = ::mkostemp(file.temporary.data(), O_CLOEXEC);
            if (file.fd < 0) {
                // Kept now, because the calls that follow, discard among them, may change errno.
                why = errorText();
            } else {
                file.slot = takeSlot(file.temporary);
            }
        }
        if (file.fd < 0) {
            discard();
            throw FileError(file.target + ": cannot be created in " + folderOf(file.real) + " (" + why + ").");
        }
        // A temporary that mkostemp made with mode 0600 gets the mode a new file would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(file.fd, 0666 & ~mask);
        files_.push_back(std::move(file));
    }
}

OutputFiles::~OutputFiles() {
    if (!committed_) discard();
}

void OutputFiles::discard() {
    for (File& file : files_) {
        if (file.fd >= 0) ::close(file.fd);
        file.fd = -1;
        // The name is empty once commit has renamed the file. The unlink comes before the slot is
        // released, so a signal in between still finds the file listed.
        if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
        releaseSlot(file.slot);
        file.slot = -1;
    }
}

void OutputFiles::checkInPlace(std::size_t i) const {
    const File& file = files_.at(i);
    struct stat at {}, open {};
    if (::stat(file.temporary.c_str(), &at) == 0 &&
        (file.fd < 0 || (::fstat(file.fd, &open) == 0 && open.st_dev == at.st_dev && open.st_ino == at.st_ino))) {
        return;
    }
    const std::string folder = folderOf(file.real);
    struct stat there {};
    if (::stat(folder.c_str(), &there) != 0) {
        throw FileError(file.target + ": cannot be written (its folder " + folder + " is gone during the run: " +
                        errorText() + ").");
    }
    throw FileError(file.target + ": cannot be written (its temporary " + file.temporary +
                    " was removed during the run); it is left as it was.");
}

void OutputFiles::write(std::size_t i, std::string_view bytes) {
    File& file = files_.at(i);
    struct stat open {};
    if (::fstat(file.fd, &open) == 0 && open.st_nlink == 0) checkInPlace(i);
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw FileError(file.target + ": cannot be written (" + (n < 0 ? errorText() : "nothing written") +
                            "); it is left as it was.");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OutputFiles::writeAt(std::size_t i, std::uint64_t offset, std::string_view bytes) {
    File& file = files_.at(i);
    struct stat open {};
    if (::fstat(file.fd, &open) == 0 && open.st_nlink == 0) checkInPlace(i);
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw FileError(file.target + ": cannot be written (" + (n < 0 ? errorText() : "nothing written") +
                            "); it is left as it was.");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

void OutputFiles::finish(std::size_t i) {
    File& file = files_.at(i);
    const int fd = file.fd;
    // Forgotten before the close, so that a later discard cannot close the same number again after
    // it may have passed to another file.
    file.fd = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        throw FileError(file.target + ": cannot be written (" + errorText() + "); it is left as it was.");
    }
}

void OutputFiles::commit() {
    const SignalsHeld held;
    for (File& file : files_) {
        if (::rename(file.temporary.c_str(), file.real.c_str()) != 0) {
            throw FileError(file.target + ": the finished file could not be renamed into place (" + errorText() +
                            ").");
        }
        // If a later rename throws, discard then skips this file and removes just the temporaries
        // not yet renamed.
        file.temporary.clear();
        releaseSlot(file.slot);
        file.slot = -1;
    }
    committed_ = true;
}

}  // namespace quorvex::cli
