/*
 * Runs the command-line reader inside the test process, with both of its streams caught as
 * strings, and checks the status, the messages and the values it hands on. readArgs is the way in
 * for the first three tests: one walks a table of refused calls, one covers --help and --version,
 * and one follows accepted values into the Request. The last test calls the model directly, to
 * hold the tool's copy of a refusal to the model's wording. The drive and sound files named in the
 * arguments are not created here, as reading the options must not need them.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/gateway.h"

namespace quorvex::cli {
namespace {

// What one call left behind: a status of -1 means accepted, and only then does request hold
// values.
struct Read {
    int status;
    std::string out, err;
    Request request;
};

// The argument list is taken by value because the program name goes in front, where a parser
// expects argv[0].
Read readArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvex-synapse");
    std::vector<const char*> argv;
    // These pointers lead into the strings of args, so they are taken after the insert, which may
    // move the strings, and args must stay unchanged until readOptions returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    ReadOptions read = readOptions(static_cast<int>(argv.size()), argv.data(), out, err);
    return {read.exitStatus, out.str(), err.str(), std::move(read.request)};
}

// One row of the table below: the arguments without the program name, and the answer they must
// get.
struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string says;  // part of the message on err
};

TEST(ReadOptions, RefusesBeforeAnythingRunsWithOneStatusPerKindOfFault) {
    const std::string seedRange = "--seed: '%' is not a seed: give a whole number from 0 to 4294967295";
    // Puts the refused text in place of the % mark in a copy of the sentence, so -1 gives --seed:
    // '-1' is not a seed, and an empty text leaves two quotes side by side.
    const auto seedSays = [&](const std::string& text) {
        std::string says = seedRange;
        return says.replace(says.find('%'), 1, text);
    };
    // The same number can fall under either status: 4294967296 is a usage error for --seed, whose
    // range the tool checks itself, but status 1 for --nrep, which is read as a double and left to
    // the model. The cf row shows 80.0 for 79.99 because the message rounds to one decimal.
    const std::vector<Refusal> cases = {
        // Malformed or out-of-range values of the tool's own options: usage errors.
        {{"--demo", "--seed", "-1"}, 2, seedSays("-1")},
        {{"--demo", "--seed", "4294967296"}, 2, seedSays("4294967296")},
        {{"--demo", "--seed", "1.5"}, 2, seedSays("1.5")},
        {{"--demo", "--seed", "abc"}, 2, seedSays("abc")},
        {{"--demo", "--seed", ""}, 2, seedSays("")},
        {{"--demo", "--seed", "010"}, 2, seedSays("010")},
        {{"--demo", "--seed", "0x10"}, 2, seedSays("0x10")},
        {{"--input", "d.csv", "--repeat", "0"}, 2, "--repeat: '0' is not a count of repetitions: give a whole number "
                                                  "from 1 to 2147483647"},
        {{"--input", "d.csv", "--column", "0"}, 2, "--column: '0' is not a column number"},
        // Malformed numbers for the model's inputs: usage errors.
        {{"--input", "d.csv", "--cf", "0x10"}, 2, "--cf: '0x10' is not a decimal number"},
        {{"--input", "d.csv", "--cf", "inf"}, 2, "--cf: 'inf' is not a decimal number"},
        {{"--input", "d.csv", "--cf", "nan"}, 2, "--cf: 'nan' is not a decimal number"},
        {{"--input", "d.csv", "--nrep", "abc"}, 2, "--nrep: 'abc' is not a decimal number"},
        {{"--input", "d.csv", "--sample-period", "1/44100"}, 2, "--sample-period: '1/44100' is not a decimal number"},
        {{"--input", "d.csv", "--sample-period", "0x1p-10"}, 2, "--sample-period: '0x1p-10' is not a decimal"},
        // A number beyond a double is told as one, not as text that is no number.
        {{"--input", "d.csv", "--cf", "1e999"}, 2, "--cf: '1e999' overflows: it is beyond the largest double, 1.8e308; "
                                                  "give "},
        {{"--sound", "s.wav", "--level-db", "1e-400"}, 2, "--level-db: '1e-400' underflows: it is nearer 0 than the "
                                                          "smallest double, 4.9e-324 (give 0 for zero); give the "
                                                          "sound's RMS level in dB SPL, from -20 to 140."},
        {{"--input", "d.csv", "--fiber"}, 2, "--fiber"},
        // Options that do not apply, unknown options, a missing drive.
        {{"--demo", "--sample-period", "1e-5"}, 2, "--sample-period does not apply with --demo"},
        {{"--demo", "--repeat", "3"}, 2, "--repeat does not apply with --demo"},
        {{"--demo", "--column", "2"}, 2, "--column does not apply with --demo"},
        {{"--input", "d.mat", "--column", "2"}, 2, "--column does not apply to a MAT file"},
        {{"--input", "d.csv", "--repeat", "3", "--nrep", "3"}, 2, "give --nrep or --repeat, not both"},
        {{"--input", "d.csv", "--demo"}, 2, "--input and --demo exclude each other"},
        {{"--input", "d.csv", "--output", "r.txt"}, 2, "--output: 'r.txt' names neither a .mat nor a .csv file"},
        {{"--input", ""}, 2, "--input: give the drive's file name"},
        {{"--bogus"}, 2, "--bogus"},
        {{}, 2, "give a drive with --input FILE, a sound with --sound FILE, or --demo"},
        // Values the model refuses: its own words, status 1.
        {{"--input", "d.csv", "--cf", "79.99"}, 1, "cf (= 80.0 Hz) must be between 80 Hz and 40 kHz\n"},
        {{"--input", "d.csv", "--nrep", "2.5"}, 1, "nrep must an integer.\n"},
        {{"--input", "d.csv", "--nrep", "0"}, 1, "nrep must be greater that 0.\n"},
        {{"--input", "d.csv", "--nrep", "4294967296"}, 1, "nrep must an integer.\n"},
        {{"--input", "d.csv", "--sample-period", "2.0833333333333333e-05"}, 1, std::string(samplePeriodRefusal)},
        {{"--input", "d.csv", "--fiber", "4"}, 1, std::string(fiberClassRefusal)},
        {{"--input", "d.csv", "--power-law", "fast"}, 1, std::string(powerLawRefusal)},
        {{"--demo", "--nrep", "100001"}, 1, "nrep must be a whole number from 1 to 100000 with --demo."},
    };
    for (const Refusal& c : cases) {
        // The joined arguments serve only to name the row when a check fails.
        std::string args;
        for (const std::string& a : c.args) args += a + " ";
        const Read read = readArgs(c.args);
        // EXPECT, unlike ASSERT, lets the loop go on, so one run shows each row that fails.
        EXPECT_EQ(read.status, c.status) << args << "\n" << read.err;
        EXPECT_NE(read.err.find(c.says), std::string::npos) << args << "\n" << read.err;
        // A refusal must leave stdout empty, so that a caller reading results from it never
        // receives an error text.
        EXPECT_TRUE(read.out.empty()) << args;
        if (c.status == 2) {
            // A search backwards from position 0 can match only there, so this tests that the
            // message starts with the program name. Status 1 rows are left out, since the model's
            // words are printed without it.
            EXPECT_EQ(read.err.rfind("quorvex-synapse: ", 0), 0u) << read.err;
            EXPECT_NE(read.err.find("--help"), std::string::npos) << read.err;
        }
    }
}

TEST(ReadOptions, HelpAndVersionEndWithSuccess) {
    const Read help = readArgs({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* shown : {"--cf FLOAT", "--nrep UINT", "--seed UINT", "--sample-period FLOAT", "--repeat UINT",
                              "--column UINT", "--version"}) {
        EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
    }
    // CLI11 labels an option bound to a string TEXT unless type_name replaces the label. The
    // numeric options are bound to strings, so an option added without type_name would show up
    // here.
    EXPECT_EQ(help.out.find("TEXT"), std::string::npos) << help.out;
    const Read version = readArgs({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quorvex-synapse ") + QUORVEX_VERSION + "\n");
}

TEST(ReadOptions, AcceptedCallsCarryTheirValues) {
    // Each value differs from the option's default, so one lost on the way cannot pass unnoticed.
    // The seed is the top of its range, and 5e-6 is a valid period with r = 20.
    const Read read = readArgs({"--input", "d.csv", "--cf", "4000", "--nrep", "5", "--sample-period", "5e-6",
                                "--fiber", "1", "--power-law", "approximate", "--seed", "4294967295", "--quiet"});
    // Stops the test here on a refusal, since the request would be empty and the checks below
    // would only add noise.
    ASSERT_EQ(read.status, -1) << read.err;
    const FiberSettings& s = read.request.settings;
    EXPECT_EQ(s.cf, 4000);
    EXPECT_EQ(s.nrep, 5);
    // An exact comparison: the option reader must round the text to the same double as the
    // compiler does the literal.
    EXPECT_EQ(s.samplePeriod, 5e-6);
    EXPECT_EQ(s.fiberClass, FiberClass::low);
    EXPECT_EQ(s.powerLaw, PowerLaw::approximate);
    EXPECT_EQ(s.seed, 4294967295u);
    EXPECT_TRUE(s.quiet);

    const Read repeat = readArgs({"--input", "d.csv", "--repeat", "7", "--column", "2"});
    ASSERT_EQ(repeat.status, -1) << repeat.err;
    // --repeat has to arrive twice, as the model's nrep and as the tiling count in the request.
    EXPECT_EQ(repeat.request.settings.nrep, 7);
    EXPECT_EQ(repeat.request.repeat, 7u);
    EXPECT_EQ(repeat.request.column, 2u);

    const Read demo = readArgs({"--demo"});
    ASSERT_EQ(demo.status, -1) << demo.err;
    EXPECT_EQ(demo.request.settings.nrep, 50);
    // Seed 0 is passed on as it stands; the options reader does not replace it with the 5489 that
    // the help text mentions.
    EXPECT_EQ(demo.request.settings.seed, 0u);
}

TEST(ReadOptions, SamplePeriodRefusalIsTheModelsOwn) {
    const std::vector<double> px(100, 0.0);
    FiberSettings settings;
    // 1/(10000 r) would need r = 4.41 here, which is not whole.
    settings.samplePeriod = 1.0 / 44100;
    try {
        runFiber(px, settings);
        // Reached only if runFiber accepts the period; without it the test would pass with nothing
        // compared.
        FAIL() << "the model took a sample period of 1/44100 s";
    } catch (const HostError& error) {
        // samplePeriodRefusal repeats the gateway's sentence so that the tool can refuse before
        // reading the drive. If either wording changes alone, this comparison fails.
        EXPECT_EQ(error.raised(), samplePeriodRefusal);
    }
}

}  // namespace
}  // namespace quorvex::cli
