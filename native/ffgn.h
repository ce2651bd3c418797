// Fractional Gaussian noise, the "ffGn" the synapse model calls by name.
//
// ffGn(N, tdres, H, mu, noise) returns N samples, one every tdres seconds, of zero-mean
// fractional Gaussian noise with Hurst index H and standard deviation mu / 2 (mu is the
// fibre's spontaneous rate, so the noise is in spikes per second).
//
// The noise is made on a coarse grid whose step is max(tdres, 0.1 s) and, when tdres is
// finer than that, interpolated linearly to the sample times i * tdres. The coarse
// series is exact fGn, drawn by circulant embedding (the Davies-Harte method): the
// autocovariance of unit fGn,
//     gamma(k) = (|k + 1|^2H - 2 |k|^2H + |k - 1|^2H) / 2,
// is laid out as the first row of a symmetric circulant matrix of size 2m, whose
// eigenvalues (an FFT of that row) are all non-negative for 0 < H < 1. Complex normal
// deviates weighted by the square roots of the eigenvalues, transformed back, give a
// real series whose first m values have exactly that autocovariance. m is the number of
// coarse points rounded up to a product of 2, 3 and 5, a size FFTW transforms quickly.
//
// The normal deviates come from the UniformStream passed in (a run's noise stream), so
// the same stream state gives the same noise. FFTW plans are made with FFTW_ESTIMATE,
// which does not time candidate algorithms, so the plan and the result do not vary from
// run to run; plan creation and destruction are serialised, so the functions may be
// called from several threads at once (each with its own stream). What depends only on
// the coarse length and H (the eigenvalues, the deviates' weights and the inverse
// transform's plan) is made once and kept for the few lengths used last, so the fibres
// of a run, which share a length, draw their noise without planning again.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "native/uniform_stream.h"

namespace quorvex::native {

// The step of the coarse grid when tdres is finer than it, in seconds.
inline constexpr double ffgnCoarseStep = 0.1;

// The autocovariance of unit-variance fGn with Hurst index `hurst` at `lag` samples.
double fgnAutocovariance(std::size_t lag, double hurst);

// The eigenvalues lambda_0 ... lambda_m of the symmetric circulant matrix of size 2m
// whose first row is lags[0], lags[1], ..., lags[m], lags[m - 1], ..., lags[1]
// (lags.size() == m + 1, m >= 1). They are real; rounding below zero that is tiny next
// to the largest eigenvalue is set to 0, and a clearly negative eigenvalue (the lags
// are not a valid autocovariance for this embedding) is a std::invalid_argument.
std::vector<double> circulantEigenvalues(std::span<const double> lags);

// `count` (>= 1) consecutive values of unit-variance fGn with Hurst index `hurst`
// (0 < hurst < 1), drawn by circulant embedding with normal deviates from `noise`.
std::vector<double> unitFgn(std::size_t count, double hurst, UniformStream& noise);

// The number of coarse-grid points ffGn draws for `count` samples at `tdres`: `count`
// when tdres >= 0.1 s; otherwise enough points at 0.1 s spacing that the last sample
// time (count - 1) * tdres lies on or before the last point.
std::size_t ffgnCoarsePointCount(std::size_t count, double tdres);

// ffGn with a typed sample count (count >= 1). tdres > 0 and finite, 0 < hurst < 1,
// mu >= 0 and finite; otherwise std::invalid_argument naming the argument.
std::vector<double> fractionalGaussianNoise(std::size_t count, double tdres, double hurst,
                                            double mu, UniformStream& noise);

// The same values written into y (y.size() samples, the count), for a caller that keeps
// its own buffer from run to run.
void fractionalGaussianNoiseInto(std::span<double> y, double tdres, double hurst, double mu, UniformStream& noise);

// The same noise in pieces, for a caller that never holds it whole: the coarse series,
// drawn at once (the stream moves on as for the whole noise of N samples), then any run
// of samples first .. first + y.size() - 1 (below N), the values of
// fractionalGaussianNoise(N, ...) there, bit for bit.
struct FgnPieces {
    std::vector<double> coarse;  // unit fGn on the coarse grid
    double scale = 0;            // mu / 2
    double tdres = 0;            // s
};
FgnPieces fractionalGaussianNoisePieces(std::size_t N, double tdres, double hurst, double mu, UniformStream& noise);
void fractionalGaussianNoiseValues(const FgnPieces& pieces, std::size_t first, std::span<double> y);

// ffGn as the model calls it by name: N arrives as a double and must be a whole number
// >= 1 (2.5, NaN or infinity are rejected), then as fractionalGaussianNoise.
std::vector<double> ffGn(double N, double tdres, double H, double mu, UniformStream& noise);

}  // namespace quorvex::native
