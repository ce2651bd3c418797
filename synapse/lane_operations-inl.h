// The value types the per-sample steps of path 1 and of the spike generator are written
// over, and the few operations the steps use besides + - * / < and <=.
//
// A step is written once, as a template over one of these: ScalarLane, one run's double,
// which the stages of one run instantiate, and VectorLanes, the runs of a batch side by
// side in the lanes of one of the target's vectors, which the laned stages instantiate
// once for every vector target. Every operation acts on each lane alone and rounds as
// the scalar operation does, a double set into a vector stands for itself in every lane,
// and nothing is fused into a multiply-add (the build forbids contraction), so each lane
// of a step gives, bit for bit, what the step gives one run's double.
//
// The vector part is compiled once for every target: a file that includes this one after
// <hwy/foreach_target.h> gets it for each (hence the include guard that toggles with the
// target); a file that does not gets the build's static target only.

// The scalar part, once.
#ifndef QUORVEX_SYNAPSE_LANE_OPERATIONS_SCALAR
#define QUORVEX_SYNAPSE_LANE_OPERATIONS_SCALAR

#include <cstddef>

#include "synapse/double_lanes.h"

// A step's sample loop starts on a cache line of its own: its time otherwise depends on
// where the linker happens to put it (the lone spike train's loop took twice as long at
// one offset as at another, on the same instructions).
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_ALIGNED_LOOP __attribute__((aligned(64)))
#else
#define QUORVEX_ALIGNED_LOOP
#endif

namespace quorvex {

// One run: the value a double, a comparison's answer a bool.
struct ScalarLane {
    using Value = double;
    using Mask = bool;
    static constexpr std::size_t width = 1;
    static Value set(double value) { return value; }
    static Value load(const double* at) { return *at; }
    static void store(Value value, double* at) { *at = value; }
    // rows[0][k]: lane i of the value reads row i (one row a run).
    static Value loadRows(const double* const* rows, std::size_t k) { return rows[0][k]; }
    static void storeRows(double* const* rows, std::size_t k, Value value) { rows[0][k] = value; }
    static Value select(Mask mask, Value yes, Value no) { return mask ? yes : no; }
    static Mask allTrue() { return true; }
    static Mask both(Mask a, Mask b) { return a && b; }
    static Mask either(Mask a, Mask b) { return a || b; }
    static Mask butNot(Mask a, Mask b) { return a && !b; }
    static bool any(Mask mask) { return mask; }
    // f(i) for every lane i whose mask is true.
    template <typename F>
    static void forEachTrue(Mask mask, F&& f) {
        if (mask) f(std::size_t{0});
    }
};

// Two doubles side by side (one run's two terms, say), for the one-run steps whose
// only parallel work lies within the run.
struct PairLanes {
    using Value = DoubleLanes<2>;
    static constexpr std::size_t width = 2;
    static Value set(double value) { return broadcastLanes<2>(value); }
    static Value load(const double* at) { return loadLanes<2>(at); }
    static void store(const Value& value, double* at) { storeLanes(at, value); }
};

}  // namespace quorvex

#endif

// The vector part, once per target.
#if defined(QUORVEX_SYNAPSE_LANE_OPERATIONS_VECTOR) == defined(HWY_TARGET_TOGGLE)
#ifdef QUORVEX_SYNAPSE_LANE_OPERATIONS_VECTOR
#undef QUORVEX_SYNAPSE_LANE_OPERATIONS_VECTOR
#else
#define QUORVEX_SYNAPSE_LANE_OPERATIONS_VECTOR
#endif

#include <cstdint>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace quorvex {
namespace HWY_NAMESPACE {

// Runs side by side in the lanes of one vector of the tag D (hn::CappedTag<double, n>):
// the same operations as ScalarLane's, in every lane at once.
template <class D>
struct VectorLanes {
    using Value = hwy::HWY_NAMESPACE::Vec<D>;
    using Mask = hwy::HWY_NAMESPACE::Mask<D>;
    static constexpr std::size_t width = hwy::HWY_NAMESPACE::MaxLanes(D());
    static Value set(double value) { return hwy::HWY_NAMESPACE::Set(D(), value); }
    static Value load(const double* at) { return hwy::HWY_NAMESPACE::LoadU(D(), at); }
    static void store(Value value, double* at) { hwy::HWY_NAMESPACE::StoreU(value, D(), at); }
    static Value loadRows(const double* const* rows, std::size_t k) {
        double values[width];
        for (std::size_t i = 0; i < width; ++i) values[i] = rows[i][k];
        return load(values);
    }
    static void storeRows(double* const* rows, std::size_t k, Value value) {
        double values[width];
        store(value, values);
        for (std::size_t i = 0; i < width; ++i) rows[i][k] = values[i];
    }
    static Value select(Mask mask, Value yes, Value no) { return hwy::HWY_NAMESPACE::IfThenElse(mask, yes, no); }
    static Mask allTrue() { return hwy::HWY_NAMESPACE::FirstN(D(), width); }
    static Mask both(Mask a, Mask b) { return hwy::HWY_NAMESPACE::And(a, b); }
    static Mask either(Mask a, Mask b) { return hwy::HWY_NAMESPACE::Or(a, b); }
    static Mask butNot(Mask a, Mask b) { return hwy::HWY_NAMESPACE::AndNot(b, a); }
    static bool any(Mask mask) { return !hwy::HWY_NAMESPACE::AllFalse(D(), mask); }
    template <typename F>
    static void forEachTrue(Mask mask, F&& f) {
        std::uint8_t bits[8] = {};
        hwy::HWY_NAMESPACE::StoreMaskBits(D(), mask, bits);
        for (std::size_t i = 0; i < width; ++i) {
            if ((bits[i / 8] >> (i % 8)) & 1) f(i);
        }
    }
};

}  // namespace HWY_NAMESPACE
}  // namespace quorvex
HWY_AFTER_NAMESPACE();

#endif
