// The synapse model from drive to synapse output rate.
//
// runSynapse takes the noise from "ffGn", runs the exponential stage over all
// repetitions at the input rate, surrounds the result with a lead-in of its first value
// and a tail of its last, brings it down to the low rate with "resample", runs the
// power-law stage there, interpolates linearly back to the input rate and drops the
// lead-in again, so that synOut[m] belongs to px[m].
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

// Writes the lead-in (delaySamples copies of expStageOut's first value), the signal and
// the tail (copies of its last value) into paddedRate, whose length sets the tail's.
// expStageOut must not be empty and paddedRate must hold at least it and the lead-in.
void padWithLeadInAndTail(std::span<const double> expStageOut, std::size_t delaySamples,
                          std::span<double> paddedRate);

// Linear interpolation from the low rate back to the input rate: for each low-rate
// sample i but the last, fullRateOut[i * upFactor + j] = lowOut[i] + j * step for
// j < upFactor, step being (lowOut[i + 1] - lowOut[i]) / upFactor. What lies past the
// last interval, or past the end of fullRateOut, is not written.
void interpolateToInputRate(std::span<const double> lowOut, std::size_t upFactor, std::span<double> fullRateOut);

// Runs the model and writes synOut[0 .. totalSamples - 1]; returns the number of values
// written (totalSamples, or 0 when the pipeline is not defined for the arguments, in
// which case no host function is called and synOut is not touched). Ends the call
// through host.fail when "ffGn" or "resample" return something the model cannot use.
double runSynapse(Host& host, std::span<const double> px, double samplePeriod, double cf,
                  std::int64_t stimSamples, std::int64_t nrep, double spontRate, double powerLawMode,
                  double lowRate, std::span<double> synOut);

}  // namespace quorvex
