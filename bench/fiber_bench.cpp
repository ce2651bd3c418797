// Timings of a whole native run and of each stage alone, per input sample.
//
// The drive is the demo's tone burst repeated to the wanted length, at 100 kHz, for a
// high-spontaneous-rate fibre at 1 kHz. Every stage is timed on the signal it sees in a
// real run, and reported per input sample (items_per_second counts input samples), so
// the stages can be compared with each other and with the floor of one exp and one log
// per sample that the exponential stage cannot go below.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "bench/exp_log_floor.h"
#include "fiber/interpolation.h"
#include "fiber/simulate_fiber.h"
#include "native/demo_drive.h"
#include "native/native_host.h"
#include "native/quorvex_synapse.h"
#include "native/resample.h"
#include "spikes/spike_generator.h"
#include "synapse/exponential_stage.h"
#include "synapse/power_law_stage.h"
#include "fiber/synapse_pipeline.h"

namespace {

constexpr double samplePeriod = 1e-5;
constexpr double cf = 1000;

// `seconds` of drive: the demo stimulus repeated (150 ms each).
std::vector<double> drive(double seconds) {
    const auto repetitions = static_cast<std::int64_t>(std::ceil(seconds / quorvex::native::demoStimulusDuration));
    std::vector<double> px = quorvex::native::demoDrive(repetitions);
    px.resize(static_cast<std::size_t>(std::lround(seconds / samplePeriod)));
    return px;
}

std::vector<double> exponentialStageOutput(const std::vector<double>& px) {
    auto [parameters, state] = quorvex::deriveExponentialStageCoefficients(cf, quorvex::FiberClass::high, quorvex::PowerLaw::exact);
    std::vector<double> out(px.size());
    quorvex::runExponentialStage(parameters, state, px, samplePeriod, out);
    return out;
}

void perInputSample(benchmark::State& state, std::size_t samples) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
}

// The whole run through the native host: noise, both adaptation stages, rate
// conversion both ways, spikes and the two outputs. Arguments: seconds of drive, as
// that many repetitions of a 1 s stimulus; power-law mode.
void BM_WholeRun(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    const std::vector<double> stimulus = drive(1);
    std::vector<double> px;
    for (int r = 0; r < state.range(0); ++r) px.insert(px.end(), stimulus.begin(), stimulus.end());
    quorvex::FiberSettings settings;
    settings.nrep = seconds;
    settings.powerLaw = state.range(1) == 1 ? quorvex::PowerLaw::exact : quorvex::PowerLaw::approximate;
    settings.quiet = true;
    std::size_t peakBytes = 0;
    for (auto _ : state) {
        const quorvex::FiberResult result = quorvex::runFiber(px, settings);
        peakBytes = result.peakHostBytes;
        benchmark::DoNotOptimize(result.meanRate.data());
    }
    perInputSample(state, px.size());
    // Peak of the blocks and arrays the run held at once, in bytes per input sample.
    state.counters["peakBytesPerSample"] = static_cast<double>(peakBytes) / static_cast<double>(px.size());
}
BENCHMARK(BM_WholeRun)->ArgsProduct({{1, 60}, {1, 0}})->ArgNames({"seconds", "exact"})->Unit(benchmark::kMillisecond);

// A loop of lone calls (exact, cf 1 kHz), as a script makes them: the share of the
// process's CPU time spent in the kernel (page faults, heap growth and trimming), the
// minor page faults per call, the first call's included, and the time per drive sample
// (nsPerSample, of the calls alone). Arguments: reuse, 0 to take a fresh FiberResult from
// every call (r = runFiber(px, settings)), 1 to run every call into one kept result;
// seconds of drive per call. Run it alone, so that the counters cover this loop only.
void BM_LoneCallLoop(benchmark::State& state) {
    const std::vector<double> px = drive(static_cast<double>(state.range(1)));
    quorvex::FiberSettings settings;
    settings.quiet = true;
    const bool reuse = state.range(0) == 1;
    quorvex::FiberResult kept;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::int64_t calls = 0;
    double callSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (reuse) {
            quorvex::runFiber(px, settings, kept);
            benchmark::DoNotOptimize(kept.meanRate.data());
        } else {
            kept = quorvex::runFiber(px, settings);
            benchmark::DoNotOptimize(kept.meanRate.data());
        }
        callSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++calls;
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    const double system = seconds(after.ru_stime) - seconds(before.ru_stime);
    perInputSample(state, px.size());
    state.counters["kernelShare"] = system / (user + system);
    state.counters["minorFaultsPerCall"] =
        static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(calls);
    state.counters["nsPerSample"] = callSeconds * 1e9 / (static_cast<double>(calls) * static_cast<double>(px.size()));
}
BENCHMARK(BM_LoneCallLoop)
    ->ArgsProduct({{0, 1}, {1}})
    ->ArgNames({"reuse", "seconds"})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoneCallLoop)
    ->ArgsProduct({{0, 1}, {10, 100}})
    ->ArgNames({"reuse", "seconds"})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

// One exp and one log per sample, the yardstick every benchmark's ratio is taken to
// (bench/exp_log_floor.h), on its own values: the exponential stage's floor is one such
// pair per sample.
void BM_ExpLogFloor(benchmark::State& state) {
    const std::vector<double>& values = quorvex::bench::expLogValues();
    for (auto _ : state) benchmark::DoNotOptimize(quorvex::bench::expLogPass(values));
    perInputSample(state, values.size());
}
BENCHMARK(BM_ExpLogFloor)->Unit(benchmark::kMillisecond);

void BM_ExponentialStage(benchmark::State& state) {
    const std::vector<double> px = drive(1);
    const auto [parameters, rest] = quorvex::deriveExponentialStageCoefficients(cf, quorvex::FiberClass::high, quorvex::PowerLaw::exact);
    std::vector<double> out(px.size());
    for (auto _ : state) {
        quorvex::ExponentialStageState s = rest;
        quorvex::runExponentialStage(parameters, s, px, samplePeriod, out);
        benchmark::DoNotOptimize(out.data());
    }
    perInputSample(state, px.size());
}
BENCHMARK(BM_ExponentialStage)->Unit(benchmark::kMillisecond);

void BM_RateReduction(benchmark::State& state) {
    const std::vector<double> rate = exponentialStageOutput(drive(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorvex::native::resample(rate, 1, 10));
    }
    perInputSample(state, rate.size());
}
BENCHMARK(BM_RateReduction)->Unit(benchmark::kMillisecond);

// The power-law stage on the rate-reduced signal, per input sample. Argument: mode.
void BM_PowerLawStage(benchmark::State& state) {
    const std::vector<double> rate = exponentialStageOutput(drive(1));
    const std::vector<double> lowIn = quorvex::native::resample(rate, 1, 10);
    const std::vector<double> noise(lowIn.size(), 0.0);
    std::vector<double> out1(lowIn.size()), out2(lowIn.size()), lowOut(lowIn.size());
    for (auto _ : state) {
        quorvex::powerLawStage(lowIn, noise, lowIn.size(),
                               state.range(0) == 1 ? quorvex::PowerLaw::exact : quorvex::PowerLaw::approximate, out1,
                               out2, lowOut);
        benchmark::DoNotOptimize(lowOut.data());
    }
    perInputSample(state, rate.size());
}
BENCHMARK(BM_PowerLawStage)->Arg(1)->Arg(0)->ArgName("exact")->Unit(benchmark::kMillisecond);

void BM_Interpolation(benchmark::State& state) {
    const std::vector<double> rate = exponentialStageOutput(drive(1));
    const std::vector<double> lowOut = quorvex::native::resample(rate, 1, 10);
    std::vector<double> full(rate.size());
    for (auto _ : state) {
        quorvex::Interpolation interpolation(10, lowOut.size(), 0);
        interpolation.process([&](std::size_t i) { return lowOut[i]; }, full.size(), 0.0,
                              [&](std::size_t m, double value) { full[m] = value; });
        benchmark::DoNotOptimize(full.data());
    }
    perInputSample(state, rate.size());
}
BENCHMARK(BM_Interpolation)->Unit(benchmark::kMillisecond);

void BM_SpikeGenerator(benchmark::State& state) {
    const std::vector<double> synOut = exponentialStageOutput(drive(1));
    const auto n = static_cast<std::int64_t>(synOut.size());
    std::vector<double> spikeTimes(static_cast<std::size_t>(quorvex::spikeCapacityFor(n, samplePeriod)));
    for (auto _ : state) {
        quorvex::native::NativeHost host(1, nullptr);
        benchmark::DoNotOptimize(quorvex::generateSpikes(host, synOut, samplePeriod, n, 1, spikeTimes));
    }
    perInputSample(state, synOut.size());
}
BENCHMARK(BM_SpikeGenerator)->Unit(benchmark::kMillisecond);

}  // namespace
