// Two-path power-law adaptation at the low rate (10 kHz).
//
// Each path subtracts from its input a weighted sum of its own earlier outputs and
// clips the result at zero; path 1 also adds the fractional Gaussian noise. An output
// n samples old weighs lowPeriod / (n * lowPeriod + shift), with a shift of 0.5 ms on
// path 1 and 0.1 s on path 2, and feeds back with a delay of one sample. The exact form
// (powerLawMode 1) forms these sums over the whole history, in linear time, from the
// exponential sums of power_law_history.h; the approximate form (powerLawMode 0) takes
// them from the recursive cascades of power_law_filters.h.
// The stage's output is the sum of the two paths.
#pragma once

#include <cstddef>
#include <span>

namespace quorvex {

inline constexpr double plaGain1 = 0.5;     // weight of the history sum in path 1
inline constexpr double plaShift1 = 0.0005; // s, added to the age in the path-1 weighting
inline constexpr double plaGain2 = 1000;    // weight of the history sum in path 2
inline constexpr double plaShift2 = 0.1;    // s, added to the age in the path-2 weighting

struct PowerLawSums {
    double sum1 = 0.0;
    double sum2 = 0.0;
};

// The exact history sums after sample k, formed directly from the whole history in one
// pass, oldest output first: sum over j <= k of (out[j] * lowPeriod) /
// ((k - j) * lowPeriod + shift). Cost grows with k. The stage itself does not use it:
// it is the reference the exact form is checked and timed against.
PowerLawSums directHistorySums(std::span<const double> plaOut1, std::span<const double> plaOut2,
                               std::size_t k, double lowPeriod);

// The exact form as its definition reads: both history sums formed afresh from the
// whole history at every sample (directHistorySums), so its cost grows with the square
// of the run. The reference the running form is tested and measured against; it keeps
// the paths' outputs, which it needs, in plaOut1 and plaOut2.
void powerLawStageDirect(std::span<const double> lowIn, std::span<const double> fgnNoise,
                         std::size_t lowCount, double lowPeriod, std::span<double> plaOut1,
                         std::span<double> plaOut2, std::span<double> lowOut);

// Runs the stage for samples 0 .. lowCount - 1 and writes lowOut there, and the two
// paths' outputs to plaOut1 and plaOut2 when both are long enough to keep them (the
// stage itself needs no earlier output: pass empty spans to keep none). Reads and
// writes are bounded by the inputs and lowOut, whatever lowCount says. A powerLawMode
// other than 1 or 0 leaves the sums at zero.
void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, double powerLawMode, double lowPeriod,
                   std::span<double> plaOut1, std::span<double> plaOut2, std::span<double> lowOut);

}  // namespace quorvex
