// The interpolation from the low rate back to the input rate, as a stage.
//
// Input-rate position i * upFactor + j (j < upFactor) lies on the interval of low-rate
// value i and takes lowOut[i] + j * (lowOut[i + 1] - lowOut[i]) / upFactor; the last
// low-rate value opens no interval and holds from its own position on: positions after
// the last interval take the last low-rate value (`none` when there is none at all).
//
// Parameters: upFactor, the number of low-rate values (lowCount) and the first position
// the stage gives (the lead-in it drops, so that output m belongs to drive sample m);
// state: the next position. process() gives the next positions in order, a block at a
// time, for any value that adds, subtracts and scales like a double: one run's double, or
// lanes of several runs on the same positions, each lane what its run alone gives. Any
// split into blocks gives the same values, bit for bit: each position stands on its own.
#pragma once

#include <cstddef>

namespace quorvex {

class Interpolation {
public:
    Interpolation(std::size_t upFactor, std::size_t lowCount, std::size_t firstPosition)
        : upFactor_(upFactor), lowCount_(lowCount), first_(firstPosition), position_(firstPosition) {}
    void reset() { position_ = first_; }

    // The low-rate values the next `count` positions (count >= 1) read, [first, last):
    // from the interval of the first position to the value after the last position's, or
    // the last value alone past the intervals.
    struct Reach {
        std::size_t first, last;
    };
    Reach reach(std::size_t count) const {
        const std::size_t first = position_ / upFactor_;
        const std::size_t last = (position_ + count - 1) / upFactor_ + 2;
        return {first < lowCount_ ? first : (lowCount_ > 0 ? lowCount_ - 1 : 0), last < lowCount_ ? last : lowCount_};
    }

    // The next `count` positions: lowOut(i) gives low-rate value i (of those reach(count)
    // names), emit(m, value) takes the block's position m, m = 0 .. count - 1 in order.
    template <typename Value, typename LowOut, typename Emit>
    void process(const LowOut& lowOut, std::size_t count, const Value& none, Emit&& emit) {
        const double upFactorValue = static_cast<double>(upFactor_);
        const std::size_t firstPosition = position_;
        const std::size_t endPosition = firstPosition + count;
        std::size_t written = firstPosition;  // positions before this one are done
        for (std::size_t i = firstPosition / upFactor_; i + 1 < lowCount_; ++i) {
            const std::size_t start = i * upFactor_;
            if (start >= endPosition) {
                break;
            }
            const Value value = lowOut(i);
            const Value interpStep = (lowOut(i + 1) - value) / upFactorValue;
            const std::size_t to = start + upFactor_ < endPosition ? start + upFactor_ : endPosition;
            for (std::size_t position = start > firstPosition ? start : firstPosition; position < to; ++position) {
                emit(position - firstPosition, value + static_cast<double>(position - start) * interpStep);
            }
            written = written > to ? written : to;
        }
        if (written < endPosition) {
            const Value held = lowCount_ == 0 ? none : lowOut(lowCount_ - 1);
            for (std::size_t position = written; position < endPosition; ++position) {
                emit(position - firstPosition, held);
            }
        }
        position_ = endPosition;
    }

    // The next position, counted on the grid that includes the lead-in.
    std::size_t position() const { return position_; }

private:
    std::size_t upFactor_, lowCount_, first_;
    std::size_t position_;
};

}  // namespace quorvex
