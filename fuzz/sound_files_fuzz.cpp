// libFuzzer target over the sound-file reader: the checks made before libsndfile reads a
// file (a regular file, what its header claims against the file's size) and the read
// itself, through readSoundFile as the tool and the population command call it.
//
// Each input is the whole content of a sound file, written to a scratch file whose name
// is none of the MAT and CSV names (so that libsndfile reads it) and read. A refusal
// (FileError) is a normal outcome; a crash, a sanitizer report, a leak, an allocation
// beyond the fuzzer's limit, an uncaught exception, or an accepted sound that breaks the
// reader's promise (one channel of as many samples as claimed, at least one, at a finite
// rate above 0 Hz; for a WAV data chunk that states no size, as many as the rest of the
// file holds) is a fault.
//
// Helper mode: with QUORVEX_FUZZ_WRITE_SEEDS=DIR the program writes the seed corpus into
// DIR and exits (fuzz/sound_corpus/ was written so): tiny sounds that libsndfile writes in
// the formats users bring (WAV of each encoding, FLAC, AIFF, AU, CAF, W64, Ogg Vorbis),
// and the same cut short, claiming more frames than they hold, or of two channels.
// fuzz/sound_files.dict holds the formats' chunk names and codes, for the mutations:
// libsndfile itself is not instrumented, so the fuzzer sees coverage only in our code.
// wav-list-hangs-libsndfile and rf64-list-entry-hangs-libsndfile are files this fuzzer
// found: a LIST chunk claiming 4 GB in a 157-byte WAV, and an entry claiming 4 GB in the
// LIST of a 41-byte RF64, kept libsndfile's parser reading past the end for minutes (the
// reader now walks the chunks first, sound_chunks.h); they are kept as they were found.
// wav-data-of-size-zero, found too, is a WAV whose data chunk states no size: read to
// the end of the file, it must give what libsndfile gives with the size stated.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/mat_bytes_fixture.h"
#include "files/sound_chunks.h"
#include "files/sound_files.h"
#include "fuzz/seed_files.h"

namespace {

std::string scratchBase;

using quorvex::files::fixture::bytesOf;
using quorvex::files::fixture::putU32;

// `frames` frames of a short tone in `channels` channels, written by libsndfile in
// `format` at 8 kHz; empty when libsndfile does not write that format.
std::string soundFile(int format, sf_count_t frames, int channels = 1) {
    const std::string path = scratchBase + "-seed.sound";
    std::remove(path.c_str());
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return {};
    std::vector<double> samples(static_cast<std::size_t>(frames * channels));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5 * std::sin(0.3 * static_cast<double>(i));
    const bool whole = sf_writef_double(file, samples.data(), frames) == frames;
    sf_close(file);
    std::string bytes = bytesOf(path);
    std::remove(path.c_str());
    return whole ? bytes : std::string();
}

int writeSeeds(const std::string& directory) {
    const std::string wav16 = soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 64);
    const std::string aiff = soundFile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 64);
    // A WAV's data chunk (its size at byte 40, after the 44-byte header's fmt chunk)
    // claiming a billion samples, and its RIFF size claiming 4 GB.
    std::string wavClaims = wav16, riffClaims = wav16;
    putU32(wavClaims, 40, 2000000000u);
    putU32(riffClaims, 4, 0xFFFFFFF0u);
    // A FLAC whose stream information (after "fLaC" and its block's 4-byte header) ends
    // its bytes 10 to 17 with a count of 2^36 - 1 frames.
    const std::string flac = soundFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 64);
    std::string flacClaims = flac;
    if (flacClaims.size() > 26) {
        flacClaims[21] = static_cast<char>(flacClaims[21] | 0x0F);
        flacClaims.replace(22, 4, "\xFF\xFF\xFF\xFF");
    }
    const quorvex::fuzz::SeedFile seeds[] = {
        {"wav-pcm16", wav16},
        {"wav-pcm8", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 64)},
        {"wav-pcm24", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 64)},
        {"wav-pcm32", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_32, 64)},
        {"wav-float", soundFile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 64)},
        {"wav-double", soundFile(SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 64)},
        {"wav-ulaw", soundFile(SF_FORMAT_WAV | SF_FORMAT_ULAW, 64)},
        {"wav-alaw", soundFile(SF_FORMAT_WAV | SF_FORMAT_ALAW, 64)},
        {"wav-ima-adpcm", soundFile(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 64)},
        {"wav-ms-adpcm", soundFile(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 64)},
        {"wav-gsm610", soundFile(SF_FORMAT_WAV | SF_FORMAT_GSM610, 320)},
        {"wavex-pcm16", soundFile(SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 64)},
        {"wav-stereo", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32, 2)},
        {"wav-truncated", wav16.substr(0, wav16.size() / 2)},
        {"wav-claims-frames", wavClaims},
        {"wav-claims-riff", riffClaims},
        {"flac", flac},
        {"flac-claims-frames", flacClaims},
        {"flac-pcm24", soundFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 64)},
        {"aiff", aiff},
        {"aiff-truncated", aiff.substr(0, aiff.size() / 2)},
        {"aiff-float", soundFile(SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 64)},
        {"au", soundFile(SF_FORMAT_AU | SF_FORMAT_PCM_16, 64)},
        {"caf", soundFile(SF_FORMAT_CAF | SF_FORMAT_PCM_16, 64)},
        {"ogg-vorbis", soundFile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 256)},
        {"w64", soundFile(SF_FORMAT_W64 | SF_FORMAT_PCM_16, 64)},
    };
    return quorvex::fuzz::writeSeedFiles(directory, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    scratchBase = quorvex::fuzz::scratchBase("sound");
    if (const char* directory = std::getenv("QUORVEX_FUZZ_WRITE_SEEDS")) {
        std::exit(writeSeeds(directory));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchBase + ".sound";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const quorvex::files::SoundFile sound = quorvex::files::readSoundFile(path);
        // What libsndfile's header says of the file the reader took; of a WAV data chunk
        // that states no size, what it says of the file with the size the reader read.
        std::string judged = path;
        const int fd = ::open(path.c_str(), O_RDONLY);
        const quorvex::files::ChunkWalk walk = quorvex::files::walkChunks(fd, size);
        ::close(fd);
        if (walk.openData) {
            std::string sized(reinterpret_cast<const char*>(data), size);
            const auto bytes = static_cast<std::uint32_t>(walk.openData->bytes);
            for (int i = 0; i < 4; ++i) {
                sized[walk.openData->sizeFieldAt + (walk.bigEndian ? 3 - i : i)] = static_cast<char>(bytes >> (8 * i));
            }
            judged = path + ".sized";
            std::ofstream(judged, std::ios::binary | std::ios::trunc) << sized;
        }
        SF_INFO info{};
        SNDFILE* file = sf_open(judged.c_str(), SFM_READ, &info);
        if (judged != path) std::remove(judged.c_str());
        if (file != nullptr) sf_close(file);
        if (file == nullptr || info.channels != 1 || info.frames != static_cast<sf_count_t>(sound.samples.size()) ||
            sound.samples.empty() || !sound.rate || !std::isfinite(*sound.rate) || *sound.rate <= 0 ||
            *sound.rate != info.samplerate || sound.inPascals) {
            std::fprintf(stderr,
                         "an accepted sound breaks the reader's promise: %zu samples at %g Hz; the header claims %lld "
                         "frames of %d channels at %d Hz\n",
                         sound.samples.size(), sound.rate.value_or(-1), static_cast<long long>(info.frames),
                         info.channels, info.samplerate);
            std::abort();
        }
    } catch (const quorvex::files::FileError&) {
        // A refusal: the normal end of a damaged file.
    }
    (void)quorvex::files::soundFormatOf(path);
    std::remove(path.c_str());
    return 0;
}
