/*
 * Reads a sound file and, given a calibration, scales its channels in place to pascals and refuses
 * a result that is too loud. The caller's look at the header runs inside the read, as the check
 * handed to the file reader.
 */
#include "files/read_sound.h"

#include <cstdio>

#include "files/sound_calibration.h"
#include "files/sound_files.h"
#include "periphery/sound_input.h"

namespace quorvex {

SoundFromFile readSound(const std::string& path, std::optional<double> fullScaleDb,
                        const std::function<void(const SoundFileHeader&)>& header, bool twoChannels) {
    // Written as "not inside the range" so that NaN, which fails both comparisons, is refused too.
    if (fullScaleDb && !(*fullScaleDb >= files::lowestAllowedFullScaleDb && *fullScaleDb <= files::highestAllowedFullScaleDb)) {
        throw HostError("quorvex:fullScaleDb:outOfRange", "fullScaleDb (= " + periphery::exactly(*fullScaleDb) +
                                                              ") must be between -20 and 200 dB SPL.\n");
    }
    files::SoundFile file;
    // Only FileError is translated, so an exception of another type from `header` passes through
    // unchanged.
    try {
        files::SoundHeaderCheck check;
        if (header) check = [&header](const files::SoundHeader& h) { header(SoundFileHeader{h.rate, h.frames, h.channels}); };
        file = files::readSoundFormatFile(path, {}, check, twoChannels);
    } catch (const files::FileError& error) {
        throw HostError("quorvex:soundFile:unreadable", std::string(error.what()) + "\n");
    }
    SoundFromFile sound{std::move(file.samples), std::move(file.right), *file.rate, std::move(file.warnings)};
    if (!fullScaleDb) return sound;
    // Scaling comes before the level test, which expects pascals. An empty right channel is left
    // as it is.
    files::calibrateToPascals(sound.samples, *fullScaleDb);
    files::calibrateToPascals(sound.right, *fullScaleDb);
    // Each channel is tested by itself: one that is too loud refuses the whole sound, and the left
    // is reported when both are.
    for (const std::vector<double>* channel : {&sound.samples, &sound.right}) {
        const std::optional<files::FullScaleExcess> excess = files::fullScaleExcess(*channel, *fullScaleDb);
        if (!excess) continue;
        std::string refusal = path + ": fullScaleDb (= " + periphery::exactly(*fullScaleDb) + ") puts the sound at " +
                              excess->levelText + " dB SPL RMS, above the 140 dB SPL a sound may reach";
        // snprintf cuts what does not fit, so a longer wording needs a larger buffer.
        char text[128];
        if (excess->highestFullScaleDb >= files::lowestAllowedFullScaleDb) {
            std::snprintf(text, sizeof text, "; its samples allow fullScaleDb from %g to %.1f.\n",
                          files::lowestAllowedFullScaleDb, excess->highestFullScaleDb);
        } else {
            // Float samples can lie far beyond full scale: an RMS of 1e9 is 180 dB above it, which
            // would need a calibration of -40.
            std::snprintf(text, sizeof text, ", and its samples are too loud for any fullScaleDb from %g on; scale "
                          "it with the front end's levelDb instead.\n", files::lowestAllowedFullScaleDb);
        }
        throw HostError("quorvex:fullScaleDb:tooLoud", refusal + text);
    }
    return sound;
}

}  // namespace quorvex
