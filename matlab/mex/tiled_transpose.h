// A matrix turned from one storage order to the other, in square tiles that stay in
// cache on both sides: the host keeps its matrices by column, the engine by row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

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

// part(k) for each k from 0 to parts - 1: part 0 on this thread, each other on a thread
// of its own, all joined before it returns.
template <typename Part>
void inParallelParts(std::size_t parts, const Part& part) {
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < parts; ++k) helpers.emplace_back(part, k);
    part(0);
    for (std::thread& helper : helpers) helper.join();
}

// The same as transposeTiled on up to `threads` threads, each taking whole tiles of the
// source's rows: for a matrix of megabytes the copy is otherwise a serial pass the
// engine's threads wait on.
template <typename T>
void transposeTiledInParallel(const T* from, std::size_t rows, std::size_t columns, T* to, unsigned threads) {
    constexpr std::size_t tile = 64, leastPerThread = std::size_t{1} << 18;  // elements: 2 MB of doubles
    const std::size_t tiles = (rows + tile - 1) / tile;
    const std::size_t wanted = std::max<std::size_t>(1, rows * columns / leastPerThread);
    const std::size_t parts = std::min<std::size_t>({threads == 0 ? 1 : threads, tiles, wanted});
    if (parts <= 1) {
        transposeTiled(from, rows, columns, to);
        return;
    }
    const auto part = [&](std::size_t k) {
        const std::size_t r0 = tiles * k / parts * tile, r1 = std::min(rows, tiles * (k + 1) / parts * tile);
        // Rows r0 .. r1 of the source are rows r0 .. r1 of a matrix that starts there,
        // written at their own columns of the destination.
        for (std::size_t c = 0; c < columns; c += tile) {
            const std::size_t c1 = std::min(columns, c + tile);
            for (std::size_t r = r0; r < r1; ++r) {
                for (std::size_t j = c; j < c1; ++j) to[j * rows + r] = from[r * columns + j];
            }
        }
    };
    inParallelParts(parts, part);
}

}  // namespace quorvex::mex
