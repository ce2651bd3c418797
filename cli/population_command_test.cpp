// Runs `quorvex-synapse population` as a user would: the files it reads and writes, its
// messages and exit statuses, and Ctrl-C.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "files/mat73_fixture.h"
#include "cli/tool_test_support.h"
#include "native/demo_drive.h"
#include "files/mat_bytes_fixture.h"
#include "files/mat_drive.h"
#include "cli/population_files.h"
#include "population/memory_estimate.h"
#include "population/population.h"
#include "population/result_variables.h"

namespace {

using namespace quorvex::tooltest;

// Three CFs, two repetitions of 30 ms of the demo stimulus around the tone onset,
// scaled a little differently per row.
constexpr std::size_t driveRows = 3, stimSamples = 3000, rowLength = 2 * stimSamples;
const std::vector<double> driveCfs = {500, 2000, 6000};

std::vector<double> driveRowMajor() {
    const std::vector<double> stimulus = quorvex::native::demoStimulus();
    std::vector<double> drives;
    for (std::size_t r = 0; r < driveRows; ++r)
        for (std::size_t i = 0; i < rowLength; ++i) drives.push_back(stimulus[2000 + i % stimSamples] * (1.0 + 0.25 * r));
    return drives;
}

// MAT files hold a matrix column by column, while the C++ API takes its drives row by row. With 3
// rows of 6000 columns, row 1, column 2 moves from index 1 * 6000 + 2 = 6002 to 1 + 2 * 3 = 7.
std::vector<double> columnMajor(const std::vector<double>& rowMajor, std::size_t rows, std::size_t columns) {
    std::vector<double> out(rowMajor.size());
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) out[r + c * rows] = rowMajor[r * columns + c];
    return out;
}

// The API's settings for the tool's `--input drives.mat --fibers 1,0,2 --nrep 2` with
// the given --bin and --seed.
quorvex::PopulationSettings apiSettings(std::int64_t binSamples, std::uint32_t seed) {
    quorvex::PopulationSettings s;
    s.cfs = driveCfs;
    s.fibersPerClass = {1, 0, 2};
    s.nrep = 2;
    s.binSamples = binSamples;
    s.seed = seed;
    return s;
}

#ifdef QUORVEX_OCTAVE_CLI
// A shell command that runs `script` in octave-cli, quietly; its status is the script's.
std::string octaveEval(const std::string& script) {
    return std::string(QUORVEX_OCTAVE_CLI) + " --no-init-file --quiet --eval \"" + script + "\" >/dev/null 2>&1";
}
#endif

class PopulationTool : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        writeMat(dir / "drives.mat",
                 {{"px", driveRows, rowLength, columnMajor(driveRowMajor(), driveRows, rowLength)}, {"cf", 1, driveRows, driveCfs}});
        const std::vector<double> drives = driveRowMajor();
        std::ofstream one(dir / "one.csv");
        for (std::size_t i = 0; i < rowLength; ++i) one << drives[i] << "\n";
    }

    Outcome run(const std::string& arguments, const std::string& before = "") const {
        return runTool("population " + arguments, before);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    // Starts `quorvex-synapse population ARGUMENTS...` (stdout to /dev/null, stderr to
    // stderr.txt) and waits until the temporary of its output `name` in `folder` exists
    // (the run is then about to start) or the tool has ended. Returns the tool's pid.
    pid_t startUntilTemporary(std::vector<std::string> arguments, const fs::path& folder, const std::string& name) const {
        arguments.insert(arguments.begin(), {QUORVEX_CLI_PATH, "population"});
        const std::string err = path("stderr.txt");
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char*> argv;
            for (std::string& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stdout);
            freopen(err.c_str(), "w", stderr);
            execv(QUORVEX_CLI_PATH, argv.data());
            _exit(127);
        }
        while (child > 0 && filesWith(folder, name + ".tmp-").empty() && !childHasEnded(child)) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_EQ(filesWith(folder, name + ".tmp-").size(), 1u) << "the output is made ready before the run";
        return child;
    }
    // Files in the folder other than the fixture's and the run's own.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "drives.mat" && name != "one.csv" && name != "stdout.txt" && name != "stderr.txt" &&
                name != "pop.mat" && name != "pop.nc")
                stray.push_back(name);
        }
        return stray;
    }
};

TEST_F(PopulationTool, WritesThePopulationItRunsAndItReadsBack) {
    const Outcome o = run("--input " + path("drives.mat") +
                          " --fibers 1,0,2 --nrep 2 --bin 10 --seed 4 --threads 3 --output " + path("pop.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("fibres: 9"), std::string::npos) << o.out;
    EXPECT_TRUE(strayFiles().empty()) << strayFiles().front();

    // The same population through the C++ API.
    const quorvex::PopulationResult expected = quorvex::runPopulation(driveRowMajor(), driveRows, apiSettings(10, 4));
    const fs::path pop = dir / "pop.mat";

    const ReadVar meanRate = readVar(pop, "meanRate"), psth = readVar(pop, "psth");
    ASSERT_EQ(meanRate.rows, 9u);
    ASSERT_EQ(meanRate.columns, 300u);
    ASSERT_EQ(psth.type, MAT_C_UINT32);
    ASSERT_EQ(psth.rows, 9u);
    ASSERT_EQ(psth.columns, 300u);
    for (std::size_t f = 0; f < 9; ++f) {
        for (std::size_t b = 0; b < 300; ++b) {
            ASSERT_EQ(meanRate.values[f + b * 9], expected.meanRate[f * 300 + b]) << f << "," << b;
            ASSERT_EQ(psth.values[f + b * 9], expected.psth[f * 300 + b]) << f << "," << b;
        }
    }
    EXPECT_EQ(readVar(pop, "spikeTimes").values, expected.spikeTimes);
    const std::vector<double> offsets(expected.spikeOffsets.begin(), expected.spikeOffsets.end());
    EXPECT_EQ(readVar(pop, "spikeOffsets").values, offsets);
    EXPECT_EQ(readVar(pop, "cf").values, (std::vector<double>{500, 500, 500, 2000, 2000, 2000, 6000, 6000, 6000}));
    EXPECT_EQ(readVar(pop, "fiberClass").values, (std::vector<double>{1, 3, 3, 1, 3, 3, 1, 3, 3}));
    EXPECT_EQ(readVar(pop, "indexInClass").values, (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
    for (std::size_t f = 0; f < 9; ++f) {
        EXPECT_EQ(readVar(pop, "seed").values[f], expected.fibers[f].seed);
    }
    EXPECT_EQ(readVar(pop, "binWidth").values, std::vector<double>{10 * 1e-5});
    EXPECT_EQ(readVar(pop, "populationSeed").values, std::vector<double>{4});
    EXPECT_EQ(readVar(pop, "complete").values, std::vector<double>{1});
    EXPECT_EQ(readVar(pop, "cfs").values, driveCfs);
}

// A MAT file of version 5 is written as the fibres finish, in tiles of fibres laid into
// its columns: byte for byte the file written from the whole result after the run, with
// tiles laid out by several writers, the last one short (a tile holds 23 fibres of 15000
// bins), tiles of a single fibre (a fibre's rows of more than 4 MB), a slice of spikes
// only, and survivors of a loss on two threads.
TEST_F(PopulationTool, AMatFileWrittenAsTheFibresFinishIsTheFileOfTheWholeResult) {
    struct Case {
        const char* what;
        std::vector<double> cfs;
        std::array<std::int64_t, 3> fibers;
        std::int64_t nrep, bin;
        std::size_t firstFiber = 0, fiberCount = std::numeric_limits<std::size_t>::max();
        bool spikesOnly = false;
        std::size_t longDrive = 0;  // samples of a drive of one repetition; 0: the demo's
        std::string options = "";   // given to the tool only, with their like set in `adjust`
        void (*adjust)(quorvex::PopulationSettings&) = nullptr;
    };
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    const Case cases[] = {
        {"four tiles, the last of 21 fibres", {500, 1000, 2000}, {10, 10, 10}, 1, 1},
        {"tiles of one fibre", {1000}, {0, 1, 1}, 1, 1, 0, all, false, 700000},
        {"a slice of spikes only", {125, 500, 2000, 8000}, {1, 1, 2}, 3, 100, 3, 9, true},
        {"survivors on two threads", {250, 1000, 4000}, {4, 0, 3}, 2, 10, 0, all, false, 0,
         "--surviving low=0.5 --threads 2",
         [](quorvex::PopulationSettings& s) {
             s.surviving.fraction[0] = {0.5};
             s.threads = 2;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> drive = quorvex::native::demoDrive(c.nrep);
        std::string options = "--demo";
        if (c.longDrive != 0) {
            drive.resize(c.longDrive);
            for (std::size_t i = 0; i < drive.size(); ++i) drive[i] = 0.003 * std::sin(0.06 * static_cast<double>(i));
            writeMat(dir / "long.mat", {{"px", 1, drive.size(), drive}});
            options = "--input " + path("long.mat");
        }
        std::string cfs;
        for (const double cf : c.cfs) cfs += (cfs.empty() ? "" : ",") + std::to_string(static_cast<int>(cf));
        options += " --cf " + cfs + " --fibers " + std::to_string(c.fibers[0]) + "," + std::to_string(c.fibers[1]) +
                   "," + std::to_string(c.fibers[2]) + " --nrep " + std::to_string(c.nrep) + " --bin " +
                   std::to_string(c.bin) + " --first-fiber " + std::to_string(c.firstFiber) +
                   (c.spikesOnly ? " --spikes-only " : " ") + c.options;
        if (c.fiberCount != all) options += " --fiber-count " + std::to_string(c.fiberCount);
        const Outcome o = run(options + " --quiet --output " + path("pop.mat"));
        ASSERT_EQ(o.exitCode, 0) << o.err;

        quorvex::PopulationSettings s;
        s.cfs = c.cfs;
        s.fibersPerClass = c.fibers;
        s.nrep = static_cast<double>(c.nrep);
        s.binSamples = c.bin;
        s.firstFiber = c.firstFiber;
        s.fiberCount = c.fiberCount;
        if (c.adjust) c.adjust(s);
        const quorvex::PopulationResult whole = quorvex::runPopulation(drive, 1, s);
        {
            quorvex::cli::OutputFiles files({path("whole.mat")}, "");
            quorvex::cli::writePopulation(files, s, whole, {std::nullopt, c.spikesOnly});
        }
        const std::string streamed = readFile(dir / "pop.mat"), written = readFile(dir / "whole.mat");
        EXPECT_EQ(streamed.size(), written.size());
        EXPECT_TRUE(streamed == written) << "the files differ first at byte "
                                         << std::mismatch(streamed.begin(), streamed.end(), written.begin(),
                                                          written.end()).first - streamed.begin();
        fs::remove(dir / "whole.mat");
    }
}

// Every variable of the table in its class and size, equal to the API's result, in each
// MAT version the tool writes (the default is 5 for a result this small); and a
// spikes-only file without the per-bin variables.
TEST_F(PopulationTool, WritesEveryVariableInItsClassInEachMatVersion) {
    struct Form {
        const char* options;
        const char* headerStart;
        bool spikesOnly;
    };
    const quorvex::PopulationSettings s = apiSettings(7, 9);
    const quorvex::PopulationResult expected = quorvex::runPopulation(driveRowMajor(), driveRows, s);
    const quorvex::ResultFacts facts = quorvex::resultFacts(s, expected);
    for (const Form form : {Form{"", "MATLAB 5.0", false}, Form{"--mat-version 5", "MATLAB 5.0", false},
                            Form{"--mat-version 7.3", "MATLAB 7.3", false}, Form{"--spikes-only", "MATLAB 5.0", true},
                            Form{"--mat-version 7.3 --spikes-only", "MATLAB 7.3", true}}) {
        SCOPED_TRACE(form.options);
        const Outcome o = run("--input " + path("drives.mat") + " --fibers 1,0,2 --nrep 2 --bin 7 --seed 9 " +
                              form.options + " --output " + path("pop.mat"));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const fs::path pop = dir / "pop.mat";
        EXPECT_EQ(quorvex::files::fixture::bytesOf(pop.string()).substr(0, 10), form.headerStart);
        // The tool's own reader takes the file back too, with every check it makes of a drive.
        std::vector<std::string> names;
        for (const quorvex::ResultVariable& v : quorvex::resultVariables) names.emplace_back(v.name);
        const std::vector<std::optional<quorvex::files::MatArray>> own = quorvex::files::readMatArrays(pop.string(), names);
        for (const quorvex::ResultVariable& v : quorvex::resultVariables) {
            SCOPED_TRACE(std::string(v.name));
            const ReadVar got = readVar(pop, std::string(v.name).c_str());
            const std::optional<quorvex::files::MatArray>& mine = own[static_cast<std::size_t>(&v - quorvex::resultVariables.data())];
            if (form.spikesOnly && v.perBin) {
                EXPECT_EQ(got.type, MAT_C_EMPTY);
                EXPECT_FALSE(mine.has_value());
                continue;
            }
            if (!quorvex::variableData(v, expected, facts).present) {  // a drive run records no sound
                EXPECT_EQ(got.type, MAT_C_EMPTY);
                EXPECT_FALSE(mine.has_value());
                continue;
            }
            ASSERT_TRUE(mine.has_value());
            EXPECT_EQ(mine->dims, (std::vector<std::uint64_t>{got.rows, got.columns}));
            EXPECT_EQ(mine->values, got.values);
            const matio_classes wanted = v.elementClass == quorvex::ElementClass::float64  ? MAT_C_DOUBLE
                                         : v.elementClass == quorvex::ElementClass::uint64 ? MAT_C_UINT64
                                         : v.elementClass == quorvex::ElementClass::uint32 ? MAT_C_UINT32
                                                                                            : MAT_C_UINT8;
            EXPECT_EQ(got.type, wanted);
            const quorvex::VariableData d = quorvex::variableData(v, expected, facts);
            ASSERT_EQ(got.rows, d.rows);
            ASSERT_EQ(got.columns, d.columns);
            for (std::size_t r = 0; r < d.rows; ++r) {
                for (std::size_t c = 0; c < d.columns; ++c) {
                    const std::size_t at = d.rowMajor ? r * d.columns + c : r + c * d.rows;
                    double value = 0;
                    switch (v.elementClass) {
                    case quorvex::ElementClass::float64: value = static_cast<const double*>(d.data)[at]; break;
                    case quorvex::ElementClass::uint64:
                        value = static_cast<double>(static_cast<const std::uint64_t*>(d.data)[at]);
                        break;
                    case quorvex::ElementClass::uint32: value = static_cast<const std::uint32_t*>(d.data)[at]; break;
                    default: value = static_cast<const std::uint8_t*>(d.data)[at]; break;
                    }
                    ASSERT_EQ(got.values[r + c * d.rows], value) << r << "," << c;
                }
            }
        }
    }
    // The table's facts are the run's: a spot check that they are not read from itself.
    EXPECT_EQ(readVar(dir / "pop.mat", "cfIndex").values, (std::vector<double>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(readVar(dir / "pop.mat", "totalFibers").values, std::vector<double>{9});
}

// With losses the file holds the survivors, as the API runs them, and the fractions at
// each CF; the streamed file the same survivors.
TEST_F(PopulationTool, WritesTheSurvivorsOfALossAndTheFractions) {
    quorvex::PopulationSettings s = apiSettings(10, 3);
    s.fibersPerClass = {4, 1, 2};
    s.surviving.fraction[0] = {0.5};
    s.surviving.fraction[1] = {0.0};
    const quorvex::PopulationResult expected = quorvex::runPopulation(driveRowMajor(), driveRows, s);
    ASSERT_EQ(expected.fibers.size(), 12u);  // 2 low and 2 high at each CF
    const std::string common = "--input " + path("drives.mat") +
                               " --fibers 4,1,2 --nrep 2 --bin 10 --seed 3 --surviving low=0.5,medium=0 --output ";
    const Outcome o = run(common + path("pop.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("fibres: 12 (3 CFs)"), std::string::npos) << o.out;
    const fs::path pop = dir / "pop.mat";
    std::vector<double> inClass, seeds;
    for (const quorvex::FiberLabel& label : expected.fibers) {
        inClass.push_back(static_cast<double>(label.indexInClass));
        seeds.push_back(label.seed);
    }
    EXPECT_EQ(readVar(pop, "indexInClass").values, inClass);
    EXPECT_EQ(readVar(pop, "seed").values, seeds);
    EXPECT_EQ(readVar(pop, "spikeTimes").values, expected.spikeTimes);
    EXPECT_EQ(readVar(pop, "totalFibers").values, std::vector<double>{12});
    EXPECT_EQ(readVar(pop, "survivingLow").values, (std::vector<double>{0.5, 0.5, 0.5}));
    EXPECT_EQ(readVar(pop, "survivingMedium").values, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(readVar(pop, "survivingHigh").values, (std::vector<double>{1, 1, 1}));
    // A run without losses records none.
    ASSERT_EQ(run("--input " + path("drives.mat") + " --nrep 2 --output " + path("pop.mat")).exitCode, 0);
    EXPECT_EQ(readVar(pop, "survivingLow").type, MAT_C_EMPTY);
    // Streamed, in slices: the same spikes, fibre for fibre.
    const Outcome streamed = run(common + path("pop.nc") + " --first-fiber 5 --spike-table " + path("t.csv"));
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
    EXPECT_NE(streamed.out.find("fibres: 7 (3 CFs)"), std::string::npos) << streamed.out;
    std::ifstream table(dir / "t.csv");
    std::string line;
    std::getline(table, line);
    std::size_t spikes = 0;
    while (std::getline(table, line)) {
        const std::size_t fibre = std::stoul(line.substr(0, line.find(',')));
        EXPECT_GE(fibre, 5u);
        ++spikes;
    }
    EXPECT_EQ(spikes, expected.spikeOffsets.back() - expected.spikeOffsets[5]);
}

// SciPy slices the spike times by the offsets as they come, without a cast; h5py reads
// a version 7.3 file equal to SciPy's reading of version 5, class for class; Octave
// loads both equal and takes the integer offsets in its ranges.
TEST_F(PopulationTool, SciPyH5pyAndOctaveReadTheFilesWithoutAFix) {
    // The three runs share every setting but the output, and no --seed is given, so they can be
    // equal only if the default seed is the same from run to run.
    const std::string common = "--input " + path("drives.mat") + " --fibers 1,1,1 --nrep 2 --bin 10 --output ";
    ASSERT_EQ(run(common + path("pop.mat")).exitCode, 0);
    ASSERT_EQ(run(common + path("pop73.mat") + " --mat-version 7.3").exitCode, 0);
    const Outcome streamed = run(common + path("pop.nc"));
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
    // The summary of a streamed run, its mean rate summed as the rows go by, is the held one's.
    const Outcome held = run(common + path("pop2.mat"));
    // The comparison stops at "wrote", since from there on the text concerns the output file,
    // which has another name in each run. Should the word be missing, find gives npos and the
    // whole output is compared.
    EXPECT_EQ(streamed.out.substr(0, streamed.out.find("wrote")), held.out.substr(0, held.out.find("wrote")));
#ifdef QUORVEX_DEBIAN_PYTHON
    // The script leans on plain asserts, so the first mismatch ends Python with a nonzero status.
    // Version 7.3 is HDF5 with the dimensions reversed, hence the .T before comparing with SciPy's
    // arrays. CF indices count from 1 in the MAT files and from 0 in the NetCDF file, so one check
    // subtracts 1 and the other adds it. The squeeze drops the length-1 dimension that a MAT
    // vector has and a NetCDF one has not.
    const std::string python =
        "import numpy as np, scipy.io, h5py\n"
        "a = scipy.io.loadmat('" + path("pop.mat") + "')\n"
        "o, t = a['spikeOffsets'].ravel(), a['spikeTimes'].ravel()\n"
        "assert o.dtype == np.uint64 and a['cfIndex'].dtype == np.uint32 and a['seed'].dtype == np.uint32\n"
        "parts = [t[o[f]:o[f + 1]] for f in range(o.size - 1)]\n"
        "assert sum(p.size for p in parts) == t.size and all((np.diff(p) > 0).all() for p in parts)\n"
        "assert (a['cfs'].ravel()[a['cfIndex'].ravel() - 1] == a['cf'].ravel()).all()\n"
        "with h5py.File('" + path("pop73.mat") + "', 'r') as h:\n"
        "    names = [k for k in a if not k.startswith('__')]\n"
        "    assert sorted(names) == sorted(h.keys()), (names, list(h.keys()))\n"
        "    for k in names:\n"
        "        b = h[k][()].T\n"
        "        assert b.dtype == a[k].dtype and b.shape == a[k].shape and (b == a[k]).all(), k\n"
        "        assert h[k].attrs['MATLAB_class'].decode() == {'float64': 'double'}.get(str(b.dtype), str(b.dtype))\n"
        "import xarray as xr\n"
        "with xr.open_dataset('" + path("pop.nc") + "') as n:\n"
        "    pairs = [('mean_rate', 'meanRate'), ('psth', 'psth'), ('seed', 'seed'), ('finished', 'finished'),\n"
        "             ('cf', 'cf'), ('index_in_class', 'indexInClass'), ('time', 'binTime')]\n"
        "    for nc, mat in pairs:\n"
        "        assert (n[nc].values == np.squeeze(a[mat])).all(), nc\n"
        "    assert (n.spike_times.values == t).all() and (n.spike_offsets.values == o).all()\n"
        "    assert (n.cf_index.values + 1 == a['cfIndex'].ravel()).all()\n"
        "    assert list(n.fiber_class.values) == ['low', 'medium', 'high'] * 3\n"
        "    assert n.mean_rate.dims == ('fiber', 'time') and n.attrs['complete'] == 1\n";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the script on the next line.
    std::ofstream(dir / "check.py") << python;
    EXPECT_EQ(std::system((std::string(QUORVEX_DEBIAN_PYTHON) + " " + path("check.py")).c_str()), 0) << python;
#endif
#ifdef QUORVEX_OCTAVE_CLI
    // Offsets count from 0 and Octave's indices from 1, so a fibre's spikes are o(f) + 1 to o(f +
    // 1): offsets 3 and 7 would pick elements 4 to 7, four spikes. With one fibre per class, f = 5
    // is the medium fibre of the second CF.
    const std::string check = "a = load('" + path("pop.mat") + "'); b = load('" + path("pop73.mat") +
                              "'); assert(isequal(a, b)); assert(isa(b.spikeOffsets, 'uint64')); "
                              "assert(isa(b.cfIndex, 'uint32')); assert(isequal(b.cf, b.cfs(b.cfIndex)')); "
                              "f = 5; t = b.spikeTimes(b.spikeOffsets(f) + 1 : b.spikeOffsets(f + 1)); "
                              "assert(numel(t) == double(b.spikeOffsets(f + 1) - b.spikeOffsets(f)));";
    const std::string command = octaveEval(check);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // ncread (Octave's netcdf package, MATLAB's own) gives NetCDF's dimensions reversed,
    // as it always does: bins x fibres, the MAT file's matrices transposed.
    const std::string ncread = "if isempty(pkg('list', 'netcdf')), exit(0); end; pkg load netcdf; "
                               "n = '" + path("pop.nc") + "'; assert(isequal(ncread(n, 'mean_rate')', a.meanRate)); "
                               "assert(isequal(ncread(n, 'psth')', a.psth)); "
                               "assert(isequal(ncread(n, 'spike_offsets'), a.spikeOffsets)); "
                               "assert(isequal(ncread(n, 'cf_index') + 1, a.cfIndex)); "
                               "assert(strcmp(ncreadatt(n, '/', 'power_law'), 'exact'));";
    // The ncread script compares against a, so pop.mat is loaded ahead of it in the same Octave
    // session. Where the netcdf package is not installed the script exits with 0, and this
    // expectation then holds without any comparison.
    const std::string ncreadCommand = octaveEval("a = load('" + path("pop.mat") + "'); " + ncread);
    EXPECT_EQ(std::system(ncreadCommand.c_str()), 0) << ncreadCommand;
#endif
}

// The spike table's lines: its header, then (fibre, time) of every spike.
std::vector<std::pair<double, std::size_t>> spikeTableLines(const fs::path& table) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "fiber,time");
    std::vector<std::pair<double, std::size_t>> spikes;
    while (std::getline(in, line)) {
        const std::size_t comma = line.find(',');
        spikes.emplace_back(std::strtod(line.c_str() + comma + 1, nullptr), std::stoul(line.substr(0, comma)));
    }
    return spikes;
}

// Every spike of the MAT file, in time order and at one time in fibre order, with its
// fibre's index in the population; the same from a streamed run and with no result file.
TEST_F(PopulationTool, WritesEverySpikeInTimeOrderToTheSpikeTable) {
    const std::string common = "--input " + path("drives.mat") + " --fibers 1,0,2 --nrep 2 --first-fiber 2 ";
    const Outcome o = run(common + "--output " + path("pop.mat") + " --spike-table " + path("t.csv"));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("wrote " + path("t.csv")), std::string::npos) << o.out;
    const ReadVar times = readVar(dir / "pop.mat", "spikeTimes"), offsets = readVar(dir / "pop.mat", "spikeOffsets");
    std::vector<std::pair<double, std::size_t>> expected;
    for (std::size_t f = 0; f + 1 < offsets.values.size(); ++f) {
        for (auto s = static_cast<std::size_t>(offsets.values[f]); s < offsets.values[f + 1]; ++s)
            expected.emplace_back(times.values[s], f + 2);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_GT(expected.size(), 50u);
    EXPECT_EQ(spikeTableLines(dir / "t.csv"), expected);

    const std::string table = readFile(dir / "t.csv");
    ASSERT_EQ(run(common + "--output " + path("pop.nc") + " --spike-table " + path("streamed.csv")).exitCode, 0);
    EXPECT_EQ(readFile(dir / "streamed.csv"), table);
    ASSERT_EQ(run(common + "--spike-table " + path("alone.csv")).exitCode, 0);
    EXPECT_EQ(readFile(dir / "alone.csv"), table);
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty());
}

// The output's options without an output are usage errors, not ignored.
TEST_F(PopulationTool, RefusesOutputOptionsWithoutAnOutput) {
    // The list is of string literals, but the loop variable is a std::string, made anew for each
    // pass, because the checks below take it apart.
    for (const std::string options : {"--mat-version 7.3", "--spikes-only"}) {
        const Outcome o = run("--demo --cf 1000 " + options);
        EXPECT_EQ(o.exitCode, 2) << options;
        // Only the option's name is looked for: "--mat-version 7.3" is cut at its space, and
        // "--spikes-only" has none, so find returns npos and substr keeps it whole.
        EXPECT_NE(o.err.find(options.substr(0, options.find(' ')) + " applies to"), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
}

TEST_F(PopulationTool, OctaveLoadsThePopulationFile) {
#ifndef QUORVEX_OCTAVE_CLI
    GTEST_SKIP() << "octave-cli not found";
#else
    ASSERT_EQ(run("--input " + path("drives.mat") + " --fibers 1,1,1 --nrep 2 --bin 100 --output " + path("pop.mat"))
                  .exitCode,
              0);
    // With --bin 100 a repetition has 3000 / 100 = 30 bins, and nine fibres have 9 + 1 = 10
    // offsets, the last being the total of spikes. The histogram's counts must add up to that same
    // total, so no spike is lost or counted twice in binning. Times must rise strictly over a
    // fibre's whole slice, both repetitions included.
    const std::string check =
        "s = load('" + path("pop.mat") + "'); "
        "assert(isequal(size(s.meanRate), [9 30])); assert(isa(s.psth, 'uint32')); "
        "assert(isequal(s.fiberClass', [1 2 3 1 2 3 1 2 3])); "
        "assert(numel(s.spikeOffsets) == 10 && s.spikeOffsets(end) == numel(s.spikeTimes)); "
        "assert(sum(double(s.psth(:))) == numel(s.spikeTimes)); "
        "f = 5; t = s.spikeTimes(s.spikeOffsets(f) + 1 : s.spikeOffsets(f + 1)); assert(all(diff(t) > 0));";
    const std::string command = octaveEval(check);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
}

TEST_F(PopulationTool, SharesOneDriveAcrossTheCfsItIsGiven) {
    // As a list and as a log range: 125 * (8000 / 125)^(1/2) is 1000.
    for (const std::string cfs : {"--cf 125,1000,8000", "--cf-range 125:8000:3"}) {
        SCOPED_TRACE(cfs);
        const Outcome o =
            run("--input " + path("one.csv") + " " + cfs + " --fibers 0,0,1 --nrep 2 --output " + path("pop.mat"));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(readVar(dir / "pop.mat", "cf").values, (std::vector<double>{125, 1000, 8000}));
        EXPECT_EQ(readVar(dir / "pop.mat", "meanRate").columns, stimSamples);
    }
}

TEST_F(PopulationTool, CtrlCOrAnyTerminatingSignalStopsALongRunPromptlyAndWritesNothing) {
    // Ctrl-C stops the run and the tool reports it (status 130); every other signal that
    // ends a program by default (SIGQUIT aside: it would leave a core file) ends it as
    // that signal does. Either way no file is left, not even a temporary: a MAT file and
    // a NetCDF file are both written as the fibres finish.
    for (const std::string name : {"pop.mat", "pop.nc"})
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                             SIGRTMIN + 3}) {
        SCOPED_TRACE(name + " " + (signal == SIGRTMIN + 3 ? "SIGRTMIN+3" : sigabbrev_np(signal)));
        // Some 2000 fibres of 3 s each: far longer than the test waits. The signal goes
        // once the output's temporary exists (the tool makes it ready just before the run).
        const pid_t child = startUntilTemporary({"--demo", "--nrep", "20", "--cf", "1000", "--fibers", "0,0,2000", "--bin",
                                                 "1000", "--threads", "2", "--output", path(name.c_str())},
                                                dir, name);
        ASSERT_GT(child, 0);
        ASSERT_EQ(kill(child, signal), 0);
        // Waits for the tool to end, however loaded the machine. A tool that went on after
        // the signal would end only after its whole run, with status 0 and its file: the
        // status and the missing file below tell the run was stopped, not finished.
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (signal == SIGINT) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
            EXPECT_EQ(WEXITSTATUS(status), 130) << readFile(dir / "stderr.txt");
            EXPECT_NE(readFile(dir / "stderr.txt").find("nothing was written"), std::string::npos);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        }
        EXPECT_FALSE(fs::exists(dir / name));
        EXPECT_TRUE(strayFiles().empty()) << strayFiles().front();
    }
}

TEST_F(PopulationTool, AnOutputFolderRemovedDuringTheRunIsNamedAsTheCause) {
    // The tool is held (SIGSTOP) once its temporary exists, the folder removed, and the
    // tool let go: a NetCDF file's run stops at its next fibre, a MAT file's at its next
    // tile of fibres (or when it is finished), each with the cause in the system's words.
    for (const std::string name : {"pop.mat", "pop.nc"}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / "gone" / "sub";
        fs::create_directories(folder);
        const std::string out = (folder / name).string();
        const pid_t child = startUntilTemporary(
            {"--demo", "--nrep", "2", "--cf", "1000", "--fibers", "0,0,40", "--threads", "2", "--quiet", "--output", out},
            folder, name);
        ASSERT_GT(child, 0);
        ASSERT_EQ(kill(child, SIGSTOP), 0);
        fs::remove_all(dir / "gone");
        ASSERT_EQ(kill(child, SIGCONT), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readFile(dir / "stderr.txt"), "quorvex-synapse population: " + out + ": cannot be written (its folder " +
                                                    folder.string() +
                                                    " is gone during the run: No such file or directory).\n");
    }
}

TEST_F(PopulationTool, AnOutputLargerThanItsFolderHasFreeIsRefusedBeforeTheRun) {
    // 10^7 fibres of 15000 bins: 1.8 TB at least, more than any disk the test runs on; a
    // stream of them fits in memory, a MAT file's would not (its run is refused for that
    // first, unless told to run anyway).
    const std::uint64_t least = quorvex::resultFileLeastBytes(10'000'000, 15000, false);
    for (const std::string output : {"huge.nc", "huge.mat --skip-memory-check"}) {
        const std::string name = output.substr(0, output.find(' '));
        SCOPED_TRACE(output);
        const Outcome o = run("--demo --cf-range 125:8000:100 --fibers 100000,0,0 --quiet --output " + path(output.c_str()));
        EXPECT_EQ(o.exitCode, 1);
        const std::string start = "quorvex-synapse population: " + path(name.c_str()) + ": the result takes at least " +
                                  quorvex::bytesText(least) + " (" + std::to_string(least) +
                                  " bytes), 10000000 fibres x 15000 bins of mean rate and psth, more than the ";
        EXPECT_EQ(o.err.substr(0, start.size()), start) << o.err;
        EXPECT_TRUE(o.err.ends_with(" bytes) free in its folder; make it smaller with wider bins (--bin), "
                                    "--spikes-only, a slice of the fibres (--first-fiber, --fiber-count) or fewer "
                                    "fibres (--fibers), or write it where there is room.\n"))
            << o.err;
        EXPECT_TRUE(o.out.empty());
        EXPECT_TRUE(strayFiles().empty()) << strayFiles().front();
    }
}

TEST_F(PopulationTool, AnOutputOfAGigabyteOrMoreIsNamedWithItsSizeBeforeTheRun) {
    // 6000 fibres of 15000 bins: 1.08 GB. The note comes before the run, which is then
    // stopped with Ctrl-C.
    const std::string out = path("big.nc");
    const pid_t child = startUntilTemporary(
        {"--demo", "--cf", "1000", "--fibers", "0,0,6000", "--threads", "1", "--quiet", "--output", out}, dir, "big.nc");
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::uint64_t least = quorvex::resultFileLeastBytes(6000, 15000, false);
    const std::string err = readFile(dir / "stderr.txt");
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "quorvex-synapse population: note: " + out + " will take at least " + quorvex::bytesText(least) + " (" +
                  std::to_string(least) +
                  " bytes), 6000 fibres x 15000 bins of mean rate and psth, and 8 bytes for each spike; wider bins "
                  "(--bin), --spikes-only, a slice of the fibres (--first-fiber, --fiber-count) or fewer fibres "
                  "(--fibers) make it smaller.\n");
    EXPECT_GE(least, 1'000'000'000u);
}

// A write that fails for lack of room (here the file-size limit, which needs no
// privilege and fails HDF5's writes as a full disk does, with EFBIG for ENOSPC): the
// message with the system's words, status 1, the old file kept, no temporary, and an
// exit that HDF5 does not crash (it did, with SIGSEGV, left holding a file it could not
// close) nor clutter. A hard limit, which the tool cannot raise to let the library
// finish its close, leaves HDF5 holding the file: the exit must not crash all the same,
// nor the message blame a removed temporary.
struct NoRoom {
    const char* what;
    std::string arguments;  // after "population --demo --cf-range 125:8000:30 --quiet"
    std::string output;
    const char* message;
    int limitKb = 2000;  // 2 MB: the fibre table fits, the 16 MB of rates do not
    bool hard = false;   // the hard limit as well as the soft one
};

void PrintTo(const NoRoom& c, std::ostream* out) { *out << c.what; }

class NoRoomTool : public PopulationTool, public ::testing::WithParamInterface<NoRoom> {};

TEST_P(NoRoomTool, RefusesCleanlyAndKeepsTheOldFile) {
    const NoRoom c = GetParam();
    { std::ofstream(dir / c.output) << "the old file"; }
    const Outcome o =
        run("--demo --cf-range 125:8000:30 --quiet " + c.arguments + " --output " + path(c.output.c_str()),
            std::string(c.hard ? "ulimit -f " : "ulimit -S -f ") + std::to_string(c.limitKb) + "; ");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_EQ(o.err, "quorvex-synapse population: " + path(c.output.c_str()) + c.message + "\n");
    EXPECT_EQ(readFile(dir / c.output), "the old file");
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty()) << filesWith(dir, ".tmp-").front();
}

INSTANTIATE_TEST_SUITE_P(
    FileSizeLimit, NoRoomTool,
    ::testing::Values(
        NoRoom{"netcdf", "", "pop.nc",
               ": cannot be written (mean_rate: NetCDF: HDF error: File too large); it is left as it was."},
        // 180 kB of spike times, held in the library's cache until the file is closed.
        NoRoom{"netcdf_spikes_only_at_the_close", "--spikes-only --bin 1000", "pop.nc",
               ": cannot be written (closing it: NetCDF: HDF error: File too large); it is left as it was.", 100},
        NoRoom{"mat73", "--mat-version 7.3", "pop.mat",
               ": the variable meanRate could not be written (File too large); it is left as it was."},
        // The room of everything but the spike times is taken before the run.
        NoRoom{"mat5", "", "pop.mat", ": cannot be written (File too large); it is left as it was."},
        // Spike times past the limit while the run goes on: 360 fibres of 7.5 s, some 250
        // spikes a second, go to the file in pieces of 256 kB.
        NoRoom{"mat5_spikes_during_the_run", "--spikes-only --fibers 1,1,10 --bin 1000", "pop.mat",
               ": cannot be written (File too large); it is left as it was.", 300},
        NoRoom{"netcdf_hard_limit", "", "pop.nc",
               ": cannot be written (mean_rate: NetCDF: HDF error: File too large); it is left as it was.", 2000, true},
        // The file's first writes, the fibre table's, pass it.
        NoRoom{"netcdf_at_its_start_hard_limit", "", "pop.nc",
               ": cannot be written (time: NetCDF: HDF error: File too large); it is left as it was.", 100, true},
        NoRoom{"netcdf_spikes_only_at_the_close_hard_limit", "--spikes-only --bin 1000", "pop.nc",
               ": cannot be written (closing it: NetCDF: HDF error: File too large); it is left as it was.", 100, true},
        NoRoom{"mat73_hard_limit", "--mat-version 7.3", "pop.mat",
               ": the variable meanRate could not be written (File too large); it is left as it was.", 2000, true}),
    [](const ::testing::TestParamInfo<NoRoom>& param) { return std::string(param.param.what); });

TEST_F(PopulationTool, AFullDiskIsRefusedCleanlyAndKeepsTheOldFile) {
    // A 100 kB tmpfs as the output's folder: the real thing the file-size limit above
    // stands for. The fibre table fits, as the check before the run finds, and the 180 kB
    // of spike times do not. Mounting needs the privilege to; without it the test says so
    // and is skipped.
    const fs::path small = dir / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=100k") != 0) {
        GTEST_SKIP() << "a 100 kB tmpfs cannot be mounted here (" << std::strerror(errno)
                     << "); the file-size limit's cases (FileSizeLimit/NoRoomTool) cover the same failure";
    }
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    for (const auto& [name, extra, message] :
         {std::tuple{"d.nc", "", ": cannot be written (closing it: NetCDF: HDF error: No space left on device)"},
          std::tuple{"d.mat", " --mat-version 7.3",
                     ": the variable spikeTimes could not be written (No space left on device)"},
          std::tuple{"d.mat", "", ": cannot be written (No space left on device)"}}) {
        SCOPED_TRACE(std::string(name) + extra);
        const fs::path out = small / name;
        { std::ofstream(out) << "the old file"; }
        const Outcome o =
            run("--demo --cf-range 125:8000:30 --spikes-only --bin 1000 --quiet --output " + out.string() + extra);
        EXPECT_EQ(o.exitCode, 1) << o.err;
        EXPECT_EQ(o.err, "quorvex-synapse population: " + out.string() + message + "; it is left as it was.\n");
        EXPECT_EQ(readFile(out), "the old file");
        EXPECT_TRUE(filesWith(small, ".tmp-").empty()) << filesWith(small, ".tmp-").front();
    }
}

// A run whose stdout is a pipe with no reader at all (as after `| head -1` or `| true`):
// every result file is in place before the tool prints, so they all stay and no
// temporary does. SIGPIPE then ends the tool; ignored, the write error is reported.
struct ClosedStdout {
    const char* what;
    std::string arguments;  // {dir} is the test folder
    std::vector<std::string> files;
    bool ignoreSigpipe;
};

void PrintTo(const ClosedStdout& c, std::ostream* out) { *out << c.what; }

class ClosedStdoutTool : public PopulationTool, public ::testing::WithParamInterface<ClosedStdout> {};

TEST_P(ClosedStdoutTool, KeepsTheResultInPlace) {
    const ClosedStdout c = GetParam();
    std::string arguments = c.arguments;
    for (std::size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, dir.string());
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        freopen(path("stderr.txt").c_str(), "w", stderr);
        if (c.ignoreSigpipe) signal(SIGPIPE, SIG_IGN);
        const std::string command = "exec " + std::string(QUORVEX_CLI_PATH) + " " + arguments + " </dev/null";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string err = readFile(dir / "stderr.txt");
    if (c.ignoreSigpipe) {
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        EXPECT_NE(err.find("standard output cannot be written (Broken pipe); the summary is lost, the result files "
                           "are written."),
                  std::string::npos)
            << err;
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status << ": " << err;
    }
    for (const std::string& file : c.files) EXPECT_GT(fs::file_size(dir / file), 0u) << file;
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty()) << filesWith(dir, ".tmp-").front();
}

INSTANTIATE_TEST_SUITE_P(
    PipesClosedEarly, ClosedStdoutTool,
    ::testing::Values(
        ClosedStdout{"population_nc", "population --demo --cf 1000 --nrep 2 --quiet --output {dir}/o.nc", {"o.nc"},
                     false},
        ClosedStdout{"population_mat_sigpipe_ignored",
                     "population --demo --cf 1000 --nrep 2 --quiet --output {dir}/o.mat", {"o.mat"}, true},
        ClosedStdout{"one_fibre_csv", "--demo --nrep 2 --quiet --output {dir}/s.csv",
                     {"s.csv", "s_spikeTimes.csv", "s_parameters.csv"}, false},
        ClosedStdout{"one_fibre_mat_sigpipe_ignored", "--demo --nrep 2 --quiet --output {dir}/s.mat", {"s.mat"},
                     true}),
    [](const ::testing::TestParamInfo<ClosedStdout>& param) { return std::string(param.param.what); });

// One command line that must be refused. The message is matched as a part of stderr, so it should
// hold the words that set this refusal apart from others with the same status.
struct BadCall {
    const char* what;
    std::string arguments;  // after "population"; {dir} is the test folder
    int exitCode;
    const char* message;  // a part of stderr
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in BadCall's namespace.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadCall& call, std::ostream* out) { *out << call.what; }

// PopulationTool is a plain fixture, so the parameter comes in through WithParamInterface beside
// it; each case still gets its own SetUp and drive files.
class PopulationToolRefuses : public PopulationTool, public ::testing::WithParamInterface<BadCall> {};

TEST_P(PopulationToolRefuses, WithAClearMessageBeforeTheRunAndNoFile) {
    const BadCall bad = GetParam();
    // A few drive files that are wrong in one way each.
    writeMat(dir / "nopx.mat", {{"drive", 1, 10, std::vector<double>(10, 0.0)}});
    writeMat(dir / "cfcount.mat", {{"px", 3, 4, std::vector<double>(12, 0.0)}, {"cf", 1, 2, {500, 1000}}});
    std::vector<double> withNan(12, 0.0);
    withNan[7] = std::nan("");  // row 2, sample 3
    writeMat(dir / "nan.mat", {{"px", 3, 4, withNan}, {"cf", 1, 3, {500, 1000, 2000}}});
    const std::string before = readFile(dir / "drives.mat");
    // Cut in half, and with px's column count (at byte 164) raised to 100000000.
    std::ofstream(dir / "truncated.mat", std::ios::binary) << before.substr(0, before.size() / 2);
    std::string redimensioned = before;
    const std::uint32_t columns = 100000000;
    std::memcpy(&redimensioned[164], &columns, 4);
    std::ofstream(dir / "redimensioned.mat", std::ios::binary) << redimensioned;
    fs::create_hard_link(dir / "drives.mat", dir / "second.mat");
    // The hostile files of an outside run: a version 7.3 file that crashed HDF5's read,
    // two variables named px, a FIFO, a sample that overflows the model.
    std::ofstream(dir / "chunks.mat", std::ios::binary)
        << quorvex::files::fixture::chunkBeyondShape((dir / "chunks-whole.mat").string());
    std::ofstream(dir / "twice.mat", std::ios::binary) << before + before.substr(128);
    ASSERT_EQ(::mkfifo((dir / "pipe.mat").c_str(), 0600), 0);
    std::vector<double> huge(12000, 0.0);
    huge[1] = 1e308;  // row 2, sample 1
    writeMat(dir / "huge.mat", {{"px", 3, 4000, huge}, {"cf", 1, 3, {500, 1000, 2000}}});
    fs::create_symlink("/dev/full", dir / "full.mat");

    std::string arguments = bad.arguments;
    for (std::size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, dir.string());
    if (arguments.find("--output") == std::string::npos) arguments += " --output " + path("pop.mat");
    const Outcome o = run(arguments);
    EXPECT_EQ(o.exitCode, bad.exitCode) << o.err;
    EXPECT_NE(o.err.find(bad.message), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << "the run went ahead: " << o.out;
    EXPECT_FALSE(fs::exists(dir / "pop.mat"));
    EXPECT_EQ(readFile(dir / "drives.mat"), before);
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopulationToolRefuses,
    ::testing::Values(
        // Usage errors: the options, all read before any file.
        BadCall{"no drive", "--cf 1000", 2, "give a drive"},
        BadCall{"two drives", "--demo --input {dir}/one.csv --cf 1000", 2, "exclude each other"},
        BadCall{"the demo without CFs", "--demo", 2, "give the CFs"},
        BadCall{"no CF", "--input {dir}/one.csv", 2, "give the CFs"},
        BadCall{"CFs twice", "--input {dir}/drives.mat --cf 1000", 2, "gives the CFs"},
        BadCall{"a list and a range", "--input {dir}/one.csv --cf 1000 --cf-range 1:2:3", 2, "excludes"},
        BadCall{"an unknown option", "--demo --cf 1000 --frobnicate", 2, "frobnicate"},
        BadCall{"a sample period with the demo", "--demo --cf 1000 --sample-period 1e-5", 2, "does not apply"},
        BadCall{"two classes", "--demo --cf 1000 --fibers 1,2", 2, "--fibers: '1,2' is not LOW,MEDIUM,HIGH"},
        BadCall{"a spike table that is no CSV file", "--demo --cf 1000 --spike-table {dir}/t.txt", 2,
                "' does not name a CSV file, NAME.csv."},
        BadCall{"a spike table in no folder", "--demo --cf 1000 --spike-table {dir}/none/t.csv", 1,
                "none/t.csv: cannot be created"},
        BadCall{"a negative count", "--demo --cf 1000 --fibers 1,-1,2", 2, "--fibers (MEDIUM): '-1'"},
        BadCall{"a hex count", "--demo --cf 1000 --fibers 1,1,0x2", 2, "--fibers (HIGH): '0x2'"},
        BadCall{"a bin of no samples", "--demo --cf 1000 --bin 0", 2, "--bin: '0' is not a bin width"},
        BadCall{"a CF that is no number", "--demo --cf 500,abc", 2, "--cf: 'abc' is not a decimal number"},
        BadCall{"a hex CF", "--demo --cf 0x3e8", 2, "--cf: '0x3e8' is not a decimal number"},
        BadCall{"an empty CF", "--demo --cf 500,", 2, "--cf: '' is not a decimal number"},
        BadCall{"a falling range", "--demo --cf-range 8000:125:30", 2, "does not have 0 < LOW <= HIGH"},
        BadCall{"a hex range count", "--demo --cf-range 125:8000:0x10", 2, "--cf-range (COUNT): '0x10'"},
        BadCall{"a range of two parts", "--demo --cf-range 125:8000", 2, "is not LOW:HIGH:COUNT"},
        BadCall{"threads that are no number", "--demo --cf 1000 --threads many", 2, "--threads: 'many'"},
        BadCall{"a seed past 32 bits", "--demo --cf 1000 --seed 4294967296", 2, "--seed: '4294967296' is not a seed"},
        BadCall{"a hex seed", "--input {dir}/drives.mat --seed 0x10", 2, "--seed: '0x10' is not a seed"},
        BadCall{"inf repetitions", "--demo --cf 1000 --nrep inf", 2, "--nrep: 'inf' is not a decimal number"},
        BadCall{"a hex fibre count", "--demo --cf 1000 --fiber-count 0x1", 2, "--fiber-count: '0x1'"},
        BadCall{"an output that is not MAT or NetCDF", "--demo --cf 1000 --output {dir}/pop.csv", 2,
                "names neither a .mat nor a .nc file"},
        BadCall{"a MAT version for a NetCDF file", "--demo --cf 1000 --output {dir}/pop.nc --mat-version 7.3", 2,
                "--mat-version applies to a .mat --output only"},
        BadCall{"a MAT version MATLAB has not", "--demo --cf 1000 --output {dir}/pop.mat --mat-version 6", 2,
                "--mat-version: '6' is not 5 or 7.3"},
        // 20000 fibres x 15000 bins of doubles: 2.4 GB, found before the run.
        BadCall{"a MAT 5 variable past 2 GiB", "--demo --cf 1000 --fibers 0,0,20000 --mat-version 5 --output {dir}/pop.mat",
                1, "pop.mat: cannot be a MAT file of version 5: meanRate (20000 x 15000, 2400000064 bytes) passes MAT "
                   "version 5's 2 GiB"},
        BadCall{"a bad option before a bad file", "--input {dir}/truncated.mat --seed 0x10", 2, "--seed: '0x10'"},
        // Values the model refuses, in its own words.
        BadCall{"a CF out of range", "--demo --cf 500,50000", 1, "cf (= 50000.0 Hz) must be between 80 Hz and 40 kHz"},
        BadCall{"a fractional nrep", "--input {dir}/drives.mat --nrep 2.5", 1, "nrep must an integer."},
        BadCall{"a bad form", "--demo --cf 1000 --power-law fast", 1, "powerLawMode must be 1 (exact) or 0"},
        BadCall{"a bad sample period", "--input {dir}/drives.mat --sample-period 3e-5", 1, "samplePeriod must be"},
        BadCall{"a drive past 10.5 GHz", "--input {dir}/drives.mat --sample-period 5e-11", 1,
                "samplePeriod (= 5e-11 s, a drive at 20 GHz) is too short for the fibres at cf "},
        BadCall{"too many demo repetitions", "--demo --cf 1000 --nrep 100001", 1, "from 1 to 100000 with --demo"},
        BadCall{"no fibre", "--demo --cf 1000 --fibers 0,0,0", 1, "at least one fibre"},
        // Files that cannot be read as drives.
        BadCall{"a missing file", "--input {dir}/missing.mat", 1, "missing.mat: cannot be opened for reading"},
        BadCall{"a folder", "--input {dir} --cf 1000", 1, ": is a directory"},
        BadCall{"a truncated MAT file", "--input {dir}/truncated.mat", 1,
                "truncated.mat: is a truncated or damaged MAT file: variable 1 claims"},
        BadCall{"a re-dimensioned MAT file", "--input {dir}/redimensioned.mat", 1,
                "the variable px claims 3 x 100000000 values but holds 144000 bytes"},
        BadCall{"a file without px", "--input {dir}/nopx.mat --cf 1000", 1, "no variable px"},
        BadCall{"chunks beyond the shape", "--input {dir}/chunks.mat --cf 1000", 1,
                "chunks.mat: is a truncated or damaged MAT file: the variable px has chunks of 228 values"},
        BadCall{"two variables named px", "--input {dir}/twice.mat", 1, "twice.mat: holds two variables named px"},
        BadCall{"a FIFO", "--input {dir}/pipe.mat", 1, "pipe.mat: is a FIFO (named pipe), not a regular file"},
        BadCall{"a device", "--input /dev/zero --cf 1000", 1, "/dev/zero: is a character device, not a regular"},
        BadCall{"a sample that overflows the model", "--input {dir}/huge.mat", 1,
                "px sample 1 (1e+308) drives the synapse's release rate past the largest double"},
        // A run past the machine's memory, refused before anything is allocated.
        BadCall{"a run past the memory", "--demo --cf-range 125:8000:100 --fibers 1000000,1000000,1000000", 1,
                "the run needs about 59 TB of memory at its peak, more than the"},
        // Held in memory, 9 000 000 fibres of 15 000 bins (1.6 TB, more than any machine
        // that runs these tests) pass it; streamed they would not.
        BadCall{"a held run past the memory", "--demo --cf-range 125:8000:100 --fibers 30000,30000,30000", 1,
                "Stream the result to a file as it is made (--output NAME.nc), or make it smaller"},
        BadCall{"a streamed run past the memory",
                "--demo --cf-range 125:8000:100 --fibers 1000000,1000000,1000000 --output {dir}/pop.nc", 1,
                "the fibre labels 14 GB, writing the output 13 GB. Make it smaller with wider bins (--bin)"},
        // An empty slice, or one past the end, runs nothing.
        BadCall{"a slice of no fibres", "--demo --cf 1000 --fiber-count 0", 2,
                "--fiber-count: '0' is not a count of fibres: give a whole number from 1"},
        BadCall{"a slice past the end", "--demo --cf 1000 --first-fiber 3", 2,
                "--first-fiber 3 is past the population's last fibre: 3 fibres (1 CFs of 3), indices 0 to 2."},
        BadCall{"a slice past the file's fibres", "--input {dir}/drives.mat --fibers 1,0,0 --first-fiber 3", 2,
                "--first-fiber 3 is past the population's last fibre: 3 fibres (3 CFs of 1)"},
        BadCall{"a CF per row missing", "--input {dir}/cfcount.mat", 1, "cf has 2 values but px has 3 rows"},
        // Losses: each class once, by its name, a fraction from 0 to 1, and some fibre left.
        BadCall{"a loss without a fraction", "--demo --cf 1000 --surviving low", 2,
                "--surviving: 'low' is not CLASS=FRACTION with a class low, medium or high"},
        BadCall{"a loss of no class", "--demo --cf 1000 --surviving lows=0.5", 2, "--surviving: 'lows=0.5' is not"},
        BadCall{"a loss above 1", "--demo --cf 1000 --surviving low=0.5,high=1.5", 2,
                "--surviving: the high fibres' fraction '1.5' is not from 0 to 1."},
        BadCall{"a loss that is no number", "--demo --cf 1000 --surviving medium=half", 2,
                "--surviving (medium): 'half' is not a decimal number"},
        BadCall{"a class lost twice", "--demo --cf 1000 --surviving low=0.5,low=0.2", 2,
                "--surviving: the low fibres are given twice in 'low=0.5,low=0.2'."},
        BadCall{"no fibre surviving", "--demo --cf 1000,2000 --fibers 1,0,0 --surviving low=0", 2,
                "--surviving: no fibre of the population survives"},
        BadCall{"a slice past the survivors", "--input {dir}/drives.mat --fibers 2,0,1 --surviving low=0.5 --first-fiber 6",
                2, "--first-fiber 6 is past the population's last fibre: 6 surviving fibres (of 9), indices 0 to 5."},
        BadCall{"a sample that is no number", "--input {dir}/nan.mat", 1,
                "nan.mat: row 2 of px: px must hold finite values: sample 3 is NaN."},
        // Outputs that cannot take the result, found before the drive is read.
        BadCall{"the output is the input", "--input {dir}/drives.mat --output {dir}/drives.mat", 1,
                "drives.mat; writing the result there would destroy the drive. Choose another output name."},
        BadCall{"the output is the input by a second name", "--input {dir}/drives.mat --output {dir}/second.mat", 1,
                "is the input file"},
        BadCall{"an output in a missing folder", "--input {dir}/truncated.mat --output {dir}/no/such/pop.mat", 1,
                "pop.mat: cannot be created in"},
        BadCall{"an output that is a device", "--demo --cf 1000 --output {dir}/full.mat", 1,
                "full.mat: exists and is not a regular file"}));

TEST_F(PopulationTool, TheMemoryCheckCanBeSkippedOnRequest) {
    // The run is one fibre of 15000 / 100 = 150 bins, small enough for any machine, so the test
    // shows that the option is accepted and the run goes ahead. The summary it looks for is
    // printed in spite of --quiet.
    const Outcome o = run("--demo --cf 1000 --fibers 1,0,0 --nrep 1 --bin 100 --quiet --skip-memory-check");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("fibres: 1 (1 CFs)"), std::string::npos) << o.out;
}

TEST_F(PopulationTool, AFailedWriteLeavesThePreviousFileAsItWas) {
    const fs::path pop = dir / "pop.mat";
    // The first run leaves a small file of 15000 / 1000 = 15 bins per fibre. The second differs in
    // its seed and in its bin width, so a file replaced even in part could not match the bytes
    // kept here.
    ASSERT_EQ(run("--demo --cf 1000 --nrep 1 --bin 1000 --quiet --output " + pop.string()).exitCode, 0);
    const std::string before = readFile(pop);
    // A file-size limit of 16 KiB fails the write of a 3 x 15000 result part way.
    const Outcome o = run("--demo --cf 1000 --nrep 1 --seed 9 --quiet --output " + pop.string(), "ulimit -f 32; ");
    // Writing past the limit raises SIGXFSZ, which by default kills the process. A status of 1
    // with a message therefore asks the tool to outlive the signal and treat it as a failed write.
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("pop.mat: cannot be written"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("it is left as it was"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("wrote"), std::string::npos) << o.out;
    EXPECT_EQ(readFile(pop), before);
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty());
}

TEST_F(PopulationTool, ADriveRowInMillivoltsWarnsWithItsRowAndCf) {
    std::vector<double> drives = driveRowMajor();
    for (std::size_t i = rowLength; i < 2 * rowLength; ++i) drives[i] *= 1000;
    writeMat(dir / "loud.mat", {{"px", driveRows, rowLength, columnMajor(drives, driveRows, rowLength)}, {"cf", 1, driveRows, driveCfs}});
    const Outcome o = run("--quiet --input " + path("loud.mat") + " --nrep 2");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err.rfind("quorvex-synapse population: warning: drive row 2 of 3 (cf 2000 Hz): px reaches ", 0), 0u)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

TEST_F(PopulationTool, HelpAndVersionOfBothCommandsEndWithSuccess) {
    const Outcome top = runTool("--help");
    EXPECT_EQ(top.exitCode, 0) << top.err;
    EXPECT_NE(top.out.find("population "), std::string::npos) << top.out;
    EXPECT_NE(top.out.find("quorvex-synapse population --help"), std::string::npos) << top.out;
    const Outcome help = run("--help");
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("--cf-range"), std::string::npos) << help.out;
    const Outcome version = run("--version"), topVersion = runTool("--version");
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out.rfind("quorvex-synapse ", 0), 0u) << version.out;
    // Both ways of asking must give the same text, so a version line changed for one command has
    // to change for the other.
    EXPECT_EQ(version.out, topVersion.out);
}

}  // namespace
