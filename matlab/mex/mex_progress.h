// The progress of a long MEX call as one console line that updates itself, and the
// watch for Ctrl-C while the call's own threads run.
//
// A run shows nothing for its first few seconds, so short calls print nothing at all;
// after that the line "<function>: 37 of 90 fibres, 4 s, about 6 s left" is rewritten in
// place (carriage return) at most a few times a second, and ends with a newline when the
// run does. Quiet, it never shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace quorvex::mex {

class ProgressLine {
public:
    ProgressLine(std::string function, std::string unit, bool quiet);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    // On the host's thread only: done of total units finished. Sets *stop when the user
    // has pressed Ctrl-C (the interrupt itself is answered later, by the caller).
    void report(std::size_t done, std::size_t total, std::atomic<bool>& stop);
    // Ends a shown line with its final count; nothing when none was shown.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string function_, unit_;
    bool quiet_;
    Clock::time_point start_ = Clock::now(), lastShown_{};
    bool shown_ = false;
    std::size_t lastDone_ = 0, lastTotal_ = 0;
    void show(std::size_t done, std::size_t total, bool final);
};

}  // namespace quorvex::mex
