// The pre-run memory estimate: what it adds up, what shrinks it, and the refusal's words.
#include "population/memory_estimate.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <limits>
#include <string>

namespace quorvex {
namespace {

PopulationSettings settingsOf(std::int64_t highFibers, std::int64_t binSamples, unsigned threads) {
    PopulationSettings s;
    s.cfs = {500, 1000, 2000};
    s.fibersPerClass = {0, 0, highFibers};
    s.binSamples = binSamples;
    s.threads = threads;
    return s;
}

TEST(MemoryEstimate, CountsTheRowsOfTheSliceAndAWorkingSetPerThread) {
    // 3 CFs x 1000 fibres of 100000 samples (1 s at 100 kHz), bins of one sample.
    const MemoryNeed need = populationMemoryNeed(100000, 3, settingsOf(1000, 1, 8));
    EXPECT_EQ(need.fibers, 3000u);
    EXPECT_EQ(need.bins, 100000u);
    EXPECT_EQ(need.threads, 8u);
    EXPECT_EQ(need.drives, 3u * 100000 * 8);
    // The engine's own figure: each thread's blocks and every fibre's state kept from block
    // to block (about 24 kB a fibre here); held group by group, about 4 bytes a sample a
    // thread at these CFs.
    EXPECT_EQ(need.working, populationWorkingBytes(settingsOf(1000, 1, 8), 100000));
    EXPECT_LT(need.working, 8u * 500000 + 3000u * 32768);
    PopulationSettings held = settingsOf(1000, 1, 8);
    held.engine = PopulationEngine::held;
    EXPECT_LT(populationMemoryNeed(100000, 3, held).working, 8u * 500000);
    // Each fibre's rows (a double and a uint32 a bin) dominate: 3.6 GB, and a little more.
    EXPECT_GE(need.results, 3000ull * 100000 * 12);
    EXPECT_LT(need.results, 3000ull * 100000 * 13);
    EXPECT_EQ(need.total(), need.drives + need.labels + need.results + need.working + need.output);
}

TEST(MemoryEstimate, ShrinksWithWiderBinsSlicesRepetitionsAndASink) {
    const std::uint64_t whole = populationMemoryNeed(100000, 3, settingsOf(1000, 1, 8)).results;
    EXPECT_LT(populationMemoryNeed(100000, 3, settingsOf(1000, 10, 8)).results, whole / 8);
    PopulationSettings slice = settingsOf(1000, 1, 8);
    slice.firstFiber = 2900;  // the last 100 fibres
    EXPECT_EQ(populationMemoryNeed(100000, 3, slice).fibers, 100u);
    slice.firstFiber = 5000;  // past the end: nothing
    EXPECT_EQ(populationMemoryNeed(100000, 3, slice).fibers, 0u);
    EXPECT_EQ(populationMemoryNeed(100000, 3, slice).threads, 0u);
    PopulationSettings repeated = settingsOf(1000, 1, 8);
    repeated.nrep = 10;  // rows of one repetition: a tenth of the bins
    EXPECT_EQ(populationMemoryNeed(100000, 3, repeated).bins, 10000u);
    PopulationSettings sunk = settingsOf(1000, 1, 8);
    sunk.sink = [](const FiberRows&) {};
    sunk.reorderWindow = 16;
    EXPECT_LT(populationMemoryNeed(100000, 3, sunk).results, whole / 100);
    // More threads than fibres hold no more working sets than there are fibres.
    EXPECT_EQ(populationMemoryNeed(100000, 3, settingsOf(1, 1, 64)).threads, 3u);
}

// Made drives (a sound's) hold no rows at all: each is made a block at a time inside the
// working set of the thread whose group reads it, and only the prepared sound they are
// made of is held (a sweep's block of it), whatever the threads and the slice.
TEST(MemoryEstimate, MadeDrivesCountOnlyThePreparedSound) {
    struct Case {
        unsigned threads;
        std::size_t firstFiber, fiberCount;
    };
    for (const Case c : {Case{8, 0, 3000}, Case{1, 0, 3000}, Case{8, 999, 2}, Case{8, 1500, 1}}) {
        SCOPED_TRACE(c.threads);
        PopulationSettings s = settingsOf(1000, 100, c.threads);
        s.firstFiber = c.firstFiber;
        s.fiberCount = c.fiberCount;
        const MemoryNeed made = madeDrivesMemoryNeed(100000, 50000, s);
        // A sweep holds a block of the stapes; a run held group by group, all of them.
        EXPECT_EQ(made.drives, sweptStapesSamples * 8);
        EXPECT_EQ(madeDrivesMemoryNeed(100000, 20000, s).drives, 20000u * 8);
        PopulationSettings held = s;
        held.engine = PopulationEngine::held;
        EXPECT_EQ(madeDrivesMemoryNeed(100000, 50000, held).drives, 50000u * 8);
        EXPECT_EQ(madeDrivesMemoryNeed(100000, 0, s).drives, 0u);
        // Everything else as for drives given.
        const MemoryNeed given = populationMemoryNeed(100000, 3, s);
        EXPECT_EQ(made.results, given.results);
        EXPECT_EQ(made.working, given.working);
        EXPECT_EQ(made.labels, given.labels);
        EXPECT_EQ(made.total() - made.drives, given.total() - given.drives);
    }
}

// A sample period the run refuses (not 1/(10000 r), or no finite number) bounds no spike
// times: the run is refused in its own words before it allocates anything, so the
// estimate must not refuse it first as exabytes of spike times (it did, for Octave and
// Python, whose sample period reaches the estimate unchecked).
TEST(MemoryEstimate, ASamplePeriodTheRunRefusesCountsNoSpikeTimes) {
    EXPECT_GT(mostSpikeTimes(100000, 1e-5), 0u);
    const PopulationSettings valid = settingsOf(1, 1, 1);
    for (const double samplePeriod : {3e-5, 1.0, 1e300, std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(), -1e-5, 0.0}) {
        SCOPED_TRACE(samplePeriod);
        EXPECT_EQ(mostSpikeTimes(5000, samplePeriod), 0u);
        PopulationSettings s = valid;
        s.samplePeriod = samplePeriod;
        const MemoryNeed need = populationMemoryNeed(5000, 1, s);
        // 3 fibres of 5000 one-sample bins, their labels and a working set: megabytes.
        EXPECT_LT(need.total(), std::uint64_t{64} << 20);
        EXPECT_LE(need.results, populationMemoryNeed(5000, 1, valid).results);
    }
}

TEST(MemoryEstimate, ARunPastTheMemoryIsRefusedWithItsNumbersAndTheWaysOut) {
    // A million fibres of 1e5 samples: 1.2 TB of results.
    PopulationSettings s = settingsOf(1000000, 1, 4);
    s.cfs = {1000};
    s.engine = PopulationEngine::held;  // a working memory of a few blocks a thread
    const MemoryNeed need = populationMemoryNeed(100000, 1, s);
    const AvailableMemory room{4'000'000'000ull, "a test's limit"};
    const std::optional<std::string> refusal = memoryRefusal(need, room, "Use wider bins.");
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("the run needs about 1.2 TB of memory at its peak, more than the 4.0 GB available (a "
                            "test's limit): the results 1.2 TB (1000000 fibres of 100000 bins)"),
              std::string::npos)
        << *refusal;
    // The engine's working memory (populationWorkingBytes), with its thread count.
    EXPECT_NE(refusal->find("the threads' working memory 1.5 MB (4 threads)"), std::string::npos) << *refusal;
    EXPECT_EQ(refusal->substr(refusal->size() - 17), ". Use wider bins.") << *refusal;
    // The writer's own need is part of the sum and of the message.
    MemoryNeed writing = populationMemoryNeed(1000, 1, settingsOf(1, 1, 1));
    EXPECT_FALSE(memoryRefusal(writing, room, ""));
    writing.output = 5'000'000'000ull;
    const std::optional<std::string> writer = memoryRefusal(writing, room, "");
    ASSERT_TRUE(writer);
    EXPECT_NE(writer->find("writing the output 5.0 GB"), std::string::npos) << *writer;
}

TEST(MemoryEstimate, ALoneCallCountsItsDriveItsBuffersAndTheSoundItIsMadeFrom) {
    // 1 s at 100 kHz: the drive 800 kB, the call's buffers 45 B a sample, 300 spikes.
    const LoneMemoryNeed drive = loneCallMemoryNeed(100000, 1e-5);
    EXPECT_EQ(drive.drive, 800000u);
    EXPECT_EQ(drive.call, 4500000u);
    EXPECT_EQ(drive.spikes, 2400u);
    EXPECT_EQ(drive.making, 0u);
    EXPECT_EQ(drive.total(), 800000u + 4500000u + 2400u);
    // Made from 1 s of a sound held whole at 16 kHz (100 000 samples at the model's rate),
    // repeated 3 times: making it holds 16 000 + 100 000 doubles, less than the call; a
    // sound read block by block holds only the drive.
    const LoneMemoryNeed sound = loneCallMemoryNeed(300000, 1e-5, 16000, 100000);
    EXPECT_EQ(sound.making, 8u * (16000 + 100000));
    EXPECT_EQ(loneCallMemoryNeed(300000, 1e-5, 0, 100000).making, 8u * 100000);
    EXPECT_EQ(sound.total(), sound.drive + sound.call + sound.spikes);
    // Where making the drive is the larger (a long sound at a high rate, a drive made
    // at a low one), it is the peak.
    const LoneMemoryNeed made = loneCallMemoryNeed(1000, 1e-4, 4000000, 1000);
    EXPECT_EQ(made.total(), made.making);
    // A length no memory holds saturates instead of wrapping.
    EXPECT_EQ(loneCallMemoryNeed(std::numeric_limits<std::size_t>::max(), 1e-5).total(),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(MemoryEstimate, ALoneCallPastTheMemoryIsRefusedWithItsNumbersAndTheWaysOut) {
    const AvailableMemory room{4'000'000'000ull, "a test's limit"};
    // An hour at 100 kHz: 360 million samples, 19 GB.
    const LoneMemoryNeed hour = loneCallMemoryNeed(360'000'000, 1e-5);
    const std::optional<std::string> refusal = memoryRefusal(hour, room, "Give a shorter sound.");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal,
              "the run needs about 19 GB of memory at its peak, more than the 4.0 GB available (a test's limit): the "
              "model's call on a drive of 360000000 samples takes 16 GB (its copy of the drive, its outputs and "
              "working buffers), the drive 2.9 GB, the spike times 8.6 MB. Give a shorter sound.");
    // Making the drive is named when it is the peak.
    const std::optional<std::string> making =
        memoryRefusal(loneCallMemoryNeed(1000, 1e-4, 800'000'000, 1000), room, "");
    ASSERT_TRUE(making);
    EXPECT_NE(making->find("making the drive from the sound takes 6.4 GB (the sound read whole, and the drive made "
                           "from it), and then the model's call on a drive of 1000 samples"),
              std::string::npos)
        << *making;
    // What fits is not refused, to the byte.
    const LoneMemoryNeed minute = loneCallMemoryNeed(6'000'000, 1e-5);
    EXPECT_FALSE(memoryRefusal(minute, AvailableMemory{minute.total(), "exactly enough"}, ""));
    EXPECT_TRUE(memoryRefusal(minute, AvailableMemory{minute.total() - 1, "a byte short"}, ""));
}

TEST(MemoryEstimate, TheMachineTellsTheMemoryThereIs) {
    const std::optional<AvailableMemory> room = availableMemory();
    ASSERT_TRUE(room);  // Linux: MemAvailable at least
    EXPECT_GT(room->bytes, 0u);
    EXPECT_FALSE(room->source.empty());
    EXPECT_EQ(bytesText(999), "999 bytes");
    EXPECT_EQ(bytesText(1'500'000), "1.5 MB");
    EXPECT_EQ(bytesText(64'000'000'000ull), "64 GB");
}

}  // namespace
}  // namespace quorvex
