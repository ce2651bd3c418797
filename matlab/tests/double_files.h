// Files of little-endian doubles, for the helper programs the Octave tests run: a file
// read whole, and a file written as records (a value count, then the values), written
// under a temporary name and renamed when complete.
#pragma once

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex::testing {

inline std::vector<double> readDoubles(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<double> values;
    double v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) {
        values.push_back(v);
    }
    if (in.gcount() != 0) {
        throw std::runtime_error(path + " does not hold a whole number of doubles");
    }
    return values;
}

class RecordFile {
public:
    explicit RecordFile(std::string path) : path_(std::move(path)), partial_(path_ + ".partial") {
        out_.open(partial_, std::ios::binary);
        if (!out_) {
            throw std::runtime_error("cannot create " + partial_);
        }
    }
    void record(const std::vector<double>& values) {
        const double count = static_cast<double>(values.size());
        out_.write(reinterpret_cast<const char*>(&count), sizeof count);
        out_.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * sizeof(double)));
    }
    void finish() {
        out_.close();
        if (!out_ || std::rename(partial_.c_str(), path_.c_str()) != 0) {
            std::remove(partial_.c_str());
            throw std::runtime_error("cannot write " + path_);
        }
    }

private:
    std::string path_;
    std::string partial_;
    std::ofstream out_;
};

}  // namespace quorvex::testing
