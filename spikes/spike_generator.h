// Spike times of one fibre from its synapse output rate.
//
// The fibre is a renewal process with a dead time of 0.75 ms (rounded down to whole
// samples) and a two-term relative refractoriness: after the dead time its effective
// rate is synOut * (1 - term1 - term2), the terms starting at 0.5 each and decaying
// with 1 ms and 12.5 ms (as the linear per-sample factors 1 - samplePeriod / tau). The
// effective rate is summed sample by sample and the fibre spikes where the sum reaches
// a level drawn from an exponential interval. All repetitions form one spike train.
#pragma once

#include <cstdint>
#include <span>

#include "host/host.h"

namespace quorvex {

inline constexpr double deadTime = 0.00075;       // s
inline constexpr double refractoryWeight1 = 0.5;  // fast term at the end of a dead time
inline constexpr double refractoryTau1 = 0.001;   // s
inline constexpr double refractoryWeight2 = 0.5;  // slow term at the end of a dead time
inline constexpr double refractoryTau2 = 0.0125;  // s

// Room for the spike times of a run: ceil(totalSamples * samplePeriod / deadTime).
// 0 when samplePeriod is not positive and finite, or there is no sample.
std::int64_t spikeCapacityFor(std::int64_t totalSamples, double samplePeriod);

// Writes the spike times (s, from the start of the first repetition, strictly
// increasing) to the start of spikeTimes and returns their number. Draws its uniform
// numbers in one call of "rand" for spikeCapacity + 1 values; that call is skipped, and
// the result is 0, when the run has no sample or samplePeriod is not positive and
// finite. Never writes past spikeTimes or reads past synOut or the draws. Answers
// host.checkInterrupt after the draws and every interruptPollSamples samples.
std::int64_t generateSpikes(Host& host, std::span<const double> synOut, double samplePeriod,
                            std::int64_t stimSamples, std::int64_t nrep, std::span<double> spikeTimes);

}  // namespace quorvex
