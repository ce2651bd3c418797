/*
 * Checks that reusing working memory changes neither what a caller reads nor what a run computes.
 * The first three tests drive the pool directly and watch which buffer comes back, its zero fill
 * and the held byte count. The fourth runs the gateway on hosts that share one pool and compares
 * the results with a fresh-memory run. The last raises a stop flag and expects host operations to
 * throw until it is cleared.
 */
#include "native/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gateway/gateway.h"
#include "native/demo_drive.h"
#include "native/native_host.h"
#include "native/quorvex_synapse.h"

namespace quorvex::native {
namespace {

TEST(BlockPool, AReusedBufferComesBackZeroFilled) {
    BlockPool pool;
    const std::size_t n = 3 * BlockPool::smallestKept;
    double* a = pool.take(n);
    std::fill(a, a + n, 7.5);
    pool.give(a);
    double* b = pool.take(n - 100);  // fits the kept buffer
    EXPECT_EQ(b, a) << "the kept buffer is reused";
    // Only the requested length is checked, because take() clears just that much; the 100 values
    // past it may still be 7.5.
    EXPECT_TRUE(std::all_of(b, b + n - 100, [](double v) { return v == 0.0; }));
    pool.give(b);
}

TEST(BlockPool, ReleasingTheKeptBuffersLeavesTheLentOnes) {
    BlockPool pool;
    const std::size_t n = 2 * BlockPool::smallestKept;
    double* kept = pool.take(n);
    // Taken before the first is given back, so the pool must hold two separate buffers.
    double* lent = pool.take(n);
    pool.give(kept);
    const std::size_t both = pool.heldBytes();
    pool.releaseKept();
    EXPECT_LT(pool.heldBytes(), both);
    EXPECT_GE(pool.heldBytes(), n * sizeof(double));  // the lent one is still held
    lent[n - 1] = 1.0;                                 // and still usable
    pool.give(lent);
    pool.releaseKept();
    EXPECT_EQ(pool.heldBytes(), 0u);
}

TEST(BlockPool, HoldsOneWorkingSetNotAnAccumulation) {
    BlockPool pool;
    const std::size_t n = 2 * BlockPool::smallestKept;
    // Runs whose buffers grow each time: a miss lets go of a kept buffer that is too small.
    std::size_t held = 0;
    // Run 8 leaves a capacity of 65536 + 8192 = 73728 doubles, exactly what run 9 asks for, so
    // growth misses through run 8 and then starts to hit.
    for (std::size_t run = 1; run <= 20; ++run) {
        double* x = pool.take(run * n);
        double* y = pool.take(run * n / 2);
        pool.give(x);
        pool.give(y);
        held = pool.heldBytes();
        EXPECT_LE(held, 2 * (run * n + run * n / 2) * sizeof(double)) << run;
    }
    // Small buffers are not kept.
    double* small = pool.take(10);
    pool.give(small);
    EXPECT_EQ(pool.heldBytes(), held);
}

TEST(BlockPool, RunsOnAPooledHostGiveTheFreshHostsResults) {
    const std::vector<double> stimulus = demoStimulus();
    const std::vector<double> px(stimulus.begin(), stimulus.begin() + 4000);
    FiberSettings settings;
    settings.quiet = true;
    settings.seed = 3;
    const FiberResult fresh = runFiber(px, settings);
    // Without spikes the comparison of spike times below would prove little.
    ASSERT_FALSE(fresh.spikeTimes.empty());
    // runFiber's host takes fresh memory; the same call through hosts sharing a pool,
    // twice, so that the second run gets the first one's buffers back.
    BlockPool pool;
    for (int run = 0; run < 2; ++run) {
        // A new host per pass restarts from seed 3; declared after the pool, it is destroyed
        // before it.
        NativeHost host(3, nullptr, &pool);
        const double numbers[] = {settings.cf, 1, settings.samplePeriod, 3, 1};
        const ArgumentView inputs[] = {{true, 1, px.size(), px.data()}, {true, 1, 1, &numbers[0]},
                                       {true, 1, 1, &numbers[1]},      {true, 1, 1, &numbers[2]},
                                       {true, 1, 1, &numbers[3]},      {true, 1, 1, &numbers[4]}};
        FiberTrace trace;
        const GatewayOutputs out = runGateway(host, 2, inputs, &trace, true);
        const std::span<const double> meanRate = host.values(out.meanRate), psth = host.values(out.psth);
        EXPECT_EQ(std::vector<double>(meanRate.begin(), meanRate.end()), fresh.meanRate);
        EXPECT_EQ(std::vector<double>(psth.begin(), psth.end()), fresh.psth);
        EXPECT_EQ(trace.spikeTimes, fresh.spikeTimes);
    }
    // Shows that the runs really drew on the pool; the equalities alone would also hold if the
    // host ignored it.
    EXPECT_GT(pool.heldBytes(), 0u);
}

TEST(NativeHostStop, ASetStopRequestEndsTheRunAtItsNextHostOperation) {
    std::atomic<bool> stop{true};
    BlockPool pool;
    NativeHost host(0, nullptr, &pool, &stop);
    // The unary plus turns each lambda into a plain function pointer, giving the list a single
    // element type.
    for (auto operation : {+[](NativeHost& h) { h.allocateBlock(10); }, +[](NativeHost& h) { h.createRow(10); }}) {
        try {
            operation(host);
            ADD_FAILURE() << "the operation went on after the stop";
        } catch (const HostError& error) {
            EXPECT_EQ(error.identifier(), interruptedIdentifier);
        }
    }
    // The same host works again once the flag is cleared, so a stop is not latched.
    stop = false;
    double* block = host.allocateBlock(10);
    EXPECT_EQ(block[9], 0.0);
    host.releaseBlock(block);
}

}  // namespace
}  // namespace quorvex::native
