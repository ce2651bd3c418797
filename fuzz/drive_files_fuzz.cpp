// libFuzzer target over the drive readers: the MAT reader (versions 5, 7 and 7.3) and
// the CSV reader.
//
// Each input is a file: its first byte chooses the reader ('m' for MAT, anything else
// for CSV) and the rest is the file's content, written to a scratch file and read with
// readDrive. A refusal (FileError) is a normal outcome; a crash, a sanitizer report (a
// read of memory that the file did not fill, an allocation beyond what the file can
// hold), a leak, an uncaught exception or an accepted drive with a sample that is not
// finite is a fault.
//
// Helper mode: with QUORVEX_FUZZ_WRITE_SEEDS=DIR the program writes the seed corpus
// into DIR and exits (fuzz/drive_corpus/ was written so): whole MAT files of each
// version, the same truncated, re-dimensioned, with corrupt compressed data, and CSV
// files good and bad. mat73-chunk-beyond-shape is a damaged file found by a hostile-input
// run (chunks past the dataset's maximum shape, which overflowed a buffer inside HDF5's
// read before the reader checked the layout); it is kept in the corpus as it was found.
// mat73-crashes-hdf5-listing is one this fuzzer found that crashes HDF5 while it lists
// the groups (the reader now runs HDF5 in a child process). mat73-uint8-deflated (a px of
// 1 x 1000000 deflated uint8 ones in 5.5 KB, written by the tests' deflatedUint8Ones) once
// left the reader and its HDF5 process waiting on each other for ever.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <matio.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "cli/drive_files.h"
#include "files/mat_bytes_fixture.h"
#include "fuzz/seed_files.h"

namespace {

std::string scratchBase;

using quorvex::files::fixture::bytesOf;
using quorvex::files::fixture::compressFirstVariable;
using quorvex::files::fixture::putU32;

// A MAT file of one double row px (values i / 1000), with a fixed header text so that
// the file is the same each time.
std::string matFile(mat_ft version, matio_compression compression, std::size_t count) {
    const std::string path = scratchBase + "-seed.mat";
    std::remove(path.c_str());
    mat_t* file = Mat_CreateVer(path.c_str(), "MATLAB 5.0 MAT-file, a seed of the drive fuzzer", version);
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<double>(i) / 1000;
    std::size_t dims[2] = {1, count};
    matvar_t* var = Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, values.data(), 0);
    Mat_VarWrite(file, var, compression);
    Mat_VarFree(var);
    Mat_Close(file);
    return bytesOf(path);
}

int writeSeeds(const std::string& directory) {
    const std::string v5 = matFile(MAT_FT_MAT5, MAT_COMPRESSION_NONE, 40);
    const std::string v7 = matFile(MAT_FT_MAT5, MAT_COMPRESSION_ZLIB, 400);
    const std::string v73 = matFile(MAT_FT_MAT73, MAT_COMPRESSION_NONE, 40);
    std::string claims1e8 = v5, claimsBytes = v5, corrupt = v7, v73Claims = v73;
    putU32(claims1e8, 164, 100000000);
    putU32(claimsBytes, 132, 1u << 30);
    for (std::size_t i = 180; i < 200 && i < corrupt.size(); ++i) corrupt[i] = '\x55';
    const struct {
        const char* name;
        std::string bytes;  // after the reader byte
        char reader;
    } seeds[] = {
        {"mat5", v5, 'm'},
        {"mat5-truncated", v5.substr(0, 200), 'm'},
        {"mat5-redimensioned", claims1e8, 'm'},
        {"mat5-claims-bytes", claimsBytes, 'm'},
        {"mat7-compressed", v7, 'm'},
        {"mat7-truncated", v7.substr(0, v7.size() / 2), 'm'},
        {"mat7-corrupt", corrupt, 'm'},
        {"mat7-redimensioned", compressFirstVariable(claims1e8), 'm'},
        {"mat73-hdf5", v73, 'm'},
        {"mat73-truncated", v73.substr(0, v73.size() / 2), 'm'},
        {"wav", std::string("RIFF\x24\x08\0\0WAVEfmt ", 16), 'm'},
        {"octave-text", "# Created by Octave 7.3.0\n# name: px\n", 'm'},
        {"csv-column", "0.001\n-0.002\n3e-3\n", 'c'},
        {"csv-row", "\xEF\xBB\xBF" "0,0.001, 0.002 ,5e0\r\n", 'c'},
        {"csv-table", "0,0.1,10.0\n0.5,0.2,20.0\n", 'c'},
        {"csv-decimal-comma", "0,001\n", 'c'},
        {"csv-hex", "0x10\n0x1p-10\n", 'c'},
        {"csv-empty-field", "0.001,,0.002,\n", 'c'},
        {"csv-nul", std::string("0.001\0 0.002\n", 13), 'c'},
    };
    std::vector<quorvex::fuzz::SeedFile> files;
    for (const auto& seed : seeds) files.push_back({seed.name, seed.reader + seed.bytes});
    return quorvex::fuzz::writeSeedFiles(directory, files);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    scratchBase = quorvex::fuzz::scratchBase("drive");
    if (const char* directory = std::getenv("QUORVEX_FUZZ_WRITE_SEEDS")) {
        std::exit(writeSeeds(directory));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool mat = data[0] == 'm';
    const std::string path = scratchBase + (mat ? ".mat" : ".csv");
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    try {
        const std::vector<double> px = quorvex::cli::readDrive(path);
        for (const double x : px) {
            if (!std::isfinite(x)) {
                std::fprintf(stderr, "an accepted drive holds a sample that is not finite\n");
                std::abort();
            }
        }
    } catch (const quorvex::files::FileError&) {
        // A refusal: the normal end of a damaged file.
    }
    std::remove(path.c_str());
    return 0;
}
