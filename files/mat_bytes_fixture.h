// Byte-level tools for making MAT files that are whole, damaged or rewritten, shared by
// the readers' tests and the seed writer of their fuzzer.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <zlib.h>

namespace quorvex::files::fixture {

// A file's bytes, or nothing for a file that cannot be read.
inline std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes a little-endian 32-bit value at `at`, when it fits in the bytes.
inline void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    if (at + 4 <= bytes.size()) std::memcpy(&bytes[at], &value, 4);
}

// An uncompressed version 5 file with its first variable deflated into a compressed
// (miCOMPRESSED) element, as version 7 writes it.
inline std::string compressFirstVariable(const std::string& mat5) {
    const std::string element = mat5.substr(128);
    uLongf size = compressBound(element.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(element.data()),
             element.size());
    packed.resize(size);
    std::string out = mat5.substr(0, 128) + std::string(8, '\0') + packed;
    putU32(out, 128, 15);  // miCOMPRESSED
    putU32(out, 132, static_cast<std::uint32_t>(packed.size()));
    return out;
}

}  // namespace quorvex::files::fixture
