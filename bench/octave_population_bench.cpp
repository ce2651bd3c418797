// The population that matlab/bench_population.m runs through quorvex_population, here
// through the C++ API: the same drive, CFs and settings, so that the script can state
// the Octave call's cost as a ratio to the engine's own.
//
// The drive (float64, one shared row) and the CFs (float64) are read from
// $QUORVEX_BENCH_POPULATION/drive.f64 and cfs.f64, as the script writes them; without
// the variable, the demo's tone burst repeated 10 times and 30 CFs log-spaced from
// 125 Hz to 8 kHz. One fibre of each class at each CF, 10 repetitions, bins of 100
// samples, seed 1, every hardware thread; the time is wall-clock.
//
//   build/bench/octave_population_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "native/demo_drive.h"
#include "population/population.h"

namespace {

std::vector<double> readDoubles(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    std::vector<double> values(static_cast<std::size_t>(file.tellg()) / sizeof(double));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
    return values;
}

void BM_OctavePopulationThroughApi(benchmark::State& state) {
    const char* folder = std::getenv("QUORVEX_BENCH_POPULATION");
    std::vector<double> drive, cfs;
    if (folder != nullptr) {
        drive = readDoubles(std::string(folder) + "/drive.f64");
        cfs = readDoubles(std::string(folder) + "/cfs.f64");
    } else {
        drive = quorvex::native::demoDrive(10);
        for (int i = 0; i < 30; ++i) cfs.push_back(125.0 * std::pow(64.0, i / 29.0));
    }
    if (drive.empty() || cfs.empty()) {
        state.SkipWithError("the drive or the CFs could not be read");
        return;
    }
    quorvex::PopulationSettings settings;
    settings.cfs = cfs;
    settings.fibersPerClass = {1, 1, 1};
    settings.nrep = 10;
    settings.binSamples = 100;
    settings.seed = 1;
    for (auto _ : state) {
        quorvex::PopulationResult result = quorvex::runPopulation(drive, 1, settings);
        benchmark::DoNotOptimize(result.psth.data());
    }
}
BENCHMARK(BM_OctavePopulationThroughApi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
