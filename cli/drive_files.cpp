#include "cli/drive_files.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <matio.h>
#include <memory>
#include <sstream>

#include "gateway/gateway.h"

namespace quorvex::cli {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
    }
    return true;
}

struct MatCloser {
    void operator()(mat_t* file) const { Mat_Close(file); }
};
struct VarFreer {
    void operator()(matvar_t* var) const { Mat_VarFree(var); }
};
using MatFile = std::unique_ptr<mat_t, MatCloser>;
using MatVar = std::unique_ptr<matvar_t, VarFreer>;

bool isNumeric(const matvar_t* var) {
    switch (var->class_type) {
    case MAT_C_DOUBLE: case MAT_C_SINGLE: case MAT_C_INT8: case MAT_C_UINT8: case MAT_C_INT16:
    case MAT_C_UINT16: case MAT_C_INT32: case MAT_C_UINT32: case MAT_C_INT64: case MAT_C_UINT64:
        return true;
    default:
        return false;
    }
}

template <typename T>
double valueAt(const void* data, std::size_t i) {
    return static_cast<double>(static_cast<const T*>(data)[i]);
}

double storedValue(const matvar_t* var, std::size_t i) {
    switch (var->class_type) {
    case MAT_C_DOUBLE: return valueAt<double>(var->data, i);
    case MAT_C_SINGLE: return valueAt<float>(var->data, i);
    case MAT_C_INT8: return valueAt<std::int8_t>(var->data, i);
    case MAT_C_UINT8: return valueAt<std::uint8_t>(var->data, i);
    case MAT_C_INT16: return valueAt<std::int16_t>(var->data, i);
    case MAT_C_UINT16: return valueAt<std::uint16_t>(var->data, i);
    case MAT_C_INT32: return valueAt<std::int32_t>(var->data, i);
    case MAT_C_UINT32: return valueAt<std::uint32_t>(var->data, i);
    case MAT_C_INT64: return valueAt<std::int64_t>(var->data, i);
    case MAT_C_UINT64: return valueAt<std::uint64_t>(var->data, i);
    default: return std::nan("");
    }
}

std::vector<double> readMat(const std::string& path) {
    MatFile file(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    if (!file) {
        throw FileError(path + ": cannot be opened as a MAT file.");
    }
    // The variable px, or else the only numeric variable.
    MatVar chosen;
    std::size_t numericCount = 0;
    while (MatVar info{Mat_VarReadNextInfo(file.get())}) {
        if (info->name != nullptr && std::strcmp(info->name, "px") == 0) {
            chosen = std::move(info);
            numericCount = 1;
            break;
        }
        if (isNumeric(info.get())) {
            ++numericCount;
            if (!chosen) chosen = std::move(info);
        }
    }
    if (!chosen || numericCount != 1) {
        throw FileError(path + (numericCount == 0 ? ": holds no numeric variable."
                                                  : ": holds several numeric variables and none named px."));
    }
    const std::string name = chosen->name != nullptr ? chosen->name : "";
    chosen.reset();
    MatVar var{Mat_VarRead(file.get(), name.c_str())};
    if (!var || !isNumeric(var.get()) || var->isComplex != 0) {
        throw FileError(path + ": the variable " + name + " is not a real numeric array.");
    }
    std::size_t count = 1;
    for (int d = 0; d < var->rank; ++d) count *= var->dims[d];
    if (count > 0 && var->data == nullptr) {
        throw FileError(path + ": the variable " + name + " could not be read.");
    }
    std::vector<double> px(count);
    // Any real numeric class is taken as its values in double precision.
    for (std::size_t i = 0; i < count; ++i) {
        px[i] = storedValue(var.get(), i);
    }
    return px;
}

std::vector<double> readCsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw FileError(path + ": cannot be opened for reading.");
    }
    std::vector<double> px;
    std::string line;
    std::size_t lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        for (char& c : line) {
            if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
        }
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(field.c_str(), &end);
            if (end == field.c_str() || *end != '\0') {
                throw FileError(path + ": line " + std::to_string(lineNumber) + ": '" + field + "' is not a number.");
            }
            px.push_back(value);
        }
    }
    if (in.bad()) {
        throw FileError(path + ": cannot be read.");
    }
    return px;
}

void writeMatVariable(mat_t* file, const std::string& path, const char* name, const std::vector<double>& values) {
    std::size_t dims[2] = {1, values.size()};
    // matio only reads from the buffer while writing.
    MatVar var{Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(values.data()),
                             MAT_F_DONT_COPY_DATA)};
    if (!var || Mat_VarWrite(file, var.get(), MAT_COMPRESSION_NONE) != 0) {
        throw FileError(path + ": the variable " + std::string(name) + " could not be written.");
    }
}

void writeCsvFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw FileError(path + ": cannot be written.");
    }
}

std::string number(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

}  // namespace

std::vector<double> readDrive(const std::string& path) {
    std::vector<double> px = endsWith(path, ".mat") ? readMat(path) : readCsv(path);
    if (px.empty()) {
        throw FileError(path + ": holds no samples.");
    }
    for (std::size_t i = 0; i < px.size(); ++i) {
        if (!std::isfinite(px[i])) {
            throw FileError(path + ": sample " + std::to_string(i + 1) + " is not a finite number.");
        }
    }
    return px;
}

std::vector<std::string> writeResult(const std::string& path, const RunRecord& record) {
    if (endsWith(path, ".mat")) {
        MatFile file(Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5));
        if (!file) {
            throw FileError(path + ": cannot be created.");
        }
        writeMatVariable(file.get(), path, "meanRate", record.meanRate);
        writeMatVariable(file.get(), path, "psth", record.psth);
        writeMatVariable(file.get(), path, "spikeTimes", record.spikeTimes);
        writeMatVariable(file.get(), path, "cf", {record.cf});
        writeMatVariable(file.get(), path, "nrep", {record.nrep});
        writeMatVariable(file.get(), path, "samplePeriod", {record.samplePeriod});
        writeMatVariable(file.get(), path, "fiberClass", {fiberClassNumber(record.fiberClass)});
        writeMatVariable(file.get(), path, "powerLawMode", {powerLawModeNumber(record.powerLaw)});
        writeMatVariable(file.get(), path, "seed", {static_cast<double>(record.seed)});
        return {path};
    }
    const std::string stem = endsWith(path, ".csv") ? path.substr(0, path.size() - 4) : path;
    std::string samples = "time,meanRate,psth\n";
    for (std::size_t i = 0; i < record.meanRate.size(); ++i) {
        samples += number(static_cast<double>(i) * record.samplePeriod) + "," + number(record.meanRate[i]) + "," +
                   number(record.psth[i]) + "\n";
    }
    std::string spikes = "spikeTime\n";
    for (double t : record.spikeTimes) spikes += number(t) + "\n";
    const std::string parameters = "name,value\ncf," + number(record.cf) + "\nnrep," + number(record.nrep) +
                                   "\nsamplePeriod," + number(record.samplePeriod) + "\nfiberClass," +
                                   number(fiberClassNumber(record.fiberClass)) + "\npowerLawMode," +
                                   number(powerLawModeNumber(record.powerLaw)) +
                                   "\nseed," + std::to_string(record.seed) + "\n";
    const std::vector<std::string> paths = {path, stem + "_spikeTimes.csv", stem + "_parameters.csv"};
    writeCsvFile(paths[0], samples);
    writeCsvFile(paths[1], spikes);
    writeCsvFile(paths[2], parameters);
    return paths;
}

}  // namespace quorvex::cli
