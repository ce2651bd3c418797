// Timings of the sound front end: one CF's channel (cochlear filter, transducer and
// low-pass) per output sample against a loop of one exp and one log per sample, and the
// preparation of a sound (rate conversion and middle ear) that every CF shares.
//
// The sound: 1 s of noise at 60 dB SPL at 44.1 kHz, brought to 100 kHz.
//
//   build/bench/front_end_bench --benchmark_filter=Channel
//   build/bench/front_end_bench --benchmark_filter=NonlinearChannel
//   build/bench/front_end_bench --benchmark_filter=Prepare
//   build/bench/front_end_bench --benchmark_filter=ImpairedChannel
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/exp_log_floor.h"
#include "native/quorvex_synapse.h"
#include "periphery/front_end.h"

namespace {

constexpr double soundRate = 44100;

std::vector<double> noise(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * soundRate);
    const std::vector<double> uniform = quorvex::rand(n, 1);
    std::vector<double> sound(n);
    for (std::size_t k = 0; k < n; ++k) sound[k] = uniform[k] - 0.5;
    return sound;
}

quorvex::FrontEndSettings settings(quorvex::Cochlea cochlea = quorvex::Cochlea::linear) {
    quorvex::FrontEndSettings s;
    s.levelDb = 60;
    s.cochlea = cochlea;
    return s;
}

// Seconds one run of the channel at cf takes, into px.
double channelSeconds(const quorvex::PreparedSound& prepared, double cf, std::vector<double>& px) {
    const auto start = std::chrono::steady_clock::now();
    quorvex::innerHairCellChannel(prepared, cf, px);
    benchmark::DoNotOptimize(px.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One CF's channel over 1 s at 100 kHz. Argument: cf, Hz. The exp + log loop (its own
// values, the same in every benchmark) is timed just before each run of the channel, and
// each is the best of its runs, so that both see the machine as it was at the time.
void BM_FrontEndChannel(benchmark::State& state) {
    const quorvex::PreparedSound prepared = quorvex::prepareSound(noise(1), soundRate, settings());
    std::vector<double> px(prepared.stapes.size());
    double best = 1e9;
    double floor = 1e9;
    for (auto _ : state) {
        floor = std::min(floor, quorvex::bench::expLogSecondsPerSample());
        const auto start = std::chrono::steady_clock::now();
        quorvex::innerHairCellChannel(prepared, static_cast<double>(state.range(0)), px);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        benchmark::DoNotOptimize(px.data());
        state.SetIterationTime(seconds);
    }
    const double perSample = best / static_cast<double>(px.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
    state.counters["nsPerSample"] = perSample * 1e9;
    state.counters["expLogNsPerSample"] = floor * 1e9;
    state.counters["ratioToExpLog"] = perSample / floor;
}
BENCHMARK(BM_FrontEndChannel)->Arg(250)->Arg(1000)->Arg(8000)->ArgName("cf")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The nonlinear cochlea's channel, timed beside the exp + log loop and the linear
// cochlea's channel at the same CF: ratioToExpLog and ratioToLinear, each of the best
// runs. Argument: cf, Hz (16 kHz: the transducer at two instants per sample).
void BM_NonlinearChannel(benchmark::State& state) {
    const std::vector<double> sound = noise(1);
    const quorvex::PreparedSound nonlinear = quorvex::prepareSound(sound, soundRate, settings(quorvex::Cochlea::nonlinear));
    const quorvex::PreparedSound linear = quorvex::prepareSound(sound, soundRate, settings());
    const double cf = static_cast<double>(state.range(0));
    std::vector<double> px(nonlinear.stapes.size());
    double best = 1e9, bestLinear = 1e9, floor = 1e9;
    const auto timed = [&px, cf](const quorvex::PreparedSound& prepared) { return channelSeconds(prepared, cf, px); };
    for (auto _ : state) {
        floor = std::min(floor, quorvex::bench::expLogSecondsPerSample());
        bestLinear = std::min(bestLinear, timed(linear));
        const double seconds = timed(nonlinear);
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    const double perSample = best / static_cast<double>(px.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
    state.counters["nsPerSample"] = perSample * 1e9;
    state.counters["ratioToExpLog"] = perSample / floor;
    state.counters["ratioToLinear"] = best / bestLinear;
}
BENCHMARK(BM_NonlinearChannel)->Arg(250)->Arg(1000)->Arg(8000)->Arg(16000)->ArgName("cf")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// An impaired ear's channel (the nonlinear cochlea's, with a sloping audiogram of 10 dB
// at 250 Hz to 60 dB at 8 kHz, and with the whole active gain lost) timed beside the
// normal ear's at the same CF, alternately: ratioToNormal and ratioToNormalFullLoss, each
// of the best runs. The loss changes coefficients only, so the ratios are about 1.
void BM_ImpairedChannel(benchmark::State& state) {
    const std::vector<double> sound = noise(1);
    const double cf = static_cast<double>(state.range(0));
    quorvex::FrontEndSettings impairedSettings = settings(quorvex::Cochlea::nonlinear);
    impairedSettings.hearingLoss.audiogram = {{250, 1000, 4000, 8000}, {10, 20, 50, 60}};
    quorvex::FrontEndSettings fullSettings = settings(quorvex::Cochlea::nonlinear);
    fullSettings.hearingLoss.outerHairCellLossDb = {
        {cf}, {quorvex::largestOuterHairCellLossDb(quorvex::Species::cat, quorvex::Cochlea::nonlinear, cf, 1e-5)}};
    const quorvex::PreparedSound normal = quorvex::prepareSound(sound, soundRate, settings(quorvex::Cochlea::nonlinear));
    const quorvex::PreparedSound impaired = quorvex::prepareSound(sound, soundRate, impairedSettings);
    const quorvex::PreparedSound full = quorvex::prepareSound(sound, soundRate, fullSettings);
    std::vector<double> px(normal.stapes.size());
    double bestNormal = 1e9, bestImpaired = 1e9, bestFull = 1e9;
    const auto timed = [&px, cf](const quorvex::PreparedSound& prepared) { return channelSeconds(prepared, cf, px); };
    for (auto _ : state) {
        bestNormal = std::min(bestNormal, timed(normal));
        const double seconds = timed(impaired);
        bestImpaired = std::min(bestImpaired, seconds);
        bestFull = std::min(bestFull, timed(full));
        state.SetIterationTime(seconds);
    }
    state.counters["ratioToNormal"] = bestImpaired / bestNormal;
    state.counters["ratioToNormalFullLoss"] = bestFull / bestNormal;
}
BENCHMARK(BM_ImpairedChannel)->Arg(1000)->Arg(4000)->ArgName("cf")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The shared part: 1 s at 44.1 kHz checked, scaled, resampled to 100 kHz and through the
// middle ear. items are output samples.
void BM_PrepareSound(benchmark::State& state) {
    const std::vector<double> sound = noise(1);
    std::size_t samples = 0;
    for (auto _ : state) {
        const quorvex::PreparedSound prepared = quorvex::prepareSound(sound, soundRate, settings());
        samples = prepared.stapes.size();
        benchmark::DoNotOptimize(prepared.stapes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
}
BENCHMARK(BM_PrepareSound)->Unit(benchmark::kMillisecond);

}  // namespace
