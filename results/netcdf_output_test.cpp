// The streamed NetCDF file holds, read back through the library, exactly the result of the
// same population run in memory; a spikes-only file leaves the rows out; a run that did
// not hand over every fibre is refused rather than written.
#include "results/netcdf_output.h"

#include <filesystem>
#include <iterator>
#include <gtest/gtest.h>
#include <optional>
#include <netcdf.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "native/demo_drive.h"

namespace {

namespace fs = std::filesystem;
using quorvex::results::NetcdfWriter;

class NetcdfOutput : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quorvex_netcdf_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::vector<double> stimulus = quorvex::native::demoStimulus();
        drive.assign(stimulus.begin() + 2000, stimulus.begin() + 6000);  // 40 ms around the onset
        settings.cfs = {500, 3000};
        settings.fibersPerClass = {1, 1, 2};
        settings.binSamples = 30;  // 4000 samples: 134 bins, the last of 10
        settings.seed = 11;
        settings.firstFiber = 1;
        settings.fiberCount = 6;
        settings.threads = 3;
        settings.reorderWindow = 2;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The population streamed to `path` through its sink.
    quorvex::PopulationResult stream(const std::string& path, quorvex::results::NetcdfOptions options) {
        quorvex::PopulationSettings s = settings;
        NetcdfWriter file(path, "pop.nc", s, quorvex::results::populationLayout(s, drive.size()), options);
        s.sink = [&file](const quorvex::FiberRows& rows) { file.write(rows); };
        quorvex::PopulationResult result = quorvex::runPopulation(drive, 1, s);
        file.finish(result);
        return result;
    }

    fs::path dir;
    std::vector<double> drive;
    quorvex::PopulationSettings settings;
};

std::size_t dimension(int nc, const char* name) {
    int id = -1;
    std::size_t length = 0;
    EXPECT_EQ(nc_inq_dimid(nc, name, &id), NC_NOERR) << name;
    EXPECT_EQ(nc_inq_dimlen(nc, id, &length), NC_NOERR) << name;
    return length;
}

template <typename T, typename Get>
std::vector<T> values(int nc, const char* name, std::size_t count, Get get) {
    int var = -1;
    std::vector<T> out(count);
    EXPECT_EQ(nc_inq_varid(nc, name, &var), NC_NOERR) << name;
    if (var >= 0 && count > 0) {
        EXPECT_EQ(get(nc, var, out.data()), NC_NOERR) << name;
    }
    return out;
}

TEST_F(NetcdfOutput, HoldsTheRunHeldInMemory) {
    const quorvex::PopulationResult expected = quorvex::runPopulation(drive, 1, settings);
    const std::string path = (dir / "pop.nc").string();
    const quorvex::PopulationResult streamed = stream(path, {});
    EXPECT_TRUE(streamed.meanRate.empty()) << "a streamed run keeps no rows";

    int nc = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    const std::size_t fibers = expected.fibers.size(), bins = expected.bins, spikes = expected.spikeTimes.size();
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
    const auto offsets = values<unsigned long long>(nc, "spike_offsets", fibers + 1, nc_get_var_ulonglong);
    EXPECT_EQ(std::vector<std::uint64_t>(offsets.begin(), offsets.end()), expected.spikeOffsets);
    EXPECT_EQ(values<unsigned char>(nc, "finished", fibers, nc_get_var_uchar), expected.finished);
    const auto index = values<long long>(nc, "fiber", fibers, nc_get_var_longlong);
    const auto cfIndex = values<long long>(nc, "cf_index", fibers, nc_get_var_longlong);
    const auto inClass = values<long long>(nc, "index_in_class", fibers, nc_get_var_longlong);
    const auto seed = values<unsigned>(nc, "seed", fibers, nc_get_var_uint);
    const auto cf = values<double>(nc, "cf", fibers, nc_get_var_double);
    std::vector<char*> classes = values<char*>(nc, "fiber_class", fibers, nc_get_var_string);
    const char* names[] = {"", "low", "medium", "high"};
    for (std::size_t f = 0; f < fibers; ++f) {
        const quorvex::FiberLabel& label = expected.fibers[f];
        EXPECT_EQ(index[f], static_cast<long long>(label.index));
        EXPECT_EQ(cfIndex[f], static_cast<long long>(label.cfIndex));
        EXPECT_EQ(inClass[f], label.indexInClass);
        EXPECT_EQ(seed[f], label.seed);
        EXPECT_EQ(cf[f], label.cf);
        EXPECT_STREQ(classes[f], names[static_cast<int>(label.fiberClass == quorvex::FiberClass::low      ? 1
                                                         : label.fiberClass == quorvex::FiberClass::medium ? 2
                                                                                                          : 3)]);
    }
    nc_free_string(fibers, classes.data());
    const auto time = values<double>(nc, "time", bins, nc_get_var_double);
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
    EXPECT_EQ(nc_inq_varid(nc, "mean_rate", &var), NC_ENOTVAR);
    EXPECT_EQ(nc_inq_varid(nc, "psth", &var), NC_ENOTVAR);
    EXPECT_EQ(dimension(nc, "spike"), streamed.spikeOffsets.back());
    nc_close(nc);
}

// What a sound run was made from, as global attributes: those it has, and only those.
TEST_F(NetcdfOutput, RecordsTheSoundARunWasMadeFrom) {
    const auto text = [](int nc, const char* name) {
        std::size_t length = 0;
        if (nc_inq_attlen(nc, NC_GLOBAL, name, &length) != NC_NOERR) return std::string("(none)");
        std::string value(length, '\0');
        EXPECT_EQ(nc_get_att_text(nc, NC_GLOBAL, name, value.data()), NC_NOERR) << name;
        return value;
    };
    const auto number = [](int nc, const char* name) {
        double value = -1;
        return nc_get_att_double(nc, NC_GLOBAL, name, &value) == NC_NOERR ? value : -1.0;
    };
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
        fs::remove(path);
        quorvex::results::PopulationLayout odd = layout;
        odd.fibers.resize(c.fibers);
        odd.bins = c.bins;
        const std::size_t before = openFiles();
        try {
            NetcdfWriter file(path.string(), "zero.nc", settings, odd, {});
            ADD_FAILURE() << c.why << ": the file was started";
        } catch (const quorvex::results::ResultFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.why << ": " << error.what();
        }
        EXPECT_EQ(openFiles(), before) << c.why;
        if (c.fibers == 0) {
            EXPECT_FALSE(fs::exists(path)) << c.why;
        }
    }
}

}  // namespace
