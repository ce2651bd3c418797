/*
 * Measures a sound in passes over its source, then produces its stapes on demand, a block at a
 * time. Planning checks the settings, runs the level passes and yields the scale that the stream
 * later applies. In the stream each stage pulls from the one before: next asks for converted
 * samples, the conversion fetches the inputs it needs from the reader, and the middle ear filters
 * what comes back. The positions in the shared State only move forward, so going back means a
 * restart with a new reader.
 */
#include "periphery/sound_stream.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "native/resample.h"
#include "periphery/middle_ear.h"
#include "periphery/sound_input.h"

namespace quorvex {

namespace {

// Frames asked of a source at a time, and outputs of each stage's pass.
constexpr std::size_t readFrames = 65536;
// Also bounds memory: however much next is asked for, the window and the read-ahead grow by no
// more than one such pass needs before old samples are dropped.
constexpr std::size_t passSamples = 4096;

std::runtime_error endedEarly(std::uint64_t read, std::uint64_t frames) {
    return std::runtime_error("the sound ended after " + std::to_string(read) + " of the " + std::to_string(frames) +
                              " samples its source claims.");
}

// One pass over the source: `each` is given every block of the left and the right channel.
template <class Each>
void passOver(const SoundSource& source, Each&& each) {
    // Opening here gives each pass its own reader, starting at the first frame. A source of zero
    // frames is opened but never read, and `each` is never called.
    const SoundReader reader = source.open();
    std::vector<double> left(readFrames), right(source.channels == 2 ? readFrames : 0);
    std::uint64_t read = 0;
    while (read < source.frames) {
        // The minimum is taken in 64 bits before narrowing. For 100000 frames the requests are
        // 65536 and then 34464.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(readFrames, source.frames - read));
        const std::size_t got = reader(std::span<double>(left).first(want),
                                       std::span<double>(right).first(source.channels == 2 ? want : 0));
        // The request already stops at the claimed length, so a short count is an error even in
        // the last block: a source claiming 451 frames but holding 441 is reported as ended after
        // 441 of the 451.
        if (got != want) throw endedEarly(read + std::min(got, want), source.frames);
        each(std::span<const double>(left).first(got), std::span<const double>(right).first(right.empty() ? 0 : got));
        read += got;
    }
}

}  // namespace

SoundSource soundInMemory(std::span<const double> left, std::span<const double> right, double rate) {
    // An empty right span means one channel, so it is exempt from the length check.
    if (!right.empty() && right.size() != left.size()) {
        throw std::invalid_argument("soundInMemory: the two channels differ in length (" + std::to_string(left.size()) +
                                    " and " + std::to_string(right.size()) + " samples).");
    }
    SoundSource source;
    source.rate = rate;
    source.frames = left.size();
    source.channels = right.empty() ? 1 : 2;
    // The lambdas copy the spans, not the samples, which is why the caller's arrays must outlive
    // the source and its readers.
    source.open = [left, right]() -> SoundReader {
        // Each open starts a new position at 0. It is held through a shared pointer so that the
        // const call operator can advance it, and copies of one reader share it.
        auto at = std::make_shared<std::size_t>(0);
        return [left, right, at](std::span<double> l, std::span<double> r) {
            // Near the end this falls below what was asked, and the count returned tells the
            // caller so.
            const std::size_t n = std::min(l.size(), left.size() - *at);
            std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(*at), n, l.begin());
            if (!right.empty()) std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(*at), n, r.begin());
            *at += n;
            return n;
        };
    };
    return source;
}

SoundSource scaledSound(SoundSource source, double gain) {
    // The old open is copied into the lambda before the assignment replaces it, so gains can be
    // nested. Rate, frames and channels stay as they were.
    source.open = [open = source.open, gain]() -> SoundReader {
        return [reader = open(), gain](std::span<double> left, std::span<double> right) {
            const std::size_t got = reader(left, right);
            // Only the frames actually delivered are scaled; what lies beyond them in the buffer
            // was not written by this call.
            for (double& v : left.first(got)) v *= gain;
            if (!right.empty()) {
                for (double& v : right.first(got)) v *= gain;
            }
            return got;
        };
    };
    return source;
}

std::vector<periphery::SoundLevel> soundLevels(const SoundSource& source) {
    std::vector<periphery::SoundLevel> levels(source.channels == 2 ? 2 : 1);
    passOver(source, [&](std::span<const double> left, std::span<const double> right) {
        levels[0].firstPass(left);
        if (levels.size() == 2) levels[1].firstPass(right);
    });
    // One channel that needs the second pass is enough to read the source again. If the left holds
    // a NaN and the right is ordinary, both are read but only the right is gathered below.
    if (std::none_of(levels.begin(), levels.end(), [](const auto& l) { return l.needsSecondPass(); })) return levels;
    passOver(source, [&](std::span<const double> left, std::span<const double> right) {
        if (levels[0].needsSecondPass()) levels[0].secondPass(left);
        if (levels.size() == 2 && levels[1].needsSecondPass()) levels[1].secondPass(right);
    });
    return levels;
}

SoundPlan planSound(const SoundSource& source, const FrontEndSettings& settings, unsigned channel) {
    // Must come before the levels are indexed by channel, which is unchecked.
    if (channel >= source.channels) throw std::invalid_argument("planSound: the source has no such channel");
    // These checks need no samples, so a bad rate or level is refused before the source is opened.
    periphery::checkSoundSettings(source.rate, settings.samplePeriod, settings.levelDb);
    return planSound(soundLevels(source)[channel], source.rate, settings);
}

// Two units of position live here: read and windowStart count source frames, while converted,
// aheadStart and position count samples at the model's rate. Between steps, windowStart +
// window.size() equals read. With the correction, aheadStart + ahead.size() equals converted,
// which may run ahead of position; without it, converted and position advance together.
struct StapesStream::State {
    SoundPlan plan;
    // Not owned: restart calls its open again, so the source must stay alive and in place.
    const SoundSource* source = nullptr;
    unsigned channel = 0;
    // The rate conversion: its reversed filter, and the scaled sound's window its next
    // outputs meet, from windowStart.
    native::ResampleRatio ratio;
    std::vector<double> reversed;
    SoundReader reader;
    std::uint64_t read = 0;
    // `other` receives the channel that is not wanted, because a two-channel reader delivers both.
    std::vector<double> window, other;
    std::uint64_t windowStart = 0;
    std::size_t converted = 0;
    // The middle ear: its sections' states, and for the rate-true one the sections'
    // outputs its correction still reads, from aheadStart.
    bool corrected = false;
    periphery::RateTrueMiddleEar ear;
    std::vector<double> sectionState;
    std::vector<double> ahead;
    std::size_t aheadStart = 0;
    std::size_t position = 0;

    // Resets everything that depends on the place in the sound and keeps the plan, filter and
    // coefficients. The section states must be zeroed too, or the end of the last run would ring
    // into the new start.
    void restart() {
        reader = source->open();
        read = 0;
        window.clear();
        windowStart = 0;
        converted = 0;
        std::fill(sectionState.begin(), sectionState.end(), 0.0);
        ahead.clear();
        aheadStart = 0;
        position = 0;
    }

    // The window holds the scaled sound up to input `end`.
    void fetch(std::uint64_t end) {
        while (read < end) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(readFrames, end - read));
            const std::size_t at = window.size();
            window.resize(at + want);
            other.resize(source->channels == 2 ? want : 0);
            // Taken after the resize, which may move the window's storage. The reader then writes
            // straight into its new tail.
            const std::span<double> mine = std::span<double>(window).subspan(at, want);
            const std::size_t got = channel == 0 ? reader(mine, other) : reader(other, mine);
            if (got != want) throw endedEarly(read + std::min(got, want), source->frames);
            // Scaling happens on the inputs, before the conversion. Scaling the outputs would
            // round differently and lose the bit-for-bit match with the whole sound.
            if (plan.scale != 1.0) {
                for (double& v : mine) v *= plan.scale;
            }
            read += want;
        }
    }

    // The rate conversion's next out.size() outputs.
    void convert(std::span<double> out) {
        for (std::size_t done = 0; done < out.size();) {
            const std::size_t n = std::min(passSamples, out.size() - done);
            const std::size_t k = converted;
            const std::span<double> y = out.subspan(done, n);
            // With equal rates, output n is input n, so the range of inputs is the range of
            // outputs.
            std::uint64_t first = k, end = k + n;
            if (ratio.p != ratio.q) {
                // The inputs these outputs meet, as the whole conversion finds them.
                const native::ResampleInputs inputs =
                    native::resampleInputsOf(k, n, static_cast<std::size_t>(plan.frames), ratio, reversed.size());
                first = inputs.first;
                end = inputs.end;
            }
            // Fetching comes before dropping: the source can only be read in order, so inputs that
            // no output needs must still pass through the window before they can be erased. From
            // 44100 Hz to 100 kHz a full pass takes in about 4096 * 0.441 = 1806 new inputs.
            fetch(end);
            // Inputs before `first` are not met by later outputs either. Both the erase and the
            // new windowStart are needed to keep the window's indices true.
            if (first > windowStart) {
                window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(first - windowStart));
                windowStart = first;
            }
            // After the erase the window begins exactly at sample k, so the copy starts at its
            // front.
            if (ratio.p == ratio.q) {
                std::copy_n(window.begin(), n, y.begin());
            } else {
                // The window is only a part of the sound, so its start and the full length are
                // passed along to place it and to find the sound's true ends.
                native::resampleOutputs(window, static_cast<std::size_t>(windowStart), plan.frames, ratio, reversed, k,
                                        y);
            }
            converted += n;
            done += n;
        }
    }

    // The middle ear's sections over the next samples, each from where it stopped.
    void sections(std::span<double> signal) { periphery::filterOn(ear.sections, sectionState, signal); }

    // The rate-true middle ear's zero-phase correction, y[n] = c0 x[n] + sum_k ck (x[n - k]
    // + x[n + k]) of the sections' outputs x, zero beyond the sound's ends.
    void correct(std::span<double> out) {
        constexpr std::size_t taps = periphery::correctionTaps;
        const std::size_t total = plan.samples;
        const std::size_t to = position + out.size();
        // The last sample written, to - 1, reads up to to - 1 + taps, so outputs before to + taps
        // must exist. Near the end there are no more than total.
        const std::size_t need = std::min(total, to + taps);
        std::vector<double> made;
        while (aheadStart + ahead.size() < need) {
            // Makes only what is still lacking. Each sample may go through the sections once,
            // since they carry state; that is why their outputs are kept in `ahead` and not made
            // again.
            made.resize(std::min(passSamples, need - (aheadStart + ahead.size())));
            convert(made);
            sections(made);
            ahead.insert(ahead.end(), made.begin(), made.end());
        }
        // Taken after the loop above, whose inserts may move the storage.
        const double* x = ahead.data();
        for (std::size_t i = position; i < to; ++i) {
            double y = ear.correction[0] * x[i - aheadStart];
            for (std::size_t k = 1; k <= taps; ++k) {
                const double before = i >= k ? x[i - k - aheadStart] : 0.0;
                const double after = i + k < total ? x[i + k - aheadStart] : 0.0;
                y += ear.correction[k] * (before + after);
            }
            out[i - position] = y;
        }
        // What the next samples read: from taps before the next one.
        const std::size_t keep = to > taps ? to - taps : 0;
        // Early in the sound keep is 0 and nothing is dropped. Otherwise the samples from to -
        // taps on stay, so i - k - aheadStart cannot go below zero in the next call.
        if (keep > aheadStart) {
            ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(keep - aheadStart));
            aheadStart = keep;
        }
    }
};

StapesStream::StapesStream(const SoundPlan& plan, const SoundSource& source, unsigned channel)
    : state_(std::make_unique<State>()) {
    if (channel >= source.channels) throw std::invalid_argument("StapesStream: the source has no such channel");
    // The rates are compared exactly because the plan should carry the source's own value. A
    // different length or rate would make the plan's sample count and the conversion ratio wrong
    // for this source.
    if (source.frames != plan.frames || source.rate != plan.soundRate) {
        throw std::invalid_argument("StapesStream: the plan is of another sound (" + std::to_string(plan.frames) +
                                    " samples at " + std::to_string(plan.soundRate) + " Hz, the source " +
                                    std::to_string(source.frames) + " at " + std::to_string(source.rate) + " Hz)");
    }
    State& s = *state_;
    s.plan = plan;
    s.source = &source;
    s.channel = channel;
    const FrontEndSettings& settings = plan.settings;
    // The ratio needs a whole model rate, and the reciprocal of a period such as 1e-5 need not
    // come out as exactly 100000.
    s.ratio = periphery::modelRateRatio(plan.soundRate, std::round(1 / settings.samplePeriod));
    if (s.ratio.p != s.ratio.q) {
        const std::vector<double> taps = native::resampleFilter(s.ratio.p, s.ratio.q);
        // Reversed once here, so that each output is a dot product running forward through both
        // the inputs and the taps.
        s.reversed.assign(taps.rbegin(), taps.rend());
    }
    s.corrected = settings.cochlea == Cochlea::nonlinear;
    if (s.corrected) {
        s.ear = periphery::rateTrueMiddleEar(settings.species, settings.samplePeriod);
    } else {
        // Only the sections are filled in; the correction is not read on this path.
        s.ear.sections = periphery::middleEarFilter(settings.species, settings.samplePeriod);
    }
    // Two state values for each section. The size must be set before restart, which only zeroes
    // what is there.
    s.sectionState.assign(2 * s.ear.sections.size(), 0.0);
    s.restart();
}

// The moves and the destructor are defined here because State is complete only in this file. A
// stream that was moved from has no state, so it may only be destroyed or assigned to.
StapesStream::StapesStream(StapesStream&&) noexcept = default;
StapesStream& StapesStream::operator=(StapesStream&&) noexcept = default;
StapesStream::~StapesStream() = default;

std::size_t StapesStream::samples() const { return state_->plan.samples; }
// Counts samples handed out, not those made in advance for the correction.
std::size_t StapesStream::made() const { return state_->position; }
void StapesStream::restart() { state_->restart(); }

void StapesStream::next(std::span<double> out) {
    State& s = *state_;
    // Since position never exceeds the plan's samples, the subtraction cannot wrap, as a sum on
    // the other side could. The test comes before any work, so a refused call leaves the stream
    // where it was.
    if (out.size() > s.plan.samples - s.position) {
        throw std::invalid_argument("StapesStream: asked past the sound's last sample");
    }
    for (std::size_t done = 0; done < out.size();) {
        const std::span<double> block = out.subspan(done, std::min(passSamples, out.size() - done));
        // The correction calls convert and sections itself, for later samples than this block;
        // calling them here as well would skip part of the sound.
        if (s.corrected) {
            s.correct(block);
        } else {
            s.convert(block);
            s.sections(block);
        }
        // Advanced after each block, because correct takes its starting sample from it. A request
        // for 10000 samples moves it by 4096, 4096 and 1808.
        s.position += block.size();
        done += block.size();
    }
}

}  // namespace quorvex
