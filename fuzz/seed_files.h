// What the file-reader fuzz targets share: the stem of this process's scratch files, and
// the seed files their helper mode (QUORVEX_FUZZ_WRITE_SEEDS=DIR) writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>

namespace quorvex::fuzz {

// $TMPDIR/quorvex-NAME-fuzz-PID ($TMPDIR: /tmp when unset), of this process alone.
inline std::string scratchBase(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/quorvex-" + name + "-fuzz-" + std::to_string(::getpid());
}

struct SeedFile {
    const char* name;  // file name in the corpus
    std::string bytes;
};

// Writes each seed into DIRECTORY/NAME: 0, or 1 after saying which seed was empty (its
// maker failed) or could not be written.
inline int writeSeedFiles(const std::string& directory, std::span<const SeedFile> seeds) {
    int failures = 0;
    for (const SeedFile& seed : seeds) {
        std::ofstream file(directory + "/" + seed.name, std::ios::binary);
        file << seed.bytes;
        if (seed.bytes.empty() || !file) {
            std::fprintf(stderr, "seed %s: %s\n", seed.name,
                         seed.bytes.empty() ? "it was not made" : ("cannot write it into " + directory).c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace quorvex::fuzz
