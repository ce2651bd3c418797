/*
 * Measures the vector width in code compiled once per Highway target and picks the copy to run
 * through a dispatch table. The queries and the dispatch follow Highway's process-wide target
 * state, which a forced target narrows until its destructor runs.
 */
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "synapse/lane_targets.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "synapse/lane_targets.h"

HWY_BEFORE_NAMESPACE();
namespace quorvex {
namespace HWY_NAMESPACE {

std::size_t VectorDoubles() { return hwy::HWY_NAMESPACE::Lanes(hwy::HWY_NAMESPACE::ScalableTag<double>()); }

}  // namespace HWY_NAMESPACE
}  // namespace quorvex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quorvex {

HWY_EXPORT(VectorDoubles);

std::vector<std::int64_t> laneTargets() {
    // Highway lists the best first.
    return hwy::SupportedAndGeneratedTargets();
}

std::string laneTargetName(std::int64_t target) { return hwy::TargetName(target); }

std::int64_t currentLaneTarget() {
    const std::vector<std::int64_t> targets = laneTargets();
    return targets.empty() ? HWY_STATIC_TARGET : targets.front();
}

std::size_t laneTargetVectorDoubles() { return HWY_DYNAMIC_DISPATCH(VectorDoubles)(); }

ForcedLaneTarget::ForcedLaneTarget(std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    // The dispatch keeps its earlier choice until updated, so the new mask alone would not switch
    // it.
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

ForcedLaneTarget::~ForcedLaneTarget() {
    // Zero lifts the override, so the CPU's own targets count again.
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

}  // namespace quorvex
#endif
