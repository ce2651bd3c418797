// Two-path power-law adaptation at the low rate (10 kHz).
//
// Each path subtracts from its input a weighted sum of its own earlier outputs and
// clips the result at zero; path 1 also adds the fractional Gaussian noise. An output
// n samples old weighs lowPeriod / (n * lowPeriod + shift), with a shift of 0.5 ms on
// path 1 and 0.1 s on path 2, and feeds back with a delay of one sample. The exact form
// (PowerLaw::exact) forms these sums over the whole history, in linear time, from the
// exponential sums of power_law_history.h; the approximate form (PowerLaw::approximate) takes
// them from the recursive cascades of power_law_filters.h.
// The stage's output is the sum of the two paths.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "synapse/double_lanes.h"
#include "synapse/model_choices.h"
#include "synapse/power_law_filters.h"
#include "synapse/power_law_history.h"

namespace quorvex {

// The stage's sampling rate. It is fixed: the approximate form's cascades are fitted to
// the two weightings at this rate and follow no other.
inline constexpr double lowRate = 10000.0;       // Hz
inline constexpr double lowPeriod = 1 / lowRate;  // s

inline constexpr double plaGain1 = 0.5;     // weight of the history sum in path 1
inline constexpr double plaShift1 = 0.0005; // s, added to the age in the path-1 weighting
inline constexpr double plaGain2 = 1000;    // weight of the history sum in path 2
inline constexpr double plaShift2 = 0.1;    // s, added to the age in the path-2 weighting

// One sample of each path: its output from its input (and path 1's noise) and its
// history sum after the previous sample, clipped with a strict comparison (a NaN drive
// passes unchanged). The paths share nothing but lowIn, so a caller may run them apart.
// Path 1 takes one run (Value double) or laneCount runs side by side on the same lowIn
// (Value DoubleLanes), each lane exactly the one run's value.
template <typename Value>
inline Value path1Output(double lowIn, const Value& noise, const Value& sum1) {
    const Value plaDrive1 = lowIn + noise - plaGain1 * sum1;
    return zeroBelowZero(plaDrive1);
}
inline double path2Output(double lowIn, double sum2) {
    const double plaDrive2 = lowIn - plaGain2 * sum2;
    return plaDrive2 < 0 ? 0 : plaDrive2;
}

// Path 1 for laneCount runs side by side that share lowIn and path 2's output (the
// runs of one fibre group, which differ only in their noise), in the exact form when
// kernel is given, else the approximate form. Lane l of every value is what the lone
// run l computes, bit for bit: path1Output, then the history sum (advanceExponentialSum
// or path1Cascade), then lowOut = path 1 + path 2.
struct Path1LanesState {
    const ExponentialSumKernel* kernel = nullptr;
    double sum1[laneCount] = {};  // each run's history sum after the previous sample
    LanedExponentialSumState history;
    Path1CascadeLanesState cascade;
};
Path1LanesState startPath1Lanes(const ExponentialSumKernel* kernel);
// The next lowIn.size() samples: run l reads its noise from lanes[l][0 .. n - 1] and
// leaves its lowOut there in its place. out2 holds path 2's output for the same samples.
void advancePath1Lanes(Path1LanesState& state, std::span<const double> lowIn, std::span<const double> out2,
                       const std::array<double*, laneCount>& lanes);

// Runs the stage for samples 0 .. lowCount - 1 and writes lowOut there, and the two
// paths' outputs to plaOut1 and plaOut2 when both are long enough to keep them (the
// stage itself needs no earlier output: pass empty spans to keep none). Reads and
// writes are bounded by the inputs and lowOut, whatever lowCount says.
void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, PowerLaw powerLaw, std::span<double> plaOut1,
                   std::span<double> plaOut2, std::span<double> lowOut);

// The same run in pieces, for a caller that does something between them: everything
// the stage carries from one sample to the next. powerLawStage is startPowerLawStage
// and one advancePowerLawStage over all samples; any split gives the same values, bit
// for bit.
struct PowerLawStageState {
    PowerLaw powerLaw = PowerLaw::exact;
    std::size_t count = 0;  // samples the run has: min(lowCount, the three spans' sizes)
    std::size_t done = 0;   // samples run so far
    bool keepPaths = false;
    double sum1 = 0.0;  // path 1's history sum after the previous sample
    double sum2 = 0.0;  // path 2's
    Path1CascadeState cascade1;
    Path2CascadeState cascade2;
    ExponentialSumKernel kernel1;  // the exact form's kernels, for this run's length
    ExponentialSumKernel kernel2;
    ExponentialSumState history1;
    ExponentialSumState history2;
};

// The state before the first sample of a run over these spans (as powerLawStage takes
// them). The exact form's kernels are derived here, for the whole run's length.
PowerLawStageState startPowerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                                      std::size_t lowCount, PowerLaw powerLaw, std::span<const double> plaOut1,
                                      std::span<const double> plaOut2, std::span<const double> lowOut);

// Runs the next `samples` samples (fewer at the end of the run) on the spans the state
// was started for; returns the samples run.
std::size_t advancePowerLawStage(PowerLawStageState& state, std::span<const double> lowIn,
                                 std::span<const double> fgnNoise, std::span<double> plaOut1,
                                 std::span<double> plaOut2, std::span<double> lowOut, std::size_t samples);

}  // namespace quorvex
