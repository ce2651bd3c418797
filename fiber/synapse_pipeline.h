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

#include "fiber/fiber_parameters.h"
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

// Runs the model over all repetitions of the run and writes synOut[0 .. totalSamples - 1]
// (px and synOut hold at least totalSamples values); returns the number of values
// written, totalSamples. Ends the call through host.fail when "ffGn" or "resample"
// return something the model cannot use, and answers host.checkInterrupt between its
// stages and every interruptPollSamples samples of each stage.
double runSynapse(Host& host, std::span<const double> px, const FiberParameters& run, std::span<double> synOut);

}  // namespace quorvex
