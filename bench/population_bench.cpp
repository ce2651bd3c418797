// Timings and memory of fibre populations.
//
// The drive is the demo's tone burst repeated to the wanted length at 100 kHz, one row
// shared by every CF; the CFs are log-spaced from 125 Hz to 8 kHz. items_per_second
// counts input samples of all fibres.
//
//   PerFibre   one thread, 10 CFs x (n, n, n) fibres x 1 s: a fibre's cost per input
//              sample, its ratio to a loop of one exp and one log per sample on the same
//              drive in the same run, and the fibre-seconds simulated per core-second.
//   LaneTargetsPerFibre  the 20-per-class case on each vector target the CPU has (0 the
//              widest, chosen at run time; the label names it), against the same loop.
//   Scaling    10 CFs x (4, 4, 4) fibres on 10 s and 60 s drives, 1 to 15 threads:
//              the speed-up over one thread measured first in this process, the
//              efficiency (speed-up / threads), and why it falls short: busy (CPU time
//              over the threads' wall time: below 1 when threads wait for work, and when
//              other processes take their cores) and cpuGrowth (CPU time over one
//              thread's).
//   Memory     the growth of the process's peak resident size over a run whose results
//              are small (one bin per fibre), per input sample and thread. Run it alone
//              (a filter that selects one case), so that nothing before it set the peak.
//   ExpLogThreads  the exp + log loop on 1, 8 and 15 threads at once, nothing shared:
//              the machine's own ceiling for the Scaling figures. Its busy has no waits
//              for work in it: what falls short of 1 is other processes' load.
//   MadeDriveMemory  4 CFs x (1, 1, 2) fibres on 4 threads, on drives of 10 s, 10 min and
//              1 h made as they are read: the peak resident size, swept through time and
//              held group by group. Run it alone, too.
//   WholeNerve 1000 CFs x (5, 5, 20) fibres x 1 s, 1 ms bins, every hardware thread: the
//              time and the peak resident size. Run it alone, too.
//   GroupLanes laneCount fibres of one group (1 kHz, high class, 1 s at 100 kHz): a batch
//              run side by side against the same fibres one after another, in the same
//              run (lanedOverSerial, the ratio of the best times), on each vector target
//              the CPU has (numbered as in LaneTargetsPerFibre).
//   Path1Lanes path 1 of the power-law stage for laneCount fibres of one group over 1 s
//              at the low rate: side by side in lanes against one after another, in the
//              same run (lanedOverSerial, the ratio of the best times), on each target.
//
//   build-bench/bench/population_bench --benchmark_filter=PerFibre
//   build-bench/bench/population_bench --benchmark_filter=LaneTargets
//   build-bench/bench/population_bench --benchmark_filter='Scaling|ExpLogThreads'
//   build-bench/bench/population_bench --benchmark_filter='Memory/threads:4/seconds:10$'
//   build-bench/bench/population_bench --benchmark_filter='MadeDriveMemory/engine:0/seconds:600/'
//   build-bench/bench/population_bench --benchmark_filter=WholeNerve
//   build-bench/bench/population_bench --benchmark_filter=Lanes
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "bench/exp_log_floor.h"
#include "native/demo_drive.h"
#include "population/fiber_group.h"
#include "population/population.h"
#include "synapse/power_law_stage.h"
#include "synapse/exponential_stage.h"
#include "synapse/lane_targets.h"

namespace {

constexpr double samplePeriod = 1e-5;

std::vector<double> drive(double seconds) {
    const auto repetitions = static_cast<std::int64_t>(std::ceil(seconds / quorvex::native::demoStimulusDuration));
    std::vector<double> px = quorvex::native::demoDrive(repetitions);
    px.resize(static_cast<std::size_t>(std::lround(seconds / samplePeriod)));
    return px;
}

quorvex::PopulationSettings population(std::size_t cfCount, std::array<std::int64_t, 3> perClass,
                                       quorvex::PowerLaw form) {
    quorvex::PopulationSettings s;
    for (std::size_t i = 0; i < cfCount; ++i) {
        s.cfs.push_back(125.0 * std::pow(64.0, static_cast<double>(i) / static_cast<double>(cfCount - 1)));
    }
    s.fibersPerClass = perClass;
    s.powerLaw = form;
    s.seed = 1;
    return s;
}

std::size_t fibersOf(const quorvex::PopulationSettings& s) {
    return s.cfs.size() * static_cast<std::size_t>(s.fibersPerClass[0] + s.fibersPerClass[1] + s.fibersPerClass[2]);
}

quorvex::PowerLaw formOf(std::int64_t exact) { return exact == 1 ? quorvex::PowerLaw::exact : quorvex::PowerLaw::approximate; }

// Seconds that body() takes.
template <typename Body>
double timed(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double timedRun(const std::vector<double>& px, const quorvex::PopulationSettings& s) {
    const auto start = std::chrono::steady_clock::now();
    const quorvex::PopulationResult r = quorvex::runPopulation(px, 1, s);
    benchmark::DoNotOptimize(r.meanRate.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One thread on 10 CFs x (perClass, perClass, perClass) fibres x 1 s in the given form:
// a fibre's cost per input sample against the exp + log loop in the same run.
void timePerFibre(benchmark::State& state, std::int64_t perClass, quorvex::PowerLaw form) {
    const std::vector<double> px = drive(1);
    quorvex::PopulationSettings s = population(10, {perClass, perClass, perClass}, form);
    s.threads = 1;
    s.binSamples = 100;
    const double fibers = static_cast<double>(fibersOf(s));
    // The floor twice before the runs (the first in a process comes out slow) and once
    // after, its best: a busy machine slows any one of them.
    double floor = std::min(quorvex::bench::expLogSecondsPerSample(), quorvex::bench::expLogSecondsPerSample());
    double best = 1e9;
    for (auto _ : state) {
        const double seconds = timedRun(px, s);
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    floor = std::min(floor, quorvex::bench::expLogSecondsPerSample());
    const double perSample = best / (fibers * static_cast<double>(px.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fibers) *
                            static_cast<std::int64_t>(px.size()));
    state.counters["nsPerSample"] = perSample * 1e9;
    state.counters["expLogNsPerSample"] = floor * 1e9;
    state.counters["ratioToExpLog"] = perSample / floor;
    state.counters["fibreSecondsPerCoreSecond"] = fibers * 1.0 / best;
}

// Arguments: fibres per class at each CF, power-law mode.
void BM_PopulationPerFibre(benchmark::State& state) { timePerFibre(state, state.range(0), formOf(state.range(1))); }
BENCHMARK(BM_PopulationPerFibre)
    ->ArgsProduct({{20, 1}, {1, 0}})
    ->ArgNames({"perClass", "exact"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Forces the vector target numbered `index` (0 the widest the CPU has, as chosen at run
// time; the higher numbers narrower, the last the plain C++ fallback) into `forced`, its
// name the benchmark's label; false, the benchmark skipped, when the CPU has fewer.
bool forceTarget(benchmark::State& state, std::int64_t index, std::optional<quorvex::ForcedLaneTarget>& forced) {
    const std::vector<std::int64_t> targets = quorvex::laneTargets();
    if (index < 0 || static_cast<std::size_t>(index) >= targets.size()) {
        state.SkipWithError("the CPU has fewer targets");
        return false;
    }
    const std::int64_t target = targets[static_cast<std::size_t>(index)];
    forced.emplace(target);
    state.SetLabel(quorvex::laneTargetName(target));
    return true;
}

// The same fibre of a 20-per-class group on each vector target the CPU has (target 0 the
// widest, as chosen at run time; the higher numbers narrower, the last the plain C++
// fallback), each against the exp + log loop: the laned stages' gain per target.
void BM_LaneTargetsPerFibre(benchmark::State& state) {
    std::optional<quorvex::ForcedLaneTarget> forced;
    if (!forceTarget(state, state.range(0), forced)) {
        return;
    }
    timePerFibre(state, 20, formOf(state.range(1)));
}
BENCHMARK(BM_LaneTargetsPerFibre)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})
    ->ArgNames({"target", "exact"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The process's CPU time so far (user and system, every thread), in seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Arguments: seconds of drive, threads. The exact form. Besides the speed-up and the
// efficiency, the best run's CPU time tells the two reasons an efficiency falls short:
// busy, the share of the threads' wall time they computed (the rest they waited for work,
// or were off their cores while other processes ran: ExpLogThreads' busy in the same run
// tells that second part alone), and cpuGrowth, that CPU time over one thread's (the same
// work done more slowly on a loaded chip: a lower clock with every core busy, shared
// caches).
void BM_PopulationScaling(benchmark::State& state) {
    static double oneThreadSeconds[61] = {};
    static double oneThreadCpu[61] = {};
    const auto driveSeconds = state.range(0);
    const std::vector<double> px = drive(static_cast<double>(driveSeconds));
    quorvex::PopulationSettings s = population(10, {4, 4, 4}, quorvex::PowerLaw::exact);
    s.threads = static_cast<unsigned>(state.range(1));
    s.binSamples = 100;
    double best = 1e9, bestCpu = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const double seconds = timedRun(px, s);
        const double cpu = processCpuSeconds() - cpuBefore;
        if (seconds < best) {
            best = seconds;
            bestCpu = cpu;
        }
        state.SetIterationTime(seconds);
    }
    if (s.threads == 1) {
        oneThreadSeconds[driveSeconds] = best;
        oneThreadCpu[driveSeconds] = bestCpu;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fibersOf(s)) *
                            static_cast<std::int64_t>(px.size()));
    state.counters["busy"] = bestCpu / (best * s.threads);
    if (oneThreadSeconds[driveSeconds] > 0) {
        const double speedup = oneThreadSeconds[driveSeconds] / best;
        state.counters["speedup"] = speedup;
        state.counters["efficiency"] = speedup / s.threads;
        state.counters["cpuGrowth"] = bestCpu / oneThreadCpu[driveSeconds];
    }
}
BENCHMARK(BM_PopulationScaling)
    ->ArgsProduct({{10, 60}, {1, 2, 4, 8, 15}})
    ->ArgNames({"seconds", "threads"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The machine's own ceiling for the Scaling figures: the exp + log loop over the
// yardstick's values, `passes` times, on each of `threads` threads at once, each on its
// own copy, nothing shared and no lock. speedup is threads x one thread's time (measured
// first) over the time all take; cpuGrowth the CPU time per thread over one thread's
// alone; busy, as in Scaling, the CPU time over the threads' wall time.
void BM_ExpLogThreads(benchmark::State& state) {
    static double oneThreadSeconds = 0, oneThreadCpu = 0;
    const auto threads = static_cast<std::size_t>(state.range(0));
    const int passes = 1500;  // 1.5e8 samples: as long on one thread as a Scaling run of 10 s
    std::vector<std::vector<double>> copies(threads, quorvex::bench::expLogValues());
    double best = 1e9, bestCpu = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> running;
        for (std::size_t t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                double sum = 0;
                for (int pass = 0; pass < passes; ++pass) sum += quorvex::bench::expLogPass(copies[t]);
                benchmark::DoNotOptimize(sum);
            });
        }
        for (std::thread& thread : running) thread.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processCpuSeconds() - cpuBefore;
        if (seconds < best) {
            best = seconds;
            bestCpu = cpu;
        }
        state.SetIterationTime(seconds);
    }
    if (threads == 1) {
        oneThreadSeconds = best;
        oneThreadCpu = bestCpu;
    }
    state.counters["seconds"] = best;
    state.counters["busy"] = bestCpu / (best * static_cast<double>(threads));
    if (oneThreadSeconds > 0) {
        state.counters["speedup"] = oneThreadSeconds * static_cast<double>(threads) / best;
        state.counters["cpuGrowth"] = bestCpu / (oneThreadCpu * static_cast<double>(threads));
    }
}
BENCHMARK(BM_ExpLogThreads)->Arg(1)->Arg(8)->Arg(15)->ArgName("threads")->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);


double peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Arguments: threads, seconds of drive. The exact form, 10 CFs x (4, 4, 4).
void BM_PopulationMemory(benchmark::State& state) {
    const std::vector<double> px = drive(static_cast<double>(state.range(1)));
    quorvex::PopulationSettings s = population(10, {4, 4, 4}, quorvex::PowerLaw::exact);
    s.threads = static_cast<unsigned>(state.range(0));
    s.binSamples = static_cast<std::int64_t>(px.size());
    const double before = peakResidentBytes();
    for (auto _ : state) {
        const quorvex::PopulationResult r = quorvex::runPopulation(px, 1, s);
        benchmark::DoNotOptimize(r.meanRate.data());
    }
    const double grown = peakResidentBytes() - before;
    state.counters["peakGrowthBytesPerSamplePerThread"] =
        grown / static_cast<double>(px.size()) / static_cast<double>(state.range(0));
    state.counters["engineBytesPerSamplePerThread"] = static_cast<double>(quorvex::populationWorkingBytes(s, px.size())) /
                                                      static_cast<double>(px.size()) /
                                                      static_cast<double>(state.range(0));
}
BENCHMARK(BM_PopulationMemory)
    ->ArgsProduct({{1, 4, 15}, {10, 60}})
    ->ArgNames({"threads", "seconds"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Arguments: engine (0 the sweep, 1 held group by group), seconds of drive. 4 CFs x
// (1, 1, 2) on 4 threads, the exact form, one bin per fibre, on drives made as they are
// read (the demo's tone burst, over and over), so that no drive is held: the peak
// resident size is the engine's own.
void BM_MadeDriveMemory(benchmark::State& state) {
    const std::vector<double> stimulus = quorvex::native::demoStimulus();
    quorvex::MadeDrives made;
    made.rowLength = static_cast<std::size_t>(state.range(1)) * 100000;
    made.open = [&](std::size_t) -> quorvex::DriveReader {
        return [&, at = std::size_t{0}](std::span<double> out) mutable {
            for (double& value : out) value = stimulus[at++ % stimulus.size()];
        };
    };
    quorvex::PopulationSettings s = population(4, {1, 1, 2}, quorvex::PowerLaw::exact);
    s.threads = 4;
    s.binSamples = static_cast<std::int64_t>(made.rowLength);
    s.engine = state.range(0) == 0 ? quorvex::PopulationEngine::sweep : quorvex::PopulationEngine::held;
    const double before = peakResidentBytes();
    for (auto _ : state) {
        const quorvex::PopulationResult r = quorvex::runPopulation(made, s);
        benchmark::DoNotOptimize(r.meanRate.data());
    }
    state.counters["peakResidentMB"] = peakResidentBytes() / 1e6;
    state.counters["peakGrowthMB"] = (peakResidentBytes() - before) / 1e6;
    state.counters["engineEstimateMB"] = static_cast<double>(quorvex::populationWorkingBytes(s, made.rowLength)) / 1e6;
}
BENCHMARK(BM_MadeDriveMemory)
    ->ArgsProduct({{0, 1}, {10, 600, 3600}})
    ->ArgNames({"engine", "seconds"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// 30000 fibres x 1 s, 1 ms bins, every hardware thread. Argument: power-law mode.
void BM_PopulationWholeNerve(benchmark::State& state) {
    const std::vector<double> px = drive(1);
    quorvex::PopulationSettings s = population(1000, {5, 5, 20}, formOf(state.range(0)));
    s.binSamples = 100;
    const double before = peakResidentBytes();
    for (auto _ : state) {
        state.SetIterationTime(timedRun(px, s));
    }
    state.counters["peakResidentMB"] = peakResidentBytes() / 1e6;
    state.counters["peakGrowthMB"] = (peakResidentBytes() - before) / 1e6;
    state.counters["threads"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_PopulationWholeNerve)->Arg(1)->Arg(0)->ArgName("exact")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Argument: power-law mode. laneCount fibres' path 1 over 1 s at the low rate (10 000
// samples), the lowIn and path-2 output shared, each fibre its own noise.
void BM_Path1Lanes(benchmark::State& state) {
    std::optional<quorvex::ForcedLaneTarget> forced;
    if (!forceTarget(state, state.range(1), forced)) {
        return;
    }
    constexpr std::size_t lanes = quorvex::laneCount;
    constexpr std::size_t n = 10000;
    const bool exact = state.range(0) == 1;
    const quorvex::ExponentialSumCoefficients kernel =
        quorvex::deriveExponentialSumCoefficients(quorvex::plaShift1 / quorvex::lowPeriod, n);
    std::vector<double> lowIn(n), out2(n), noise(lanes * n);
    std::uint64_t z = 1;
    for (std::size_t k = 0; k < n; ++k) {
        lowIn[k] = 60.0 + 40.0 * std::sin(0.01 * static_cast<double>(k));
        out2[k] = 5.0;
    }
    for (double& v : noise) {
        z = z * 6364136223846793005u + 1442695040888963407u;
        v = 30.0 * (static_cast<double>(z >> 11) * 0x1p-53 - 0.5);
    }
    std::vector<double> work(lanes * n);
    auto serial = [&] {
        std::copy(noise.begin(), noise.end(), work.begin());
        for (std::size_t l = 0; l < lanes; ++l) {
            double* out = work.data() + l * n;
            quorvex::PowerLawPath1<1> path1(exact ? &kernel : nullptr);
            path1.process(lowIn, out2, {out}, {out});
        }
        benchmark::DoNotOptimize(work.data());
    };
    auto laned = [&] {
        std::copy(noise.begin(), noise.end(), work.begin());
        quorvex::PowerLawPath1<lanes> path1(exact ? &kernel : nullptr);
        std::array<double*, lanes> rows{};
        std::array<const double*, lanes> in{};
        for (std::size_t l = 0; l < lanes; ++l) in[l] = rows[l] = work.data() + l * n;
        path1.process(lowIn, out2, in, rows);
        benchmark::DoNotOptimize(work.data());
    };
    double bestSerial = 1e9, bestLaned = 1e9;
    for (auto _ : state) {
        const double s1 = timed(serial), s2 = timed(laned);
        bestSerial = std::min(bestSerial, s1);
        bestLaned = std::min(bestLaned, s2);
        state.SetIterationTime(s1 + s2);
    }
    state.counters["serialNsPerLowSample"] = bestSerial / (lanes * n) * 1e9;
    state.counters["lanedNsPerLowSample"] = bestLaned / (lanes * n) * 1e9;
    state.counters["lanedOverSerial"] = bestLaned / bestSerial;
    state.counters["terms"] = static_cast<double>(kernel.weight.size());
}
BENCHMARK(BM_Path1Lanes)->ArgsProduct({{1, 0}, {0, 1, 2, 3, 4}})->ArgNames({"exact", "target"})->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Argument: power-law mode.
void BM_GroupLanes(benchmark::State& state) {
    std::optional<quorvex::ForcedLaneTarget> forced;
    if (!forceTarget(state, state.range(1), forced)) {
        return;
    }
    constexpr std::size_t lanes = quorvex::laneCount;
    const std::vector<double> px = drive(1);
    const quorvex::FiberParameters run =
        quorvex::makeFiberParameters(1000, 1, samplePeriod, static_cast<std::int64_t>(px.size()), quorvex::FiberClass::high,
                                 formOf(state.range(0)));
    quorvex::PopulationStages stages(run.upFactor);
    quorvex::GroupSignals group;
    quorvex::GroupScratch scratch;
    const std::atomic<bool> stop{false};
    quorvex::computeGroup(run, quorvex::GroupDrive{px, {}}, stages, group, scratch, stop);
    constexpr std::int64_t binSamples = 100;
    const std::size_t bins = (px.size() + binSamples - 1) / binSamples;
    std::array<std::vector<double>, lanes> rates, times;
    std::array<std::vector<std::uint32_t>, lanes> psths;
    std::array<quorvex::GroupFiberRows, lanes> rows{};
    std::array<std::uint32_t, lanes> seeds{};
    for (std::size_t l = 0; l < lanes; ++l) {
        seeds[l] = static_cast<std::uint32_t>(101 + l);
        rates[l].assign(bins, 0.0);
        psths[l].assign(bins, 0);
        rows[l] = {rates[l], psths[l], &times[l]};
    }
    auto clear = [&] {
        for (std::size_t l = 0; l < lanes; ++l) {
            std::fill(rates[l].begin(), rates[l].end(), 0.0);
            std::fill(psths[l].begin(), psths[l].end(), 0u);
        }
    };
    double bestSerial = 1e9, bestLaned = 1e9;
    for (auto _ : state) {
        clear();
        const double serial = timed([&] {
            for (std::size_t l = 0; l < lanes; ++l) {
                quorvex::runGroupFibers(group, std::span<const std::uint32_t>(seeds).subspan(l, 1), binSamples,
                                        std::span<const quorvex::GroupFiberRows>(rows).subspan(l, 1), scratch, stop);
            }
        });
        clear();
        const double laned =
            timed([&] { quorvex::runGroupFibers(group, seeds, binSamples, rows, scratch, stop); });
        bestSerial = std::min(bestSerial, serial);
        bestLaned = std::min(bestLaned, laned);
        state.SetIterationTime(serial + laned);
    }
    const double samples = static_cast<double>(lanes * px.size());
    state.counters["serialNsPerSample"] = bestSerial / samples * 1e9;
    state.counters["lanedNsPerSample"] = bestLaned / samples * 1e9;
    state.counters["lanedOverSerial"] = bestLaned / bestSerial;
}
BENCHMARK(BM_GroupLanes)->ArgsProduct({{1, 0}, {0, 1, 2, 3, 4}})->ArgNames({"exact", "target"})->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
