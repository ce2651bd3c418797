#include "files/csv_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "files/input_file.h"
#include "files/number_text.h"

namespace quorvex::files {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// What is wrong with a field that is no decimal number, for the message.
std::string whyNotANumber(std::string_view field) {
    if (const std::optional<std::string> fault = decimalRangeFault(field)) return "'" + escaped(field) + "' " + *fault;
    std::string text = "'" + escaped(field) + "' is not a decimal number";
    const std::string_view unsigned_ = !field.empty() && (field[0] == '+' || field[0] == '-') ? field.substr(1) : field;
    if (unsigned_.size() > 1 && unsigned_[0] == '0' && (unsigned_[1] == 'x' || unsigned_[1] == 'X')) {
        text += " (hexadecimal numbers are not read)";
    } else if (lower(unsigned_) == "inf" || lower(unsigned_) == "infinity" || lower(unsigned_) == "nan") {
        text += " (every sample must be a finite number)";
    } else {
        bool digitsAndExponent = !field.empty();
        for (const char c : unsigned_) {
            if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
                digitsAndExponent = false;
            }
        }
        if (digitsAndExponent) text += " (or is beyond the range of a double)";
    }
    return text;
}

// Reads the lines of one file and collects the drive.
class CsvReader {
public:
    CsvReader(const std::string& path, std::optional<std::size_t> column) : path_(path), column_(column) {}

    void line(std::string_view text) {
        ++lineNumber_;
        if (lineNumber_ == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
            columnOffset_ = 3;
        } else {
            columnOffset_ = 0;
        }
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte == 0) {
                fail(i, "a NUL byte (\\x00): the file is not text");
            }
            if ((byte < 0x20 && byte != '\t') || byte >= 0x7f) {
                fail(i, "the byte " + escaped(text.substr(i, 1)) +
                            " is not text (a CSV drive holds decimal numbers in ASCII)");
            }
            if (byte == ';') {
                fail(i, "a semicolon: fields are separated by commas or white space, and numbers are written "
                        "with a decimal point");
            }
        }
        fields_.clear();
        const bool commas = text.find(',') != std::string_view::npos;
        if (commas) {
            std::size_t start = 0;
            for (;;) {
                const std::size_t end = std::min(text.find(',', start), text.size());
                std::size_t first = start, last = end;
                while (first < last && isBlank(text[first])) ++first;
                while (last > first && isBlank(text[last - 1])) --last;
                if (first == last) fail(start, "an empty field");
                fields_.push_back({text.substr(first, last - first), first});
                if (end == text.size()) break;
                start = end + 1;
            }
        } else {
            std::size_t i = 0;
            while (i < text.size()) {
                while (i < text.size() && isBlank(text[i])) ++i;
                const std::size_t first = i;
                while (i < text.size() && !isBlank(text[i])) ++i;
                if (i > first) fields_.push_back({text.substr(first, i - first), first});
            }
            if (fields_.empty()) return;  // a blank line
        }
        ++dataLines_;
        if (dataLines_ == 1) firstFields_ = fields_.size();
        if (column_) {
            if (fields_.size() != firstFields_) {
                fail(0, "it has " + std::to_string(fields_.size()) + " fields and the first line " +
                            std::to_string(firstFields_) + ": every line of a table must have the same number");
            }
            if (*column_ > fields_.size()) {
                fail(0, "it has " + std::to_string(fields_.size()) + " fields, so there is no column " +
                            std::to_string(*column_));
            }
        } else {
            if (fields_.size() > 1 && wideLine_ == 0) {
                wideLine_ = lineNumber_;
                wideFields_ = fields_.size();
            }
            if (dataLines_ > 1 && wideLine_ != 0) {
                throw FileError(path_ + ": line " + std::to_string(wideLine_) + " has " + std::to_string(wideFields_) +
                                " fields and the file has more than one line: a drive is one row (one line) or "
                                "one column (one number a line); to read one column of a table, name it with "
                                "--column N.");
            }
        }
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            const Field& field = fields_[f];
            const std::optional<double> value = parseDecimal(field.text);
            if (!value) fail(field.at, whyNotANumber(field.text));
            if (commas && f > 0) refuseADecimalComma(fields_[f - 1], field, *value);
            if (!column_ || f + 1 == *column_) samples_.push_back(*value);
            previousValue_ = *value;
        }
    }

    std::vector<double> take() { return std::move(samples_); }

private:
    struct Field {
        std::string_view text;
        std::size_t at;  // byte offset in the line
    };
    const std::string& path_;
    std::optional<std::size_t> column_;
    std::size_t lineNumber_ = 0;
    std::size_t columnOffset_ = 0;
    std::size_t dataLines_ = 0;
    std::size_t firstFields_ = 0;
    std::size_t wideLine_ = 0;
    std::size_t wideFields_ = 0;
    std::vector<Field> fields_;
    std::vector<double> samples_;
    double previousValue_ = 0;  // the field before the one being read, in this line

    // A decimal comma splits one number into two fields: "-100,45" (-100.45) reads as -100
    // and 45, and "1.234,5" (1234.5, with a thousands point) as 1.234 and 5. The second
    // field is then bare digits, right after the comma, and the first a whole number
    // (perhaps signed, perhaps grouped by points in threes) right before it. Such a pair
    // is refused, unless both are 0 (a row of silence); a whole number alone is a decimal
    // like any other, and so are "1, 5" and "-100,-45", which no decimal comma writes.
    void refuseADecimalComma(const Field& before, const Field& field, double value) const {
        const bool adjacent = before.at + before.text.size() + 1 == field.at;
        if (!adjacent || !isDigits(field.text) || !couldBeAnIntegerPart(before.text)) return;
        if (value == 0 && previousValue_ == 0) return;
        std::string joined;
        for (const char c : before.text) {
            if (c != '.') joined += c;
        }
        joined += "." + std::string(field.text);
        const std::string pair = std::string(before.text) + "," + std::string(field.text);
        fail(before.at, "'" + pair + "' could be the one number " + joined +
                            " written with a decimal comma, or the two numbers " + std::string(before.text) +
                            " and " + std::string(field.text) +
                            ": write decimal numbers with a point, and a whole number after a comma with a "
                            "point or an exponent (" + std::string(field.text) + ".0 or " +
                            std::string(field.text) + "e0), or separate the numbers with spaces or tabs");
    }

    static bool isDigits(std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // What stands before a decimal comma: a sign and digits, or digits grouped by
    // thousands points (1 to 3 digits, the first not 0, then groups of a point and three
    // digits: 1.234, 12.345.678).
    static bool couldBeAnIntegerPart(std::string_view text) {
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
        std::size_t at = text.find('.');
        if (!isDigits(text.substr(0, at))) return false;
        if (at != std::string_view::npos && (at > 3 || text.front() == '0')) return false;
        while (at != std::string_view::npos) {
            if (text.size() < at + 4 || !isDigits(text.substr(at + 1, 3))) return false;
            if (at + 4 == text.size()) return true;
            if (text[at + 4] != '.') return false;
            at += 4;
        }
        return true;
    }

    [[noreturn]] void fail(std::size_t at, const std::string& what) const {
        throw FileError(path_ + ": line " + std::to_string(lineNumber_) + ", column " +
                        std::to_string(at + 1 + columnOffset_) + ": " + what + ".");
    }
};

// The offset in `text` of its first byte that no line of a CSV drive may hold (a NUL,
// a control byte other than tab, CR before LF and LF, a byte from 0x7F, a semicolon),
// or npos. `offset` is where `text` starts in the file: the byte-order mark of the
// file's first three bytes is text. A CR passes before LF or at the end of `text` (the
// line check takes it when its line is whole).
std::size_t firstNonTextByte(std::string_view text, std::uint64_t offset) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != ';') continue;
        if (byte == '\t' || byte == '\n') continue;
        if (byte == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) continue;
        if (offset == 0 && i < 3 && text.substr(0, 3) == "\xEF\xBB\xBF") continue;
        return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::vector<double> readCsvDrive(const std::string& path, std::optional<std::size_t> column, const Progress& progress) {
    const InputFile file(path);
    CsvReader reader(path, column);
    std::vector<char> chunk(1 << 20);
    std::string carry;  // the start of a line that goes on in the next chunk
    std::uint64_t done = 0;
    const double size = static_cast<double>(file.size());
    for (;;) {
        const ssize_t n = ::read(file.fd(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(path + ": cannot be read (" + std::strerror(errno) + ").");
        if (n == 0) break;
        std::string_view text(chunk.data(), static_cast<std::size_t>(n));
        // A byte no line may hold ends the read at its own line: a file of NULs, or one
        // that is no text at all, is refused in its first chunk, not after a line of
        // gigabytes has been gathered.
        const std::size_t bad = firstNonTextByte(text, done);
        if (bad != std::string_view::npos) text = text.substr(0, bad + (text[bad] == '\r' ? 2 : 1));
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
            if (carry.empty()) {
                reader.line(text.substr(start, end - start));
            } else {
                carry.append(text.substr(start, end - start));
                reader.line(carry);
                carry.clear();
            }
            start = end + 1;
        }
        carry.append(text.substr(start));
        if (bad != std::string_view::npos) {
            reader.line(carry);  // refuses the byte, naming its line and column
            throw FileError(path + ": byte " + std::to_string(done + bad + 1) + " is not text.");
        }
        done += static_cast<std::uint64_t>(n);
        if (progress && size > 0) progress(std::min(1.0, static_cast<double>(done) / size));
    }
    if (!carry.empty()) reader.line(carry);
    return reader.take();
}

}  // namespace quorvex::files
