// A group of a population: every fibre of one class at one CF on one drive.
//
// Such fibres differ only in their seed. The exponential stage, the lead-in and tail,
// the rate reduction to the low rate and path 2 of the power-law stage read only the
// drive, the CF, the class and the sample period, so the group computes them once (its
// front, GroupFront); each fibre then adds only its own noise, path 1, the interpolation
// back to the input rate, its spikes and the fold into bins (its tail, FiberBatch, which
// runs up to laneCount fibres at once, side by side in SIMD lanes). Both advance through
// time and keep their state from one advance to the next, so a run may take a group's
// front and its fibres' tails through the drive together, block by block, or make the
// front's signals whole first (computeGroup) and then run the fibres through them
// (runGroupFibers). Every value is the one a lone fibre's run (runFiber, through the
// six-input call) computes, bit for bit: the same stage objects in the same order (the
// exponential stage with its lead-in and tail, power-law paths 2 and 1, the spike
// generator and the fold), the named functions' native implementations called directly,
// whatever the advances.
//
// Memory. Nothing of a fibre is ever whole: the drive, made or read a block at a time,
// streams through the exponential stage into the rate reduction through a window of one
// block and the filter's length; a fibre's noise is made piece by piece from its coarse
// grid, through path 1 into a window of lowOut, and the interpolation streams into the
// spike generator and the fold block by block; the generator's spike times leave it for
// the fibre's results after every piece. The group's lowIn and path-2 output at the low
// rate are a window that moves with the fibres (or whole, made first); with more than
// one repetition a fibre also folds into one accumulator per stimulus sample.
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

// The signals a group's fibres share, at the low rate: the values of indices
// base .. end - 1 at lowIn[i - base] and out2[i - base] (held whole: base 0 and end
// lowCount; made as time advances: a window that moves, its room the vectors' size).
struct GroupSignals {
    FiberParameters run;
    std::vector<double> lowIn;  // the exponential stage's output, led in and tailed, at the low rate
    std::vector<double> out2;   // path 2 of the power-law stage
    std::size_t base = 0;
    std::size_t end = 0;
    const PowerLawCoefficients* kernels = nullptr;  // the exact form's, else none
};

// A thread's working memory, reused from group to group and batch to batch; one of each
// per-fibre buffer for each lane of a batch. A batch kept from one time block to the
// next keeps its own (all but synOut, which is the thread's).
struct GroupScratch {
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

// A group's front as time advances: the exponential stage with its lead-in and tail, the
// rate reduction and path 2, each value made as soon as the drive read so far allows.
// What it holds is the stages' state and the rate reduction's window, whatever the run's
// length; the values go into the group's signals. Any split of the drive into advances
// gives the same values.
class GroupFront {
public:
    GroupFront(const FiberParameters& run, const GroupDrive& drive, PopulationStages& stages);
    GroupFront(const GroupFront&) = delete;
    GroupFront& operator=(const GroupFront&) = delete;
    // The low-rate values that the drive's first driveSamples samples allow, all of them
    // once driveSamples is run.totalSamples, into signals (values up to made(driveSamples)
    // must have room there). Throws quorvex::HostError quorvex:px:overflow when a release
    // rate is not finite, and, once the last value is made, quorvex:resample:badResult as
    // the lone call does when the rate reduction gave a value that is not finite.
    void advance(std::size_t driveSamples, GroupSignals& signals);
    // Low-rate values made once the front has read driveSamples of the drive.
    std::size_t made(std::size_t driveSamples) const;
    std::size_t made() const { return next_; }
    bool done() const { return next_ == lowCount_; }
    const PowerLawCoefficients* kernels() const { return kernels_; }

private:
    void extend(std::size_t to);
    std::size_t total_, delay_, padded_, lowCount_;
    native::ResampleRatio ratio_;
    std::span<const double> taps_;
    std::size_t half_;
    LeadInAndTail leadIn_;
    std::vector<double> window_;  // the padded exponential stage's output around the filter
    std::size_t windowStart_ = 0, windowEnd_ = 0;  // padded positions held: [windowStart, windowEnd)
    std::size_t next_ = 0;                          // the next low-rate value to make
    bool badValue_ = false;                         // a value made was not finite
    const PowerLawCoefficients* kernels_;
    PowerLawPath2 path2_;
};

// The group's shared signals for the run `run` (checked as a lone call checks it) on its
// drive, held whole. Returns false when *stop became true on the way. Throws as
// GroupFront::advance does.
bool computeGroup(const FiberParameters& run, const GroupDrive& drive, PopulationStages& stages, GroupSignals& group,
                  GroupScratch& scratch, const std::atomic<bool>& stop);

// Where one fibre of a batch leaves its results: its rows of bins (bins of binSamples
// stimulus samples, the last one possibly shorter; both zero on entry; psthRow empty
// when the caller counts the spikes itself), its spike times (emptied first, then filled
// as they are found; the caller may take them away between advances), and its synapse
// output when it is wanted (run.totalSamples values; empty for none).
struct GroupFiberRows {
    std::span<double> rateRow;
    std::span<std::uint32_t> psthRow;
    std::vector<double>* spikeTimes;
    std::span<double> synOut = {};
};

// A batch of 1 to laneCount fibres of a group, one per seed, into rows[i] for seeds[i],
// as time advances: each fibre's noise, path 1, the interpolation back to the input
// rate, its spikes and the fold into bins, side by side in lanes, each fibre's values
// those of the fibre alone, bit for bit. What it holds is each stage's state, a window of
// each fibre's lowOut and its coarse noise grid, in `buffers` (which must outlive it, as
// must the rows). Not movable: the fibres' draws point into it. Throws
// std::invalid_argument when "ffGn" would refuse the noise the run asks for (the same for
// every fibre of the group).
class FiberBatch {
public:
    FiberBatch(const FiberParameters& run, const PowerLawCoefficients* kernels, std::span<const std::uint32_t> seeds,
               std::int64_t binSamples, std::span<const GroupFiberRows> rows, GroupScratch& buffers);
    FiberBatch(const FiberBatch&) = delete;
    FiberBatch& operator=(const FiberBatch&) = delete;
    ~FiberBatch();
    // Output positions from position() up to `to` (a multiple of groupBlockSamples, or the
    // run's end), reading the group's low-rate values up to reach(to); `block` is
    // groupBlockSamples values of the thread's. Returns false when *stop became true on the
    // way (at the end of a block).
    bool advance(const GroupSignals& group, std::size_t to, std::span<double> block, const std::atomic<bool>& stop);
    // After the run's last position: the last bins, and the spikes into the counts.
    void finish();
    std::size_t position() const;
    // The first low-rate value a later advance reads (the ones before are no longer read).
    std::size_t lowNeeded() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The furthest output position (a multiple of groupBlockSamples, or the run's end) that
// a group's fibres can reach once its front has made `made` low-rate values.
std::size_t reachableOutput(const FiberParameters& run, std::size_t made);

// A batch of 1 to laneCount fibres of the group held whole, run to the end (FiberBatch).
// Returns false, every row zero again, when *stop became true on the way.
bool runGroupFibers(const GroupSignals& group, std::span<const std::uint32_t> seeds, std::int64_t binSamples,
                    std::span<const GroupFiberRows> rows, GroupScratch& scratch, const std::atomic<bool>& stop);

// Bytes of one thread's GroupScratch for runs like `run`, and of one group's signals
// held whole.
std::size_t groupScratchBytes(const FiberParameters& run);
std::size_t groupSignalBytes(const FiberParameters& run);

// A group made as time advances through blocks of blockSamples drive samples: the most
// low-rate values its signals hold at once (lowIn and out2 each), and the bytes of its
// front and signals; and the bytes of a batch of `fibers` fibres kept from block to block
// (its state, its buffers and its fibres' coarse noise).
std::size_t signalWindowValues(const FiberParameters& run, std::size_t blockSamples);
std::size_t sweptGroupBytes(const FiberParameters& run, std::size_t blockSamples);
std::size_t sweptBatchBytes(const FiberParameters& run, std::size_t fibers);

}  // namespace quorvex
