/*
 * Steps a path's single-run cascade by one sample, updating the caller's state, so samples must
 * arrive in order, once each.
 */
#include "synapse/power_law_filters.h"

#include "synapse/power_law_steps-inl.h"

namespace quorvex {

double path1Cascade(Path1CascadeState& state, double x) {
    return HWY_NAMESPACE::cascadeStep<ScalarLane>(state.values.data(), 1, path1Sections, x);
}

// With one run, section s starts at values[4 s]; the last section's y[k-1] is values[8].
double path2Cascade(Path2CascadeState& state, double x) {
    return HWY_NAMESPACE::cascadeStep<ScalarLane>(state.values.data(), 1, path2Sections, x);
}

}  // namespace quorvex
