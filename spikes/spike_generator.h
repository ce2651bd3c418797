// Spike times of one fibre from its synapse output rate.
//
// The fibre is a renewal process with a dead time of 0.75 ms (rounded down to whole
// samples) and a two-term relative refractoriness: after the dead time its effective
// rate is synOut * (1 - term1 - term2), the terms starting at 0.5 each and decaying
// with 1 ms and 12.5 ms (as the linear per-sample factors 1 - samplePeriod / tau). The
// effective rate is summed sample by sample and the fibre spikes where the sum reaches
// a level drawn from an exponential interval. All repetitions form one spike train.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/host.h"
#include "synapse/double_lanes.h"

namespace quorvex {

inline constexpr double deadTime = 0.00075;       // s
inline constexpr double refractoryWeight1 = 0.5;  // fast term at the end of a dead time
inline constexpr double refractoryTau1 = 0.001;   // s
inline constexpr double refractoryWeight2 = 0.5;  // slow term at the end of a dead time
inline constexpr double refractoryTau2 = 0.0125;  // s

// Room for the spike times of a run: ceil(totalSamples * samplePeriod / deadTime).
// 0 when samplePeriod is not positive and finite, or there is no sample.
std::int64_t spikeCapacityFor(std::int64_t totalSamples, double samplePeriod);

// The generator block by block, for a caller that makes the synapse output piece by
// piece and never holds it whole. generateSpikes runs it over the whole output; any
// split of the samples gives the same spike times, bit for bit.

// What a run derives once from its sample period and length.
struct SpikeGeneratorCoefficients {
    double samplePeriod = 0;
    std::int64_t totalSamples = 0;   // stimSamples * nrep
    std::int64_t spikeCapacity = 0;  // 0: the run examines no sample and draws nothing
    double totalDuration = 0;        // samplePeriod * stimSamples * nrep, left to right
    std::int64_t deadSamples = 0;    // floor(deadTime / samplePeriod)
    double roundedDeadTime = 0;      // samplePeriod * deadSamples
    double refractoryDecay1 = 0;     // 1 - samplePeriod / refractoryTau1
    double refractoryDecay2 = 0;     // 1 - samplePeriod / refractoryTau2
};
SpikeGeneratorCoefficients deriveSpikeGeneratorCoefficients(double samplePeriod, std::int64_t stimSamples,
                                                            std::int64_t nrep);

// Where the uniform numbers come from, in order: the run's spikeCapacity + 1 values,
// then 0 for any draw past them (its level is never reached).
class SpikeDraws {
public:
    virtual double next() = 0;

protected:
    ~SpikeDraws() = default;
};

// Up to N fibres of one run side by side (N 1 for a fibre alone), each with its own draws
// and its own room for spike times: what the generator carries from one sample to the
// next, fibre l's at [l], and the next sample each examines (a sample in its dead time,
// or any sample once it has ended, is not examined: +inf). A sample's step is written
// once over a value type (spike_steps-inl.h), for a fibre alone on doubles and for a
// batch on vectors of fibres.
template <std::size_t N>
struct SpikeTrains {
    SpikeGeneratorCoefficients coefficients;
    std::array<SpikeDraws*, N> draws{};
    std::array<std::span<double>, N> spikeTimes{};
    std::array<std::int64_t, N> spikeCount{};
    std::array<std::int64_t, N> taken{};  // spikes handed on, no longer in spikeTimes
    alignas(64) double term1[N] = {};     // the refractory terms
    alignas(64) double term2[N] = {};
    alignas(64) double rateSum[N] = {};
    alignas(64) double threshold[N] = {};
    alignas(64) double currentTime[N] = {};
    alignas(64) double nextSample[N] = {};
};

class SpikeGenerator {
public:
    // draws and spikeTimes (room for coefficients.spikeCapacity times) must outlive it.
    SpikeGenerator(const SpikeGeneratorCoefficients& coefficients, SpikeDraws& draws, std::span<double> spikeTimes);
    // Examines the samples of the block rates, rates[i] being the synapse output of
    // sample from + i; blocks come in order from sample 0, each starting where the last
    // one ended. The first block's first rate starts the train. The spike times found go
    // to spikeTimes[spikeCount() ...] (never past its end).
    void process(std::int64_t from, std::span<const double> rates);
    std::int64_t spikeCount() const { return train_.spikeCount[0]; }
    // No later sample will be examined.
    bool ended() const;
    // Appends the spike times found since the last take to `into` and frees their room,
    // so that spikeTimes need hold only the spikes of the blocks between two takes (one
    // per examined sample at most) rather than the run's spikeCapacity.
    void takeSpikes(std::vector<double>& into);

private:
    SpikeTrains<1> train_;
    bool running_;                // the run examines samples at all
    bool started_ = false;        // the first sample's rate and the first two draws taken
    std::int64_t examinedTo_ = 0;  // the samples before it have been examined
};

// Up to laneCount fibres of one run side by side, sample by sample in SIMD lanes (on the
// CPU's widest vector target, spike_generator_lanes.cpp), each with its own draws and
// its own room for spike times: lane l gives exactly the spike times, in the same order
// of draws, that a SpikeGenerator alone gives fibre l, bit for bit (each lane makes the
// same operations on the same values; only the spikes themselves, with their draws and
// logarithms, are taken lane by lane). Lanes past `count` are idle.
class SpikeGeneratorLanes {
public:
    // draws[l] and spikeTimes[l] for l < count must outlive it; spikeTimes[l] has room for
    // the spikes found between two takes of lane l (coefficients.spikeCapacity when none
    // is taken).
    SpikeGeneratorLanes(const SpikeGeneratorCoefficients& coefficients,
                        const std::array<SpikeDraws*, laneCount>& draws,
                        const std::array<std::span<double>, laneCount>& spikeTimes, std::size_t count);
    // As SpikeGenerator::process for every lane at once: rates[i * laneCount + l] is
    // fibre l's synapse output of sample from + i (rates.size() a multiple of laneCount).
    void process(std::int64_t from, std::span<const double> rates);
    std::int64_t spikeCount(std::size_t lane) const { return lanes_.spikeCount[lane]; }
    // As SpikeGenerator::takeSpikes, for lane `lane`.
    void takeSpikes(std::size_t lane, std::vector<double>& into);

    using Lanes = SpikeTrains<laneCount>;

private:
    Lanes lanes_;
    std::size_t count_;
    bool started_ = false;
};

// Lane `lane` fires at `sample`: the generator's steps at a spike, on that lane's values.
template <std::size_t N>
void fireSpikeLane(SpikeTrains<N>& trains, std::size_t lane, std::int64_t sample);
extern template void fireSpikeLane<1>(SpikeTrains<1>&, std::size_t, std::int64_t);
extern template void fireSpikeLane<laneCount>(SpikeTrains<laneCount>&, std::size_t, std::int64_t);
// The samples from .. end - 1 of every lane (rates as SpikeGeneratorLanes::process takes
// them), on the CPU's widest vector target.
void advanceSpikeLanes(SpikeGeneratorLanes::Lanes& lanes, const double* rates, std::int64_t from, std::int64_t end);

// Writes the spike times (s, from the start of the first repetition, strictly
// increasing) to the start of spikeTimes and returns their number. Draws its uniform
// numbers in one call of "rand" for spikeCapacity + 1 values; that call is skipped, and
// the result is 0, when the run has no sample or samplePeriod is not positive and
// finite. Never writes past spikeTimes or reads past synOut or the draws. Answers
// host.checkInterrupt after the draws and every interruptPollSamples samples.
std::int64_t generateSpikes(Host& host, std::span<const double> synOut, double samplePeriod,
                            std::int64_t stimSamples, std::int64_t nrep, std::span<double> spikeTimes);

}  // namespace quorvex
