// libFuzzer target over the gateway with the native host.
//
// Each input is decoded (fuzz_call.h gives the byte layout) into the arguments of one
// quorvex_Synapse call, which runs on a fresh native host. A rejection is a normal
// outcome; a crash, a sanitizer report, an uncaught exception, a leak or a broken
// promise of an accepted call is a fault.
//
// Helper mode: with QUORVEX_FUZZ_WRITE_SEEDS=DIR the program writes the seed corpus
// (seed_corpus.h) into DIR, after checking that each seed ends as it is meant to (the
// call accepted, or rejected with its message), and exits: 0 when every seed did.
// With QUORVEX_FUZZ_VERBOSE set, each input's outcome is printed (to see what a corpus
// reaches: `QUORVEX_FUZZ_VERBOSE=1 gateway_fuzz -runs=0 DIR`).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_call.h"
#include "fuzz/seed_corpus.h"

namespace {

bool verbose = false;

int writeSeeds(const std::string& directory) {
    int failures = 0;
    for (const quorvex::fuzz::Seed& seed : quorvex::fuzz::seedCorpus()) {
        const quorvex::fuzz::CallOutcome outcome = quorvex::fuzz::runDecodedCall(quorvex::fuzz::decodeCall(seed.bytes));
        const bool wantAccepted = seed.expected.empty();
        const bool asMeant = wantAccepted ? outcome.accepted
                                          : (!outcome.accepted && outcome.message.starts_with(seed.expected));
        if (!asMeant) {
            std::fprintf(stderr, "seed %s: expected %s, got %s%s\n", seed.name.c_str(),
                         wantAccepted ? "an accepted call" : ("the rejection \"" + seed.expected + "\"").c_str(),
                         outcome.accepted ? "an accepted call" : "the rejection ",
                         outcome.accepted ? "" : outcome.message.c_str());
            ++failures;
        }
        std::ofstream file(directory + "/" + seed.name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        if (!file) {
            std::fprintf(stderr, "seed %s: cannot write it into %s\n", seed.name.c_str(), directory.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    if (const char* directory = std::getenv("QUORVEX_FUZZ_WRITE_SEEDS")) {
        std::exit(writeSeeds(directory));
    }
    verbose = std::getenv("QUORVEX_FUZZ_VERBOSE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorvex::fuzz::DecodedCall call = quorvex::fuzz::decodeCall({data, size});
    const quorvex::fuzz::CallOutcome outcome = quorvex::fuzz::runDecodedCall(call);
    if (verbose) {
        std::fprintf(stderr, "call: %zu inputs, %d outputs, seed %u;", call.views.size(), call.outputCount, call.seed);
        for (const quorvex::ArgumentView& view : call.views) {
            std::fprintf(stderr, " [%s %zux%zu", view.realDouble ? "double" : "other", view.rows, view.columns);
            if (view.values != nullptr && view.count() > 0) {
                std::fprintf(stderr, " %.17g", view.values[0]);
            }
            std::fprintf(stderr, "]");
        }
        std::fprintf(stderr, "\n");
        std::string message = outcome.message;
        std::replace(message.begin(), message.end(), '\n', ' ');
        if (outcome.accepted) {
            std::fprintf(stderr, "outcome: accepted, %zu spikes, mean synapse output %g spikes/s%s\n", outcome.spikes,
                         outcome.meanSynapseRate, call.samplePeriodCapped ? " (samplePeriod capped)" : "");
        } else {
            std::fprintf(stderr, "outcome: rejected: %s\n", message.c_str());
        }
    }
    return 0;
}
