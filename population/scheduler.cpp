/*
 * Hands out a run's work by comparing fibre numbers with one moving limit, set by the slice's end,
 * the lowest failure and the sink's window. A thread calls next() and then take() under one hold
 * of the lock, since next() reserves nothing and a second caller would get the same fibres. The
 * outcome it reports later moves the limit or frees a place, which can turn another thread's wait
 * into work.
 */
#include "population/scheduler.h"

#include <algorithm>

#include "synapse/double_lanes.h"

namespace quorvex {

// failedFibre_ starts at the slice's fibre count, so the limits need no separate case for a run
// without failures.
PopulationScheduler::PopulationScheduler(const PopulationShape& shape, std::size_t heldGroups, bool sinking,
                                         std::size_t window, std::size_t threads)
    : shape_(shape), heldLimit_(std::max<std::size_t>(heldGroups, 1)), sinking_(sinking), window_(window),
      threads_(std::max<std::size_t>(threads, 1)), failedFibre_(shape.fibers) {}

std::size_t PopulationScheduler::startLimit() const {
    // With a window of 3 and nothing handed over, fibres 0 to 2 may start; one handover lets fibre
    // 3 start.
    const std::size_t inWindow =
        sinking_ ? handed_ + window_ : std::numeric_limits<std::size_t>::max();
    return std::min({shape_.fibers, failedFibre_, inWindow});
}

std::size_t PopulationScheduler::startable(const HeldGroup& group) const {
    const std::size_t limit = std::min(group.end, startLimit());
    // A failure can lower the limit below fibres already started, and the unsigned subtraction
    // would then wrap.
    return limit > group.next ? limit - group.next : 0;
}

std::size_t PopulationScheduler::leftToStart() const {
    const std::size_t limit = startLimit();
    std::size_t left = nextGroup_ < limit ? limit - nextGroup_ : 0;
    for (const auto& [_, group] : held_) left += startable(group);
    return left;
}

bool PopulationScheduler::over(const HeldGroup& group) const {
    return group.ready && group.running == 0 && (group.next == group.end || group.next >= failedFibre_);
}

PopulationScheduler::Work PopulationScheduler::next(std::size_t waiting) const {
    if (stopped_) return {Work::Kind::done};
    const std::size_t limit = startLimit();
    if (nextGroup_ < limit && held_.size() < heldLimit_) {
        return {Work::Kind::makeGroup, nextGroup_, nextGroup_, shape_.groupEnd(nextGroup_) - nextGroup_};
    }
    // The lowest fibre that may start: the held groups are in fibre order, so the first
    // ready one with a fibre to start holds it.
    const auto lowest = std::find_if(held_.begin(), held_.end(),
                                     [&](const auto& entry) { return entry.second.ready && startable(entry.second) > 0; });
    if (lowest != held_.end()) {
        std::size_t ready = 0;  // fibres of ready groups that may start now
        for (const auto& [_, group] : held_) {
            if (group.ready) ready += startable(group);
        }
        // Six ready fibres and one waiting thread give (6 + 1) / 2 = 3.
        const std::size_t share = (ready + waiting) / (waiting + 1);  // rounded up
        const std::size_t left = leftToStart();
        // Nine fibres left for four threads give (9 + 3) / 4 = 3; the six then left give 2.
        const std::size_t endShare = (left + threads_ - 1) / threads_;  // rounded up
        const HeldGroup& group = lowest->second;
        const std::size_t batch = std::min({laneCount, startable(group), std::max<std::size_t>(1, share),
                                            std::max<std::size_t>(1, endShare)});
        return {Work::Kind::runFibers, lowest->first, group.next, batch};
    }
    // Nothing to take now: wait while more may come (a group being made, a window that
    // moves), done once every fibre that may ever start has started.
    const bool allStarted = nextGroup_ >= std::min(shape_.fibers, failedFibre_) &&
                            std::all_of(held_.begin(), held_.end(), [&](const auto& entry) {
                                return entry.second.next == entry.second.end || entry.second.next >= failedFibre_;
                            });
    return {allStarted ? Work::Kind::done : Work::Kind::wait};
}

void PopulationScheduler::take(const Work& work) {
    if (work.kind == Work::Kind::makeGroup) {
        held_.emplace(work.group, HeldGroup{false, work.first, work.first + work.count, 0});
        nextGroup_ = work.first + work.count;
    } else if (work.kind == Work::Kind::runFibers) {
        HeldGroup& group = held_.at(work.group);
        group.next += work.count;
        group.running += work.count;
    }
}

void PopulationScheduler::groupMade(std::size_t group) { held_.at(group).ready = true; }

// nextGroup_ already lies past this group, so it is not offered again.
void PopulationScheduler::groupFailed(std::size_t group) { held_.erase(group); }

bool PopulationScheduler::batchEnded(const Work& batch, bool finished) {
    if (finished) finished_ += batch.count;
    const auto at = held_.find(batch.group);
    at->second.running -= batch.count;
    // A batch's failure has to reach fail() before this: over() reads failedFibre_, and a group
    // with unstarted fibres past the failure would otherwise stay held.
    if (!over(at->second)) return false;
    held_.erase(at);
    return true;
}

void PopulationScheduler::fail(std::size_t fibre, std::exception_ptr error) {
    // Strictly lower, so a second failure at the same fibre keeps the first error.
    if (fibre < failedFibre_) {
        failedFibre_ = fibre;
        failure_ = std::move(error);
    }
}

void PopulationScheduler::stop() { stopped_ = true; }

void PopulationScheduler::handedOver() { ++handed_; }

}  // namespace quorvex
