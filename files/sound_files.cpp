/*
 * Turns a sound file into samples, either whole in memory or as a source that hands out blocks and
 * can be read in several passes. Names ending in .mat, .csv or .txt go to the drive readers and
 * give pascals; other names go through openSoundFormat, which checks the file before and after
 * libsndfile opens it and returns an OpenSound. OpenSound::next then delivers frames and counts
 * them in `read`, so its calls must follow file order. The whole-file and block-by-block paths
 * share both steps, and so the same refusals, which are thrown as FileError.
 */
#include "files/sound_files.h"

#include <cerrno>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "files/csv_drive.h"
#include "files/mat_drive.h"
#include "files/sound_chunks.h"

namespace quorvex::files {

namespace {

// Bounds one decoding request: for two channels the interleaved buffer is at most 131072 doubles,
// 1 MiB, however long the sound is.
constexpr sf_count_t blockFrames = 65536;

// What a file that is none of libsndfile's formats may be instead, in the tool's words.
constexpr const char* pascalsAdvice =
    " A sound in pascals may be a MAT file (the variable sound) or a CSV file, with --sound-rate.";


// An open file descriptor, closed once by its last owner.
struct FdCloser {
    // -1 means that no descriptor is owned; the destructor and the move assignment close only
    // values of 0 or more.
    int fd = -1;
    FdCloser() = default;
    explicit FdCloser(int open) : fd(open) {}
    // The source is left at -1, so that the two objects never close the same descriptor number
    // twice.
    FdCloser(FdCloser&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FdCloser& operator=(FdCloser&& other) noexcept {
        // Without this test a self-move would close the descriptor and then keep its dead number.
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// A unique_ptr calls its deleter only for a non-null pointer, so a failed open leaves nothing to
// close.
struct SndCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndCloser>;

// Compares the end of `text` with `suffix`, ignoring case in `text` only: the suffix must be given
// in lower case. "TONE.WAV" ends with ".wav", but no text ends with ".WAV".
bool endsWithLower(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // holds for bytes above 127 where char is signed.
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
    }
    return true;
}

// The file opened for reading, once it is known to be a regular file that is not empty.
FdCloser openRegular(const std::string& path, std::uint64_t& size) {
    // O_NONBLOCK keeps the open of a FIFO that has no writer from waiting for one; the type test
    // below then refuses it. The checks use fstat on the open descriptor, not the path, so they
    // describe the very file that is read even if the path is replaced meanwhile.
    FdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (fd.fd < 0) throw FileError(path + ": cannot be opened for reading (" + std::strerror(errno) + ").");
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0) {
        throw FileError(path + ": cannot be opened for reading (" + std::strerror(errno) + ").");
    }
    if (S_ISDIR(info.st_mode)) throw FileError(path + ": is a directory, not a sound file.");
    if (!S_ISREG(info.st_mode)) throw FileError(path + ": is not a regular file.");
    if (info.st_size == 0) throw FileError(path + ": is empty.");
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

// Asks libsndfile for the names of the container and of the encoding separately, and joins them
// with a comma when both are known. A part it cannot name is dropped, and two unknown parts give
// an empty string.
std::string formatName(int format) {
    const auto name = [](int code) -> std::string {
        SF_FORMAT_INFO info{};
        info.format = code;
        // sf_command returns non-zero here when it does not know the code.
        if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return {};
        return info.name;
    };
    const std::string major = name(format & SF_FORMAT_TYPEMASK), minor = name(format & SF_FORMAT_SUBMASK);
    return major.empty() ? minor : minor.empty() ? major : major + ", " + minor;
}

// Bytes per sample of an uncompressed encoding; 0 for the others.
std::uint64_t bytesPerSample(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    // These containers compress, yet a FLAC file still has a PCM subtype such as 16 bit. Judged by
    // that subtype alone, a valid file could seem to claim more samples than its bytes hold.
    if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG) return 0;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// libsndfile reads what a file holds of a chunk that claims more than the file (a cut
// WAV or AIFF file) and says so only in its log: a line "data : CLAIMED (should be HELD)"
// or "... > file length ...". Such a line, when there is one.
std::optional<std::string> claimBeyondTheFile(SNDFILE* file) {
    // The buffer is filled with zeros, so the strlen below finds an end even when the log is
    // empty, and the resize cuts the string there.
    std::string log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        // Leading spaces and asterisks are stripped so that the chunk name comes first for the
        // prefix tests; a line made only of them becomes empty and matches nothing.
        const std::size_t first = line.find_first_not_of(" *");
        line = first == std::string::npos ? std::string() : line.substr(first);
        // rfind with position 0 can match only at the start, so this is a prefix test. "(should
        // be" counts only on these two chunks' lines, while "> file length" counts on any line.
        const bool dataChunk = line.rfind("data", 0) == 0 || line.rfind("SSND", 0) == 0;
        if ((dataChunk && line.find("(should be") != std::string::npos) ||
            line.find("> file length") != std::string::npos) {
            return line;
        }
    }
    return std::nullopt;
}

// The open file as libsndfile reads it through its virtual I/O, with the size field of
// a data chunk that states none (sound_chunks.h) showing the bytes the chunk holds.
struct PatchedView {
    // Borrowed from the OpenSound that holds this view; nothing here closes it.
    int fd = -1;
    sf_count_t size = 0, position = 0;
    // Offset in the file of the four bytes to replace; `patch` holds their replacements in file
    // order, already in the file's byte order.
    std::uint64_t patchAt = 0;
    unsigned char patch[4] = {};
};

sf_count_t viewLength(void* view) { return static_cast<PatchedView*>(view)->size; }

// Moves only the view's own position and leaves the descriptor's offset alone. A target before
// byte 0 is refused: from position 10, an offset of -11 gives -1 and the position stays. A target
// past the end is accepted, and a read there gets 0 bytes.
sf_count_t viewSeek(sf_count_t offset, int whence, void* view) {
    auto* v = static_cast<PatchedView*>(view);
    const sf_count_t base = whence == SEEK_CUR ? v->position : whence == SEEK_END ? v->size : 0;
    if (offset < -base) return -1;
    v->position = base + offset;
    return v->position;
}

sf_count_t viewRead(void* to, sf_count_t count, void* view) {
    auto* v = static_cast<PatchedView*>(view);
    auto* bytes = static_cast<unsigned char*>(to);
    sf_count_t got = 0;
    while (got < count) {
        // pread may return less than was asked, so the loop goes on until the count is met; an
        // interrupted call is repeated, and the end of the file or another error ends the loop
        // with a short count.
        const ssize_t r = ::pread(v->fd, bytes + got, static_cast<std::size_t>(count - got), v->position + got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    // The patch is laid byte by byte because a read may cover only part of the field. With patchAt
    // 40, a read of 4 bytes from 42 gets patch[2] and patch[3] in its first two bytes and the
    // file's own bytes after them.
    for (sf_count_t i = 0; i < got; ++i) {
        const auto at = static_cast<std::uint64_t>(v->position + i);
        if (at >= v->patchAt && at < v->patchAt + 4) bytes[i] = v->patch[at - v->patchAt];
    }
    v->position += got;
    return got;
}

// libsndfile's table of callbacks has a slot for writing; the view is opened with SFM_READ, and
// this reports that nothing was written.
sf_count_t viewWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t viewTell(void* view) { return static_cast<PatchedView*>(view)->position; }

// A sound format's file open in libsndfile, its header checked against the file: what
// a read of its samples, whole or a block at a time, reads from.
struct OpenSound {
    // Members are destroyed in reverse order, so `file` is closed while the descriptor and the
    // view it reads through still exist. Keep `fd` and `view` declared before `file`.
    FdCloser fd;
    PatchedView view;  // libsndfile's view of a file whose data chunk states no size
    SndFile file;
    std::string path, kind;
    std::vector<std::string> warnings;
    double rate = 0;
    std::uint64_t frames = 0;  // claimed, and checked against the bytes
    std::size_t channels = 1;
    // Frames delivered so far, of each channel. It decides how many may still be asked for, when
    // the end check runs, and whether sourceOf may still use this object for a first pass.
    std::uint64_t read = 0;
    std::vector<double> interleaved;

    SoundHeader header() const { return SoundHeader{rate, frames, kind, static_cast<unsigned>(channels)}; }

    // The next frames into left (and right, of two channels), left.size() of them or up to
    // the last claimed; what the file holds otherwise than it claims is refused.
    std::size_t next(std::span<double> left, std::span<double> right) {
        // Never asks beyond the claim. With 150000 frames and blocks of 65536, three calls return
        // 65536, 65536 and 18928; a further call wants 0 and returns 0.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left.size(), frames - read));
        interleaved.resize(std::min<std::size_t>(want, blockFrames) * channels);
        std::size_t done = 0;
        while (done < want) {
            const auto ask = static_cast<sf_count_t>(std::min<std::size_t>(want - done, blockFrames));
            // One channel is decoded straight into the caller's span; two go through the scratch
            // buffer and are split below.
            const sf_count_t got = sf_readf_double(file.get(), channels == 1 ? left.data() + done : interleaved.data(), ask);
            if (got <= 0) break;
            if (channels != 1) {
                // Frames interleave the channels: the left's samples, and the right's.
                for (sf_count_t i = 0; i < got; ++i) {
                    // The factor 2 relies on openSoundFormat having refused more than two
                    // channels: frame 5 is at 10 for the left and 11 for the right. `right` must
                    // be at least as long as the frames wanted, as its size is not checked.
                    left[done + static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i) * 2];
                    right[done + static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i) * 2 + 1];
                }
            }
            done += static_cast<std::size_t>(got);
        }
        // Counted before the checks, so that the refusal for a short file states the total read
        // over all calls, not this block's share.
        read += done;
        // Tested before the shortfall, since a decoding error also cuts the read short and
        // libsndfile's own words say more about the cause.
        if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
            throw FileError(path + ": is a damaged sound file: " + sf_strerror(file.get()) + ".");
        }
        if (done < want) {
            throw FileError(path + ": is a truncated or damaged sound file: it claims " + std::to_string(frames) +
                            " samples but " + std::to_string(read) + " could be read.");
        }
        // One more frame is tried once the claim is met, which shows a file that holds more.
        // `extra` has room for one frame of two channels.
        if (read == frames) {
            double extra[2];
            if (sf_readf_double(file.get(), extra, 1) > 0) {
                throw FileError(path + ": is a damaged sound file: it holds more than the " + std::to_string(frames) +
                                " samples it claims.");
            }
        }
        return done;
    }
};

// `advice` ends the refusal of a file that is none of libsndfile's formats, in the
// caller's words (what else a sound may be given as); empty for none.
std::unique_ptr<OpenSound> openSoundFormat(const std::string& path, const std::string& advice, bool twoChannels) {
    // Built on the heap because libsndfile keeps a pointer to `view` for its later reads: the
    // object must stay at one address for as long as the file is open.
    auto sound = std::make_unique<OpenSound>();
    sound->path = path;
    std::uint64_t fileSize = 0;
    sound->fd = openRegular(path, fileSize);
    const int fd = sound->fd.fd;
    // Must come before either sf_open call, because the parser would otherwise act on chunk sizes
    // that do not fit the file.
    const ChunkWalk chunks = walkChunks(fd, fileSize);
    if (chunks.damage) throw FileError(path + ": is a truncated or damaged sound file: " + *chunks.damage + ".");
    PatchedView& view = sound->view;
    SF_VIRTUAL_IO io{viewLength, viewSeek, viewRead, viewWrite, viewTell};
    SF_INFO info{};
    if (const std::optional<OpenData> open = chunks.openData) {
        // The size a data chunk field can state: 32 bits.
        if (open->bytes > 0xFFFFFFFEu) {
            // The chunk begins four bytes before its size field, with its four-character name.
            throw FileError(path + ": its data chunk at byte " + std::to_string(open->sizeFieldAt - 4) +
                            " states no size and holds " + std::to_string(open->bytes) +
                            " bytes, more than a WAV file's data chunk can hold; an RF64 file holds it.");
        }
        view.fd = fd;
        view.size = static_cast<sf_count_t>(fileSize);
        view.patchAt = open->sizeFieldAt;
        const auto bytes = static_cast<std::uint32_t>(open->bytes);
        for (int i = 0; i < 4; ++i) {
            // Byte i of the value, lowest first, goes to place i, or to place 3 - i for RIFX. A
            // size of 0x00012C00 becomes 00 2C 01 00 in a RIFF file and 00 01 2C 00 in a RIFX one.
            view.patch[chunks.bigEndian ? 3 - i : i] = static_cast<unsigned char>(bytes >> (8 * i));
        }
        // Byte order does not matter here: the two values told apart, 0 and 0xFFFFFFFF, read the
        // same both ways.
        std::uint32_t stated = 0;
        unsigned char field[4] = {};
        if (::pread(fd, field, 4, static_cast<off_t>(open->sizeFieldAt)) == 4) std::memcpy(&stated, field, 4);
        sound->warnings.push_back("its data chunk at byte " + std::to_string(open->sizeFieldAt - 4) +
                                  " states no size (" + (stated == 0 ? "0" : "0xFFFFFFFF") +
                                  ", as a writer that streams leaves it): its samples are read to the end of the "
                                  "file, " + std::to_string(open->bytes) + " bytes");
        sound->file.reset(sf_open_virtual(&io, SFM_READ, &info, &view));
    } else {
        // With close_desc 0, sf_close leaves the descriptor open, so FdCloser remains its one
        // owner.
        sound->file.reset(sf_open_fd(fd, SFM_READ, &info, /*close_desc*/ 0));
    }
    // A null file is passed to sf_strerror because there is no handle after a failed open;
    // libsndfile then gives the error of that open.
    if (!sound->file) {
        throw FileError(path + ": is not a sound file that libsndfile reads (" + sf_strerror(nullptr) + ")." +
                        advice);
    }
    sound->kind = formatName(info.format);
    if (twoChannels && info.channels > 2) {
        throw FileError(path + ": holds " + std::to_string(info.channels) +
                        " channels; a population hears one (one ear) or two (a left and a right ear): give a sound "
                        "of one or two channels (sox, installed by the set-up, keeps the first two: sox IN OUT remix "
                        "1 2).");
    }
    // Without `twoChannels` just one channel passes; a stereo file's refusal also points to the
    // population command, which takes both.
    if (!twoChannels && info.channels != 1) {
        throw FileError(path + ": holds " + std::to_string(info.channels) +
                        " channels; give a sound of one channel (sox, installed by the set-up, keeps the first: "
                        "sox IN OUT remix 1)" +
                        (info.channels == 2 ? ", or run both ears with the population command (quorvex-synapse "
                                              "population), which hears a stereo sound's channels as a left and a "
                                              "right ear."
                                            : "."));
    }
    sound->channels = static_cast<std::size_t>(info.channels);
    if (info.samplerate <= 0) throw FileError(path + ": states no sample rate above 0 Hz.");
    // SF_COUNT_MAX is how libsndfile reports a length it does not know; taken as a count, it would
    // be a claim that no read could meet.
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX) {
        throw FileError(path + ": holds no samples (or does not state how many).");
    }
    const auto claimed = static_cast<std::uint64_t>(info.frames);
    const std::uint64_t bytes = bytesPerSample(info.format) * sound->channels;  // a frame's
    // Dividing avoids the overflow that claimed * bytes could have. A file of 1000 bytes with
    // 16-bit stereo frames of 4 bytes may claim at most 250. The bound is loose, since header
    // bytes count as room for samples, and a compressed encoding (0 bytes) skips it.
    if (bytes != 0 && claimed > fileSize / bytes) {
        throw FileError(path + ": is a truncated or damaged sound file: it claims " + std::to_string(claimed) +
                        " samples of " + std::to_string(bytes) + " bytes, more than its " + std::to_string(fileSize) +
                        " bytes hold.");
    }
    // Catches what the looser bound above lets through: claims that libsndfile itself cut down
    // while it parsed, which `info` need not show.
    if (const std::optional<std::string> claim = claimBeyondTheFile(sound->file.get())) {
        throw FileError(path + ": is a truncated or damaged sound file: its header claims more samples than the file "
                               "holds (libsndfile: " + *claim + ").");
    }
    sound->rate = static_cast<double>(info.samplerate);
    sound->frames = claimed;
    // Fractions of full scale for integer encodings; float encodings as stored.
    sf_command(sound->file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    return sound;
}

// Reads the whole sound by calling OpenSound::next until the claimed frames are delivered. A
// failure on the way throws, so the caller never gets part of a sound.
SoundFile readThroughLibsndfile(const std::string& path, const Progress& progress, const std::string& advice,
                                const SoundHeaderCheck& header, bool twoChannels = false) {
    const std::unique_ptr<OpenSound> open = openSoundFormat(path, advice, twoChannels);
    SoundFile sound;
    sound.kind = open->kind;
    sound.warnings = open->warnings;
    sound.rate = open->rate;
    // Called before the block buffers are made or a sample is decoded, so a caller can refuse a
    // long sound cheaply by throwing.
    if (header) header(open->header());
    // Read in blocks: nothing is allocated on the header's word.
    std::vector<double> left(static_cast<std::size_t>(blockFrames)), right(open->channels == 2 ? left.size() : 0);
    // Cannot spin: each call of next either delivers frames or throws, as a block short of what it
    // wanted is an error.
    while (open->read < open->frames) {
        const std::size_t got = open->next(left, right);
        // Only the first `got` entries are new; in the last block the rest of the buffer still
        // holds older samples.
        sound.samples.insert(sound.samples.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(got));
        if (!right.empty()) sound.right.insert(sound.right.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(got));
        if (progress) progress(static_cast<double>(open->read) / static_cast<double>(open->frames));
    }
    return sound;
}

}  // namespace

// Goes by the name alone, in any case of letters; the file is not opened.
bool holdsPascals(const std::string& path) {
    return endsWithLower(path, ".mat") || endsWithLower(path, ".csv") || endsWithLower(path, ".txt");
}

SoundFile readSoundFile(const std::string& path, std::optional<std::size_t> column, const Progress& progress,
                        const SoundHeaderCheck& header, bool twoChannels) {
    if (!holdsPascals(path)) {
        // A column is refused here, not ignored, so that a caller does not believe it chose a
        // channel. For a MAT file it is not looked at.
        if (column) {
            throw FileError(path + ": --column picks a column of a CSV file; a sound format's file has its own channels.");
        }
        return readThroughLibsndfile(path, progress, pascalsAdvice, header, twoChannels);
    }
    if (endsWithLower(path, ".mat")) {
        SoundFile sound;
        sound.samples = readMatDrive(path, progress, MatVectorName{"sound", "the sound"});
        sound.inPascals = true;
        sound.kind = "MAT file";
        if (sound.samples.empty()) throw FileError(path + ": holds no samples.");
        return sound;
    }
    // What is left is .csv or .txt. As for MAT, `rate` stays empty, and the caller has to supply
    // one.
    SoundFile sound;
    sound.samples = readCsvDrive(path, column, progress);
    sound.inPascals = true;
    sound.kind = "CSV file";
    if (sound.samples.empty()) throw FileError(path + ": holds no samples.");
    return sound;
}

SoundFile readSoundFormatFile(const std::string& path, const Progress& progress, const SoundHeaderCheck& header,
                              bool twoChannels) {
    return readThroughLibsndfile(path, progress, "", header, twoChannels);
}

namespace {

// Opens and checks the file at once, so a bad file is refused here and not at the first pass. The
// checked OpenSound is then kept in the `open` closure for the first pass to use.
SoundFormatSource sourceOf(const std::string& path, const std::string& advice, const SoundHeaderCheck& header,
                           bool twoChannels) {
    // Shared, not unique, so that the closure holding it can be copied.
    std::shared_ptr<OpenSound> first = openSoundFormat(path, advice, twoChannels);
    if (header) header(first->header());
    SoundFormatSource made;
    made.kind = first->kind;
    made.warnings = first->warnings;
    made.source.rate = first->rate;
    made.source.frames = first->frames;
    made.source.channels = static_cast<unsigned>(first->channels);
    // The first pass reads the file as it was opened; each pass after opens it again, and
    // refuses it when its header no longer says what it said.
    made.source.open = [path, twoChannels, first, expected = first->header()]() mutable -> SoundReader {
        // The kept file serves one pass, then `first` is empty. The test of `read` matters when
        // the closure was copied: the copies share one OpenSound, and one that has already
        // delivered frames cannot start a pass from the beginning.
        std::shared_ptr<OpenSound> open = first && first->read == 0 ? std::move(first) : nullptr;
        first.reset();
        if (!open) {
            open = openSoundFormat(path, "", twoChannels);
            const SoundHeader now = open->header();
            // Callers sized their work by the first header, so a later pass must agree in rate,
            // frames and channels. Changed samples under an unchanged header are not noticed.
            if (now.rate != expected.rate || now.frames != expected.frames || now.channels != expected.channels) {
                throw FileError(path + ": changed while it was read: its header now claims " +
                                std::to_string(now.frames) + " samples at " + std::to_string(static_cast<long long>(now.rate)) +
                                " Hz, not " + std::to_string(expected.frames) + " at " +
                                std::to_string(static_cast<long long>(expected.rate)) + " Hz.");
            }
        }
        // The reader shares ownership of the open file, which is closed when the last copy of the
        // reader goes.
        return [open](std::span<double> left, std::span<double> right) { return open->next(left, right); };
    };
    return made;
}

}  // namespace

SoundFormatSource soundFormatSource(const std::string& path, const SoundHeaderCheck& header, bool twoChannels) {
    return sourceOf(path, "", header, twoChannels);
}

SoundFormatSource soundFileSource(const std::string& path, const SoundHeaderCheck& header, bool twoChannels) {
    return sourceOf(path, pascalsAdvice, header, twoChannels);
}

// Answers a question and so does not throw FileError: a missing, empty, irregular or damaged file
// gives nothing, just as an unknown format does. It goes no further than the header, and neither
// channels nor frame counts are checked.
std::optional<std::string> soundFormatOf(const std::string& path) {
    try {
        std::uint64_t size = 0;
        const FdCloser fd = openRegular(path, size);
        // A damaged file is no format's: libsndfile is not given it (sound_chunks.h).
        if (chunkPastItsEnd(fd.fd, size)) return std::nullopt;
        SF_INFO info{};
        // Declared after `fd`, so it is closed first; the descriptor is then closed by its own
        // owner.
        const SndFile file(sf_open_fd(fd.fd, SFM_READ, &info, 0));
        if (!file) return std::nullopt;
        return formatName(info.format);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

}  // namespace quorvex::files
