// What the population tests share: two runs of one population compared field by field,
// so that a failure names the field that differs.
#pragma once

#include <gtest/gtest.h>

#include "population/population.h"

namespace quorvex {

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
