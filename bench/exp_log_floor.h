// The yardstick of the benchmarks' cost ratios: a scalar loop of one exp and one log per
// sample, log(exp(scale * v) + 1), the soft rectifier's own floor.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

namespace quorvex::bench {

// Seconds per sample of the loop over x, the best of five rounds.
inline double expLogSecondsPerSample(std::span<const double> x, double scale) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        double sum = 0;
        for (double v : x) sum += std::log(std::exp(scale * v) + 1);
        benchmark::DoNotOptimize(sum);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best / static_cast<double>(x.size());
}

}  // namespace quorvex::bench
