#include "files/mat_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <vector>

#include "files/mat_file.h"

namespace quorvex::files::mat {

namespace {

// Bytes of the stored matrix each thread reads and lays out at a time: a piece that
// stays in the core's cache while its values go to their rows.
constexpr std::size_t pieceBytes = std::size_t{256} << 10;
// A matrix below this many bytes a thread lays out it all: more would cost more to start
// than they save.
constexpr std::size_t bytesPerThread = std::size_t{4} << 20;

constexpr std::size_t none = SIZE_MAX;

// Fresh memory of 4 MB or more is asked for in huge pages where the system gives them on
// request, so that its first writes fault it in 512 times fewer steps (and it is let go
// of as fast). Advice only: a refusal changes nothing.
void askForHugePages(void* memory, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t page = std::uintptr_t{2} << 20;
    if (bytes < 2 * page) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t from = (begin + page - 1) & ~(page - 1), to = (begin + bytes) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

// The smallest row-major position (from 0) of a value that is not finite among columns
// [first, first + count) of `piece` (stored column by column, `rows` a column), or none.
std::size_t firstBadIn(const double* piece, std::size_t rows, std::size_t columns, std::size_t first,
                       std::size_t count) {
    std::size_t bad = none;
    for (std::size_t c = 0; c < count; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            if (!std::isfinite(piece[c * rows + r])) bad = std::min(bad, r * columns + first + c);
        }
    }
    return bad;
}

// Columns [begin, end) of the matrix into `out`; the first value that is not finite among
// them, or none.
std::size_t layOutColumns(int fd, std::optional<std::uint64_t> valuesAt, std::span<const double> stored,
                          std::size_t rows, std::size_t columns, std::size_t begin, std::size_t end, double* out) {
    std::size_t bad = none;
    if (rows == 1) {
        const std::size_t count = end - begin;
        if (valuesAt) {
            const std::size_t bytes = count * sizeof(double);
            if (readAt(fd, out + begin, bytes, *valuesAt + begin * sizeof(double)) != bytes) {
                throw Damaged{"a variable could not be read"};
            }
        } else {
            std::memcpy(out + begin, stored.data() + begin, count * sizeof(double));
        }
        return firstBadIn(out + begin, 1, columns, begin, count);
    }
    const std::size_t pieceColumns = std::max<std::size_t>(1, pieceBytes / (rows * sizeof(double)));
    std::vector<double> piece(valuesAt ? std::min(pieceColumns, end - begin) * rows : 0);
    for (std::size_t c0 = begin; c0 < end; c0 += pieceColumns) {
        const std::size_t count = std::min(pieceColumns, end - c0);
        const double* from = stored.data() + c0 * rows;
        if (valuesAt) {
            const std::size_t bytes = count * rows * sizeof(double);
            if (readAt(fd, piece.data(), bytes, *valuesAt + c0 * rows * sizeof(double)) != bytes) {
                throw Damaged{"a variable could not be read"};
            }
            from = piece.data();
        }
        bool finite = true;
        for (std::size_t c = 0; c < count; ++c) {
            for (std::size_t r = 0; r < rows; ++r) {
                const double value = from[c * rows + r];
                finite = finite && std::isfinite(value);
                out[r * columns + c0 + c] = value;
            }
        }
        if (!finite) bad = std::min(bad, firstBadIn(from, rows, columns, c0, count));
    }
    return bad;
}

}  // namespace

void readInPlace(int fd, MatArray& array) {
    std::uint64_t count = 1;
    for (const std::uint64_t d : array.dims) count *= d;
    array.values.resize(static_cast<std::size_t>(count));
    const std::size_t bytes = array.values.size() * sizeof(double);
    if (readAt(fd, array.values.data(), bytes, *array.valuesAt) != bytes) throw Damaged{"a variable could not be read"};
    array.valuesAt.reset();
}

MatRows layOutRows(int fd, std::optional<std::uint64_t> valuesAt, std::span<const double> stored, std::size_t rows,
                   std::size_t columns, std::size_t threads) {
    MatRows laid;
    laid.rows = rows;
    laid.columns = columns;
    // Not value-initialised: every value is written below, by the thread that reads it.
    laid.values.reset(new double[rows * columns]);
    askForHugePages(laid.values.get(), rows * columns * sizeof(double));
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t bytes = rows * columns * sizeof(double);
    const std::size_t parts = std::clamp<std::size_t>(bytes / bytesPerThread, 1, std::min(threads, columns));
    std::vector<std::size_t> bad(parts, none);
    std::vector<std::exception_ptr> failed(parts);
    const auto part = [&](std::size_t p) {
        try {
            bad[p] = layOutColumns(fd, valuesAt, stored, rows, columns, columns * p / parts, columns * (p + 1) / parts,
                                   laid.values.get());
        } catch (...) {
            failed[p] = std::current_exception();
        }
    };
    // Parts no thread could be started for are laid out here.
    std::vector<std::thread> workers;
    std::size_t started = 1;
    try {
        for (; started < parts; ++started) workers.emplace_back(part, started);
    } catch (const std::system_error&) {
    }
    for (std::size_t p = started; p < parts; ++p) part(p);
    part(0);
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& failure : failed) {
        if (failure) std::rethrow_exception(failure);
    }
    const std::size_t first = *std::min_element(bad.begin(), bad.end());
    if (first != none) laid.firstNonFinite = first + 1;
    return laid;
}

}  // namespace quorvex::files::mat
