// The tool's reading of a drive file, in bytes of the file per second: a version 5 MAT
// file of 8 million doubles (64 MB, uncompressed) and a CSV column of 2 million numbers
// written with 17 digits (45 MB), each read whole with every check the tool makes; and a
// population's drives, 8 rows of a million doubles (64 MB) laid out row by row on one
// thread and on every thread (the argument: 1, or 0 for one per hardware thread).
#include <benchmark/benchmark.h>
#include <matio.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/csv_drive.h"
#include "files/mat_drive.h"

namespace {

namespace fs = std::filesystem;

std::vector<double> tone(std::size_t n) {
    std::vector<double> px(n);
    for (std::size_t i = 0; i < n; ++i) px[i] = 0.003 * std::sin(2 * 3.141592653589793 * 1000.0 * static_cast<double>(i) / 1e5);
    return px;
}

// The files, written once in a folder of their own and removed at exit.
struct Files {
    fs::path folder = fs::temp_directory_path() / ("quorvex-drive-read-bench-" + std::to_string(::getpid()));
    fs::path mat = folder / "drive.mat";
    fs::path csv = folder / "drive.csv";
    fs::path rows = folder / "rows.mat";
    Files() {
        fs::create_directories(folder);
        std::vector<double> px = tone(8000000);
        mat_t* file = Mat_CreateVer(mat.c_str(), nullptr, MAT_FT_MAT5);
        std::size_t dims[2] = {1, px.size()};
        matvar_t* var = Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, px.data(), MAT_F_DONT_COPY_DATA);
        Mat_VarWrite(file, var, MAT_COMPRESSION_NONE);
        Mat_VarFree(var);
        Mat_Close(file);
        file = Mat_CreateVer(rows.c_str(), nullptr, MAT_FT_MAT5);
        std::size_t rowDims[2] = {8, px.size() / 8};
        var = Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, rowDims, px.data(), MAT_F_DONT_COPY_DATA);
        Mat_VarWrite(file, var, MAT_COMPRESSION_NONE);
        Mat_VarFree(var);
        Mat_Close(file);
        std::FILE* out = std::fopen(csv.c_str(), "w");
        for (std::size_t i = 0; i < 2000000; ++i) std::fprintf(out, "%.17g\n", px[i]);
        std::fclose(out);
    }
    ~Files() { fs::remove_all(folder); }
};

const Files& files() {
    static const Files made;
    return made;
}

void BM_ReadMat5(benchmark::State& state) {
    const std::string path = files().mat.string();
    for (auto _ : state) {
        std::vector<double> px = quorvex::files::readMatDrive(path);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_ReadCsv(benchmark::State& state) {
    const std::string path = files().csv.string();
    for (auto _ : state) {
        std::vector<double> px = quorvex::files::readCsvDrive(path, std::nullopt);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_ReadMat5Rows(benchmark::State& state) {
    const std::string path = files().rows.string();
    for (auto _ : state) {
        quorvex::files::MatRowsRead read =
            quorvex::files::readMatRows(path, {"px", "cf"}, static_cast<std::size_t>(state.range(0)));
        benchmark::DoNotOptimize(read.rows->values.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

}  // namespace

BENCHMARK(BM_ReadMat5Rows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMat5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
