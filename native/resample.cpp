#include "native/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

namespace quorvex::native {
namespace {

std::size_t wholeFactor(double value, const char* name) {
    if (!(value >= 1.0 && value <= resampleLargestFactor) || value != std::floor(value)) {
        char text[160];
        std::snprintf(text, sizeof text, "resample: %s must be a whole number from 1 to %.0f (got %.17g).",
                      name, resampleLargestFactor, value);
        throw ResampleArgumentError(name, text);
    }
    return static_cast<std::size_t>(value);
}

// Floor and ceiling of a / b for b > 0 and any sign of a.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t quotient = a / b;
    return (a % b != 0 && a < 0) ? quotient - 1 : quotient;
}
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t quotient = a / b;
    return (a % b != 0 && a > 0) ? quotient + 1 : quotient;
}

}  // namespace

ResampleRatio resampleRatio(double p, double q) {
    const std::size_t up = wholeFactor(p, "p");
    const std::size_t down = wholeFactor(q, "q");
    const std::size_t common = std::gcd(up, down);
    return {up / common, down / common};
}

ResampleDesign resampleDesign(double halfLengthFactor, double kaiserBeta) {
    const auto largest = static_cast<double>(resampleLargestHalfLength);
    if (!(halfLengthFactor >= 1.0 && halfLengthFactor <= largest) ||
        halfLengthFactor != std::floor(halfLengthFactor)) {
        char text[160];
        std::snprintf(text, sizeof text, "resample: n must be a whole number from 1 to %.0f (got %.17g).", largest,
                      halfLengthFactor);
        throw ResampleArgumentError("n", text);
    }
    if (!(kaiserBeta >= 0.0 && kaiserBeta <= resampleLargestBeta)) {
        char text[160];
        std::snprintf(text, sizeof text, "resample: beta must be a number from 0 to %.0f (got %.17g).",
                      resampleLargestBeta, kaiserBeta);
        throw ResampleArgumentError("beta", text);
    }
    return {static_cast<std::size_t>(halfLengthFactor), kaiserBeta};
}

double besselI0(double x) {
    const double halfSquared = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        term *= halfSquared / (static_cast<double>(k) * static_cast<double>(k));
        const double before = sum;
        sum += term;
        if (sum == before) {
            break;
        }
    }
    return sum;
}

std::vector<double> resampleFilter(std::size_t p, std::size_t q, const ResampleDesign& design) {
    if (p < 1 || q < 1) {
        throw std::invalid_argument("resampleFilter: p and q must be at least 1.");
    }
    const std::size_t ratio = std::max(p, q);
    if (design.halfLengthFactor < 1 || design.halfLengthFactor > resampleLargestHalfLength / ratio) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "resample: n must be from 1 to %zu for max(p, q) = %zu (the filter would have more than "
                      "%zu taps).",
                      resampleLargestHalfLength / ratio, ratio, 2 * resampleLargestHalfLength + 1);
        throw ResampleArgumentError("n", text);
    }
    const std::size_t half = design.halfLengthFactor * ratio;
    const double r = static_cast<double>(ratio);
    const double l = static_cast<double>(half);
    const double beta = design.kaiserBeta;
    const double windowScale = 1.0 / besselI0(beta);
    const double gain = static_cast<double>(p);

    std::vector<double> taps(2 * half + 1);
    for (std::size_t offset = 0; offset <= half; ++offset) {
        // h_ideal[j] = 2 fc sinc(2 fc j) with 2 fc = 1 / R; it is exactly 0 at the
        // non-zero multiples of R, which sin(pi j / R) only gives up to rounding.
        double ideal = 1.0 / r;
        if (offset != 0) {
            const double t = static_cast<double>(offset) / r;
            ideal = (offset % ratio == 0) ? 0.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t) / r;
        }
        const double u = static_cast<double>(offset) / l;
        const double window =
            besselI0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) * windowScale;
        const double tap = ideal * window;
        taps[half + offset] = tap;
        taps[half - offset] = tap;
    }
    // The window takes a little of the ideal response's sum (about 7e-4 of it for
    // R = 10), so the filter is scaled to a DC gain of exactly p: h = p * h / sum(h).
    // A constant then comes out as that constant when p is 1, and the zeros the
    // upsampling inserts do not lower the gain when p is larger.
    double sum = 0.0;
    for (const double tap : taps) {
        sum += tap;
    }
    for (double& tap : taps) {
        tap = gain * tap / sum;
    }
    return taps;
}

std::size_t resampleLength(std::size_t n, ResampleRatio ratio) {
    if (n == 0) {
        throw ResampleArgumentError("x", "resample: x must not be empty.");
    }
    // Every index stays under n * p + q < 2^63 for any input that fits in memory.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() / 4) / ratio.p) {
        throw ResampleArgumentError("x", "resample: x is too long for this p.");
    }
    return (n * ratio.p + ratio.q - 1) / ratio.q;
}

std::vector<double> resample(std::span<const double> x, double p, double q, const ResampleDesign& design) {
    const ResampleRatio ratio = resampleRatio(p, q);
    std::vector<double> y(resampleLength(x.size(), ratio));
    resampleWithFilter(x, ratio, resampleFilter(ratio.p, ratio.q, design), y);
    return y;
}

void resampleWithFilter(std::span<const double> x, ResampleRatio ratio, std::span<const double> taps,
                        std::span<double> y) {
    const std::size_t outputs = resampleLength(x.size(), ratio);
    if (y.size() != outputs || taps.size() % 2 != 1) {
        throw std::invalid_argument("resampleWithFilter: y must hold ceil(n p / q) values and the filter an odd count.");
    }
    const std::vector<double> reversed(taps.rbegin(), taps.rend());
    resampleOutputs(x, 0, x.size(), ratio, reversed, 0, y);
}

ResampleInputs resampleInputsOf(std::size_t firstOutput, std::size_t count, std::size_t inputLength,
                                ResampleRatio ratio, std::size_t filterLength) {
    // Output k sits at k q on the upsampled grid and input i at i p: the block meets the
    // inputs from its first output's filter start to its last one's filter end.
    const auto half = static_cast<std::int64_t>((filterLength - 1) / 2);
    const auto pUp = static_cast<std::int64_t>(ratio.p);
    const auto qDown = static_cast<std::int64_t>(ratio.q);
    const std::int64_t lowest = static_cast<std::int64_t>(firstOutput) * qDown - half;
    const std::int64_t highest = static_cast<std::int64_t>(firstOutput + count - 1) * qDown + half;
    const std::int64_t first = std::max<std::int64_t>(0, ceilDiv(lowest, pUp));
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(inputLength) - 1, floorDiv(highest, pUp)) + 1;
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(end)};
}

void resampleOutputs(std::span<const double> window, std::size_t windowStart, std::size_t inputLength,
                     ResampleRatio ratio, std::span<const double> reversedTaps, std::size_t firstOutput,
                     std::span<double> y) {
    const auto half = static_cast<std::int64_t>((reversedTaps.size() - 1) / 2);
    const auto pUp = static_cast<std::int64_t>(ratio.p);
    const auto qDown = static_cast<std::int64_t>(ratio.q);
    const auto last = static_cast<std::int64_t>(inputLength) - 1;
    const auto start = static_cast<std::int64_t>(windowStart);

    for (std::size_t out = 0; out < y.size(); ++out) {
        const std::size_t k = firstOutput + out;
        // Output k sits at position k * q on the upsampled grid; input sample i sits at
        // i * p there and meets tap (k q - i p) when that offset is within the filter.
        const std::int64_t centre = static_cast<std::int64_t>(k) * qDown;
        const std::int64_t first = std::max<std::int64_t>(0, ceilDiv(centre - half, pUp));
        const std::int64_t lastInput = std::min<std::int64_t>(last, floorDiv(centre + half, pUp));
        // Four running sums over every fourth input, added in a fixed order at the end:
        // the additions do not form one long chain, and the result does not depend on
        // how the loop is scheduled. The taps are read from the reversed filter, so
        // that both arrays are read forwards (contiguously when p is 1).
        const double* input = window.data() + (first - start);
        const double* tap = reversedTaps.data() + (half + first * pUp - centre);
        const std::int64_t count = lastInput - first + 1;
        double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
        std::int64_t j = 0;
        if (pUp == 1) {
            for (; j + 4 <= count; j += 4) {
                sum0 += input[j] * tap[j];
                sum1 += input[j + 1] * tap[j + 1];
                sum2 += input[j + 2] * tap[j + 2];
                sum3 += input[j + 3] * tap[j + 3];
            }
        } else {
            for (; j + 4 <= count; j += 4) {
                sum0 += input[j] * tap[j * pUp];
                sum1 += input[j + 1] * tap[(j + 1) * pUp];
                sum2 += input[j + 2] * tap[(j + 2) * pUp];
                sum3 += input[j + 3] * tap[(j + 3) * pUp];
            }
        }
        for (; j < count; ++j) {
            sum0 += input[j] * tap[j * pUp];
        }
        y[out] = (sum0 + sum1) + (sum2 + sum3);
    }
}

}  // namespace quorvex::native
