// Byte counts that saturate at the largest value rather than wrap: the sizes of runs that
// are refused are still reckoned, for what they would have cost.
#pragma once

#include <cstdint>
#include <limits>

namespace quorvex {

inline std::uint64_t saturatingTimes(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

inline std::uint64_t saturatingPlus(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace quorvex
