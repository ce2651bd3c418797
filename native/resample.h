// Rational resampling, the "resample" the synapse model calls by name.
//
// resample(x, p, q) changes the sample rate of x by p / q (the model decimates with
// p = 1 and q its decimation factor). Conceptually x is upsampled by p (p - 1 zeros after
// each sample), low-pass filtered, and every q-th sample of the result is kept:
//   - p and q are first reduced to lowest terms;
//   - the filter is a linear-phase FIR of 2 * 10 * R + 1 taps, R = max(p, q): the ideal
//     low-pass with cut-off fc = 1 / (2R) cycles per upsampled sample,
//     h_ideal[j] = 2 fc sinc(2 fc j) for j = -10R ... 10R, times a Kaiser window with
//     beta = 5, then scaled to a DC gain of exactly p, h = p * h / sum(h), so that a
//     constant keeps its value and the zeros inserted by upsampling do not lower the gain;
//   - the filter is centred, so output k belongs to input position k * q / p;
//   - an input of n samples gives ceil(n * p / q) outputs;
//   - samples outside the input count as 0, so the first and last 10R / p input
//     samples' worth of output fall off towards the ends.
// Only the outputs that are kept are computed (polyphase evaluation): each output is one
// dot product of the filter taps that meet input samples with those samples.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quorvex::native {

// The filter's half-length in units of max(p, q).
inline constexpr std::size_t kResampleHalfLengthFactor = 10;
// The Kaiser window's shape parameter.
inline constexpr double kResampleKaiserBeta = 5.0;
// The largest p or q accepted (the filter then has about 21 million taps).
inline constexpr double kResampleLargestFactor = 1048576.0;

// I0(x), the zeroth-order modified Bessel function of the first kind, summed from its
// power series sum_k ((x / 2)^k / k!)^2 until the terms no longer change the sum.
double besselI0(double x);

// The filter resample uses for the ratio p / q (taken as given, not reduced):
// 2 * 10 * max(p, q) + 1 taps, tap j + 10 max(p, q) for offset j, summing to p. p, q >= 1.
std::vector<double> resampleFilter(std::size_t p, std::size_t q);

// x resampled by p / q as described above. p and q must be whole numbers from 1 to
// kResampleLargestFactor and x must not be empty; otherwise std::invalid_argument
// naming the argument.
std::vector<double> resample(std::span<const double> x, double p, double q);

}  // namespace quorvex::native
