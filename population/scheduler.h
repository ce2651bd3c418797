// What a population's threads do next: the plan of a run's work, with no threads of its
// own. The engine's threads hold one lock around every call; the plan decides, they work.
//
// The work comes in groups (the fibres of one class at one CF, in slice order): a group's
// shared signals are made once (makeGroup), then its fibres run in batches of up to
// laneCount (runFibers). The plan holds the state every decision needs and nothing else:
// the groups whose signals are held and how far each has got, the next group to start,
// the fibres finished and handed to a sink, the lowest failing fibre and its error, and
// whether the run was stopped. next() is a pure function of that state and of the threads
// waiting for work; take() and the outcomes change it.
//
// The rules, in order:
//   - a stopped run gives no more work;
//   - the next group's signals are made first while fewer than heldGroups groups are held
//     (they take longest, and made ahead they keep fibres ready for every thread), and
//     only as far as its fibres could start: below the lowest failing fibre, and with a
//     sink inside the reorder window (its first fibre before handed + window);
//   - else the lowest fibre that may start (its group ready, below the failing fibre,
//     inside the window), with more of its group up to laneCount; but while other threads
//     wait for work the fibres that may start are shared out among them and this one, so
//     that no thread idles while another runs a batch alone; and at the run's end, once
//     the fibres left to start (made or not) are fewer than the threads take in full
//     batches, no batch is larger than their share per thread (rounded up), so that the
//     last batches shrink and every thread ends within about one batch of the others;
//   - a thread with nothing to take waits while work may still come (a group being made),
//     and is done once every fibre that may start has started.
// A group whose signals could not be made (a refusal, a stop) frees its place at once; a
// group ends, and frees its place, once every fibre of it that may start has ended.
// The run's error is the lowest failing fibre's, whatever the order the failures came in.
#pragma once

#include <cstddef>
#include <exception>
#include <limits>
#include <map>

#include "population/population.h"

namespace quorvex {

class PopulationScheduler {
public:
    struct Work {
        enum class Kind { makeGroup, runFibers, wait, done };
        Kind kind = Kind::wait;
        std::size_t group = 0;  // the group's first fibre, in the slice
        std::size_t first = 0;  // makeGroup: the group's first fibre; runFibers: the batch's
        std::size_t count = 0;  // makeGroup: the group's fibres; runFibers: the batch's
    };

    // The plan of the slice of `shape` (which must outlive it) for `threads` threads (at
    // least 1), holding at most heldGroups groups' signals at once (at least 1); with a
    // sink, at most `window` finished fibres wait for an earlier one to be handed over.
    PopulationScheduler(const PopulationShape& shape, std::size_t heldGroups, bool sinking, std::size_t window,
                        std::size_t threads = 1);

    // What a free thread does next while `waiting` other threads wait for work. Changes nothing.
    Work next(std::size_t waiting) const;
    // The thread takes `work` (next()'s, makeGroup or runFibers): the group is held and
    // being made, or the batch's fibres have started.
    void take(const Work& work);

    // The outcomes. A group's signals are made: its fibres may start.
    void groupMade(std::size_t group);
    // Its signals could not be made: its place is free (and its fibres start no more).
    void groupFailed(std::size_t group);
    // A batch taken ended: `finished` when its fibres ran to the end (else it failed or
    // was abandoned). True when its group ended with it: its place is free and its
    // signals may be reused.
    bool batchEnded(const Work& batch, bool finished);
    // The run fails at `fibre` with `error`: no fibre at or past it starts. The lowest
    // failing fibre's error is kept.
    void fail(std::size_t fibre, std::exception_ptr error);
    // Nothing more starts (a stop request, or a callback's failure).
    void stop();
    // With a sink: the fibre `handed()` was handed over (it had finished).
    void handedOver();

    std::size_t finished() const { return finished_; }  // fibres run to the end
    std::size_t handed() const { return handed_; }      // with a sink: fibres handed over, in order
    std::size_t heldGroups() const { return held_.size(); }
    bool stopped() const { return stopped_; }
    std::size_t failedFibre() const { return failedFibre_; }  // the slice's fibre count when none failed
    std::exception_ptr failure() const { return failure_; }

private:
    struct HeldGroup {
        bool ready = false;        // its signals are made
        std::size_t next = 0;      // its next fibre to start
        std::size_t end = 0;       // one past its last fibre in the slice
        std::size_t running = 0;   // its fibres started and not yet ended
    };
    // The end (exclusive) of what may start now: below the failing fibre, inside the window.
    std::size_t startLimit() const;
    std::size_t startable(const HeldGroup& group) const;
    // Fibres below startLimit() not started yet, in held groups and in groups not made.
    std::size_t leftToStart() const;
    bool over(const HeldGroup& group) const;

    const PopulationShape& shape_;
    std::size_t heldLimit_ = 1;
    bool sinking_ = false;
    std::size_t window_ = 0;
    std::size_t threads_ = 1;

    std::map<std::size_t, HeldGroup> held_;  // by the group's first fibre
    std::size_t nextGroup_ = 0;              // the first fibre of the next group to make
    std::size_t finished_ = 0;
    std::size_t handed_ = 0;
    std::size_t failedFibre_ = 0;
    std::exception_ptr failure_;
    bool stopped_ = false;
};

}  // namespace quorvex
