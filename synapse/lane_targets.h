// The vector instructions the laned stages run on, chosen at run time.
//
// The stages that run several fibres side by side in lanes (power_law_lanes.cpp,
// spikes/spike_generator_lanes.cpp) are compiled once for each x86 target that Highway
// offers (SSSE3, SSE4, AVX2, AVX-512 and the plain C++ fallback) and run on the widest
// that the CPU has. Every target makes the same IEEE operations in the same order in
// each lane, and none fuses a multiply and an add (the build forbids contraction), so
// every target gives the same bits; the logarithms and exponentials stay calls of the C
// library, one lane at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {

// The targets this build has code for that this CPU runs, widest first.
std::vector<std::int64_t> laneTargets();
// A target's name (for example "AVX2").
std::string laneTargetName(std::int64_t target);
// The target the laned stages run on now, and the doubles its vectors hold (1 for the
// plain C++ fallback, 2 for SSSE3 and SSE4, 4 for AVX2, 8 for AVX-512), as the code
// dispatched to it measures them.
std::int64_t currentLaneTarget();
std::size_t laneTargetVectorDoubles();

// While it lives, the laned stages run on `target` alone (one of laneTargets()), in every
// thread: for tests that compare the targets. Not for use while a run goes on.
class ForcedLaneTarget {
public:
    explicit ForcedLaneTarget(std::int64_t target);
    ~ForcedLaneTarget();
    ForcedLaneTarget(const ForcedLaneTarget&) = delete;
    ForcedLaneTarget& operator=(const ForcedLaneTarget&) = delete;
};

}  // namespace quorvex
