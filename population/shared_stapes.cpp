/*
 * Makes blocks of samples from one running stream per ear, files each in a map under its first
 * sample, and drops it when its last reader reports it read. prepare looks one repetition back in
 * the map before it runs the streams; a reader finds a block with blockAt and hands that same
 * block to read. The mutex guards the map and the read counts, but prepare runs the streams
 * outside it, so its calls must not overlap.
 */
#include "population/shared_stapes.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorvex {

SharedStapes::SharedStapes(const SoundSource& source, std::span<const SoundPlan> plans, std::size_t repetitionSamples)
    : repetition_(repetitionSamples) {
    for (std::size_t e = 0; e < plans.size(); ++e) {
        streams_.emplace_back(plans[e], source, static_cast<unsigned>(plans.size() == 1 ? 0 : e));
    }
}

void SharedStapes::prepare(std::size_t first, std::size_t count, std::size_t readers) {
    const std::size_t offset = first % repetition_;
    std::shared_ptr<const std::vector<std::vector<double>>> stapes;
    if (first >= repetition_) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto before = held_.find(first - repetition_);
        // A repetition split otherwise can start a block at the same place with another length:
        // with a repetition of 1000, a block of 250 at 1000 cannot share one of 300 at 0.
        if (before != held_.end() && before->second->count == count) stapes = before->second->stapes;
    }
    if (!stapes) {
        auto made = std::make_shared<std::vector<std::vector<double>>>(streams_.size());
        for (std::size_t e = 0; e < streams_.size(); ++e) {
            StapesStream& stream = streams_[e];
            // Blocks shared with the repetition before leave the stream behind; a new
            // repetition starts it again.
            if (stream.made() > offset) stream.restart();
            std::vector<double> skipped;
            while (stream.made() < offset) {
                skipped.resize(std::min<std::size_t>(65536, offset - stream.made()));
                stream.next(skipped);
            }
            (*made)[e].resize(count);
            stream.next((*made)[e]);
        }
        stapes = std::move(made);
    }
    auto block = std::make_shared<Block>(Block{first, count, std::move(stapes), readers});
    const std::lock_guard<std::mutex> lock(mutex_);
    held_[first] = std::move(block);
}

std::shared_ptr<const SharedStapes::Block> SharedStapes::blockAt(std::size_t sample) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto at = held_.upper_bound(sample);
    // The last block starting at or before the sample is the only candidate: with blocks of 300 at
    // 0 and 300, sample 299 finds 300 and steps back to 0.
    if (at == held_.begin() || (--at, sample >= at->second->first + at->second->count)) {
        throw std::logic_error("the sound's stapes at sample " + std::to_string(sample) +
                               " were read before they were prepared, or after every reader had read them");
    }
    return at->second;
}

void SharedStapes::read(const Block& block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto at = held_.find(block.first);
    if (at != held_.end() && at->second.get() == &block && --at->second->readsLeft == 0) held_.erase(at);
}

std::size_t SharedStapes::heldBlocks() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

}  // namespace quorvex
