// Runs `quorvex-synapse population` as a user would: the files it reads and writes, its
// messages and exit statuses, and Ctrl-C.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <matio.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "native/demo_drive.h"
#include "population/population.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct VarFreer {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using MatVar = std::unique_ptr<matvar_t, VarFreer>;

// Writes a MAT file of double matrices given column-major.
struct MatMatrix {
    const char* name;
    std::size_t rows, columns;
    std::vector<double> columnMajor;
};
void writeMat(const fs::path& path, const std::vector<MatMatrix>& variables) {
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    ASSERT_NE(file, nullptr);
    for (const MatMatrix& m : variables) {
        std::size_t dims[2] = {m.rows, m.columns};
        MatVar var(Mat_VarCreate(m.name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(m.columnMajor.data()),
                                 MAT_F_DONT_COPY_DATA));
        ASSERT_EQ(Mat_VarWrite(file, var.get(), MAT_COMPRESSION_NONE), 0);
    }
    Mat_Close(file);
}

struct ReadVar {
    enum matio_classes type = MAT_C_EMPTY;
    std::size_t rows = 0, columns = 0;
    std::vector<double> values;  // column-major
};
ReadVar readVar(const fs::path& path, const char* name) {
    ReadVar out;
    mat_t* file = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
    if (file == nullptr) return out;
    MatVar var(Mat_VarRead(file, name));
    if (var) {
        out.type = var->class_type;
        out.rows = var->dims[0];
        out.columns = var->dims[1];
        const std::size_t n = out.rows * out.columns;
        for (std::size_t i = 0; i < n; ++i) {
            out.values.push_back(var->class_type == MAT_C_UINT32 ? static_cast<const std::uint32_t*>(var->data)[i]
                                                                  : static_cast<const double*>(var->data)[i]);
        }
    }
    Mat_Close(file);
    return out;
}

// Three CFs, two repetitions of 30 ms of the demo stimulus around the tone onset,
// scaled a little differently per row.
constexpr std::size_t kRows = 3, kStim = 3000, kLength = 2 * kStim;
const std::vector<double> kCfs = {500, 2000, 6000};

std::vector<double> driveRowMajor() {
    const std::vector<double> stimulus = quorvex::native::demoStimulus();
    std::vector<double> drives;
    for (std::size_t r = 0; r < kRows; ++r)
        for (std::size_t i = 0; i < kLength; ++i) drives.push_back(stimulus[2000 + i % kStim] * (1.0 + 0.25 * r));
    return drives;
}

std::vector<double> columnMajor(const std::vector<double>& rowMajor, std::size_t rows, std::size_t columns) {
    std::vector<double> out(rowMajor.size());
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) out[r + c * rows] = rowMajor[r * columns + c];
    return out;
}

class PopulationTool : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorvex-population-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeMat(dir / "drives.mat",
                 {{"px", kRows, kLength, columnMajor(driveRowMajor(), kRows, kLength)}, {"cf", 1, kRows, kCfs}});
        const std::vector<double> drives = driveRowMajor();
        std::ofstream one(dir / "one.csv");
        for (std::size_t i = 0; i < kLength; ++i) one << drives[i] << "\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome run(const std::string& arguments) const {
        const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        const std::string command = std::string(QUORVEX_CLI_PATH) + " population " + arguments + " >" +
                                    out.string() + " 2>" + err.string() + " </dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    // Files in the folder other than the fixture's and the run's own.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "drives.mat" && name != "one.csv" && name != "stdout.txt" && name != "stderr.txt" &&
                name != "pop.mat")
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
    quorvex::PopulationSettings s;
    s.cfs = kCfs;
    s.fibersPerClass = {1, 0, 2};
    s.nrep = 2;
    s.binSamples = 10;
    s.seed = 4;
    const quorvex::PopulationResult expected = quorvex::runPopulation(driveRowMajor(), kRows, s);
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
    EXPECT_EQ(readVar(pop, "cfs").values, kCfs);
}

TEST_F(PopulationTool, OctaveLoadsThePopulationFile) {
#ifndef QUORVEX_OCTAVE_CLI
    GTEST_SKIP() << "octave-cli not found";
#else
    ASSERT_EQ(run("--input " + path("drives.mat") + " --fibers 1,1,1 --nrep 2 --bin 100 --output " + path("pop.mat"))
                  .exitCode,
              0);
    const std::string check =
        "s = load('" + path("pop.mat") + "'); "
        "assert(isequal(size(s.meanRate), [9 30])); assert(isa(s.psth, 'uint32')); "
        "assert(isequal(s.fiberClass', [1 2 3 1 2 3 1 2 3])); "
        "assert(numel(s.spikeOffsets) == 10 && s.spikeOffsets(end) == numel(s.spikeTimes)); "
        "assert(sum(double(s.psth(:))) == numel(s.spikeTimes)); "
        "f = 5; t = s.spikeTimes(s.spikeOffsets(f) + 1 : s.spikeOffsets(f + 1)); assert(all(diff(t) > 0));";
    const std::string command =
        std::string(QUORVEX_OCTAVE_CLI) + " --no-init-file --quiet --eval \"" + check + "\" >/dev/null 2>&1";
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
        EXPECT_EQ(readVar(dir / "pop.mat", "meanRate").columns, kStim);
    }
}

TEST_F(PopulationTool, CtrlCStopsALongRunPromptlyAndWritesNothing) {
    // Some 2000 fibres of 3 s each: far longer than the test waits.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string out = path("pop.mat");
        freopen("/dev/null", "w", stdout);
        freopen(path("stderr.txt").c_str(), "w", stderr);
        execl(QUORVEX_CLI_PATH, QUORVEX_CLI_PATH, "population", "--demo", "--nrep", "20", "--cf", "1000", "--fibers",
              "0,0,2000", "--bin", "1000", "--threads", "2", "--output", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 130) << readFile(dir / "stderr.txt");
    EXPECT_LT(seconds, 5.0) << "the run went on after Ctrl-C";
    EXPECT_NE(readFile(dir / "stderr.txt").find("nothing was written"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "pop.mat"));
    EXPECT_TRUE(strayFiles().empty()) << strayFiles().front();
}

struct BadCall {
    const char* what;
    std::string arguments;  // after "population"; {dir} is the test folder
    int exitCode;
    const char* message;  // a part of stderr
};

class PopulationToolRefuses : public PopulationTool, public ::testing::WithParamInterface<BadCall> {};

TEST_P(PopulationToolRefuses, WithAClearMessageAndNoFile) {
    const BadCall bad = GetParam();
    // A few drive files that are wrong in one way each.
    writeMat(dir / "nopx.mat", {{"drive", 1, 10, std::vector<double>(10, 0.0)}});
    writeMat(dir / "cfcount.mat", {{"px", 3, 4, std::vector<double>(12, 0.0)}, {"cf", 1, 2, {500, 1000}}});
    std::vector<double> withNan(12, 0.0);
    withNan[7] = std::nan("");
    writeMat(dir / "nan.mat", {{"px", 3, 4, withNan}, {"cf", 1, 3, {500, 1000, 2000}}});
    std::string arguments = bad.arguments;
    for (std::size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, dir.string());
    const std::string before = readFile(dir / "drives.mat");
    if (arguments.find("--output") == std::string::npos) arguments += " --output " + path("pop.mat");
    const Outcome o = run(arguments);
    EXPECT_EQ(o.exitCode, bad.exitCode) << o.err;
    EXPECT_NE(o.err.find(bad.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "pop.mat"));
    EXPECT_EQ(readFile(dir / "drives.mat"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopulationToolRefuses,
    ::testing::Values(
        BadCall{"no drive", "--cf 1000", 2, "give a drive"},
        BadCall{"no CF", "--input {dir}/one.csv", 2, "give the CFs"},
        BadCall{"CFs twice", "--input {dir}/drives.mat --cf 1000", 2, "gives the CFs"},
        BadCall{"a list and a range", "--input {dir}/one.csv --cf 1000 --cf-range 1:2:3", 2, "excludes"},
        BadCall{"an unknown option", "--demo --cf 1000 --frobnicate", 2, "frobnicate"},
        BadCall{"two classes", "--demo --cf 1000 --fibers 1,2", 1, "--fibers must be LOW,MEDIUM,HIGH"},
        BadCall{"a negative count", "--demo --cf 1000 --fibers 1,-1,2", 1, "medium fibres"},
        BadCall{"no fibre", "--demo --cf 1000 --fibers 0,0,0", 1, "at least one fibre"},
        BadCall{"a bin of no samples", "--demo --cf 1000 --bin 0", 1, "--bin must be a whole number"},
        BadCall{"a CF that is no number", "--demo --cf 500,abc", 1, "--cf must be a list"},
        BadCall{"a CF out of range", "--demo --cf 500,50000", 1, "cf"},
        BadCall{"a falling range", "--demo --cf-range 8000:125:30", 1, "LOW <= HIGH"},
        BadCall{"threads that are no number", "--demo --cf 1000 --threads many", 1, "--threads"},
        BadCall{"a seed past 32 bits", "--demo --cf 1000 --seed 4294967296", 1, "--seed"},
        BadCall{"a bad form", "--demo --cf 1000 --power-law fast", 1, "--power-law must be"},
        BadCall{"a bad sample period", "--input {dir}/drives.mat --sample-period 3e-5", 1, "samplePeriod"},
        BadCall{"a missing file", "--input {dir}/missing.mat", 1, "cannot be read"},
        BadCall{"a file without px", "--input {dir}/nopx.mat --cf 1000", 1, "no variable px"},
        BadCall{"a CF per row missing", "--input {dir}/cfcount.mat", 1, "cf has 2 values but px has 3 rows"},
        BadCall{"a sample that is no number", "--input {dir}/nan.mat", 1, "not a finite number"},
        BadCall{"an output that is not MAT", "--demo --cf 1000 --nrep 1 --output {dir}/pop.csv", 1, ".mat file"}));

TEST_F(PopulationTool, NeverWritesOverItsInputOrIntoAMissingFolder) {
    const std::string before = readFile(dir / "drives.mat");
    Outcome o = run("--input " + path("drives.mat") + " --nrep 2 --output " + path("drives.mat"));
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("is the drive file"), std::string::npos) << o.err;
    EXPECT_EQ(readFile(dir / "drives.mat"), before);
    o = run("--input " + path("drives.mat") + " --nrep 2 --output " + path("no/such/folder/pop.mat"));
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("cannot be written"), std::string::npos) << o.err;
}

}  // namespace
