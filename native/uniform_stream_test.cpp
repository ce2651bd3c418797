#include "native/uniform_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace quorvex::native {
namespace {

struct KnownStart {
    std::uint32_t seed;
    std::vector<double> values;  // rand's first values after rng(seed, 'twister')
};

void PrintTo(const KnownStart& start, std::ostream* out) { *out << "seed " << start.seed; }

class UniformStreamKnownValues : public ::testing::TestWithParam<KnownStart> {};

TEST_P(UniformStreamKnownValues, MatchesMatlabsFirstDraws) {
    UniformStream stream(GetParam().seed);
    for (std::size_t i = 0; i < GetParam().values.size(); ++i) {
        // rand's values printed to 16 significant digits; the doubles agree to the last bit
        // or two of that.
        EXPECT_NEAR(stream.next(), GetParam().values[i], 1e-15) << "draw " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, UniformStreamKnownValues,
    ::testing::Values(KnownStart{0, {0.8147236863931789, 0.9057919370756192, 0.1269868162935061}},
                      KnownStart{5489, {0.8147236863931789, 0.9057919370756192}},  // what 0 stands for
                      KnownStart{1, {0.417022004702574}}));

TEST(UniformStream, ValuesLieStrictlyInsideTheUnitInterval) {
    UniformStream stream(12345);
    double smallest = 1.0;
    double largest = 0.0;
    for (int i = 0; i < 200000; ++i) {
        const double u = stream.next();
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        smallest = std::min(smallest, u);
        largest = std::max(largest, u);
    }
    // 200000 uniforms reach within a few 1e-5 of both ends.
    EXPECT_LT(smallest, 1e-4);
    EXPECT_GT(largest, 1.0 - 1e-4);
}

TEST(UniformStream, FillGivesTheSameValuesAsNext) {
    UniformStream filled(7);
    UniformStream drawn(7);
    std::vector<double> values(1000);
    filled.fill(values);
    for (double value : values) {
        ASSERT_EQ(value, drawn.next());
    }
    EXPECT_EQ(filled.next(), drawn.next());
}

TEST(UniformStream, DifferentSeedsGiveDifferentSequences) {
    UniformStream a(1);
    UniformStream b(2);
    int equal = 0;
    for (int i = 0; i < 100; ++i) {
        equal += a.next() == b.next() ? 1 : 0;
    }
    EXPECT_EQ(equal, 0);
}

TEST(NormalDeviates, HaveUnitNormalMoments) {
    UniformStream stream(2024);
    constexpr int drawCount = 200000;
    double sum = 0.0;
    double sumSquares = 0.0;
    int withinOne = 0;
    for (int i = 0; i < drawCount; ++i) {
        const double z = stream.nextNormal();
        sum += z;
        sumSquares += z * z;
        withinOne += std::abs(z) < 1.0 ? 1 : 0;
    }
    // Standard errors for 200000 draws: mean 0.0022, mean square 0.0032, fraction 0.0010.
    // The bounds are about 4.5 standard errors.
    EXPECT_NEAR(sum / drawCount, 0.0, 0.01);
    EXPECT_NEAR(sumSquares / drawCount, 1.0, 0.015);
    EXPECT_NEAR(static_cast<double>(withinOne) / drawCount, 0.682689492137, 0.0045);
}

TEST(NormalDeviates, EachUniformPairGivesTwoDeviates) {
    // The polar method keeps the second deviate of a pair: after one or after two normal
    // deviates the stream has used the same uniforms, so the next uniform is the same.
    UniformStream once(99);
    UniformStream twice(99);
    const double first = once.nextNormal();
    EXPECT_EQ(twice.nextNormal(), first);
    const double second = twice.nextNormal();
    EXPECT_NE(second, first);
    EXPECT_EQ(once.next(), twice.next());
}

TEST(NormalDeviates, FillNormalGivesTheSameValuesAsNextNormal) {
    UniformStream filled(3);
    UniformStream drawn(3);
    std::vector<double> values(101);
    filled.fillNormal(values);
    for (double value : values) {
        ASSERT_EQ(value, drawn.nextNormal());
    }
}

TEST(NormalDeviates, DependOnlyOnTheSeed) {
    UniformStream a(31337);
    UniformStream b(31337);
    UniformStream other(31338);
    bool anyDifferent = false;
    for (int i = 0; i < 50; ++i) {
        const double z = a.nextNormal();
        ASSERT_EQ(z, b.nextNormal());
        anyDifferent = anyDifferent || z != other.nextNormal();
    }
    EXPECT_TRUE(anyDifferent);
}

TEST(RunStreams, NoiseSeedIsFixedAcrossPlatforms) {
    // Pinned values of the derivation: a change here changes every run's noise.
    EXPECT_EQ(noiseSeed(5489), 3090987767u);
    EXPECT_EQ(noiseSeed(1), 3743749876u);
}

TEST(RunStreams, SeedZeroIsSeed5489ForBothStreams) {
    EXPECT_EQ(noiseSeed(0), noiseSeed(5489));
    RunStreams zero(0), standard(5489);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(zero.spikes.next(), standard.spikes.next());
        ASSERT_EQ(zero.noise.nextNormal(), standard.noise.nextNormal());
    }
}

TEST(RunStreams, NoiseStreamDiffersFromTheSpikeStream) {
    for (const std::uint32_t seed : {0u, 1u, 2u, 5489u, 0x6e6f6973u, 0xffffffffu}) {
        RunStreams streams(seed);
        EXPECT_NE(noiseSeed(seed), seed);
        int equal = 0;
        for (int i = 0; i < 20; ++i) {
            equal += streams.spikes.next() == streams.noise.next() ? 1 : 0;
        }
        EXPECT_EQ(equal, 0) << "seed " << seed;
    }
}

TEST(RunStreams, SpikeDrawsDoNotDependOnTheNoiseDrawn) {
    RunStreams quiet(42);
    RunStreams noisy(42);
    std::vector<double> noise(10000);
    noisy.noise.fillNormal(noise);
    UniformStream reference(42);
    for (int i = 0; i < 1000; ++i) {
        const double expected = reference.next();
        ASSERT_EQ(quiet.spikes.next(), expected);
        ASSERT_EQ(noisy.spikes.next(), expected);
    }
    // And the noise stream is the one its derived seed gives, untouched by spike draws.
    UniformStream noiseReference(noiseSeed(42));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(quiet.noise.next(), noiseReference.next());
    }
}

}  // namespace
}  // namespace quorvex::native
