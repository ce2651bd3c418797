// The scheduler's decisions, first one at a time, then over whole runs of fake work played
// out by simulated threads in many interleavings (no real threads: every run is the same
// on any machine).
#include "population/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "synapse/double_lanes.h"

namespace quorvex {
namespace {

using Work = PopulationScheduler::Work;
using Kind = Work::Kind;

PopulationShape shapeOf(std::size_t cfs, std::array<std::int64_t, 3> perClass, std::size_t first = 0,
                        std::size_t count = std::numeric_limits<std::size_t>::max()) {
    PopulationSettings s;
    s.cfs.assign(cfs, 1000.0);
    s.fibersPerClass = perClass;
    s.firstFiber = first;
    s.fiberCount = count;
    s.threads = 1;
    return populationShape(s, 100);
}

std::string kindName(Kind kind) {
    switch (kind) {
    case Kind::makeGroup: return "makeGroup";
    case Kind::runFibers: return "runFibers";
    case Kind::wait: return "wait";
    case Kind::done: return "done";
    }
    return "?";
}

void expectWork(const Work& work, Kind kind, std::size_t group = 0, std::size_t first = 0, std::size_t count = 0) {
    EXPECT_EQ(kindName(work.kind), kindName(kind));
    if (kind == Kind::makeGroup || kind == Kind::runFibers) {
        EXPECT_EQ(work.group, group);
        EXPECT_EQ(work.first, first);
        EXPECT_EQ(work.count, count);
    }
}

// next() and take() in one, as a thread does.
Work takeNext(PopulationScheduler& plan, std::size_t waiting = 0) {
    const Work work = plan.next(waiting);
    plan.take(work);
    return work;
}

TEST(PopulationScheduler, MakesGroupsAheadUpToTheLimitThenRunsTheLowestReadyFibres) {
    const PopulationShape shape = shapeOf(2, {0, 3, 6});  // groups [0, 3), [3, 9), [9, 12), [12, 18)
    PopulationScheduler plan(shape, 3, false, 0);
    expectWork(takeNext(plan), Kind::makeGroup, 0, 0, 3);
    expectWork(takeNext(plan), Kind::makeGroup, 3, 3, 6);
    expectWork(takeNext(plan), Kind::makeGroup, 9, 9, 3);
    EXPECT_EQ(plan.heldGroups(), 3u);
    // Three groups held, none ready: a free thread waits.
    expectWork(plan.next(0), Kind::wait);
    // A later group ready first runs first; the lowest ready fibre is always taken.
    plan.groupMade(3);
    expectWork(takeNext(plan), Kind::runFibers, 3, 3, 4);
    plan.groupMade(0);
    expectWork(takeNext(plan), Kind::runFibers, 0, 0, 3);
    expectWork(takeNext(plan), Kind::runFibers, 3, 7, 2);
    expectWork(plan.next(0), Kind::wait);  // the third group is still being made
    // The first group ends with its only batch: its place goes to the last group.
    EXPECT_TRUE(plan.batchEnded({Kind::runFibers, 0, 0, 3}, true));
    expectWork(takeNext(plan), Kind::makeGroup, 12, 12, 6);
    EXPECT_FALSE(plan.batchEnded({Kind::runFibers, 3, 3, 4}, true));
    EXPECT_TRUE(plan.batchEnded({Kind::runFibers, 3, 7, 2}, true));
    EXPECT_EQ(plan.finished(), 9u);
    plan.groupMade(9);
    plan.groupMade(12);
    expectWork(takeNext(plan), Kind::runFibers, 9, 9, 3);
    expectWork(takeNext(plan), Kind::runFibers, 12, 12, 4);
    expectWork(takeNext(plan), Kind::runFibers, 12, 16, 2);
    // Every fibre has started: a free thread is done, whatever is still running.
    expectWork(plan.next(0), Kind::done);
}

// A thread takes a whole batch only while no other thread waits for work; otherwise its
// share of the fibres that may start (rounded up), at least one.
TEST(PopulationScheduler, ShareOutTheFibresThatMayStartAmongTheThreadsThatWait) {
    struct Case {
        std::array<std::int64_t, 3> perClass;  // one CF; every group held and ready
        std::size_t waiting;
        std::size_t first, count;  // the batch taken
    };
    for (const Case c : {Case{{0, 0, 9}, 0, 0, 4}, Case{{0, 0, 9}, 1, 0, 4}, Case{{0, 0, 6}, 1, 0, 3},
                         Case{{0, 0, 6}, 2, 0, 2}, Case{{0, 0, 6}, 7, 0, 1}, Case{{0, 0, 3}, 0, 0, 3},
                         Case{{2, 0, 6}, 1, 0, 2}, Case{{2, 0, 6}, 3, 0, 2}, Case{{2, 0, 6}, 4, 0, 2},
                         Case{{2, 0, 6}, 7, 0, 1}, Case{{1, 1, 1}, 2, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.perClass[0]) + "," + std::to_string(c.perClass[2]) + " waiting " +
                     std::to_string(c.waiting));
        const PopulationShape shape = shapeOf(1, c.perClass);
        PopulationScheduler plan(shape, 3, false, 0);
        for (Work work = plan.next(0); work.kind == Kind::makeGroup; work = plan.next(0)) {
            plan.take(work);
            plan.groupMade(work.group);
        }
        const Work batch = plan.next(c.waiting);
        expectWork(batch, Kind::runFibers, 0, c.first, c.count);
    }
}

// At the run's end the fibres left to start, in held groups and in groups not made yet,
// are shared out among all the threads: no batch is larger than that share (rounded up),
// so the last batches shrink. Each thread takes its batch with no other thread waiting.
TEST(PopulationScheduler, AtTheRunsEndTheLastFibresAreSharedAmongAllThreads) {
    struct Case {
        const char* what;
        std::size_t cfs;
        std::array<std::int64_t, 3> perClass;
        std::size_t threads, heldGroups;
        std::vector<std::size_t> batches;  // the sizes of the batches taken one after another
    };
    const Case cases[] = {
        {"one thread takes full batches", 1, {0, 0, 9}, 1, 1, {4, 4, 1}},
        {"four threads share nine fibres", 1, {0, 0, 9}, 4, 1, {3, 2, 1, 1, 1, 1}},
        {"two threads share nine fibres", 1, {0, 0, 9}, 2, 1, {4, 3, 1, 1}},
        {"fifteen threads share twenty fibres", 1, {0, 0, 20}, 15, 1, {2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // 12 fibres left, 6 of them in a group not made: a share of 3, not a full batch.
        {"a group not made yet counts", 2, {0, 0, 6}, 4, 1, {3, 3}},
        // Far from the end: full batches.
        {"many fibres left", 3, {0, 0, 9}, 2, 3, {4, 4, 1, 4, 4, 1, 4, 3, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PopulationShape shape = shapeOf(c.cfs, c.perClass);
        PopulationScheduler plan(shape, c.heldGroups, false, 0, c.threads);
        std::vector<std::size_t> batches;
        for (Work work = plan.next(0); work.kind != Kind::done && work.kind != Kind::wait; work = plan.next(0)) {
            plan.take(work);
            if (work.kind == Kind::makeGroup) {
                plan.groupMade(work.group);
            } else {
                batches.push_back(work.count);
            }
        }
        EXPECT_EQ(batches, c.batches);
    }
}

TEST(PopulationScheduler, WithASinkNothingStartsPastTheReorderWindow) {
    const PopulationShape shape = shapeOf(2, {0, 0, 6});
    PopulationScheduler plan(shape, 3, true, 3);
    expectWork(takeNext(plan), Kind::makeGroup, 0, 0, 6);
    // The next group's first fibre, 6, lies past fibre 0 + a window of 3: not made yet.
    expectWork(plan.next(0), Kind::wait);
    plan.groupMade(0);
    expectWork(takeNext(plan), Kind::runFibers, 0, 0, 3);
    expectWork(plan.next(0), Kind::wait);
    EXPECT_FALSE(plan.batchEnded({Kind::runFibers, 0, 0, 3}, true));
    expectWork(plan.next(0), Kind::wait);  // finished, but not handed over yet
    plan.handedOver();
    expectWork(takeNext(plan), Kind::runFibers, 0, 3, 1);
    plan.handedOver();
    plan.handedOver();
    expectWork(takeNext(plan), Kind::runFibers, 0, 4, 2);
    EXPECT_EQ(plan.handed(), 3u);
    // Fibre 6 is inside the window once fibre 3 is handed over.
    expectWork(plan.next(0), Kind::wait);
    plan.handedOver();
    expectWork(takeNext(plan), Kind::makeGroup, 6, 6, 6);
}

TEST(PopulationScheduler, AFailureStopsOnlyTheWorkPastItAndTheLowestOneIsKept) {
    const PopulationShape shape = shapeOf(3, {0, 0, 6});  // groups at 0, 6, 12
    PopulationScheduler plan(shape, 3, false, 0);
    expectWork(takeNext(plan), Kind::makeGroup, 0, 0, 6);
    expectWork(takeNext(plan), Kind::makeGroup, 6, 6, 6);
    expectWork(takeNext(plan), Kind::makeGroup, 12, 12, 6);
    // The last group fails first; the first group's fibres go on, the failure is kept.
    const auto late = std::make_exception_ptr(std::runtime_error("group 12"));
    plan.fail(12, late);
    plan.groupFailed(12);
    EXPECT_EQ(plan.heldGroups(), 2u);  // its place is free at once
    EXPECT_EQ(plan.failure(), late);
    plan.groupMade(0);
    expectWork(takeNext(plan), Kind::runFibers, 0, 0, 4);
    // A lower failure, in the second group's fibres, replaces it; a higher one does not.
    const auto low = std::make_exception_ptr(std::runtime_error("fibre 8"));
    plan.fail(8, low);
    plan.fail(9, std::make_exception_ptr(std::runtime_error("fibre 9")));
    EXPECT_EQ(plan.failure(), low);
    EXPECT_EQ(plan.failedFibre(), 8u);
    plan.groupMade(6);
    expectWork(takeNext(plan), Kind::runFibers, 0, 4, 2);
    expectWork(takeNext(plan), Kind::runFibers, 6, 6, 2);  // fibres 6 and 7, before the failure
    expectWork(plan.next(0), Kind::done);
    // The second group ends when its batch below the failure ends.
    EXPECT_TRUE(plan.batchEnded({Kind::runFibers, 6, 6, 2}, true));
    EXPECT_FALSE(plan.batchEnded({Kind::runFibers, 0, 0, 4}, true));
    EXPECT_TRUE(plan.batchEnded({Kind::runFibers, 0, 4, 2}, true));
    EXPECT_EQ(plan.heldGroups(), 0u);
    EXPECT_EQ(plan.finished(), 8u);
}

TEST(PopulationScheduler, AFailedGroupFreesItsPlaceAndAStopEndsEveryThreadsWork) {
    const PopulationShape shape = shapeOf(2, {0, 0, 2});
    PopulationScheduler plan(shape, 1, false, 0);
    expectWork(takeNext(plan), Kind::makeGroup, 0, 0, 2);
    expectWork(plan.next(0), Kind::wait);  // one group at a time
    plan.fail(0, std::make_exception_ptr(std::runtime_error("no drive")));
    plan.groupFailed(0);
    EXPECT_EQ(plan.heldGroups(), 0u);
    expectWork(plan.next(0), Kind::done);  // nothing past the failure starts

    PopulationScheduler stopped(shape, 1, false, 0);
    expectWork(takeNext(stopped), Kind::makeGroup, 0, 0, 2);
    stopped.groupMade(0);
    stopped.stop();
    EXPECT_TRUE(stopped.stopped());
    expectWork(stopped.next(0), Kind::done);
    EXPECT_FALSE(stopped.failure());
}

// Whole runs of fake work: `threads` simulated threads take what the plan gives them and
// end it some steps later, in an order drawn from `seed`, as real threads would in one
// interleaving or another. Groups in `failingGroups` fail to be made and batches holding a
// fibre of `failingFibres` fail; with a sink, the finished fibres are handed over in order
// whenever the draw picks the calling thread. After `stopAfter` steps the run is stopped.
struct FakeRun {
    std::size_t threads = 1;
    std::size_t heldGroups = 1;
    std::optional<std::size_t> window;  // with a sink
    std::set<std::size_t> failingGroups, failingFibres;
    std::size_t stopAfter = std::numeric_limits<std::size_t>::max();
};

struct FakeOutcome {
    std::vector<int> runs;            // per fibre: how often it ran to its end
    std::vector<std::size_t> handed;  // fibres handed over, in order
    std::size_t failedFibre = 0;
    std::string failure;
};

FakeOutcome play(const PopulationShape& shape, const FakeRun& run, std::uint64_t seed) {
    PopulationScheduler plan(shape, run.heldGroups, run.window.has_value(), run.window.value_or(0));
    std::uint64_t state = seed * 2862933555777941757ULL + 3037000493ULL;
    const auto draw = [&state](std::size_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state >> 33) % n);
    };
    enum class Thread { free, waiting, working, gone };
    std::vector<Thread> threads(run.threads, Thread::free);
    std::vector<Work> doing(run.threads);
    FakeOutcome outcome;
    outcome.runs.assign(shape.fibers, 0);
    std::set<std::size_t> finishedNotHanded;
    const auto wakeAll = [&] {
        for (Thread& t : threads) {
            if (t == Thread::waiting) t = Thread::free;
        }
    };
    std::size_t steps = 0;
    for (;;) {
        if (std::all_of(threads.begin(), threads.end(), [](Thread t) { return t == Thread::gone; })) break;
        EXPECT_LT(++steps, 100000u) << "the run does not end";
        if (steps >= 100000u) break;
        if (steps == run.stopAfter) {
            plan.stop();
            wakeAll();
        }
        const std::size_t pick = draw(run.threads + 1);
        if (pick == run.threads) {  // the calling thread hands over what it can
            bool moved = false;
            while (run.window && finishedNotHanded.count(plan.handed()) != 0) {
                finishedNotHanded.erase(plan.handed());
                outcome.handed.push_back(plan.handed());
                plan.handedOver();
                moved = true;
            }
            if (moved) wakeAll();
            continue;
        }
        Thread& thread = threads[pick];
        Work& work = doing[pick];
        if (thread == Thread::free) {
            const auto waiting = static_cast<std::size_t>(std::count(threads.begin(), threads.end(), Thread::waiting));
            work = plan.next(waiting);
            if (work.kind == Kind::done) {
                thread = Thread::gone;
                wakeAll();
            } else if (work.kind == Kind::wait) {
                thread = Thread::waiting;
            } else {
                // What a decision may never give.
                EXPECT_LT(plan.heldGroups(), run.heldGroups + (work.kind == Kind::makeGroup ? 0 : 1));
                EXPECT_LT(work.first, plan.failedFibre());
                if (run.window) {
                    const std::size_t last = work.kind == Kind::runFibers ? work.first + work.count - 1 : work.first;
                    EXPECT_LT(last, plan.handed() + *run.window);
                }
                if (work.kind == Kind::runFibers) {
                    EXPECT_GE(work.count, 1u);
                    EXPECT_LE(work.count, laneCount);
                    EXPECT_LE(work.first + work.count, shape.groupEnd(work.group));
                }
                plan.take(work);
                thread = Thread::working;
            }
        } else if (thread == Thread::working) {
            if (work.kind == Kind::makeGroup) {
                if (run.failingGroups.count(work.group) != 0) {
                    plan.fail(work.group, std::make_exception_ptr(std::runtime_error(std::to_string(work.group))));
                    plan.groupFailed(work.group);
                } else {
                    plan.groupMade(work.group);
                }
            } else {
                bool fails = false;
                for (std::size_t f = work.first; f < work.first + work.count; ++f) fails |= run.failingFibres.count(f) != 0;
                if (fails) plan.fail(work.first, std::make_exception_ptr(std::runtime_error(std::to_string(work.first))));
                for (std::size_t f = work.first; !fails && f < work.first + work.count; ++f) {
                    ++outcome.runs[f];
                    if (run.window) finishedNotHanded.insert(f);
                }
                plan.batchEnded(work, !fails);
            }
            thread = Thread::free;
            wakeAll();
        }
    }
    outcome.failedFibre = plan.failedFibre();
    if (plan.failure()) {
        try {
            std::rethrow_exception(plan.failure());
        } catch (const std::runtime_error& error) {
            outcome.failure = error.what();
        }
    }
    if (!plan.stopped() && !plan.failure()) {
        EXPECT_EQ(plan.heldGroups(), 0u) << "every group's place is freed by the end";
    }
    return outcome;
}

struct FakeCase {
    const char* what;
    std::size_t cfs;
    std::array<std::int64_t, 3> perClass;
    std::size_t first, count;
    FakeRun run;
};

class PopulationSchedulerRuns : public ::testing::TestWithParam<FakeCase> {};

// Without failures or stops every fibre of the slice runs once, with a sink every one is
// handed over in order, in every interleaving of every thread count.
TEST_P(PopulationSchedulerRuns, EveryFibreRunsOnceInEveryInterleaving) {
    const FakeCase c = GetParam();
    const PopulationShape shape = shapeOf(c.cfs, c.perClass, c.first, c.count);
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        const FakeOutcome outcome = play(shape, c.run, seed);
        EXPECT_EQ(outcome.runs, std::vector<int>(shape.fibers, 1));
        EXPECT_EQ(outcome.failure, "");
        if (c.run.window) {
            // The calling thread may not have handed the last fibres over when the workers
            // are gone (the engine hands them over after): those it did are in order.
            for (std::size_t i = 0; i < outcome.handed.size(); ++i) EXPECT_EQ(outcome.handed[i], i);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ThreadsGroupsWindows, PopulationSchedulerRuns,
    ::testing::Values(FakeCase{"one thread", 3, {2, 0, 5}, 0, 1000, {1, 1, {}, {}, {}}},
                      FakeCase{"four threads", 5, {1, 3, 9}, 0, 1000, {4, 5, {}, {}, {}}},
                      FakeCase{"more threads than fibres", 2, {1, 1, 1}, 0, 1000, {9, 10, {}, {}, {}}},
                      FakeCase{"a slice across groups", 4, {3, 3, 3}, 5, 17, {3, 4, {}, {}, {}}},
                      FakeCase{"a sink", 4, {2, 0, 7}, 0, 1000, {4, 5, 3, {}, {}}},
                      FakeCase{"a sink of window 1", 3, {0, 5, 0}, 0, 1000, {3, 4, 1, {}, {}}},
                      FakeCase{"a sink with a slice", 6, {4, 4, 4}, 7, 50, {6, 7, 24, {}, {}}}),
    [](const ::testing::TestParamInfo<FakeCase>& param) {
        std::string name = param.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Runs of fake work in time: each batch takes one unit per fibre, a group's signals none,
// and a free thread takes work as soon as it is free (the lowest thread first among those
// free at the same moment). The run's end: no thread idles while fibres remain to start,
// so the last thread ends within one unit of the ideal time (every fibre's unit spread
// evenly over the threads), and all threads end within about one batch of each other.
TEST(PopulationSchedulerRuns, AllThreadsEndTogether) {
    struct Case {
        std::size_t cfs;
        std::array<std::int64_t, 3> perClass;
        std::size_t threads;
    };
    for (const Case c : {Case{1, {0, 0, 20}, 15}, Case{10, {20, 20, 20}, 15}, Case{3, {1, 1, 1}, 4},
                         Case{7, {5, 5, 20}, 8}, Case{2, {0, 3, 9}, 3}, Case{1, {0, 0, 9}, 16}}) {
        SCOPED_TRACE(std::to_string(c.cfs) + " CFs, " + std::to_string(c.threads) + " threads");
        const PopulationShape shape = shapeOf(c.cfs, c.perClass);
        PopulationScheduler plan(shape, c.threads + 1, false, 0, c.threads);
        constexpr double never = 1e300;
        std::vector<double> freeAt(c.threads, 0.0), endedAt(c.threads, 0.0);
        std::vector<Work> doing(c.threads);
        std::vector<bool> gone(c.threads, false), working(c.threads, false);
        std::size_t waiting = 0;
        for (std::size_t steps = 0; steps < 100000; ++steps) {
            std::size_t t = c.threads;
            for (std::size_t i = 0; i < c.threads; ++i) {
                if (!gone[i] && (t == c.threads || freeAt[i] < freeAt[t])) t = i;
            }
            if (t == c.threads) break;
            ASSERT_LT(freeAt[t], never) << "every thread waits";
            const double now = freeAt[t];
            if (working[t]) {
                working[t] = false;
                if (doing[t].kind == Kind::makeGroup) {
                    plan.groupMade(doing[t].group);
                } else {
                    plan.batchEnded(doing[t], true);
                    endedAt[t] = now;
                }
                for (std::size_t i = 0; i < c.threads; ++i) {
                    if (!gone[i] && freeAt[i] == never) {
                        freeAt[i] = now;
                        --waiting;
                    }
                }
            }
            const Work work = plan.next(waiting);
            if (work.kind == Kind::done) {
                gone[t] = true;
            } else if (work.kind == Kind::wait) {
                freeAt[t] = never;
                ++waiting;
            } else {
                plan.take(work);
                doing[t] = work;
                working[t] = true;
                freeAt[t] = now + (work.kind == Kind::runFibers ? static_cast<double>(work.count) : 0.0);
            }
        }
        ASSERT_EQ(plan.finished(), shape.fibers);
        const double ideal = std::ceil(static_cast<double>(shape.fibers) / static_cast<double>(c.threads));
        const double last = *std::max_element(endedAt.begin(), endedAt.end());
        EXPECT_LE(last, ideal + 1);
        for (std::size_t i = 0; i < c.threads; ++i) {
            if (endedAt[i] > 0) {
                EXPECT_GE(endedAt[i], last - 2) << "thread " << i << " ended early";
            }
        }
    }
}

// The run's failure is the lowest failing fibre's, whatever the threads and the order
// the failures come in; every fibre before it runs to its end, the failing one never (and
// those past it only if they had started before a failure below them was known).
TEST(PopulationSchedulerRuns, TheLowestFailureWinsWhateverTheThreads) {
    const PopulationShape shape = shapeOf(6, {0, 2, 3});  // groups of 2 and 3: [0,2) [2,5) [5,7) ...
    struct Failures {
        std::set<std::size_t> groups, fibres;
        std::size_t lowest;
    };
    for (const Failures& failures : {Failures{{10, 22}, {}, 10}, Failures{{22}, {2}, 2}, Failures{{5}, {27}, 5},
                                    Failures{{}, {0}, 0}}) {
        for (const std::size_t threads : {1u, 2u, 4u, 8u}) {
            for (std::uint64_t seed = 1; seed <= 20; ++seed) {
                SCOPED_TRACE(std::to_string(failures.lowest) + " threads " + std::to_string(threads) + " seed " +
                             std::to_string(seed));
                FakeRun run{threads, threads > 1 ? threads + 1 : 1, {}, failures.groups, failures.fibres};
                const FakeOutcome outcome = play(shape, run, seed);
                EXPECT_EQ(outcome.failedFibre, failures.lowest);
                EXPECT_EQ(outcome.failure, std::to_string(failures.lowest));
                for (std::size_t f = 0; f < shape.fibers; ++f) {
                    if (f < failures.lowest) {
                        EXPECT_EQ(outcome.runs[f], 1) << f;
                    } else {
                        EXPECT_LE(outcome.runs[f], f == failures.lowest ? 0 : 1) << f;
                    }
                }
            }
        }
    }
}

// A stop at any step ends every thread's work: no thread is left waiting, nothing runs twice.
TEST(PopulationSchedulerRuns, AStopAtAnyStepEndsTheRun) {
    const PopulationShape shape = shapeOf(4, {1, 2, 3});
    for (const std::size_t stopAfter : {1u, 5u, 20u, 60u}) {
        for (std::uint64_t seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(std::to_string(stopAfter) + " seed " + std::to_string(seed));
            FakeRun run{4, 5, 6, {}, {}, stopAfter};
            const FakeOutcome outcome = play(shape, run, seed);
            EXPECT_TRUE(std::all_of(outcome.runs.begin(), outcome.runs.end(), [](int n) { return n <= 1; }));
        }
    }
}

}  // namespace
}  // namespace quorvex
