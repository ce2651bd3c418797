// A population's result streamed to a NetCDF-4 file, fibre by fibre as the population's
// sink hands the rows over, so that the result is never whole in memory.
//
//   quorvex::results::NetcdfWriter file(temporaryPath, settings, layout, {});
//   settings.sink = [&file](const quorvex::FiberRows& rows) { file.write(rows); };
//   const quorvex::PopulationResult result = quorvex::runPopulation(drives, rows, settings);
//   file.finish(result);   // then rename the temporary onto the target
//
// The file holds what the Python result's to_xarray() holds, by the names and classes of
// population/result_variables.h, so that xarray.open_dataset gives the same Dataset:
// dimensions fiber (F), time (B), spike (S, unlimited: it grows as fibres finish) and
// fiber_edge (F + 1); coordinates fiber (the population index, int64), time (bin start,
// s), cf (Hz), cf_index (from 0), fiber_class ('low', 'medium', 'high'), index_in_class
// and seed along fiber; data mean_rate and psth (fiber x time), finished (fiber),
// spike_times (spike) and spike_offsets (fiber_edge); and the run as global attributes.
// A spikes-only file leaves out mean_rate and psth. Every call of the library is checked;
// a failure throws ResultFileError naming the file. The caller writes to a temporary
// name and renames it when finish() returns, and removes it otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "population/population.h"
#include "population/result_variables.h"
#include "results/released_file.h"

namespace quorvex::results {

struct ResultFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a population's file needs to know before the first fibre: the fibres of the run
// (the slice, in order) and the rows' length.
struct PopulationLayout {
    std::vector<FiberLabel> fibers;
    std::int64_t stimSamples = 0;  // drive samples per repetition
    std::size_t bins = 0;          // ceil(stimSamples / binSamples)
};
// The layout of a run of these settings on drive rows of rowLength samples (nrep
// repetitions each); the settings must be valid (runPopulation checks them).
PopulationLayout populationLayout(const PopulationSettings& settings, std::size_t rowLength);

struct NetcdfOptions {
    bool spikesOnly = false;           // no mean_rate, psth
    std::optional<SoundRecord> sound;  // a sound run's: its global attributes
};

class NetcdfWriter {
public:
    // Creates `path` (replacing what is there) and defines every dimension, variable and
    // attribute; `name` is how messages call the file (the target, not the temporary).
    // A layout of no fibres is refused before anything is created.
    NetcdfWriter(const std::string& path, const std::string& name, const PopulationSettings& settings,
                 const PopulationLayout& layout, NetcdfOptions options);
    NetcdfWriter(const NetcdfWriter&) = delete;
    NetcdfWriter& operator=(const NetcdfWriter&) = delete;
    ~NetcdfWriter();  // closes an unfinished file, without writing to it (the caller removes it)

    // The next fibre's rows, in the layout's fibre order (its label's index is checked).
    void write(const FiberRows& rows);
    // The spike offsets (F + 1, from 0), the finished flags (F) and completeness, then
    // the file closed whole; throws when not every fibre was written or the offsets do
    // not count the spike times written.
    void finish(std::span<const std::uint64_t> spikeOffsets, std::span<const std::uint8_t> finished, bool complete);
    // The same from the run's result.
    void finish(const PopulationResult& result);

private:
    // The open file's NetCDF id, closed when the writer ends unfinished, and so also when
    // its constructor throws after creating the file. Made before the other members.
    class Handle {
    public:
        Handle() = default;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle();
        // `identity`: the file created, to let go of when unfinished.
        void adopt(int id, std::optional<FileIdentity> identity) {
            id_ = id;
            identity_ = identity;
        }
        int release();  // the id, no longer closed here
        operator int() const { return id_; }

    private:
        int id_ = -1;
        std::optional<FileIdentity> identity_;
    };

    Handle ncid_;
    void check(int status, const char* what) const;
    std::string name_;
    std::size_t fibers_ = 0, bins_ = 0, nextFiber_ = 0, firstIndex_ = 0;
    std::uint64_t spikes_ = 0;
    bool spikesOnly_ = false;
    int meanRate_ = -1, psth_ = -1, spikeTimes_ = -1, spikeOffsets_ = -1, finished_ = -1;
};

// The memory the writer needs beside the run: the fibre table and bin times it writes
// before the first fibre, and the library's buffers.
std::uint64_t netcdfWriterBytes(std::size_t fibers, std::size_t bins);

}  // namespace quorvex::results
