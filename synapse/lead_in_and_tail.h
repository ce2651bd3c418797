// The exponential stage's output as the rate reduction reads it.
//
// The rate reduction's filter reaches before the first output and past the last, so the
// output stands between a lead-in and a tail: positions 0 .. delaySamples - 1 take the
// first rate, positions delaySamples .. delaySamples + n - 1 the n rates of the drive,
// and every later position the last rate. The stage makes these
// positions in order, block by block, running the exponential stage on the drive as
// the positions reach it; a whole row is one long block, a streamed window many. The
// drive is a row held whole, or a source that writes its samples in order as the
// positions reach them, so that no more of it than a block is ever held.
//
// A drive so large that a release rate passes the largest double is caught here, at
// the first such sample: it is the drive's fault, not that of the stages after this one.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "synapse/exponential_stage.h"

namespace quorvex {

// Writes the drive's next out.size() samples: called with the drive's samples in order,
// driveLength of them in all.
using DriveSource = std::function<void(std::span<double> out)>;

class LeadInAndTail {
public:
    // px: the drive (at least one sample), read as the positions reach it; it must
    // outlive the stage.
    LeadInAndTail(const ExponentialStage& stage, std::span<const double> px, std::size_t delaySamples);
    // The drive's driveLength samples (at least one) from `source`.
    LeadInAndTail(const ExponentialStage& stage, std::size_t driveLength, DriveSource source, std::size_t delaySamples);
    // Back to the first position (a drive held whole only: a source is read once).
    void reset();
    // The next out.size() positions (the tail goes on as far as asked). When a release
    // rate is not finite, returns its drive sample (from 0) and the stage must not be
    // used again; returns nothing otherwise.
    std::optional<std::size_t> process(std::span<double> out);
    // Positions made so far.
    std::size_t done() const { return done_; }
    // The drive's value at the sample process() reported.
    double driveValue(std::size_t sample) const;

private:
    ExponentialStage stage_;
    std::span<const double> px_;
    DriveSource source_;
    std::vector<double> block_;  // with a source: the samples last read, from drive sample blockStart_
    std::size_t blockStart_ = 0;
    std::size_t driveLength_;
    std::size_t delaySamples_;
    std::size_t done_ = 0;   // positions made
    std::size_t rates_ = 0;  // drive samples through the exponential stage
    double first_ = 0.0;
    double last_ = 0.0;
};

}  // namespace quorvex
