// What the population tests share: two runs of one population compared field by field,
// so that a failure names the field that differs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "gateway/gateway.h"
#include "native/native_host.h"
#include "population/population.h"

namespace quorvex {

// SplitMix64's mixing step as the seed rule writes it out (population.h), for tests that
// follow the rule by hand.
inline std::uint64_t writtenMix(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A lone fibre's call through the native host's named functions on whole vectors
// ("ffGn", "resample" and "rand" by name, as a MEX host runs it): meanRate, psth and the
// spike times, and the synapse output when s.keepSynapseOutput is set.
inline FiberResult runByName(std::span<const double> px, const FiberSettings& s) {
    native::NativeHost host(s.seed, nullptr);
    const double numbers[] = {s.cf, s.nrep, s.samplePeriod, fiberClassNumber(s.fiberClass),
                              powerLawModeNumber(s.powerLaw)};
    const ArgumentView inputs[] = {{true, 1, px.size(), px.data()}, {true, 1, 1, &numbers[0]},
                                   {true, 1, 1, &numbers[1]},      {true, 1, 1, &numbers[2]},
                                   {true, 1, 1, &numbers[3]},      {true, 1, 1, &numbers[4]}};
    FiberTrace trace;
    trace.keepSynapseOutput = s.keepSynapseOutput;
    const GatewayOutputs out = runGateway(host, 2, inputs, &trace, true);
    FiberResult r;
    const std::span<const double> meanRate = host.values(out.meanRate), psth = host.values(out.psth);
    r.meanRate.assign(meanRate.begin(), meanRate.end());
    r.psth.assign(psth.begin(), psth.end());
    r.spikeTimes = trace.spikeTimes;
    r.synOut = trace.synOut;
    return r;
}

inline void expectSameRun(const PopulationResult& a, const PopulationResult& b) {
    ASSERT_EQ(a.fibers.size(), b.fibers.size());
    for (std::size_t f = 0; f < a.fibers.size(); ++f) {
        EXPECT_EQ(a.fibers[f].index, b.fibers[f].index);
        EXPECT_EQ(a.fibers[f].seed, b.fibers[f].seed);
    }
    EXPECT_EQ(a.stimSamples, b.stimSamples);
    EXPECT_EQ(a.bins, b.bins);
    EXPECT_EQ(a.meanRate, b.meanRate);
    EXPECT_EQ(a.psth, b.psth);
    EXPECT_EQ(a.spikeTimes, b.spikeTimes);
    EXPECT_EQ(a.spikeOffsets, b.spikeOffsets);
    EXPECT_EQ(a.finished, b.finished);
}

}  // namespace quorvex
