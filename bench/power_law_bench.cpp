// Timings of the power-law stage over runs of 10^4 to 10^7 low-rate samples (1 s to
// 1000 s of drive at 10 kHz): the exact form, the direct history sums it is checked
// against (quadratic in the run's length, so only up to 10^5), and the approximate
// (cascade) form. The kernel derivation is timed on its own as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "synapse/power_law_history.h"
#include "synapse/power_law_reference.h"
#include "synapse/power_law_stage.h"

namespace {

using namespace quorvex;

struct StageBuffers {
    std::vector<double> lowIn, fgnNoise, plaOut1, plaOut2, lowOut;
};

// A rest level, an onset and an offset, with pseudo-random noise on lowIn and a
// separate noise for fgnNoise (fixed seed, mapped by hand to [-1, 1)).
StageBuffers makeBuffers(std::size_t size) {
    std::mt19937 generator(7u);
    const auto symmetric = [&generator] { return static_cast<double>(generator()) * 0x1p-31 - 1.0; };
    StageBuffers b{std::vector<double>(size), std::vector<double>(size), std::vector<double>(size),
                   std::vector<double>(size), std::vector<double>(size)};
    for (std::size_t k = 0; k < size; ++k) {
        const double level = k < size / 5 ? 40.0 : (k < 3 * size / 5 ? 600.0 : 5.0);
        b.lowIn[k] = level * (1.0 + 0.2 * symmetric());
        b.fgnNoise[k] = 0.1 * level * symmetric();
    }
    return b;
}

void runStage(benchmark::State& state, PowerLaw powerLaw) {
    const auto size = static_cast<std::size_t>(state.range(0));
    StageBuffers b = makeBuffers(size);
    for (auto _ : state) {
        powerLawStage(b.lowIn, b.fgnNoise, size, powerLaw, b.plaOut1, b.plaOut2, b.lowOut);
        benchmark::DoNotOptimize(b.lowOut.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_ExactForm(benchmark::State& state) { runStage(state, PowerLaw::exact); }
void BM_ApproximateForm(benchmark::State& state) { runStage(state, PowerLaw::approximate); }

// The stage's recursion with each history sum recomputed from the whole history.
void BM_DirectSums(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    StageBuffers b = makeBuffers(size);
    for (auto _ : state) {
        powerLawStageDirect(b.lowIn, b.fgnNoise, size, b.plaOut1, b.plaOut2, b.lowOut);
        benchmark::DoNotOptimize(b.lowOut.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_DeriveKernels(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        ExponentialSumCoefficients k1 = deriveExponentialSumCoefficients(plaShift1 / lowPeriod, size);
        ExponentialSumCoefficients k2 = deriveExponentialSumCoefficients(plaShift2 / lowPeriod, size);
        benchmark::DoNotOptimize(k1.weight.data());
        benchmark::DoNotOptimize(k2.weight.data());
    }
    state.counters["terms1"] =
        static_cast<double>(deriveExponentialSumCoefficients(plaShift1 / lowPeriod, size).weight.size());
    state.counters["terms2"] =
        static_cast<double>(deriveExponentialSumCoefficients(plaShift2 / lowPeriod, size).weight.size());
}

// 10^4 .. 10^7 samples, and 6 x 10^5 (60 s of drive). On a shared machine the
// fastest of several repetitions is the steadiest figure, so it is reported too.
void stageSizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t size : {10000, 100000, 600000, 1000000, 10000000}) b->Arg(size);
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The fit alone, from 1 s to 24 hours at the low rate (8.64 x 10^8 samples): no run is
// made, so the longest lengths cost only the fit.
void fitSizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t size : {10000, 1000000, 10000000, 100000000, 864000000}) b->Arg(size);
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

}  // namespace

BENCHMARK(BM_ExactForm)->Apply(stageSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApproximateForm)->Apply(stageSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectSums)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveKernels)->Apply(fitSizes)->Unit(benchmark::kMicrosecond);
