#include "population/result_variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvex {
namespace {

// File names are the system's bytes: UTF-8 text is kept as it is, and a name that is not
// UTF-8 is told apart, shown with U+FFFD for each byte that is no character, and kept
// whole as soundFileBytes.
TEST(ResultVariables, AFileNameThatIsNotUtf8IsShownWithReplacementsAndKeptAsItsBytes) {
    const struct {
        const char* what;
        std::string name, shown;
        bool utf8;
    } cases[] = {
        {"ASCII", "tones.wav", "tones.wav", true},
        {"accents and an emoji", "b\xc3\xa9" "b\xc3\xa9-\xf0\x9f\x94\x8a.wav",
         "b\xc3\xa9" "b\xc3\xa9-\xf0\x9f\x94\x8a.wav", true},
        {"Latin-1 bytes", "bad\xff\xfename.wav", "bad\xef\xbf\xbd\xef\xbf\xbdname.wav", false},
        {"a cut character", "end\xc3", "end\xef\xbf\xbd", false},
        {"an overlong slash", "a\xc0\xaf" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b", false},
        {"a surrogate's bytes", "s\xed\xb3\xbf", "s\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
    };
    const auto bytesVariable = std::find_if(resultVariables.begin(), resultVariables.end(),
                                            [](const ResultVariable& v) { return v.source == Source::soundFileBytes; });
    ASSERT_NE(bytesVariable, resultVariables.end());
    for (const auto& c : cases) {
        EXPECT_EQ(isUtf8(c.name), c.utf8) << c.what;
        EXPECT_EQ(asUtf8(c.name), c.shown) << c.what;
        const SoundRecord sound{c.name, 16000, "cat", "linear", 60.0, {}, "", ""};
        const ResultFacts facts = resultFacts(PopulationSettings{}, PopulationResult{}, sound);
        const VariableData d = variableData(*bytesVariable, PopulationResult{}, facts);
        EXPECT_EQ(d.present, !c.utf8) << c.what;
        if (d.present) {
            ASSERT_EQ(d.rows * d.columns, c.name.size()) << c.what;
            EXPECT_EQ(std::memcmp(d.data, c.name.data(), c.name.size()), 0) << c.what;
        }
    }
}

// A file's record of the population (its counts, the slice's first fibre, the fibres of
// the whole population, the ears) is the same whatever slice was run, and counts only the
// fibres that survive.
TEST(ResultFacts, RecordThePopulationAsTheRunCountsIt) {
    PopulationSettings base;
    base.cfs = {500, 1000, 2000};
    base.fibersPerClass = {2, 1, 3};
    struct Case {
        const char* what;
        std::size_t firstFiber, fiberCount, ears;
        std::vector<double> lowSurviving;
        std::size_t totalFibers;  // 0: fewer than the 18 of one ear, as some do not survive
    };
    const Case cases[] = {
        {"the whole population", 0, 18, 1, {}, 18},
        {"a slice", 4, 3, 1, {}, 18},
        {"two ears", 20, 5, 2, {}, 36},
        {"half the low fibres", 1, 2, 1, {0.5}, 0},
    };
    for (const Case& c : cases) {
        PopulationSettings s = base;
        s.firstFiber = c.firstFiber;
        s.fiberCount = c.fiberCount;
        s.ears = c.ears;
        s.surviving.fraction[0] = c.lowSurviving;
        const std::vector<FiberLabel> whole = populationFibers(s);
        if (c.totalFibers != 0) {
            EXPECT_EQ(whole.size(), c.totalFibers) << c.what;
        }
        PopulationResult result;
        result.fibers.assign(whole.begin() + static_cast<std::ptrdiff_t>(c.firstFiber),
                             whole.begin() + static_cast<std::ptrdiff_t>(c.firstFiber + c.fiberCount));
        result.bins = 7;
        const ResultFacts facts = resultFacts(s, result);
        EXPECT_EQ(facts.fibers, c.fiberCount) << c.what;
        EXPECT_EQ(facts.bins, 7u) << c.what;
        EXPECT_EQ(facts.firstFiber, c.firstFiber) << c.what;
        EXPECT_EQ(facts.totalFibers, whole.size()) << c.what;
        if (c.totalFibers == 0) {
            EXPECT_LT(facts.totalFibers, 18u) << c.what;  // only the survivors
        }
        EXPECT_EQ(facts.fibersPerClass, (std::array<std::uint64_t, 3>{2, 1, 3})) << c.what;
        EXPECT_EQ(facts.ears, c.ears) << c.what;
        EXPECT_EQ(facts.cfs, base.cfs) << c.what;
        EXPECT_EQ(facts.cfIndex.front(), static_cast<std::uint32_t>(result.fibers.front().cfIndex + 1)) << c.what;
    }
}

}  // namespace
}  // namespace quorvex
