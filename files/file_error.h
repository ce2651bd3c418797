// A file that cannot be read or written as asked.
#pragma once

#include <functional>
#include <stdexcept>

namespace quorvex::files {

// The message names the file and says what is wrong with it.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Told the fraction of a long read or write that is done, from 0 to 1.
using Progress = std::function<void(double fraction)>;

}  // namespace quorvex::files
