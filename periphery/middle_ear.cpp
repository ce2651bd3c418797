/*
 * Turns a species' table of analogue corner frequencies into digital filters, and runs sound
 * through them. Two designs share the tables and the rule for dropping corners too high for the
 * sample rate: one uses bilinear sections alone, the other mostly one-pole sections followed by a
 * fitted symmetric correction. Both evaluate their own response at 1 kHz and divide it out, the
 * first in its leading section, the second in its correction taps. Filtering overwrites the signal
 * one section after another, and the state is either carried by the caller or started at zero.
 */
#include "periphery/middle_ear.h"

#include <array>
#include <utility>
#include <cmath>
#include <complex>
#include <numbers>

namespace quorvex::periphery {

namespace {

using Kind = MiddleEarCorner::Kind;

// The zero quality is a filler, since only lowPass2 reads it; a lowPass2 entry needs a nonzero
// value because sectionFor and analogueGain divide by it.
constexpr std::array<MiddleEarCorner, 2> catCorners{{
    {Kind::highPass1, 600.0, 0.0},
    {Kind::lowPass1, 8000.0, 0.0},
}};
constexpr std::array<MiddleEarCorner, 2> humanCorners{{
    {Kind::highPass1, 800.0, 0.0},
    {Kind::lowPass1, 1500.0, 0.0},
}};

constexpr double normalisingFrequencyHz = 1000.0;
// The tangent in sectionFor grows without bound as f T nears 0.5; below 0.45 it stays under about
// 6.3.
constexpr double highestCornerFraction = 0.45;  // of the sample rate

// Fills only the coefficients its kind needs, so first-order sections keep b2 and a2 at their
// default 0. For a 600 Hz high-pass at a 1e-5 s period, k is about 0.01885, giving b0 = 0.9815, b1
// = -0.9815 and a1 = -0.9630.
Biquad sectionFor(const MiddleEarCorner& corner, double samplePeriod) {
    // The bilinear transform with the corner prewarped: K = tan(pi f T).
    const double k = std::tan(std::numbers::pi * corner.frequencyHz * samplePeriod);
    Biquad s;
    switch (corner.kind) {
        case Kind::highPass1:
            s.b0 = 1 / (1 + k);
            s.b1 = -s.b0;
            s.a1 = (k - 1) / (k + 1);
            break;
        case Kind::lowPass1:
            s.b0 = k / (1 + k);
            s.b1 = s.b0;
            s.a1 = (k - 1) / (k + 1);
            break;
        case Kind::lowPass2: {
            const double norm = 1 / (1 + k / corner.quality + k * k);
            s.b0 = k * k * norm;
            s.b1 = 2 * s.b0;
            s.b2 = s.b0;
            s.a1 = 2 * (k * k - 1) * norm;
            s.a2 = (1 - k / corner.quality + k * k) * norm;
            break;
        }
    }
    return s;
}

}  // namespace

// The span views a constant with static storage, so callers may keep it. Every species other than
// human gets the cat's corners.
std::span<const MiddleEarCorner> middleEarCorners(Species species) {
    if (species == Species::human) return humanCorners;
    return catCorners;
}

std::vector<Biquad> middleEarFilter(Species species, double samplePeriod) {
    std::vector<Biquad> sections;
    for (const MiddleEarCorner& corner : middleEarCorners(species)) {
        // At a period of 1e-4 s the cat's 8000 Hz corner gives 0.8 and is dropped, while its 600
        // Hz corner gives 0.06 and stays.
        if (corner.frequencyHz * samplePeriod < highestCornerFraction) {
            sections.push_back(sectionFor(corner, samplePeriod));
        }
    }
    // The gain is that of the whole cascade, so scaling one section's numerator is enough, and the
    // poles stay put. With no sections the gain is 1 and there is nothing to scale.
    const double gain = biquadGain(sections, normalisingFrequencyHz, samplePeriod);
    if (!sections.empty()) {
        Biquad& first = sections.front();
        first.b0 /= gain;
        first.b1 /= gain;
        first.b2 /= gain;
    }
    return sections;
}

double biquadGain(std::span<const Biquad> sections, double frequencyHz, double samplePeriod) {
    const std::complex<double> zInverse = std::polar(1.0, -2 * std::numbers::pi * frequencyHz * samplePeriod);
    std::complex<double> h = 1.0;
    for (const Biquad& s : sections) {
        // Numerator and denominator are polynomials in 1/z in Horner form; a1 and a2 are added
        // here and subtracted in filterOn, the same sign convention.
        h *= (s.b0 + zInverse * (s.b1 + zInverse * s.b2)) / (1.0 + zInverse * (s.a1 + zInverse * s.a2));
    }
    return std::abs(h);
}

namespace {

// The analogue gain of a corner at f.
double analogueGain(const MiddleEarCorner& corner, double f) {
    const double x = f / corner.frequencyHz;
    switch (corner.kind) {
        case Kind::highPass1: return x / std::sqrt(1 + x * x);
        case Kind::lowPass1: return 1 / std::sqrt(1 + x * x);
        case Kind::lowPass2: {
            const double re = 1 - x * x, im = x / corner.quality;
            return 1 / std::sqrt(re * re + im * im);
        }
    }
    return 1;
}

// The impulse-invariant one-pole section of a first-order corner: pole e^(-2 pi f T), unit
// gain at 0 Hz (low-pass) or at the Nyquist frequency (high-pass).
Biquad onePoleFor(const MiddleEarCorner& corner, double samplePeriod) {
    const double keep = std::exp(-2 * std::numbers::pi * corner.frequencyHz * samplePeriod);
    Biquad s;
    s.a1 = -keep;
    // The else branch treats any other kind as a first-order low-pass, so the caller must send
    // lowPass2 to sectionFor instead.
    if (corner.kind == Kind::highPass1) {
        s.b0 = (1 + keep) / 2;
        s.b1 = -s.b0;
    } else {
        s.b0 = 1 - keep;
    }
    return s;
}

}  // namespace

RateTrueMiddleEar rateTrueMiddleEar(Species species, double samplePeriod) {
    RateTrueMiddleEar ear;
    std::vector<MiddleEarCorner> kept;
    for (const MiddleEarCorner& corner : middleEarCorners(species)) {
        if (corner.frequencyHz * samplePeriod < highestCornerFraction) {
            kept.push_back(corner);
            ear.sections.push_back(corner.kind == Kind::lowPass2 ? sectionFor(corner, samplePeriod)
                                                                 : onePoleFor(corner, samplePeriod));
        }
    }
    // The correction's gain c0 + 2 sum_k ck cos(k w) fitted to analogue / digital over a
    // grid up to 0.42 of the sample rate, by the normal equations (a 4 x 4 system solved
    // by Gaussian elimination with partial pivoting). The point at 0 Hz weighs 10^4 times
    // the others, so that a low-pass's gain there stays 1.
    constexpr int unknowns = correctionTaps + 1;
    constexpr int points = 400;
    const double top = 0.42 / samplePeriod;
    // Each row holds one equation, with its right-hand side in the extra last column.
    double normal[unknowns][unknowns + 1]{};
    for (int p = 0; p < points; ++p) {
        const double f = top * p / (points - 1);
        double analogue = 1;
        for (const MiddleEarCorner& corner : kept) analogue *= analogueGain(corner, f);
        const double digital = biquadGain(ear.sections, f, samplePeriod);
        // A high-pass has zero gain at 0 Hz, where the ratio would be 0 / 0, so that point is
        // skipped; the negated test also rejects NaN.
        if (!(digital > 0)) continue;
        const double need = analogue / digital;
        const double weight = p == 0 ? 1e4 : 1.0;
        const double w = 2 * std::numbers::pi * f * samplePeriod;
        double basis[unknowns];
        basis[0] = 1;
        // The factor 2 stands for the equal taps at -k and +k, so the solved value is the tap
        // itself, as filterInPlace applies it.
        for (int k = 1; k < unknowns; ++k) basis[k] = 2 * std::cos(k * w);
        for (int r = 0; r < unknowns; ++r) {
            for (int c = 0; c < unknowns; ++c) normal[r][c] += weight * basis[r] * basis[c];
            normal[r][unknowns] += weight * basis[r] * need;
        }
    }
    for (int c = 0; c < unknowns; ++c) {
        int pivot = c;
        for (int r = c + 1; r < unknowns; ++r) {
            if (std::fabs(normal[r][c]) > std::fabs(normal[pivot][c])) pivot = r;
        }
        // The right-hand side moves with its row, hence k up to and including unknowns.
        for (int k = 0; k <= unknowns; ++k) std::swap(normal[c][k], normal[pivot][k]);
        for (int r = c + 1; r < unknowns; ++r) {
            const double factor = normal[r][c] / normal[c][c];
            for (int k = c; k <= unknowns; ++k) normal[r][k] -= factor * normal[c][k];
        }
    }
    // Runs from the last unknown upward, because each row needs the taps of higher index already
    // solved.
    for (int r = unknowns - 1; r >= 0; --r) {
        double sum = normal[r][unknowns];
        for (int k = r + 1; k < unknowns; ++k) sum -= normal[r][k] * ear.correction[k];
        ear.correction[r] = sum / normal[r][r];
    }
    // Unit gain at 1 kHz, as the bilinear middle ear.
    const double w = 2 * std::numbers::pi * normalisingFrequencyHz * samplePeriod;
    double correctionGain = ear.correction[0];
    for (int k = 1; k < unknowns; ++k) correctionGain += 2 * ear.correction[k] * std::cos(k * w);
    const double gain = biquadGain(ear.sections, normalisingFrequencyHz, samplePeriod) * correctionGain;
    // Scaling every tap scales the whole chain, but the sections themselves stay unnormalised, so
    // they have unit gain at 1 kHz only together with this correction.
    for (double& c : ear.correction) c /= gain;
    return ear;
}

void filterInPlace(const RateTrueMiddleEar& middleEar, std::span<double> signal) {
    filterInPlace(middleEar.sections, signal);
    // The zero-phase correction, y[n] = c0 x[n] + sum_k ck (x[n - k] + x[n + k]), the
    // sound taken as zero beyond its ends; the last correctionTaps inputs kept aside.
    const std::size_t n = signal.size();
    constexpr std::size_t taps = correctionTaps;
    double history[taps]{};  // x[i - 1], x[i - 2], ... before the sample being overwritten
    for (std::size_t i = 0; i < n; ++i) {
        const double x = signal[i];
        double y = middleEar.correction[0] * x;
        for (std::size_t k = 1; k <= taps; ++k) {
            const double before = history[k - 1];
            // Samples ahead still hold the sections' output because the loop moves forward. This
            // look-ahead needs the whole sound in one call: split into blocks, it would see zeros
            // at each join.
            const double after = i + k < n ? signal[i + k] : 0.0;
            y += middleEar.correction[k] * (before + after);
        }
        // Shifts from the oldest entry down, so that no value is overwritten before it is copied.
        for (std::size_t k = taps - 1; k > 0; --k) history[k] = history[k - 1];
        history[0] = x;
        signal[i] = y;
    }
}

void filterInPlace(std::span<const Biquad> sections, std::span<double> signal) {
    std::vector<double> state(2 * sections.size(), 0.0);
    filterOn(sections, state, signal);
}

void filterOn(std::span<const Biquad> sections, std::span<double> state, std::span<double> signal) {
    // Each section runs over the whole block before the next starts, which gives the same result
    // as going sample by sample, since a section depends only on its own input and state.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Biquad& s = sections[i];
        double s1 = state[2 * i], s2 = state[2 * i + 1];
        for (double& v : signal) {
            const double x = v;
            const double y = s.b0 * x + s1;
            // s1 must be updated first, as it takes the previous sample's s2.
            s1 = s.b1 * x - s.a1 * y + s2;
            s2 = s.b2 * x - s.a2 * y;
            v = y;
        }
        state[2 * i] = s1;
        state[2 * i + 1] = s2;
    }
}

}  // namespace quorvex::periphery
