#include "cli/mat5_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "cli/population_files.h"
#include "results/output_room.h"

namespace quorvex::cli {

namespace {

// Asks the kernel to make a mapping's pages ready for writing at once (Linux 5.14 on);
// an older kernel refuses it, and the pages are then made as they are first written.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// The rows of a tile: as many fibres as fill about 4 MB, so that laying a tile out
// writes pieces of many fibres at a time into each column.
constexpr std::size_t tileBytes = std::size_t{4} << 20;
// Writer threads, each laying out a tile of its own: fibres that finish together (the
// groups of a pass do, at its end) are laid out side by side. One tile more than them is
// filled meanwhile.
constexpr std::size_t writers = 3;
// A tile is handed on early once its spike times fill 256 kB, so that a run of spikes
// only (or of few, long bins) holds no more of them than that while they wait.
constexpr std::size_t tileSpikes = (std::size_t{256} << 10) / sizeof(double);

std::size_t indexOf(const std::vector<MatOutput>& variables, const char* name) {
    for (std::size_t k = 0; k < variables.size(); ++k) {
        if (std::strcmp(variables[k].name, name) == 0) return k;
    }
    return variables.size();
}

std::string failure(const std::string& target, int error) {
    return target + ": cannot be written (" + std::strerror(error) + "); it is left as it was.";
}

}  // namespace

bool Mat5Stream::fits(std::size_t fibers, std::size_t bins, std::uint64_t mostSpikes) {
    const std::uint64_t spikes = static_cast<std::uint64_t>(fibers) * mostSpikes;
    if (mostSpikes != 0 && spikes / mostSpikes != fibers) return false;
    return !mat5Misfit("meanRate", fibers, bins, MatClass::float64) &&
           !mat5Misfit("psth", fibers, bins, MatClass::uint32) &&
           spikes <= 0x7fffffff && !mat5Misfit("spikeTimes", static_cast<std::size_t>(spikes), 1, MatClass::float64) &&
           !mat5Misfit("spikeOffsets", fibers + 1, 1, MatClass::uint64);
}

std::unique_ptr<Mat5Stream> Mat5Stream::open(OutputFiles& files, std::size_t i, const PopulationSettings& settings,
                                             std::size_t rowLength, bool spikesOnly,
                                             const std::optional<SoundRecord>& sound) {
    // The result's shape, as the run will give it: its labels, bins and every fibre finished.
    const PopulationShape shape = populationShape(settings, rowLength);
    PopulationResult layout;
    layout.fibers = shape.labels();
    layout.stimSamples = shape.stimSamples;
    layout.binSamples = shape.binSamples;
    layout.bins = shape.bins;
    layout.binWidth = static_cast<double>(settings.binSamples) * settings.samplePeriod;
    layout.finished.assign(layout.fibers.size(), 1);
    layout.spikeOffsets.assign(layout.fibers.size() + 1, 0);
    std::unique_ptr<Mat5Stream> stream(new Mat5Stream(files, i, settings, spikesOnly, sound, std::move(layout)));
    const int fd = files.descriptor(i);
    if (::fallocate(fd, 0, 0, static_cast<off_t>(stream->laidOut_)) != 0) {
        const int error = errno;
        if (error == EOPNOTSUPP || error == ENOSYS) return nullptr;
        files.checkInPlace(i);
        throw FileError(failure(files.target(i), error));
    }
    void* map = ::mmap(nullptr, stream->laidOut_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);  // empty again for the writer after the run
        return nullptr;
    }
    stream->map_ = static_cast<unsigned char*>(map);
    stream->start();
    return stream;
}

Mat5Stream::Mat5Stream(OutputFiles& files, std::size_t i, const PopulationSettings& settings, bool spikesOnly,
                       const std::optional<SoundRecord>& sound, PopulationResult layout)
    : files_(files), i_(i), settings_(settings), spikesOnly_(spikesOnly), sound_(sound), layout_(std::move(layout)) {
    facts_ = resultFacts(settings_, layout_, sound_);
    variables_ = populationMatVariables(layout_, facts_, spikesOnly_);
    valuesAt_ = mat5ValueOffsets(variables_);
    meanRate_ = indexOf(variables_, "meanRate");
    psth_ = indexOf(variables_, "psth");
    spikes_ = indexOf(variables_, "spikeTimes");
    finished_ = indexOf(variables_, "finished");
    fibers_ = layout_.fibers.size();
    bins_ = layout_.bins;
    // The spike times' element starts where the part before it ends.
    const Mat5Put none = [](std::uint64_t, const void*, std::size_t) {};
    laidOut_ = putMat5Variables(none, 0, std::span(variables_).first(spikes_), [](std::size_t) { return true; });
    tileFibers_ = std::clamp<std::size_t>(tileBytes / std::max<std::size_t>(1, bins_ * 12), 1, std::max<std::size_t>(1, fibers_));
}

void Mat5Stream::start() {
    // The fibre table, the headers and the bin times now; meanRate's and psth's values as
    // tiles come.
    const Mat5Put into = [this](std::uint64_t at, const void* bytes, std::size_t size) {
        std::memcpy(map_ + at, bytes, size);
    };
    putMat5Variables(into, 0, std::span(variables_).first(spikes_),
                     [this](std::size_t k) { return k == meanRate_ || k == psth_; });
    const std::size_t threads = std::min(writers, (fibers_ + tileFibers_ - 1) / tileFibers_);
    for (std::size_t t = 0; t <= threads; ++t) {
        auto tile = std::make_unique<Tile>();
        if (!spikesOnly_) {
            tile->meanRate.resize(tileFibers_ * bins_);
            tile->psth.resize(tileFibers_ * bins_);
        }
        (t == 0 ? current_ : free_.emplace_back()) = std::move(tile);
    }
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this, t] { writer(t == 0); });
}

Mat5Stream::~Mat5Stream() {
    {
        // A run that stopped or failed: the tiles still waiting are not laid out.
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }
    stopWriter();
    if (map_ != nullptr) ::munmap(map_, laidOut_);
}

void Mat5Stream::stopWriter() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void Mat5Stream::rethrowFailure() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
}

void Mat5Stream::writer(bool first) {
    try {
        if (first && !spikesOnly_) {
            // Every page of meanRate and psth made ready before the first tile comes.
            const std::uint64_t page = valuesAt_[meanRate_] / 4096 * 4096;
            ::madvise(map_ + page, valuesAt_[psth_] + fibers_ * bins_ * 4 - page, MADV_POPULATE_WRITE);
        }
        for (;;) {
            std::unique_ptr<Tile> tile;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
                if (queue_.empty() || failure_) return;
                tile = std::move(queue_.front());
                queue_.pop_front();
            }
            lay(*tile);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                free_.push_back(std::move(tile));
            }
            changed_.notify_all();
        }
    } catch (...) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        changed_.notify_all();
    }
}

void Mat5Stream::lay(const Tile& tile) {
    if (!spikesOnly_) {
        // Each bin's column holds the tile's fibres side by side.
        auto* meanRate = reinterpret_cast<double*>(map_ + valuesAt_[meanRate_]);
        auto* psth = reinterpret_cast<std::uint32_t*>(map_ + valuesAt_[psth_]);
        for (std::size_t b = 0; b < bins_; ++b) {
            double* rates = meanRate + b * fibers_ + tile.first;
            std::uint32_t* counts = psth + b * fibers_ + tile.first;
            for (std::size_t t = 0; t < tile.count; ++t) {
                rates[t] = tile.meanRate[t * bins_ + b];
                counts[t] = tile.psth[t * bins_ + b];
            }
        }
    }
    if (!tile.spikeTimes.empty()) {
        files_.writeAt(i_, valuesAt_[spikes_] + tile.spikesBefore * sizeof(double),
                       std::string_view(reinterpret_cast<const char*>(tile.spikeTimes.data()),
                                        tile.spikeTimes.size() * sizeof(double)));
    }
}

void Mat5Stream::hand(std::unique_ptr<Tile> tile) {
    spikesHanded_ += tile->spikeTimes.size();
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(tile));
    changed_.notify_all();
    changed_.wait(lock, [this] { return failure_ || !free_.empty(); });
    if (failure_) std::rethrow_exception(failure_);
    current_ = std::move(free_.back());
    free_.pop_back();
}

void Mat5Stream::take(const FiberRows& rows) {
    Tile& tile = *current_;
    if (tile.count == 0) {
        // A folder removed during the run stops it here, with that cause: the mapped
        // file would go on taking the rows with no name leading to it.
        files_.checkInPlace(i_);
        rethrowFailure();
        tile.first = rows.label.index - layout_.fibers.front().index;
        tile.spikesBefore = spikesHanded_;
        tile.spikeTimes.clear();
    }
    if (!spikesOnly_) {
        std::copy(rows.meanRate.begin(), rows.meanRate.end(), tile.meanRate.begin() + tile.count * bins_);
        std::copy(rows.psth.begin(), rows.psth.end(), tile.psth.begin() + tile.count * bins_);
    }
    tile.spikeTimes.insert(tile.spikeTimes.end(), rows.spikeTimes.begin(), rows.spikeTimes.end());
    if (++tile.count == tileFibers_ || tile.spikeTimes.size() >= tileSpikes) {
        std::unique_ptr<Tile> full = std::move(current_);
        hand(std::move(full));
        current_->count = 0;
    }
}

void Mat5Stream::finish(const PopulationResult& result, const std::function<void()>& whileWritten) {
    if (current_->count != 0) {
        std::unique_ptr<Tile> last = std::move(current_);
        hand(std::move(last));
    }
    stopWriter();
    rethrowFailure();
    std::memcpy(map_ + valuesAt_[finished_], result.finished.data(), result.finished.size());
    // The spike times' element and every variable after it, after the values in place.
    const ResultFacts facts = resultFacts(settings_, result, sound_);
    const std::vector<MatOutput> variables = populationMatVariables(result, facts, spikesOnly_);
    std::string buffer;
    std::uint64_t bufferAt = laidOut_;
    const Mat5Put put = [&](std::uint64_t at, const void* bytes, std::size_t size) {
        if (at != bufferAt + buffer.size()) {
            files_.writeAt(i_, bufferAt, buffer);
            buffer.clear();
            bufferAt = at;
        }
        buffer.append(static_cast<const char*>(bytes), size);
    };
    putMat5Variables(put, laidOut_, std::span(variables).subspan(spikes_), [](std::size_t k) { return k == 0; });
    files_.writeAt(i_, bufferAt, buffer);
    // The disk starts taking the file now; the mapping, and what the caller no longer
    // needs, are let go of while it does, before the flush waits for it.
    ::sync_file_range(files_.descriptor(i_), 0, 0, SYNC_FILE_RANGE_WRITE);
    ::munmap(map_, laidOut_);
    map_ = nullptr;
    if (whileWritten) whileWritten();
    files_.finish(i_);
    checkMatWhole(files_, i_, variables);
}

}  // namespace quorvex::cli
