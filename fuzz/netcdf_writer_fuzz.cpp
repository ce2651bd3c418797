// libFuzzer target over the NetCDF writer (results/netcdf_output.h): a population made
// from the input's bytes is written, then read back through libnetcdf, and the file
// must hold exactly what was written.
//
// The bytes choose the population (1 to 4 CFs from 80 Hz to 40 kHz, 0 to 3 fibres of
// each class, a slice of it, 1 to 3 repetitions, a bin of 1 to 64 samples, a stimulus of
// 1 to 300 samples, the seed, spikes-only or not, a sound record with its file name's
// bytes as given), then each fibre's rows: rates (any double, NaN and infinities among
// them), spike counts and 0 to 40 spike times, and whether the run completed. The rows
// are made, not run, so that every input takes milliseconds. A crash, a sanitizer report,
// a leak, a ResultFileError on a population the writer takes, or a value read back that
// is not the one written is a fault.
#include <netcdf.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "population/population.h"
#include "population/result_variables.h"
#include "results/netcdf_output.h"

namespace {

// The input's bytes, read in order; zeros once they run out.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    double real() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : byte() % n; }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "netcdf_writer_fuzz: %s\n", what.c_str());
    std::abort();
}

void expect(int status, const char* what) {
    if (status != NC_NOERR) fault(std::string(what) + ": " + nc_strerror(status));
}

// The same bits, NaN included: the file must hand back what it was given.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename T, typename Get>
std::vector<T> readBack(int nc, const char* name, std::size_t count, Get get) {
    int var = -1;
    expect(nc_inq_varid(nc, name, &var), name);
    std::vector<T> out(count);
    if (count > 0) expect(get(nc, var, out.data()), name);
    return out;
}

std::size_t dimension(int nc, const char* name) {
    int id = -1;
    std::size_t length = 0;
    expect(nc_inq_dimid(nc, name, &id), name);
    expect(nc_inq_dimlen(nc, id, &length), name);
    return length;
}

long long wholeAttribute(int nc, const char* name) {
    long long v = 0;
    expect(nc_get_att_longlong(nc, NC_GLOBAL, name, &v), name);
    return v;
}

std::string scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch.empty()) scratch = "/tmp/quorvex-netcdf-fuzz-" + std::to_string(::getpid()) + ".nc";
    Bytes in(data, size);
    quorvex::PopulationSettings s;
    const std::size_t cfCount = 1 + in.below(4);
    for (std::size_t i = 0; i < cfCount; ++i) s.cfs.push_back(80.0 + static_cast<double>(in.u32() % 39921));
    for (std::int64_t& n : s.fibersPerClass) n = static_cast<std::int64_t>(in.below(4));
    const std::size_t perCf = static_cast<std::size_t>(s.fibersPerClass[0] + s.fibersPerClass[1] + s.fibersPerClass[2]);
    if (perCf == 0) s.fibersPerClass[2] = 1;
    const std::size_t total = (perCf == 0 ? 1 : perCf) * cfCount;
    s.firstFiber = in.below(total);
    s.fiberCount = 1 + in.below(total - s.firstFiber);
    s.nrep = static_cast<double>(1 + in.below(3));
    s.binSamples = static_cast<std::int64_t>(1 + in.below(64));
    s.seed = in.u32();
    s.powerLaw = in.byte() % 2 == 0 ? quorvex::PowerLaw::exact : quorvex::PowerLaw::approximate;
    const std::size_t stim = 1 + (static_cast<std::size_t>(in.byte()) << 8 | in.byte()) % 300;
    const std::size_t rowLength = stim * static_cast<std::size_t>(s.nrep);
    quorvex::results::NetcdfOptions options;
    options.spikesOnly = in.byte() % 2 == 1;
    if (in.byte() % 2 == 1) {
        quorvex::SoundRecord sound;
        const std::size_t nameBytes = in.below(24);
        for (std::size_t i = 0; i < nameBytes; ++i) sound.file.push_back(static_cast<char>(in.byte()));
        sound.rate = 1 + in.u32() % 200000;
        sound.species = in.byte() % 2 == 0 ? "cat" : "human";
        sound.cochlea = "linear";
        if (in.byte() % 2 == 1) sound.levelDb = in.real();
        options.sound = sound;
    }
    const quorvex::results::PopulationLayout layout = quorvex::results::populationLayout(s, rowLength);
    const std::size_t fibers = layout.fibers.size(), bins = layout.bins;

    // Each fibre's rows, and what the file must then hold.
    std::vector<double> rates(fibers * bins), times;
    std::vector<std::uint32_t> counts(fibers * bins);
    std::vector<std::uint64_t> offsets{0};
    std::vector<std::uint8_t> finished(fibers);
    for (std::size_t f = 0; f < fibers; ++f) {
        for (std::size_t b = 0; b < bins; ++b) {
            rates[f * bins + b] = in.real();
            counts[f * bins + b] = in.u32();
        }
        const std::size_t spikes = in.below(41);
        for (std::size_t k = 0; k < spikes; ++k) times.push_back(in.real());
        offsets.push_back(times.size());
        finished[f] = in.byte() % 2;
    }
    const bool complete = in.byte() % 2 == 1;

    try {
        quorvex::results::NetcdfWriter file(scratch, "fuzzed.nc", s, layout, options);
        for (std::size_t f = 0; f < fibers; ++f) {
            const std::span<const double> spikeTimes(times.data() + offsets[f], offsets[f + 1] - offsets[f]);
            file.write(quorvex::FiberRows{layout.fibers[f], std::span<const double>(rates).subspan(f * bins, bins),
                                          std::span<const std::uint32_t>(counts).subspan(f * bins, bins),
                                          spikeTimes});
        }
        file.finish(offsets, finished, complete);
    } catch (const quorvex::results::ResultFileError& error) {
        fault(std::string("a population the writer takes was refused: ") + error.what());
    }

    int nc = -1;
    expect(nc_open(scratch.c_str(), NC_NOWRITE, &nc), "opening the file written");
    if (dimension(nc, "fiber") != fibers || dimension(nc, "time") != bins || dimension(nc, "spike") != times.size() ||
        dimension(nc, "fiber_edge") != fibers + 1) {
        fault("the dimensions read back are not the population's");
    }
    if (!options.spikesOnly) {
        const auto rateBack = readBack<double>(nc, "mean_rate", rates.size(), nc_get_var_double);
        for (std::size_t i = 0; i < rates.size(); ++i) {
            if (!sameBits(rateBack[i], rates[i])) fault("mean_rate " + std::to_string(i) + " is not the value written");
        }
        if (readBack<unsigned>(nc, "psth", counts.size(), nc_get_var_uint) !=
            std::vector<unsigned>(counts.begin(), counts.end())) {
            fault("psth is not what was written");
        }
    } else {
        int var = -1;
        if (nc_inq_varid(nc, "mean_rate", &var) == NC_NOERR) fault("a spikes-only file holds mean_rate");
    }
    const auto timesBack = readBack<double>(nc, "spike_times", times.size(), nc_get_var_double);
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!sameBits(timesBack[i], times[i])) fault("spike time " + std::to_string(i) + " is not the value written");
    }
    const auto offsetsBack = readBack<unsigned long long>(nc, "spike_offsets", offsets.size(), nc_get_var_ulonglong);
    if (!std::equal(offsetsBack.begin(), offsetsBack.end(), offsets.begin())) fault("spike_offsets differ");
    if (readBack<unsigned char>(nc, "finished", fibers, nc_get_var_uchar) !=
        std::vector<unsigned char>(finished.begin(), finished.end())) {
        fault("finished differs");
    }
    const auto index = readBack<long long>(nc, "fiber", fibers, nc_get_var_longlong);
    const auto seeds = readBack<unsigned>(nc, "seed", fibers, nc_get_var_uint);
    for (std::size_t f = 0; f < fibers; ++f) {
        if (index[f] != static_cast<long long>(layout.fibers[f].index) || seeds[f] != layout.fibers[f].seed) {
            fault("the fibre table differs at fibre " + std::to_string(f));
        }
    }
    if (wholeAttribute(nc, "complete") != (complete ? 1 : 0) ||
        wholeAttribute(nc, "stim_samples") != static_cast<long long>(stim) ||
        wholeAttribute(nc, "bin_samples") != s.binSamples) {
        fault("the run's attributes differ");
    }
    if (options.sound && !options.sound->file.empty()) {
        std::size_t length = 0;
        expect(nc_inq_attlen(nc, NC_GLOBAL, "sound_file", &length), "sound_file");
        std::string file(length, '\0');
        expect(nc_get_att_text(nc, NC_GLOBAL, "sound_file", file.data()), "sound_file");
        // The name is text the file holds as UTF-8; a name that is not UTF-8 keeps its
        // bytes in sound_file_bytes beside it.
        const std::string& name = options.sound->file;
        if (file != quorvex::asUtf8(name)) fault("sound_file is not the name written");
        const bool hasBytes = nc_inq_attlen(nc, NC_GLOBAL, "sound_file_bytes", &length) == NC_NOERR;
        if (hasBytes == quorvex::isUtf8(name)) fault("sound_file_bytes is there for a UTF-8 name, or missing for another");
        if (hasBytes) {
            std::vector<unsigned char> bytes(length);
            expect(nc_get_att_uchar(nc, NC_GLOBAL, "sound_file_bytes", bytes.data()), "sound_file_bytes");
            if (std::string(bytes.begin(), bytes.end()) != name) fault("sound_file_bytes are not the name's bytes");
        }
    }
    expect(nc_close(nc), "closing the file read");
    std::remove(scratch.c_str());
    return 0;
}
