// A matrix turned from one storage order to the other, in square tiles that stay in
// cache on both sides: the host keeps its matrices by column, the engine by row.
#pragma once

#include <algorithm>
#include <cstddef>

namespace quorvex::mex {

// to[c * rows + r] = from[r * columns + c] for every r < rows, c < columns.
template <typename T>
void transposeTiled(const T* from, std::size_t rows, std::size_t columns, T* to) {
    constexpr std::size_t tile = 64;
    for (std::size_t r0 = 0; r0 < rows; r0 += tile) {
        const std::size_t r1 = std::min(rows, r0 + tile);
        for (std::size_t c0 = 0; c0 < columns; c0 += tile) {
            const std::size_t c1 = std::min(columns, c0 + tile);
            for (std::size_t r = r0; r < r1; ++r) {
                for (std::size_t c = c0; c < c1; ++c) to[c * rows + r] = from[r * columns + c];
            }
        }
    }
}

}  // namespace quorvex::mex
