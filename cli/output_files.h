// The files one result is written to: all of them whole, or none, and never the input.
//
// Before a run, OutputFiles checks each target: it must not be the input file (the same
// file by device and inode, so a link or a second name for it is caught too), must be a
// regular file when it exists (a link is followed to the file it names), and its folder
// must take a new file. It then creates a temporary file beside each target. check()
// makes the same checks and creates nothing, so that a run refuses a bad output before
// it reads its input, and makes its temporaries only once the input is accepted. After the
// run the result is written to the temporaries, every write and the close checked and
// the data flushed to disk (fsync); commit() then renames them all into place. A failed
// write, or a terminating signal before the renames (SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGUSR1 and every other one sent from outside), removes the temporaries and leaves
// the targets as they were; the signal then ends the program as it would have.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

// Removes the temporaries of every OutputFiles on a terminating signal (those above; SIGHUP
// or SIGPIPE ignored when the program starts stay ignored), then ends the program by the
// signal; makes a file-size limit a failed write (EFBIG) instead of a silent end. Called
// once, early in main.
void installOutputCleanup();

// For a run that can stop itself: the next SIGINT only sets *stop (the run then ends
// and reports, and its OutputFiles remove their temporaries); a SIGINT after it, or
// another terminating signal, removes the temporaries and ends the program as above.
void stopOnFirstInterrupt(std::atomic<bool>* stop);

class OutputFiles {
public:
    // Throws FileError naming the target and what is wrong; `holds` names what the input
    // is ("drive" or "sound") in the refusal of a target that is the input.
    OutputFiles(std::vector<std::string> targets, const std::string& input, std::string_view holds = "drive");
    // The checks of the constructor, with nothing created; throws as it does.
    static void check(const std::vector<std::string>& targets, const std::string& input,
                      std::string_view holds = "drive");
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    ~OutputFiles();  // removes the temporaries unless committed

    std::size_t size() const { return files_.size(); }
    const std::string& target(std::size_t i) const { return files_[i].target; }
    const std::string& temporary(std::size_t i) const { return files_[i].temporary; }

    // Appends bytes to target i's temporary; throws FileError on a failed write, and when
    // the temporary was removed (checkInPlace).
    void write(std::size_t i, std::string_view bytes);
    // Writes bytes at `offset` of target i's temporary, with the same checks.
    void writeAt(std::size_t i, std::uint64_t offset, std::string_view bytes);
    // Target i's temporary, open for the writer that maps it (mat5_stream.h); -1 once finished.
    int descriptor(std::size_t i) const { return files_.at(i).fd; }
    // Throws FileError naming the cause when target i's temporary is no longer where it
    // was made (its folder removed or renamed during the run, the temporary removed):
    // writes to it would still succeed, into a file no name leads to.
    void checkInPlace(std::size_t i) const;
    // Flushes and closes target i's temporary; throws FileError when that fails.
    void finish(std::size_t i);
    // Renames every temporary (all finished) onto its target, with the signals above
    // held back until all are renamed.
    void commit();

private:
    struct File {
        std::string target;     // as the user named it
        std::string real;       // the file the target names (its link followed)
        std::string temporary;  // beside `real`
        int fd = -1;
        int slot = -1;  // in the list the signal handler removes
    };
    std::vector<File> files_;
    bool committed_ = false;
    void discard();
};

}  // namespace quorvex::cli
