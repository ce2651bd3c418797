// A group of a population: every fibre of one class at one CF on one drive.
//
// Such fibres differ only in their seed. The exponential stage, the lead-in and tail,
// the rate reduction to the low rate and path 2 of the power-law stage read only the
// drive, the CF, the class and the sample period, so the group computes them once
// (computeGroup); each fibre then adds only its own noise, path 1, the interpolation
// back to the input rate, its spikes and the fold into bins (runGroupFibers, which runs
// up to laneCount fibres at once, side by side in SIMD lanes). Every value
// is the one a lone fibre's run (runFiber, through the six-input call) computes, bit for
// bit: the same stage objects in the same order (the exponential stage with its lead-in
// and tail, power-law paths 2 and 1, the spike generator and the fold), the named
// functions' native implementations called directly.
//
// Memory. Nothing of a fibre is ever whole: the drive, made or read a block at a time,
// streams through the exponential stage into the rate reduction through a window of one
// block and the filter's length; a fibre's noise
// is made piece by piece from its coarse grid, through path 1 into a window of lowOut,
// and the interpolation streams into the spike generator and the fold block by block;
// the generator's spike times leave it for the fibre's results after every piece.
// What stays whole is the group's lowIn and path-2 output at the low rate; with more
// than one repetition a fibre also folds into one accumulator per stimulus sample.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "fiber/fiber_parameters.h"
#include "native/resample.h"
#include "synapse/double_lanes.h"
#include "synapse/lead_in_and_tail.h"
#include "synapse/power_law_stage.h"

namespace quorvex {

// Input samples a block of the streaming stages holds.
inline constexpr std::size_t groupBlockSamples = 4096;

// What every group of a population shares: the rate reduction's filter (one upFactor
// for the whole population) and the exact form's kernels, fitted once per run length.
// Thread-safe.
class PopulationStages {
public:
    // Throws std::invalid_argument (ResampleArgumentError) when "resample" would refuse
    // the decimation by upFactor.
    explicit PopulationStages(std::int64_t upFactor);
    native::ResampleRatio ratio() const { return ratio_; }
    std::span<const double> reversedTaps() const { return reversedTaps_; }
    // The kernels for a run of lowCount low-rate samples (fitted by the first caller).
    const PowerLawCoefficients& kernels(std::size_t lowCount);

private:
    native::ResampleRatio ratio_;
    std::vector<double> reversedTaps_;
    struct KernelEntry {
        std::once_flag fitted;
        PowerLawCoefficients kernels;
    };
    std::mutex mutex_;  // guards the map, not the fits
    std::map<std::size_t, std::unique_ptr<KernelEntry>> kernels_;
};

// The signals a group's fibres share.
struct GroupSignals {
    FiberParameters run;
    std::vector<double> lowIn;  // lowCount values: the exponential stage's output, led in and tailed, at the low rate
    std::vector<double> out2;   // lowCount values: path 2 of the power-law stage
    const PowerLawCoefficients* kernels = nullptr;  // the exact form's, else none
};

// A thread's working memory, reused from group to group and batch to batch; one of each
// per-fibre buffer for each lane of a batch.
struct GroupScratch {
    std::vector<double> window;  // the padded exponential stage's output around the filter
    std::vector<double> synOut;  // one block: a piece of the batch's synapse output, its lanes side by side
    std::array<std::vector<double>, laneCount> lowOut;  // a window of a fibre's noise, then its lowOut
    std::vector<double> fold;  // per stimulus sample, each lane's mean over the repetitions so far (nrep > 1)
    std::array<std::vector<double>, laneCount> spikeTimes;  // room for the spike times of a piece of a block
};

// A group's drive: a row held whole (at least run.totalSamples samples), or, when
// `source` is set, its run.totalSamples samples written in order as the stages reach
// them, a block at a time.
struct GroupDrive {
    std::span<const double> row;
    DriveSource source;
};

// The group's shared signals for the run `run` (checked as a lone call checks it) on its
// drive. Returns false when *stop became true on the way.
// Throws quorvex::HostError quorvex:resample:badResult, as the lone call does, when the
// rate reduction gives a value that is not finite.
bool computeGroup(const FiberParameters& run, const GroupDrive& drive, PopulationStages& stages, GroupSignals& group,
                  GroupScratch& scratch, const std::atomic<bool>& stop);

// Where one fibre of a batch leaves its results: its rows of bins (bins of binSamples
// stimulus samples, the last one possibly shorter; both zero on entry), its spike
// times (emptied first, then filled as they are found), and its synapse output when it
// is wanted (run.totalSamples values; empty for none).
struct GroupFiberRows {
    std::span<double> rateRow;
    std::span<std::uint32_t> psthRow;
    std::vector<double>* spikeTimes;
    std::span<double> synOut = {};
};

// A batch of 1 to laneCount fibres of the group, one per seed, into rows[i] for seeds[i].
// A batch runs its fibres' path 1, interpolation, fold and spike generator side by side
// in lanes, and each fibre's values are those of the fibre alone, bit for bit. Returns false, every row zero again, when
// *stop became true on the way. Throws std::invalid_argument when "ffGn" would refuse
// the noise the run asks for (the same for every fibre of the group).
bool runGroupFibers(const GroupSignals& group, std::span<const std::uint32_t> seeds, std::int64_t binSamples,
                    std::span<const GroupFiberRows> rows, GroupScratch& scratch, const std::atomic<bool>& stop);

// Bytes of one thread's GroupScratch for runs like `run`, and of one group's signals.
std::size_t groupScratchBytes(const FiberParameters& run);
std::size_t groupSignalBytes(const FiberParameters& run);

}  // namespace quorvex
