// The C++ side of python/bench/bench_call_overhead.py: times quorvex::runFiber on a
// drive read from a file of raw float64 samples, into one kept result, and prints the
// median seconds.
//   run_fiber_timing DRIVE.f64 REPEATS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "native/quorvex_synapse.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: run_fiber_timing DRIVE.f64 REPEATS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || bytes.empty() || bytes.size() % sizeof(double) != 0) {
        std::fprintf(stderr, "%s: not a file of float64 samples\n", argv[1]);
        return 1;
    }
    std::vector<double> px(bytes.size() / sizeof(double));
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(px.data()));
    const int repeats = std::max(1, std::atoi(argv[2]));
    quorvex::FiberSettings settings;
    settings.quiet = true;
    std::vector<double> seconds;
    // Into one kept result, as a C++ loop best makes its calls (quorvex.synapse, too,
    // reuses its results' memory).
    quorvex::FiberResult result;
    for (int r = 0; r < repeats; ++r) {
        settings.seed = static_cast<std::uint32_t>(r);
        const auto start = std::chrono::steady_clock::now();
        quorvex::runFiber(px, settings, result);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result.meanRate.empty()) return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.9f\n", seconds[seconds.size() / 2]);
    return 0;
}
