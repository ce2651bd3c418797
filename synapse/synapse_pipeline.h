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
#include <optional>
#include <span>

#include "gateway/host.h"

namespace quorvex {

// Input samples per low-rate sample when 1 / (samplePeriod * lowRate) is within 1e-9
// (relative) of a whole number r >= 1, which is then the value; nothing otherwise
// (a ratio that is not whole, a samplePeriod that is not positive and finite).
std::optional<std::int64_t> wholeUpFactor(double samplePeriod, double lowRate);

// Input samples of lead-in for a characteristic frequency: floor(7500 / (cf / 1000)).
// Nothing when that is not a finite count of at least 0 (a NaN or non-positive cf).
std::optional<std::int64_t> delaySamplesFor(double cf);

// Sizes of one run of the pipeline.
struct PipelineSizes {
    std::int64_t totalSamples = 0;
    std::int64_t upFactor = 0;
    std::int64_t delaySamples = 0;
    std::int64_t paddedLength = 0;  // totalSamples + 3 * delaySamples
    std::int64_t fullLength = 0;    // totalSamples + 2 * delaySamples
    std::int64_t lowLength = 0;     // ceil((fullLength * samplePeriod) * lowRate)
    std::int64_t lowCount = 0;      // floor of the same product
};

// The sizes for a run, or nothing when the pipeline is not defined for the arguments
// (no sample, an unusable cf or samplePeriod, a size that does not fit in memory).
// When the rate ratio is not whole, upFactor is its ceiling and the loops are later
// bounded by their buffers.
std::optional<PipelineSizes> pipelineSizes(double samplePeriod, double cf, std::int64_t stimSamples,
                                           std::int64_t nrep, double lowRate);

// Puts the lead-in and the tail around the signal that stands at
// paddedRate[delaySamples .. delaySamples + signalLength - 1] (signalLength >= 1):
// the positions before it take its first value, those after it its last.
void addLeadInAndTail(std::span<double> paddedRate, std::size_t delaySamples, std::size_t signalLength);

// Linear interpolation from the low rate back to the input rate. Input-rate position
// i * upFactor + j (j < upFactor) lies on the interval of low-rate sample i and takes
// lowOut[i] + j * (lowOut[i + 1] - lowOut[i]) / upFactor; the last low-rate sample
// opens no interval. out[m] receives position firstPosition + m; positions after the
// last interval get 0.
void interpolateToInputRate(std::span<const double> lowOut, std::size_t upFactor, std::size_t firstPosition,
                            std::span<double> out);

// Runs the model and writes synOut[0 .. totalSamples - 1]; returns the number of values
// written (totalSamples, or 0 when the pipeline is not defined for the arguments, in
// which case no host function is called and synOut is not touched). Ends the call
// through host.fail when "ffGn" or "resample" return something the model cannot use.
double runSynapse(Host& host, std::span<const double> px, double samplePeriod, double cf,
                  std::int64_t stimSamples, std::int64_t nrep, double spontRate, double powerLawMode,
                  double lowRate, std::span<double> synOut);

}  // namespace quorvex
