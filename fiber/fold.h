// The fold into bins: a fibre's synapse output and spike times, over all repetitions,
// onto bins of one repetition.
//
// A bin holds binSamples stimulus samples (the last one possibly fewer). Its rate is
// the mean over its samples of each sample's mean over the repetitions; its count, the
// spikes of all repetitions whose time within the repetition falls in it. Bins of one
// sample are the run's two per-sample outputs, meanRate and psth.
//
// The mean over the repetitions adds each value divided by nrep, in order of increasing
// repetition, into one accumulator per stimulus sample; in the last repetition a
// sample's mean is final and goes straight into its bin, in increasing sample order.
// Lanes fibres fold side by side (Lanes 1: a fibre alone), lane l fibre l's, each lane
// making the additions and divisions of the fibre alone, in the same order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synapse/double_lanes.h"

namespace quorvex {

// The stimulus sample (0 .. stimSamples - 1) of a spike at spikeTime s: the time folded
// onto one repetition, over the sample period, truncated. A time whose quotient rounds
// up to stimSamples counts in the last sample.
inline std::size_t spikeBin(double spikeTime, double repetitionPeriod, double samplePeriod,
                            std::int64_t stimSamples) {
    const double r = std::fmod(spikeTime, repetitionPeriod);
    const double quotient = std::trunc(r / samplePeriod);
    return quotient > 0 ? static_cast<std::size_t>(std::min(quotient, static_cast<double>(stimSamples - 1))) : 0;
}

// Adds each spike time's 1 to its bin of binSamples stimulus samples in countRow.
template <typename Count>
void foldSpikes(std::span<const double> spikeTimes, double samplePeriod, std::int64_t stimSamples,
                std::size_t binSamples, std::span<Count> countRow) {
    const double repetitionPeriod = samplePeriod * static_cast<double>(stimSamples);
    for (const double time : spikeTimes) {
        ++countRow[spikeBin(time, repetitionPeriod, samplePeriod, stimSamples) / binSamples];
    }
}

template <std::size_t Lanes>
class RateFold {
public:
    using Values = DoubleLanes<Lanes>;
    // accumulators: stimSamples * Lanes values (lane l of stimulus sample k at
    // k * Lanes + l), or none when nrep is 1; with one lane and bins of one sample it may
    // be the rate row itself. rateRows: the fibres' rows of bins, zero, count of them
    // (up to Lanes).
    RateFold(std::int64_t stimSamples, std::int64_t nrep, std::size_t binSamples, std::span<double> accumulators,
             const std::array<std::span<double>, Lanes>& rateRows, std::size_t count)
        : stim_(static_cast<std::size_t>(stimSamples)),
          lastRepetitionStart_(static_cast<std::size_t>((nrep - 1) * stimSamples)),
          width_(binSamples),
          repetitions_(static_cast<double>(nrep)),
          folding_(nrep > 1),
          accumulators_(accumulators.data()),
          rows_(rateRows),
          count_(count),
          binEnd_(std::min(stim_, binSamples)),
          binSum_(broadcastLanes<Lanes>(0.0)) {}

    // The values of positions from .. from + values.size() / Lanes - 1, position i's
    // lanes at values[i * Lanes ..] (a fibre alone: its values in order); blocks come in
    // increasing order from position 0. The open bin's sum stays in a register over the
    // block.
    void process(std::size_t from, std::span<const double> values) {
        Values binSum = binSum_;
        const std::size_t positions = values.size() / Lanes;
        for (std::size_t i = 0; i < positions; ++i) {
            step(from + i, loadLanes<Lanes>(&values[i * Lanes]), binSum);
        }
        binSum_ = binSum;
    }

    // After the last position: the last bin's sum into the rows, and every bin's sum
    // over its samples.
    void finish() {
        if (binOpen_) {
            storeBin(binSum_);
            binOpen_ = false;
        }
        for (std::size_t l = 0; l < count_; ++l) {
            const std::span<double> row = rows_[l];
            for (std::size_t b = 0; b < row.size(); ++b) {
                const std::size_t start = b * width_, end = std::min(start + width_, stim_);
                row[b] = row[b] / static_cast<double>(end - start);
            }
        }
    }

private:
    // Inlined into process() (GCC and Clang), so that the open bin's sum stays in a
    // register rather than going through memory at every sample.
#if defined(__GNUC__) || defined(__clang__)
    [[gnu::always_inline]]
#endif
    void step(std::size_t position, const Values& value, Values& binSum) {
        const Values zero = broadcastLanes<Lanes>(0.0);
        if (position < lastRepetitionStart_) {
            // Earlier repetitions: into the accumulators.
            double* at = accumulators_ + foldSample_ * Lanes;
            const Values before = position < stim_ ? zero : loadLanes<Lanes>(at);
            storeLanes(at, before + value / repetitions_);
            if (++foldSample_ == stim_) {
                foldSample_ = 0;
            }
            return;
        }
        // The last repetition: into the bins.
        const std::size_t k = position - lastRepetitionStart_;
        if (k == binEnd_) {
            storeBin(binSum);
            ++bin_;
            binEnd_ = std::min(stim_, binEnd_ + width_);
            binSum = zero;
        }
        // With one repetition the mean is the value itself: v / 1 is v, and 0 + v adds
        // nothing to a sum that starts at +0, so the division and the addition are left out.
        if (folding_) {
            binSum += loadLanes<Lanes>(accumulators_ + k * Lanes) + value / repetitions_;
        } else {
            binSum += value;
        }
        binOpen_ = true;
    }

    void storeBin(const Values& binSum) {
        double values[Lanes];
        storeLanes(values, binSum);
        for (std::size_t l = 0; l < count_; ++l) {
            rows_[l][bin_] = values[l];
        }
    }

    std::size_t stim_, lastRepetitionStart_, width_;
    double repetitions_;
    bool folding_;
    double* accumulators_;
    std::array<std::span<double>, Lanes> rows_;
    std::size_t count_;
    std::size_t foldSample_ = 0;  // position % stim in the earlier repetitions
    std::size_t bin_ = 0;
    std::size_t binEnd_;  // the stimulus sample that opens the next bin
    Values binSum_;
    bool binOpen_ = false;
};

}  // namespace quorvex
