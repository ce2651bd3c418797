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

}  // namespace

PopulationLayout populationLayout(const PopulationSettings& settings, std::size_t rowLength) {
    const PopulationShape shape = populationShape(settings, rowLength);
    PopulationLayout layout;
    layout.fibers = shape.labels();
    layout.stimSamples = shape.stimSamples;
    layout.bins = shape.bins;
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
      spikesOnly_(options.spikesOnly) {
    // A fibre dimension of length 0 would be NetCDF's unlimited one.
    if (fibers_ == 0) throw ResultFileError(name_ + ": cannot be written: the run has no fibres.");
    int id = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), "creating it");
    ncid_.adopt(id, fileIdentity(path));
    int fiberDim = 0, timeDim = 0, spikeDim = 0, edgeDim = 0;
    check(nc_def_dim(ncid_, "fiber", fibers_, &fiberDim), "its dimensions");
    check(nc_def_dim(ncid_, "time", bins_, &timeDim), "its dimensions");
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
    text(time, "long_name", "bin start within a repetition");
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
        // Whole rows, one fibre at a time, into storage laid out as they come.
        check(nc_def_var_chunking(ncid_, meanRate_, NC_CONTIGUOUS, nullptr), "mean_rate");
        check(nc_def_var_chunking(ncid_, psth_, NC_CONTIGUOUS, nullptr), "psth");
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
    std::vector<double> binTime(bins_);
    for (std::size_t b = 0; b < bins_; ++b) {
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
    if (bins_ > 0) check(nc_put_var_double(ncid_, time, binTime.data()), "time");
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

void NetcdfWriter::finish(std::span<const std::uint64_t> spikeOffsets, std::span<const std::uint8_t> finished,
                          bool complete) {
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
