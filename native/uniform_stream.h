// Uniform and normal deviates for one run.
//
// UniformStream reproduces MATLAB's default generator: the Mersenne Twister
// (std::mt19937, whose sequence the C++ standard fixes) turned into doubles the way
// MATLAB's rand does, 53 random bits from two consecutive 32-bit outputs. For the same
// seed, next() returns the values rand returns after rng(seed, 'twister'); seed 0
// stands for the twister's default seed 5489, as it does there.
//
// A run draws from two independent streams built from its one seed:
//   - the spike stream, UniformStream(seed), which stands for "rand";
//   - the noise stream, UniformStream(noiseSeed(seed)), which feeds "ffGn".
// Both start from the normalised seed s: the seed itself, or 5489 when the seed is 0, so
// that seed 0 and seed 5489 are one and the same run, spike draws and noise alike.
// noiseSeed(seed) is the first 32-bit word that std::seed_seq{s, 0x6e6f6973}
// generates (0x6e6f6973 is "nois" in ASCII). std::seed_seq's algorithm is fixed by the
// standard, so the derived seed is the same on every platform, and because the two
// streams share no state, the spike draws for a seed do not depend on how much noise
// the run asked for.
//
// Normal deviates come from Marsaglia's polar method applied to the stream's own
// uniforms; the second deviate of each accepted pair is kept in the stream and
// returned by the next call. No std::*_distribution is involved, so every value is the
// same on every platform for a given seed.
#pragma once

#include <cstdint>
#include <random>
#include <span>

namespace quorvex::native {

// The seed the twister gets for seed 0 (its standard default seed).
inline constexpr std::uint32_t twisterDefaultSeed = 5489u;

// The second word fed to std::seed_seq when deriving the noise stream's seed.
inline constexpr std::uint32_t noiseSeedSalt = 0x6e6f6973u;

class UniformStream {
public:
    // Seeds the twister with `seed`, or with 5489 when `seed` is 0.
    explicit UniformStream(std::uint32_t seed);

    // The next uniform deviate, strictly inside (0, 1), with 53 random bits.
    double next();

    // Fills `out` with consecutive values of next().
    void fill(std::span<double> out);

    // The next standard normal deviate (mean 0, variance 1), by the polar method.
    double nextNormal();

    // Fills `out` with consecutive values of nextNormal().
    void fillNormal(std::span<double> out);

private:
    std::mt19937 engine_;
    double spareNormal_ = 0.0;
    bool hasSpareNormal_ = false;
};

// The seed the twister starts from for a run's seed: 5489 for 0, else the seed itself.
constexpr std::uint32_t normalisedSeed(std::uint32_t seed) { return seed == 0 ? twisterDefaultSeed : seed; }

// The seed of a run's noise stream, derived from the run's normalised seed as described
// above (so noiseSeed(0) == noiseSeed(5489)).
std::uint32_t noiseSeed(std::uint32_t runSeed);

// The two streams of one run.
struct RunStreams {
    explicit RunStreams(std::uint32_t runSeed) : spikes(runSeed), noise(noiseSeed(runSeed)) {}

    UniformStream spikes;  // "rand"
    UniformStream noise;   // the Gaussian deviates of "ffGn"
};

}  // namespace quorvex::native
