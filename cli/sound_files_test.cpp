// Sound files in: the formats libsndfile reads, written here by libsndfile itself, and
// MAT and CSV sounds in pascals; files that are no sound or claim more than they hold;
// and the calibration a sound needs before the front end takes it.
#include "files/sound_files.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <matio.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/mat_bytes_fixture.h"
#include "cli/option_values.h"
#include "cli/sound_options.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;
namespace {

namespace fs = std::filesystem;

// A short chirp-like signal within full scale.
std::vector<double> testSignal(std::size_t n) {
    std::vector<double> x(n);
    // The phase is 0.001 i² radians, so it grows by 0.001 (2i + 1) from sample i to the next:
    // 0.001 at the start, 2.001 at i = 1000. The signal has no period, so a block that is dropped,
    // doubled or shifted shows as a difference in the comparisons below.
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.5 * std::sin(0.001 * static_cast<double>(i * i));
    return x;
}

// Writes `samples` (channels interleaved) with libsndfile in `format`.
void writeSound(const fs::path& path, int format, int rate, const std::vector<double>& samples, int channels = 1) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal failure here leaves this helper but not the test that called it, which goes on
    // without the file. After a failed sf_open there is no handle to ask, so sf_strerror takes
    // null for the error of the last open.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The count is in frames, a frame being one sample of every channel: 5000 samples in two
    // channels are 2500 frames. The number of samples must be a multiple of the channels, as the
    // division drops a remainder.
    ASSERT_EQ(sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels),
              static_cast<sf_count_t>(samples.size()) / channels);
    // Closing completes the header and flushes the samples, so it must come before a test reads or
    // patches the file's bytes.
    sf_close(file);
}

// A pass over the source, in blocks of `block` frames: its channels one after the other.
std::vector<double> samplesOf(const SoundSource& source, std::size_t block = 1000) {
    // Opening at each call starts a new pass from the first frame, so a test can call this again
    // on the same source. The reader itself moves on through the sound from one call to the next.
    const SoundReader reader = source.open();
    // For one channel the second buffer stays empty, and its being empty is what later tells that
    // there is no second channel to collect.
    std::vector<double> left(block), right(source.channels == 2 ? block : 0), all, second;
    for (std::size_t got; (got = reader(left, right)) > 0;) {
        // The reader returns the frames it filled; what lies beyond them in the buffer is left
        // from the block before and must not be copied.
        all.insert(all.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(got));
        if (!right.empty()) second.insert(second.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(got));
        // A short block ends the pass without another call. 5000 frames in blocks of 777 come as
        // six full blocks (4662) and one of 338, while blocks of 1000 come out even and end with a
        // call that returns 0.
        if (got < block) break;
    }
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// A directory of its own for the running test, made before it and removed after it. The process id
// and the test's name are both in the path, so tests that run at the same time in separate
// processes do not meet each other's files.
class SoundFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorvex-sound-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a directory under the same process id, and its files
        // would stand in for ones a test expects to be missing.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }

    // The message of the refusal of readSoundFile, or "" when it read the file.
    std::string refusal(const std::string& file) const {
        // FileError alone is caught: a refusal of another type escapes and fails the test, so the
        // callers also check the kind of the refusal.
        try {
            readSoundFile(file);
        } catch (const FileError& error) {
            return error.what();
        }
        return "";
    }
};

TEST_F(SoundFiles, LibsndfileFormatsAreReadAsFractionsOfFullScaleAtTheirRate) {
    const std::vector<double> x = testSignal(20000);
    // The tolerance is one step of the integer encodings (1/32768 is about 0.00003) and a little
    // over single precision's rounding for values up to 0.5. Doubles must come back bit for bit,
    // hence 0.
    const struct {
        const char* name;
        int format;
        int rate;
        double tolerance;  // of the encoding
        const char* kind;
    } cases[] = {
        {"int16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1.0 / 32768, "WAV"},
        {"int24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1.0 / 8388608, "WAV"},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1e-7, "WAV"},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000, 0, "WAV"},
        {"sound.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 32000, 1.0 / 32768, "FLAC"},
        {"sound.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1.0 / 32768, "AIFF"},
        {"sound.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 16000, 1.0 / 32768, "RF64"},
        {"sound.rifx", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 16000, 1.0 / 32768, "WAV"},
    };
    for (const auto& c : cases) {
        writeSound(dir / c.name, c.format, c.rate, x);
        const SoundFile sound = readSoundFile(path(c.name));
        // Fatal, because the loop below indexes the samples up to the length of x; the rate is
        // asserted likewise before it is dereferenced.
        ASSERT_EQ(sound.samples.size(), x.size()) << c.name;
        ASSERT_TRUE(sound.rate.has_value()) << c.name;
        EXPECT_EQ(*sound.rate, c.rate) << c.name;
        EXPECT_FALSE(sound.inPascals) << c.name;
        // The kind is searched for the name rather than compared with it, so the reader may say
        // more than the container's name.
        EXPECT_NE(sound.kind.find(c.kind), std::string::npos) << c.name << ": " << sound.kind;
        double worst = 0;
        for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::abs(sound.samples[i] - x[i]));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// A sound format's file read block by block is the file read whole, each pass again, for
// one channel or two and a data chunk that states no size; a file whose header changes
// between passes is refused.
TEST_F(SoundFiles, ASourceReadsWhatTheWholeReadReadsPassAfterPass) {
    // The same 5000 values make 5000 frames in the one-channel file and 2500 in the two-channel
    // one.
    const std::vector<double> x = testSignal(5000);
    writeSound(dir / "one.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 32000, x);
    writeSound(dir / "two.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, x, 2);
    std::string streamed = fixture::bytesOf(path("two.wav"));
    const std::size_t data = streamed.find("data");
    ASSERT_NE(data, std::string::npos);
    // A chunk starts with a four-byte name and a four-byte size, so the size of the data chunk is
    // at bytes 4 to 7 after its name. Zero needs no care for byte order.
    for (int i = 0; i < 4; ++i) streamed[data + 4 + i] = 0;
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is read.
    std::ofstream(dir / "streamed.wav", std::ios::binary) << streamed;
    for (const char* name : {"one.flac", "two.wav", "streamed.wav"}) {
        SCOPED_TRACE(name);
        // The last argument admits a file of two channels; its first channel comes back in samples
        // and its second in right.
        const SoundFile whole = readSoundFile(path(name), std::nullopt, {}, {}, true);
        // Filled by the header callback, so that an empty value afterwards shows that the callback
        // was not called.
        std::optional<SoundHeader> told;
        const SoundFormatSource file = soundFileSource(path(name), [&](const SoundHeader& h) { told = h; }, true);
        ASSERT_TRUE(told);
        EXPECT_EQ(told->frames, whole.samples.size());
        EXPECT_EQ(file.source.frames, whole.samples.size());
        EXPECT_EQ(file.source.rate, *whole.rate);
        EXPECT_EQ(file.source.channels, whole.right.empty() ? 1u : 2u);
        EXPECT_EQ(file.warnings, whole.warnings);
        // The first channel and then the second, the order in which samplesOf returns them.
        std::vector<double> both = whole.samples;
        both.insert(both.end(), whole.right.begin(), whole.right.end());
        // The sizes meet different ends of a pass. The 2500 frames of the stereo files are two
        // blocks of 1000 and a rest of 500, three of 777 and a rest of 169, or one short block of
        // 70000. Each size is also one more pass over the same source.
        for (const std::size_t block : {std::size_t{1000}, std::size_t{777}, std::size_t{70000}}) {
            EXPECT_EQ(samplesOf(file.source, block), both) << "blocks of " << block;
        }
    }
    // Its header changed after the first pass: the next pass is refused.
    const SoundFormatSource file = soundFileSource(path("one.flac"));
    EXPECT_EQ(samplesOf(file.source).size(), x.size());
    // The source was made from the old header of 5000 samples. The new file has the same name,
    // format and rate and is a valid sound by itself, so the count is what gives the change away.
    writeSound(dir / "one.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 32000, testSignal(4000));
    try {
        samplesOf(file.source);
        ADD_FAILURE() << "a changed file was read";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("changed while it was read: its header now claims 4000 samples at "
                                                 "32000 Hz, not 5000 at 32000 Hz"),
                  std::string::npos)
            << error.what();
    }
    // A file of two channels is taken only where two are.
    EXPECT_THROW(soundFileSource(path("two.wav")), FileError);
}

TEST_F(SoundFiles, MatAndCsvSoundsArePascalsWithoutARate) {
    const std::vector<double> x = {0.1, -0.2, 0.25, 0.5};
    mat_t* mat = Mat_CreateVer(path("sound.mat").c_str(), nullptr, MAT_FT_MAT5);
    std::size_t dims[2] = {1, x.size()};
    // A variable other than the sound comes first in the file and holds 16000. The checks below
    // require that it is not taken for the sound and that no rate is reported from it.
    double other[1] = {16000};
    std::size_t one[2] = {1, 1};
    // The const_cast gives both tuples the same type, which a braced list in a range-for needs.
    // Nothing writes through the pointer: with 0 for its flags, Mat_VarCreate copies the values.
    for (const auto& [name, values, d] : {std::tuple{"fs", other, one}, std::tuple{"sound", const_cast<double*>(x.data()), dims}}) {
        matvar_t* var = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d, values, 0);
        Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE);
        Mat_VarFree(var);
    }
    // The file must be closed before it is read back, as the writer may still hold part of it.
    Mat_Close(mat);
    std::ofstream(dir / "sound.csv") << "0.1\n-0.2\n0.25\n0.5\n";
    for (const char* name : {"sound.mat", "sound.csv"}) {
        const SoundFile sound = readSoundFile(path(name));
        // Exact equality holds for the CSV file too, since its decimals are the literals of x and
        // parse to the same doubles.
        EXPECT_EQ(sound.samples, x) << name;
        EXPECT_FALSE(sound.rate.has_value()) << name;
        EXPECT_TRUE(sound.inPascals) << name;
    }
}

TEST_F(SoundFiles, FilesThatAreNoSoundOrClaimMoreThanTheyHoldAreRefusedByName) {
    writeSound(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, testSignal(2000), 2);
    writeSound(dir / "whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, testSignal(20000));
    const std::string whole = fixture::bytesOf(path("whole.wav"));
    // The data chunk still claims the 40000 bytes of 20000 samples while about half of them are
    // left.
    std::ofstream(dir / "cut.wav", std::ios::binary) << whole.substr(0, whole.size() / 2);
    writeSound(dir / "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, testSignal(20000));
    const std::string flac = fixture::bytesOf(path("whole.flac"));
    std::ofstream(dir / "cut.flac", std::ios::binary) << flac.substr(0, flac.size() / 2);
    writeSound(dir / "whole.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16000, testSignal(20000));
    const std::string aiff = fixture::bytesOf(path("whole.aiff"));
    std::ofstream(dir / "cut.aiff", std::ios::binary) << aiff.substr(0, aiff.size() / 2);
    // The stream information (after "fLaC" and its block's 4-byte header) ends its bytes
    // 10 to 17 with the 36-bit count of frames: 2^36 - 1 claimed, 512 GiB of samples were
    // they allocated on the header's word.
    std::string claims = flac;
    // The stream information starts at byte 8, so its bytes 10 to 17 are the file's 18 to 25. Of
    // the 36 bits, the top four are the low half of byte 21 and the other 32 are bytes 22 to 25.
    // The high half of byte 21 belongs to another field and is kept by the OR.
    claims[21] = static_cast<char>(claims[21] | 0x0F);
    claims.replace(22, 4, "\xFF\xFF\xFF\xFF");
    std::ofstream(dir / "claims.flac", std::ios::binary) << claims;
    // CSV text under a sound format's name: it must be refused as a sound file, not read as
    // pascals.
    std::ofstream(dir / "text.wav") << "0.1,0.2\n";
    std::ofstream(dir / "empty.wav");
    fs::create_directories(dir / "folder.wav");
    // Opening a pipe for reading waits for a writer, and none comes here. The refusal must
    // therefore rest on the file's type before any blocking open, or the test would hang.
    ASSERT_EQ(::mkfifo(path("fifo.wav").c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"stereo.wav", "holds 2 channels; give a sound of one channel"},
        {"cut.wav", "is a truncated or damaged sound file"},
        {"cut.flac", "is a truncated or damaged sound file"},
        {"cut.aiff", "is a truncated or damaged sound file: its SSND chunk at byte "},
        {"claims.flac", "is a truncated or damaged sound file: it claims 68719476735 samples but 20000"},
        {"text.wav", "is not a sound file that libsndfile reads"},
        {"empty.wav", "is empty"},
        {"folder.wav", "is a directory, not a sound file"},
        {"fifo.wav", "is not a regular file"},
        {"missing.wav", "cannot be opened for reading (No such file or directory)"},
    };
    for (const auto& c : cases) {
        const std::string said = refusal(path(c.name));
        // rfind with position 0 looks at the start of the text alone, so this checks that the
        // message begins with the file's path. It also fails when the file was read, since refusal
        // then returns no message.
        EXPECT_EQ(said.rfind(path(c.name) + ": ", 0), 0u) << c.name << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    }
    // The format query answers with an empty optional for a file that is no sound, the pipe
    // included, where the reader throws.
    EXPECT_EQ(soundFormatOf(path("whole.wav")).value_or("").find("WAV"), 0u);
    EXPECT_FALSE(soundFormatOf(path("text.wav")).has_value());
    EXPECT_FALSE(soundFormatOf(path("fifo.wav")).has_value());
}

// The refusal of a stereo file names a command that makes it a sound the tool reads: its
// first channel.
TEST_F(SoundFiles, TheStereoRefusalsCommandGivesItsFirstChannel) {
    // 4000 interleaved values are 2000 frames: even indices are the first channel, odd ones the
    // second.
    std::vector<double> stereo = testSignal(4000);
    // A constant that differs from the first channel, so a command that mixed the two or took the
    // second would fail the comparison below.
    for (std::size_t i = 1; i < stereo.size(); i += 2) stereo[i] = 0.25;  // the second channel, steady
    writeSound(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, stereo, 2);
    const std::string said = refusal(path("stereo.wav"));
    const std::string command = "sox IN OUT remix 1";
    ASSERT_NE(said.find(command), std::string::npos) << said;
    // Without sox the test fails rather than being skipped, as the advice in the message would go
    // unchecked.
    ASSERT_EQ(std::system("command -v sox > /dev/null"), 0) << "sox (tools/debian-packages.txt) is not installed";
    // The single quotes carry spaces through the shell, so the temporary directory's path may hold
    // spaces but no single quote.
    ASSERT_EQ(std::system(("sox '" + path("stereo.wav") + "' '" + path("mono.wav") + "' remix 1").c_str()), 0);
    const SoundFile mono = readSoundFile(path("mono.wav"));
    ASSERT_EQ(mono.samples.size(), stereo.size() / 2);
    for (std::size_t i = 0; i < mono.samples.size(); ++i) {
        ASSERT_NEAR(mono.samples[i], stereo[2 * i], 1e-7) << "frame " << i;
    }
}

// A chunk that claims more than the file holds, or a LIST chunk's entry more than the
// LIST, is refused before libsndfile parses it: found.wav (157 bytes) and found.rf64
// (41 bytes), found by fuzz/sound_files_fuzz, kept libsndfile's parser reading past
// their end for minutes. A WAV file with a LIST chunk that fits is read.
TEST_F(SoundFiles, ChunksThatClaimMoreThanTheirFileOrListAreRefusedBeforeLibsndfileParsesThem) {
    // Written by hand and not with writeSound, because the title has to be set between opening the
    // file and writing its samples. The title is what makes libsndfile add the LIST chunk that is
    // patched below.
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path("titled.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_set_string(out, SF_STR_TITLE, "two tones"), 0);
    const std::vector<double> x = testSignal(1000);
    ASSERT_EQ(sf_writef_double(out, x.data(), 1000), 1000);
    sf_close(out);
    // The file is readable before it is patched, so the refusals below come from the patched
    // bytes.
    EXPECT_EQ(readSoundFile(path("titled.wav")).samples.size(), x.size());

    const std::string titled = fixture::bytesOf(path("titled.wav"));
    const std::size_t list = titled.find("LIST");
    ASSERT_NE(list, std::string::npos);
    ASSERT_EQ(titled.compare(list + 8, 4, "INFO"), 0);
    // Each call patches a fresh copy of the intact file, low byte first as WAV has it: 0xFF026174
    // is written as 74 61 02 FF.
    const auto withU32 = [&](std::size_t at, std::uint32_t value) {
        std::string bytes = titled;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    // Byte 4 of the chunk is its own size. The value is 4278346100, the same claim that found.wav
    // makes.
    std::ofstream(dir / "list-claims.wav", std::ios::binary) << withU32(list + 4, 0xFF026174u);
    // The LIST chunk has its name, its size and "INFO" in its first 12 bytes; the first entry's
    // name follows at 12 and the entry's size at 16. The LIST chunk's own size is left right, so
    // the entry alone breaks out of it.
    std::ofstream(dir / "entry-claims.wav", std::ios::binary) << withU32(list + 16, 0xFFFF0000u);
    for (const auto& [found, name] : {std::pair{"wav-list-hangs-libsndfile", "found.wav"},
                                      std::pair{"rf64-list-entry-hangs-libsndfile", "found.rf64"}}) {
        std::ifstream in(std::string(QUORVEX_SOUND_CORPUS) + "/" + found, std::ios::binary);
        ASSERT_TRUE(in) << "the fuzzer's file " << found << " is missing from fuzz/sound_corpus";
        std::ofstream(dir / name, std::ios::binary) << in.rdbuf();
    }
    // In found.wav the chunk at byte 52 has an 8-byte header, so 157 - 60 = 97 bytes are left for
    // it. In found.rf64 the claim of 4294967288 and the entry's 8-byte header add up to 2^32,
    // which is 0 in 32 bits: a bounds check that adds in 32 bits would let it through.
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"list-claims.wav", "past the end of the file"},
        {"entry-claims.wav", "entry at byte"},
        {"found.wav", "its LIST chunk at byte 52 claims 4278346100 bytes, past the end of the file (97 bytes on)"},
        {"found.rf64", "entry at byte 20 claims 4294967288 bytes, past the end of the LIST chunk around it"},
    };
    for (const auto& c : cases) {
        const std::string said = refusal(path(c.name));
        EXPECT_EQ(said.rfind(path(c.name) + ": is a truncated or damaged sound file: ", 0), 0u) << c.name << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
        // The format query has to stop at these files as well, since it too would hand them to
        // libsndfile.
        EXPECT_FALSE(soundFormatOf(path(c.name)).has_value()) << c.name;
    }
}

// The bytes of a file of `format` that libsndfile writes, and the byte its chunk `name` starts at.
struct Written {
    std::string bytes;
    // npos when the chunk was not found, so the tests assert on it before they use it as an index.
    std::size_t at;
};

TEST_F(SoundFiles, HeadersThatClaimMoreFramesThanTheDataHoldAreRefusedAsDamaged) {
    const std::vector<double> x = testSignal(1000);
    const auto written = [&](const char* name, int format, const char* chunk) {
        writeSound(dir / name, format, 16000, x);
        Written w{fixture::bytesOf(path(name)), 0};
        w.at = w.bytes.find(chunk);
        return w;
    };
    // AIFF: COMM's frame count (big-endian, 10 bytes on); RF64: ds64's (24 bytes on).
    Written aiff = written("comm.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "COMM");
    // Asserted here and not in the lambda, because a fatal assertion returns without a value and
    // the lambda returns one.
    ASSERT_NE(aiff.at, std::string::npos);
    // The frame count follows the chunk's 8-byte header and a 2-byte channel count. High byte
    // first, 7F FF FF FF is 2147483647, the largest count that is still positive in a signed
    // 32-bit number.
    for (int i = 0; i < 4; ++i) aiff.bytes[aiff.at + 10 + i] = static_cast<char>(i == 0 ? 0x7F : 0xFF);
    Written rf64 = written("ds64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "ds64");
    ASSERT_NE(rf64.at, std::string::npos);
    // At two bytes a frame, 2^62 frames are 2^63 bytes, one more than a signed 64-bit number
    // holds. A check that multiplies the claim in that type overflows, so this case guards how the
    // comparison is made.
    const std::uint64_t frames = std::uint64_t{1} << 62;
    for (int i = 0; i < 8; ++i) rf64.bytes[rf64.at + 24 + i] = static_cast<char>((frames >> (8 * i)) & 0xFF);
    const struct {
        const char* name;
        const Written& file;
        std::string says;
    } cases[] = {
        {"comm.aiff", aiff,
         "its COMM chunk at byte " + std::to_string(aiff.at) +
             " claims 2147483647 frames, more than its SSND chunk's 2000 bytes of samples hold."},
        {"ds64.wav", rf64,
         "its ds64 chunk at byte " + std::to_string(rf64.at) +
             " claims 4611686018427387904 frames, more than its data chunk's 2000 bytes hold."},
    };
    for (const auto& c : cases) {
        // The patched bytes replace the good file of the same name.
        std::ofstream(dir / c.name, std::ios::binary) << c.file.bytes;
        // The whole message is compared, with the 2000 bytes that 1000 frames of 16 bits take.
        EXPECT_EQ(refusal(path(c.name)), path(c.name) + ": is a truncated or damaged sound file: " + c.says);
    }
}

TEST_F(SoundFiles, AWavDataChunkThatStatesNoSizeIsReadToTheEndWithAWarning) {
    const std::vector<double> x = testSignal(1000);
    writeSound(dir / "whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, x);
    const SoundFile whole = readSoundFile(path("whole.wav"));
    // The intact file gives no warning, so the one expected below comes from the size alone.
    EXPECT_TRUE(whole.warnings.empty());
    const std::string bytes = fixture::bytesOf(path("whole.wav"));
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    // Reading to the end of the file gives the right samples just when nothing follows the data
    // chunk; a later chunk would be read as sound.
    ASSERT_EQ(data + 8 + 2000, bytes.size()) << "the data chunk is the last";
    const auto withSize = [&](std::uint32_t size) {
        std::string b = bytes;
        for (int i = 0; i < 4; ++i) b[data + 4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        return b;
    };
    for (const auto& [stated, shown] : {std::pair{0u, "0"}, std::pair{0xFFFFFFFFu, "0xFFFFFFFF"}}) {
        SCOPED_TRACE(shown);
        std::ofstream(dir / "streamed.wav", std::ios::binary) << withSize(stated);
        const SoundFile read = readSoundFile(path("streamed.wav"));
        EXPECT_EQ(read.samples, whole.samples);
        EXPECT_EQ(read.rate, whole.rate);
        // Exactly one warning is allowed, and it shows the stated size in the form paired with it
        // above.
        EXPECT_EQ(read.warnings, std::vector<std::string>{"its data chunk at byte " + std::to_string(data) +
                                                           " states no size (" + shown +
                                                           ", as a writer that streams leaves it): its samples are "
                                                           "read to the end of the file, 2000 bytes"});
    }
    // A size that falls short makes the samples after it a chunk's header: named by its
    // bytes, as they are no name.
    std::ofstream(dir / "short.wav", std::ios::binary) << withSize(4);
    // A size of 4 covers two samples, so the next chunk header is looked for at 8 + 4 = 12 bytes
    // after the name. Samples 2 and 3 then stand for its name and samples 4 and 5 for its size,
    // close to 27 million bytes.
    const std::string header = bytes.substr(data + 12, 8);
    std::string hex = "0x";
    // The name's bytes are shown in file order, high digit first. The cast to unsigned char keeps
    // a negative char from giving a negative index.
    for (int i = 0; i < 4; ++i) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[static_cast<unsigned char>(header[i]) >> 4];
        hex += digits[static_cast<unsigned char>(header[i]) & 15];
    }
    // The size is put together low byte first. The last byte is widened to 32 unsigned bits before
    // its shift, since shifting an int by 24 could reach the sign bit.
    const std::uint32_t claimed = static_cast<unsigned char>(header[4]) | static_cast<unsigned char>(header[5]) << 8 |
                                  static_cast<unsigned char>(header[6]) << 16 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(header[7])) << 24;
    // Of the 2000 bytes, 4 are the shortened data and 8 the false header, which leaves 1988.
    EXPECT_EQ(refusal(path("short.wav")), path("short.wav") + ": is a truncated or damaged sound file: its " + hex +
                                               " chunk at byte " + std::to_string(data + 12) + " claims " +
                                               std::to_string(claimed) + " bytes, past the end of the file (" +
                                               std::to_string(2000 - 4 - 8) + " bytes on).");
}

TEST_F(SoundFiles, ASoundIsCalibratedOnceAndOnlyOnce) {
    const std::vector<double> x = testSignal(4000);
    // Doubles in spite of the file's name, so the samples can be compared exactly further down.
    writeSound(dir / "float.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 16000, x);
    std::ofstream csv(dir / "pa.csv");
    for (double v : x) csv << v << "\n";
    // Closed by hand, as the stream lives to the end of the test and its buffer would otherwise
    // not be in the file when it is read. It prints six significant digits, so the length of this
    // sound is compared later and not its values.
    csv.close();

    SoundRequest wav;
    wav.path = path("float.wav");
    // A sound format's file without a level: refused, saying it is not calibrated.
    try {
        openSound(wav, std::nullopt);
        ADD_FAILURE() << "an uncalibrated sound was taken";
    } catch (const UsageError& usage) {
        EXPECT_NE(usage.message.find("is not calibrated"), std::string::npos) << usage.message;
        EXPECT_NE(usage.message.find("--level-db"), std::string::npos) << usage.message;
        EXPECT_NE(usage.message.find("--full-scale-db"), std::string::npos) << usage.message;
    }
    // A full scale of 100 dB SPL: a sample value of 1 is 2 Pa.
    wav.fullScaleDb = 100;
    // The factor is 20 uPa times 10^(100/20), which is 0.00002 × 100000 = 2.
    const SoundInput calibrated = openSound(wav, std::nullopt);
    EXPECT_EQ(calibrated.source.rate, 16000);
    const std::vector<double> pressure = samplesOf(calibrated.source);
    ASSERT_EQ(pressure.size(), x.size());
    for (std::size_t i = 0; i < x.size(); i += 97) EXPECT_NEAR(pressure[i], 2 * x[i], 1e-15);
    // With a level, the samples go to the front end as they are: it scales them.
    wav.fullScaleDb.reset();
    // The full scale was cleared first because openSound scales whenever one is set, whatever the
    // level.
    wav.levelDb = 60;
    EXPECT_EQ(samplesOf(openSound(wav, std::nullopt).source), x);

    // The rate comes from exactly one place, and pascals are not calibrated again.
    wav.rate = 16000;
    SoundRequest pa;
    pa.path = path("pa.csv");
    SoundRequest paFullScale = pa;
    paFullScale.rate = 8000;
    paFullScale.fullScaleDb = 94;
    // Each request has one thing wrong. The WAV has a level, and its --sound-rate even agrees with
    // the file's 16000 Hz but is refused all the same; the CSV with a full scale has a rate, as a
    // missing one would be refused first.
    const struct {
        const char* why;
        SoundRequest request;
        const char* says;
    } refusals[] = {
        {"a WAV with --sound-rate", wav, "--sound-rate does not apply"},
        {"a CSV without --sound-rate", pa, "without a rate: give its rate with --sound-rate"},
        {"a CSV with --full-scale-db", paFullScale, "--full-scale-db does not apply"},
    };
    for (const auto& c : refusals) {
        try {
            openSound(c.request, std::nullopt);
            ADD_FAILURE() << c.why << " was taken";
        } catch (const UsageError& usage) {
            EXPECT_NE(usage.message.find(c.says), std::string::npos) << c.why << ": " << usage.message;
        }
    }
    // Set after the table took its copy of the request, which therefore still lacks a rate.
    pa.rate = 8000;
    const SoundInput pascals = openSound(pa, std::nullopt);
    EXPECT_EQ(pascals.source.rate, 8000);
    EXPECT_EQ(samplesOf(pascals.source).size(), x.size());
}

}  // namespace
}  // namespace quorvex::cli
