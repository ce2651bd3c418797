// The synapse model from drive to synapse output rate.
//
// runSynapse takes the noise from "ffGn", runs the exponential stage over all
// repetitions at the input rate, surrounds the result with a lead-in of its first value
// and a tail of its last, brings it down to the low rate with "resample", runs the
// power-law stage there, interpolates linearly back to the input rate and drops the
// lead-in again, so that synOut[m] belongs to px[m].
//
// Memory: besides synOut, one block at the low rate and the host arrays of the two
// calls (the row handed to "resample", which also holds the exponential stage's output,
// and the two results).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fiber/fiber_config.h"
#include "host/host.h"

namespace quorvex {

// A drive so large that the exponential stage's release rate passes the largest double
// is the drive's fault, not that of the functions called after the stage: the refusal
// names px's sample (from 0 here, from 1 in the words) and its value.
inline constexpr std::string_view overflowIdentifier = "quorvex:px:overflow";
std::string overflowRefusal(std::size_t sample, double value);

// The refusal of a called function's result that the model cannot use: "resample must
// return a real double array of at least 2500 finite values.\n" (identifier
// quorvex:<name>:badResult).
std::string badResultRefusal(std::string_view name, std::int64_t needed);

// Linear interpolation from the low rate back to the input rate. Input-rate position
// i * upFactor + j (j < upFactor) lies on the interval of low-rate sample i and takes
// lowOut[i] + j * (lowOut[i + 1] - lowOut[i]) / upFactor; the last low-rate sample
// opens no interval and holds from its own position on: positions after the last
// interval take the last low-rate value (0 when lowOut is empty). out[m] receives
// position firstPosition + m.
void interpolateToInputRate(std::span<const double> lowOut, std::size_t upFactor, std::size_t firstPosition,
                            std::span<double> out);

// The same, from a window of lowOut: window holds lowOut[windowStart ..
// windowStart + window.size() - 1] of a lowOut of lowCount values, and must hold every
// value the positions read (lowOut[firstPosition / upFactor] up to lowOut[lastPosition /
// upFactor + 1], or the last value when that lies past it).
void interpolateToInputRate(std::span<const double> window, std::size_t windowStart, std::size_t lowCount,
                            std::size_t upFactor, std::size_t firstPosition, std::span<double> out);

// The same interpolation for any value that adds, subtracts and scales like a double
// (a double, or lanes of several runs on the same positions, each lane what its run
// alone gives): lowOut(i) gives low-rate value i, emit(m, value) takes position
// firstPosition + m for m = 0 .. count - 1 in increasing order, and `none` stands for
// the value held when there is no low-rate value at all.
template <typename Value, typename LowOut, typename Emit>
void interpolateLinearly(const LowOut& lowOut, std::size_t lowCount, std::size_t upFactor, std::size_t firstPosition,
                         std::size_t count, const Value& none, Emit&& emit) {
    // Each interval starts exactly on its low-rate value; the last low-rate value opens
    // none and holds from its own position on (which only the output of a run whose
    // upFactor exceeds its lead-in reaches). Without any low-rate value the rest is none.
    const double upFactorValue = static_cast<double>(upFactor);
    const std::size_t endPosition = firstPosition + count;
    std::size_t written = firstPosition;  // positions before this one are done
    for (std::size_t i = firstPosition / upFactor; i + 1 < lowCount; ++i) {
        const std::size_t start = i * upFactor;
        if (start >= endPosition) {
            break;
        }
        const Value value = lowOut(i);
        const Value interpStep = (lowOut(i + 1) - value) / upFactorValue;
        const std::size_t to = start + upFactor < endPosition ? start + upFactor : endPosition;
        for (std::size_t position = start > firstPosition ? start : firstPosition; position < to; ++position) {
            emit(position - firstPosition, value + static_cast<double>(position - start) * interpStep);
        }
        written = written > to ? written : to;
    }
    if (written < endPosition) {
        const Value held = lowCount == 0 ? none : lowOut(lowCount - 1);
        for (std::size_t position = written; position < endPosition; ++position) {
            emit(position - firstPosition, held);
        }
    }
}

// Runs the model over all repetitions of the run and writes synOut[0 .. totalSamples - 1]
// (px and synOut hold at least totalSamples values); returns the number of values
// written, totalSamples. Ends the call through host.fail when "ffGn" or "resample"
// return something the model cannot use, and answers host.checkInterrupt between its
// stages and every interruptPollSamples samples of each stage.
double runSynapse(Host& host, std::span<const double> px, const FiberConfig& run, std::span<double> synOut);

}  // namespace quorvex
