// The stapes of a sound's ears shared by every group of a population run, a block at a
// time as the run prepares it (MadeDrives::prepareBlock): each block is prepared once
// for every CF, and let go once every group has read it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "periphery/sound_stream.h"

namespace quorvex {

// A block is held until each of the readers it was prepared for has read it (a block of
// a later repetition counts its own reads), then let go. A repetition's block is the
// same samples as the one a repetition before: while that one is held, it is shared
// rather than made again.
class SharedStapes {
public:
    struct Block {
        std::size_t first = 0, count = 0;  // samples along the row, repetition after repetition
        std::shared_ptr<const std::vector<std::vector<double>>> stapes;  // the block of each ear
        std::size_t readsLeft = 0;
    };

    // One ear per plan, read from the source's channel of that ear (its only one for one
    // ear); a repetition of repetitionSamples samples. The source must outlive it.
    SharedStapes(const SoundSource& source, std::span<const SoundPlan> plans, std::size_t repetitionSamples);

    // Samples first .. first + count - 1 along the row, for `readers` readers: called on
    // one thread, the blocks in time order, none crossing a repetition's end.
    void prepare(std::size_t first, std::size_t count, std::size_t readers);
    // The held block with the sample; std::logic_error when none holds it (not prepared
    // yet, or read by every reader already).
    std::shared_ptr<const Block> blockAt(std::size_t sample);
    // A reader has read the whole block.
    void read(const Block& block);

    std::size_t repetition() const { return repetition_; }
    std::size_t heldBlocks();

private:
    std::size_t repetition_;
    std::vector<StapesStream> streams_;
    std::mutex mutex_;
    std::map<std::size_t, std::shared_ptr<Block>> held_;
};

}  // namespace quorvex
