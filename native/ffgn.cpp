#include "native/ffgn.h"

#include <fftw3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <cmath>
#include <complex>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quorvex::native {
namespace {

// FFTW's planner keeps global state and is not thread safe; executing a finished plan
// is. Every plan made or destroyed here goes through this lock.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// One FFTW plan, destroyed under the planner lock.
class Plan {
public:
    explicit Plan(fftw_plan plan) : plan_(plan) {
        if (plan_ == nullptr) {
            throw std::runtime_error("ffGn: FFTW could not plan the transform.");
        }
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    ~Plan() {
        const std::lock_guard<std::mutex> lock(plannerMutex());
        fftw_destroy_plan(plan_);
    }
    void execute() const { fftw_execute(plan_); }
    // The planned real inverse transform on other arrays of the same alignment: FFTW's
    // new-array execution, which threads may call at once on one plan.
    void executeBackward(std::complex<double>* in, double* out) const {
        fftw_execute_dft_c2r(plan_, reinterpret_cast<fftw_complex*>(in), out);
    }

private:
    fftw_plan plan_;
};

Plan planForward(int size, double* in, std::complex<double>* out) {
    const std::lock_guard<std::mutex> lock(plannerMutex());
    return Plan(fftw_plan_dft_r2c_1d(size, in, reinterpret_cast<fftw_complex*>(out), FFTW_ESTIMATE));
}

Plan planBackward(int size, std::complex<double>* in, double* out) {
    const std::lock_guard<std::mutex> lock(plannerMutex());
    return Plan(fftw_plan_dft_c2r_1d(size, reinterpret_cast<fftw_complex*>(in), out, FFTW_ESTIMATE));
}

// FFTW's alignment class of an array: a plan may run on new arrays only of the class
// it was made for.
int alignmentOf(const void* p) { return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))); }

// The inverse transform of one size, planned once on arrays allocated as the callers'
// are and run on each caller's own arrays. Arrays of another alignment class get a plan
// of their own, as every call once did.
class BackwardTransform {
public:
    explicit BackwardTransform(std::size_t m) : size_(static_cast<int>(2 * m)) {
        std::vector<std::complex<double>> in(m + 1);
        std::vector<double> out(2 * m);
        inAlignment_ = alignmentOf(in.data());
        outAlignment_ = alignmentOf(out.data());
        const std::lock_guard<std::mutex> lock(plannerMutex());
        plan_ = std::make_unique<Plan>(fftw_plan_dft_c2r_1d(size_, reinterpret_cast<fftw_complex*>(in.data()),
                                                            out.data(), FFTW_ESTIMATE));
    }
    // in: m + 1 values (overwritten), out: 2m values.
    void execute(std::complex<double>* in, double* out) const {
        if (alignmentOf(in) == inAlignment_ && alignmentOf(out) == outAlignment_) {
            plan_->executeBackward(in, out);
        } else {
            planBackward(size_, in, out).execute();
        }
    }

private:
    int size_;
    int inAlignment_ = 0;
    int outAlignment_ = 0;
    std::unique_ptr<Plan> plan_;
};

std::string show(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The most points drawn at once. 2^29 is itself a product of 2s, so the embedding's
// size 2m never exceeds 2^30 and fits FFTW's int sizes.
constexpr std::size_t maxPoints = std::size_t{1} << 29;

// The smallest n >= `at_least` whose only prime factors are 2, 3 and 5.
std::size_t smoothSizeAtLeast(std::size_t at_least) {
    for (std::size_t n = std::max<std::size_t>(at_least, 1);; ++n) {
        std::size_t rest = n;
        for (const std::size_t factor : {2u, 3u, 5u}) {
            while (rest % factor == 0) {
                rest /= factor;
            }
        }
        if (rest == 1) {
            return n;
        }
    }
}

void checkArguments(double tdres, double H, double mu) {
    if (!(tdres > 0.0) || !std::isfinite(tdres)) {
        throw std::invalid_argument("ffGn: tdres must be a positive, finite number of seconds (got " +
                                    show(tdres) + ").");
    }
    if (!(H > 0.0 && H < 1.0)) {
        throw std::invalid_argument("ffGn: H must lie strictly between 0 and 1 (got " + show(H) + ").");
    }
    if (!(mu >= 0.0) || !std::isfinite(mu)) {
        throw std::invalid_argument("ffGn: mu must be a finite number of at least 0 (got " + show(mu) +
                                    ").");
    }
}

}  // namespace

double fgnAutocovariance(std::size_t lag, double hurst) {
    const double k = static_cast<double>(lag);
    const double twoH = 2.0 * hurst;
    return 0.5 * (std::pow(k + 1.0, twoH) - 2.0 * std::pow(k, twoH) + std::pow(std::abs(k - 1.0), twoH));
}

std::vector<double> circulantEigenvalues(std::span<const double> lags) {
    if (lags.size() < 2) {
        throw std::invalid_argument("circulantEigenvalues: lags must hold at least 2 values.");
    }
    const std::size_t m = lags.size() - 1;
    if (m > maxPoints) {
        throw std::invalid_argument("circulantEigenvalues: lags is too long for one FFT.");
    }
    const int size = static_cast<int>(2 * m);

    std::vector<double> row(2 * m);
    std::vector<std::complex<double>> spectrum(m + 1);
    const Plan plan = planForward(size, row.data(), spectrum.data());
    for (std::size_t j = 0; j <= m; ++j) {
        row[j] = lags[j];
    }
    for (std::size_t j = m + 1; j < 2 * m; ++j) {
        row[j] = lags[2 * m - j];
    }
    plan.execute();

    // The row is real and symmetric, so its spectrum is real; what imaginary part FFTW
    // leaves is rounding.
    std::vector<double> eigenvalues(m + 1);
    double largest = 0.0;
    for (std::size_t k = 0; k <= m; ++k) {
        eigenvalues[k] = spectrum[k].real();
        largest = std::max(largest, std::abs(eigenvalues[k]));
    }
    const double roundingFloor = -1e-9 * largest;
    for (std::size_t k = 0; k <= m; ++k) {
        if (eigenvalues[k] < roundingFloor) {
            throw std::invalid_argument("circulantEigenvalues: the embedding has a negative eigenvalue (" +
                                        show(eigenvalues[k]) + " at index " + std::to_string(k) +
                                        "), so lags is not a valid autocovariance for it.");
        }
        eigenvalues[k] = std::max(eigenvalues[k], 0.0);
    }
    return eigenvalues;
}

namespace {

// What a coarse length m and a Hurst index fix for every draw: the weights of the
// deviates, sqrt(lambda_0 / 2m), sqrt(lambda_k / 4m) for 0 < k < m and
// sqrt(lambda_m / 2m), and the inverse transform of size 2m. The fibres of a run share
// one length, so each is made once, not once per fibre.
struct Embedding {
    Embedding(std::size_t m, double hurst) : backward(m) {
        std::vector<double> lags(m + 1);
        for (std::size_t k = 0; k <= m; ++k) {
            lags[k] = fgnAutocovariance(k, hurst);
        }
        const std::vector<double> eigenvalues = circulantEigenvalues(lags);
        const double size = static_cast<double>(2 * m);
        weight.resize(m + 1);
        weight[0] = std::sqrt(eigenvalues[0] / size);
        for (std::size_t k = 1; k < m; ++k) {
            weight[k] = std::sqrt(eigenvalues[k] / (2.0 * size));
        }
        weight[m] = std::sqrt(eigenvalues[m] / size);
    }
    std::vector<double> weight;
    BackwardTransform backward;
};

// The embeddings used last, most recent first: a few lengths (the runs of a process
// mostly share one), none of more than largestKept points, whose weights and plan
// would hold more memory than a call's own arrays.
constexpr std::size_t embeddingsKept = 4;
constexpr std::size_t largestKept = std::size_t{1} << 22;

struct EmbeddingCache {
    struct Entry {
        std::size_t m;
        double hurst;
        std::shared_ptr<const Embedding> embedding;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
};

EmbeddingCache& embeddingCache() {
    // Made after the planner lock, so destroyed (with its plans) before it.
    plannerMutex();
    static EmbeddingCache cache;
    return cache;
}

std::shared_ptr<const Embedding> embeddingFor(std::size_t m, double hurst) {
    if (m > largestKept) {
        return std::make_shared<const Embedding>(m, hurst);
    }
    EmbeddingCache& cache = embeddingCache();
    // Made under the cache's lock: the fibres that want it at once wait for the first.
    const std::lock_guard<std::mutex> lock(cache.mutex);
    auto& entries = cache.entries;
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const EmbeddingCache::Entry& e) { return e.m == m && e.hurst == hurst; });
    if (found != entries.end()) {
        std::rotate(entries.begin(), found, found + 1);
        return entries.front().embedding;
    }
    auto embedding = std::make_shared<const Embedding>(m, hurst);
    if (entries.size() == embeddingsKept) {
        entries.pop_back();  // a caller still using it keeps it alive
    }
    entries.insert(entries.begin(), {m, hurst, embedding});
    return embedding;
}

}  // namespace

std::vector<double> unitFgn(std::size_t count, double hurst, UniformStream& noise) {
    if (count < 1) {
        throw std::invalid_argument("unitFgn: count must be at least 1.");
    }
    if (!(hurst > 0.0 && hurst < 1.0)) {
        throw std::invalid_argument("unitFgn: hurst must lie strictly between 0 and 1 (got " + show(hurst) +
                                    ").");
    }
    if (count > maxPoints) {
        throw std::invalid_argument("unitFgn: count is too large (at most " + std::to_string(maxPoints) +
                                    " values at a time).");
    }
    const std::size_t m = smoothSizeAtLeast(count);  // <= maxPoints, itself 2-smooth
    const std::size_t n = 2 * m;
    const std::shared_ptr<const Embedding> embedding = embeddingFor(m, hurst);

    // Half spectrum of a Hermitian series: Z_0 and Z_m real with variance lambda / n,
    // Z_k (0 < k < m) complex with real and imaginary parts of variance lambda / (2n)
    // each. Its real inverse transform has covariance sum_k lambda_k / n e^(2 pi i j k / n),
    // which is the circulant's first row. Deviates are drawn in frequency order, real
    // part before imaginary part.
    std::vector<std::complex<double>> spectrum(m + 1);
    std::vector<double> series(n);
    const std::vector<double>& weight = embedding->weight;
    spectrum[0] = {weight[0] * noise.nextNormal(), 0.0};
    for (std::size_t k = 1; k < m; ++k) {
        const double re = noise.nextNormal();
        const double im = noise.nextNormal();
        spectrum[k] = {weight[k] * re, weight[k] * im};
    }
    spectrum[m] = {weight[m] * noise.nextNormal(), 0.0};
    embedding->backward.execute(spectrum.data(), series.data());

    series.resize(count);
    return series;
}

std::size_t ffgnCoarsePointCount(std::size_t count, double tdres) {
    if (tdres >= ffgnCoarseStep || count <= 1) {
        return count;
    }
    // The same expression as the sample positions in fractionalGaussianNoise, so the
    // last sample's position never exceeds the last coarse point.
    const double lastPosition = static_cast<double>(count - 1) * tdres / ffgnCoarseStep;
    if (!(lastPosition < 0x1p62)) {
        return std::numeric_limits<std::size_t>::max();  // far beyond what can be drawn
    }
    return static_cast<std::size_t>(std::ceil(lastPosition)) + 1;
}

FgnPieces fractionalGaussianNoisePieces(std::size_t N, double tdres, double H, double mu, UniformStream& noise) {
    if (N < 1) {
        throw std::invalid_argument("ffGn: N must be at least 1.");
    }
    checkArguments(tdres, H, mu);
    const std::size_t coarseCount = ffgnCoarsePointCount(N, tdres);
    if (coarseCount > maxPoints) {
        throw std::invalid_argument("ffGn: N is too large for this tdres: the noise would need more than " +
                                    std::to_string(maxPoints) + " points on its coarse grid.");
    }
    return FgnPieces{unitFgn(coarseCount, H, noise), mu / 2.0, tdres};
}

void fractionalGaussianNoiseValues(const FgnPieces& pieces, std::size_t first, std::span<double> y) {
    const std::vector<double>& coarse = pieces.coarse;
    const double scale = pieces.scale;
    const double tdres = pieces.tdres;
    if (scale == 0.0) {
        std::fill(y.begin(), y.end(), 0.0);  // zeros; the stream has still moved on as for any mu
        return;
    }
    const std::size_t coarseCount = coarse.size();
    if (tdres >= ffgnCoarseStep || coarseCount == 1) {  // one coarse point per sample
        for (std::size_t m = 0; m < y.size(); ++m) {
            y[m] = scale * coarse[first + m];
        }
        return;
    }
    // Sample i lies at time i * tdres, position i * tdres / step on the coarse grid.
    const std::size_t lastSegment = coarseCount - 2;
    for (std::size_t m = 0; m < y.size(); ++m) {
        const std::size_t i = first + m;
        const double position = static_cast<double>(i) * tdres / ffgnCoarseStep;
        const std::size_t j = std::min(static_cast<std::size_t>(position), lastSegment);
        const double fraction = position - static_cast<double>(j);
        y[m] = scale * ((1.0 - fraction) * coarse[j] + fraction * coarse[j + 1]);
    }
}

void fractionalGaussianNoiseInto(std::span<double> y, double tdres, double H, double mu, UniformStream& noise) {
    fractionalGaussianNoiseValues(fractionalGaussianNoisePieces(y.size(), tdres, H, mu, noise), 0, y);
}

std::vector<double> fractionalGaussianNoise(std::size_t N, double tdres, double H, double mu,
                                            UniformStream& noise) {
    if (N < 1) {
        throw std::invalid_argument("ffGn: N must be at least 1.");
    }
    std::vector<double> y(N);
    fractionalGaussianNoiseInto(y, tdres, H, mu, noise);
    return y;
}

std::vector<double> ffGn(double N, double tdres, double H, double mu, UniformStream& noise) {
    // 2^53: every whole double up to here converts exactly to std::size_t.
    constexpr double largestCount = 9007199254740992.0;
    if (!(N >= 1.0) || !std::isfinite(N) || N != std::floor(N)) {
        throw std::invalid_argument("ffGn: N must be a whole number of at least 1 (got " + show(N) + ").");
    }
    if (N > largestCount) {
        throw std::invalid_argument("ffGn: N is too large (got " + show(N) + ").");
    }
    return fractionalGaussianNoise(static_cast<std::size_t>(N), tdres, H, mu, noise);
}

}  // namespace quorvex::native
