// quorvex_Synapse for C++ programs: one auditory-nerve fibre on a drive, in-process.
//
//   #include "native/quorvex_synapse.h"
//   quorvex::FiberSettings settings;           // cf 1000 Hz, 100 kHz, high class, exact
//   settings.nrep = 50;
//   quorvex::FiberResult r = quorvex::runFiber(px, settings);
//   // r.meanRate, r.psth: one value per stimulus sample; r.spikeTimes in seconds
//
// runFiber makes the same checks as the MEX module, with the same messages, and throws
// quorvex::native::HostError carrying the message when a call is rejected. A seed fixes
// every random number of the run: the spike draws and the noise come from two separate
// streams derived from it, so the same seed gives the same result on every platform.
// Runs share nothing: many may go on in parallel threads. A lone call runs its fibre as a
// population runs a group of one fibre, through the same stages. A thread's calls reuse
// their working memory from call to call (up to a 25-minute call's worth at 100 kHz), so
// that a loop of calls does not pay for fresh pages each time; a loop that also keeps one
// result and runs into it (runFiber(px, settings, result)) reuses the results' memory too.
// runFiber is part of the population library (quorvex_population, or the installed
// quorvex::quorvex); the named functions below are the native host's.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "native/host_error.h"
#include "synapse/model_choices.h"

namespace quorvex {

using native::HostError;
using native::HostWarning;

struct FiberSettings {
    double cf = 1000.0;            // characteristic frequency, Hz (80 to 40000)
    double nrep = 1;               // repetitions of the stimulus laid end to end in px
    double samplePeriod = 1e-5;    // s per sample of px: 1/(10000 * r) for a whole r >= 1
    FiberClass fiberClass = FiberClass::high;  // resting synapse rate 0.1, 5 or 100 spikes/s
    PowerLaw powerLaw = PowerLaw::exact;       // form of the power-law adaptation
    std::uint32_t seed = 0;        // 0 stands for 5489 (the twister's default seed), for both streams
    bool keepSynapseOutput = false;
    std::ostream* output = nullptr;  // receives the banner and the model's printed lines
    bool quiet = false;              // no banner
    // When not null, read during the run: once it is true the run ends with HostError
    // quorvex:interrupted (another thread may set it; it must outlive the call).
    const std::atomic<bool>* stop = nullptr;
};

struct FiberResult {
    std::vector<double> meanRate;    // spikes/s per stimulus sample, mean over repetitions
    std::vector<double> psth;        // spike counts per stimulus sample, all repetitions
    std::vector<double> spikeTimes;  // s from the start of the first repetition
    std::vector<double> synOut;      // spikes/s per sample of px (when kept)
    std::size_t peakHostBytes = 0;   // the run's working memory beside px and this result, bytes
    // The run's warnings, also written to settings.output when it is set: quorvex:px:implausible
    // for a drive beyond 1 V (raw audio, or a potential not in volts); the run goes on.
    std::vector<HostWarning> warnings;
};

// Runs one fibre on px, a row of nrep repetitions of one stimulus end to end.
FiberResult runFiber(std::span<const double> px, const FiberSettings& settings);

// The same run into `result`, which keeps the memory its vectors hold: a loop that runs
// call after call into one FiberResult takes no fresh memory for the results once they
// have grown to the longest call's, and so does not fault their pages in at every call.
// The values are those of the call above, bit for bit. Every field is replaced, the
// vectors sized to this call whatever they held before. When the call throws, `result`
// holds no values: every vector empty (its memory kept), peakHostBytes 0, no warnings.
// px must not view `result`'s own vectors (the last call's synOut as the next drive, say):
// they are emptied as the call starts; copy them out first.
void runFiber(std::span<const double> px, const FiberSettings& settings, FiberResult& result);

// The three functions the model calls by name, on their own.

// y = ffGn(N, tdres, H, mu): N values of fractional Gaussian noise (spikes/s) of Hurst
// index H and standard deviation mu / 2, sampled every tdres seconds, from the noise
// stream of `seed`.
std::vector<double> ffGn(double N, double tdres, double H, double mu, std::uint32_t seed);

// resample(x, p, q): x at p / q times its rate (whole p, q >= 1).
std::vector<double> resample(std::span<const double> x, double p, double q);

// rand(1, count) after rng(seed, 'twister'): uniform numbers strictly inside (0, 1).
std::vector<double> rand(std::size_t count, std::uint32_t seed);

}  // namespace quorvex
