// The seed corpus of the gateway fuzzer: one small input for an accepted call of each
// power-law form and one for each kind of rejection, coded in the layout of
// fuzz_call.h. fuzz/corpus/ holds exactly these files; `gateway_fuzz` writes and checks
// them when QUORVEX_FUZZ_WRITE_SEEDS names a directory (see gateway_fuzz.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::fuzz {

struct Seed {
    std::string name;               // file name in the corpus
    std::vector<std::uint8_t> bytes;
    std::string expected;           // "" for an accepted call, else the start of the message
};

std::vector<Seed> seedCorpus();

}  // namespace quorvex::fuzz
