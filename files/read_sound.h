// A sound file read for the C++ API, with the checks the tool makes before libsndfile
// reads it and of what it then holds.
//
//   #include <quorvex/files/read_sound.h>
//   quorvex::SoundFromFile s = quorvex::readSound("speech.wav", 100);  // full scale is 100 dB SPL
//   // s.samples in pascals at s.soundRate Hz: the sound of prepareSound and
//   // runPopulationFromSound (periphery/front_end.h, population/population_from_sound.h)
//
// The file is any format of libsndfile (WAV, FLAC, AIFF, Ogg, ...), of one channel. It
// must be a regular file that is not empty; the chunks of a WAV or AIFF file must fit in
// it before libsndfile parses them; and what its header claims (a rate above 0, at least
// one frame, no more frames than its bytes hold) must be what it holds, every frame read.
//
// A sound format's samples are fractions of digital full scale, not a pressure. Without
// fullScaleDb they are returned so (a 16-bit sample of 16384 is 0.5; float files as
// stored), to be scaled by the front end's levelDb. With it they are pascals: a sample
// value of 1 is fullScaleDb dB SPL, 20 uPa x 10^(fullScaleDb / 20), so a sound of RMS 1
// is at fullScaleDb.
//
// Errors throw quorvex::HostError (native/host_error.h) with these identifiers:
//   quorvex:soundFile:unreadable   the file cannot be read as a sound: the message names
//                                  it and says what is wrong
//   quorvex:fullScaleDb:outOfRange a fullScaleDb outside -20 to 200 dB SPL (checked
//                                  before the file is opened)
//   quorvex:fullScaleDb:tooLoud    a calibration that puts the sound above the 140 dB SPL
//                                  RMS the front end takes; the message gives the
//                                  calibrations its samples allow
//
// A caller may look at the file's header first, once it is checked and before any
// sample is read (to refuse a sound too long for the memory a run of it takes, say):
// what `header` throws leaves the file unread and reaches the caller as it was thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native/host_error.h"

namespace quorvex {

using native::HostError;

struct SoundFromFile {
    std::vector<double> samples;  // one channel, in time order: fractions of full scale, or pascals (of two: the left)
    std::vector<double> right;    // the right channel of a file of two, read with twoChannels; else empty
    double soundRate = 0;         // Hz, as the file states it
    // What was read otherwise than the file's header says, in words (a data chunk that
    // states no size, read to the end of the file); the sound is read all the same.
    std::vector<std::string> warnings;
};

// What a sound file's header states, checked against the file.
struct SoundFileHeader {
    double soundRate = 0;      // Hz
    std::uint64_t frames = 0;  // samples of each channel
    unsigned channels = 1;     // 1, or 2 read with twoChannels
};

// twoChannels: a file of two channels is taken too, as a left and a right ear (a
// population's, runPopulationFromSound); without, it is refused.
SoundFromFile readSound(const std::string& path, std::optional<double> fullScaleDb = std::nullopt,
                        const std::function<void(const SoundFileHeader&)>& header = {}, bool twoChannels = false);

}  // namespace quorvex
