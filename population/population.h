// A population of auditory-nerve fibres: many fibres of the three classes at a set of
// characteristic frequencies, run in parallel threads, with binned outputs.
//
//   #include "population/population.h"
//   quorvex::PopulationSettings settings;
//   settings.cfs = {500, 1000, 2000};        // Hz, one per drive row
//   settings.fibersPerClass = {3, 4, 13};    // low, medium, high fibres at each CF
//   settings.binSamples = 10;                // 0.1 ms bins at 100 kHz
//   quorvex::PopulationResult r = quorvex::runPopulation(drives, 3, settings);
//   // r.meanRate[f * r.bins + b], r.psth[f * r.bins + b]: fibre f, bin b
//   // r.spikeTimes[r.spikeOffsets[f] .. r.spikeOffsets[f + 1]): fibre f's spike times
//
// Fibres and their order. At each CF (in the order of settings.cfs) come the low, then
// the medium, then the high fibres, fibersPerClass[0], [1] and [2] of them; fibre index
// = position in that order, from 0. So fibre (cfIndex, class c, indexInClass i) has
// index cfIndex * perCf + (fibres of the classes before c) + i, with perCf the sum of
// fibersPerClass.
//
// Seeds. Fibre seeds depend only on the population seed and the fibre's identity, never
// on threads, order or slices (fiberSeed below, SplitMix64):
//   mix(z):  z += 0x9E3779B97F4A7C15;
//            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
//            z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
//            return z ^ (z >> 31);                 (all unsigned 64-bit, wrapping)
//   h = mix(populationSeed)
//   h = mix(h ^ cfIndex)
//   h = mix(h ^ classNumber)                       (1 low, 2 medium, 3 high)
//   h = mix(h ^ indexInClass)
//   seed = the upper 32 bits of h
// In a run of two ears (settings.ears 2) the left ear's fibres come first, then the right
// ear's, each ear with every CF and fibre above; the left ear's fibres have the seeds
// above, and the right ear's those of the same rule with one step more at its start,
// h = mix(mix(populationSeed) ^ 1), so that a run of one ear is the left ear of two.
// Fibre k's results are bit for bit those of quorvex::runFiber(row, FiberSettings{cf,
// nrep, samplePeriod, fiberClass, powerLaw, seed}) on its drive row, binned as below.
//
// Surviving fibres (cochlear synaptopathy). settings.surviving gives, per class, the
// fraction of its fibres at each CF that keep their synapse (one fraction for every CF,
// or one per CF), in each ear its own (settings.survivingRight for a right ear). Of the n fibres of a class at a CF, k = floor(x) survive, x = fraction
// * n, and one more when the group's draw u < x - floor(x), so that k is x exactly when
// x is whole and x on average over CFs when it is not (a single fibre of a class at a CF
// survives a fraction 0.5 at half the CFs):
//   g = mix(mix(mix(populationSeed) ^ cfIndex) ^ classNumber)  (the seed rule's first steps,
//                                                               a right ear's as above)
//   u = (mix(g ^ 0xFFFFFFFFFFFFFFFF) >> 11) / 2^53
// The survivors are the k fibres of the group with the lowest seeds (ties: the lower
// indexInClass), in indexInClass order, each with its seed and its indexInClass of the
// whole population: so a fibre that survives is bit for bit the fibre of that seed in
// the population without losses, and a milder loss keeps every survivor of a harsher
// one. The population then holds the survivors only: fibre indices, slices, results and
// every count number the survivors, in the order above (a fibre's label tells its
// indexInClass among all fibres, which is how a normal and an impaired run's fibres
// meet). Without settings.surviving every fibre survives and nothing is drawn.
//
// Drives. `drives` holds driveRows rows of equal length, row-major. Each row is what
// runFiber takes as px: nrep repetitions of one stimulus, end to end. driveRows equals
// cfs.size() (row i drives the fibres at cfs[i]) or is 1 (one drive shared by every CF).
// With two ears there is a row per ear and CF, ears * cfs.size() of them (row ear *
// cfs.size() + cfIndex), or one shared by all.
//
// Bins. A bin is binSamples whole stimulus samples; bins = ceil(stimSamples /
// binSamples), the last bin holding the remaining stimSamples - (bins - 1) * binSamples
// samples (it may be shorter). psth[b] is the sum of the fibre's per-sample spike counts
// over the bin's samples (an integer, exact); meanRate[b] is the sum of the fibre's
// per-sample meanRate over the bin's samples, added in increasing sample order starting
// from 0.0, divided once by the number of samples in the bin. With binSamples 1 both
// equal runFiber's outputs exactly.
//
// Groups, threads and memory. The fibres of one class at one CF differ only in their
// seed, so the engine runs them as a group (population/fiber_group.h): the exponential
// stage, the lead-in and tail, the rate reduction and path 2 of the power-law stage once
// per group (its front), and per fibre only its noise, path 1, the interpolation, its
// spikes and the fold (its tail, run in batches of laneCount fibres side by side). The
// run sweeps through time (settings.engine, the default): the drive in blocks of 32768
// samples (65536 in a run of 8 of those or more, up to 4 times that where the threads
// have fewer than 64 fibres each), each
// drive row read once for all its groups, every group's front advancing by
// the block and every fibre's tail with it, each worker taking the block's pieces of work
// (a row's fronts, a batch's tails) in any order; what is held is each stage's state, a
// window of each group's low-rate signals, a block per worker, each fibre's coarse noise
// (0.1 s apart) and the results. The slice's fibres go through in passes of whole rows:
// one pass unless their state would pass 256 MB, or, with a sink, the reorder window's
// fibres (a row larger than a pass is shared among passes by batches, each reading the
// row again). Held group by group instead (PopulationEngine::held), a thread makes the
// next group's signals whole first while fewer groups than the limit are held (one more
// than there are threads; one with a single thread), else takes the lowest fibre whose
// group is ready, with up to laneCount - 1 more of that group (fewer while other threads
// wait for work, and at the run's end, where the last fibres are shared out among all
// threads); population/scheduler.h holds these rules. The run's sizes (fibres, slice,
// bins, threads, held groups, bytes) are its PopulationShape, below. Results are written
// into each fibre's own place, so they never depend on the engine, the thread count or
// order. A run's working memory beyond the drives and the results is what
// populationWorkingBytes tells.
//
// Progress and stopping. progress(done, total) is called on the calling thread only,
// never from two threads at once: with done 0 before the first fibre ends, then whenever
// fibres have finished or, in a sweep, time has advanced (done counts the fibres of the
// passes ended and the share of the pass under way its blocks have reached, rising), at
// least every 0.1 s while the run goes on (done may repeat), and once at the end (done ==
// total when complete). It may
// set *stop, and it may throw: the run then stops as for a stop request and the
// exception reaches the caller of runPopulation. A stop request (*stop true) ends the
// run promptly: no new fibre starts, and fibres and groups under way are abandoned at
// their next block of samples, so the run returns within about a second; the result then
// has complete == false, finished[f] == 1 only for fibres that ran to the end (in a
// sweep, those of the passes that ended), and all other fibres' rows are zero with no
// spike times.
//
// Errors. Every check is made before any fibre runs: settings a population cannot have
// throw std::invalid_argument with a message that says which and why; a drive row or
// setting a fibre's call rejects throws quorvex::HostError with the message of the
// single-fibre call (runFiber). Nothing is printed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "native/quorvex_synapse.h"
#include "population/cf_range.h"
#include "population/result_block.h"
#include "synapse/model_choices.h"

namespace quorvex {

struct FiberLabel;

// One fibre's results as a population's sink receives them; the spans are valid only during
// the sink's call.
struct FiberRows {
    const FiberLabel& label;
    std::span<const double> meanRate;     // bins values, spikes/s
    std::span<const std::uint32_t> psth;  // bins values, spike counts of all repetitions
    std::span<const double> spikeTimes;   // s from the start of the first repetition
};

// The most threads a run is given in every face (the tool's --threads, Python's threads,
// Octave's 'threads'): far more than any machine's hardware threads.
inline constexpr unsigned mostThreads = 4096;

// The fraction of each class's fibres that keep their synapse (see above), low, medium
// and high: one fraction for every CF, one per CF (in the order of cfs), or none (every
// fibre of that class survives). Each from 0 to 1.
struct Survival {
    std::array<std::vector<double>, 3> fraction;
    bool impaired() const { return !fraction[0].empty() || !fraction[1].empty() || !fraction[2].empty(); }
};

// How a run goes through its fibres. The sweep (the default) takes every group of a pass
// (whole drive rows: all of them, or as many as a sink's window or the fibres' state
// allow) through time together, block by block, each drive row read once for its groups;
// the held way makes each group's signals whole, then runs its fibres through them. Both
// give the same results, bit for bit.
enum class PopulationEngine { sweep, held };

struct PopulationSettings {
    std::vector<double> cfs;                          // Hz, one per drive row (or per CF of a shared drive)
    std::array<std::int64_t, 3> fibersPerClass{};     // low, medium, high fibres at each CF (each >= 0)
    Survival surviving;                               // optional: the fibres that keep their synapse
    // Ears: 1, or 2 for a left (ear 0) and a right ear (ear 1), each of every CF and fibre,
    // with drives of their own; the right ear's surviving fibres are survivingRight's.
    unsigned ears = 1;
    Survival survivingRight;
    double nrep = 1;                                  // repetitions in each drive row
    double samplePeriod = 1e-5;                       // s per drive sample
    PowerLaw powerLaw = PowerLaw::exact;
    std::uint32_t seed = 0;                           // the population seed
    std::int64_t binSamples = 1;                      // bin width, whole stimulus samples (>= 1)
    unsigned threads = 0;                             // 0: one per hardware thread; <= mostThreads
    std::function<void(std::size_t done, std::size_t total)> progress;  // optional, see above
    const std::atomic<bool>* stop = nullptr;          // optional stop request
    // A slice of the population, for splitting a run across processes or machines: the
    // fibres firstFiber .. firstFiber + fiberCount - 1 (cut at the population's end).
    // Their labels, seeds and results are those they have in the whole population.
    std::size_t firstFiber = 0;
    std::size_t fiberCount = std::numeric_limits<std::size_t>::max();
    // Optional. Each fibre's results, handed over in fibre order (the slice's index order) on the
    // calling thread as soon as it and every fibre before it have finished. With a sink, the result
    // keeps no rows: PopulationResult::meanRate, psth and spikeTimes stay empty (fibers, bins,
    // spikeOffsets, finished, complete are still filled; finished[f] is 1 for the fibres handed
    // over, and after a stop those are the finished fibres before the first unfinished one).
    // At most `reorderWindow` finished fibres wait for an earlier one; workers wait while the
    // window is full, so memory stays bounded. A sink that throws stops the run; the exception
    // reaches runPopulation's caller.
    std::function<void(const FiberRows&)> sink;
    // 0: 4 x the thread count, or, where that is more, as many as their rows and spike
    // times (at the most a fibre fires) take in 256 MB: in a sweep up to every fibre, held
    // group by group up to the fibres of the groups held at once (one more than there are
    // threads, each reckoned at the largest class).
    std::size_t reorderWindow = 0;
    // Optional, instead of sink (a run given both is refused): the results handed over along
    // time, every fibre of the slice over the bins and samples completed since the block
    // before (population/result_block.h), on the calling thread, in order. As with a sink,
    // the result keeps no rows and no spike times. After a stop, the blocks handed over are
    // those the run had completed. A blockSink that throws stops the run; the exception
    // reaches runPopulation's caller. A sweep of one pass (the fibres' state within its
    // bound) advances every fibre to the same position and hands over a block after each
    // of its steps (32768 to 262144 samples, see above), holding
    // the rows meanwhile as a run without a sink
    // does, and the spike times only until they are handed over; a run of several passes,
    // or held group by group, hands the whole run over as one block at its end (and none
    // after a stop).
    std::function<void(const ResultBlock&)> blockSink;
    PopulationEngine engine = PopulationEngine::sweep;
};

struct FiberLabel {
    std::size_t index = 0;          // in the whole population
    std::size_t cfIndex = 0;        // into settings.cfs
    double cf = 0;                  // Hz
    FiberClass fiberClass = FiberClass::high;
    std::int64_t indexInClass = 0;  // among the fibres of its class at its CF, from 0
    std::uint32_t seed = 0;         // fiberSeed(population seed, cfIndex, class, indexInClass, ear)
    std::uint32_t ear = 0;          // 0: the left ear (or the only one), 1: the right (beside the seed, in no more room)
};

struct PopulationResult {
    std::vector<FiberLabel> fibers;        // the fibres run (the slice), in index order
    std::int64_t stimSamples = 0;          // samples per repetition of the drive
    std::int64_t binSamples = 1;           // as asked
    std::size_t bins = 0;                  // per fibre: ceil(stimSamples / binSamples)
    double binWidth = 0;                   // s: binSamples * samplePeriod
    std::vector<double> meanRate;          // fibers.size() x bins, row-major, spikes/s
    std::vector<std::uint32_t> psth;       // fibers.size() x bins, row-major, spike counts of all repetitions
    std::vector<double> spikeTimes;        // s from the start of the first repetition, fibre after fibre
    std::vector<std::uint64_t> spikeOffsets;  // fibers.size() + 1: fibre f's times are [offsets[f], offsets[f + 1])
    std::vector<std::uint8_t> finished;    // per fibre: 1 when its rows and spike times are valid
    bool complete = true;                  // every fibre finished (false after a stop)
    // The drive rows' warnings, found before any fibre runs: quorvex:px:implausible for a row
    // beyond 1 V (named "drive row 3 of 50 (cf 2000 Hz): px reaches ..."); the run goes on.
    // A run from a sound puts first quorvex:sound:cfAboveNyquist for CFs the sound cannot
    // reach (periphery/front_end.h, cfsAboveNyquist).
    std::vector<HostWarning> warnings;
};

// The shape of a run: the population's fibres, the slice, the bins and the bytes of every
// array its result holds, reckoned once from the settings and the drive rows' length so
// that the engine, the memory estimate and every writer take the same sizes. Labels come
// from a fibre's index by arithmetic, so a slice's labels cost what its fibres cost,
// whatever the population. populationShape takes settings the run would refuse too
// (negative counts as 0, products saturating), for what they would have cost.
struct PopulationShape {
    std::vector<double> cfs;                       // Hz, as set
    std::array<std::int64_t, 3> fibersPerClass{};  // as set, negatives as 0
    std::uint32_t seed = 0;                        // the population seed
    std::size_t perCf = 0;                         // fibres at each CF (before any loss)
    std::size_t totalFibers = 0;                   // in the whole population (its survivors)
    // The groups: the fibres of one class at one CF of one ear (group 3 * row + class - 1,
    // the drive row being ear * cfs + cfIndex). With losses or two ears, the index of each
    // group's first fibre in the population, and one past the last fibre (3 * ears * cfs
    // + 1 values); empty for one ear in which every fibre survives, each group's start
    // then following from fibersPerClass.
    std::vector<std::size_t> groupStarts;
    std::size_t ears = 1;                          // as set (1 or 2)
    Survival surviving, survivingRight;            // as set
    std::size_t firstFiber = 0;                    // the slice: its first fibre's index
    std::size_t fibers = 0;                        // and its fibres (cut at the population's end)
    std::size_t rowLength = 0;                     // samples of each drive row
    std::int64_t stimSamples = 0;                  // per repetition: rowLength / nrep
    std::int64_t binSamples = 1;                   // per bin (at least 1)
    std::size_t bins = 0;                          // per fibre: ceil(stimSamples / binSamples)
    std::size_t threads = 0;                       // that run: as asked (0: the hardware's), at most fibers
    std::size_t heldGroups = 0;                    // groups whose signals are held at once
    std::size_t reorderWindow = 0;                 // with a sink: as asked (0: see PopulationSettings)
    std::size_t keptFibers = 0;                    // whose rows are held at once: all, or with a sink the window's

    // Fibre `f` of the slice (0 .. fibers - 1), and every fibre of the slice in order.
    FiberLabel label(std::size_t f) const;
    std::vector<FiberLabel> labels() const;
    // The end (exclusive, in the slice) of the group of fibres of one class at one CF that
    // holds fibre f of the slice.
    std::size_t groupEnd(std::size_t f) const;
    // The population index of group g's first fibre, and the group of the fibre of
    // population index `index`.
    std::size_t groupStart(std::size_t g) const;
    std::size_t groupOf(std::size_t index) const;

    // Bytes of the result's arrays: one fibre's rows (meanRate and psth), all of them, the
    // labels, the finished flags, the spike offsets, the bin start times; and of driveRows
    // drive rows.
    std::uint64_t fiberRowBytes() const;
    std::uint64_t rowsBytes() const;
    std::uint64_t labelBytes() const;
    std::uint64_t finishedBytes() const;
    std::uint64_t spikeOffsetBytes() const;
    std::uint64_t binTimeBytes() const;
    std::uint64_t driveBytes(std::size_t driveRows) const;
};

PopulationShape populationShape(const PopulationSettings& settings, std::size_t rowLength);

// The seed of fibre (cfIndex, fiberClass, indexInClass) of an ear (0 left or the only
// one, 1 right) in a population of seed populationSeed, by the rule written out above.
std::uint32_t fiberSeed(std::uint32_t populationSeed, std::size_t cfIndex, FiberClass fiberClass,
                        std::int64_t indexInClass, std::size_t ear = 0);

// The labels of every fibre of the population (ignoring the slice), in index order.
std::vector<FiberLabel> populationFibers(const PopulationSettings& settings);

// The surviving fibres of a group of n fibres of one class at one CF, by the rule above:
// their indexInClass, rising. Every one of them (0 .. n - 1) for a fraction of 1.
std::vector<std::int64_t> survivingFibers(std::uint32_t populationSeed, std::size_t cfIndex, FiberClass fiberClass,
                                          std::int64_t n, double fraction, std::size_t ear = 0);

// The working memory, in bytes, that runPopulation takes for these settings on rows of
// rowLength samples beyond the drives and the results (with a sink, the rows waiting in
// its window count as results), all threads together. Swept: each worker's blocks, and
// the largest pass's state (its groups' fronts and windows of signals, its batches with
// their fibres' coarse noise), which grows with the run only by the noise (80 bytes per
// fibre-second). Held: each thread's blocks and low-rate buffers, and the signals of the
// groups held at once, following the CF with the longest lead-in (the lowest): about 2
// bytes per drive sample per thread at 100 kHz and one repetition. 0 for settings
// runPopulation refuses (see README).
std::size_t populationWorkingBytes(const PopulationSettings& settings, std::size_t rowLength);

// Runs the population (or its slice) on the drives; see above.
PopulationResult runPopulation(std::span<const double> drives, std::size_t driveRows,
                               const PopulationSettings& settings);

// Drives made per CF while the population runs, a block at a time (a sound front end
// makes each CF's drive as its fibres' stages reach it, so that no drive row, let alone
// a matrix of them, is ever whole). open(row) gives a reader of drive row `row` (the
// CF's index, and with two ears ear * cfs.size() + cfIndex): each
// call of the reader writes the row's next out.size() samples, from its first. open is
// called from worker threads, so it must be thread-safe: in a sweep once for each row of
// the slice in each pass that holds fibres of it (once in all, unless a row is shared
// among passes), held group by group once for each group of the slice at the CF (a class
// with fibres there); each reader is called on one thread at a time, for the samples
// that take part in the run, in order. What is read is checked as a drive row is
// (every sample that takes part in the run finite), with the same message
// (quorvex::HostError, quorvex:px:notFinite), as the stages reach it; a maker that throws
// fails the run as a fibre's error does.
//
// prepareBlock (optional) is told of the samples the readers are about to read, so that a
// maker can prepare what every row's drive is made from (a sound) once for all rows, a
// block at a time: prepareBlock(firstSample, count) is called once, on one thread, before
// any reader reads a sample of [firstSample, firstSample + count), the blocks coming in
// time order, none crossing the end of a repetition (firstSample counts along the row, a
// repetition after another), covering the row once in each pass of a sweep (from sample
// 0 again for the next pass). A sweep's readers read each block in the step after its
// call, before the next call: one block's preparation is all they need. A run held group
// by group calls it for every repetition before any reader reads; keep what it prepares
// until the run ends. A prepareBlock that throws fails the run as a maker's error does.
using DriveReader = std::function<void(std::span<double> out)>;
struct MadeDrives {
    std::size_t rowLength = 0;  // samples of every CF's drive
    std::function<DriveReader(std::size_t row)> open;
    std::function<void(std::size_t firstSample, std::size_t count)> prepareBlock = {};
};

// How many readers read each block that prepareBlock announces, for a run of these
// settings on made rows of rowLength samples, one count per pass over the rows (the
// passes in order, each beginning at sample 0): in a sweep, the rows of the pass, each
// of whose readers reads every block of the pass; held group by group, one pass, every
// group of the slice. Empty for settings runPopulation refuses. A run that fails or
// stops leaves blocks unread.
std::vector<std::size_t> blockReaders(const PopulationSettings& settings, std::size_t rowLength);

// Runs the population (or its slice) on made drives: the same fibres, checks and results
// as runPopulation on the matrix of the rows the maker writes.
PopulationResult runPopulation(const MadeDrives& drives, const PopulationSettings& settings);

}  // namespace quorvex
