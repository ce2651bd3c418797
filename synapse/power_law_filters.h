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

namespace quorvex {

// Running state of one second-order section: its two newest outputs and inputs.
struct FilterSectionState {
    double output1 = 0.0;  // y[k-1]
    double output2 = 0.0;  // y[k-2]
    double input1 = 0.0;   // x[k-1]
    double input2 = 0.0;   // x[k-2]
};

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

}  // namespace quorvex
