// Sounds read from files: the formats of libsndfile (WAV, FLAC, AIFF, Ogg and the others
// it reads), and MAT and CSV files of sound pressure in pascals.
//
// A file is outside input. Before libsndfile sees it, the path must name a regular file
// (not a directory, a FIFO or a device) that is not empty; the file is opened once and
// libsndfile reads that open file, once the chunks of a WAV or AIFF file are known to fit
// in it (sound_chunks.h). What its header claims is then checked against what
// the file holds: one channel, a sample rate above 0, at least one frame, and for the
// uncompressed encodings (PCM, float, A-law, mu-law) no more frames than the file's bytes
// can hold. The samples are read in blocks (nothing is allocated on the header's word),
// and the read must end with exactly the frames claimed and no error of libsndfile's.
//
// A sound format's samples are fractions of digital full scale, not a pressure: such a
// file is not calibrated, and the caller must be told its level (sound_options.h). A
// MAT file (the variable `sound`, or the only numeric one) or a CSV file (csv_drive.h)
// holds pascals, and states no rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "periphery/sound_stream.h"

namespace quorvex::files {

struct SoundFile {
    std::vector<double> samples;  // one channel, in time order (of two: the first, the left)
    std::vector<double> right;    // of a file of two channels read where two are taken: the second; else empty
    std::optional<double> rate;   // Hz, as a sound format states it; empty for MAT and CSV
    bool inPascals = false;       // MAT and CSV: pascals; a sound format: fractions of full scale
    std::string kind;             // what the file is, for messages ("WAV (Microsoft), Signed 16 bit PCM")
    std::vector<std::string> warnings;  // what was read otherwise than the header says, in words
};

// What a sound format's header states, checked against the file's bytes, before any
// sample is read: a caller's check of it (the rate the model can use, the memory a run of
// that length takes) refuses a file by throwing, before the sound is read whole.
struct SoundHeader {
    double rate = 0;          // Hz
    std::uint64_t frames = 0;  // samples of each channel
    std::string kind;          // as SoundFile::kind
    unsigned channels = 1;     // 1, or 2 where two are taken
};
using SoundHeaderCheck = std::function<void(const SoundHeader&)>;

// Whether readSoundFile reads the file at `path` as pascals: a .mat, .csv or .txt name.
bool holdsPascals(const std::string& path);

// The sound of the file at `path`: a .mat name is read as MAT, a .csv or .txt name as
// CSV (`column` picks a column of a table), any other through libsndfile, whose header
// is given to `header` (when set) before its samples are read. Throws FileError naming
// the file and what is wrong.
// With `twoChannels` a sound format's file of two channels is taken too, as a left and
// a right ear (a population's); without, it is refused naming the population.
SoundFile readSoundFile(const std::string& path, std::optional<std::size_t> column = std::nullopt,
                        const Progress& progress = {}, const SoundHeaderCheck& header = {}, bool twoChannels = false);

// The sound of the file at `path` through libsndfile, whatever its name, with the same
// checks: a sound format's file, whose rate it states, in fractions of full scale. Its
// refusals say nothing of the tool's options. With `twoChannels` a file of two channels
// is taken as readSoundFile takes it. Throws FileError.
SoundFile readSoundFormatFile(const std::string& path, const Progress& progress = {},
                              const SoundHeaderCheck& header = {}, bool twoChannels = false);

// A sound format's file read block by block (periphery/sound_stream.h), never whole: the
// checks of readSoundFormatFile up to its header, which is given to `header` (when set)
// before the source is made; then each pass reads the file in order, opening it again
// after the first, and throws FileError for a file that holds fewer or more frames than
// it claims, a read error of libsndfile's, or a header changed since. Its samples are
// fractions of full scale, as readSoundFormatFile reads them.
struct SoundFormatSource {
    SoundSource source;
    std::string kind;                   // as SoundFile::kind
    std::vector<std::string> warnings;  // as SoundFile::warnings
};
SoundFormatSource soundFormatSource(const std::string& path, const SoundHeaderCheck& header = {},
                                    bool twoChannels = false);
// The same with readSoundFile's refusals, in the tool's words.
SoundFormatSource soundFileSource(const std::string& path, const SoundHeaderCheck& header = {},
                                  bool twoChannels = false);

// What libsndfile takes the regular file at `path` to be ("WAV (Microsoft), Signed 16
// bit PCM"), or nothing when it is none of its formats (or cannot be opened).
std::optional<std::string> soundFormatOf(const std::string& path);

}  // namespace quorvex::files
