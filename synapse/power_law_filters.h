// Fixed recursive approximations of the two power-law weightings.
//
// The approximate form of the power-law stage replaces each history sum by a cascade
// of second-order recursive sections: five for path 1, which follows the weighting
// 1 / (n + 5) of an output n samples old, and three for path 2, which follows
// 1 / (n + 1000). The coefficients match those weightings at a 10 kHz rate and do not
// follow any other rate. The cascades keep only the two newest inputs and outputs of
// each section; every value before the first sample counts as zero.
#pragma once

#include <array>
#include <cstddef>

#include "synapse/double_lanes.h"

namespace quorvex {

// Running state of one second-order section: its two newest outputs and inputs (a
// double each, or one lane per run side by side).
template <typename Value>
struct FilterSectionValues {
    Value output1{};  // y[k-1]
    Value output2{};  // y[k-2]
    Value input1{};   // x[k-1]
    Value input2{};   // x[k-2]
};
using FilterSectionState = FilterSectionValues<double>;

struct Path1CascadeState {
    std::array<FilterSectionState, 5> sections{};
};

struct Path2CascadeState {
    std::array<FilterSectionState, 3> sections{};
};

// Feed the path's newest output x[k]; returns the cascade's output for sample k (the
// newest value of its last section), which becomes the path's history sum.
double path1Cascade(Path1CascadeState& state, double x);
double path2Cascade(Path2CascadeState& state, double x);

// Path 1's cascade for laneCount runs side by side: lane l of every call gives what
// path1Cascade gives for run l alone, bit for bit (the same operations in the same
// order). x and y hold laneCount values, one per run; y may be x.
struct Path1CascadeLanesState {
    // Section s's y[k-1], y[k-2], x[k-1], x[k-2] of lane l at (4 * s + i) * laneCount + l.
    std::array<double, 5 * 4 * laneCount> values{};
};
void path1CascadeLanes(Path1CascadeLanesState& state, const double* x, double* y);

// A section's coefficients, and path 1's, for the laned cascade.
struct CascadeSectionCoefficients {
    double fb1;     // on y[k-1]
    double fb2;     // on y[k-2]
    double inGain;  // on the whole input part (first section only)
    double ff1;     // on x[k-1]
    double ff2;     // on x[k-2]
};
const std::array<CascadeSectionCoefficients, 5>& path1SectionCoefficients();

}  // namespace quorvex
