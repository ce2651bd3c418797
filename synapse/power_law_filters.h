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

namespace quorvex {

// A section's coefficients.
struct CascadeSectionCoefficients {
    double fb1;     // on y[k-1]
    double fb2;     // on y[k-2]
    double inGain;  // on the whole input part (first section only)
    double ff1;     // on x[k-1]
    double ff2;     // on x[k-2]
};

inline constexpr std::array<CascadeSectionCoefficients, 5> path1Sections{{
    {0.491115852967412, -0.055050209956838, 0.2, -0.173492003319319, 1.72983796e-07},
    {1.08452030250286, -0.288760329320566, 1, -0.803462163297112, 0.154962026341513},
    {1.588427084535629, -0.628138993662508, 1, -1.416084732997016, 0.496615555008723},
    {1.886287488516458, -0.888972875389923, 1, -1.83036272507455, 0.836399964176882},
    {1.989549282714008, -0.989558985673023, 1, -1.983165053215032, 0.983193027347456},
}};

inline constexpr std::array<CascadeSectionCoefficients, 3> path2Sections{{
    {1.99212793280232, -0.992140616993846, 0.001, -0.994466986569624, 2.347e-12},
    {1.999195329360981, -0.999195402928777, 1, -1.997855276593802, 0.997855827934345},
    {-0.798261718183851, -0.19913161987348, 1, 0.798261718184977, 0.199131619874064},
}};

// The running state of a cascade of Sections sections for Runs runs side by side: each
// section's two newest outputs and inputs, section s's y[k-1], y[k-2], x[k-1], x[k-2]
// of run l at (4 s + i) * Runs + l.
template <std::size_t Sections, std::size_t Runs = 1>
struct CascadeState {
    std::array<double, 4 * Sections * Runs> values{};
};
using Path1CascadeState = CascadeState<5>;
using Path2CascadeState = CascadeState<3>;

// Feed the path's newest output x[k]; returns the cascade's output for sample k (the
// newest value of its last section), which becomes the path's history sum.
double path1Cascade(Path1CascadeState& state, double x);
double path2Cascade(Path2CascadeState& state, double x);

}  // namespace quorvex
