// For the tests that run quorvex-synapse as a user would: a scratch folder per test, the
// tool run with its stdout, stderr and exit status captured, and MAT files written and
// read back with matio.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <matio.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvex::tooltest {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The files in a folder whose names hold `part`.
inline std::vector<std::string> filesWith(const fs::path& dir, const std::string& part) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos) names.push_back(name);
    }
    return names;
}

// Whether the child `pid` has ended, without reaping it (its caller still waits for it).
inline bool childHasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// A test with its own empty folder `dir`, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("quorvex-tool-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool with `arguments` (shell words) after the shell text `before`, stdin
    // empty.
    Outcome runTool(const std::string& arguments, const std::string& before = "") const {
        const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        const std::string command = before + std::string(QUORVEX_CLI_PATH) + " " + arguments + " >" + out.string() +
                                    " 2>" + err.string() + " </dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }
};

struct VarFreer {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using MatVar = std::unique_ptr<matvar_t, VarFreer>;

// A double matrix to write, its values column-major.
struct MatMatrix {
    const char* name;
    std::size_t rows, columns;
    std::vector<double> columnMajor;
};
inline void writeMat(const fs::path& path, const std::vector<MatMatrix>& variables) {
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    ASSERT_NE(file, nullptr);
    for (const MatMatrix& m : variables) {
        std::size_t dims[2] = {m.rows, m.columns};
        MatVar var(Mat_VarCreate(m.name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                                 const_cast<double*>(m.columnMajor.data()), MAT_F_DONT_COPY_DATA));
        ASSERT_EQ(Mat_VarWrite(file, var.get(), MAT_COMPRESSION_NONE), 0);
    }
    Mat_Close(file);
}

// A variable read back: its class, its size and its values (column-major).
struct ReadVar {
    enum matio_classes type = MAT_C_EMPTY;
    std::size_t rows = 0, columns = 0;
    std::vector<double> values;
};
inline ReadVar readVar(const fs::path& path, const char* name) {
    ReadVar out;
    mat_t* file = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
    if (file == nullptr) return out;
    MatVar var(Mat_VarRead(file, name));
    if (var && var->rank == 2) {
        const std::size_t n = var->dims[0] * var->dims[1];
        const auto as = [&](const auto* values) {
            for (std::size_t i = 0; i < n; ++i) out.values.push_back(static_cast<double>(values[i]));
        };
        switch (var->class_type) {
        case MAT_C_DOUBLE: as(static_cast<const double*>(var->data)); break;
        case MAT_C_UINT64: as(static_cast<const std::uint64_t*>(var->data)); break;
        case MAT_C_UINT32: as(static_cast<const std::uint32_t*>(var->data)); break;
        case MAT_C_UINT8: as(static_cast<const std::uint8_t*>(var->data)); break;
        case MAT_C_CHAR:  // its code units, as the tool writes a char (UTF-16)
            if (var->data_type != MAT_T_UINT16) break;
            as(static_cast<const std::uint16_t*>(var->data));
            break;
        default: Mat_Close(file); return out;
        }
        out.type = var->class_type;
        out.rows = var->dims[0];
        out.columns = var->dims[1];
    }
    Mat_Close(file);
    return out;
}

}  // namespace quorvex::tooltest
