#include "synapse/power_law_filters.h"

#include <cstddef>

namespace quorvex {

namespace {

using SectionCoefficients = CascadeSectionCoefficients;

constexpr std::array<SectionCoefficients, 5> path1Coefficients{{
    {0.491115852967412, -0.055050209956838, 0.2, -0.173492003319319, 1.72983796e-07},
    {1.08452030250286, -0.288760329320566, 1, -0.803462163297112, 0.154962026341513},
    {1.588427084535629, -0.628138993662508, 1, -1.416084732997016, 0.496615555008723},
    {1.886287488516458, -0.888972875389923, 1, -1.83036272507455, 0.836399964176882},
    {1.989549282714008, -0.989558985673023, 1, -1.983165053215032, 0.983193027347456},
}};

constexpr std::array<SectionCoefficients, 3> path2Coefficients{{
    {1.99212793280232, -0.992140616993846, 0.001, -0.994466986569624, 2.347e-12},
    {1.999195329360981, -0.999195402928777, 1, -1.997855276593802, 0.997855827934345},
    {-0.798261718183851, -0.19913161987348, 1, 0.798261718184977, 0.199131619874064},
}};

// Runs every section of a cascade for one sample, in order, each taking the output
// the section before it has just produced. The first section scales its whole input
// part by its gain; the others have unit gain and no multiplication.
// Value is a double, or lanes that each do what a double does.
template <typename Value, std::size_t N>
Value runCascade(std::array<FilterSectionValues<Value>, N>& sections,
                 const std::array<SectionCoefficients, N>& coefficients, const Value& input) {
    Value x = input;
    for (std::size_t s = 0; s < N; ++s) {
        const SectionCoefficients& c = coefficients[s];
        FilterSectionValues<Value>& st = sections[s];
        Value y;
        if (s == 0) {
            y = c.fb1 * st.output1 + c.fb2 * st.output2 +
                c.inGain * (x + c.ff1 * st.input1 + c.ff2 * st.input2);
        } else {
            y = c.fb1 * st.output1 + c.fb2 * st.output2 + x + c.ff1 * st.input1 + c.ff2 * st.input2;
        }
        st.input2 = st.input1;
        st.input1 = x;
        st.output2 = st.output1;
        st.output1 = y;
        x = y;
    }
    return x;
}

}  // namespace

double path1Cascade(Path1CascadeState& state, double x) {
    return runCascade(state.sections, path1Coefficients, x);
}

double path2Cascade(Path2CascadeState& state, double x) {
    return runCascade(state.sections, path2Coefficients, x);
}

const std::array<CascadeSectionCoefficients, 5>& path1SectionCoefficients() { return path1Coefficients; }

}  // namespace quorvex
