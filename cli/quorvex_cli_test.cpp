// Runs the quorvex-synapse program as a user would and checks what it prints, writes
// and returns.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files/mat73_fixture.h"
#include "cli/tool_test_support.h"

namespace {

using namespace quorvex::tooltest;

// Gives the tests below a scratch folder with two known drives and a short way to start the
// program. A test builds a command line, runs the program as a process of its own, and compares
// its exit status, stdout, stderr and the files it leaves in dir. Results are checked mostly by
// comparing two runs, such as two seeds, two input forms or two output formats, so few numbers of
// the model are written down here. The later tests feed bad options, bad files, a full memory,
// failed writes and an interrupt, and check that earlier files survive.
class Cli : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // 2 repetitions of 30 ms at 100 kHz, one number a line: silence, then a drive
        // that makes spikes. one.csv is one repetition of it.
        std::ofstream drive(dir / "drive.csv"), one(dir / "one.csv");
        // A repetition is 3000 samples, 1000 of silence (10 ms) and 2000 at 0.004 (20 ms).
        // drive.csv gets 6000 lines and one.csv the first 3000, so one.csv taken twice equals
        // drive.csv. Both streams close when SetUp returns, which puts the full text on disk
        // before a test body starts the program.
        for (int r = 0; r < 2; ++r) {
            for (int i = 0; i < 3000; ++i) {
                drive << (i < 1000 ? "0" : "0.004") << "\n";
                if (r == 0) one << (i < 1000 ? "0" : "0.004") << "\n";
            }
        }
    }

    // The second argument is text placed ahead of the command, as with the ulimit call further
    // down. The arguments are one string with shell quoting, so '' in it stands for an empty
    // argument.
    Outcome run(const std::string& arguments, const std::string& before = "") const {
        return runTool(arguments, before);
    }

    // Ends in a space so that a caller can append options directly. It already holds --nrep 2, so
    // a test that needs another count has to spell out --input itself.
    std::string driveArgs() const { return "--input " + (dir / "drive.csv").string() + " --nrep 2 "; }
};

// Keeps the values and drops the rest of what readVar returns, so comparisons made through it do
// not see whether a variable is a row or a column.
std::vector<double> matVariable(const fs::path& path, const char* name) { return readVar(path, name).values; }

TEST_F(Cli, SeedReproducesTheRunAndMatOutputReadsBack) {
    const fs::path a = dir / "a.mat", b = dir / "b.mat", c = dir / "c.mat";
    // ASSERT rather than EXPECT: the reads further down need the files these runs write, so a
    // failed run has to end the test here.
    ASSERT_EQ(run(driveArgs() + "--seed 5 --output " + a.string()).exitCode, 0);
    ASSERT_EQ(run(driveArgs() + "--seed 5 --output " + b.string()).exitCode, 0);
    ASSERT_EQ(run(driveArgs() + "--seed 6 --output " + c.string()).exitCode, 0);
    for (const char* name : {"meanRate", "psth", "spikeTimes"}) {
        EXPECT_EQ(matVariable(a, name), matVariable(b, name)) << name;
    }
    // Without this check the equalities above would also hold for a program that ignored --seed.
    EXPECT_NE(matVariable(a, "spikeTimes"), matVariable(c, "spikeTimes"));
    // The drive has 6000 samples, but meanRate covers a single repetition: 6000 / 2 = 3000.
    EXPECT_EQ(matVariable(a, "meanRate").size(), 3000u);
    // No --cf is given, so this pins the default of 1000 that the file records.
    EXPECT_EQ(matVariable(a, "cf"), std::vector<double>{1000});
    EXPECT_EQ(matVariable(a, "nrep"), std::vector<double>{2});
    EXPECT_EQ(matVariable(a, "seed"), std::vector<double>{5});
    const std::vector<double> psth = matVariable(a, "psth");
    // The spike counts of the psth bins must add up to the number of spike times, so no spike is
    // lost or counted twice between the two variables. The counts are whole numbers, so the sum is
    // exact and can be compared with ==. The check that it is above 0 keeps two empty results from
    // passing.
    double total = 0;
    for (double count : psth) total += count;
    EXPECT_EQ(total, static_cast<double>(matVariable(a, "spikeTimes").size()));
    EXPECT_GT(total, 0);
}

TEST_F(Cli, SeedZeroIsSeed5489AndTheFileRecordsTheSeedAsGiven) {
    const fs::path zero = dir / "zero.mat", standard = dir / "standard.mat", other = dir / "other.mat";
    ASSERT_EQ(run(driveArgs() + "--seed 0 --output " + zero.string()).exitCode, 0);
    ASSERT_EQ(run(driveArgs() + "--seed 5489 --output " + standard.string()).exitCode, 0);
    ASSERT_EQ(run(driveArgs() + "--seed 1 --output " + other.string()).exitCode, 0);
    // meanRate carries the noise, spikeTimes the spike draws: both must agree.
    for (const char* name : {"meanRate", "psth", "spikeTimes", "cf", "nrep", "samplePeriod", "fiberClass",
                             "powerLawMode"}) {
        // The variable seed is left out of this list because it must differ: the file keeps 0 or
        // 5489 as typed, although both give the same run.
        EXPECT_EQ(matVariable(zero, name), matVariable(standard, name)) << name;
    }
    // A third seed shows that meanRate really depends on the seed; otherwise the match above would
    // prove nothing.
    EXPECT_NE(matVariable(zero, "meanRate"), matVariable(other, "meanRate"));
    EXPECT_EQ(matVariable(zero, "seed"), std::vector<double>{0});
    EXPECT_EQ(matVariable(standard, "seed"), std::vector<double>{5489});
}

TEST_F(Cli, RepeatTilesOneRepetitionAsNrepReadsTwo) {
    const fs::path tiled = dir / "tiled.mat", whole = dir / "whole.mat";
    // No --nrep here: --repeat 2 alone has to turn the 3000 samples into 6000 and set the
    // repetition count to 2, which the report on stdout and the variable nrep then show.
    const Outcome o = run("--input " + (dir / "one.csv").string() + " --repeat 2 --seed 3 --output " + tiled.string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("repetitions: 2\n"), std::string::npos) << o.out;
    ASSERT_EQ(run(driveArgs() + "--seed 3 --output " + whole.string()).exitCode, 0);
    // Equal spike times need the same samples, the same repetition count and the same random
    // draws, so this covers the tiling as well as the bookkeeping.
    for (const char* name : {"meanRate", "psth", "spikeTimes", "nrep"}) {
        EXPECT_EQ(matVariable(tiled, name), matVariable(whole, name)) << name;
    }
}

TEST_F(Cli, NrepThatDoesNotDivideTheDriveWarnsAndRuns) {
    // 3000 / 7 is 428 with 4 left over, since 7 * 428 = 2996. The run still succeeds, and --quiet
    // must not hide the warning.
    const Outcome o = run("--quiet --input " + (dir / "one.csv").string() + " --nrep 7");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // Compared whole, so the warning has to be the sole text on stderr.
    EXPECT_EQ(o.err,
              "quorvex-synapse: warning: the drive's 3000 samples are not a whole multiple of --nrep 7: each "
              "repetition is taken as 428 samples and the last 4 samples are not used. Is the drive one repetition? "
              "Then give --repeat 7 instead.\n");
    EXPECT_NE(o.out.find("samples per repetition: 428\n"), std::string::npos) << o.out;
    // The counterpart: 6000 samples divide evenly by 2, so nothing may be printed on stderr.
    EXPECT_TRUE(run("--quiet " + driveArgs()).err.empty());
}

TEST_F(Cli, CsvOutputAndBanner) {
    const Outcome o = run(driveArgs() + "--fiber 2 --power-law approximate --output " + (dir / "r.csv").string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // rfind with position 0 can match only at the very start, so this idiom, used throughout,
    // means "starts with". The banner is on stderr and is one line long.
    EXPECT_EQ(o.err.rfind("quorvex: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    const std::string samples = readFile(dir / "r.csv");
    EXPECT_EQ(samples.rfind("time,meanRate,psth\n0,", 0), 0u);
    // One header line and 3000 rows, one for each sample of a repetition.
    EXPECT_EQ(std::count(samples.begin(), samples.end(), '\n'), 3001);
    // A CSV result is three files: the named one and two companions whose names add _spikeTimes
    // and _parameters to its stem.
    EXPECT_EQ(readFile(dir / "r_spikeTimes.csv").rfind("spikeTime\n", 0), 0u);
    EXPECT_NE(readFile(dir / "r_parameters.csv").find("powerLawMode,0\n"), std::string::npos);
    EXPECT_TRUE(run(driveArgs() + "--quiet").err.empty());
    // Results are written under a temporary name containing .tmp- first; none may be left after a
    // successful run.
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty());
}

// Every number of a CSV result is the shortest text that reads back as the double the
// MAT file holds: a spike time 0.9483599999983184 is the model's clock (the sample period
// added once per sample), printed with every digit it needs and no more.
TEST_F(Cli, CsvNumbersAreTheShortestTextsOfTheMatFilesDoubles) {
    // Both runs use the same seed, so the two formats hold the same doubles and can be compared
    // value by value.
    const fs::path mat = dir / "r.mat", csv = dir / "r.csv";
    ASSERT_EQ(run(driveArgs() + "--seed 2 --output " + mat.string()).exitCode, 0);
    ASSERT_EQ(run(driveArgs() + "--seed 2 --quiet --output " + csv.string()).exitCode, 0);
    std::istringstream lines(readFile(dir / "r_spikeTimes.csv"));
    std::string line;
    // Skips the header line, so that the loop sees numbers only.
    std::getline(lines, line);
    std::vector<double> spikeTimes;
    std::size_t shortenable = 0;
    while (std::getline(lines, line)) {
        spikeTimes.push_back(std::strtod(line.c_str(), nullptr));
        // One significant digit fewer must read back as another double.
        const std::string mantissa = line.substr(0, line.find_first_of("eE"));
        // Leading zeros and the decimal point are not significant digits, so counting starts at
        // the first other character. For 0.9483599999983184 that is the 9 at index 2, and the loop
        // below counts 16 digits.
        const std::size_t first = mantissa.find_first_not_of("0.");
        int digits = 0;
        for (std::size_t i = first; i < mantissa.size(); ++i) digits += mantissa[i] != '.';
        char shorter[400];
        // Prints the value with one digit fewer, 15 in the example. If that still read back as the
        // same double, the file's text would have been longer than needed.
        std::snprintf(shorter, sizeof shorter, "%.*g", digits - 1, spikeTimes.back());
        // One-digit values are left out because %g treats a precision of 0 as 1: the same digit
        // would come back and be counted as shortenable.
        if (digits > 1 && std::strtod(shorter, nullptr) == spikeTimes.back()) ++shortenable;
    }
    // Exact equality is meant here: text that reads back as the same double leaves no rounding to
    // allow for.
    EXPECT_EQ(spikeTimes, matVariable(mat, "spikeTimes"));
    // Guards against a result with hardly any spikes, for which the digit check would pass without
    // testing much.
    EXPECT_GT(spikeTimes.size(), 2u);
    EXPECT_EQ(shortenable, 0u);
    std::istringstream rows(readFile(csv));
    std::getline(rows, line);
    // A row is time,meanRate,psth. Parsing starts after the first comma, and strtod stops at the
    // second, so just the middle column is taken.
    std::vector<double> meanRate;
    while (std::getline(rows, line)) meanRate.push_back(std::strtod(line.c_str() + line.find(',') + 1, nullptr));
    EXPECT_EQ(meanRate, matVariable(mat, "meanRate"));
}

// Raw audio as the drive runs, with the model's warning on stderr naming the likely cause.
TEST_F(Cli, RawAudioAsTheDriveWarnsOnStderrAndRuns) {
    std::ofstream audio(dir / "audio.csv");
    // The first -32768 falls at i = 3, which the warning counts from 1 as sample 4.
    for (int i = 0; i < 3000; ++i) audio << (i % 7 == 3 ? "-32768" : "1200") << "\n";
    // The stream stays in scope while the program runs, so it has to be closed by hand; otherwise
    // the end of the text could still be in its buffer.
    audio.close();
    const Outcome o = run("--quiet --input " + (dir / "audio.csv").string());
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // Despite --quiet the model's warning must come through, and it starts with "warning:" without
    // the program's name in front.
    EXPECT_EQ(o.err.rfind("warning: px reaches -32768 at sample 4, ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("raw audio"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" [quorvex:px:implausible]\n"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("samples per repetition: 3000\n"), std::string::npos) << o.out;
}

TEST_F(Cli, CsvTableColumnIsTheDrive) {
    std::ofstream table(dir / "table.csv");
    // Column 1 is the time in seconds, column 2 the same text as in one.csv, so both inputs must
    // give the same meanRate. No seed is given in either run, so this also relies on the default
    // seed being fixed.
    for (int i = 0; i < 3000; ++i) table << i * 1e-5 << "," << (i < 1000 ? "0" : "0.004") << "\n";
    table.close();
    const fs::path fromTable = dir / "t.mat", fromColumn = dir / "c.mat";
    const Outcome o = run("--input " + (dir / "table.csv").string() + " --column 2 --output " + fromTable.string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    ASSERT_EQ(run("--input " + (dir / "one.csv").string() + " --output " + fromColumn.string()).exitCode, 0);
    EXPECT_EQ(matVariable(fromTable, "meanRate"), matVariable(fromColumn, "meanRate"));
    // Without --column a table of two columns is refused instead of one being picked.
    EXPECT_EQ(run("--input " + (dir / "table.csv").string()).exitCode, 1);
}

TEST_F(Cli, MatInputByNameOrAsTheOnlyNumericVariable) {
    const fs::path written = dir / "first.mat";
    ASSERT_EQ(run(driveArgs() + "--output " + written.string()).exitCode, 0);
    // The result file holds several numeric variables and no px: not a drive.
    const Outcome several = run("--input " + written.string());
    EXPECT_EQ(several.exitCode, 1);
    EXPECT_NE(several.err.find(written.string() + ": holds several numeric variables"), std::string::npos)
        << several.err;
}

TEST_F(Cli, DemoRuns) {
    // --demo supplies its own drive, so no --input is needed.
    const Outcome o = run("--demo --nrep 2 --quiet");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("samples per repetition: 15000"), std::string::npos) << o.out;
}

// Status 2 means that the command line itself cannot be accepted: an unknown option, a missing or
// repeated value, no drive or two. Status 1 means that it was understood but the model or a file
// refused it, as with --cf 50 or a file that does not exist.
TEST_F(Cli, ExitStatusIsZeroOneOrTwo) {
    const fs::path drive = dir / "drive.csv";
    // 4294967296 is 2^32, one more than an unsigned 32-bit seed can hold. A fraction such as
    // 1/44100 is not accepted as a number.
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"--help", 0}, {"--version", 0}, {"--demo --nrep 1 --quiet", 0},
        {"--bogus", 2}, {"--cf", 2}, {"--demo --input " + drive.string(), 2}, {"", 2},
        {"--demo --seed -1", 2}, {"--demo --seed 4294967296", 2}, {"--demo --seed 1.5", 2}, {"--demo --seed ''", 2},
        {"--demo --sample-period 1/44100", 2}, {"--demo --cf 1000 --cf 2000", 2},
        {"--input " + drive.string() + " --cf 50", 1}, {"--input " + (dir / "none.csv").string(), 1},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.arguments);
        EXPECT_EQ(o.exitCode, c.status) << c.arguments << "\n" << o.err;
        // The prefix is checked for status 2 alone, because a refusal in the model's own words,
        // such as the one for --cf 50, carries no program name.
        if (c.status == 2) {
            EXPECT_EQ(o.err.rfind("quorvex-synapse: ", 0), 0u) << c.arguments << "\n" << o.err;
            EXPECT_TRUE(o.out.empty()) << c.arguments;
        }
    }
}

TEST_F(Cli, OptionChecksComeBeforeTheDriveIsRead) {
    // A bad drive is not read when an option is bad already, and an output that cannot
    // be made is found before the run.
    std::ofstream(dir / "bad.csv") << "0.1\nhello\n";
    const Outcome cf = run("--input " + (dir / "bad.csv").string() + " --cf 50");
    EXPECT_EQ(cf.exitCode, 1);
    // bad.csv has a line that is not a number. The whole of stderr being the cf message shows that
    // the file's fault was never reached.
    EXPECT_EQ(cf.err, "cf (= 50.0 Hz) must be between 80 Hz and 40 kHz\n");
    const Outcome output = run(driveArgs() + "--output " + (dir / "no-such-folder" / "r.mat").string());
    EXPECT_EQ(output.exitCode, 1);
    EXPECT_NE(output.err.find("r.mat: cannot be created in"), std::string::npos) << output.err;
    EXPECT_TRUE(output.out.empty()) << "the run went ahead: " << output.out;
}

// One refused call. The name only labels a failure in the test's output.
struct BadCall {
    const char* name;
    std::string arguments;  // after the drive
    std::string message;    // expected on stderr
};

TEST_F(Cli, BadCallsGiveTheGatewayMessagesAndFail) {
    // Some of the values sit near a limit. 79.99 is compared unrounded and refused, though the
    // message shows it to one decimal as 80.0. A 48 kHz period would need r = 4.8, which is not
    // whole. With 100000 repetitions the 6000 samples do not give even one sample to each.
    const std::vector<BadCall> cases = {
        {"cf low", "--cf 79.99", "cf (= 80.0 Hz) must be between 80 Hz and 40 kHz\n"},
        {"nrep fraction", "--nrep 2.5", "nrep must an integer.\n"},
        {"nrep zero", "--nrep 0", "nrep must be greater that 0.\n"},
        {"sample period 48 kHz", "--sample-period 2.0833333333333333e-05",
         "samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 for 100 kHz).\n"},
        {"fibre class", "--fiber 4", "fiberClass must be 1 (low), 2 (medium) or 3 (high spontaneous rate).\n"},
        {"power law", "--power-law fast", "powerLawMode must be 1 (exact) or 0 (approximate power-law adaptation).\n"},
        {"too few samples", "--nrep 100000", "px must hold at least nrep samples (one per repetition).\n"},
    };
    for (const BadCall& c : cases) {
        // driveArgs() is not used because it already carries --nrep 2, and some rows set their
        // own.
        const Outcome o = run("--input " + (dir / "drive.csv").string() + " " + c.arguments);
        EXPECT_EQ(o.exitCode, 1) << c.name;
        // The messages are matched character for character and have no program name in front, so a
        // change of wording in the program has to be made here too.
        EXPECT_EQ(o.err, c.message) << c.name;
        EXPECT_TRUE(o.out.empty()) << c.name;
    }
}

TEST_F(Cli, ARunPastTheMemoryIsRefusedBeforeTheDriveIsTiled) {
    // 3000 samples repeated 2^31 - 1 times: 6.4e12 samples, hundreds of terabytes.
    const Outcome o = run("--input " + (dir / "one.csv").string() + " --repeat 2147483647 --quiet");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    // The match stops before the machine's own memory size, which differs from one machine to
    // another.
    EXPECT_EQ(o.err.rfind("quorvex-synapse: the run needs about 342 TB of memory at its peak, more than the ", 0), 0u)
        << o.err;
    // 3000 * 2147483647 = 6442450941000, which does not fit in 32 bits, so this also shows that
    // the sample count is not cut short.
    EXPECT_NE(o.err.find("the model's call on a drive of 6442450941000 samples takes 290 TB"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Give a shorter drive or fewer repetitions (--repeat), or run anyway with "
                         "--skip-memory-check.\n"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(o.out.empty());
    // A drive that fits runs with the check as without it.
    const Outcome small = run("--input " + (dir / "one.csv").string() + " --repeat 2 --seed 3 --quiet");
    // Same drive, repeats and seed: the memory check may refuse a run but must not change what a
    // run prints.
    const Outcome skipped =
        run("--input " + (dir / "one.csv").string() + " --repeat 2 --seed 3 --quiet --skip-memory-check");
    EXPECT_EQ(small.exitCode, 0) << small.err;
    EXPECT_EQ(small.out, skipped.out);
}

TEST_F(Cli, BadFilesNameTheFile) {
    // Each of these streams is a temporary that closes at its semicolon, so the file is complete
    // before the program reads it.
    std::ofstream(dir / "empty.csv") << "\n\n";
    std::ofstream(dir / "words.csv") << "0.1\nhello\n";
    // C's strtod accepts "nan", so the reader has to refuse it on purpose.
    std::ofstream(dir / "nan.csv") << "0.1\nnan\n0.2\n";
    std::ofstream(dir / "fake.mat") << "not a mat file";
    // The hostile files of an outside run: a version 7.3 file that crashed HDF5's read,
    // two variables named px, a population's drives, a FIFO and a device.
    std::ofstream(dir / "chunks.mat", std::ios::binary)
        << quorvex::files::fixture::chunkBeyondShape((dir / "chunks-whole.mat").string());
    writeMat(dir / "rows.mat", {{"px", 3, 3000, std::vector<double>(9000, 0.0)}});
    writeMat(dir / "one.mat", {{"px", 1, 3000, std::vector<double>(3000, 0.0)}});
    const std::string one = readFile(dir / "one.mat");
    // A level 5 MAT file starts with a 128-byte header. Appending the file to itself without that
    // header gives one file with two variables named px.
    std::ofstream(dir / "twice.mat", std::ios::binary) << one + one.substr(128);
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends.
    // The kind of file therefore has to be checked before it is read, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.csv");
    struct Case { std::string file, says; };
    const Case cases[] = {{"missing.csv", "cannot be opened"}, {"empty.csv", "holds no samples"},
                          {"words.csv", "line 2, column 1: 'hello' is not a decimal number"},
                          {"nan.csv", "line 2, column 1: 'nan' is not a decimal number"},
                          {"fake.mat", "is not a MAT file"},
                          {"chunks.mat", "is a truncated or damaged MAT file: the variable px has chunks of 228 "
                                         "values along dimension 1, beyond its shape of 1."},
                          {"twice.mat", "holds two variables named px"},
                          {"rows.mat", "the drive is a 3 x 3000 matrix; a drive is one row or one column of "
                                       "samples. For one drive per row, run 'quorvex-synapse population --input"},
                          {"pipe.csv", "is a FIFO (named pipe), not a regular file"},
                          {"zero.csv", "is a character device, not a regular file"}};
    for (const Case& c : cases) {
        const fs::path path = dir / c.file;
        const Outcome o = run("--input " + path.string() + " --output " + (dir / "out.mat").string());
        EXPECT_EQ(o.exitCode, 1) << c.file;
        EXPECT_NE(o.err.find("quorvex-synapse: " + path.string() + ": " + c.says), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << c.file << ": the run went ahead: " << o.out;
        // The text out.mat also matches a temporary such as out.mat.tmp-..., so this rules out
        // both a result and its leftovers.
        EXPECT_TRUE(filesWith(dir, "out.mat").empty()) << c.file;
    }
    // A sample that drives the model past the range of a double is named as px's.
    std::ofstream huge(dir / "huge.csv");
    // 1e308 is still a finite double, so the file reads without error and the overflow arises
    // inside the model. Index 1200 is sample 1201 in the message.
    for (int i = 0; i < 3000; ++i) huge << (i == 1200 ? "1e308" : "0") << "\n";
    huge.close();
    const Outcome o = run("--input " + (dir / "huge.csv").string());
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("px sample 1201 (1e+308) drives the synapse's release rate past the largest double"),
              std::string::npos)
        << o.err;
    // The message must speak of the user's px sample, not of the resampling step inside the model.
    EXPECT_EQ(o.err.find("resample"), std::string::npos) << o.err;
}

// A drive too fine for the rate reduction to the low rate is refused before the run, in
// words that name the sample period, the CF and the finest sample period taken, not in
// the rate converter's.
TEST_F(Cli, ADriveTooFineForTheRateReductionIsRefusedBeforeTheRun) {
    std::ofstream(dir / "fine.csv") << "0.001\n0.002\n0.001\n0.0005\n";
    // A period of 5e-11 s is 1/(10000 * 2000000), so it passes the rule of whole r. It fails the
    // next limit, as 2000000 samples to one exceeds 1048576. The finest period follows as 1/(10000
    // * 1048576) = 9.53674e-11 s.
    const Outcome o = run("--input " + (dir / "fine.csv").string() + " --sample-period 5e-11 --cf 2000");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err,
              "samplePeriod (= 5e-11 s, a drive at 20 GHz) is too short for the fibre at cf 2000 Hz: its rate "
              "reduction to 10 kHz takes at most 1048576 drive samples to one, a samplePeriod of at least "
              "9.53674e-11 s (10.4858 GHz).\n");
    EXPECT_TRUE(o.out.empty()) << "the banner came before the refusal: " << o.out;
}

TEST_F(Cli, ADriveOfOneSampleIsRefusedAsNeedingTwoNamingTheFile) {
    // The model's own words ("px must be a row vector") do not say why; the tool's name
    // the file, the drive's length and what it needs, before anything runs.
    std::ofstream(dir / "single.csv") << "0.004\n";
    writeMat(dir / "single.mat", {{"px", 1, 1, {0.004}}});
    // --repeat 1 leaves the drive at one sample, so it must be refused like the plain call.
    const struct {
        const char* name;
        std::string command, file;  // the command before the drive; the drive
    } cases[] = {
        {"a CSV file", "", "single.csv"},
        {"a MAT file", "", "single.mat"},
        {"a CSV file repeated once", "--repeat 1", "single.csv"},
        {"a MAT file repeated once", "--repeat 1", "single.mat"},
        {"a population from a CSV file", "population --cf 1000 --fibers 1,0,0", "single.csv"},
        {"a population from a MAT file", "population --cf 1000,2000 --fibers 1,0,0", "single.mat"},
    };
    for (const auto& c : cases) {
        const fs::path drive = dir / c.file;
        // The command goes first because population is a subcommand and has to come before its
        // options.
        const Outcome o = run(c.command + " --input " + drive.string() + " --output " + (dir / "out.mat").string());
        EXPECT_EQ(o.exitCode, 1) << c.name;
        const std::string tool =
            c.command.starts_with("population") ? "quorvex-synapse population: " : "quorvex-synapse: ";
        EXPECT_EQ(o.err, tool + drive.string() +
                             ": px must be a row vector of at least 2 samples; this drive has 1 sample\n")
            << c.name;
        EXPECT_TRUE(o.out.empty()) << c.name << ": the run went ahead: " << o.out;
        EXPECT_TRUE(filesWith(dir, "out.mat").empty()) << c.name;
    }
    // The length is the drive's after --repeat: one sample repeated 3 times is a drive of 3.
    const Outcome tiled = run("--quiet --repeat 3 --input " + (dir / "single.csv").string());
    EXPECT_EQ(tiled.exitCode, 0) << tiled.err;
    EXPECT_NE(tiled.out.find("samples per repetition: 1\nrepetitions: 3\n"), std::string::npos) << tiled.out;
}

TEST_F(Cli, TheOutputNeverReplacesTheInput) {
    // The drive as the input, as the output or one of its companions, by name, by a
    // link and by a second name (a hard link).
    fs::copy_file(dir / "drive.csv", dir / "same.csv");
    // This copy has the name of the companion that --output r.csv would write, so the input is at
    // risk even though the two names on the command line differ.
    fs::copy_file(dir / "drive.csv", dir / "r_spikeTimes.csv");
    fs::create_symlink(dir / "same.csv", dir / "link.csv");
    // A hard link has no target to follow, so comparing paths cannot reveal that both names are
    // the same file.
    fs::create_hard_link(dir / "same.csv", dir / "second.csv");
    ASSERT_EQ(run(driveArgs() + "--output " + (dir / "m.mat").string()).exitCode, 0);
    const std::string drive = readFile(dir / "drive.csv"), mat = readFile(dir / "m.mat");
    const struct {
        fs::path input, output;
    } cases[] = {
        {dir / "same.csv", dir / "same.csv"},     {dir / "r_spikeTimes.csv", dir / "r.csv"},
        {dir / "same.csv", dir / "link.csv"},     {dir / "same.csv", dir / "second.csv"},
        {dir / "link.csv", dir / "same.csv"},
    };
    for (const auto& c : cases) {
        const Outcome o = run("--input " + c.input.string() + " --nrep 2 --output " + c.output.string());
        EXPECT_EQ(o.exitCode, 1) << c.input << " -> " << c.output;
        EXPECT_NE(o.err.find("is the input file"), std::string::npos) << o.err;
        // The inputs are copies of drive.csv or a link to one, so all are compared with the same
        // text.
        EXPECT_EQ(readFile(c.input), drive) << c.input;
    }
    const Outcome mat5 = run("--input " + (dir / "m.mat").string() + " --output " + (dir / "m.mat").string());
    EXPECT_EQ(mat5.exitCode, 1);
    // A result file is also refused as a drive, so what counts here is that its bytes are
    // unchanged.
    EXPECT_EQ(readFile(dir / "m.mat"), mat);
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty());
}

TEST_F(Cli, AFailedWriteLeavesThePreviousFilesAsTheyWere) {
    const fs::path csv = dir / "r.csv", mat = dir / "r.mat";
    // These first results are made without the size limit, so there is something to lose when the
    // later writes fail.
    ASSERT_EQ(run("--demo --nrep 1 --quiet --output " + csv.string()).exitCode, 0);
    ASSERT_EQ(run("--demo --nrep 1 --quiet --output " + mat.string()).exitCode, 0);
    const std::string before[] = {readFile(csv), readFile(dir / "r_spikeTimes.csv"),
                                  readFile(dir / "r_parameters.csv"), readFile(mat)};
    // A file-size limit of 16 KiB fails the writes of the larger result part way.
    for (const fs::path& output : {csv, mat}) {
        // ulimit -f counts blocks of 512 bytes: 32 * 512 = 16384. Crossing the limit raises
        // SIGXFSZ, which ends a process by default, so exit status 1 with a message requires the
        // program to turn it into an ordinary write error. The other drive and seed make the new
        // result differ from the old.
        const Outcome o = run(driveArgs() + "--quiet --seed 9 --output " + output.string(), "ulimit -f 32; ");
        EXPECT_EQ(o.exitCode, 1) << output;
        EXPECT_NE(o.err.find("cannot be written"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("it is left as it was"), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("wrote"), std::string::npos) << o.out;
    }
    // All three CSV files must keep their old content, whichever of them hit the limit; a mix of
    // old and new would not belong to one run.
    EXPECT_EQ(readFile(csv), before[0]);
    EXPECT_EQ(readFile(dir / "r_spikeTimes.csv"), before[1]);
    EXPECT_EQ(readFile(dir / "r_parameters.csv"), before[2]);
    EXPECT_EQ(readFile(mat), before[3]);
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty());
    // A device is no place for a result: refused before the run.
    fs::create_symlink("/dev/full", dir / "full.mat");
    // The output is a link to /dev/full, so the check has to look at what the link leads to. Empty
    // stdout shows that it happens before the run.
    const Outcome full = run(driveArgs() + "--output " + (dir / "full.mat").string());
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("full.mat: exists and is not a regular file"), std::string::npos) << full.err;
    EXPECT_TRUE(full.out.empty());
}

TEST_F(Cli, AnInterruptedWriteLeavesThePreviousFilesAsTheyWere) {
    // A drive of one repetition of 4 000 000 samples gives a CSV result of as many rows.
    {
        // The inner block closes this stream, so the whole drive is on disk before the program
        // starts.
        std::ofstream big(dir / "big.csv");
        for (int i = 0; i < 4000000; ++i) big << (i % 100 < 50 ? "0\n" : "0.004\n");
    }
    const fs::path csv = dir / "r.csv";
    ASSERT_EQ(run("--demo --nrep 1 --quiet --output " + csv.string()).exitCode, 0);
    const std::string before = readFile(csv), spikesBefore = readFile(dir / "r_spikeTimes.csv");

    // run() hands back only a finished run, while this test needs the process id to signal the
    // program midway.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // Named strings keep the text alive for the c_str() pointers passed to execl. Should execl
        // fail, _exit ends the child at once, so it does not go on as a second copy of the test
        // program.
        const std::string input = (dir / "big.csv").string(), output = csv.string();
        ::execl(QUORVEX_CLI_PATH, QUORVEX_CLI_PATH, "--quiet", "--input", input.c_str(), "--output", output.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the result's temporary has data in it (or the tool has ended), stop the
    // tool there, and interrupt it.
    bool writing = false;
    // Also stops when the program has ended, so a run that fails early cannot leave the test
    // waiting for ever. childHasEnded must not collect the exit status, because waitpid below
    // still needs it.
    while (!writing && !childHasEnded(pid)) {
        for (const std::string& name : filesWith(dir, "r.csv.tmp-")) {
            std::error_code error;
            writing = writing || fs::file_size(dir / name, error) > 0;
        }
        if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGSTOP);
    EXPECT_TRUE(writing) << "the tool never began to write";
    // Read while the program is stopped: the new rows are in the temporary and r.csv must still
    // hold the old result.
    EXPECT_EQ(readFile(csv), before) << "the tool finished before it was interrupted";
    ::kill(pid, SIGINT);
    ::kill(pid, SIGCONT);
    // SIGINT sent to a stopped process stays pending until SIGCONT lets it run again, so the
    // program meets the interrupt at the point where it was stopped, part way through its output.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The program must end by the signal itself and not by an ordinary exit, so its caller can
    // tell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(readFile(csv), before);
    EXPECT_EQ(readFile(dir / "r_spikeTimes.csv"), spikesBefore);
    // A process ended by a signal runs no destructors, so the temporary has to be removed before
    // the program lets SIGINT end it.
    EXPECT_TRUE(filesWith(dir, ".tmp-").empty());
}

}  // namespace
