// A sound prepared block by block: read from its source in time order and made ready for
// every CF (checked, scaled, brought to the model's rate, through the middle ear) a block
// at a time, so that neither the sound nor its stapes is ever whole.
//
//   quorvex::SoundSource source = quorvex::soundInMemory(samples, {}, 44100);   // or a file's (files/)
//   quorvex::SoundPlan plan = quorvex::planSound(source, frontEnd);   // two passes: the checks and the level
//   quorvex::StapesStream stapes(plan, source);
//   std::vector<double> block(4096);
//   stapes.next(block);   // the next 4096 samples of prepareSound(samples, 44100, frontEnd).stapes
//
// Its samples are those of prepareSound's stapes bit for bit, however the blocks fall:
// the rate conversion's outputs are each one dot product of the scaled sound, the middle
// ear's sections are recurrences carried from block to block, and its zero-phase
// correction looks a few samples ahead, which the stream reads before it writes a sample.
// What it holds is the rate conversion's filter and window, and those few samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "periphery/front_end.h"

namespace quorvex {

// Writes the sound's next frames into `left` (and `right` with two channels; else it is
// empty), left.size() of them, and returns how many it wrote: fewer only at the sound's
// end. A source that cannot give what it claims throws.
using SoundReader = std::function<std::size_t(std::span<double> left, std::span<double> right)>;

// A sound read in time order, block by block, from wherever it is (a file, an array),
// its rate and length known before its first sample (a file's from its header).
struct SoundSource {
    double rate = 0;            // Hz
    std::uint64_t frames = 0;   // of each channel
    unsigned channels = 1;      // 1, or 2: a left and a right ear
    std::function<SoundReader()> open;  // a reader from the first frame; each call a new pass
};

// The samples of one channel (right empty) or of two, of one length, at `rate` Hz; they
// must outlive the source.
SoundSource soundInMemory(std::span<const double> left, std::span<const double> right, double rate);

// The sound times `gain`, sample by sample (a sound format's full scale in pascals).
SoundSource scaledSound(SoundSource source, double gain);

// The level of each channel of the source (periphery::SoundLevel), in two passes over
// it: one when a channel holds a sample that is not finite or all its samples are zero,
// which are refused from it. A pass that ends before the frames the source claims
// throws std::runtime_error.
std::vector<periphery::SoundLevel> soundLevels(const SoundSource& source);

// The plan of the source's channel `channel` (SoundPlan): the checks of prepareSound
// from its header first (the rate, the level asked for), then its level's passes.
// Throws what prepareSound throws for the same samples.
SoundPlan planSound(const SoundSource& source, const FrontEndSettings& settings, unsigned channel = 0);

// The stapes of one channel of a planned sound, in order.
class StapesStream {
public:
    // Reads the channel from the source, which must outlive the stream.
    StapesStream(const SoundPlan& plan, const SoundSource& source, unsigned channel = 0);
    StapesStream(StapesStream&&) noexcept;
    StapesStream& operator=(StapesStream&&) noexcept;
    ~StapesStream();

    std::size_t samples() const;  // the stapes samples of the whole sound (plan.samples)
    std::size_t made() const;     // written so far
    // The next out.size() samples; std::invalid_argument past the last.
    void next(std::span<double> out);
    // Back to the first sample, the source read again from its first frame.
    void restart();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvex
