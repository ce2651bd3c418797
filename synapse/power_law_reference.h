// The exact power-law form as its definition reads, for tests and benchmarks only.
//
// Both history sums are formed afresh from the whole history at every sample, so the
// cost grows with the square of the run. The stage (power_law_stage.h) forms the same
// sums in linear time; this is what it is checked and timed against. It is not part of
// the shipped model.
#pragma once

#include <cstddef>
#include <span>

namespace quorvex {

struct PowerLawSums {
    double sum1 = 0.0;
    double sum2 = 0.0;
};

// The history sums after sample k, oldest output first: the sum over j <= k of
// (out[j] * lowPeriod) / ((k - j) * lowPeriod + shift).
PowerLawSums directHistorySums(std::span<const double> plaOut1, std::span<const double> plaOut2,
                               std::size_t k);

// The exact form with directHistorySums at every sample; it keeps the paths' outputs,
// which it needs, in plaOut1 and plaOut2.
void powerLawStageDirect(std::span<const double> lowIn, std::span<const double> fgnNoise,
                         std::size_t lowCount, std::span<double> plaOut1, std::span<double> plaOut2,
                         std::span<double> lowOut);

}  // namespace quorvex
