// Numbers as the tool reads them from its command line and from CSV files: plain
// decimal text only, so that what a user wrote is what the run gets.
//
// A decimal number is an optional sign, digits with at most one decimal point (at
// least one digit in all) and an optional exponent: e or E, an optional sign and
// digits. Nothing else passes: no white space, no hexadecimal (0x10, 0x1p-10), no
// inf or nan, no decimal comma, no value beyond the range of a double (1e999, 1e-400:
// refused with decimalRangeFault's words).
// A whole number is digits only, without a sign and without leading zeros (0 itself
// is one), so 010 is refused instead of being read as 8 or 10.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::files {

// The value of a decimal number, or nothing when the text is not one.
std::optional<double> parseDecimal(std::string_view text);

// For a text of the grammar above whose value is beyond the range of a double, why:
// "overflows: ..." (1e999) or "underflows: ..." (1e-400, nearer 0 than the smallest
// double), in words for a message; nothing for any other text.
std::optional<std::string> decimalRangeFault(std::string_view text);

// The value of a whole number from 0 to `largest`, or nothing.
std::optional<std::uint64_t> parseWholeNumber(std::string_view text, std::uint64_t largest);

// The text for a message: printable ASCII as it is, every other byte as \xHH, a
// backslash as \\; longer texts are cut after `longest` bytes and end with "...".
std::string escaped(std::string_view text, std::size_t longest = 40);

}  // namespace quorvex::files
