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
        const SoundRecord sound{c.name, 16000, "cat", "linear", 60.0, {}, ""};
        const ResultFacts facts = resultFacts(PopulationSettings{}, PopulationResult{}, sound);
        const VariableData d = variableData(*bytesVariable, PopulationResult{}, facts);
        EXPECT_EQ(d.present, !c.utf8) << c.what;
        if (d.present) {
            ASSERT_EQ(d.rows * d.columns, c.name.size()) << c.what;
            EXPECT_EQ(std::memcmp(d.data, c.name.data(), c.name.size()), 0) << c.what;
        }
    }
}

}  // namespace
}  // namespace quorvex
