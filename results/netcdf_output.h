// A population's result streamed to a NetCDF-4 file as the run hands it over, so that the
// result is never whole in memory: fibre by fibre (a sink's FiberRows), or along time (a
// blockSink's ResultBlocks, with NetcdfOptions::alongTime).
//
//   quorvex::results::NetcdfWriter file(temporaryPath, settings, layout, {});
//   settings.sink = [&file](const quorvex::FiberRows& rows) { file.write(rows); };
//   const quorvex::PopulationResult result = quorvex::runPopulation(drives, rows, settings);
//   file.finish(result);   // then rename the temporary onto the target
//
// Along time (options.alongTime, settings.blockSink = [&file](const ResultBlock& b) {
// file.write(b); }), each block's bins go into mean_rate and psth as they come, the time
// dimension growing with them, so that the file holds every bin the run completed. Spike
// times cannot be laid out fibre after fibre before every fibre has ended, so the blocks'
// spikes go to an events table, the group spike_events: event_fiber (the fibre's place
// along the fiber dimension, uint32) and event_time (s) on the unlimited dimension event,
// in segments of about a million events, each sorted by fibre then time, segment_start
// (uint64) giving each segment's first event and segment_samples (int64) the drive
// samples through which the segments up to it hold every spike; the group's attribute
// samples_written and written_to_s say how far the table reaches. finish() then makes
// spike_times and spike_offsets fibre after fibre from the table, a range of fibres at a
// time (at most 8 Mi spike times held), so that the root of the file is what a fibre by
// fibre file holds and every reader of those sees the same. The table stays in the file
// (about 8.3 bytes a spike more: the fibres are deflated): it is what a reader takes to see a window of time without
// reading every fibre, and what a run killed before finish() leaves of its spikes. A run
// that stopped is finished too: its file holds the bins and spikes it reached, the time
// dimension as long as the bins written, complete 0 and the global attribute written_to_s
// (s from the start of the first repetition, to which every spike is written).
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
    std::size_t rowLength = 0;     // drive samples per row (every repetition)
};
// The layout of a run of these settings on drive rows of rowLength samples (nrep
// repetitions each); the settings must be valid (runPopulation checks them).
PopulationLayout populationLayout(const PopulationSettings& settings, std::size_t rowLength);

struct NetcdfOptions {
    bool spikesOnly = false;           // no mean_rate, psth
    std::optional<SoundRecord> sound;  // a sound run's: its global attributes
    bool alongTime = false;            // written from ResultBlocks, see above
    // Along time, what the writer holds at most: the events that make a segment, and the
    // spike times of the fibre-major pass.
    std::size_t segmentEvents = std::size_t{1} << 20;
    std::size_t passSpikes = std::size_t{8} << 20;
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
    // Along time: the next block, starting at the bin and sample where the one before
    // ended, of every fibre (its shape and its spikes' order are checked).
    void write(const ResultBlock& block);
    // Whether it is written along time (NetcdfOptions::alongTime): from blocks, not fibres.
    bool alongTime() const { return alongTime_; }
    // The spike offsets (F + 1, from 0), the finished flags (F) and completeness, then
    // the file closed whole; throws when not every fibre was written or the offsets do
    // not count the spike times written. Along time, a complete run must have handed over
    // every bin and sample, and an incomplete one is written as far as it reached (its
    // offsets are the table's; those given are checked only for a complete run).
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
    void defineAlongTime();
    void flushEvents();
    void writeFiberMajorSpikes();
    std::string name_;
    std::size_t fibers_ = 0, bins_ = 0, nextFiber_ = 0, firstIndex_ = 0;
    std::uint64_t spikes_ = 0;
    bool spikesOnly_ = false;
    int meanRate_ = -1, psth_ = -1, spikeTimes_ = -1, spikeOffsets_ = -1, finished_ = -1, time_ = -1;
    double binWidth_ = 0, samplePeriod_ = 0;

    // Along time: what has been handed over (bins, samples), each fibre's spikes so far,
    // and the events table's group, variables and the events not yet in it.
    bool alongTime_ = false;
    std::size_t rowLength_ = 0, binsWritten_ = 0, samplesSeen_ = 0;
    std::vector<std::uint64_t> fiberSpikes_;
    int events_ = -1, eventFiber_ = -1, eventTime_ = -1, segmentStart_ = -1, segmentSamples_ = -1;
    std::vector<std::uint32_t> pendingFiber_;
    std::vector<double> pendingTime_;
    std::vector<std::uint64_t> segments_{0};  // each segment's first event, and the end of the last
    std::size_t samplesFlushed_ = 0, segmentEvents_ = 0, passSpikes_ = 0;
};

// The memory the writer needs beside the run: the fibre table and bin times it writes
// before the first fibre, and the library's buffers.
std::uint64_t netcdfWriterBytes(std::size_t fibers, std::size_t bins);
// The same along time, whatever the run's length: the fibre table, each fibre's spike
// count, the events waiting for their segment (and their sorting), the bins' chunk caches
// and the fibre-major pass.
std::uint64_t netcdfAlongTimeWriterBytes(std::size_t fibers);

}  // namespace quorvex::results
