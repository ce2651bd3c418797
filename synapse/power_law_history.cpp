#include "synapse/power_law_history.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synapse/power_law_steps-inl.h"

namespace quorvex {

namespace {

// Error budget, relative to 1 / (n + c), of the three approximations that make up the
// kernel. Together they stay near 1e-15, about a hundredth of the 1e-13 the fit is held
// to, which leaves room for the rounding that the recursions add over long runs.
constexpr double gridError = 1e-15;     // the trapezoid rule in u = ln t
constexpr double droppedError = 1e-17;  // each end of the grid, terms left out
constexpr double mergedError = 1e-16;   // the Gauss rule that merges the slowest terms

// A term sampled at t on the grid contributes h * t * exp(-x t) to 1 / x; relative to
// 1 / x that is h * s * exp(-s) with s = x t. This is its largest relative
// contribution over the run's ages, x in [xMin, xMax].
double largestShare(double h, double t, double xMin, double xMax) {
    const double s = std::clamp(1.0, t * xMin, t * xMax);
    return h * s * std::exp(-s);
}

// Bound on the relative error of the trapezoid rule with step h in u for
// integral exp(u - x e^u) du = 1 / x. By Poisson summation the error is a sum of
// Gamma(1 - 2 pi i k / h) over k != 0, whatever x, and |Gamma(1 + i y)|^2 =
// pi y / sinh(pi y).
double gridErrorBound(double h) {
    double bound = 0.0;
    for (int k = 1; k <= 8; ++k) {
        const double y = 2.0 * std::numbers::pi * k / h;
        const double piY = std::numbers::pi * y;
        // sinh overflows past ~710; the term is then far below any budget.
        if (piY > 700.0) break;
        bound += 2.0 * std::sqrt(piY / std::sinh(piY));
    }
    return bound;
}

// The largest step whose grid error stays within gridError, by bisection (the bound
// grows with h).
double gridStep() {
    double lo = 0.02, hi = 2.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (gridErrorBound(mid) <= gridError ? lo : hi) = mid;
    }
    return lo;
}

// Bound on the relative error when a measure of total mass `mass` on [0, tMax] is
// replaced by its q-point Gauss rule, for the functions exp(-n t) with n t <= reach,
// relative to 1 / x with x <= xMax: the rule and the measure agree on polynomials of
// degree 2q - 1, so the error is at most 2 * mass times the error of the Chebyshev
// interpolant of that degree, 2 (reach / 4)^(2q) / (2q)!.
double mergedErrorBound(int q, double reach, double massTimesXMax) {
    double interpolation = 2.0;
    for (int j = 1; j <= 2 * q; ++j) {
        interpolation *= (reach / 4.0) / j;
    }
    return 2.0 * massTimesXMax * interpolation;
}

// One term of the sum: weight * exp(-rate * n).
struct Term {
    double weight;
    double rate;
};

// Eigenvalues and first eigenvector components of a small symmetric matrix, by cyclic
// Jacobi rotations. Works in place on `a` (row-major, size x size); returns the
// eigenvalues, and the squared first components in `firstSquared`.
std::vector<double> symmetricEigen(std::vector<double>& a, std::size_t size,
                                   std::vector<double>& firstSquared) {
    std::vector<double> v(size * size, 0.0);
    for (std::size_t i = 0; i < size; ++i) v[i * size + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (std::size_t p = 0; p < size; ++p) {
            diag += a[p * size + p] * a[p * size + p];
            for (std::size_t r = p + 1; r < size; ++r) off += a[p * size + r] * a[p * size + r];
        }
        if (off <= 1e-34 * diag) break;
        for (std::size_t p = 0; p < size; ++p) {
            for (std::size_t r = p + 1; r < size; ++r) {
                const double apr = a[p * size + r];
                if (apr == 0.0) continue;
                // Rotation that zeroes a[p][r]: tan(theta) = t, the smaller root of
                // t^2 + 2 tau t - 1 = 0.
                const double tau = (a[r * size + r] - a[p * size + p]) / (2.0 * apr);
                const double t = (tau >= 0 ? 1.0 : -1.0) / (std::abs(tau) + std::sqrt(1.0 + tau * tau));
                const double cs = 1.0 / std::sqrt(1.0 + t * t);
                const double sn = t * cs;
                for (std::size_t i = 0; i < size; ++i) {
                    const double aip = a[i * size + p], air = a[i * size + r];
                    a[i * size + p] = cs * aip - sn * air;
                    a[i * size + r] = sn * aip + cs * air;
                }
                for (std::size_t i = 0; i < size; ++i) {
                    const double api = a[p * size + i], ari = a[r * size + i];
                    a[p * size + i] = cs * api - sn * ari;
                    a[r * size + i] = sn * api + cs * ari;
                }
                for (std::size_t i = 0; i < size; ++i) {
                    const double vip = v[i * size + p], vir = v[i * size + r];
                    v[i * size + p] = cs * vip - sn * vir;
                    v[i * size + r] = sn * vip + cs * vir;
                }
            }
        }
    }
    std::vector<double> values(size);
    firstSquared.assign(size, 0.0);
    for (std::size_t i = 0; i < size; ++i) {
        values[i] = a[i * size + i];
        firstSquared[i] = v[i] * v[i];
    }
    return values;
}

// The q-point Gauss rule of the discrete measure sum of terms[j].weight at
// terms[j].rate, from the Lanczos recursion on the rates (with full
// reorthogonalisation) and the eigen-decomposition of the resulting Jacobi matrix.
// The rule has positive weights of the same total and nodes inside the rates' span.
std::vector<Term> gaussRule(const std::vector<Term>& terms, std::size_t q) {
    const std::size_t size = terms.size();
    double mass = 0.0, scale = 0.0;
    for (const Term& term : terms) {
        mass += term.weight;
        scale = std::max(scale, term.rate);
    }
    // Lanczos vectors on the rates scaled to (0, 1].
    std::vector<double> s(size);
    for (std::size_t j = 0; j < size; ++j) s[j] = terms[j].rate / scale;
    std::vector<std::vector<double>> basis(q, std::vector<double>(size));
    for (std::size_t j = 0; j < size; ++j) basis[0][j] = std::sqrt(terms[j].weight / mass);
    std::vector<double> alpha(q, 0.0), beta(q, 0.0);  // beta[k] couples k - 1 and k
    std::vector<double> r(size);
    for (std::size_t k = 0; k < q; ++k) {
        for (std::size_t j = 0; j < size; ++j) r[j] = s[j] * basis[k][j];
        // Two rounds of Gram-Schmidt against every earlier vector keep the basis
        // orthogonal to working precision; the first round's projection on basis[k]
        // is alpha.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i <= k; ++i) {
                double d = 0.0;
                for (std::size_t j = 0; j < size; ++j) d += basis[i][j] * r[j];
                for (std::size_t j = 0; j < size; ++j) r[j] -= d * basis[i][j];
                if (i == k) alpha[k] += d;
            }
        }
        if (k + 1 == q) break;
        double norm = 0.0;
        for (double value : r) norm += value * value;
        norm = std::sqrt(norm);
        beta[k + 1] = norm;
        for (std::size_t j = 0; j < size; ++j) basis[k + 1][j] = r[j] / norm;
    }
    std::vector<double> jacobi(q * q, 0.0);
    for (std::size_t k = 0; k < q; ++k) {
        jacobi[k * q + k] = alpha[k];
        if (k > 0) jacobi[k * q + k - 1] = jacobi[(k - 1) * q + k] = beta[k];
    }
    std::vector<double> firstSquared;
    const std::vector<double> nodes = symmetricEigen(jacobi, q, firstSquared);
    const double smallest = std::min_element(terms.begin(), terms.end(), [](const Term& x, const Term& y) {
                                return x.rate < y.rate;
                            })->rate;
    std::vector<Term> rule(q);
    for (std::size_t i = 0; i < q; ++i) {
        // Rounding cannot be allowed to put a node at or below zero: a rate of zero
        // would never forget.
        rule[i] = {mass * firstSquared[i], std::max(nodes[i] * scale, smallest)};
    }
    return rule;
}

}  // namespace

ExponentialSumCoefficients deriveExponentialSumCoefficients(double c, std::size_t lowCount) {
    ExponentialSumCoefficients kernel;
    if (!(c > 0) || !std::isfinite(c)) return kernel;
    kernel.newestWeight = 1.0 / c;
    if (lowCount <= 1) return kernel;

    // Ages 1 .. lowCount - 1, so x = n + c spans [xMin, xMax].
    const double oldest = static_cast<double>(lowCount - 1);
    const double xMin = 1.0 + c, xMax = oldest + c;

    // The grid t_m = exp(m h), from where the slowest terms have become negligible even
    // at the oldest age to where the fastest have died out by age 1. On the slow side
    // the shares fall geometrically (ratio exp(-h)), so a dropped tail weighs at most
    // its first share / (1 - exp(-h)); on the fast side they fall faster than that.
    const double h = gridStep();
    const double slowThreshold = droppedError * -std::expm1(-h);
    const double fastThreshold = 0.5 * droppedError;
    const auto mLow = static_cast<long>(std::floor(std::log(slowThreshold / (h * xMax)) / h)) - 1;
    const auto mHigh = static_cast<long>(std::ceil(std::log(60.0 / xMin) / h)) + 1;
    std::vector<Term> grid;
    for (long m = mLow; m <= mHigh; ++m) {
        const double t = std::exp(static_cast<double>(m) * h);
        const double share = largestShare(h, t, xMin, xMax);
        const bool slowSide = t * xMax < 1.0;
        if (share < (slowSide ? slowThreshold : fastThreshold)) continue;
        grid.push_back({h * t * std::exp(-c * t), t});
    }

    // Terms slow enough that rate * oldest stays below a reach A change little over the
    // run; the q-point Gauss rule of their weights reproduces their sum for every age
    // to within mergedError. Try reaches 2^-8 .. 2^6 and keep the one with the fewest
    // terms in all.
    std::size_t bestCount = grid.size(), bestSplit = 0, bestQ = 0;
    for (int e = -8; e <= 6; ++e) {
        const double cut = std::ldexp(1.0, e) / oldest;
        std::size_t split = 0;
        double mass = 0.0, largestRate = 0.0;
        while (split < grid.size() && grid[split].rate < cut) {
            mass += grid[split].weight;
            largestRate = grid[split].rate;
            ++split;
        }
        if (split < 2) continue;
        std::size_t q = 1;
        const double reach = largestRate * oldest;
        while (q < split && mergedErrorBound(static_cast<int>(q), reach, mass * xMax) > mergedError) ++q;
        if (q >= split) continue;
        const std::size_t count = grid.size() - split + q;
        if (count < bestCount) {
            bestCount = count;
            bestSplit = split;
            bestQ = q;
        }
    }

    std::vector<Term> terms;
    if (bestQ > 0) {
        terms = gaussRule({grid.begin(), grid.begin() + static_cast<long>(bestSplit)}, bestQ);
        std::sort(terms.begin(), terms.end(), [](const Term& x, const Term& y) { return x.rate < y.rate; });
    }
    terms.insert(terms.end(), grid.begin() + static_cast<long>(bestSplit), grid.end());

    for (const Term& term : terms) {
        kernel.weight.push_back(term.weight);
        kernel.rate.push_back(term.rate);
        kernel.decayComplement.push_back(-std::expm1(-term.rate));
    }
    return kernel;
}

ExponentialSumState startExponentialSum(const ExponentialSumCoefficients& kernel, std::size_t runs) {
    ExponentialSumState state;
    state.history.assign(kernel.weight.size() * runs, 0.0);
    return state;
}

double advanceExponentialSum(const ExponentialSumCoefficients& kernel, ExponentialSumState& state,
                             double newest) {
    HWY_NAMESPACE::ExactHistorySum<ScalarLane, 1> sum{kernel, state.history.data(), 1, state.untilSweep};
    const double next = HWY_NAMESPACE::nextHistorySum(sum, newest);
    state.untilSweep = sum.untilSweep;
    return next;
}

}  // namespace quorvex
