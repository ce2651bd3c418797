/*
 * Turns a species' analogue corners into digital sections and runs a signal through them.
 * middleEarFilter picks the corner table, makes one Biquad per corner that the sample rate can
 * hold, and uses biquadGain to set the cascade to gain 1 at the normalising frequency.
 * filterInPlace then applies the sections one after another, each reading what the last one wrote.
 */
#include "periphery/middle_ear.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace quorvex::periphery {

namespace {

using Kind = MiddleEarCorner::Kind;

constexpr std::array<MiddleEarCorner, 2> catCorners{{
    {Kind::highPass1, 600.0, 0.0},
    {Kind::lowPass1, 8000.0, 0.0},
}};
constexpr std::array<MiddleEarCorner, 2> humanCorners{{
    {Kind::highPass1, 800.0, 0.0},
    {Kind::lowPass1, 1500.0, 0.0},
}};

constexpr double normalisingFrequencyHz = 1000.0;
constexpr double highestCornerFraction = 0.45;  // of the sample rate

Biquad sectionFor(const MiddleEarCorner& corner, double samplePeriod) {
    // The bilinear transform with the corner prewarped: K = tan(pi f T).
    const double k = std::tan(std::numbers::pi * corner.frequencyHz * samplePeriod);
    Biquad s;
    switch (corner.kind) {
        case Kind::highPass1:
            // For 600 Hz at 1e-5 s, k is about 0.01885, so b0 is 0.9815 and a1 is -0.9630. b0 + b1
            // = 0 blocks 0 Hz.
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
            // Only this kind divides by quality; the first-order corners carry 0 there.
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

std::span<const MiddleEarCorner> middleEarCorners(Species species) {
    if (species == Species::human) return humanCorners;
    return catCorners;
}

std::vector<Biquad> middleEarFilter(Species species, double samplePeriod) {
    std::vector<Biquad> sections;
    for (const MiddleEarCorner& corner : middleEarCorners(species)) {
        // tan(pi f T) diverges at half the sample rate. At 1e-4 s, 8000 Hz gives 0.8 and is
        // dropped, while 600 Hz gives 0.06 and stays.
        if (corner.frequencyHz * samplePeriod < highestCornerFraction) {
            sections.push_back(sectionFor(corner, samplePeriod));
        }
    }
    const double gain = biquadGain(sections, normalisingFrequencyHz, samplePeriod);
    if (!sections.empty()) {
        Biquad& first = sections.front();
        // The cascade's gain is a product, so scaling one section's numerator scales it all and
        // leaves the poles alone.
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
        h *= (s.b0 + zInverse * (s.b1 + zInverse * s.b2)) / (1.0 + zInverse * (s.a1 + zInverse * s.a2));
    }
    return std::abs(h);
}

void filterInPlace(std::span<const Biquad> sections, std::span<double> signal) {
    for (const Biquad& s : sections) {
        // State starts at zero for each section and each call, so a signal filtered in pieces
        // would restart at every piece.
        double s1 = 0, s2 = 0;
        for (double& v : signal) {
            const double x = v;
            const double y = s.b0 * x + s1;
            // s1 needs the previous sample's s2, so it must be updated first.
            s1 = s.b1 * x - s.a1 * y + s2;
            s2 = s.b2 * x - s.a2 * y;
            v = y;
        }
    }
}

}  // namespace quorvex::periphery
