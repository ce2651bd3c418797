// A population's MAT file of version 5 written while the run goes on, byte for byte the
// file writeMatFile writes from the whole result (population_files.h).
//
// Every variable before the spike times has a size the population's shape fixes (the
// fibre table, meanRate and psth, fibres x bins stored column by column, the bin times),
// so that part of the file is laid out before the run: its room taken at once
// (fallocate, so that a full disk or a file-size limit is found before any fibre runs),
// mapped into memory, its pages made ready on a writer thread and the fibre table
// written. The sink then copies each finished fibre's rows into a tile of fibres; a full
// tile goes to one of a few writer threads, which lays its rows into their columns of the
// mapped file and writes its spike times at their place (after the bin times, and after
// the spike times of the tiles before) with checked writes. After the run the last tile, the spike times' header and the
// variables after them follow; the file is then flushed, closed and read back as
// writeMatFile's is, and the caller commits it. A run that stops or fails leaves only the
// temporary, which OutputFiles removes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "cli/mat_output.h"
#include "cli/output_files.h"
#include "population/population.h"
#include "population/result_variables.h"

namespace quorvex::cli {

class Mat5Stream {
public:
    // Whether the file of a run of `fibers` fibres, `bins` bins and at most
    // `mostSpikes` spike times a fibre is a version 5 file written this way: every
    // variable of it fits in version 5 however many spikes come.
    static bool fits(std::size_t fibers, std::size_t bins, std::uint64_t mostSpikes);

    // The stream into target i's temporary for the run of these settings on rows of
    // rowLength samples; nothing when the folder's file system cannot take a file laid
    // out in advance and mapped (the result is then written after the run). Throws
    // FileError when the room is refused (a full disk, a file-size limit).
    static std::unique_ptr<Mat5Stream> open(OutputFiles& files, std::size_t i, const PopulationSettings& settings,
                                             std::size_t rowLength, bool spikesOnly,
                                             const std::optional<SoundRecord>& sound);

    Mat5Stream(const Mat5Stream&) = delete;
    Mat5Stream& operator=(const Mat5Stream&) = delete;
    ~Mat5Stream();  // ends the writer threads and lets go of the mapping

    // The run's sink: each fibre's rows, in fibre order. Throws the writer's FileError
    // once a write has failed (the run then stops).
    void take(const FiberRows& rows);
    // After a complete run: the rest of the file, flushed, closed and checked (target i is
    // then finished, for the caller to commit); `whileWritten` is called while the disk
    // takes the file, before the flush waits for it. Throws FileError naming the target.
    void finish(const PopulationResult& result, const std::function<void()>& whileWritten = {});

private:
    Mat5Stream(OutputFiles& files, std::size_t i, const PopulationSettings& settings, bool spikesOnly,
               const std::optional<SoundRecord>& sound, PopulationResult layout);

    // Fibres [first, first + count): their rows, fibre after fibre, and spike times (the
    // run's spike times from spikesBefore on).
    struct Tile {
        std::size_t first = 0, count = 0;
        std::uint64_t spikesBefore = 0;
        std::vector<double> meanRate;
        std::vector<std::uint32_t> psth;
        std::vector<double> spikeTimes;
    };

    void start();  // maps the laid-out part and writes the fibre table
    void writer(bool first);  // the first also makes the mapped pages ready
    void lay(const Tile& tile);
    void hand(std::unique_ptr<Tile> tile);  // to the writers; a free tile comes back in current_
    void stopWriter();
    void rethrowFailure();

    OutputFiles& files_;
    std::size_t i_;
    const PopulationSettings& settings_;
    bool spikesOnly_;
    std::optional<SoundRecord> sound_;
    PopulationResult layout_;  // the result's shape, without its rows
    ResultFacts facts_;
    std::vector<MatOutput> variables_;
    std::vector<std::uint64_t> valuesAt_;
    std::size_t meanRate_ = 0, psth_ = 0, spikes_ = 0, finished_ = 0;  // their places in variables_
    std::uint64_t laidOut_ = 0;     // bytes of the part laid out before the run (up to the spike times' element)
    std::uint64_t spikesHanded_ = 0;  // spike times in the tiles handed to the writers
    std::size_t fibers_ = 0, bins_ = 0, tileFibers_ = 1;
    unsigned char* map_ = nullptr;

    std::unique_ptr<Tile> current_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Tile>> queue_;
    std::vector<std::unique_ptr<Tile>> free_;
    bool ending_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace quorvex::cli
