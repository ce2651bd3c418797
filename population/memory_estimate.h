// The peak memory of a population run, estimated before anything is allocated, and the
// memory the machine has for it.
//
//   const MemoryNeed need = populationMemoryNeed(rowLength, driveRows, settings);
//   if (const auto room = availableMemory()) {
//       if (auto refusal = memoryRefusal(need, *room, "--bin, --fiber-count ...")) ... refuse
//   }
//
// The estimate adds what runPopulation holds at its peak, in the sizes of its
// PopulationShape: the caller's drives, the slice's fibre labels, the result it keeps (the rows of every
// fibre of the slice, or with a sink only those waiting in its reorder window; the
// spike times at a high fibre's saturated rate), and one working set per thread that
// runs. An output's writer adds what it needs beyond the result to `output` (0 for a
// writer that writes from the result's own memory), so that one figure covers the run
// and the file. The memory available is the smaller of the kernel's MemAvailable and
// the memory limit of the process's control group (cgroup v2 memory.max, or v1's
// memory.limit_in_bytes) along its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "population/fiber_group.h"
#include "population/population.h"

namespace quorvex {

// Bytes one thread's working set takes per sample of a drive row, for settings the
// engine refuses (for all others the estimate takes the engine's own
// populationWorkingBytes): the lone call's working set, a generous bound.
inline constexpr double workingBytesPerDriveSample = 45;
// Spikes per second of a fibre at its highest sustained rate, to bound the spike times.
inline constexpr double mostSpikesPerSecond = 300;

struct MemoryNeed {
    std::uint64_t drives = 0;   // bytes: the drive rows, held through the run
    std::uint64_t labels = 0;   // bytes: the label of every fibre of the slice
    std::uint64_t results = 0;  // bytes: rows, spike times and offsets kept in memory
    std::uint64_t working = 0;  // bytes: the threads' working sets
    std::uint64_t output = 0;   // bytes: what writing the result needs beyond it (the writer's own figure)
    std::size_t fibers = 0;     // in the slice
    std::size_t bins = 0;       // per fibre
    std::size_t threads = 0;    // that hold a working set
    std::uint64_t total() const;  // saturating at the largest value rather than wrapping
};

// The peak of runPopulation(drives, driveRows, settings) for drive rows of rowLength
// samples each. Settings the run would refuse give what they would have cost.
MemoryNeed populationMemoryNeed(std::size_t rowLength, std::size_t driveRows, const PopulationSettings& settings);

// The stapes samples of each ear a sweep holds at once: the block it prepares at a time
// (MadeDrives::prepareBlock), 8 of a group's blocks.
inline constexpr std::size_t sweptStapesSamples = 8 * groupBlockSamples;

// The peak of runPopulation on made drives of rowLength samples, made from a prepared
// sound of preparedSamples samples, of every ear (0 for drives made from nothing held):
// the same as populationMemoryNeed but for the drives, which are made a block at a time
// in the threads' working sets, so that only the prepared sound counts, whole held
// group by group, and one block of it per ear in a sweep (sweptStapesSamples), whatever
// the sound's length.
MemoryNeed madeDrivesMemoryNeed(std::size_t rowLength, std::size_t preparedSamples, const PopulationSettings& settings);

// The spike times one fibre can fire over a drive row of rowLength samples, at
// mostSpikesPerSecond: the bound the estimate takes for every fibre. 0 for a sample
// period the run refuses, which it refuses before it allocates anything.
std::uint64_t mostSpikeTimes(std::size_t rowLength, double samplePeriod);

// A figure of bytes reckoned in double as a whole number, rounded up and saturating at the
// largest value (for a face's own additions to a need).
std::uint64_t bytesOf(double bytes);

// The peak of one fibre's lone call (quorvex::runFiber) in the single-fibre tool, before
// anything is allocated. The run holds the drive it hands the call (driveSamples, every
// repetition), the call's own copy, outputs and working buffers at
// workingBytesPerDriveSample a sample (the README's "Memory of one call": about 27 bytes
// a sample for many repetitions, 45 for one), and spike times at mostSpikesPerSecond.
// A drive made from a sound is made before the call, a block of the sound at a time
// into its one repetition of drive (madeSamples), holding beside it only a sound read
// whole (heldFrames: a MAT or CSV sound, which states no length before it is read; 0 for
// a sound format's file, read block by block); the peak is the larger of the two.
struct LoneMemoryNeed {
    std::uint64_t drive = 0;   // bytes: the drive given to the call
    std::uint64_t call = 0;    // bytes: the call's copy of it, its outputs and working buffers
    std::uint64_t spikes = 0;  // bytes: the spike times
    std::uint64_t making = 0;  // bytes: making the drive from a sound (0 for a drive of a file)
    bool soundHeld = false;    // making holds the sound whole beside the drive
    std::size_t samples = 0;   // of the drive given to the call
    std::uint64_t total() const;  // the larger of making and drive + call + spikes, saturating
};

LoneMemoryNeed loneCallMemoryNeed(std::size_t driveSamples, double samplePeriod, std::size_t heldFrames = 0,
                                  std::size_t madeSamples = 0);

struct AvailableMemory {
    std::uint64_t bytes = 0;
    std::string source;  // where the figure comes from, for messages
};

// The memory this process can use, or nothing when the system does not tell.
std::optional<AvailableMemory> availableMemory();

// "1.2 TB", "850 MB", "4.0 GB": bytes in decimal units, for messages.
std::string bytesText(std::uint64_t bytes);

// A refusal of a run whose need passes what is available, with the numbers and `shrink`
// (the caller's names for what makes the need smaller, and for going ahead anyway); or
// nothing when it fits.
std::optional<std::string> memoryRefusal(const MemoryNeed& need, const AvailableMemory& available,
                                         std::string_view shrink);
std::optional<std::string> memoryRefusal(const LoneMemoryNeed& need, const AvailableMemory& available,
                                         std::string_view shrink);

// A refusal of the inner hair cell's potential, `rows` rows of `samples` doubles, when it
// passes the memory available, with its size and `shrink` (the caller's names for what
// makes it smaller); nothing when it fits or the system does not tell.
std::optional<std::string> potentialMemoryRefusal(std::size_t rows, std::size_t samples, std::string_view shrink);

}  // namespace quorvex
