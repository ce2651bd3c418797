// The tool driven by a sound, as a user runs it: one fibre and a population from WAV,
// FLAC, MAT and CSV sounds, bit for bit the C++ API on the front end's drives, and every
// refusal of a sound with its message and a usage error's status.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <optional>
#include <sndfile.h>
#include <string>
#include <vector>

#include "cli/tool_test_support.h"
#include "native/quorvex_synapse.h"
#include "periphery/front_end.h"
#include "population/population.h"
#include "population/population_from_sound.h"

namespace {

using namespace quorvex::tooltest;

// An int constant rather than a variable, so that braces such as std::vector<double>{sampleRate}
// compile: the narrowing to double is allowed only for a constant expression. It also fixes the
// Nyquist frequency of the test sounds at 8 kHz, which the warning tests count on.
constexpr int sampleRate = 16000;
// At the model's 100 kHz the sound becomes 480 * 100000 / 16000 = 3000 samples, the length several
// tests assert. Changing this value or the rate means changing those numbers, and the 480 in the
// damaged-file messages, too.
constexpr std::size_t soundSamples = 480;  // 30 ms

// A 1 kHz tone with a 3 kHz one, within full scale.
std::vector<double> twoTones() {
    // 480 samples hold whole periods of both tones, 30 of the 1 kHz one (16 samples each) and 90
    // of the 3 kHz one.
    std::vector<double> x(soundSamples);
    for (std::size_t i = 0; i < soundSamples; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // The amplitudes sum to 0.5 at most, so the 16-bit formats store the tones without
        // clipping.
        x[i] = 0.3 * std::sin(2 * std::numbers::pi * 1000 * t) + 0.2 * std::sin(2 * std::numbers::pi * 3000 * t);
    }
    return x;
}

// `samples` with the channels interleaved.
void writeSound(const fs::path& path, int format, const std::vector<double>& samples, int rate = sampleRate,
                int channels = 1) {
    // The zeroed structure leaves no stray values in the fields that are not set below. libsndfile
    // takes rate, channels and format from it when it opens a file for writing.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion leaves this helper but not its caller: the test is marked failed and goes
    // on, so later errors about a sound may stem from here. The null handle asks libsndfile for
    // the error of the failed open.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // libsndfile's writef calls count frames, one sample of each channel, not single values: 960
    // interleaved values in two channels are 480 frames.
    const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
    ASSERT_EQ(sf_writef_double(file, samples.data(), frames), frames);
    // Closing completes the file's header and flushes it, so it must come before the tool or
    // readSound opens the file.
    sf_close(file);
}

// The samples libsndfile gives of a file, as the tool reads them (channels interleaved).
std::vector<double> readSound(const fs::path& path) {
    // For reading, libsndfile wants the format field zero before the open and fills in the rest
    // itself. The frame and channel counts used below come from it.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Sized in values, frames times channels, because the read below asks for frames and writes
    // that many values for each channel.
    std::vector<double> x(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(file, x.data(), info.frames);
    sf_close(file);
    return x;
}

// The fixture makes its sounds afresh for each test, so a test may add or overwrite files in dir
// without touching another's. Expected results are built from readSound and not from twoTones,
// since a 16-bit file gives back rounded samples and the comparisons are exact.
class SoundTool : public ToolTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, before the writes below put files under dir.
        ToolTest::SetUp();
        writeSound(dir / "tones.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, twoTones());
        writeSound(dir / "tones.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, twoTones());
        std::vector<double> withNan = twoTones();
        // Index 41 is the 42nd sample, and the refusal test looks for that count from one in the
        // message. The file is in floating point because 16-bit PCM has no way to store a NaN.
        withNan[41] = std::numeric_limits<double>::quiet_NaN();
        writeSound(dir / "nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, withNan);
        // No gain can bring silence to a level in dB SPL, so a run with --level-db on this file
        // has to be refused.
        writeSound(dir / "silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<double>(soundSamples, 0.0));
        // One sample at 16 kHz, shorter than one model sample at 10 kHz.
        writeSound(dir / "one.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.5});
        // The same tones in pascals: a full scale of 100 dB SPL is 2 Pa per unit.
        std::ofstream csv(dir / "tones.csv");
        // 17 significant digits bring a double back to the same bits when it is parsed, which the
        // exact comparison of the CSV run with the WAV run depends on.
        csv.precision(17);
        // The values come from the finished WAV, so they carry its 16-bit rounding, and doubling a
        // double is exact. The stream closes as SetUp returns, so the CSV is complete before a
        // test body runs.
        for (double v : readSound(dir / "tones.wav")) csv << 2 * v << "\n";
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

// The expected result is built by hand through the C++ API: file samples, front end, then the
// fibre model. Each option of the command has its counterpart in a setting below, and the two must
// be changed together.
TEST_F(SoundTool, OneFibreIsTheModelOnTheFrontEndsDriveAtItsCf) {
    for (const char* file : {"tones.wav", "tones.flac"}) {
        const Outcome o = runTool("--sound " + path(file) + " --level-db 65 --cf 1000 --species human --repeat 2 "
                                  "--fiber 2 --seed 3 --quiet --output " + path("r.mat"));
        ASSERT_EQ(o.exitCode, 0) << file << ": " << o.err;

        quorvex::FrontEndSettings frontEnd;
        frontEnd.species = quorvex::Species::human;
        frontEnd.levelDb = 65;
        const double cf = 1000;
        // The braces make a view of one CF over the local cf, which therefore has to be a named
        // variable that lives through the call.
        std::vector<double> px = quorvex::innerHairCellPotential(readSound(dir / file), sampleRate, {&cf, 1}, frontEnd);
        ASSERT_EQ(px.size(), 3000u);  // 30 ms at 100 kHz
        px.insert(px.end(), px.begin(), px.end());
        quorvex::FiberSettings s;
        s.cf = cf;
        s.nrep = 2;
        s.fiberClass = quorvex::FiberClass::medium;
        s.seed = 3;
        const quorvex::FiberResult expected = quorvex::runFiber(px, s);
        // The vectors are compared with plain equality and no tolerance: the tool has to do the
        // same arithmetic in the same order as the API and lose nothing on the way into the file.
        EXPECT_EQ(readVar(dir / "r.mat", "meanRate").values, expected.meanRate) << file;
        EXPECT_EQ(readVar(dir / "r.mat", "spikeTimes").values, expected.spikeTimes) << file;
    }
}

TEST_F(SoundTool, APopulationIsTheEngineOnTheFrontEndsDriveMatrix) {
    // --fibers gives the count for each class at each CF, so 1,0,2 makes three fibres per CF and
    // nine for the three CFs, the row count asserted below. The zero also tries a class with no
    // fibres.
    const Outcome o = runTool("population --sound " + path("tones.flac") + " --level-db 60 --cf 500,1000,4000 "
                              "--fibers 1,0,2 --nrep 2 --bin 10 --seed 4 --power-law approximate --quiet --output " +
                              path("pop.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.err;

    quorvex::FrontEndSettings frontEnd;
    frontEnd.levelDb = 60;
    quorvex::PopulationSettings s;
    s.cfs = {500, 1000, 4000};
    s.fibersPerClass = {1, 0, 2};
    s.nrep = 2;
    s.binSamples = 10;
    s.seed = 4;
    s.powerLaw = quorvex::PowerLaw::approximate;
    // The front end returns one matrix, a row after another in the order of the CFs. The species
    // is left at its default here, as in the command.
    const std::vector<double> rows = quorvex::innerHairCellPotential(readSound(dir / "tones.flac"), sampleRate, s.cfs,
                                                                     frontEnd);
    // The length of one CF's row: the three rows have equal length, 3000 samples for this 30 ms
    // sound at 100 kHz.
    const std::size_t n = rows.size() / 3;
    std::vector<double> drives;
    for (std::size_t c = 0; c < 3; ++c) {
        // Two repetitions mean that each CF's drive holds its row twice in succession, before the
        // next CF's begins: 0, 0, 1, 1, 2, 2. Appending the whole matrix twice would give 0, 1, 2,
        // 0, 1, 2 and drive the fibres with the wrong CF's sound.
        for (int r = 0; r < 2; ++r) drives.insert(drives.end(), rows.begin() + c * n, rows.begin() + (c + 1) * n);
    }
    const quorvex::PopulationResult expected = quorvex::runPopulation(drives, 3, s);
    const ReadVar meanRate = readVar(dir / "pop.mat", "meanRate"), psth = readVar(dir / "pop.mat", "psth");
    // Both dimensions are asserted before the loop, as its index arithmetic would otherwise read
    // the wrong elements or run past the end.
    ASSERT_EQ(meanRate.rows, 9u);
    ASSERT_EQ(meanRate.columns, expected.bins);
    for (std::size_t f = 0; f < 9; ++f) {
        for (std::size_t b = 0; b < expected.bins; ++b) {
            // MAT arrays are stored by column and the API's by row. Fibre 2 in bin 1 is thus
            // element 2 + 1 * 9 = 11 of the file's values and element 2 * bins + 1 of the API's.
            // The fatal assertion stops at the first difference instead of printing thousands.
            ASSERT_EQ(meanRate.values[f + b * 9], expected.meanRate[f * expected.bins + b]) << f << "," << b;
            ASSERT_EQ(psth.values[f + b * 9], expected.psth[f * expected.bins + b]) << f << "," << b;
        }
    }
}

// This compares two runs of the tool with each other and needs no API result: a gain worked out
// from the full scale must give the very samples that the CSV states in pascals.
TEST_F(SoundTool, AFullScaleCalibratesASoundFormatAsPascalsWould) {
    // The WAV at a full scale of 100 dB SPL and the CSV of the same pascals: one run.
    const std::string common = " --cf 3000 --seed 9 --quiet --output ";
    const Outcome wav = runTool("--sound " + path("tones.wav") + " --full-scale-db 100" + common + path("wav.mat"));
    const Outcome csv = runTool("--sound " + path("tones.csv") + " --sound-rate 16000" + common + path("csv.mat"));
    ASSERT_EQ(wav.exitCode, 0) << wav.err;
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const std::vector<double> fromWav = readVar(dir / "wav.mat", "meanRate").values;
    // Without the length check two missing variables, both read as empty, would count as equal.
    ASSERT_EQ(fromWav.size(), 3000u);
    EXPECT_EQ(fromWav, readVar(dir / "csv.mat", "meanRate").values);
}

// A MAT char read back as text (the tool writes ASCII names here, one code unit each).
std::string textVar(const fs::path& file, const char* name) {
    // The values arrive as numbers, one per code unit, and are narrowed to char, so this suits
    // ASCII text only; the test of a name past ASCII compares the numbers themselves. A variable
    // of another class yields a sentence, which fails the caller's comparison and says why.
    const ReadVar v = readVar(file, name);
    if (v.type != MAT_C_CHAR) return "(" + std::string(name) + " is not a char)";
    return std::string(v.values.begin(), v.values.end());
}

TEST_F(SoundTool, OneFibresFilesRecordTheSoundItWasMadeFrom) {
    // The species and cochlea, the sound's file and own rate, and its level option, in the
    // MAT file's variables and the CSV parameters' rows; a drive run records none of them.
    const struct {
        // The cases cover a level, a full scale and neither, the last being the CSV, whose values
        // are pascals already. An option left out of the arguments shows its default in the
        // expected fields, such as cat for the species.
        std::string arguments, file, species, cochlea;
        double rate;
        std::optional<double> levelDb, fullScaleDb;
    } cases[] = {
        {"--sound " + path("tones.wav") + " --level-db 65.5 --species human", path("tones.wav"), "human", "nonlinear",
         sampleRate, 65.5, std::nullopt},  // the default cochlea
        {"--sound " + path("tones.flac") + " --full-scale-db 100 --cochlea nonlinear", path("tones.flac"), "cat",
         "nonlinear", sampleRate, std::nullopt, 100},
        {"--sound " + path("tones.csv") + " --sound-rate 16000 --cochlea linear", path("tones.csv"), "cat", "linear",
         sampleRate, std::nullopt, std::nullopt},
    };
    const auto optionalVar = [](const fs::path& file, const char* name) -> std::optional<double> {
        const ReadVar v = readVar(file, name);
        // A variable that is not in the file has no values and becomes nullopt, so one comparison
        // checks both a recorded level and the absence of one. Anything but a single value becomes
        // nullopt as well.
        if (v.values.size() != 1) return std::nullopt;
        return v.values[0];
    };
    for (const auto& c : cases) {
        // The same run is made once for each format; the CSV one leaves its parameters in
        // r_parameters.csv. The names are used again by each case, so the fatal assertion matters:
        // after a failed run the checks would read the previous case's files.
        for (const char* output : {"r.mat", "r.csv"}) {
            const Outcome o = runTool(c.arguments + " --cf 1000 --quiet --output " + path(output));
            ASSERT_EQ(o.exitCode, 0) << c.arguments << ": " << o.err;
        }
        const fs::path mat = dir / "r.mat";
        EXPECT_EQ(textVar(mat, "soundFile"), c.file) << c.arguments;
        EXPECT_EQ(textVar(mat, "species"), c.species) << c.arguments;
        EXPECT_EQ(textVar(mat, "cochlea"), c.cochlea) << c.arguments;
        EXPECT_EQ(readVar(mat, "soundRate").values, std::vector<double>{c.rate}) << c.arguments;
        EXPECT_EQ(optionalVar(mat, "levelDb"), c.levelDb) << c.arguments;
        EXPECT_EQ(optionalVar(mat, "fullScaleDb"), c.fullScaleDb) << c.arguments;

        // The whole text is compared, so the order of the rows counts as well as their values.
        // Options that the command does not give appear with their defaults, such as the period of
        // 1e-05 s for 100 kHz.
        std::string expected = "name,value\ncf,1000\nnrep,1\nsamplePeriod,1e-05\nfiberClass,3\npowerLawMode,1\n"
                               "seed,0\nsoundFile," + c.file + "\nsoundRate,16000\nspecies," + c.species +
                               "\ncochlea," + c.cochlea + "\n";
        // The level is written out because a single case has one, and the full scale below
        // likewise. A new case with another value needs these literals to follow it.
        if (c.levelDb) expected += "levelDb,65.5\n";
        if (c.fullScaleDb) expected += "fullScaleDb,100\n";
        EXPECT_EQ(readFile(dir / "r_parameters.csv"), expected) << c.arguments;
    }

    // A demo run in both formats is the counterexample: with no sound, the sound's variables and
    // rows must be absent, not present with empty or default values.
    for (const char* output : {"d.mat", "d.csv"}) {
        ASSERT_EQ(runTool("--demo --quiet --output " + path(output)).exitCode, 0);
    }
    for (const char* name : {"soundFile", "soundRate", "species", "cochlea", "levelDb", "fullScaleDb"}) {
        EXPECT_EQ(readVar(dir / "d.mat", name).type, MAT_C_EMPTY) << name;
    }
    EXPECT_EQ(readFile(dir / "d_parameters.csv").find("sound"), std::string::npos);
}

TEST_F(SoundTool, ASoundFilesNameIsRecordedAsItIsSpelt) {
    // Past ASCII and the Basic Multilingual Plane, with a comma: UTF-16 code units in the
    // MAT char (a surrogate pair for the note), one quoted CSV field.
    const std::string name = "t\xc3\xb6n, \xf0\x9f\x8e\xb5.wav";  // "tön, 🎵.wav"
    // A copy under the new name keeps the sound itself ordinary, so a failure here points to the
    // handling of the name.
    fs::copy_file(dir / "tones.wav", dir / name);
    for (const char* output : {"n.mat", "n.csv"}) {
        // The single quotes keep the name one argument in spite of the space after its comma.
        const Outcome o = runTool("--sound '" + path(name.c_str()) + "' --level-db 60 --cf 1000 --quiet --output " +
                                  path(output));
        ASSERT_EQ(o.exitCode, 0) << o.err;
    }
    std::vector<double> expected;
    // The directory contributes one unit for each byte, which holds while its own path is ASCII.
    // The cast to unsigned char keeps a byte above 127 from turning negative.
    for (const char c : dir.string() + "/") expected.push_back(static_cast<unsigned char>(c));
    // The two bytes of the second letter become the single unit 0xf6. The note is U+1F3B5, past 16
    // bits: less 0x10000 it is 0xf3b5, whose upper ten bits 0x3c give 0xd83c and whose lower ten
    // 0x3b5 give 0xdfb5.
    for (const double unit : {0x74, 0xf6, 0x6e, 0x2c, 0x20, 0xd83c, 0xdfb5, 0x2e, 0x77, 0x61, 0x76}) {
        expected.push_back(unit);
    }
    EXPECT_EQ(readVar(dir / "n.mat", "soundFile").values, expected);
    // The line breaks at both ends of the pattern tie it to a complete row, so an unquoted name or
    // one with text after it is not found.
    EXPECT_NE(readFile(dir / "n_parameters.csv").find("\nsoundFile,\"" + path(name.c_str()) + "\"\n"),
              std::string::npos)
        << readFile(dir / "n_parameters.csv");
}

// A sound of two channels is a left and a right ear: the population of both, the level
// given to the louder channel and the other at its own level below it, each fibre's ear
// in the file, the right ear's own losses; the single fibre names the population.
TEST_F(SoundTool, AStereoSoundRunsALeftAndARightEar) {
    std::vector<double> stereo;
    for (const double v : twoTones()) {
        stereo.push_back(v);
        // A quarter of the amplitude is 20 * log10(0.25), about -12.04 dB, the same expression
        // that sets the right ear's level below.
        stereo.push_back(0.25 * v);  // the right 12 dB below the left
    }
    // Floating-point samples keep the right channel an exact quarter of the left. Rounding to 16
    // bits would disturb the ratio, and the exact comparison of spike times with it.
    writeSound(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereo, sampleRate, 2);
    const Outcome o = runTool("population --sound " + path("stereo.wav") + " --level-db 60 --cf 500,1000,4000 "
                              "--fibers 2,0,1 --nrep 2 --bin 10 --seed 4 --right-surviving low=0.5 --quiet --output " +
                              path("pop.mat"));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // Three fibres at each of three CFs make 9 in the left ear. In the right, half of the two low
    // fibres survive, which leaves 1 + 1 = 2 per CF and 6 in all: 15 together instead of 18.
    EXPECT_NE(o.out.find("fibres: 15 (3 CFs)"), std::string::npos) << o.out;

    const std::vector<double> read = readSound(dir / "stereo.wav");
    std::vector<double> left, right;
    // The samples alternate left and right, so a step of two takes the channels apart.
    for (std::size_t i = 0; i < read.size(); i += 2) {
        left.push_back(read[i]);
        right.push_back(read[i + 1]);
    }
    quorvex::FrontEndSettings leftEar, rightEar;
    leftEar.levelDb = 60;
    // --level-db goes to the louder channel, here the left, and the right keeps its distance:
    // about 60 - 12.04 = 47.96 dB SPL. Giving 60 to both would wipe out the difference between the
    // ears.
    rightEar.levelDb = 60 + 20 * std::log10(0.25);
    quorvex::PopulationSettings s;
    s.cfs = {500, 1000, 4000};
    s.fibersPerClass = {2, 0, 1};
    s.nrep = 2;
    s.binSamples = 10;
    s.seed = 4;
    s.ears = 2;
    // Index 0 is the low class, as in low=0.5 on the command line, and the single value stands for
    // all three CFs.
    s.survivingRight.fraction[0] = {0.5};
    const quorvex::PopulationResult expected =
        quorvex::runPopulationFromSound(left, right, sampleRate, leftEar, rightEar, s);
    ASSERT_EQ(expected.fibers.size(), 15u);
    EXPECT_EQ(readVar(dir / "pop.mat", "spikeTimes").values, expected.spikeTimes);
    std::vector<double> ears;
    // The API counts ears from 0 and the file from 1, so left is 1 and right is 2.
    for (const quorvex::FiberLabel& label : expected.fibers) ears.push_back(static_cast<double>(label.ear + 1));
    EXPECT_EQ(readVar(dir / "pop.mat", "ear").values, ears);
    // The ear varies fastest: for each of the three CFs comes the left ear's 1, then the right
    // ear's 0.5.
    EXPECT_EQ(readVar(dir / "pop.mat", "survivingLow").values, (std::vector<double>{1, 0.5, 1, 0.5, 1, 0.5}));

    // The single-fibre command has no second ear to run, so it refuses the file with status 1. The
    // reverse mismatch below, an option for the right ear with a mono sound, is a usage error with
    // status 2.
    const Outcome one = runTool("--sound " + path("stereo.wav") + " --level-db 60 --cf 1000 --quiet");
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_NE(one.err.find("holds 2 channels; give a sound of one channel"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("or run both ears with the population command"), std::string::npos) << one.err;
    const Outcome mono = runTool("population --sound " + path("tones.wav") + " --level-db 60 --cf 1000 "
                                 "--right-surviving low=0.5 --quiet");
    EXPECT_EQ(mono.exitCode, 2);
    EXPECT_NE(mono.err.find("--right-surviving applies to a sound of two channels"), std::string::npos) << mono.err;
}

// Each ear of a stereo sound has a hearing loss of its own: --audiogram's for the left
// ear (and both ears without a right ear's), --right-audiogram's (or --right-ohc-loss's and
// --right-ihc-loss's; --right-audiogram normal: none) for the right; the files record the
// right ear's when it is not the left's.
TEST_F(SoundTool, EachEarOfAStereoSoundHasItsOwnHearingLoss) {
    std::vector<double> stereo;
    for (const double v : twoTones()) {
        stereo.push_back(v);
        // Both channels hold the same samples, so neither is louder and both ears get the full 60
        // dB. The hearing losses are then the only front-end settings that differ between the
        // ears.
        stereo.push_back(v);
    }
    writeSound(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereo, sampleRate, 2);
    const std::vector<double> read = readSound(dir / "stereo.wav");
    std::vector<double> left, right;
    for (std::size_t i = 0; i < read.size(); i += 2) {
        left.push_back(read[i]);
        right.push_back(read[i + 1]);
    }
    // These settings mirror the fixed part of the command in the loop: CFs, fibres, bin width and
    // two ears. The seed and the repetitions stay at their defaults on both sides.
    quorvex::PopulationSettings s;
    s.cfs = {1000, 4000};
    s.fibersPerClass = {1, 0, 1};
    s.binSamples = 10;
    s.ears = 2;
    // Builds a loss from the parts that these cases vary; the outer-hair-cell curve keeps its
    // default. An empty curve means that the part is not given.
    const auto loss = [](quorvex::LossCurve audiogram, double ohcFraction, quorvex::LossCurve ihc) {
        quorvex::HearingLoss l;
        l.audiogram = std::move(audiogram);
        l.ohcFraction = ohcFraction;
        l.innerHairCellLossDb = std::move(ihc);
        return l;
    };
    // A curve is a list of frequencies and a list of losses in dB, matched by position. Both of
    // these are flat and span the two CFs, 1000 and 4000 Hz.
    const quorvex::LossCurve mild{{250, 8000}, {10, 10}}, severe{{250, 8000}, {40, 40}};
    // The shortest decimal text that reads back as the double 2.0 / 3.0, the fraction used when
    // the command gives none.
    const std::string third = " ohcFraction 0.6666666666666666";
    const struct {
        // Whether the right ear's text is recorded depends on the losses and not on the options
        // given. --audiogram alone applies to both ears and leaves the right one's text out,
        // whereas the same curve with a fraction of 0.5 in place of 2/3 differs and is written.
        std::string options;
        quorvex::HearingLoss left, right;
        std::string leftText, rightText;  // recorded; "-": not in the file
    } cases[] = {
        {" --audiogram 250:10,8000:10 --right-audiogram 250:40,8000:40", loss(mild, 2.0 / 3.0, {}),
         loss(severe, 2.0 / 3.0, {}), "audiogram 250:10,8000:10" + third, "audiogram 250:40,8000:40" + third},
        {" --right-ihc-loss 1000:20", {}, loss({}, 2.0 / 3.0, {{1000}, {20}}), "-", "ihc 1000:20"},
        {" --audiogram 250:10,8000:10", loss(mild, 2.0 / 3.0, {}), loss(mild, 2.0 / 3.0, {}),
         "audiogram 250:10,8000:10" + third, "-"},
        {" --audiogram 250:10,8000:10 --right-audiogram 250:10,8000:10 --right-ohc-fraction 0.5",
         loss(mild, 2.0 / 3.0, {}), loss(mild, 0.5, {}), "audiogram 250:10,8000:10" + third,
         "audiogram 250:10,8000:10 ohcFraction 0.5"},
        // A normal right ear beside an impaired left one, said in words; beside a normal
        // left one it is both ears', and nothing is recorded.
        {" --audiogram 250:10,8000:10 --right-audiogram normal", loss(mild, 2.0 / 3.0, {}), {},
         "audiogram 250:10,8000:10" + third, "normal"},
        {" --right-audiogram normal", {}, {}, "-", "-"},
        {" --audiogram normal --right-ihc-loss 1000:20", {}, loss({}, 2.0 / 3.0, {{1000}, {20}}), "-", "ihc 1000:20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Outcome o = runTool("population --sound " + path("stereo.wav") + " --level-db 60 --cf 1000,4000 "
                                  "--fibers 1,0,1 --bin 10" + c.options + " --quiet --output " + path("pop.mat"));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        quorvex::FrontEndSettings leftEar, rightEar;
        leftEar.levelDb = rightEar.levelDb = 60;
        leftEar.hearingLoss = c.left;
        rightEar.hearingLoss = c.right;
        const quorvex::PopulationResult expected =
            quorvex::runPopulationFromSound(left, right, sampleRate, leftEar, rightEar, s);
        EXPECT_EQ(readVar(dir / "pop.mat", "spikeTimes").values, expected.spikeTimes);
        // Only the size is compared here; the spike times above carry the exact comparison.
        EXPECT_EQ(readVar(dir / "pop.mat", "psth").values.size(), expected.psth.size());
        // The test for no values has to come first, because textVar would answer a missing
        // variable with its not-a-char sentence instead of the dash used in the table.
        const auto recorded = [&](const char* name) {
            return readVar(dir / "pop.mat", name).values.empty() ? std::string("-") : textVar(dir / "pop.mat", name);
        };
        EXPECT_EQ(recorded("hearingLoss"), c.leftText);
        EXPECT_EQ(recorded("rightHearingLoss"), c.rightText);
    }

    // Each entry brings its own source, mono, stereo or demo, because some refusals depend on it.
    // The messages are fragments, long enough to show which rule refused the run.
    const struct {
        std::string options;
        int exitCode;
        std::string message;
    } refusals[] = {
        {" --sound " + path("tones.wav") + " --level-db 60 --right-audiogram 250:10", 2,
         "--right-audiogram (and the right ear's other losses) applies to a sound of two channels"},
        {" --demo --right-ihc-loss 1000:10", 2, "--right-audiogram and the right ear's other losses apply to a sound"},
        {" --sound " + path("stereo.wav") + " --level-db 60 --right-ohc-fraction 0.5", 2,
         "--right-ohc-fraction applies to an audiogram: give it with --right-audiogram."},
        {" --sound " + path("stereo.wav") + " --level-db 60 --right-audiogram 250:10 --right-ihc-loss 250:5", 2,
         "--right-audiogram excludes --right-ohc-loss and --right-ihc-loss"},
        {" --sound " + path("stereo.wav") + " --level-db 60 --right-audiogram normal --right-ohc-fraction 0.5", 2,
         "--right-ohc-fraction applies to an audiogram of losses; --right-audiogram normal has none."},
        {" --sound " + path("stereo.wav") + " --level-db 60 --right-audiogram normal --right-ohc-loss 1000:10", 2,
         "--right-audiogram excludes --right-ohc-loss and --right-ihc-loss"},
        {" --sound " + path("stereo.wav") + " --level-db 60 --cochlea linear --right-ohc-loss 1000:10", 2,
         "needs cochlea = nonlinear"},
        {" --sound " + path("stereo.wav") + " --level-db 60 --right-audiogram " + path("none.csv"), 2,
         "--right-audiogram: "},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.options);
        const Outcome o = runTool("population" + r.options + " --cf 1000 --quiet --output " + path("no.mat"));
        EXPECT_EQ(o.exitCode, r.exitCode) << o.err;
        EXPECT_NE(o.err.find(r.message), std::string::npos) << o.err;
        // The name is used by no successful run in this test, so finding the file would mean that
        // a refused run had written it.
        EXPECT_FALSE(fs::exists(dir / "no.mat"));
    }
}

TEST_F(SoundTool, APopulationsFilesRecordTheSoundItWasMadeFrom) {
    // The cases spread the two level options over both MAT versions and a spikes-only file, so the
    // record of the sound is checked for each of these ways to write a population.
    const struct {
        std::string options;
        std::optional<double> levelDb, fullScaleDb;
    } cases[] = {
        {" --level-db 60 --species human --mat-version 5", 60, std::nullopt},
        {" --full-scale-db 94 --mat-version 7.3", std::nullopt, 94},
        {" --level-db 70 --spikes-only --mat-version 7.3", 70, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Outcome o = runTool("population --sound " + path("tones.wav") + c.options +
                                  " --cf 500,1000 --fibers 1,0,1 --quiet --output " + path("pop.mat"));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const fs::path pop = dir / "pop.mat";
        EXPECT_EQ(textVar(pop, "soundFile"), path("tones.wav"));
        // The expected species is read off the options: human if the case names it, otherwise the
        // default cat. Only one case needs it, so the table has no field for it.
        EXPECT_EQ(textVar(pop, "species"), c.options.find("human") != std::string::npos ? "human" : "cat");
        EXPECT_EQ(readVar(pop, "soundRate").values, std::vector<double>{sampleRate});
        // No level becomes an empty vector, which is how a variable absent from the file reads, so
        // one comparison serves both outcomes.
        const auto values = [](std::optional<double> v) { return v ? std::vector<double>{*v} : std::vector<double>{}; };
        EXPECT_EQ(readVar(pop, "levelDb").values, values(c.levelDb));
        EXPECT_EQ(readVar(pop, "fullScaleDb").values, values(c.fullScaleDb));
        EXPECT_EQ(readVar(pop, "cfs").values, (std::vector<double>{500, 1000}));  // the run's own, as before
    }
}

// An impaired ear from the tool is the front end's with that hearing loss, one fibre and
// population alike, from FREQ:DB pairs or an audiogram file, and its files record it.
TEST_F(SoundTool, AHearingLossGivesTheImpairedEarsDriveAndIsRecorded) {
    // The file tries what a spreadsheet may leave: a heading, Windows line ends and a blank line.
    // It must give the same curve as the pairs 250:10,4000:50. The temporary stream closes at the
    // end of the statement, before the tool reads the file.
    std::ofstream(dir / "audiogram.csv") << "frequency,dB\r\n250,10\r\n\r\n4000,50\r\n";
    quorvex::FrontEndSettings frontEnd;
    frontEnd.levelDb = 65;
    // The losses are filled in by position: audiogram, outer-hair-cell fraction, outer-hair-cell
    // curve, inner-hair-cell curve. The recorded text gives the curve itself, never the audiogram
    // file's name, and leaves out the fraction where no audiogram uses it.
    const struct {
        std::string options;
        quorvex::HearingLoss loss;
        std::string text;
    } cases[] = {
        {"--audiogram 250:10,4000:50", {{{250, 4000}, {10, 50}}, 2.0 / 3.0, {}, {}},
         "audiogram 250:10,4000:50 ohcFraction 0.6666666666666666"},
        {"--audiogram " + path("audiogram.csv") + " --ohc-fraction 0.25", {{{250, 4000}, {10, 50}}, 0.25, {}, {}},
         "audiogram 250:10,4000:50 ohcFraction 0.25"},
        {"--ohc-loss 1000:20 --ihc-loss 500:5,3000:15", {{}, 2.0 / 3.0, {{1000}, {20}}, {{500, 3000}, {5, 15}}},
         "ohc 1000:20 ihc 500:5,3000:15"},
    };
    const double cf = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        frontEnd.hearingLoss = c.loss;
        for (const char* output : {"r.mat", "r.csv"}) {
            const Outcome o = runTool("--sound " + path("tones.wav") + " --level-db 65 --cf 1000 " + c.options +
                                      " --quiet --output " + path(output));
            ASSERT_EQ(o.exitCode, 0) << o.err;
        }
        const std::vector<double> px = quorvex::innerHairCellPotential(readSound(dir / "tones.wav"), sampleRate, {&cf, 1},
                                                                       frontEnd);
        // Only the CF is set: the command gives no class, seed or repetitions, so both sides run
        // on the same defaults.
        quorvex::FiberSettings s;
        s.cf = cf;
        EXPECT_EQ(readVar(dir / "r.mat", "meanRate").values, quorvex::runFiber(px, s).meanRate);
        EXPECT_EQ(textVar(dir / "r.mat", "hearingLoss"), c.text);
        // The texts hold commas in all three cases, hence the quotes around the CSV field.
        EXPECT_NE(readFile(dir / "r_parameters.csv").find("\nhearingLoss,\"" + c.text + "\"\n"), std::string::npos)
            << readFile(dir / "r_parameters.csv");
        // One fibre of the third class matches the single fibre's default class, so the drive px
        // and the settings s serve for both commands once the seed is taken over from the file.
        const Outcome o = runTool("population --sound " + path("tones.wav") + " --level-db 65 --cf 1000 --fibers 0,0,1 " +
                                  c.options + " --quiet --output " + path("pop.mat"));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(textVar(dir / "pop.mat", "hearingLoss"), c.text);
        // The population's one fibre, with the seed the seed rule gave it.
        s.seed = static_cast<std::uint32_t>(readVar(dir / "pop.mat", "seed").values.at(0));
        // With one fibre, storage by row and by column coincide, so the file's values compare
        // directly with the fibre's.
        EXPECT_EQ(readVar(dir / "pop.mat", "meanRate").values, quorvex::runFiber(px, s).meanRate);
    }
    // A normal ear records none.
    ASSERT_EQ(runTool("--sound " + path("tones.wav") + " --level-db 65 --cf 1000 --quiet --output " + path("n.mat"))
                  .exitCode,
              0);
    EXPECT_EQ(readVar(dir / "n.mat", "hearingLoss").type, MAT_C_EMPTY);
}

TEST_F(SoundTool, HearingLossesTheFrontEndCannotRunAreRefusedBeforeTheSoundIsRead) {
    std::ofstream(dir / "bad.csv") << "250,10\n4000,x\n";
    std::ofstream(dir / "empty.csv") << "frequency,dB\n";
    // The sound and its level are valid, so each refusal below comes from the hearing loss.
    const std::string run = "--sound " + path("tones.wav") + " --level-db 60 --cf 1000 ";
    // Several cases sit just past a limit: 70 Hz under the lowest frequency of 80 Hz, 121 dB over
    // the inner hair cells' 120 dB, and a repeated 250 Hz where the frequencies must strictly
    // ascend.
    const struct {
        std::string arguments, says;
    } cases[] = {
        {"--audiogram 4000:50,250:10", "audiogram: frequencies must ascend, each given once (250 Hz follows 4000 Hz)."},
        {"--audiogram 250:10,250:20", "(250 Hz follows 250 Hz)"},
        {"--audiogram 70:10", "audiogram: frequency 70 Hz must be between 80 Hz and 40 kHz."},
        {"--audiogram 250:-5", "audiogram at 250 Hz (= -5 dB) must be 0 dB or more."},
        {"--audiogram 4000:500", "audiogram at 4000 Hz (= 500 dB) must be between 0 dB and"},
        {"--ohc-loss 4000:90", "outer-hair-cell loss at 4000 Hz (= 90 dB) must be between 0 dB and"},
        {"--ihc-loss 4000:121", "inner-hair-cell loss at 4000 Hz (= 121 dB) must be between 0 dB and 120.0 dB"},
        {"--audiogram 250:10 --ohc-fraction 1.5", "--ohc-fraction (= 1.5) must be between 0 and 1."},
        {"--audiogram 250:10 --ohc-fraction most", "is not a decimal number"},
        {"--ohc-fraction 0.5", "--ohc-fraction applies to an audiogram: give it with --audiogram."},
        {"--audiogram 250:10 --ihc-loss 250:5", "--audiogram excludes --ohc-loss and --ihc-loss"},
        {"--audiogram 250:10 --cochlea linear", "an outer-hair-cell loss needs cochlea = nonlinear"},
        {"--audiogram 250:ten", "--audiogram must be FREQ:DB pairs separated by commas"},
        {"--audiogram " + path("bad.csv"), path("bad.csv") + " line 2 ('4000,x') is not FREQ,DB"},
        {"--audiogram " + path("empty.csv"), path("empty.csv") + " holds no FREQ,DB lines."},
        {"--audiogram " + path("missing.csv"), "is neither FREQ:DB pairs (such as 250:10,4000:50) nor a regular file"},
    };
    for (const auto& c : cases) {
        // Each case runs under both commands, the empty prefix being the single fibre, and must be
        // refused in the same words and with the same status.
        for (const std::string& command : {std::string(), std::string("population ")}) {
            const Outcome o = runTool(command + run + c.arguments + " --quiet --output " + path("x.mat"));
            EXPECT_EQ(o.exitCode, 2) << command << c.arguments << "\n" << o.err;
            EXPECT_NE(o.err.find(c.says), std::string::npos) << command << c.arguments << "\n" << o.err;
            EXPECT_FALSE(fs::exists(dir / "x.mat")) << c.arguments;
        }
    }
    // Without a sound there is no ear to impair.
    EXPECT_NE(runTool("--demo --audiogram 250:10").err.find("--audiogram applies to a sound"), std::string::npos);
    // The linear cochlea takes an audiogram put wholly on the inner hair cells.
    EXPECT_EQ(runTool(run + "--cochlea linear --audiogram 250:10 --ohc-fraction 0 --quiet").exitCode, 0);
}

// The sound at 16 kHz drives no CF above 8 kHz: both commands warn, naming them, and run.
TEST_F(SoundTool, CfsAboveTheSoundsNyquistFrequencyAreWarnedOf) {
    const std::string wav = path("tones.wav");
    // The start and the figures are common to both commands. What follows depends on the CFs: one
    // is named by its value, several by their count and range.
    const std::string warning = "warning: the sound, sampled at 16000 Hz, holds nothing above its Nyquist frequency "
                                "of 8000 Hz: ";
    // The last two cases stand on the boundary: a CF of exactly 8000 Hz is not above the Nyquist
    // frequency and must bring no warning.
    const struct {
        std::string arguments;
        std::string says;  // empty: no warning
    } cases[] = {
        {"--sound " + wav + " --level-db 60 --cf 9000", "quorvex-synapse: " + warning + "the CF 9000 Hz is above it"},
        {"population --sound " + wav + " --level-db 60 --cf 1000,9000,12000 --fibers 0,0,1",
         "quorvex-synapse population: " + warning + "2 of the 3 CFs, 9000 to 12000 Hz, are above it"},
        {"--sound " + wav + " --level-db 60 --cf 8000", ""},
        {"population --sound " + wav + " --level-db 60 --cf 1000,8000 --fibers 0,0,1", ""},
    };
    for (const auto& c : cases) {
        // --quiet is given, yet the warning must still appear, and the status stays 0 because the
        // run goes ahead.
        const Outcome o = runTool(c.arguments + " --quiet");
        EXPECT_EQ(o.exitCode, 0) << c.arguments << "\n" << o.err;
        if (c.says.empty()) {
            // The looser search for one word catches a warning in any wording, where the full text
            // would miss one that had changed.
            EXPECT_EQ(o.err.find("Nyquist"), std::string::npos) << c.arguments << "\n" << o.err;
        } else {
            EXPECT_NE(o.err.find(c.says), std::string::npos) << c.arguments << "\n" << o.err;
            EXPECT_NE(o.err.find("[quorvex:sound:cfAboveNyquist]"), std::string::npos) << o.err;
        }
    }
}

// The FLAC file at `path` with its STREAMINFO block claiming 2^36 - 1 samples, the most
// its 36-bit field states: a header no memory could run, over the few samples it holds.
void claimTheMostSamples(const fs::path& path) {
    std::string bytes = readFile(path);
    // The marker confirms that the byte offsets below apply. On a mismatch the helper returns
    // before it changes the file.
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    // After "fLaC" and the block's 4-byte header: 10 bytes of block and frame sizes, then
    // 20 bits of rate, 3 of channels, 5 of bits per sample and 36 of samples.
    constexpr std::size_t samplesAt = 8 + 10 + 3;
    // The 20 + 3 + 5 bits before the count fill three and a half bytes, so it begins in the lower
    // half of byte 21. The OR sets those four bits and keeps the upper half, which still belongs
    // to the bits per sample.
    bytes[samplesAt] = static_cast<char>(bytes[samplesAt] | 0x0F);
    // Four whole bytes add 32 bits to the 4 above and complete the 36, for a count of 68719476735.
    for (std::size_t i = 1; i <= 4; ++i) bytes[samplesAt + i] = static_cast<char>(0xFF);
    // Opening the stream truncates the file, and the temporary closes at the end of the statement,
    // so the caller finds the changed file complete.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(SoundTool, AHeaderNoRunCouldUseIsRefusedBeforeTheSoundIsRead) {
    // A header that says 1 Hz, over a few samples (a run would bring them up to the
    // model's rate by a factor of 100 000).
    writeSound(dir / "rate1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, twoTones(), 1);
    writeSound(dir / "long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, twoTones());
    claimTheMostSamples(dir / "long.flac");
    const std::string rate1 = path("rate1.wav"), flac = path("long.flac");
    // The limit of 160 Hz is twice the lowest CF of 80 Hz: below it a sound has nothing that any
    // CF could respond to. At 1 Hz the Nyquist frequency is 0.5 Hz.
    const std::string slow = ": the sound's sample rate, 1 Hz, is below 160 Hz: it holds nothing above its Nyquist "
                             "frequency of 0.5 Hz, below 80 Hz, the lowest CF there is";
    // The drive lengths follow from the claimed count: 68719476735 * 100000 / 16000 =
    // 429496729593.75, rounded up to 429496729594, and twice that, 858993459188, for two
    // repetitions. The low rate is a usage error with status 2; the memory refusal and the damaged
    // file give 1.
    const struct {
        std::string arguments;
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {"--sound " + rate1 + " --full-scale-db 100 --cf 1000", 2, {"quorvex-synapse: " + rate1 + slow}},
        {"population --sound " + rate1 + " --full-scale-db 100 --cf 1000,2000", 2,
         {"quorvex-synapse population: " + rate1 + slow}},
        // 2^36 - 1 samples at 16 kHz: the estimate from the header refuses the run (had
        // the sound been read, its 480 samples would be refused as a damaged file).
        {"--sound " + flac + " --full-scale-db 100 --cf 1000", 1,
         {"quorvex-synapse: the run needs about 23 TB of memory at its peak, more than the ",
          "the model's call on a drive of 429496729594 samples", "Give a shorter sound, or run anyway with "
          "--skip-memory-check.\n"}},
        {"--sound " + flac + " --full-scale-db 100 --cf 1000 --repeat 2", 1,
         {"a drive of 858993459188 samples", "Give a shorter sound or fewer repetitions (--repeat), or run anyway"}},
        {"population --sound " + flac + " --full-scale-db 100 --cf 1000 --output " + path("long.mat"), 1,
         {"quorvex-synapse population: the run needs about ", "(3 fibres of 429496729594 bins)",
          "Stream the result to a file as it is made (--output NAME.nc), or make it smaller with a shorter sound, "
          "fewer CFs (--cf, --cf-range), wider bins (--bin)"}},
        // Without the check, the file is read and found to hold less than it claims.
        {"--sound " + flac + " --full-scale-db 100 --cf 1000 --skip-memory-check", 1,
         {"it claims 68719476735 samples but 480 could be read"}},
        {"population --sound " + flac + " --full-scale-db 100 --cf 1000 --skip-memory-check", 1,
         {"it claims 68719476735 samples but 480 could be read"}},
    };
    for (const auto& c : cases) {
        const Outcome o = runTool(c.arguments + " --quiet");
        EXPECT_EQ(o.exitCode, c.status) << c.arguments << "\n" << o.err;
        // The message is checked in pieces because the text between them, such as the memory the
        // machine has, differs from one machine to another.
        for (const std::string& part : c.says) EXPECT_NE(o.err.find(part), std::string::npos) << c.arguments << "\n" << o.err;
        EXPECT_EQ(o.out, "") << c.arguments;
    }
    // The population command named this file as its output; a run refused by the estimate must not
    // have created it.
    EXPECT_FALSE(fs::exists(dir / "long.mat"));
}

TEST_F(SoundTool, BadSoundsAreRefusedWithAMessageAndTheirStatus) {
    const std::string wav = path("tones.wav"), csv = path("tones.csv");
    // A hard link is the same file under a second name, so comparing names would not reveal it.
    // The run has to notice that its output is the sound itself, or writing the result would
    // destroy the sound.
    fs::create_hard_link(wav, dir / "tones-too.mat");  // the sound under a name a population writes
    // Status 2 covers options that are wrong or do not fit together and sounds whose contents
    // cannot be used. Status 1 covers files: one that is missing, a directory, a sound given to
    // --input, or an output that is the sound. The case for one.wav sets a period of 1e-4 s,
    // longer than the 62.5 microseconds its single sample lasts.
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {"--sound " + wav, 2, "is not calibrated"},
        {"population --sound " + wav + " --cf 1000", 2, "is not calibrated"},
        {"--sound " + wav + " --level-db 141", 2, "--level-db (= 141) must be between -20 and 140 dB SPL."},
        {"--sound " + wav + " --level-db -21", 2, "--level-db (= -21) must be between -20 and 140 dB SPL."},
        {"population --sound " + wav + " --level-db 150 --cf 1000", 2, "--level-db (= 150) must be"},
        {"--sound " + path("nan.wav") + " --level-db 60", 2, path("nan.wav") + ": "},
        {"population --sound " + path("nan.wav") + " --level-db 60 --cf 1000", 2, "42"},
        {"--sound " + path("silent.wav") + " --level-db 60", 2, path("silent.wav") + ": "},
        {"--sound " + path("one.wav") + " --level-db 60 --sample-period 1e-4", 2, path("one.wav") + ": "},
        {"--sound " + csv, 2, "without a rate: give its rate with --sound-rate"},
        {"--sound " + csv + " --sound-rate 0", 2, "--sound-rate (= 0) must be a positive, finite rate in Hz."},
        {"--sound " + csv + " --sound-rate -16000", 2, "--sound-rate (= -16000) must be"},
        {"population --sound " + csv + " --sound-rate 100 --cf 1000", 2,
         "the sound's sample rate, 100 Hz, is below 160 Hz"},
        {"--sound " + csv + " --sound-rate 16000 --full-scale-db 100", 2, "--full-scale-db does not apply"},
        {"--sound " + wav + " --sound-rate 16000 --level-db 60", 2, "--sound-rate does not apply"},
        {"--sound " + wav + " --level-db 60 --full-scale-db 100", 2, "exclude each other"},
        {"--sound " + wav + " --full-scale-db 201", 2, "--full-scale-db"},
        {"--sound " + wav + " --level-db loud", 2, "is not a decimal number"},
        {"--sound " + wav + " --level-db 60 --species dog", 2, "is not a species: give cat or human"},
        {"--sound " + wav + " --level-db 60 --nrep 2", 2, "--nrep does not apply to a sound"},
        {"--sound " + wav + " --level-db 60 --input " + csv, 2, "exclude each other"},
        {"--demo --level-db 60", 2, "--level-db applies to a sound"},
        {"population --sound " + wav + " --level-db 60", 2, "give the CFs with --cf or --cf-range"},
        {"--sound " + path("missing.wav") + " --level-db 60", 1, "cannot be opened for reading"},
        {"--sound - --level-db 60", 2, "--sound -: the sound is read from a file, not from standard input"},
        {"population --sound - --sound-rate 44100 --cf 1000", 2, "not from standard input"},
        {"--sound " + dir.string() + " --level-db 60", 1, "is a directory, not a sound file"},
        {"--input " + wav, 1, "is a sound file (WAV"},
        // A sound given as the output too is named a sound.
        {"--sound " + csv + " --sound-rate 16000 --output " + csv, 1,
         csv + "; writing the result there would destroy the sound. Choose another output name."},
        {"population --sound " + wav + " --level-db 60 --cf 1000 --output " + path("tones-too.mat"), 1,
         wav + "; writing the result there would destroy the sound."},
    };
    for (const auto& c : cases) {
        const Outcome o = runTool(c.arguments + " --quiet");
        EXPECT_EQ(o.exitCode, c.status) << c.arguments << "\n" << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.arguments << "\n" << o.err;
        // A refusal belongs on the error stream alone, so that a script reading standard output
        // never takes part of a message for a result.
        EXPECT_EQ(o.out, "") << c.arguments;
    }
}

}  // namespace
