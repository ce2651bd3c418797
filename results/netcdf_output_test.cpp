// The streamed NetCDF file holds, read back through the library, exactly the result of the
// same population run in memory; a spikes-only file leaves the rows out; a run that did
// not hand over every fibre is refused rather than written. Written along time, from
// blocks of any shape, it holds what the fibre by fibre file holds, and a run stopped
// midway holds what it reached; so does a file the engine's blocks make as it runs.
#include "results/netcdf_output.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <filesystem>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <netcdf.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "native/demo_drive.h"
#include "periphery/front_end.h"
#include "population/population_from_sound.h"

namespace {

namespace fs = std::filesystem;
using quorvex::results::NetcdfWriter;

// The fixture gives each test its own folder and a short, repeatable run. The 4000 drive samples
// at 30 a bin make 133 full bins and a last one of 10, so the tests that use this run unchanged
// also meet a short final bin.
class NetcdfOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        // Within one process the tests run one after another, and TearDown removes the folder
        // between them.
        dir = fs::temp_directory_path() / ("quorvex_netcdf_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::vector<double> stimulus = quorvex::native::demoStimulus();
        drive.assign(stimulus.begin() + 2000, stimulus.begin() + 6000);  // 40 ms around the onset
        settings.cfs = {500, 3000};
        settings.fibersPerClass = {1, 1, 2};
        settings.binSamples = 30;  // 4000 samples: 134 bins, the last of 10
        settings.seed = 11;
        // The slice starts at fibre 1, so a fibre's population index (1 to 6) differs from its
        // place along the file's fiber dimension (0 to 5). A mix-up of the two would show in the
        // comparisons.
        settings.firstFiber = 1;
        settings.fiberCount = 6;
        // The writer takes fibres in the layout's order only, so running on several threads also
        // tests that the sink is called in that order, whichever thread finishes first.
        settings.threads = 3;
        settings.reorderWindow = 2;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The population streamed to `path` through its sink.
    quorvex::PopulationResult stream(const std::string& path, quorvex::results::NetcdfOptions options) {
        // A copy, because the sink set below refers to the local writer. Were it set on the
        // fixture's settings, a later run in the same test would call into a writer that no longer
        // exists.
        quorvex::PopulationSettings s = settings;
        NetcdfWriter file(path, "pop.nc", s, quorvex::results::populationLayout(s, drive.size()), options);
        s.sink = [&file](const quorvex::FiberRows& rows) { file.write(rows); };
        quorvex::PopulationResult result = quorvex::runPopulation(drive, 1, s);
        // finish() closes the file before the function returns, so the caller can open it for
        // reading straight away.
        file.finish(result);
        return result;
    }

    fs::path dir;
    std::vector<double> drive;
    quorvex::PopulationSettings settings;
};

std::size_t dimension(int nc, const char* name) {
    // The expectations do not end the function, since a gtest ASSERT cannot be used where a value
    // is returned. A name that is not found leaves id at -1, the length query then fails too, and
    // 0 is returned.
    int id = -1;
    std::size_t length = 0;
    EXPECT_EQ(nc_inq_dimid(nc, name, &id), NC_NOERR) << name;
    EXPECT_EQ(nc_inq_dimlen(nc, id, &length), NC_NOERR) << name;
    return length;
}

template <typename T, typename Get>
std::vector<T> values(int nc, const char* name, std::size_t count, Get get) {
    int var = -1;
    // The getters passed in are the library's nc_get_var functions, which read the whole variable,
    // so count has to be its full length: rows times bins for a two-dimensional one. The buffer is
    // sized from count alone.
    std::vector<T> out(count);
    EXPECT_EQ(nc_inq_varid(nc, name, &var), NC_NOERR) << name;
    if (var >= 0 && count > 0) {
        EXPECT_EQ(get(nc, var, out.data()), NC_NOERR) << name;
    }
    return out;
}

TEST_F(NetcdfOutput, HoldsTheRunHeldInMemory) {
    // The reference run uses the same settings and seed without a sink, so its rows stay in
    // memory. The comparisons below are exact, with no tolerance: the file must hold the very
    // doubles the run produced.
    const quorvex::PopulationResult expected = quorvex::runPopulation(drive, 1, settings);
    const std::string path = (dir / "pop.nc").string();
    const quorvex::PopulationResult streamed = stream(path, {});
    EXPECT_TRUE(streamed.meanRate.empty()) << "a streamed run keeps no rows";

    int nc = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    const std::size_t fibers = expected.fibers.size(), bins = expected.bins, spikes = expected.spikeTimes.size();
    // These sizes become the buffer lengths of the reads below, so a wrong count ends the test
    // here.
    ASSERT_EQ(fibers, 6u);
    ASSERT_EQ(bins, 134u);
    EXPECT_EQ(dimension(nc, "fiber"), fibers);
    EXPECT_EQ(dimension(nc, "time"), bins);
    EXPECT_EQ(dimension(nc, "spike"), spikes);
    EXPECT_EQ(dimension(nc, "fiber_edge"), fibers + 1);
    EXPECT_EQ(values<double>(nc, "mean_rate", fibers * bins, nc_get_var_double), expected.meanRate);
    EXPECT_EQ(values<unsigned>(nc, "psth", fibers * bins, nc_get_var_uint),
              std::vector<unsigned>(expected.psth.begin(), expected.psth.end()));
    EXPECT_EQ(values<double>(nc, "spike_times", spikes, nc_get_var_double), expected.spikeTimes);
    // The library fills unsigned long long, which need not be the same type as std::uint64_t even
    // where both have 64 bits. The values are therefore copied into a vector of the result's type
    // before comparing.
    const auto offsets = values<unsigned long long>(nc, "spike_offsets", fibers + 1, nc_get_var_ulonglong);
    EXPECT_EQ(std::vector<std::uint64_t>(offsets.begin(), offsets.end()), expected.spikeOffsets);
    EXPECT_EQ(values<unsigned char>(nc, "finished", fibers, nc_get_var_uchar), expected.finished);
    const auto index = values<long long>(nc, "fiber", fibers, nc_get_var_longlong);
    const auto cfIndex = values<long long>(nc, "cf_index", fibers, nc_get_var_longlong);
    const auto inClass = values<long long>(nc, "index_in_class", fibers, nc_get_var_longlong);
    const auto seed = values<unsigned>(nc, "seed", fibers, nc_get_var_uint);
    const auto cf = values<double>(nc, "cf", fibers, nc_get_var_double);
    // The library allocates these strings. They must stay until the loop below has compared them,
    // and are then given back through nc_free_string, not through free or delete.
    std::vector<char*> classes = values<char*>(nc, "fiber_class", fibers, nc_get_var_string);
    const char* names[] = {"", "low", "medium", "high"};
    for (std::size_t f = 0; f < fibers; ++f) {
        const quorvex::FiberLabel& label = expected.fibers[f];
        EXPECT_EQ(index[f], static_cast<long long>(label.index));
        EXPECT_EQ(cfIndex[f], static_cast<long long>(label.cfIndex));
        EXPECT_EQ(inClass[f], label.indexInClass);
        EXPECT_EQ(seed[f], label.seed);
        EXPECT_EQ(cf[f], label.cf);
        // The class is turned into a position from 1 to 3 by comparing enumerators, so the
        // expected text does not depend on the numbers the enum gives them.
        EXPECT_STREQ(classes[f], names[static_cast<int>(label.fiberClass == quorvex::FiberClass::low      ? 1
                                                         : label.fiberClass == quorvex::FiberClass::medium ? 2
                                                                                                          : 3)]);
    }
    nc_free_string(fibers, classes.data());
    const auto time = values<double>(nc, "time", bins, nc_get_var_double);
    // The second bin starts after one full bin: 30 samples of 1e-5 s, or 0.0003 s. The product is
    // written as a multiplication because the comparison is exact.
    EXPECT_EQ(time[1], 30 * 1e-5);
    long long stim = 0, complete = 0;
    EXPECT_EQ(nc_get_att_longlong(nc, NC_GLOBAL, "stim_samples", &stim), NC_NOERR);
    EXPECT_EQ(stim, 4000);
    EXPECT_EQ(nc_get_att_longlong(nc, NC_GLOBAL, "complete", &complete), NC_NOERR);
    EXPECT_EQ(complete, 1);
    nc_close(nc);
}

TEST_F(NetcdfOutput, SpikesOnlyLeavesTheRowsOut) {
    const std::string path = (dir / "spikes.nc").string();
    const quorvex::PopulationResult streamed = stream(path, {.spikesOnly = true, .sound = std::nullopt});
    int nc = -1, var = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    // The specific status matters: NC_ENOTVAR means that the variable is absent, where another
    // error would mean that the query itself went wrong.
    EXPECT_EQ(nc_inq_varid(nc, "mean_rate", &var), NC_ENOTVAR);
    EXPECT_EQ(nc_inq_varid(nc, "psth", &var), NC_ENOTVAR);
    // The last offset is the total number of spikes, so it must equal the length of the spike
    // dimension even though the streamed result holds no rows.
    EXPECT_EQ(dimension(nc, "spike"), streamed.spikeOffsets.back());
    nc_close(nc);
}

// What a sound run was made from, as global attributes: those it has, and only those.
TEST_F(NetcdfOutput, RecordsTheSoundARunWasMadeFrom) {
    const auto text = [](int nc, const char* name) {
        std::size_t length = 0;
        // A missing attribute reads as "(none)", which keeps it apart from one that is present but
        // empty. The length is asked for first because NetCDF text attributes carry no terminating
        // zero.
        if (nc_inq_attlen(nc, NC_GLOBAL, name, &length) != NC_NOERR) return std::string("(none)");
        std::string value(length, '\0');
        EXPECT_EQ(nc_get_att_text(nc, NC_GLOBAL, name, value.data()), NC_NOERR) << name;
        return value;
    };
    const auto number = [](int nc, const char* name) {
        double value = -1;
        // The value -1 stands for an absent attribute, which works because the cases below expect
        // no attribute that is really -1.
        return nc_get_att_double(nc, NC_GLOBAL, name, &value) == NC_NOERR ? value : -1.0;
    };
    // The first case has a full scale and no level, the second a level and no full scale, the
    // third no sound at all. In the second the file name and hearing loss are empty strings, and
    // those must give no attribute. The comma and quotes in the first name must come back
    // unchanged.
    const struct {
        std::optional<quorvex::SoundRecord> sound;
        std::string file, species, cochlea;
        double rate, levelDb, fullScaleDb;  // -1: absent
        std::string hearingLoss;
    } cases[] = {
        {quorvex::SoundRecord{"talk, \"take 2\".wav", 44100, "human", "nonlinear", std::nullopt, 94,
                              "audiogram 250:10,4000:50 ohcFraction 0.5", ""},
         "talk, \"take 2\".wav", "human", "nonlinear", 44100, -1, 94, "audiogram 250:10,4000:50 ohcFraction 0.5"},
        {quorvex::SoundRecord{"", 16000, "cat", "linear", 65.5, std::nullopt, "", ""}, "(none)", "cat", "linear", 16000,
         65.5, -1, "(none)"},
        {std::nullopt, "(none)", "(none)", "(none)", -1, -1, -1, "(none)"},
    };
    for (const auto& c : cases) {
        // The cases share one path on purpose: the writer replaces the file, so an attribute left
        // over from the case before would fail the "(none)" checks.
        const std::string path = (dir / "sound.nc").string();
        stream(path, {.spikesOnly = true, .sound = c.sound});
        int nc = -1;
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
        EXPECT_EQ(text(nc, "sound_file"), c.file);
        EXPECT_EQ(text(nc, "species"), c.species);
        EXPECT_EQ(text(nc, "cochlea"), c.cochlea);
        EXPECT_EQ(number(nc, "sound_rate_hz"), c.rate);
        EXPECT_EQ(number(nc, "level_db"), c.levelDb);
        EXPECT_EQ(number(nc, "full_scale_db"), c.fullScaleDb);
        EXPECT_EQ(text(nc, "hearing_loss"), c.hearingLoss);
        EXPECT_EQ(number(nc, "nrep"), 1);  // the run's own attributes as before
        nc_close(nc);
    }
}

TEST_F(NetcdfOutput, RefusesARunThatHandedOverTooFewFibres) {
    const std::string path = (dir / "short.nc").string();
    NetcdfWriter file(path, "short.nc", settings, quorvex::results::populationLayout(settings, drive.size()), {});
    quorvex::PopulationSettings one = settings;
    // The slice still starts at fibre 1, so the single fibre carries the index the writer awaits
    // first and write() accepts it. The shortfall can therefore come to light only in finish().
    one.fiberCount = 1;  // the writer awaits 6
    one.sink = [&file](const quorvex::FiberRows& rows) { file.write(rows); };
    const quorvex::PopulationResult result = quorvex::runPopulation(drive, 1, one);
    try {
        file.finish(result);
        FAIL() << "finished a file of 1 fibre of 6";
    } catch (const quorvex::results::ResultFileError& error) {
        EXPECT_NE(std::string(error.what()).find("short.nc: the run handed over 1 of 6 fibres"), std::string::npos)
            << error.what();
    }
}

TEST_F(NetcdfOutput, NamesTheFileItCannotCreate) {
    try {
        // The path is in the test's folder but the name given for messages is "no/such.nc". The
        // message must begin its complaint with that name, as a user knows the target and not the
        // temporary file.
        NetcdfWriter file((dir / "no" / "such.nc").string(), "no/such.nc", settings,
                          quorvex::results::populationLayout(settings, drive.size()), {});
        FAIL() << "created a file in a missing folder";
    } catch (const quorvex::results::ResultFileError& error) {
        EXPECT_NE(std::string(error.what()).find("no/such.nc: cannot be written (creating it"), std::string::npos)
            << error.what();
    }
}

// The open files of this process.
std::size_t openFiles() {
    // Listing the folder opens a descriptor of its own, which is counted too. Two counts are each
    // one too high in the same way, so only their difference or equality means something.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// A constructor that throws after the file is created leaves nothing open; a layout of no
// fibres is refused before a file exists (its fibre dimension would be the unlimited one).
TEST_F(NetcdfOutput, AFailedStartLeavesNoFileOpenAndNoFibresAreRefused) {
    quorvex::results::PopulationLayout layout = quorvex::results::populationLayout(settings, drive.size());
    const struct {
        const char* why;
        std::size_t fibers, bins;
        const char* message;
    } cases[] = {
        // Rows of 0 bins: a time dimension of length 0 is unlimited, and rows along it
        // cannot be stored contiguously, which HDF5 refuses after the file was made.
        {"rows of no bins", layout.fibers.size(), 0, "zero.nc: cannot be written (mean_rate"},
        {"no fibres", 0, layout.bins, "zero.nc: cannot be written: the run has no fibres."},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / "zero.nc";
        // Both cases use the same path. Without the removal, the file that the first case leaves
        // behind would make the second case's check that no file was created fail.
        fs::remove(path);
        quorvex::results::PopulationLayout odd = layout;
        odd.fibers.resize(c.fibers);
        odd.bins = c.bins;
        // Counted just before the constructor, so that only descriptors opened by this attempt can
        // change the result.
        const std::size_t before = openFiles();
        try {
            // When the constructor throws, the destructor of NetcdfWriter does not run, but those
            // of its finished members do. The descriptor count below thus tests that the Handle
            // member closes the file.
            NetcdfWriter file(path.string(), "zero.nc", settings, odd, {});
            ADD_FAILURE() << c.why << ": the file was started";
        } catch (const quorvex::results::ResultFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.why << ": " << error.what();
        }
        EXPECT_EQ(openFiles(), before) << c.why;
        // Only the layout without fibres must leave no file. Rows of no bins are refused after the
        // file was created, and removing it is then up to the caller.
        if (c.fibers == 0) {
            EXPECT_FALSE(fs::exists(path)) << c.why;
        }
    }
}

// What a reader of the file's root sees: every dimension's length, every variable's
// class, dimensions and values, and every global attribute, as text, by name; how the
// variables are stored (chunks, an unlimited dimension) is left out.
std::map<std::string, std::string> rootContents(const std::string& path) {
    // The three prefixes keep names apart that occur twice: fiber, for one, is both a dimension
    // and a variable. Groups are not entered, so the spike_events group of a file written along
    // time does not count as a difference.
    std::map<std::string, std::string> out;
    int nc = -1;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR) << path;
    // Without an open file there is nothing to query. The empty map returned then makes the
    // comparison report every name of the other file, if that one could be read.
    if (nc < 0) return out;
    int dims = 0, vars = 0, attributes = 0;
    nc_inq(nc, &dims, &vars, &attributes, nullptr);
    const auto bytes = [](const void* data, std::size_t size) {
        return std::string(static_cast<const char*>(data), size);
    };
    for (int d = 0; d < dims; ++d) {
        char name[NC_MAX_NAME + 1];
        std::size_t length = 0;
        nc_inq_dim(nc, d, name, &length);
        out[std::string("dimension ") + name] = std::to_string(length);
    }
    for (int v = 0; v < vars; ++v) {
        char name[NC_MAX_NAME + 1];
        nc_type type = 0;
        int rank = 0, dimIds[NC_MAX_VAR_DIMS], varAttributes = 0;
        nc_inq_var(nc, v, name, &type, &rank, dimIds, &varAttributes);
        std::string value = "class " + std::to_string(type) + " dimensions";
        // Starting from 1 gives a variable without dimensions one value. With the fixture's run,
        // mean_rate multiplies up to 6 x 134 = 804 values, and a single dimension of length 0
        // makes the count 0.
        std::size_t count = 1;
        for (int r = 0; r < rank; ++r) {
            char dimName[NC_MAX_NAME + 1];
            std::size_t length = 0;
            nc_inq_dim(nc, dimIds[r], dimName, &length);
            value += std::string(" ") + dimName;
            count *= length;
        }
        std::size_t size = 0;
        nc_inq_type(nc, type, nullptr, &size);
        // Strings are read as text because their raw values are pointers, which would differ
        // between two equal files. They are copied into the entry before the library frees them.
        if (type == NC_STRING) {
            std::vector<char*> strings(count);
            if (count > 0) {
                EXPECT_EQ(nc_get_var_string(nc, v, strings.data()), NC_NOERR) << name;
            }
            for (char* text : strings) value += std::string(" ") + text;
            nc_free_string(count, strings.data());
        } else {
            // Other classes are compared as raw bytes, so two doubles match only when they agree
            // bit for bit.
            std::vector<char> data(count * size);
            if (count > 0) {
                EXPECT_EQ(nc_get_var(nc, v, data.data()), NC_NOERR) << name;
            }
            value += " " + bytes(data.data(), data.size());
        }
        // This loop reuses type and size for the attributes, so it must come after the variable's
        // own values were read with them. The attributes are appended in the order in which they
        // are stored, so two variables give equal entries only if that order agrees too.
        for (int a = 0; a < varAttributes; ++a) {
            char attribute[NC_MAX_NAME + 1];
            nc_inq_attname(nc, v, a, attribute);
            std::size_t length = 0;
            nc_inq_att(nc, v, attribute, &type, &length);
            nc_inq_type(nc, type, nullptr, &size);
            std::vector<char> data(length * size);
            nc_get_att(nc, v, attribute, data.data());
            value += std::string(" @") + attribute + "=" + bytes(data.data(), data.size());
        }
        out[std::string("variable ") + name] = value;
    }
    for (int a = 0; a < attributes; ++a) {
        char attribute[NC_MAX_NAME + 1];
        nc_inq_attname(nc, NC_GLOBAL, a, attribute);
        nc_type type = 0;
        std::size_t length = 0, size = 0;
        nc_inq_att(nc, NC_GLOBAL, attribute, &type, &length);
        nc_inq_type(nc, type, nullptr, &size);
        std::vector<char> data(length * size);
        nc_get_att(nc, NC_GLOBAL, attribute, data.data());
        // The type number goes in front, so that attributes of different types with the same bytes
        // still differ. As each has its own entry in the map, the order in which global attributes
        // were written does not matter here.
        out[std::string("attribute ") + attribute] = std::to_string(type) + " " + bytes(data.data(), data.size());
    }
    nc_close(nc);
    return out;
}

void expectSameRoot(const std::string& a, const std::string& b) {
    // The first pass finds entries that differ or are missing on the right, and the second those
    // missing on the left. Neither pass alone would see both.
    const std::map<std::string, std::string> left = rootContents(a), right = rootContents(b);
    for (const auto& [name, value] : left) {
        const auto at = right.find(name);
        if (at == right.end()) {
            ADD_FAILURE() << name << " is only in " << a;
        } else {
            // The equality is tested as a plain condition so that a failure prints the entry's
            // name and not its raw bytes, which can be thousands long.
            EXPECT_TRUE(at->second == value) << name << " differs";
        }
    }
    for (const auto& [name, value] : right) {
        if (left.count(name) == 0) ADD_FAILURE() << name << " is only in " << b;
    }
}

// An open file's record of a stopped run: complete 0, its spikes written to `reached` s.
void expectStoppedAt(int nc, double reached) {
    long long complete = -1;
    double written = -1;
    EXPECT_EQ(nc_get_att_longlong(nc, NC_GLOBAL, "complete", &complete), NC_NOERR);
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(nc_get_att_double(nc, NC_GLOBAL, "written_to_s", &written), NC_NOERR);
    // Compared exactly, so a caller has to work the time out as the sample count, converted to
    // double, times the sample period. A sum of block durations could round differently.
    EXPECT_EQ(written, reached);
}

// A held result written fibre by fibre, as a sink would hand it over.
void writeFibreByFibre(const std::string& path, const quorvex::PopulationSettings& s, std::size_t rowLength,
                       const quorvex::PopulationResult& result, quorvex::results::NetcdfOptions options) {
    NetcdfWriter file(path, "pop.nc", s, quorvex::results::populationLayout(s, rowLength), options);
    // The spans point into the held result, where fibre f's rows start at f times the bin count
    // and its spikes lie between two neighbouring offsets. A spikes-only writer is handed the rows
    // all the same; leaving them out is its own affair.
    for (std::size_t f = 0; f < result.fibers.size(); ++f) {
        const std::size_t b = result.bins;
        file.write(quorvex::FiberRows{
            result.fibers[f], std::span<const double>(result.meanRate).subspan(f * b, b),
            std::span<const std::uint32_t>(result.psth).subspan(f * b, b),
            std::span<const double>(result.spikeTimes)
                .subspan(result.spikeOffsets[f], result.spikeOffsets[f + 1] - result.spikeOffsets[f])});
    }
    file.finish(result);
}

// The blocks of a held result along time: blocks of samples of the lengths `pattern`
// gives, over and over, to the row's end; each carrying the bins that end in it (in the
// last repetition) and the spikes before its end.
class BlockCutter {
public:
    // Keeps a reference to the result, and the blocks it returns point into the cutter. The result
    // must therefore outlive the cutter during cut(), and the cutter must outlive the blocks.
    BlockCutter(const quorvex::PopulationResult& result, std::size_t rowLength, double samplePeriod)
        : result_(result), rowLength_(rowLength), samplePeriod_(samplePeriod) {}

    std::vector<quorvex::ResultBlock> cut(const std::vector<std::size_t>& pattern) {
        const std::size_t fibers = result_.fibers.size(), stim = static_cast<std::size_t>(result_.stimSamples);
        // The last repetition starts here, and bins count from this sample. With three repetitions
        // of 4000 samples it is 8000, so the first bin ends at 8030. In blocks of 450 samples the
        // first 17 end by 7650 and carry no bins; the next ends at 8100 and carries three.
        const std::size_t lastRepetition = rowLength_ - stim, width = static_cast<std::size_t>(result_.binSamples);
        std::vector<quorvex::ResultBlock> blocks;
        // One cursor per fibre into the spike times, starting at the fibre's first spike. The last
        // offset is left off because it is the end of the final fibre and not the start of
        // another.
        std::vector<std::uint64_t> nextSpike(result_.spikeOffsets.begin(), result_.spikeOffsets.end() - 1);
        std::size_t sample = 0, bin = 0;
        for (std::size_t k = 0; sample < rowLength_; ++k) {
            // The last block is cut short at the row's end, so a pattern length far beyond the row
            // simply gives one block.
            const std::size_t end = std::min(rowLength_, sample + pattern[k % pattern.size()]);
            // A bin goes into the block in which its last sample falls, however many blocks it
            // spans. With lengths 1, 7, 500 and 3 the blocks end at 1, 8, 508 and 511: the first
            // two carry no bin, the third 16, and the fourth one more, which ends at 510. The
            // minimum in the loop's condition lets the final bin end at sample 4000 rather than
            // 4020.
            std::size_t binEnd = bin;
            while (binEnd < result_.bins && end >= lastRepetition + std::min(stim, (binEnd + 1) * width)) ++binEnd;
            meanRate.emplace_back();
            psth.emplace_back();
            fiberOf.emplace_back();
            timeOf.emplace_back();
            // Going fibre by fibre gives the two orders a block needs: rows with all bins of one
            // fibre together, and spikes sorted by fibre and then by time.
            for (std::size_t f = 0; f < fibers; ++f) {
                for (std::size_t b = bin; b < binEnd; ++b) {
                    meanRate.back().push_back(result_.meanRate[f * result_.bins + b]);
                    psth.back().push_back(result_.psth[f * result_.bins + b]);
                }
                // The bound is strict, so a spike exactly at the block's end goes to the next one
                // and none is handed over twice. The cursor stays where it stopped for the
                // following block.
                while (nextSpike[f] < result_.spikeOffsets[f + 1] &&
                       result_.spikeTimes[nextSpike[f]] < static_cast<double>(end) * samplePeriod_) {
                    // This is the fibre's place in the run, from 0, and not its population index,
                    // which starts at 1 in this fixture.
                    fiberOf.back().push_back(static_cast<std::uint32_t>(f));
                    timeOf.back().push_back(result_.spikeTimes[nextSpike[f]++]);
                }
            }
            // The spans are taken only now, when the four arrays are full: an append after this
            // could move an array's storage and leave the block pointing at freed memory.
            blocks.push_back({fibers, bin, binEnd - bin, meanRate.back(), psth.back(), sample, end - sample,
                              fiberOf.back(), timeOf.back()});
            sample = end;
            bin = binEnd;
        }
        return blocks;
    }

private:
    const quorvex::PopulationResult& result_;
    std::size_t rowLength_;
    double samplePeriod_;
    // The blocks' own arrays, which the blocks point into.
    std::deque<std::vector<double>> meanRate, timeOf;
    // Deques, since adding at the end does not move the elements already there, so the arrays that
    // earlier blocks point into stay in place while later ones are added.
    std::deque<std::vector<std::uint32_t>> psth, fiberOf;
};

struct AlongTimeCase {
    const char* what;
    std::vector<std::size_t> pattern;  // block lengths in samples, repeated
    double nrep = 1;
    bool silent = false;               // every spike taken out of the result
    bool spikesOnly = false;
    // The same limits as the defaults of NetcdfOptions, so a case that does not name them runs the
    // writer as a caller would by default.
    std::size_t segmentEvents = std::size_t{1} << 20, passSpikes = std::size_t{8} << 20;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the struct.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const AlongTimeCase& c, std::ostream* os) { *os << c.what; }

class NetcdfAlongTime : public NetcdfOutput, public ::testing::WithParamInterface<AlongTimeCase> {
protected:
    // The population of the case held, its drive row (nrep repetitions of the drive) and
    // settings.
    quorvex::PopulationResult held(const AlongTimeCase& c) {
        // Changes the fixture's settings and row, so held() has to be called before a test works
        // out the layout, the row length or the writer from them.
        settings.nrep = c.nrep;
        row.clear();
        for (double r = 0; r < c.nrep; ++r) row.insert(row.end(), drive.begin(), drive.end());
        quorvex::PopulationResult result = quorvex::runPopulation(row, 1, settings);
        // Offsets and counts are cleared together with the times, so that the result still agrees
        // with itself: for a complete run finish() checks the given offsets against the spikes
        // written. The mean rates do not depend on spikes here and stay.
        if (c.silent) {
            result.spikeTimes.clear();
            std::fill(result.spikeOffsets.begin(), result.spikeOffsets.end(), 0);
            std::fill(result.psth.begin(), result.psth.end(), 0);
        }
        return result;
    }
    quorvex::results::NetcdfOptions options(const AlongTimeCase& c, bool alongTime) const {
        quorvex::results::NetcdfOptions o;
        o.spikesOnly = c.spikesOnly;
        o.alongTime = alongTime;
        o.segmentEvents = c.segmentEvents;
        o.passSpikes = c.passSpikes;
        return o;
    }
    std::vector<double> row;
};

TEST_P(NetcdfAlongTime, BlocksGiveTheFibreByFibreFile) {
    const AlongTimeCase c = GetParam();
    const quorvex::PopulationResult result = held(c);
    // Makes sure that there are spikes to compare, since two files without any would agree too
    // easily. The silent case is exempt by design.
    ASSERT_GT(c.silent ? 1u : result.spikeTimes.size(), 0u);
    const std::string fibreByFibre = (dir / "fibres.nc").string(), along = (dir / "along.nc").string();
    writeFibreByFibre(fibreByFibre, settings, row.size(), result, options(c, false));
    BlockCutter cutter(result, row.size(), settings.samplePeriod);
    const std::vector<quorvex::ResultBlock> blocks = cutter.cut(c.pattern);
    {
        NetcdfWriter file(along, "pop.nc", settings, quorvex::results::populationLayout(settings, row.size()),
                          options(c, true));
        for (const quorvex::ResultBlock& block : blocks) file.write(block);
        file.finish(result);
    }
    expectSameRoot(fibreByFibre, along);
}

// The run stopped after half of its blocks: the bins and spikes it reached, fibre by
// fibre, complete 0, and how far the spikes reach.
TEST_P(NetcdfAlongTime, AStopMidwayKeepsWhatItReached) {
    const AlongTimeCase c = GetParam();
    const quorvex::PopulationResult result = held(c);
    BlockCutter cutter(result, row.size(), settings.samplePeriod);
    const std::vector<quorvex::ResultBlock> blocks = cutter.cut(c.pattern);
    // Rounded down, so the case with the whole row in one block hands over nothing and its file
    // must reach 0 s. With three repetitions, 13 of 27 blocks reach sample 5850, before the last
    // repetition: the file then has spikes but no bins.
    const std::size_t handed = blocks.size() / 2;
    const std::string path = (dir / "stopped.nc").string();
    std::size_t bins = 0, samples = 0;
    {
        NetcdfWriter file(path, "pop.nc", settings, quorvex::results::populationLayout(settings, row.size()),
                          options(c, true));
        for (std::size_t k = 0; k < handed; ++k) {
            file.write(blocks[k]);
            bins += blocks[k].bins;
            samples += blocks[k].samples;
        }
        const std::vector<std::uint8_t> none(result.fibers.size(), 0);
        // No offsets are passed: for an incomplete run the writer takes them from its events
        // table. The flags are still given, one per fibre and all 0.
        file.finish({}, none, false);
    }
    const std::size_t fibers = result.fibers.size();
    std::vector<double> meanRate, times;
    std::vector<unsigned> psth;
    std::vector<unsigned long long> offsets{0};
    // Builds the expected contents from the full result: the first bins of each fibre, then its
    // spikes before the stop. The bound is the same strict one as in BlockCutter, so both put a
    // spike on the boundary on the same side. Pushing the size after each fibre gives its end
    // offset, also for a fibre without spikes.
    for (std::size_t f = 0; f < fibers; ++f) {
        for (std::size_t b = 0; b < bins; ++b) {
            meanRate.push_back(result.meanRate[f * result.bins + b]);
            psth.push_back(result.psth[f * result.bins + b]);
        }
        for (std::uint64_t k = result.spikeOffsets[f]; k < result.spikeOffsets[f + 1]; ++k) {
            if (result.spikeTimes[k] < static_cast<double>(samples) * settings.samplePeriod) {
                times.push_back(result.spikeTimes[k]);
            }
        }
        offsets.push_back(times.size());
    }
    int nc = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    EXPECT_EQ(dimension(nc, "time"), bins);
    // A spikes-only file has no rows to read, but its time dimension, checked above, must still be
    // as long as the bins handed over.
    if (!c.spikesOnly) {
        EXPECT_EQ(values<double>(nc, "mean_rate", fibers * bins, nc_get_var_double), meanRate);
        EXPECT_EQ(values<unsigned>(nc, "psth", fibers * bins, nc_get_var_uint), psth);
    }
    EXPECT_EQ(values<double>(nc, "spike_times", times.size(), nc_get_var_double), times);
    EXPECT_EQ(values<unsigned long long>(nc, "spike_offsets", fibers + 1, nc_get_var_ulonglong), offsets);
    expectStoppedAt(nc, static_cast<double>(samples) * settings.samplePeriod);
    nc_close(nc);
}

INSTANTIATE_TEST_SUITE_P(
    BlockShapes, NetcdfAlongTime,
    ::testing::Values(
        AlongTimeCase{"one bin a block", {30}},
        AlongTimeCase{"uneven blocks, bins crossing them", {1, 7, 500, 3, 61, 1200}},
        AlongTimeCase{"the whole row as one block", {1000000}},
        AlongTimeCase{"three repetitions, bins only in the last", {450}, 3},
        AlongTimeCase{"no spikes", {13, 400}, 1, true},
        AlongTimeCase{"spikes only", {77}, 1, false, true},
        // Segments of a few events, and a pass that holds a few spike times, so that the
        // pass takes ranges of fibres, and fibres with more spikes than it holds.
        AlongTimeCase{"small segments and passes", {250}, 2, false, false, 5, 4}),
    [](const ::testing::TestParamInfo<AlongTimeCase>& param) {
        std::string name;
        // GoogleTest allows only letters, digits and underscores in these names, so "spikes only"
        // becomes spikes_only. The cast is needed because std::isalnum is undefined for a negative
        // char. Two descriptions that differ only in punctuation would give the same name, which
        // GoogleTest rejects.
        for (const char* p = param.param.what; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Blocks the writer refuses: each named, before anything of it is written.
TEST_F(NetcdfOutput, AlongTimeRefusesBlocksThatDoNotFollow) {
    const quorvex::PopulationResult result = quorvex::runPopulation(drive, 1, settings);
    BlockCutter cutter(result, drive.size(), settings.samplePeriod);
    // Blocks of 300 samples hold exactly 10 bins of 30, so the second starts at bin 10 and sample
    // 300, the numbers the first refusal must name.
    const std::vector<quorvex::ResultBlock> blocks = cutter.cut({300});
    // Only the order of the fibres is wrong here. The times rise and lie within the first block's
    // 3 ms, so no other rule can cause the refusal.
    const std::vector<std::uint32_t> backwards = {1, 0};
    const std::vector<double> twoTimes = {0.001, 0.002};
    const struct {
        const char* why;
        std::function<quorvex::ResultBlock()> block;
        const char* message;
    } cases[] = {
        {"a block out of turn", [&] { return blocks[1]; }, "from bin 10 and sample 300 where bin 0 and sample 0 come next"},
        {"too few fibres",
         [&] {
             quorvex::ResultBlock b = blocks[0];
             b.fibers = 5;
             return b;
         },
         "a block of 5 fibres; the run has 6"},
        {"rows of another shape",
         [&] {
             quorvex::ResultBlock b = blocks[0];
             // Three values where 6 fibres of 10 bins need 60, while psth and the block's stated
             // shape are left as they were.
             b.meanRate = b.meanRate.first(3);
             return b;
         },
         "do not have its shape"},
        {"spikes out of order",
         [&] {
             quorvex::ResultBlock b = blocks[0];
             b.spikeFiber = backwards;
             b.spikeTime = twoTimes;
             return b;
         },
         "spike 1 is not of a fibre of the run in order"},
        {"past the row's end",
         [&] {
             quorvex::ResultBlock b = blocks[0];
             // The block starts at sample 0, so 4001 samples run one past the end of the row.
             b.samples = drive.size() + 1;
             return b;
         },
         "past the run's 134 bins or 4000 samples"},
    };
    for (const auto& c : cases) {
        quorvex::results::NetcdfOptions along;
        along.alongTime = true;
        // Each case gets a fresh writer, which awaits bin 0 and sample 0. It stands outside the
        // try, so an error in starting the file fails the test and is not taken for the refusal
        // that is being tested.
        NetcdfWriter file((dir / "refused.nc").string(), "refused.nc", settings,
                          quorvex::results::populationLayout(settings, drive.size()), along);
        try {
            file.write(c.block());
            ADD_FAILURE() << c.why << ": written";
        } catch (const quorvex::results::ResultFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.why << ": " << error.what();
        }
    }
    // A file along time takes no fibre's rows, one fibre by fibre no block, and a complete
    // run must have handed over every bin.
    quorvex::results::NetcdfOptions along;
    along.alongTime = true;
    NetcdfWriter file((dir / "mixed.nc").string(), "mixed.nc", settings,
                      quorvex::results::populationLayout(settings, drive.size()), along);
    const std::size_t b = result.bins;
    EXPECT_THROW(file.write(quorvex::FiberRows{result.fibers[0], std::span<const double>(result.meanRate).first(b),
                                               std::span<const std::uint32_t>(result.psth).first(b), {}}),
                 quorvex::results::ResultFileError);
    // The refused fibre above must leave the writer as it was, so the first block is still the one
    // that comes next.
    file.write(blocks[0]);
    try {
        // The result is that of a complete run while only one block of 10 bins was handed over, so
        // finish() must refuse it rather than treat it as a stopped run.
        file.finish(result);
        ADD_FAILURE() << "finished a complete run of one block";
    } catch (const quorvex::results::ResultFileError& error) {
        EXPECT_NE(std::string(error.what()).find("handed over 10 of 134 bins"), std::string::npos) << error.what();
    }
    NetcdfWriter byFibre((dir / "fibres.nc").string(), "fibres.nc", settings,
                         quorvex::results::populationLayout(settings, drive.size()), {});
    EXPECT_THROW(byFibre.write(blocks[0]), quorvex::results::ResultFileError);
}

// The engine itself handing its blocks over as it sweeps (blockSink) into a file along
// time: the file a sink's fibres make fibre by fibre, for a drive and for a sound, on one
// thread and on several, over rows of several of the sweep's steps; and a run stopped
// after its first block keeps that block, complete 0 and how far it reached.
struct EngineCase {
    const char* what;
    bool fromSound;
    unsigned threads;
    double nrep;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.what; }

class NetcdfFromTheEngine : public NetcdfOutput, public ::testing::WithParamInterface<EngineCase> {
protected:
    // The run of the case: on a drive of 1.4 s, or from a 0.9 s tone (each longer than
    // a few of the sweep's steps).
    quorvex::PopulationResult run(quorvex::PopulationSettings s) {
        // The two runs take their repetitions differently: the sound is passed once with nrep in
        // the settings, while the drive row already holds its repetitions one after the other.
        if (GetParam().fromSound) return quorvex::runPopulationFromSound(sound(), 16000, frontEnd(), s);
        return quorvex::runPopulation(longDrive(), 1, s);
    }
    std::size_t rowLength() {
        // The length of a sound's drive is known only after the front end has prepared it, so it
        // is taken from there and not from the 14400 sound samples. A drive row is divided by its
        // repetitions, as both branches give the length of one.
        const std::size_t one = GetParam().fromSound ? quorvex::prepareSound(sound(), 16000, frontEnd()).stapes.size()
                                                     : longDrive().size() / static_cast<std::size_t>(GetParam().nrep);
        return one * static_cast<std::size_t>(GetParam().nrep);
    }
    quorvex::PopulationSettings caseSettings() const {
        quorvex::PopulationSettings s = settings;
        s.threads = GetParam().threads;
        s.nrep = GetParam().nrep;
        // Wider bins for the longer rows: 140000 samples give 140 bins for one repetition, and two
        // repetitions of 70000 give 70.
        s.binSamples = 1000;
        s.reorderWindow = 0;
        return s;
    }

private:
    static quorvex::FrontEndSettings frontEnd() {
        quorvex::FrontEndSettings f;
        f.cochlea = quorvex::Cochlea::linear;
        f.levelDb = 60;
        return f;
    }
    const std::vector<double>& sound() {
        // Made on first use and then kept, because rowLength() and run() both need it and have to
        // see the same sound.
        if (sound_.empty()) {
            for (std::size_t n = 0; n < 14400; ++n) {
                const double t = static_cast<double>(n) / 16000;
                // A 1 kHz tone between 0.1 and 0.6 s with silence on both sides, so the fibres see
                // an onset, an offset and quiet stretches.
                sound_.push_back((t > 0.1 && t < 0.6 ? 1.0 : 0.0) * std::sin(2 * 3.141592653589793 * 1000 * t));
            }
        }
        return sound_;
    }
    const std::vector<double>& longDrive() {
        if (long_.empty()) {
            const std::size_t one = 140000 / static_cast<std::size_t>(GetParam().nrep);
            for (double r = 0; r < GetParam().nrep; ++r) {
                // The index starts at 0 again for each repetition, so the repetitions are equal
                // even though 70000 is not a multiple of the 4000 drive samples that are repeated.
                for (std::size_t n = 0; n < one; ++n) long_.push_back(drive[n % drive.size()]);
            }
        }
        return long_;
    }
    std::vector<double> sound_, long_;
};

TEST_P(NetcdfFromTheEngine, BlocksGiveTheFibreByFibreFile) {
    const std::string fibreByFibre = (dir / "fibres.nc").string(), along = (dir / "along.nc").string();
    quorvex::PopulationSettings s = caseSettings();
    const quorvex::results::PopulationLayout layout = quorvex::results::populationLayout(s, rowLength());
    {
        NetcdfWriter file(fibreByFibre, "pop.nc", s, layout, {});
        // The sink goes on a copy, so that s has no sink when the block sink is set on it for the
        // second run.
        quorvex::PopulationSettings bySink = s;
        bySink.sink = [&file](const quorvex::FiberRows& rows) { file.write(rows); };
        file.finish(run(bySink));
    }
    std::size_t blocks = 0;
    {
        quorvex::results::NetcdfOptions options;
        options.alongTime = true;
        NetcdfWriter file(along, "pop.nc", s, layout, options);
        s.blockSink = [&file, &blocks](const quorvex::ResultBlock& block) {
            file.write(block);
            ++blocks;
        };
        file.finish(run(s));
    }
    // The same file could come from one block holding everything. The count shows that the results
    // really came in pieces while the run went on.
    EXPECT_GT(blocks, 2u) << "the run handed its results over in fewer blocks than its steps";
    expectSameRoot(fibreByFibre, along);
}

TEST_P(NetcdfFromTheEngine, AStopAfterTheFirstBlockKeepsIt) {
    const std::string path = (dir / "stopped.nc").string();
    quorvex::PopulationSettings s = caseSettings();
    // Atomic because the callback sets it while the run's threads may be reading it. The settings
    // hold only a pointer, so it has to outlive the run.
    std::atomic<bool> stop{false};
    s.stop = &stop;
    std::size_t bins = 0, samples = 0;
    {
        quorvex::results::NetcdfOptions options;
        options.alongTime = true;
        NetcdfWriter file(path, "pop.nc", s, quorvex::results::populationLayout(s, rowLength()), options);
        // The totals are added up rather than set, so the checks below describe what was written
        // even if another block arrives after the flag is set.
        s.blockSink = [&](const quorvex::ResultBlock& block) {
            file.write(block);
            bins += block.bins;
            samples += block.samples;
            stop = true;
        };
        const quorvex::PopulationResult result = run(s);
        EXPECT_FALSE(result.complete);
        file.finish(result);
    }
    // Together these two show that the run stopped partway: something was handed over, but not the
    // whole row. Otherwise the checks below would not be testing a stopped file.
    ASSERT_GT(samples, 0u);
    ASSERT_LT(samples, rowLength());
    int nc = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    EXPECT_EQ(dimension(nc, "time"), bins);
    expectStoppedAt(nc, static_cast<double>(samples) * settings.samplePeriod);
    nc_close(nc);
}

INSTANTIATE_TEST_SUITE_P(DrivesAndSounds, NetcdfFromTheEngine,
                         ::testing::Values(EngineCase{"drive_1_thread", false, 1, 1},
                                           EngineCase{"drive_3_threads_2_repetitions", false, 3, 2},
                                           EngineCase{"sound_1_thread", true, 1, 1},
                                           EngineCase{"sound_3_threads", true, 3, 1}),
                         [](const ::testing::TestParamInfo<EngineCase>& param) { return param.param.what; });

}  // namespace
