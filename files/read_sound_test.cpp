// quorvex::readSound, the C++ API's sound file: the samples and rate of a libsndfile
// format whatever the file's name, in fractions of full scale or calibrated to pascals,
// and its refusals as HostErrors in the library's words (no option of the tool's).
#include "files/read_sound.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sndfile.h>
#include <unistd.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class ReadSound : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorvex-read-sound-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A mono 16-bit WAV of `samples` at `rate`, written by libsndfile.
    std::string wav(const char* name, const std::vector<double>& samples, int rate = 16000) const {
        const std::string path = (dir / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (file != nullptr) {
            EXPECT_EQ(sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size())),
                      static_cast<sf_count_t>(samples.size()));
            sf_close(file);
        }
        return path;
    }
};

TEST_F(ReadSound, GivesFractionsOfFullScaleOrPascalsAtTheFilesRate) {
    // Halves and quarters of full scale are exact in 16 bits.
    const std::vector<double> halves = {0.5, -0.5, 0.25, 0};
    // A MAT name does not make it a MAT file: the API reads libsndfile's formats only.
    for (const char* name : {"tone.wav", "tone.mat"}) {
        const std::string path = wav(name, halves, 22050);
        const SoundFromFile fractions = readSound(path);
        EXPECT_EQ(fractions.samples, halves) << name;
        EXPECT_EQ(fractions.soundRate, 22050) << name;
        // At 100 dB SPL a sample value of 1 is 20 uPa x 10^5 = 2 Pa.
        const SoundFromFile pascals = readSound(path, 100);
        ASSERT_EQ(pascals.samples.size(), halves.size()) << name;
        for (std::size_t i = 0; i < halves.size(); ++i) {
            EXPECT_NEAR(pascals.samples[i], 2 * halves[i], 1e-15) << name << " sample " << i;
        }
        EXPECT_EQ(pascals.soundRate, 22050) << name;
    }
}

TEST_F(ReadSound, RefusesWhatItCannotReadOrCalibrateWithItsIdentifier) {
    const std::string sound = wav("half.wav", std::vector<double>(1600, 0.5));
    const std::string text = (dir / "notes.wav").string();
    std::ofstream(text) << "not a sound\n";
    const std::string missing = (dir / "missing.wav").string();
    const struct {
        const char* why;
        std::string path;
        std::optional<double> fullScaleDb;
        const char* identifier;
        std::string message;
    } cases[] = {
        {"a missing file", missing, std::nullopt, "quorvex:soundFile:unreadable",
         missing + ": cannot be opened for reading (No such file or directory).\n"},
        {"a folder", dir.string(), std::nullopt, "quorvex:soundFile:unreadable",
         dir.string() + ": is a directory, not a sound file.\n"},
        // Without the tool's advice of --sound-rate.
        {"text", text, std::nullopt, "quorvex:soundFile:unreadable",
         text + ": is not a sound file that libsndfile reads (Format not recognised.).\n"},
        // The calibration is checked before the file is opened.
        {"a calibration below -20 dB", missing, -20.5, "quorvex:fullScaleDb:outOfRange",
         "fullScaleDb (= -20.5) must be between -20 and 200 dB SPL.\n"},
        {"a calibration above 200 dB", missing, 200.25, "quorvex:fullScaleDb:outOfRange",
         "fullScaleDb (= 200.25) must be between -20 and 200 dB SPL.\n"},
        {"no calibration at all", missing, std::numeric_limits<double>::quiet_NaN(), "quorvex:fullScaleDb:outOfRange",
         "fullScaleDb (= NaN) must be between -20 and 200 dB SPL.\n"},
        // RMS 0.5 at 150 dB SPL is 144 dB SPL: 4 dB too loud.
        {"a sound put above 140 dB SPL", sound, 150, "quorvex:fullScaleDb:tooLoud",
         sound + ": fullScaleDb (= 150) puts the sound at 144.0 dB SPL RMS, above the 140 dB SPL a sound may "
                 "reach; its samples allow fullScaleDb from -20 to 146.0.\n"},
    };
    for (const auto& c : cases) {
        try {
            readSound(c.path, c.fullScaleDb);
            ADD_FAILURE() << c.why << " was read";
        } catch (const HostError& error) {
            EXPECT_EQ(error.identifier(), c.identifier) << c.why;
            EXPECT_EQ(error.what(), c.message) << c.why;
        }
    }
}

TEST_F(ReadSound, ShowsItsHeaderBeforeReadingAndWhatTheLookThrowsLeavesItUnread) {
    const std::string sound = wav("tone.wav", std::vector<double>(1600, 0.25), 22050);
    std::vector<SoundFileHeader> seen;
    const SoundFromFile read = readSound(sound, std::nullopt, [&seen](const SoundFileHeader& h) { seen.push_back(h); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].soundRate, 22050);
    EXPECT_EQ(seen[0].frames, 1600u);
    EXPECT_EQ(read.samples.size(), 1600u);
    // What the look throws is what the caller catches, not a refusal of the file.
    struct TooLong {
        std::uint64_t frames;
    };
    try {
        readSound(sound, 100, [](const SoundFileHeader& h) { throw TooLong{h.frames}; });
        ADD_FAILURE() << "read whole";
    } catch (const TooLong& refused) {
        EXPECT_EQ(refused.frames, 1600u);
    }
}

}  // namespace
}  // namespace quorvex
