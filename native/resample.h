// Rational resampling, the "resample" the synapse model calls by name.
//
// resample(x, p, q) changes the sample rate of x by p / q (the model decimates with
// p = 1 and q its decimation factor). Conceptually x is upsampled by p (p - 1 zeros after
// each sample), low-pass filtered, and every q-th sample of the result is kept:
//   - p and q are first reduced to lowest terms;
//   - the filter is a linear-phase FIR of 2 * n * R + 1 taps, R = max(p, q) and n the
//     half-length factor (10 unless asked otherwise): the ideal low-pass with cut-off
//     fc = 1 / (2R) cycles per upsampled sample, h_ideal[j] = 2 fc sinc(2 fc j) for
//     j = -nR ... nR, times a Kaiser window with shape beta (5 unless asked otherwise),
//     then scaled to a DC gain of exactly p, h = p * h / sum(h), so that a constant keeps
//     its value and the zeros inserted by upsampling do not lower the gain;
//   - the filter is centred, so output k belongs to input position k * q / p;
//   - an input of n samples gives ceil(n * p / q) outputs;
//   - samples outside the input count as 0, so the first and last nR / p input
//     samples' worth of output fall off towards the ends.
// This is MATLAB's default resample design. Only the outputs that are kept are computed
// (polyphase evaluation): each output is one dot product of the filter taps that meet
// input samples with those samples.
//
// The same code serves the native host and the MEX function resample for Octave
// (matlab/resample_mex.cpp), which resamples each column of a matrix with one filter.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex::native {

// The filter's half-length in units of max(p, q), unless asked otherwise.
inline constexpr std::size_t resampleHalfLengthFactor = 10;
// The Kaiser window's shape parameter, unless asked otherwise.
inline constexpr double resampleKaiserBeta = 5.0;
// The largest p or q accepted.
inline constexpr double resampleLargestFactor = 1048576.0;
// The largest half-length n * max(p, q) in taps (the filter then has about 21 million
// taps, as with n = 10 and the largest p or q).
inline constexpr std::size_t resampleLargestHalfLength = 10485760;
// The largest Kaiser beta accepted: the window's Bessel series is summed far enough
// for it, and I0(beta) stays far from overflow.
inline constexpr double resampleLargestBeta = 100.0;

// What the resample functions throw for a value they refuse. what() begins with
// "resample: " and the argument's name; argument() is that name ("x", "p", "q", "n" or
// "beta").
class ResampleArgumentError : public std::invalid_argument {
public:
    ResampleArgumentError(std::string argument, const std::string& message)
        : std::invalid_argument(message), argument_(std::move(argument)) {}
    const std::string& argument() const { return argument_; }

private:
    std::string argument_;
};

// p / q in lowest terms.
struct ResampleRatio {
    std::size_t p = 1;
    std::size_t q = 1;
};

// The filter's shape: 2 * halfLengthFactor * max(p, q) + 1 taps, Kaiser window beta.
struct ResampleDesign {
    std::size_t halfLengthFactor = resampleHalfLengthFactor;
    double kaiserBeta = resampleKaiserBeta;
};

// I0(x), the zeroth-order modified Bessel function of the first kind, summed from its
// power series sum_k ((x / 2)^k / k!)^2 until the terms no longer change the sum.
double besselI0(double x);

// p and q checked (whole numbers from 1 to resampleLargestFactor) and reduced to
// lowest terms; otherwise ResampleArgumentError naming "p" or "q".
ResampleRatio resampleRatio(double p, double q);

// n and beta checked (n a whole number of at least 1, beta finite from 0 to
// resampleLargestBeta); otherwise ResampleArgumentError naming "n" or "beta".
ResampleDesign resampleDesign(double halfLengthFactor, double kaiserBeta);

// The filter for the ratio p / q (taken as given, not reduced): 2 * n * max(p, q) + 1
// taps, tap j + n max(p, q) for offset j, summing to p. p, q >= 1; a half-length
// n * max(p, q) above resampleLargestHalfLength is a ResampleArgumentError naming "n".
std::vector<double> resampleFilter(std::size_t p, std::size_t q, const ResampleDesign& design = {});

// The number of outputs for n inputs, ceil(n * p / q). n must be at least 1 and small
// enough that every index stays in range; otherwise ResampleArgumentError naming "x".
std::size_t resampleLength(std::size_t n, ResampleRatio ratio);

// x resampled by ratio with the given filter (from resampleFilter(ratio.p, ratio.q, ...)),
// into y, which must hold resampleLength(x.size(), ratio) values.
void resampleWithFilter(std::span<const double> x, ResampleRatio ratio, std::span<const double> taps,
                        std::span<double> y);

// Outputs firstOutput .. firstOutput + y.size() - 1 of resampling an input of inputLength
// samples, of which `window` holds samples windowStart .. windowStart + window.size() - 1
// (it must hold every sample these outputs meet), with the filter reversed. The values
// are those resampleWithFilter gives at these outputs, bit for bit, so that a caller can
// resample a signal that never is whole in memory, piece after piece.
void resampleOutputs(std::span<const double> window, std::size_t windowStart, std::size_t inputLength,
                     ResampleRatio ratio, std::span<const double> reversedTaps, std::size_t firstOutput,
                     std::span<double> y);

// The input samples [first, end) that outputs firstOutput .. firstOutput + count - 1
// (count >= 1) meet, of an input of inputLength samples resampled by ratio with a filter
// of filterLength taps: what a window must hold for resampleOutputs to make them.
struct ResampleInputs {
    std::size_t first = 0;
    std::size_t end = 0;
};
ResampleInputs resampleInputsOf(std::size_t firstOutput, std::size_t count, std::size_t inputLength,
                                ResampleRatio ratio, std::size_t filterLength);

// x resampled by p / q as described above. p and q as resampleRatio takes them; x must
// not be empty; otherwise ResampleArgumentError naming the argument.
std::vector<double> resample(std::span<const double> x, double p, double q, const ResampleDesign& design = {});

}  // namespace quorvex::native
