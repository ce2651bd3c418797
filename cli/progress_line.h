// The tool's stderr: its messages, the banner and the model's printed lines, and on a
// terminal one progress line that the other text never runs into.
//
// Text written to stream() first wipes a progress line that is showing, so every
// message starts at the beginning of a line; the next progress update draws the line
// again below it. A Phase shows, once it has lasted a second, what the tool is doing
// and for how long; when it is told the fraction done, also that fraction and the time
// left, estimated from the time the fraction took. Off a terminal nothing is drawn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace quorvex::cli {

// The text of a progress line: the phase and its elapsed time (a phase is shown once it
// has lasted a second), or, when the fraction done is known (0.01 to 1), that fraction
// and the time left ("40%, about 12 s left"; "99%, under 1 s left").
std::string progressText(const std::string& what, double elapsedSeconds, double fraction);

class Terminal {
public:
    // `drawProgress`: whether progress lines are drawn (stderr is a terminal).
    explicit Terminal(bool drawProgress);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::ostream& stream() { return stream_; }
    bool drawsProgress() const { return draw_; }
    // Replaces the progress line with `line` (no newline).
    void showProgress(const std::string& line);
    // Wipes the progress line.
    void clearProgress();

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(Terminal& terminal) : terminal_(terminal) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

    private:
        Terminal& terminal_;
    };
    void writeText(const char* text, std::size_t count);
    void wipeLocked();

    bool draw_;
    std::mutex mutex_;
    bool shown_ = false;
    Buffer buffer_;
    std::ostream stream_;
};

class Phase {
public:
    Phase(Terminal& terminal, std::string what);
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;
    ~Phase();

    // The fraction done, from 0 to 1 (safe from any thread).
    void done(double fraction) { fraction_.store(fraction, std::memory_order_relaxed); }

private:
    Terminal& terminal_;
    std::string what_;
    std::atomic<double> fraction_{-1.0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool over_ = false;
    std::thread worker_;
    void draw(std::chrono::steady_clock::duration elapsed);
};

}  // namespace quorvex::cli
