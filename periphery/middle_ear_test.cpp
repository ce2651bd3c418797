#include "periphery/middle_ear.h"

#include <gtest/gtest.h>

#include <cmath>

#include "periphery/test_sounds.h"

namespace quorvex::periphery {
namespace {

double gainDb(Species species, double f, double samplePeriod = 1e-5) {
    const std::vector<Biquad> filter = middleEarFilter(species, samplePeriod);
    return 20 * std::log10(biquadGain(filter, f, samplePeriod));
}

TEST(MiddleEar, FollowsEachSpeciesShape) {
    for (Species species : {Species::cat, Species::human}) {
        for (double samplePeriod : {1e-4, 1e-5, 5e-6}) {
            EXPECT_NEAR(gainDb(species, 1000, samplePeriod), 0.0, 1e-9);
        }
    }
    // Cat: rising below 0.6 kHz, broadly flat from 1 to 8 kHz, falling above.
    EXPECT_LT(gainDb(Species::cat, 250), -6.0);
    EXPECT_GT(gainDb(Species::cat, 250), -12.0);
    for (double f : {2000.0, 4000.0, 8000.0}) EXPECT_NEAR(gainDb(Species::cat, f), 0.0, 3.5) << f;
    EXPECT_LT(gainDb(Species::cat, 30000), -6.0);
    // Human: a broad peak near 1 kHz, about 6 dB/octave down on both sides.
    EXPECT_LT(gainDb(Species::human, 250), -6.0);
    EXPECT_LT(gainDb(Species::human, 8000), -10.0);
    EXPECT_NEAR(gainDb(Species::human, 8000) - gainDb(Species::human, 4000), -6.0, 1.0);
}

TEST(MiddleEar, FilterDoesWhatItsGainSays) {
    // A tone through the sections, once settled, has the amplitude |H| gives; at 10 kHz
    // the cat's 8 kHz corner cannot be held and is left out, and the filter still works.
    struct Case {
        Species species;
        double f, samplePeriod;
    } cases[] = {{Species::cat, 300, 1e-5}, {Species::cat, 20000, 1e-5}, {Species::human, 3000, 5e-6},
                 {Species::cat, 2000, 1e-4}};
    for (const Case& c : cases) {
        const std::vector<Biquad> filter = middleEarFilter(c.species, c.samplePeriod);
        std::vector<double> x = testing::tone(c.f, 1.0, 0.2, 1 / c.samplePeriod);
        filterInPlace(filter, x);
        const double measured = testing::amplitudeAt(x, x.size() / 2, c.f, 1 / c.samplePeriod);
        EXPECT_NEAR(measured / biquadGain(filter, c.f, c.samplePeriod), 1.0, 1e-3) << c.f;
    }
    EXPECT_EQ(middleEarFilter(Species::cat, 1e-4).size(), 1u);
    EXPECT_EQ(middleEarFilter(Species::cat, 1e-5).size(), 2u);
}

}  // namespace
}  // namespace quorvex::periphery
