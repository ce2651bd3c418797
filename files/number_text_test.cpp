/*
 * Runs the text-to-number functions and the escaping of message text against tables of inputs and
 * expected results, with refused texts beside accepted ones. Each table row streams its text into
 * the failure message, and EXPECT lets the rows after a failing one still run.
 */
#include "files/number_text.h"

#include <gtest/gtest.h>
#include <limits>

namespace quorvex::files {
namespace {

TEST(ParseDecimal, TakesPlainDecimalNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1000", 1000.0}, {"0.001", 0.001}, {"-0.5", -0.5}, {"+2", 2.0}, {".5", 0.5}, {"5.", 5.0},
        {"1e-5", 1e-5}, {"1E+3", 1000.0}, {"4.9e-324", 4.9e-324},
        // Refused: hexadecimal, words, empty, white space, commas, missing digits, beyond a double.
        {"0x10", std::nullopt}, {"0x1p-10", std::nullopt}, {"inf", std::nullopt}, {"-nan", std::nullopt},
        {"Infinity", std::nullopt}, {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"0,001", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
        {"1e+", std::nullopt}, {"--1", std::nullopt}, {"1/44100", std::nullopt}, {"1e999", std::nullopt},
        {"1e-400", std::nullopt}, {"1.5.2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDecimal(c.text), c.value) << "'" << c.text << "'";
    }
    // The length 2 is given because a view made from the bare literal would end at the NUL and
    // parse as 1.
    EXPECT_EQ(parseDecimal(std::string_view("1\0", 2)), std::nullopt);  // a NUL inside the text
}

// A number of the grammar beyond a double is told from text that is no number, and by
// which end it passes.
TEST(DecimalRangeFault, SaysWhetherANumberOverflowsOrUnderflows) {
    // Compared whole, so a new wording in decimalRangeFault has to be made here too.
    const std::string overflows = "overflows: it is beyond the largest double, 1.8e308";
    const std::string underflows = "underflows: it is nearer 0 than the smallest double, 4.9e-324 (give 0 for zero)";
    // Half of the smallest double is about 2.47e-324: 2e-324 lies below it and rounds to 0, an
    // underflow, while 4.9e-324 rounds up to that double. A written zero such as 0e-999 parses as
    // 0 and so has no fault.
    const struct {
        const char* text;
        std::optional<std::string> fault;
    } cases[] = {
        {"1e999", overflows}, {"-1e999", overflows}, {"1.8e308", overflows}, {"+99999e99999", overflows},
        {"1e-400", underflows}, {"-1e-400", underflows}, {"2e-324", underflows}, {"0.0000001e-320", underflows},
        // Numbers that fit, and text that is no number, have no such fault.
        {"1.79e308", std::nullopt}, {"4.9e-324", std::nullopt}, {"0e-999", std::nullopt}, {"0", std::nullopt},
        {"inf", std::nullopt}, {"1e", std::nullopt}, {"0x1p-2000", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimalRangeFault(c.text), c.fault) << "'" << c.text << "'";
    }
}

TEST(ParseWholeNumber, TakesDecimalDigitsWithinTheRange) {
    // The largest value taken: at the last digit of 4294967296, 429496729 exceeds (4294967295 - 6)
    // / 10 = 429496728, so it is refused.
    constexpr std::uint64_t seedRange = 4294967295u;
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0u}, {"7", 7u}, {"5489", 5489u}, {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"010", std::nullopt},
        {"00", std::nullopt}, {"0x10", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
        {"1.5", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {" 1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseWholeNumber(c.text, seedRange), c.value) << "'" << c.text << "'";
    }
    EXPECT_EQ(parseWholeNumber("18446744073709551615", std::numeric_limits<std::uint64_t>::max()),
              std::numeric_limits<std::uint64_t>::max());
    // One more than 64 bits hold: the bound is tested before the multiplication, which would wrap
    // to 0.
    EXPECT_EQ(parseWholeNumber("18446744073709551616", std::numeric_limits<std::uint64_t>::max()), std::nullopt);
    // A digit above the limit is refused first, since 3 - 5 would wrap in unsigned arithmetic.
    EXPECT_EQ(parseWholeNumber("5", 3), std::nullopt);
}

TEST(Escaped, ShowsEveryByteThatIsNotPrintableAsHex) {
    EXPECT_EQ(escaped("0.5"), "0.5");
    EXPECT_EQ(escaped(std::string_view("a\0b", 3)), "a\\x00b");
    // The literal is split because a hex escape takes every hex digit after it, the 1 included.
    EXPECT_EQ(escaped("\xEF\xBB\xBF" "1"), "\\xEF\\xBB\\xBF1");
    EXPECT_EQ(escaped("tab\there\\"), "tab\\x09here\\\\");
    // The limit counts bytes of the input, so the dots come on top of the 4 kept.
    EXPECT_EQ(escaped("0123456789", 4), "0123...");
}

}  // namespace
}  // namespace quorvex::files
