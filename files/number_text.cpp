#include "files/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <system_error>

namespace quorvex::files {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal number at the start of `text` as the grammar above has it,
// or 0 when there is none; `bare` tells whether it had neither point nor exponent.
std::size_t decimalLength(std::string_view text, bool& bare) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    bare = true;
    if (i < text.size() && text[i] == '.') {
        bare = false;
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        bare = false;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return 0;
    }
    return i;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
    bool bare = false;
    if (text.empty() || decimalLength(text, bare) != text.size()) return std::nullopt;
    // from_chars takes no leading '+'; the grammar is checked already, so what it reads
    // is a plain decimal number (never inf, nan or hexadecimal).
    const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::general);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::string> decimalRangeFault(std::string_view text) {
    bool bare = false;
    if (text.empty() || decimalLength(text, bare) != text.size() || parseDecimal(text)) return std::nullopt;
    // Of the grammar yet no double: strtod tells which end it passed (the grammar holds
    // no text that strtod reads otherwise).
    const std::string copy(text);
    if (std::fabs(std::strtod(copy.c_str(), nullptr)) == HUGE_VAL) {
        return "overflows: it is beyond the largest double, 1.8e308";
    }
    return "underflows: it is nearer 0 than the smallest double, 4.9e-324 (give 0 for zero)";
}

std::optional<std::uint64_t> parseWholeNumber(std::string_view text, std::uint64_t largest) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (digit > largest || value > (largest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string escaped(std::string_view text, std::size_t longest) {
    std::string out;
    const std::size_t shown = text.size() > longest ? longest : text.size();
    for (std::size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    if (shown < text.size()) out += "...";
    return out;
}

}  // namespace quorvex::files
