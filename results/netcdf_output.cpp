#include "results/netcdf_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <netcdf.h>

#include "population/result_variables.h"
#include "results/released_file.h"

namespace quorvex::results {

namespace {

// The NetCDF entry of the table's variable of this source.
const ResultVariable& variableOf(Source source) {
    for (const ResultVariable& v : resultVariables) {
        if (v.source == source) return v;
    }
    // A std::logic_error rather than a ResultFileError: a source without a row in the table is a
    // mistake in the program, not a failure of the file.
    throw std::logic_error("no such result variable");
}

nc_type ncTypeOf(ElementClass c) {
    switch (c) {
    case ElementClass::float64: return NC_DOUBLE;
    case ElementClass::uint64: return NC_UINT64;
    case ElementClass::int64: return NC_INT64;
    case ElementClass::uint32: return NC_UINT;
    case ElementClass::uint8: return NC_UBYTE;
    case ElementClass::text: return NC_STRING;
    }
    // Reached by a class that has no case above, which would then be stored as a double; a new
    // ElementClass needs its own case.
    return NC_DOUBLE;
}

const char* className(FiberClass c) {
    switch (c) {
    case FiberClass::low: return "low";
    case FiberClass::medium: return "medium";
    case FiberClass::high: return "high";
    }
    return "";
}

// Spike times are appended in pieces of this many values (2 MiB).
constexpr std::size_t spikeChunk = 262144;

// Along time. The events wait in memory until options.segmentEvents of them (a million,
// 12 MiB) make a segment, or until the drive has advanced this many seconds since the last
// segment, so that the table follows the run in the file even where fibres seldom fire.
constexpr double segmentSeconds = 10;
// The events table's chunks (64 KiB of fibres, 128 KiB of times): small, as the
// fibre-major pass reads a piece of each segment in turn.
constexpr std::size_t eventChunk = 16384;
// The fibre-major pass holds the spike times of a range of fibres, at most
// options.passSpikes (64 MiB), and reads each segment's events in pieces of at most
// readPiece.
constexpr std::size_t readPiece = 65536;
// A time block of every fibre's bins is written into the chunks of one column of them,
// which the chunk cache holds until they are whole: a column of at most 2 Mi values
// (16 MiB of mean_rate, 8 of psth), chunks of at most 128 Ki values.
constexpr std::size_t columnValues = std::size_t{1} << 21;
constexpr std::size_t chunkValues = std::size_t{1} << 17;
constexpr std::size_t timeChunk = 4096;

struct BinChunks {
    std::size_t fibers = 1, bins = 1;
};

BinChunks binChunks(std::size_t fibers, std::size_t bins) {
    BinChunks c;
    c.bins = std::clamp<std::size_t>(columnValues / fibers, 1, std::max<std::size_t>(bins, 1));
    c.fibers = std::clamp<std::size_t>(chunkValues / c.bins, 1, fibers);
    return c;
}

}  // namespace

PopulationLayout populationLayout(const PopulationSettings& settings, std::size_t rowLength) {
    const PopulationShape shape = populationShape(settings, rowLength);
    PopulationLayout layout;
    layout.fibers = shape.labels();
    layout.stimSamples = shape.stimSamples;
    layout.bins = shape.bins;
    layout.rowLength = shape.rowLength;
    return layout;
}

std::uint64_t netcdfWriterBytes(std::size_t fibers, std::size_t bins) {
    // Per fibre: its index, CF, CF index, index in class, seed and class name's pointer.
    constexpr std::uint64_t perFiber = 3 * sizeof(long long) + sizeof(double) + sizeof(unsigned) + sizeof(char*);
    // HDF5's chunk cache and buffers: a bound (a whole streamed run of 30 000 fibres of
    // 10 000 bins peaked at 144 MB, the engine's working sets included).
    constexpr std::uint64_t libraryBytes = std::uint64_t{64} << 20;
    return perFiber * fibers + sizeof(double) * static_cast<std::uint64_t>(bins) + libraryBytes;
}

std::uint64_t netcdfAlongTimeWriterBytes(std::size_t fibers) {
    // The fibre table and the library's buffers, as above, but no bin times: they are
    // written a block at a time. Each fibre's count and the pass's cursors and offsets;
    // the waiting events and their sorted copy (12 bytes each), a fibre count for the
    // sort; a column of bin chunks in each of the two caches, and a chunk more; the
    // pass's held times and pieces read.
    const NetcdfOptions held;
    return netcdfWriterBytes(fibers, 0) + std::uint64_t{4} * 8 * fibers + std::uint64_t{2} * 12 * held.segmentEvents +
           std::uint64_t{12} * (columnValues + chunkValues) + std::uint64_t{8} * held.passSpikes +
           std::uint64_t{12} * readPiece;
}

void NetcdfWriter::check(int status, const char* what) const {
    if (status != NC_NOERR) {
        // HDF5 says only that it failed; the system's words say why.
        const std::string why = status == NC_EHDFERR ? writeErrorWords(errno) : std::string();
        throw ResultFileError(name_ + ": cannot be written (" + what + ": " + nc_strerror(status) +
                              (why.empty() ? std::string() : ": " + why) +
                              "); it is left as it was.");
    }
}

NetcdfWriter::NetcdfWriter(const std::string& path, const std::string& name, const PopulationSettings& settings,
                           const PopulationLayout& layout, NetcdfOptions options)
    : name_(name),
      fibers_(layout.fibers.size()),
      bins_(layout.bins),
      firstIndex_(layout.fibers.empty() ? 0 : layout.fibers.front().index),
      spikesOnly_(options.spikesOnly),
      binWidth_(static_cast<double>(settings.binSamples) * settings.samplePeriod),
      samplePeriod_(settings.samplePeriod),
      alongTime_(options.alongTime),
      rowLength_(layout.rowLength),
      segmentEvents_(std::max<std::size_t>(options.segmentEvents, 1)),
      passSpikes_(std::max<std::size_t>(options.passSpikes, 1)) {
    // A fibre dimension of length 0 would be NetCDF's unlimited one.
    if (fibers_ == 0) throw ResultFileError(name_ + ": cannot be written: the run has no fibres.");
    int id = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), "creating it");
    ncid_.adopt(id, fileIdentity(path));
    int fiberDim = 0, timeDim = 0, spikeDim = 0, edgeDim = 0;
    check(nc_def_dim(ncid_, "fiber", fibers_, &fiberDim), "its dimensions");
    // Along time the bins written are the time dimension's length, so that a file stopped
    // early holds no bin it did not reach.
    check(nc_def_dim(ncid_, "time", alongTime_ ? NC_UNLIMITED : bins_, &timeDim), "its dimensions");
    check(nc_def_dim(ncid_, "spike", NC_UNLIMITED, &spikeDim), "its dimensions");
    check(nc_def_dim(ncid_, "fiber_edge", fibers_ + 1, &edgeDim), "its dimensions");

    const double noValue = std::numeric_limits<double>::quiet_NaN();
    const auto text = [this](int var, const char* attribute, std::string_view value) {
        check(nc_put_att_text(ncid_, var, attribute, value.size(), value.data()), "an attribute");
    };
    // One variable of the table (or the fibre coordinate): its class, its units, and for
    // a double the NaN fill value xarray gives its own.
    const auto define = [&](const char* ncName, ElementClass c, std::initializer_list<int> dims,
                            std::string_view units) {
        int var = -1;
        const std::vector<int> ids(dims);
        check(nc_def_var(ncid_, ncName, ncTypeOf(c), static_cast<int>(ids.size()), ids.data(), &var), ncName);
        if (c == ElementClass::float64) check(nc_def_var_fill(ncid_, var, 0, &noValue), ncName);
        if (!units.empty()) text(var, "units", units);
        return var;
    };
    const auto defineOf = [&](Source source, std::initializer_list<int> dims) {
        const ResultVariable& v = variableOf(source);
        return define(v.ncName.data(), v.ncClass, dims, v.units);
    };
    // Two ears add each fibre's ear to its coordinates.
    const bool twoEars = settings.ears == 2;
    const std::string_view fiberCoordinates =
        twoEars ? "seed cf cf_index index_in_class fiber_class ear" : "seed cf cf_index index_in_class fiber_class";
    const int fiber = define("fiber", ElementClass::int64, {fiberDim}, "");
    const int time = defineOf(Source::binTime, {timeDim});
    time_ = time;
    text(time, "long_name", "bin start within a repetition");
    if (alongTime_) check(nc_def_var_chunking(ncid_, time, NC_CHUNKED, &timeChunk), "time");
    const int cf = defineOf(Source::cf, {fiberDim});
    const int cfIndex = defineOf(Source::cfIndex, {fiberDim});
    const int fiberClass = defineOf(Source::fiberClass, {fiberDim});
    const int indexInClass = defineOf(Source::indexInClass, {fiberDim});
    const int seed = defineOf(Source::seed, {fiberDim});
    const int ear = twoEars ? defineOf(Source::ear, {fiberDim}) : -1;
    if (!spikesOnly_) {
        meanRate_ = defineOf(Source::meanRate, {fiberDim, timeDim});
        text(meanRate_, "coordinates", fiberCoordinates);
        psth_ = defineOf(Source::psth, {fiberDim, timeDim});
        text(psth_, "long_name", "spike counts of all repetitions");
        text(psth_, "coordinates", fiberCoordinates);
        if (alongTime_) {
            // Every fibre's bins of a time block at a time: chunks of a column of them,
            // held in the cache until the column's bins are whole.
            const BinChunks c = binChunks(fibers_, bins_);
            const std::size_t chunk[2] = {c.fibers, c.bins};
            const std::size_t column = (fibers_ + c.fibers - 1) / c.fibers;
            for (const auto& [var, bytes] : {std::pair{meanRate_, sizeof(double)}, std::pair{psth_, sizeof(unsigned)}}) {
                check(nc_def_var_chunking(ncid_, var, NC_CHUNKED, chunk), "the bins' chunks");
                check(nc_set_var_chunk_cache(ncid_, var, (column + 1) * c.fibers * c.bins * bytes, 10 * column + 1, 1.0f),
                      "the bins' chunks");
            }
        } else {
            // Whole rows, one fibre at a time, into storage laid out as they come.
            check(nc_def_var_chunking(ncid_, meanRate_, NC_CONTIGUOUS, nullptr), "mean_rate");
            check(nc_def_var_chunking(ncid_, psth_, NC_CONTIGUOUS, nullptr), "psth");
        }
    }
    finished_ = defineOf(Source::finished, {fiberDim});
    text(finished_, "coordinates", fiberCoordinates);
    spikeTimes_ = defineOf(Source::spikeTimes, {spikeDim});
    const std::size_t chunk = spikeChunk;
    check(nc_def_var_chunking(ncid_, spikeTimes_, NC_CHUNKED, &chunk), "spike_times");
    spikeOffsets_ = defineOf(Source::spikeOffsets, {edgeDim});

    // The run, as global attributes.
    text(NC_GLOBAL, "model", "quorvex_Synapse");
    const auto whole = [this](Source source, long long value) {
        check(nc_put_att_longlong(ncid_, NC_GLOBAL, variableOf(source).ncName.data(), NC_INT64, 1, &value),
              "an attribute");
    };
    const auto number = [this](Source source, double value) {
        check(nc_put_att_double(ncid_, NC_GLOBAL, variableOf(source).ncName.data(), NC_DOUBLE, 1, &value),
              "an attribute");
    };
    whole(Source::stimSamples, layout.stimSamples);
    whole(Source::binSamples, settings.binSamples);
    number(Source::binWidth, static_cast<double>(settings.binSamples) * settings.samplePeriod);
    number(Source::samplePeriod, settings.samplePeriod);
    number(Source::nrep, settings.nrep);
    text(NC_GLOBAL, variableOf(Source::powerLawMode).ncName.data(),
         settings.powerLaw == PowerLaw::exact ? "exact" : "approximate");
    whole(Source::populationSeed, settings.seed);
    whole(Source::complete, 0);  // 1 once every fibre is in
    check(nc_put_att_double(ncid_, NC_GLOBAL, variableOf(Source::cfs).ncName.data(), NC_DOUBLE, settings.cfs.size(),
                            settings.cfs.data()),
          "an attribute");
    // What a sound run was made from (the table's sound variables it has), as attributes too.
    if (options.sound) {
        const ResultFacts facts = resultFacts(settings, PopulationResult{}, options.sound);
        for (const ResultVariable& v : resultVariables) {
            if (!isSoundVariable(v) || !variableData(v, PopulationResult{}, facts).present) continue;
            if (v.ncClass == ElementClass::text) {
                // Text a NetCDF file holds as UTF-8: a file name that is not has its bytes
                // in sound_file_bytes.
                text(NC_GLOBAL, v.ncName.data(), asUtf8(soundText(*options.sound, v.source)));
            } else if (v.source == Source::soundFileBytes) {
                const std::string& file = options.sound->file;
                check(nc_put_att_uchar(ncid_, NC_GLOBAL, v.ncName.data(), NC_UBYTE, file.size(),
                                       reinterpret_cast<const unsigned char*>(file.data())),
                      "an attribute");
            } else {
                number(v.source, *static_cast<const double*>(variableData(v, PopulationResult{}, facts).data));
            }
        }
    }
    // The surviving fractions of a run with losses, per class at each CF (ear after ear).
    if (settings.surviving.impaired() || (twoEars && settings.survivingRight.impaired())) {
        const ResultFacts facts = resultFacts(settings, PopulationResult{}, std::nullopt);
        for (const Source source : {Source::survivingLow, Source::survivingMedium, Source::survivingHigh}) {
            const VariableData d = variableData(variableOf(source), PopulationResult{}, facts);
            check(nc_put_att_double(ncid_, NC_GLOBAL, variableOf(source).ncName.data(), NC_DOUBLE, d.rows * d.columns,
                                    static_cast<const double*>(d.data)),
                  "an attribute");
        }
    }
    if (alongTime_) defineAlongTime();
    check(nc_enddef(ncid_), "defining its layout");

    // The fibre table and the bin times, known before the run.
    std::vector<long long> index(fibers_), cfIndexes(fibers_), inClass(fibers_);
    std::vector<double> cfs(fibers_);
    std::vector<unsigned int> seeds(fibers_);
    std::vector<const char*> classes(fibers_);
    for (std::size_t f = 0; f < fibers_; ++f) {
        const FiberLabel& label = layout.fibers[f];
        index[f] = static_cast<long long>(label.index);
        cfIndexes[f] = static_cast<long long>(label.cfIndex);
        inClass[f] = label.indexInClass;
        cfs[f] = label.cf;
        seeds[f] = label.seed;
        classes[f] = className(label.fiberClass);
    }
    // Along time they are written with the blocks, so that the writer holds none of them.
    std::vector<double> binTime(alongTime_ ? 0 : bins_);
    for (std::size_t b = 0; b < binTime.size(); ++b) {
        binTime[b] = static_cast<double>(b) * (static_cast<double>(settings.binSamples) * settings.samplePeriod);
    }
    if (fibers_ > 0) {
        check(nc_put_var_longlong(ncid_, fiber, index.data()), "fiber");
        check(nc_put_var_double(ncid_, cf, cfs.data()), "cf");
        check(nc_put_var_longlong(ncid_, cfIndex, cfIndexes.data()), "cf_index");
        check(nc_put_var_string(ncid_, fiberClass, classes.data()), "fiber_class");
        check(nc_put_var_longlong(ncid_, indexInClass, inClass.data()), "index_in_class");
        check(nc_put_var_uint(ncid_, seed, seeds.data()), "seed");
        if (twoEars) {
            std::vector<const char*> ears(fibers_);
            for (std::size_t f = 0; f < fibers_; ++f) ears[f] = layout.fibers[f].ear == 0 ? "left" : "right";
            check(nc_put_var_string(ncid_, ear, ears.data()), "ear");
        }
    }
    if (!binTime.empty()) check(nc_put_var_double(ncid_, time, binTime.data()), "time");
}

// The events table, a group of its own so that the root holds what a fibre by fibre file
// holds.
void NetcdfWriter::defineAlongTime() {
    fiberSpikes_.assign(fibers_, 0);
    check(nc_def_grp(ncid_, "spike_events", &events_), "the spike events");
    int eventDim = -1, segmentDim = -1;
    check(nc_def_dim(events_, "event", NC_UNLIMITED, &eventDim), "the spike events");
    check(nc_def_dim(events_, "segment", NC_UNLIMITED, &segmentDim), "the spike events");
    const auto text = [this](int var, const char* attribute, std::string_view value) {
        check(nc_put_att_text(events_, var, attribute, value.size(), value.data()), "the spike events");
    };
    check(nc_def_var(events_, "event_fiber", NC_UINT, 1, &eventDim, &eventFiber_), "event_fiber");
    check(nc_def_var_chunking(events_, eventFiber_, NC_CHUNKED, &eventChunk), "event_fiber");
    // A segment's fibres are runs of one value: shuffled and deflated they take a few
    // percent of their 4 bytes.
    check(nc_def_var_deflate(events_, eventFiber_, 1, 1, 1), "event_fiber");
    text(eventFiber_, "long_name", "the spiking fibre's place along the file's fiber dimension, from 0");
    check(nc_def_var(events_, "event_time", NC_DOUBLE, 1, &eventDim, &eventTime_), "event_time");
    check(nc_def_var_chunking(events_, eventTime_, NC_CHUNKED, &eventChunk), "event_time");
    text(eventTime_, "units", "s");
    text(eventTime_, "long_name", "from the start of the first repetition");
    check(nc_def_var(events_, "segment_start", NC_UINT64, 1, &segmentDim, &segmentStart_), "segment_start");
    text(segmentStart_, "long_name", "the segment's first event; each segment is sorted by fibre, then time");
    check(nc_def_var(events_, "segment_samples", NC_INT64, 1, &segmentDim, &segmentSamples_), "segment_samples");
    text(segmentSamples_, "long_name", "the drive samples through which the segments up to this one hold every spike");
    const long long none = 0;
    const double zero = 0;
    check(nc_put_att_longlong(events_, NC_GLOBAL, "samples_written", NC_INT64, 1, &none), "the spike events");
    check(nc_put_att_double(events_, NC_GLOBAL, "written_to_s", NC_DOUBLE, 1, &zero), "the spike events");
}

NetcdfWriter::Handle::~Handle() {
    if (id_ < 0) return;
    // An unfinished file is removed by the caller: the library lets go of it without
    // touching the disk (released_file.h), whatever failed.
    if (identity_) {
        ReleasedFile released(*identity_);
        if (nc_close(id_) != NC_NOERR) released.heldByLibrary();
    } else {
        nc_close(id_);
    }
}

int NetcdfWriter::Handle::release() {
    const int id = id_;
    id_ = -1;
    return id;
}

NetcdfWriter::~NetcdfWriter() = default;

void NetcdfWriter::write(const FiberRows& rows) {
    if (alongTime_) throw ResultFileError(name_ + ": is written along time and was handed a fibre's rows.");
    if (nextFiber_ >= fibers_) throw ResultFileError(name_ + ": was handed more fibres than the run has.");
    if (rows.label.index != firstIndex_ + nextFiber_) {
        throw ResultFileError(name_ + ": was handed fibre " + std::to_string(rows.label.index) + " where fibre " +
                              std::to_string(firstIndex_ + nextFiber_) + " comes next.");
    }
    if (!spikesOnly_) {
        if (rows.meanRate.size() != bins_ || rows.psth.size() != bins_) {
            throw ResultFileError(name_ + ": a fibre's rows do not have the run's " + std::to_string(bins_) + " bins.");
        }
        const std::size_t start[2] = {nextFiber_, 0}, count[2] = {1, bins_};
        check(nc_put_vara_double(ncid_, meanRate_, start, count, rows.meanRate.data()), "mean_rate");
        check(nc_put_vara_uint(ncid_, psth_, start, count, rows.psth.data()), "psth");
    }
    for (std::size_t done = 0; done < rows.spikeTimes.size();) {
        const std::size_t start = spikes_ + done, count = std::min(spikeChunk, rows.spikeTimes.size() - done);
        check(nc_put_vara_double(ncid_, spikeTimes_, &start, &count, rows.spikeTimes.data() + done), "spike_times");
        done += count;
    }
    spikes_ += rows.spikeTimes.size();
    ++nextFiber_;
}

void NetcdfWriter::write(const ResultBlock& block) {
    if (!alongTime_) throw ResultFileError(name_ + ": is written fibre by fibre and was handed a block along time.");
    if (block.fibers != fibers_) {
        throw ResultFileError(name_ + ": was handed a block of " + std::to_string(block.fibers) + " fibres; the run has " +
                              std::to_string(fibers_) + ".");
    }
    if (block.firstBin != binsWritten_ || block.firstSample != samplesSeen_) {
        throw ResultFileError(name_ + ": was handed a block from bin " + std::to_string(block.firstBin) + " and sample " +
                              std::to_string(block.firstSample) + " where bin " + std::to_string(binsWritten_) +
                              " and sample " + std::to_string(samplesSeen_) + " come next.");
    }
    if (block.bins > bins_ - binsWritten_ || block.samples > rowLength_ - samplesSeen_) {
        throw ResultFileError(name_ + ": was handed a block past the run's " + std::to_string(bins_) + " bins or " +
                              std::to_string(rowLength_) + " samples.");
    }
    const std::size_t values = fibers_ * block.bins;
    if ((!spikesOnly_ && (block.meanRate.size() != values || block.psth.size() != values)) ||
        block.spikeFiber.size() != block.spikeTime.size()) {
        throw ResultFileError(name_ + ": was handed a block whose rows or spikes do not have its shape.");
    }
    for (std::size_t k = 0; k < block.spikeFiber.size(); ++k) {
        const bool ordered = k == 0 || block.spikeFiber[k - 1] < block.spikeFiber[k] ||
                             (block.spikeFiber[k - 1] == block.spikeFiber[k] && block.spikeTime[k - 1] <= block.spikeTime[k]);
        if (block.spikeFiber[k] >= fibers_ || !ordered) {
            throw ResultFileError(name_ + ": was handed a block whose spike " + std::to_string(k) +
                                  " is not of a fibre of the run in order of fibre, then time.");
        }
    }
    if (block.bins > 0) {
        if (!spikesOnly_) {
            const std::size_t start[2] = {0, binsWritten_}, count[2] = {fibers_, block.bins};
            check(nc_put_vara_double(ncid_, meanRate_, start, count, block.meanRate.data()), "mean_rate");
            check(nc_put_vara_uint(ncid_, psth_, start, count, block.psth.data()), "psth");
        }
        std::vector<double> binTime(block.bins);
        for (std::size_t b = 0; b < block.bins; ++b) binTime[b] = static_cast<double>(binsWritten_ + b) * binWidth_;
        check(nc_put_vara_double(ncid_, time_, &binsWritten_, &block.bins, binTime.data()), "time");
    }
    for (const std::uint32_t f : block.spikeFiber) ++fiberSpikes_[f];
    pendingFiber_.insert(pendingFiber_.end(), block.spikeFiber.begin(), block.spikeFiber.end());
    pendingTime_.insert(pendingTime_.end(), block.spikeTime.begin(), block.spikeTime.end());
    binsWritten_ += block.bins;
    samplesSeen_ += block.samples;
    if (pendingFiber_.size() >= segmentEvents_ ||
        static_cast<double>(samplesSeen_ - samplesFlushed_) * samplePeriod_ >= segmentSeconds) {
        flushEvents();
    }
}

// The waiting events as the table's next segment, sorted by fibre (the blocks they came in
// are in time order, each sorted by fibre then time, so that a stable sort by fibre keeps
// each fibre's times rising), and the table's reach; the file then brought up to date on
// the disk, so that a run killed later leaves a file that holds it.
void NetcdfWriter::flushEvents() {
    const std::size_t n = pendingFiber_.size();
    if (n > 0) {
        std::vector<std::uint64_t> place(fibers_ + 1, 0);
        for (const std::uint32_t f : pendingFiber_) ++place[f + 1];
        for (std::size_t f = 0; f < fibers_; ++f) place[f + 1] += place[f];
        std::vector<std::uint32_t> fiber(n);
        std::vector<double> time(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t at = place[pendingFiber_[k]]++;
            fiber[at] = pendingFiber_[k];
            time[at] = pendingTime_[k];
        }
        std::vector<std::uint32_t>().swap(pendingFiber_);
        std::vector<double>().swap(pendingTime_);
        const std::size_t first = segments_.back(), segment = segments_.size() - 1;
        check(nc_put_vara_uint(events_, eventFiber_, &first, &n, fiber.data()), "event_fiber");
        check(nc_put_vara_double(events_, eventTime_, &first, &n, time.data()), "event_time");
        const unsigned long long start = first;
        const long long through = static_cast<long long>(samplesSeen_);
        check(nc_put_var1_ulonglong(events_, segmentStart_, &segment, &start), "segment_start");
        check(nc_put_var1_longlong(events_, segmentSamples_, &segment, &through), "segment_samples");
        segments_.push_back(first + n);
    }
    const long long samples = static_cast<long long>(samplesSeen_);
    const double reached = static_cast<double>(samplesSeen_) * samplePeriod_;
    check(nc_put_att_longlong(events_, NC_GLOBAL, "samples_written", NC_INT64, 1, &samples), "the spike events");
    check(nc_put_att_double(events_, NC_GLOBAL, "written_to_s", NC_DOUBLE, 1, &reached), "the spike events");
    samplesFlushed_ = samplesSeen_;
    check(nc_sync(ncid_), "bringing it up to date");
}

// spike_times fibre after fibre from the events table: for a range of fibres whose spikes
// number at most passSpikes_, every segment's run of those fibres (the next one in each
// segment, as the ranges rise) is read in pieces and each time put in its fibre's place;
// a single fibre with more spikes is written as its runs come, segment after segment.
void NetcdfWriter::writeFiberMajorSpikes() {
    flushEvents();
    std::vector<std::uint64_t> offsets(fibers_ + 1, 0);
    for (std::size_t f = 0; f < fibers_; ++f) offsets[f + 1] = offsets[f] + fiberSpikes_[f];
    const std::size_t segments = segments_.size() - 1;
    std::vector<std::uint64_t> cursor(segments_.begin(), segments_.end() - 1);  // each segment's next event
    std::vector<std::uint32_t> pieceFiber(readPiece);
    std::vector<double> pieceTime(readPiece), held;
    std::vector<std::uint64_t> next;  // the held range's next place of each of its fibres
    for (std::size_t first = 0; first < fibers_;) {
        std::size_t end = first + 1;
        while (end < fibers_ && offsets[end + 1] - offsets[first] <= passSpikes_) ++end;
        const std::uint64_t spikes = offsets[end] - offsets[first];
        const bool inMemory = spikes <= passSpikes_;
        if (inMemory) {
            held.resize(spikes);
            next.assign(offsets.begin() + static_cast<std::ptrdiff_t>(first),
                        offsets.begin() + static_cast<std::ptrdiff_t>(end));
            for (std::uint64_t& at : next) at -= offsets[first];
        }
        std::size_t written = offsets[first];  // a lone fibre's next place in the file
        for (std::size_t s = 0; s < segments && spikes > 0; ++s) {
            // Pieces grow from 256 events, so that a short run costs a short read.
            for (std::size_t piece = 256;; piece = std::min(2 * piece, readPiece)) {
                const std::size_t from = cursor[s], count = std::min<std::size_t>(piece, segments_[s + 1] - from);
                if (count == 0) break;
                check(nc_get_vara_uint(events_, eventFiber_, &from, &count, pieceFiber.data()), "event_fiber");
                const std::size_t taken = static_cast<std::size_t>(
                    std::lower_bound(pieceFiber.begin(), pieceFiber.begin() + static_cast<std::ptrdiff_t>(count),
                                     static_cast<std::uint32_t>(end)) - pieceFiber.begin());
                if (taken > 0) {
                    check(nc_get_vara_double(events_, eventTime_, &from, &taken, pieceTime.data()), "event_time");
                    if (inMemory) {
                        for (std::size_t k = 0; k < taken; ++k) held[next[pieceFiber[k] - first]++] = pieceTime[k];
                    } else {
                        check(nc_put_vara_double(ncid_, spikeTimes_, &written, &taken, pieceTime.data()), "spike_times");
                        written += taken;
                    }
                    cursor[s] += taken;
                }
                if (taken < count) break;
            }
        }
        if (inMemory && spikes > 0) {
            const std::size_t at = offsets[first], count = held.size();
            check(nc_put_vara_double(ncid_, spikeTimes_, &at, &count, held.data()), "spike_times");
        }
        first = end;
    }
    spikes_ = offsets.back();
}

void NetcdfWriter::finish(std::span<const std::uint64_t> spikeOffsets, std::span<const std::uint8_t> finished,
                          bool complete) {
    if (alongTime_) {
        if (complete && (binsWritten_ != bins_ || samplesSeen_ != rowLength_)) {
            throw ResultFileError(name_ + ": the run handed over " + std::to_string(binsWritten_) + " of " +
                                  std::to_string(bins_) + " bins and " + std::to_string(samplesSeen_) + " of " +
                                  std::to_string(rowLength_) + " samples; nothing was written.");
        }
        if (finished.size() != fibers_) {
            throw ResultFileError(name_ + ": the finished flags do not match the fibres written.");
        }
        writeFiberMajorSpikes();
        std::vector<std::uint64_t> offsets(fibers_ + 1, 0);
        for (std::size_t f = 0; f < fibers_; ++f) offsets[f + 1] = offsets[f] + fiberSpikes_[f];
        if (complete && !std::equal(offsets.begin(), offsets.end(), spikeOffsets.begin(), spikeOffsets.end())) {
            throw ResultFileError(name_ + ": the spike offsets do not match the spikes written.");
        }
        static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
        check(nc_put_var_ulonglong(ncid_, spikeOffsets_, reinterpret_cast<const unsigned long long*>(offsets.data())),
              "spike_offsets");
        check(nc_put_var_uchar(ncid_, finished_, finished.data()), "finished");
        const long long whole = complete ? 1 : 0;
        check(nc_put_att_longlong(ncid_, NC_GLOBAL, variableOf(Source::complete).ncName.data(), NC_INT64, 1, &whole),
              "an attribute");
        if (!complete) {
            const double reached = static_cast<double>(samplesSeen_) * samplePeriod_;
            check(nc_put_att_double(ncid_, NC_GLOBAL, "written_to_s", NC_DOUBLE, 1, &reached), "an attribute");
        }
        check(nc_sync(ncid_), "closing it");
        check(nc_close(ncid_.release()), "closing it");
        return;
    }
    if (nextFiber_ != fibers_) {
        throw ResultFileError(name_ + ": the run handed over " + std::to_string(nextFiber_) + " of " +
                              std::to_string(fibers_) + " fibres; nothing was written.");
    }
    if (spikeOffsets.size() != fibers_ + 1 || spikeOffsets.front() != 0 || spikeOffsets.back() != spikes_ ||
        finished.size() != fibers_) {
        throw ResultFileError(name_ + ": the spike offsets or finished flags do not match the fibres written.");
    }
    static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
    check(nc_put_var_ulonglong(ncid_, spikeOffsets_, reinterpret_cast<const unsigned long long*>(spikeOffsets.data())),
          "spike_offsets");
    if (fibers_ > 0) check(nc_put_var_uchar(ncid_, finished_, finished.data()), "finished");
    const long long whole = complete ? 1 : 0;
    check(nc_put_att_longlong(ncid_, NC_GLOBAL, variableOf(Source::complete).ncName.data(), NC_INT64, 1, &whole),
          "an attribute");
    // Everything reaches the disk while the file is still open, so that a failure (a full
    // disk) leaves it open for the destructor to let go of; the close then has nothing
    // left to write.
    check(nc_sync(ncid_), "closing it");
    check(nc_close(ncid_.release()), "closing it");
}

void NetcdfWriter::finish(const PopulationResult& result) {
    finish(result.spikeOffsets, result.finished, result.complete);
}

}  // namespace quorvex::results
