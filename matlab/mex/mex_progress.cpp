#include "matlab/mex/mex_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "matlab/mex/mex_host.h"
#include "mex.h"

namespace quorvex::mex {

namespace {

// Quiet for the first seconds of a run; then at most this often.
constexpr std::chrono::milliseconds firstShown{3000}, shownInterval{250};

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", std::round(s));
    return text;
}

}  // namespace

ProgressLine::ProgressLine(std::string function, std::string unit, bool quiet)
    : function_(std::move(function)), unit_(std::move(unit)), quiet_(quiet) {}

ProgressLine::~ProgressLine() = default;

void ProgressLine::report(std::size_t done, std::size_t total, std::atomic<bool>& stop) {
    if (mexInterruptPending()) {
        stop = true;
        return;  // nothing more is printed: printing may itself answer the interrupt
    }
    lastDone_ = done;
    lastTotal_ = total;
    const Clock::time_point now = Clock::now();
    if (quiet_ || now - start_ < firstShown || now - lastShown_ < shownInterval) return;
    show(done, total, false);
    lastShown_ = now;
}

void ProgressLine::finish() {
    if (shown_) show(lastDone_, lastTotal_, true);
    shown_ = false;
}

void ProgressLine::show(std::size_t done, std::size_t total, bool final) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::string line = function_ + ": " + std::to_string(done) + " of " + std::to_string(total) + " " + unit_ + ", " +
                       seconds(elapsed);
    if (!final && done > 0 && done < total) {
        line += ", about " + seconds(elapsed * static_cast<double>(total - done) / static_cast<double>(done)) + " left";
    }
    // Padded so that a shorter line covers the longer one before it.
    line.resize(std::max<std::size_t>(line.size(), 72), ' ');
    mexPrintf("\r%s%s", line.c_str(), final ? "\n" : "");
#if defined(HAVE_OCTAVE)
    mexEvalString("fflush(stdout);");
#else
    mexEvalString("drawnow;");
#endif
    shown_ = true;
}

}  // namespace quorvex::mex
