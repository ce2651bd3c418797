// The yardstick of the benchmarks' cost ratios: a scalar loop of one exp and one log per
// sample, log(exp(v) + 1), the soft rectifier's own floor.
//
// The loop's speed depends on the values it is fed: exp and log take shorter paths for
// some arguments than for others (exp of a tiny one, such as the zeros of a drive's
// silences, among them), so the same loop on the demo's drive and on a sound's
// potentials runs at different speeds. Every benchmark therefore feeds it the same
// values, 100 000 arguments drawn evenly over -4 to 4 (the soft rectifier's bend, both
// sides of it), and a ratio to it is comparable from one benchmark to another, whatever
// that benchmark times.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <vector>

#include "native/quorvex_synapse.h"

namespace quorvex::bench {

// The yardstick's values, made once: the native host's uniform draws of seed 1, mapped
// to -4 .. 4.
inline const std::vector<double>& expLogValues() {
    static const std::vector<double> values = [] {
        std::vector<double> v = quorvex::rand(100000, 1);
        for (double& x : v) x = 8 * x - 4;
        return v;
    }();
    return values;
}

// One pass of the loop over the yardstick's values, its sum (for DoNotOptimize).
inline double expLogPass(std::span<const double> values) {
    double sum = 0;
    for (double v : values) sum += std::log(std::exp(v) + 1);
    return sum;
}

// Seconds per sample of the loop over the yardstick's values, the best of five rounds.
inline double expLogSecondsPerSample() {
    const std::vector<double>& values = expLogValues();
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(expLogPass(values));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best / static_cast<double>(values.size());
}

}  // namespace quorvex::bench
