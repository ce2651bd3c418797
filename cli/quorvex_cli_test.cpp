// Runs the quorvex-synapse program as a user would and checks what it prints, writes
// and returns.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <matio.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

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

class Cli : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorvex-cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // 2 repetitions of 30 ms at 100 kHz: silence, then a drive that makes spikes.
        std::ofstream drive(dir / "drive.csv");
        for (int r = 0; r < 2; ++r) {
            for (int i = 0; i < 3000; ++i) {
                drive << (i < 1000 ? 0.0 : 0.004) << (i % 10 == 9 ? "\n" : ",");
            }
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome run(const std::string& arguments) const {
        const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        const std::string command = std::string(QUORVEX_CLI_PATH) + " " + arguments + " >" + out.string() + " 2>" +
                                    err.string() + " </dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }

    std::string driveArgs() const { return "--input " + (dir / "drive.csv").string() + " --nrep 2 "; }
};

std::vector<double> matVariable(const fs::path& path, const char* name) {
    mat_t* file = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
    if (file == nullptr) return {};
    matvar_t* var = Mat_VarRead(file, name);
    std::vector<double> values;
    if (var != nullptr && var->class_type == MAT_C_DOUBLE && var->data != nullptr) {
        const auto* data = static_cast<const double*>(var->data);
        values.assign(data, data + var->dims[0] * var->dims[1]);
    }
    Mat_VarFree(var);
    Mat_Close(file);
    return values;
}

TEST_F(Cli, SeedReproducesTheRunAndMatOutputReadsBack) {
    const fs::path a = dir / "a.mat", b = dir / "b.mat", c = dir / "c.mat";
    ASSERT_EQ(run(driveArgs() + "--seed 5 --output " + a.string()).exitCode, 0);
    ASSERT_EQ(run(driveArgs() + "--seed 5 --output " + b.string()).exitCode, 0);
    ASSERT_EQ(run(driveArgs() + "--seed 6 --output " + c.string()).exitCode, 0);
    for (const char* name : {"meanRate", "psth", "spikeTimes"}) {
        EXPECT_EQ(matVariable(a, name), matVariable(b, name)) << name;
    }
    EXPECT_NE(matVariable(a, "spikeTimes"), matVariable(c, "spikeTimes"));
    EXPECT_EQ(matVariable(a, "meanRate").size(), 3000u);
    EXPECT_EQ(matVariable(a, "cf"), std::vector<double>{1000});
    EXPECT_EQ(matVariable(a, "nrep"), std::vector<double>{2});
    EXPECT_EQ(matVariable(a, "seed"), std::vector<double>{5});
    const std::vector<double> psth = matVariable(a, "psth");
    double total = 0;
    for (double count : psth) total += count;
    EXPECT_EQ(total, static_cast<double>(matVariable(a, "spikeTimes").size()));
    EXPECT_GT(total, 0);
}

TEST_F(Cli, CsvOutputAndBanner) {
    const Outcome o = run(driveArgs() + "--fiber 2 --power-law approximate --output " + (dir / "r.csv").string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err.rfind("quorvex: ", 0), 0u) << o.err;
    const std::string samples = readFile(dir / "r.csv");
    EXPECT_EQ(samples.rfind("time,meanRate,psth\n", 0), 0u);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), '\n'), 3001);
    EXPECT_EQ(readFile(dir / "r_spikeTimes.csv").rfind("spikeTime\n", 0), 0u);
    EXPECT_NE(readFile(dir / "r_parameters.csv").find("powerLawMode,0\n"), std::string::npos);
    EXPECT_TRUE(run(driveArgs() + "--quiet").err.empty());
}

TEST_F(Cli, MatInputByNameOrAsTheOnlyNumericVariable) {
    const fs::path written = dir / "first.mat";
    ASSERT_EQ(run(driveArgs() + "--output " + written.string()).exitCode, 0);
    // The result file holds several numeric variables and no px: not a drive.
    const Outcome several = run("--input " + written.string());
    EXPECT_NE(several.exitCode, 0);
    EXPECT_NE(several.err.find(written.string()), std::string::npos) << several.err;
}

TEST_F(Cli, DemoRuns) {
    const Outcome o = run("--demo --nrep 2 --quiet");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("samples per repetition: 15000"), std::string::npos) << o.out;
}

struct BadCall {
    const char* name;
    std::string arguments;  // after the drive
    std::string message;    // expected on stderr
};

TEST_F(Cli, BadCallsGiveTheGatewayMessagesAndFail) {
    const std::vector<BadCall> cases = {
        {"cf low", "--cf 79.99", "cf (= 80.0 Hz) must be between 80 Hz and 40 kHz\n"},
        {"cf not a number", "--cf abc", "cf (= nan Hz) must be between 80 Hz and 40 kHz\n"},
        {"nrep fraction", "--nrep 2.5", "nrep must an integer.\n"},
        {"nrep zero", "--nrep 0", "nrep must be greater that 0.\n"},
        {"sample period 48 kHz", "--sample-period 2.0833333333333333e-05",
         "samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 for 100 kHz).\n"},
        {"fibre class", "--fiber 4", "fiberClass must be 1 (low), 2 (medium) or 3 (high spontaneous rate).\n"},
        {"power law", "--power-law fast", "powerLawMode must be 1 (exact) or 0 (approximate power-law adaptation).\n"},
        {"too few samples", "--nrep 100000", "px must hold at least nrep samples (one per repetition).\n"},
    };
    for (const BadCall& c : cases) {
        const Outcome o = run("--input " + (dir / "drive.csv").string() + " " + c.arguments);
        EXPECT_EQ(o.exitCode, 1) << c.name;
        EXPECT_EQ(o.err, c.message) << c.name;
        EXPECT_TRUE(o.out.empty()) << c.name;
    }
}

TEST_F(Cli, BadFilesNameTheFile) {
    std::ofstream(dir / "empty.csv") << "\n\n";
    std::ofstream(dir / "words.csv") << "0.1,0.2\nhello\n";
    std::ofstream(dir / "nan.csv") << "0.1,nan,0.2\n";
    std::ofstream(dir / "fake.mat") << "not a mat file";
    struct Case { std::string file, says; };
    const Case cases[] = {{"missing.csv", "cannot be opened"}, {"empty.csv", "holds no samples"},
                          {"words.csv", "line 2: 'hello' is not a number"}, {"nan.csv", "sample 2 is not a finite"},
                          {"fake.mat", "cannot be opened as a MAT file"}};
    for (const Case& c : cases) {
        const fs::path path = dir / c.file;
        const Outcome o = run("--input " + path.string());
        EXPECT_EQ(o.exitCode, 1) << c.file;
        EXPECT_NE(o.err.find(path.string()), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    EXPECT_NE(run("").exitCode, 0);  // neither --input nor --demo
    EXPECT_NE(run("--demo --input " + (dir / "drive.csv").string()).exitCode, 0);
}

}  // namespace
