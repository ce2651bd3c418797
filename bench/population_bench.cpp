// Timings of fibre populations: thread scaling, the cost of a fibre in a population per
// input sample against a loop of one exp and one log per sample, and peak memory.
//
// The population: 80 CFs log-spaced from 125 Hz to 8 kHz, one fibre of each class at
// each (240 fibres), all on one shared drive, the demo's tone burst repeated to 1 s at
// 100 kHz. items_per_second counts input samples of all fibres.
//
//   build/bench/population_bench --benchmark_filter=Scaling
//   build/bench/population_bench --benchmark_filter=PerFibre
//   build/bench/population_bench --benchmark_filter=Memory   (alone: it reads the process's peak)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/exp_log_floor.h"
#include "native/demo_drive.h"
#include "population/population.h"
#include "synapse/synapse_parameters.h"

namespace {

constexpr double samplePeriod = 1e-5;

std::vector<double> drive(double seconds) {
    const auto repetitions = static_cast<std::int64_t>(std::ceil(seconds / quorvex::native::demoStimulusDuration));
    std::vector<double> px = quorvex::native::demoDrive(repetitions);
    px.resize(static_cast<std::size_t>(std::lround(seconds / samplePeriod)));
    return px;
}

quorvex::PopulationSettings population(std::size_t cfCount, quorvex::PowerLaw form) {
    quorvex::PopulationSettings s;
    for (std::size_t i = 0; i < cfCount; ++i) {
        s.cfs.push_back(125.0 * std::pow(64.0, static_cast<double>(i) / static_cast<double>(cfCount - 1)));
    }
    s.fibersPerClass = {1, 1, 1};
    s.powerLaw = form;
    s.seed = 1;
    return s;
}

// Seconds per input sample of one exp and one log, as the exponential stage's floor.
double expLogSecondsPerSample(const std::vector<double>& px) {
    const double scale =
        quorvex::deriveSynapseParameters(1000, quorvex::FiberClass::high, quorvex::PowerLaw::exact).first.driveScale;
    return quorvex::bench::expLogSecondsPerSample(px, scale);
}

quorvex::PowerLaw formOf(std::int64_t exact) { return exact == 1 ? quorvex::PowerLaw::exact : quorvex::PowerLaw::approximate; }

// 240 fibres x 1 s. Arguments: threads (0: all), power-law mode. speedup is against the
// one-thread time of the same form measured first in this process.
void BM_PopulationScaling(benchmark::State& state) {
    static double oneThreadSeconds[2] = {0, 0};
    const std::vector<double> px = drive(1);
    quorvex::PopulationSettings s = population(80, formOf(state.range(1)));
    s.threads = static_cast<unsigned>(state.range(0));
    s.binSamples = 100;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const quorvex::PopulationResult r = quorvex::runPopulation(px, 1, s);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(r.meanRate.data());
        state.SetIterationTime(seconds);
    }
    const unsigned threads = s.threads == 0 ? std::thread::hardware_concurrency() : s.threads;
    if (threads == 1) oneThreadSeconds[state.range(1)] = seconds;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 240 * static_cast<std::int64_t>(px.size()));
    state.counters["threads"] = threads;
    if (oneThreadSeconds[state.range(1)] > 0) {
        const double speedup = oneThreadSeconds[state.range(1)] / seconds;
        state.counters["speedup"] = speedup;
        state.counters["efficiency"] = speedup / threads;
    }
}
BENCHMARK(BM_PopulationScaling)
    ->ArgsProduct({{1, 2, 4, 8, 0}, {0, 1}})
    ->ArgNames({"threads", "exact"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One thread, 30 fibres x 1 s: the time per input sample of a fibre, and its ratio to the
// exp + log loop on the same drive in the same run. Argument: power-law mode.
void BM_PopulationPerFibre(benchmark::State& state) {
    const std::vector<double> px = drive(1);
    quorvex::PopulationSettings s = population(10, formOf(state.range(0)));
    s.threads = 1;
    s.binSamples = 100;
    const double floor = expLogSecondsPerSample(px);
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const quorvex::PopulationResult r = quorvex::runPopulation(px, 1, s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        benchmark::DoNotOptimize(r.meanRate.data());
        state.SetIterationTime(seconds);
    }
    const double perSample = best / (30.0 * static_cast<double>(px.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 30 * static_cast<std::int64_t>(px.size()));
    state.counters["nsPerSample"] = perSample * 1e9;
    state.counters["expLogNsPerSample"] = floor * 1e9;
    state.counters["ratioToExpLog"] = perSample / floor;
}
BENCHMARK(BM_PopulationPerFibre)->Arg(0)->Arg(1)->ArgName("exact")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Peak memory of a run beyond its outputs, per input sample of the drive and per thread:
// the growth of the process's peak resident size over a population whose outputs are
// small (one bin per fibre). Run alone, so that nothing before it set the peak.
// Arguments: threads, seconds of drive.
void BM_PopulationMemory(benchmark::State& state) {
    const std::vector<double> px = drive(static_cast<double>(state.range(1)));
    quorvex::PopulationSettings s = population(10, quorvex::PowerLaw::exact);
    s.threads = static_cast<unsigned>(state.range(0));
    s.binSamples = static_cast<std::int64_t>(px.size());
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        const quorvex::PopulationResult r = quorvex::runPopulation(px, 1, s);
        benchmark::DoNotOptimize(r.meanRate.data());
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double grownBytes = static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024.0;
    state.counters["peakGrowthBytesPerSamplePerThread"] =
        grownBytes / static_cast<double>(px.size()) / static_cast<double>(state.range(0));
}
BENCHMARK(BM_PopulationMemory)->Args({1, 10})->Args({4, 10})->ArgNames({"threads", "seconds"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
