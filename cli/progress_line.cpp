/*
 * Keeps messages and a single redrawn progress line apart on stderr. Text put into Terminal's
 * stream passes through Buffer to writeText, which wipes a showing line first; a Phase's worker
 * thread calls showProgress to draw it again. Both paths share shown_ under Terminal's mutex,
 * while each Phase has its own mutex for its end signal.
 */
#include "cli/progress_line.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace quorvex::cli {

namespace {

void writeAll(const char* text, std::size_t count) {
    while (count > 0) {
        // write may take only part of the text, so the loop goes on from where it stopped; an
        // error drops the rest.
        const ssize_t n = ::write(STDERR_FILENO, text, count);
        if (n <= 0) return;  // nowhere left to tell
        text += n;
        count -= static_cast<std::size_t>(n);
    }
}

// A duration of at least a second: "12 s", "3 min 05 s".
std::string seconds(double s) {
    char text[32];
    if (s < 100) {
        std::snprintf(text, sizeof text, "%.0f s", s);
    } else {
        // floor is needed because %.0f rounds: 170 s would otherwise start with 3 min instead of 2
        // min 50 s.
        std::snprintf(text, sizeof text, "%.0f min %02.0f s", std::floor(s / 60), std::fmod(s, 60));
    }
    return text;
}

}  // namespace

std::string progressText(const std::string& what, double elapsedSeconds, double fraction) {
    std::string line = "quorvex-synapse: " + what + ": ";
    // Written as a negation so that NaN, like the initial -1, falls back to the elapsed time. The
    // lower bound also keeps the division below away from zero.
    if (!(fraction >= 0.01 && fraction <= 1)) return line + seconds(elapsedSeconds);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f%%", 100 * fraction);
    // Assumes a steady pace: 4 s for 0.2 of the work leaves 4 * 0.8 / 0.2 = 16 s.
    const double left = elapsedSeconds * (1 - fraction) / fraction;
    return line + percent + (left < 1 ? ", under 1 s left" : ", about " + seconds(left) + " left");
}

Terminal::Terminal(bool drawProgress) : draw_(drawProgress), buffer_(*this), stream_(&buffer_) {}

// Buffer sets up no put area, so a single character lands here at once and nothing waits for a
// flush. An eof argument carries no character and still reports success.
Terminal::Buffer::int_type Terminal::Buffer::overflow(int_type c) {
    if (c != traits_type::eof()) {
        const char one = traits_type::to_char_type(c);
        terminal_.writeText(&one, 1);
    }
    return traits_type::not_eof(c);
}

std::streamsize Terminal::Buffer::xsputn(const char* text, std::streamsize count) {
    terminal_.writeText(text, static_cast<std::size_t>(count));
    // Reports the full count even if stderr took less, so a failed write does not put the stream
    // in an error state.
    return count;
}

// The caller must hold mutex_.
void Terminal::wipeLocked() {
    if (shown_) {
        writeAll("\r\033[K", 4);
        shown_ = false;
    }
}

void Terminal::writeText(const char* text, std::size_t count) {
    const std::lock_guard lock(mutex_);
    // Wipe and text go out under one lock, so no progress line can be drawn between them.
    wipeLocked();
    writeAll(text, count);
}

void Terminal::showProgress(const std::string& line) {
    if (!draw_) return;
    const std::lock_guard lock(mutex_);
    const std::string text = "\r\033[K" + line;
    writeAll(text.data(), text.size());
    shown_ = true;
}

void Terminal::clearProgress() {
    const std::lock_guard lock(mutex_);
    wipeLocked();
}

Phase::Phase(Terminal& terminal, std::string what) : terminal_(terminal), what_(std::move(what)) {
    if (!terminal_.drawsProgress()) return;
    worker_ = std::thread([this] {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        // wait_for returns over_: false after each 250 ms timeout, which redraws, and true once
        // the destructor ends the phase.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return over_; })) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (elapsed >= std::chrono::seconds(1)) draw(elapsed);
        }
    });
}

void Phase::draw(std::chrono::steady_clock::duration elapsed) {
    const double s = std::chrono::duration<double>(elapsed).count();
    terminal_.showProgress(progressText(what_, s, fraction_.load(std::memory_order_relaxed)));
}

Phase::~Phase() {
    if (!worker_.joinable()) return;
    {
        // Setting over_ under the lock keeps the wake-up from slipping in between the worker's
        // test and its sleep.
        const std::lock_guard lock(mutex_);
        over_ = true;
    }
    wake_.notify_one();
    // Joining before the wipe ensures that no late draw brings the line back.
    worker_.join();
    terminal_.clearProgress();
}

}  // namespace quorvex::cli
