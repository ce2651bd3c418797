// A drive read from a CSV file.
//
// The file is ASCII text (a UTF-8 byte-order mark at its start is skipped), one line per
// row, lines ended by LF or CRLF. A line's fields are separated by commas (white space
// around a field is ignored) or, in a line without a comma, by spaces and tabs. Every
// field is a decimal number (number_text.h); an empty field, a semicolon, a NUL byte or
// any other byte that is not text is an error that names its line and column. Because
// "0,5" written with a decimal comma would pass as the two numbers 0 and 5, a whole
// number other than 0 must carry a decimal point or an exponent (5.0 or 5e0) in a line
// whose fields are separated by commas; "0,001" and "0,5" are refused that way. Lines of
// white space only are skipped. Bytes are checked as they are read, so a file that is
// not text is refused at its first such byte, however long its line. The path must name
// a regular file (input_file.h): a device, a FIFO or a socket is refused unread.
//
// The drive is the file's one row (a file of one line), or its one column (one number a
// line). A table of several columns is read only when `column` (counted from 1) names
// the column; every line of a table must then hold the same number of fields.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/file_error.h"

namespace quorvex::files {

// The samples of the CSV file at `path`, in file order; throws FileError.
std::vector<double> readCsvDrive(const std::string& path, std::optional<std::size_t> column,
                                 const Progress& progress = {});

}  // namespace quorvex::files
