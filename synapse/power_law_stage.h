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

// One sample of path 2: its output from its input and its history sum after the
// previous sample, clipped with a strict comparison (a NaN drive passes unchanged); and
// the output with the sum advanced past it by nextSum (the path's form). Path 1's step,
// for one run or for runs side by side, is written over a value type in
// power_law_steps-inl.h; the paths share nothing but lowIn, so a caller may run them
// apart.
inline double path2Output(double lowIn, double sum2) {
    const double plaDrive2 = lowIn - plaGain2 * sum2;
    return plaDrive2 < 0 ? 0 : plaDrive2;
}
template <typename NextSum>
inline double path2Step(double lowIn, double& sum2, NextSum&& nextSum) {
    const double out2 = path2Output(lowIn, sum2);
    sum2 = nextSum(out2);
    return out2;
}

// The Hurst index of the fractional Gaussian noise that path 1 takes.
inline constexpr double noiseHurst = 0.9;

// The exact form's coefficients of both paths for a run of lowCount low-rate samples:
// each weighting's exponential fit, accurate at every age the run reaches.
struct PowerLawCoefficients {
    ExponentialSumCoefficients path1;
    ExponentialSumCoefficients path2;
};
PowerLawCoefficients derivePowerLawCoefficients(std::size_t lowCount);

// Path 2 of one run, block by block: parameters, the form (a kernel for the exact form,
// none for the approximate); state, the history sum and the history behind it. Any split
// of the samples into blocks gives the same values, bit for bit.
class PowerLawPath2 {
public:
    // kernel: path 2's exact-form kernel (it must outlive the stage), or null for the
    // approximate form.
    explicit PowerLawPath2(const ExponentialSumCoefficients* kernel);
    void reset();
    // out2[k]: the path's output for the next lowIn.size() samples (out2 as long).
    void process(std::span<const double> lowIn, std::span<double> out2);

private:
    friend class PowerLawStage;
    const ExponentialSumCoefficients* kernel_;
    double sum_ = 0.0;  // the history sum after the previous sample
    ExponentialSumState history_;
    Path2CascadeState cascade_;
};

// Path 1 of Lanes runs side by side that share lowIn (Lanes 1, or laneCount for runs
// that differ only in their noise), block by block. Lane l of every value is what the
// run alone computes, bit for bit, and any split into blocks gives the same values.
template <std::size_t Lanes>
class PowerLawPath1 {
public:
    // kernel: path 1's exact-form kernel (it must outlive the stage), or null for the
    // approximate form.
    explicit PowerLawPath1(const ExponentialSumCoefficients* kernel);
    void reset();
    // The next lowIn.size() samples: run l reads its noise from noise[l][0 .. n - 1] and
    // writes out[l][k], its path 1 output plus out2[k] when out2 is given (the stage's
    // lowOut), else the path 1 output alone. out[l] may be noise[l], and out2 may be out[0].
    void process(std::span<const double> lowIn, std::span<const double> out2,
                 const std::array<const double*, Lanes>& noise, const std::array<double*, Lanes>& out);

private:
    friend class PowerLawStage;
    const ExponentialSumCoefficients* kernel_;
    double sum_[Lanes] = {};  // each run's history sum after the previous sample
    ExponentialSumState history_;
    CascadeState<5, Lanes> cascade_;
};
extern template class PowerLawPath1<1>;
extern template class PowerLawPath1<laneCount>;

// Path 1 of laneCount runs over a block, as PowerLawPath1<laneCount>::process states it,
// on the CPU's widest vector target (power_law_lanes.cpp): kernel null for the
// approximate form, sums each run's history sum, out2 null when it is not added.
void path1Lanes(const ExponentialSumCoefficients* kernel, ExponentialSumState& history,
                CascadeState<5, laneCount>& cascade, double* sums, std::span<const double> lowIn, const double* out2,
                const std::array<const double*, laneCount>& noise, const std::array<double*, laneCount>& out);

// Both paths of one run, block by block: path 2 and path 1 step side by side through
// each sample, so that their two chains of dependent operations overlap in the processor
// (each path's values are those it gives on its own, bit for bit). kernels: the exact
// form's (they must outlive the stage), or null for the approximate form.
class PowerLawStage {
public:
    explicit PowerLawStage(const PowerLawCoefficients* kernels);
    void reset();
    // The next lowIn.size() samples: lowOut[k] = path 1 + path 2, path 1 taking
    // noise[k]; each path's own output into out1 / out2 when they are given (as long as
    // lowIn), else kept nowhere. lowOut may be noise.
    void process(std::span<const double> lowIn, std::span<const double> noise, std::span<double> lowOut,
                 std::span<double> out1 = {}, std::span<double> out2 = {});

private:
    PowerLawPath2 path2_;
    PowerLawPath1<1> path1_;
};

// Runs the stage for samples 0 .. lowCount - 1 and writes lowOut there, and the two
// paths' outputs to plaOut1 and plaOut2 when both are long enough to keep them (the
// stage itself needs no earlier output: pass empty spans to keep none). Reads and
// writes are bounded by the inputs and lowOut, whatever lowCount says.
void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, PowerLaw powerLaw, std::span<double> plaOut1,
                   std::span<double> plaOut2, std::span<double> lowOut);

}  // namespace quorvex
