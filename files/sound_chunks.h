// The chunks of a RIFF sound file (WAV, RIFX, RF64) or an IFF one (AIFF, AIFF-C), walked
// before libsndfile parses them.
//
// libsndfile trusts a chunk's claimed size while it parses the chunk: a LIST chunk of a
// 157-byte WAV file that claims 4 GB, or an entry inside a LIST that claims 4 GB, keeps
// its parser reading past the end of the file for minutes or for ever, and a chunk
// claiming more than the file holds is read as far as the file goes. Each chunk's header
// and claimed size (with its pad byte to an even size, as the formats lay them) must
// therefore fit in the file, and each entry of a LIST chunk, read as libsndfile reads
// them, in its LIST; an RF64 file's data chunk takes its size from its ds64 chunk.
//
// What a header claims of the samples must fit too: an RF64 ds64 chunk's frame count
// in its data chunk, an AIFF COMM chunk's frames in its SSND chunk (libsndfile reads
// what the data holds and says so only in its log). A WAV data chunk of size 0 or
// 0xFFFFFFFF, as a writer that streams leaves it, holds the rest of the file, as
// libsndfile would read it could it know its size: the walk ends there and says so, so
// that the reader gives libsndfile the size and warns. A chunk is named by its four
// characters when they are printable, else by their bytes in hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::files {

// A data chunk whose size field states none: the field's byte and the bytes it holds.
struct OpenData {
    std::uint64_t sizeFieldAt = 0;
    std::uint64_t bytes = 0;
};

struct ChunkWalk {
    std::optional<std::string> damage;  // as chunkPastItsEnd says it
    std::optional<OpenData> openData;   // when there is no damage
    bool bigEndian = false;             // RIFX: the size field's byte order
};

// The walk of the file open at `fd` (of `fileSize` bytes).
ChunkWalk walkChunks(int fd, std::uint64_t fileSize);

// The first chunk of the file open at `fd` (of `fileSize` bytes) that claims more than
// the file, or the LIST chunk around it, holds, in words ("its LIST chunk at byte 52
// claims 4278346100 bytes, past the end of the file (97 bytes on)"); nothing when every
// chunk fits, or when the file is not a RIFF WAVE or IFF AIFF file.
std::optional<std::string> chunkPastItsEnd(int fd, std::uint64_t fileSize);

}  // namespace quorvex::files
