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
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::cli {

// The first chunk of the file open at `fd` (of `fileSize` bytes) that claims more than
// the file, or the LIST chunk around it, holds, in words ("its LIST chunk at byte 52
// claims 4278346100 bytes, past the end of the file (97 bytes on)"); nothing when every
// chunk fits, or when the file is not a RIFF WAVE or IFF AIFF file.
std::optional<std::string> chunkPastItsEnd(int fd, std::uint64_t fileSize);

}  // namespace quorvex::cli
