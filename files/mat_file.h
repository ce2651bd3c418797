// What the MAT readers of every version share: the refusals they throw, the variables
// they find, the bytes of a file read at an offset, and the bound of deflate that every
// size a compressed file claims is held to.
//
// Used only by the readers in this folder (mat_drive.cpp, mat5_reader.cpp,
// mat_inflate.cpp, mat73_reader.cpp); not part of the installed API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/mat_drive.h"

namespace quorvex::files::mat {

// The most bytes deflate can give per compressed byte (its longest match, 258 bytes,
// from just over 2 bits, so 1032:1 is the bound zlib's authors give).
constexpr std::uint64_t deflateMostRatio = 1032;

// The most values a version 7.3 file of `fileSize` bytes can hold: every value takes at
// least one stored byte before deflate. The reading process refuses a variable beyond it,
// and the process that receives its values takes no more.
std::uint64_t mostMat73Values(std::uint64_t fileSize);

// MAT version 5 data types and array classes.
constexpr std::uint32_t miINT8 = 1, miINT32 = 5, miUINT32 = 6, miMATRIX = 14, miCOMPRESSED = 15;

// A refusal that the caller turns into "PATH: is truncated or damaged: WHAT."
struct Damaged {
    std::string what;
};
// A refusal of a file that is whole but cannot be taken: "PATH: WHAT."
struct Refused {
    std::string what;
};

// A file descriptor, closed at the end of its life.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// a * b, or nothing when it overflows 64 bits.
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b);

// Reads up to `count` bytes at `offset`; returns how many it got.
std::size_t readAt(int fd, void* buffer, std::size_t count, std::uint64_t offset);

// Dimensions for messages: "1 x 1000".
std::string dimsText(const std::vector<std::uint64_t>& dims);

// What a variable of the file claims to be, and its values when they were asked for.
struct Variable {
    std::string name;
    bool numeric = false;
    bool complex = false;
    bool single = false;  // of class single: its values are floats
    std::string kind;  // for messages: "a cell array", ...
    std::vector<std::uint64_t> dims;
    std::uint64_t count = 0;
    bool read = false;  // its values were read during the walk
    std::vector<double> values;
    // Doubles in this machine's order, stored uncompressed, that the walk was asked to
    // leave where they are: the offset of their bytes in the file (read is then false).
    std::optional<std::uint64_t> valuesAt;
};

// Whether the walk keeps the values of a real numeric variable (named, its class known),
// given the variables before it.
using Wanted = std::function<bool(const Variable&, const std::vector<Variable>&)>;

// How the walk keeps the values it is asked for: read as doubles, or, when they are
// doubles in this machine's order in an uncompressed variable, left in the file (their
// offset noted) for a reader that lays them out itself.
enum class Keep : std::uint8_t { read, doublesInPlace };

// The bytes of a version 5 file in its own byte order.
struct Order {
    bool swap = false;
    std::uint32_t u32(const std::uint8_t* p) const {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return swap ? __builtin_bswap32(v) : v;
    }
};

// Picks the variables to read from those the file holds (a null entry: nothing to read
// in that place); throws FileError for a choice it cannot make.
using Chooser = std::function<std::vector<const Variable*>(const std::vector<Variable>&)>;

}  // namespace quorvex::files::mat
