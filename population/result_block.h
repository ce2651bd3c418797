// A population's results over a stretch of time, as a run that advances every fibre of
// its slice through time together hands them over (PopulationSettings::blockSink): the
// bins that have completed since the block before, for every fibre, and the spikes the
// fibres fired in the samples examined since the block before.
//
//   settings.blockSink = [&](const quorvex::ResultBlock& block) {
//       // block.meanRate[f * block.bins + b]: fibre f of the slice, bin block.firstBin + b
//       // block.spikeFiber[k], block.spikeTime[k]: spike k of the block
//   };
//
// The blocks of a run follow each other: the first starts at bin 0 and sample 0, and each
// starts where the one before ended, in bins and in samples. Together the blocks of a
// complete run hold every bin of every fibre and every spike, once; a run that stops
// hands over no block past what had completed, so the blocks handed over are what the
// run reached.
//
// Bins and samples go at different paces when a drive row holds several repetitions: a
// bin holds the spikes of every repetition, so it completes only in the last one, and the
// blocks of the earlier repetitions carry spikes and no bins. With one repetition a block
// of samples [s0, s1) carries at most the bins that end by s1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex {

struct ResultBlock {
    std::size_t fibers = 0;    // every fibre of the run's slice, 0 .. fibers - 1, in slice order
    std::size_t firstBin = 0;  // the block's bins: firstBin .. firstBin + bins - 1, each now complete
    std::size_t bins = 0;      // may be 0 (a block of spikes only)
    // fibers x bins, row-major (fibre f's bins at [f * bins, (f + 1) * bins)), as the
    // population's meanRate (spikes/s) and psth (spike counts of all repetitions).
    std::span<const double> meanRate;
    std::span<const std::uint32_t> psth;
    // The drive samples examined for spikes (counted along the whole row, repetitions end to
    // end): firstSample .. firstSample + samples - 1.
    std::size_t firstSample = 0;
    std::size_t samples = 0;
    // The spikes fired in those samples, as two parallel arrays: the fibre's place in the
    // slice (0 .. fibers - 1) and its time in s from the start of the first repetition
    // (the time the population's spikeTimes holds). Sorted by fibre, then by time.
    std::span<const std::uint32_t> spikeFiber;
    std::span<const double> spikeTime;
};

}  // namespace quorvex
