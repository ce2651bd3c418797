#include "files/sound_chunks.h"

#include <array>
#include <cctype>
#include <cstring>
#include <unistd.h>

namespace quorvex::files {

namespace {

// Bytes `n` at byte `at` of the file, whole, or false.
bool readAt(int fd, std::uint64_t at, unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(at + got));
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::uint32_t u32(const unsigned char* b, bool bigEndian) {
    if (bigEndian) {
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) | b[0];
}

std::uint64_t u64LittleEndian(const unsigned char* b) {
    return (std::uint64_t{u32(b + 4, false)} << 32) | u32(b, false);
}

// A chunk's four-character name as text when all four bytes are printable, else its
// bytes in hexadecimal (bytes that are no name, such as samples read as a header).
std::string nameOf(const unsigned char* id) {
    bool printable = true;
    for (std::size_t i = 0; i < 4; ++i) printable = printable && std::isprint(id[i]) != 0;
    if (printable) return std::string(reinterpret_cast<const char*>(id), 4);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex = "0x";
    for (std::size_t i = 0; i < 4; ++i) {
        hex += digits[id[i] >> 4];
        hex += digits[id[i] & 15];
    }
    return hex;
}

struct Layout {
    std::optional<OpenData> openData;
    bool bigEndian = false;
    bool rf64 = false;
    bool aiff = false;  // FORM AIFF: uncompressed samples
    std::optional<std::uint64_t> rf64DataBytes;   // from the ds64 chunk
    std::uint64_t ds64At = 0, rf64Frames = 0;     // the ds64 chunk and its frame count
    std::optional<std::uint64_t> commFrameBytes;  // AIFF: frames x channels x bytes a sample, from COMM
    std::uint64_t commAt = 0, commFrames = 0;
    std::optional<std::uint64_t> ssndBytes;       // AIFF: the sample bytes of SSND
};

bool named(const unsigned char* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

std::string pastTheEnd(const unsigned char* id, const char* what, std::uint64_t at, std::uint64_t bytes,
                       const char* container, std::uint64_t room) {
    return "its " + nameOf(id) + " " + what + " at byte " + std::to_string(at) + " claims " + std::to_string(bytes) +
           " bytes, past the end of " + container + " (" + std::to_string(room) + " bytes on)";
}

// The entries of the LIST chunk from byte `from` to byte `end`, read as libsndfile reads
// them: a list type (INFO, adtl) is a name alone, anything else a name and a size; four
// zero bytes end the list, as does a data chunk inside it. Each entry's name, size and
// bytes must fit in the LIST.
std::optional<std::string> walkList(int fd, std::uint64_t from, std::uint64_t end, const Layout& layout) {
    std::uint64_t at = from;
    while (at < end) {
        std::array<unsigned char, 8> header{};
        const std::uint64_t room = end - at;
        const std::size_t have = room < header.size() ? static_cast<std::size_t>(room) : header.size();
        if (!readAt(fd, at, header.data(), have)) return std::nullopt;
        if (have >= 4 && (named(header.data(), "INFO") || named(header.data(), "adtl"))) {
            at += 4;
            continue;
        }
        if (have >= 4 && (named(header.data(), "\0\0\0\0") || named(header.data(), "data"))) break;
        if (have < header.size()) {
            return "its LIST chunk ends inside the name and size of an entry at byte " + std::to_string(at) + " (" +
                   std::to_string(room) + " bytes on)";
        }
        const std::uint64_t bytes = u32(header.data() + 4, layout.bigEndian);
        if (bytes > room - 8) return pastTheEnd(header.data(), "entry", at, bytes, "the LIST chunk around it", room - 8);
        at += 8 + bytes + (bytes & 1);
    }
    return std::nullopt;
}

// The file's chunks from byte `from` to its end, `fileSize`.
std::optional<std::string> walk(int fd, std::uint64_t from, std::uint64_t fileSize, Layout& layout) {
    std::uint64_t at = from;
    while (fileSize - at >= 8) {
        std::array<unsigned char, 8> header{};
        if (!readAt(fd, at, header.data(), header.size())) return std::nullopt;
        const std::uint32_t claimed = u32(header.data() + 4, layout.bigEndian);
        std::uint64_t bytes = claimed;
        if (layout.rf64 && named(header.data(), "data") && claimed == 0xFFFFFFFFu && layout.rf64DataBytes) {
            bytes = *layout.rf64DataBytes;
            // Each frame takes a byte at least.
            if (layout.rf64Frames > bytes) {
                return "its ds64 chunk at byte " + std::to_string(layout.ds64At) + " claims " +
                       std::to_string(layout.rf64Frames) + " frames, more than its data chunk's " +
                       std::to_string(bytes) + " bytes hold";
            }
        }
        const std::uint64_t room = fileSize - at - 8;
        // A WAV data chunk of size 0 or 0xFFFFFFFF, as a writer that streams leaves it,
        // holds the rest of the file: nothing after it can be told from its samples.
        if (!layout.rf64 && !layout.aiff && named(header.data(), "data") && (claimed == 0 || claimed == 0xFFFFFFFFu) &&
            room > 0) {
            layout.openData = OpenData{at + 4, room};
            break;
        }
        if (bytes > room) return pastTheEnd(header.data(), "chunk", at, bytes, "the file", room);
        if (layout.rf64 && named(header.data(), "ds64") && bytes >= 24) {
            std::array<unsigned char, 16> sizes{};
            if (readAt(fd, at + 16, sizes.data(), sizes.size())) {
                layout.rf64DataBytes = u64LittleEndian(sizes.data());
                layout.rf64Frames = u64LittleEndian(sizes.data() + 8);
                layout.ds64At = at;
            }
        }
        if (layout.aiff && named(header.data(), "COMM") && bytes >= 8) {
            std::array<unsigned char, 8> comm{};
            if (readAt(fd, at + 8, comm.data(), comm.size())) {
                const std::uint64_t channels = (std::uint64_t{comm[0]} << 8) | comm[1];
                const std::uint64_t sampleBits = (std::uint64_t{comm[6]} << 8) | comm[7];
                layout.commFrames = u32(comm.data() + 2, true);
                layout.commFrameBytes = layout.commFrames * channels * ((sampleBits + 7) / 8);
                layout.commAt = at;
            }
        }
        // SSND: an offset and a block size, then the samples.
        if (layout.aiff && named(header.data(), "SSND") && bytes >= 8) layout.ssndBytes = bytes - 8;
        if (named(header.data(), "LIST")) {
            if (auto entry = walkList(fd, at + 8, at + 8 + bytes, layout)) return entry;
        }
        // The pad byte after an odd size; the last chunk's may be missing.
        const std::uint64_t next = at + 8 + bytes + (bytes & 1);
        if (next >= fileSize) break;
        at = next;
    }
    if (layout.commFrameBytes && layout.ssndBytes && *layout.commFrameBytes > *layout.ssndBytes) {
        return "its COMM chunk at byte " + std::to_string(layout.commAt) + " claims " +
               std::to_string(layout.commFrames) + " frames, more than its SSND chunk's " +
               std::to_string(*layout.ssndBytes) + " bytes of samples hold";
    }
    return std::nullopt;
}

}  // namespace

ChunkWalk walkChunks(int fd, std::uint64_t fileSize) {
    std::array<unsigned char, 12> head{};
    if (fileSize < head.size() || !readAt(fd, 0, head.data(), head.size())) return {};
    const auto is = [&](std::size_t at, const char* text) { return std::memcmp(head.data() + at, text, 4) == 0; };
    Layout layout;
    if ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64")) && is(8, "WAVE")) {
        layout.bigEndian = is(0, "RIFX");
        layout.rf64 = is(0, "RF64");
    } else if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) {
        layout.bigEndian = true;
        layout.aiff = is(8, "AIFF");
    } else {
        return {};
    }
    ChunkWalk result;
    result.damage = walk(fd, head.size(), fileSize, layout);
    if (!result.damage) {
        result.openData = layout.openData;
        result.bigEndian = layout.bigEndian;
    }
    return result;
}

std::optional<std::string> chunkPastItsEnd(int fd, std::uint64_t fileSize) { return walkChunks(fd, fileSize).damage; }

}  // namespace quorvex::files
