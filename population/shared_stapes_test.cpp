#include "population/shared_stapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace quorvex {
namespace {

std::vector<double> tone() {
    std::vector<double> s(441);  // 10 ms at 44.1 kHz: 1000 samples at the model's rate
    for (std::size_t n = 0; n < s.size(); ++n) s[n] = 0.1 * std::sin(2 * std::numbers::pi * 900 * n / 44100.0);
    return s;
}

// Each block holds the samples of the whole preparation at its place in its repetition,
// whether it was made, shared with the repetition before, or made after the stream was
// left behind (the repetitions split differently); a block read by every reader is let go.
TEST(SharedStapes, BlocksAreThePreparedSoundAndGoOnceEveryReaderHasReadThem) {
    const std::vector<double> samples = tone();
    FrontEndSettings settings;
    settings.levelDb = 60;
    const std::vector<double> whole = prepareSound(samples, 44100, settings).stapes;
    const std::size_t rep = whole.size();
    ASSERT_EQ(rep, 1000u);
    const SoundSource source = soundInMemory(samples, {}, 44100);
    const SoundPlan plan = planSound(source, settings);
    const struct {
        const char* name;
        std::size_t firstBlock, secondBlock;  // each repetition's block size
        bool upFront;                         // every block prepared before any is read
    } cases[] = {
        {"read as prepared", 300, 300, false},
        {"prepared up front", 300, 300, true},
        {"prepared up front, split otherwise", 300, 250, true},
        {"one block a repetition", 1000, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedStapes shared(source, std::span<const SoundPlan>(&plan, 1), rep);
        std::vector<std::pair<std::size_t, std::size_t>> blocks;
        for (std::size_t r = 0; r < 2; ++r) {
            const std::size_t size = r == 0 ? c.firstBlock : c.secondBlock;
            for (std::size_t at = 0; at < rep; at += size) blocks.emplace_back(r * rep + at, std::min(size, rep - at));
        }
        const auto check = [&](std::size_t first, std::size_t count) {
            for (int reader = 0; reader < 2; ++reader) {
                const std::shared_ptr<const SharedStapes::Block> block = shared.blockAt(first + count - 1);
                ASSERT_EQ(block->first, first);
                ASSERT_EQ(block->count, count);
                const std::vector<double>& stapes = (*block->stapes)[0];
                const std::size_t offset = first % rep;
                EXPECT_EQ(stapes, std::vector<double>(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                                                      whole.begin() + static_cast<std::ptrdiff_t>(offset + count)))
                    << "the block at " << first;
                shared.read(*block);
            }
            EXPECT_THROW(shared.blockAt(first), std::logic_error) << "the block at " << first << " was kept";
        };
        for (const auto& [first, count] : blocks) {
            shared.prepare(first, count, 2);
            if (!c.upFront) check(first, count);
        }
        if (c.upFront) {
            EXPECT_EQ(shared.heldBlocks(), blocks.size());
            if (c.firstBlock == c.secondBlock) {
                // The second repetition's blocks are the first's samples, not a copy.
                EXPECT_EQ(shared.blockAt(rep)->stapes, shared.blockAt(0)->stapes);
            }
            for (const auto& [first, count] : blocks) check(first, count);
        }
        EXPECT_EQ(shared.heldBlocks(), 0u);
    }
}

TEST(SharedStapes, ASampleNotPreparedIsRefused) {
    const std::vector<double> samples = tone();
    FrontEndSettings settings;
    settings.levelDb = 60;
    const SoundSource source = soundInMemory(samples, {}, 44100);
    const SoundPlan plan = planSound(source, settings);
    SharedStapes shared(source, std::span<const SoundPlan>(&plan, 1), 1000);
    EXPECT_THROW(shared.blockAt(0), std::logic_error);
    shared.prepare(0, 100, 1);
    EXPECT_NO_THROW(shared.blockAt(99));
    EXPECT_THROW(shared.blockAt(100), std::logic_error);
}

}  // namespace
}  // namespace quorvex
