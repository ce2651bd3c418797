// The drive readers on good files and on damaged ones: every damaged file ends with a
// message that names it and says what is wrong, and nothing is read that is not there.
#include "cli/drive_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <limits>
#include <matio.h>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <zlib.h>

#include "files/mat73_fixture.h"
#include "files/mat_bytes_fixture.h"
#include "files/mat_drive.h"
#include "population/memory_estimate.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;
namespace {

namespace fs = std::filesystem;

using fixture::compressFirstVariable;
using fixture::putU32;

std::string bytesOf(const fs::path& path) { return fixture::bytesOf(path.string()); }

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line reads it. Binary mode and the string's own length keep NUL bytes and line ends as they
// are.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A MAT file of one real double row `name`, written by matio.
void writeMat(const fs::path& path, mat_ft version, matio_compression compression, const char* name,
              std::vector<double> values) {
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, version);
    // A failed ASSERT returns from this helper only: the calling test is marked as failed but goes
    // on with its next line.
    ASSERT_NE(file, nullptr);
    // One row of n columns, so the second dimension carries the length. The damaged files below
    // are made by patching that column count at its byte position.
    std::size_t dims[2] = {1, values.size()};
    matvar_t* var = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, values.data(), 0);
    ASSERT_EQ(Mat_VarWrite(file, var, compression), 0);
    Mat_VarFree(var);
    Mat_Close(file);
}

// Each value differs from its neighbours, so a shifted, swapped or dropped sample shows up in a
// comparison. ramp(300) runs from 0 to about 0.0299.
std::vector<double> ramp(std::size_t n) {
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = 1e-4 * static_cast<double>(i);
    return values;
}


// A version 7.3 file whose variable px claims `columns` doubles that were never stored.
void writeMat73Claiming(const fs::path& path, hsize_t columns) {
    fixture::Mat73Dataset px;
    px.columns = columns;
    fixture::writeMat73(path.string(), {px});
}

// A MAT file of version 5 (or 7) of px and, beside it, a complex X of n values.
void writeWithComplex(const fs::path& path, matio_compression compression, std::size_t n) {
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    ASSERT_NE(file, nullptr);
    std::vector<double> px = ramp(n), re = ramp(n), im(n, 0.5);
    std::size_t dims[2] = {1, n};
    mat_complex_split_t x{re.data(), im.data()};
    // px is written first and X after it. A reader must be able to step over X without tripping on
    // its class, and the same compression applies to both variables.
    for (matvar_t* var : {Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, px.data(), 0),
                          Mat_VarCreate("X", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &x, MAT_F_COMPLEX)}) {
        ASSERT_EQ(Mat_VarWrite(file, var, compression), 0);
        Mat_VarFree(var);
    }
    Mat_Close(file);
}

// The MAT versions the readers take: 5, 7 (compressed) and 7.3 (HDF5).
struct MatVersion {
    const char* name;
    mat_ft version;
    matio_compression compression;
};
// Version 7 is the version 5 format with its variables deflated, so the first two entries differ
// only in their compression. The names also serve as file names inside the test's directory.
const MatVersion matVersions[] = {{"v5.mat", MAT_FT_MAT5, MAT_COMPRESSION_NONE},
                                   {"v7.mat", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB},
                                   {"v73.mat", MAT_FT_MAT73, MAT_COMPRESSION_NONE}};

class DriveFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id and the test's name go into the directory name, so test processes running
        // side by side do not touch each other's files.
        dir = fs::temp_directory_path() / ("quorvex-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The message readDrive ends with, or "" when it reads the file.
    std::string refusal(const fs::path& path, std::optional<std::size_t> column = std::nullopt) const {
        // Only FileError counts as a refusal. Another exception type passes through this helper
        // and fails the test, so a reader that leaks a library's own exception is noticed.
        try {
            readDrive(path.string(), column);
        } catch (const FileError& error) {
            return error.what();
        }
        // An empty text contains none of the expected phrases, so a bad file that was read without
        // complaint fails the caller's find check.
        return "";
    }
};

TEST_F(DriveFiles, MatFilesOfEveryVersionReadBack) {
    // The comparison below is exact, without a tolerance: a double stored as a double must come
    // back bit for bit, whichever version carries it.
    const std::vector<double> values = ramp(300);
    for (const MatVersion& c : matVersions) {
        writeMat(dir / c.name, c.version, c.compression, "px", values);
        EXPECT_EQ(readDrive((dir / c.name).string()), values) << c.name;
    }
    // An integer class is read as its values.
    mat_t* file = Mat_CreateVer((dir / "int16.mat").c_str(), nullptr, MAT_FT_MAT5);
    std::int16_t counts[4] = {-3, 0, 7, 32767};
    std::size_t dims[2] = {1, 4};
    // The variable is not called px, so this also covers the rule that a file's only numeric
    // variable is taken as the drive. The values cover a negative number and 32767, the largest an
    // int16 holds.
    matvar_t* var = Mat_VarCreate("drive", MAT_C_INT16, MAT_T_INT16, 2, dims, counts, 0);
    Mat_VarWrite(file, var, MAT_COMPRESSION_ZLIB);
    Mat_VarFree(var);
    Mat_Close(file);
    EXPECT_EQ(readDrive((dir / "int16.mat").string()), (std::vector<double>{-3, 0, 7, 32767}));
}

// A little-endian version 5 file of one uncompressed 1 x n double px, in big-endian
// order: the header's marker and version, every tag, the flags, the dimensions and the
// values byte-swapped.
std::string bigEndianOf(std::string bytes, std::size_t n) {
    // Reverses one 4-byte field in place. Fields of other widths need their own handling: the two
    // 2-byte header fields are swapped byte by byte, and the doubles are reversed 8 bytes at a
    // time.
    const auto swap32 = [&bytes](std::size_t at) { std::reverse(bytes.begin() + at, bytes.begin() + at + 4); };
    std::swap(bytes[124], bytes[125]);
    std::swap(bytes[126], bytes[127]);
    // These are the 4-byte fields after the 128-byte header: the variable's tag at 128, the flags
    // with their tag from 136, the dimensions with theirs from 152, the name's short tag at 168
    // and the data tag at 176. Byte 172 is left out on purpose: it starts the characters of the
    // name px, which have no byte order.
    for (const std::size_t at : {128, 132, 136, 140, 144, 148, 152, 156, 160, 164, 168, 176, 180}) swap32(at);
    // The values start at byte 184, 8 bytes each: for i = 1 the bytes 192 to 199 are reversed. The
    // offsets hold only for a two-letter name stored in short form, so the variable must stay px.
    for (std::size_t i = 0; i < n; ++i) std::reverse(bytes.begin() + 184 + 8 * i, bytes.begin() + 192 + 8 * i);
    return bytes;
}

TEST_F(DriveFiles, BigEndianAndNarrowDataTypesReadAsTheirValues) {
    const std::vector<double> values = ramp(100);
    writeMat(dir / "little.mat", MAT_FT_MAT5, MAT_COMPRESSION_NONE, "px", values);
    writeBytes(dir / "big.mat", bigEndianOf(bytesOf(dir / "little.mat"), values.size()));
    EXPECT_EQ(readDrive((dir / "big.mat").string()), values);
    // Classes single and uint8 (as MATLAB stores small whole numbers of a double) convert.
    mat_t* file = Mat_CreateVer((dir / "narrow.mat").c_str(), nullptr, MAT_FT_MAT5);
    float singles[3] = {0.1f, -2.5f, 3e-3f};
    std::uint8_t bytes[3] = {0, 7, 255};
    std::size_t dims[2] = {1, 3};
    // The second variable has class double but is stored as uint8, so the reader has to convert by
    // the stored data type and not by the class. The value 255 would come out as -1 if the bytes
    // were taken as signed.
    for (matvar_t* var : {Mat_VarCreate("px", MAT_C_SINGLE, MAT_T_SINGLE, 2, dims, singles, 0),
                          Mat_VarCreate("counts", MAT_C_DOUBLE, MAT_T_UINT8, 2, dims, bytes, 0)}) {
        ASSERT_EQ(Mat_VarWrite(file, var, MAT_COMPRESSION_ZLIB), 0);
        Mat_VarFree(var);
    }
    Mat_Close(file);
    const auto arrays = readMatArrays((dir / "narrow.mat").string(), {"px", "counts"});
    ASSERT_TRUE(arrays[0] && arrays[1]);
    // The expected numbers are floats widened to double. The float 0.1f is not the double 0.1, and
    // a reader that rounded to the nearer decimal would fail here.
    EXPECT_EQ(arrays[0]->values, (std::vector<double>{0.1f, -2.5f, 3e-3f}));
    EXPECT_EQ(arrays[1]->values, (std::vector<double>{0, 7, 255}));
}

TEST_F(DriveFiles, NamedMatArraysKeepTheirDimensionsInEveryVersion) {
    for (const MatVersion& c : matVersions) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        mat_t* file = Mat_CreateVer(path.c_str(), nullptr, c.version);
        ASSERT_NE(file, nullptr);
        double px[6] = {1, 2, 3, 4, 5, 6}, cf[2] = {500, 1000};  // px 2 x 3, column-major
        char text[3] = {'a', 'b', 'c'};
        std::size_t pxDims[2] = {2, 3}, cfDims[2] = {1, 2}, textDims[2] = {1, 3};
        for (matvar_t* var : {Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, pxDims, px, 0),
                              Mat_VarCreate("cf", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, cfDims, cf, 0),
                              Mat_VarCreate("label", MAT_C_CHAR, MAT_T_UINT8, 2, textDims, text, 0)}) {
            ASSERT_EQ(Mat_VarWrite(file, var, c.compression), 0);
            Mat_VarFree(var);
        }
        Mat_Close(file);
        // The names are asked for in another order than the file holds them. The result follows
        // the request: cf at 0, an empty entry at 1 for the name that is not there, px at 2. The
        // character array in the file does no harm as long as it is not asked for.
        const std::vector<std::optional<MatArray>> arrays = readMatArrays(path.string(), {"cf", "none", "px"});
        ASSERT_EQ(arrays.size(), 3u);
        ASSERT_TRUE(arrays[0] && arrays[2]);
        EXPECT_EQ(arrays[0]->dims, (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(arrays[0]->values, (std::vector<double>{500, 1000}));
        EXPECT_FALSE(arrays[1]);
        EXPECT_EQ(arrays[2]->dims, (std::vector<std::uint64_t>{2, 3}));
        // readMatArrays keeps the stored column-major order: 1, 2 is the first column, so the
        // matrix has the rows 1 3 5 and 2 4 6. Laying values out row by row is the work of
        // readMatRows, tested below.
        EXPECT_EQ(arrays[2]->values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
        try {
            // Asking for the character array by name is what makes the call fail, although px
            // beside it could be read.
            readMatArrays(path.string(), {"px", "label"});
            ADD_FAILURE() << "a character array was read as numbers";
        } catch (const FileError& error) {
            EXPECT_NE(std::string(error.what()).find("the variable label is a character array"), std::string::npos)
                << error.what();
        }
    }
}

// A population's px comes laid out row by row, from every version and class, read in
// place (version 5 doubles) or converted, and split among threads: the rows are the
// stored columns' values, and the first value that is not finite is the first in row
// order, whichever thread's part holds it.
TEST_F(DriveFiles, MatRowsAreTheStoredMatrixRowByRowWithItsFirstValueNotFinite) {
    const std::size_t rows = 3, columns = 400000;  // 9.6 MB of doubles: parts for more than one thread
    std::vector<double> stored(rows * columns);
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = 1e-6 * static_cast<double>(i % 1000);
    // The copy must be taken before the special values are set below. The single-precision data
    // then gets a NaN alone, while the doubles get a NaN and an infinity.
    std::vector<float> singles(stored.begin(), stored.end());
    stored[10 * rows + 2] = std::nan("");                                     // row 3, column 11
    // Column-major storage puts row r, column k (from 0) at k * rows + r, so this is row 0 of
    // column 399990. Counted row by row from 1 its position is 399991, or columns - 9. The NaN in
    // the third row is at 2 * 400000 + 11 = 800011, so the infinity comes first in row order
    // although the NaN comes first in storage.
    stored[(columns - 10) * rows] = std::numeric_limits<double>::infinity();  // row 1, near the end
    singles[10 * rows + 2] = std::nanf("");
    struct Case {
        const char* name;
        mat_ft version;
        matio_compression compression;
        bool single;
    };
    for (const Case& c : {Case{"v5.mat", MAT_FT_MAT5, MAT_COMPRESSION_NONE, false},
                          Case{"v5_single.mat", MAT_FT_MAT5, MAT_COMPRESSION_NONE, true},
                          Case{"v7.mat", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB, false},
                          Case{"v73.mat", MAT_FT_MAT73, MAT_COMPRESSION_NONE, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        mat_t* file = Mat_CreateVer(path.c_str(), nullptr, c.version);
        ASSERT_NE(file, nullptr);
        double cf[3] = {500, 1000, 2000};
        std::size_t pxDims[2] = {rows, columns}, cfDims[2] = {1, 3};
        for (matvar_t* var :
             {c.single ? Mat_VarCreate("px", MAT_C_SINGLE, MAT_T_SINGLE, 2, pxDims, singles.data(), 0)
                       : Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, pxDims, stored.data(), 0),
              Mat_VarCreate("cf", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, cfDims, cf, 0)}) {
            ASSERT_EQ(Mat_VarWrite(file, var, c.compression), 0);
            Mat_VarFree(var);
        }
        Mat_Close(file);
        // One thread and four must give the same rows and the same first bad position. With
        // several threads, a later part may finish its search before an earlier one.
        for (const std::size_t threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const MatRowsRead read = readMatRows(path.string(), {"px", "cf"}, threads);
            ASSERT_TRUE(read.rows && read.arrays[0] && read.arrays[1]);
            EXPECT_EQ(read.arrays[0]->dims, (std::vector<std::uint64_t>{rows, columns}));
            EXPECT_EQ(read.arrays[1]->values, (std::vector<double>{500, 1000, 2000}));
            // These two must stop the test on a mismatch, because the loops below index the buffer
            // with the expected sizes.
            ASSERT_EQ(read.rows->rows, rows);
            ASSERT_EQ(read.rows->columns, columns);
            // Differences are counted and checked once, since a separate expectation for each of
            // the 1200000 values would flood the output when a layout is wrong.
            std::size_t differing = 0;
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t k = 0; k < columns; ++k) {
                    const double want = c.single ? static_cast<double>(singles[k * rows + r]) : stored[k * rows + r];
                    const double got = read.rows->values[r * columns + k];
                    // A NaN is unequal to itself, so a plain comparison would count the planted
                    // NaN as a difference. Two NaNs at the same place are therefore accepted as
                    // equal.
                    differing += !(got == want || (std::isnan(got) && std::isnan(want)));
                }
            }
            EXPECT_EQ(differing, 0u);
            // Row 1's infinity comes before row 3's NaN; the single file has the NaN alone.
            EXPECT_EQ(read.rows->firstNonFinite, c.single ? 2 * columns + 11 : columns - 9);
        }
    }
    // A column vector is one row; an empty px or one of three dimensions is left for the
    // caller to refuse, with its dimensions.
    double column[4] = {1, 2, 3, 4};
    // All three shapes draw on the same four values: 4 x 1 and 1 x 2 x 2 use all of them, 0 x 5
    // uses none. The rank travels beside each shape because the arrays turn into bare pointers in
    // the tuples.
    std::size_t columnDims[2] = {4, 1}, emptyDims[2] = {0, 5}, cubeDims[3] = {1, 2, 2};
    for (const auto& [name, rank, dims] : {std::tuple{"column.mat", 2, columnDims}, std::tuple{"empty.mat", 2, emptyDims},
                                          std::tuple{"cube.mat", 3, cubeDims}}) {
        mat_t* file = Mat_CreateVer((dir / name).c_str(), nullptr, MAT_FT_MAT5);
        matvar_t* var = Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, rank, dims, column, 0);
        ASSERT_EQ(Mat_VarWrite(file, var, MAT_COMPRESSION_NONE), 0);
        Mat_VarFree(var);
        Mat_Close(file);
    }
    const MatRowsRead one = readMatRows((dir / "column.mat").string(), {"px"}, 2);
    ASSERT_TRUE(one.rows);
    EXPECT_EQ(one.rows->rows, 1u);
    // The values come as a bare buffer without a length, so the copy takes its end from the known
    // size of one row of four.
    EXPECT_EQ(std::vector<double>(one.rows->values.get(), one.rows->values.get() + 4), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_FALSE(one.rows->firstNonFinite);
    for (const char* name : {"empty.mat", "cube.mat"}) {
        const MatRowsRead left = readMatRows((dir / name).string(), {"px"}, 2);
        // The two results together tell the caller what happened: no rows were laid out, yet the
        // variable was found. A px absent from the file would leave its entry in `arrays` empty
        // instead.
        EXPECT_FALSE(left.rows) << name;
        ASSERT_TRUE(left.arrays[0]) << name;
    }
    // With no row layout made, the values are still there in their stored order.
    EXPECT_EQ(readMatRows((dir / "cube.mat").string(), {"px"}, 2).arrays[0]->values, (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(DriveFiles, DamagedMatFilesAreRefusedWithWhatIsWrong) {
    const std::vector<double> values = ramp(200);  // about 1.8 KB
    writeMat(dir / "v5.mat", MAT_FT_MAT5, MAT_COMPRESSION_NONE, "px", values);
    writeMat(dir / "v7.mat", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB, "px", ramp(20000));
    writeMat(dir / "v73.mat", MAT_FT_MAT73, MAT_COMPRESSION_NONE, "px", ramp(20000));
    const std::string v5 = bytesOf(dir / "v5.mat"), v7 = bytesOf(dir / "v7.mat"), v73 = bytesOf(dir / "v73.mat");
    // The dimensions sit after the variable's tag (8 bytes) and its flags (16), behind
    // their own tag: the column count at byte 128 + 8 + 16 + 8 + 4.
    std::string claims1e8 = v5;
    // Only the claim changes; the data element still holds 200 doubles, or 1600 bytes. The
    // expected message sets those two against each other, whereas believing the claim would mean
    // reserving 800 MB.
    putU32(claims1e8, 164, 100000000);
    std::string claims2e9 = v5;
    // This count still fits a signed 32-bit field, but its 16000000000 bytes do not fit in 32
    // bits. A size worked out in 32-bit arithmetic would wrap and could pass for something
    // smaller.
    putU32(claims2e9, 164, 2000000000);
    std::string claimsMoreBytes = v5;
    // Byte 132 is the length in the variable's own tag, right after the 128-byte header and the
    // 4-byte type. The outer element now claims 1073741824 bytes in a file of under 2 KB.
    putU32(claimsMoreBytes, 132, 1u << 30);
    std::string corruptDeflate = v7;
    // The overwritten bytes lie past the header (128) and the variable's tag (8), so both still
    // read well and the failure has to come from inflating the data.
    for (std::size_t i = 200; i < 260 && i < corruptDeflate.size(); ++i) corruptDeflate[i] = '\x55';
    std::string v73Cut = v73.substr(0, v73.size() / 2);
    writeMat73Claiming(dir / "terabytes.mat", 125000000000ull);  // 1 TB of doubles
    // The real part's tag follows the flags (16 bytes), the dimensions (16) and the short
    // name px (8): its type at byte 128 + 8 + 40.
    const auto v5Typed = [&v5](std::uint32_t type) {
        std::string bytes = v5;
        putU32(bytes, 176, type);
        return bytes;
    };
    // Chunked and deflated, with the first of four chunks written, and with none.
    fixture::Mat73Dataset part;
    // HDF5 gives fill values for chunks that were never written. Without a check of the storage,
    // 30000 of these 40000 samples would be read as numbers nobody stored.
    part.columns = 40000;
    part.chunkColumns = 10000;
    part.deflate = true;
    part.writtenColumns = 10000;
    part.values = ramp(10000);
    fixture::writeMat73((dir / "v73-part.mat").string(), {part});
    part.writtenColumns = 0;
    fixture::writeMat73((dir / "v73-unwritten.mat").string(), {part});

    // `says` is searched for as a part of the message, so it may stop before a detail that varies,
    // such as a byte count. The compressed entries repeat damage from the plain ones, to show that
    // the same checks hold behind the inflating step.
    const struct {
        const char* name;
        std::string bytes;  // empty: the file is there already
        const char* says;
    } cases[] = {
        {"v5-head.mat", v5.substr(0, 1000), "is a truncated or damaged MAT file: variable 1 claims"},
        {"v5-cut-header.mat", v5.substr(0, 100), "its 128-byte header is cut short"},
        {"v5-cut-tag.mat", v5.substr(0, 132), "it ends inside the tag of variable 1"},
        {"v5-1e8.mat", claims1e8, "the variable px claims 1 x 100000000 values but holds 1600 bytes"},
        {"v5-2e9.mat", claims2e9, "the variable px claims 1 x 2000000000 values but holds 1600 bytes"},
        {"v5-bytes.mat", claimsMoreBytes, "variable 1 claims 1073741824 bytes, but only"},
        {"v7-head.mat", v7.substr(0, 1000), "is a truncated or damaged MAT file"},
        {"v7-corrupt.mat", corruptDeflate, "is a truncated or damaged MAT file: a compressed variable"},
        {"v7-1e8.mat", compressFirstVariable(claims1e8), "the variable px claims 1 x 100000000 values but holds"},
        {"v73-cut.mat", v73Cut, "is a truncated or damaged MAT file: HDF5 cannot open this version 7.3 MAT file"},
        {"terabytes.mat", "", "the variable px claims 1 x 125000000000 values, more than the file's"},
        // HDF5 is handed nothing it has not been shown to read safely.
        {"v73-chunks.mat", fixture::chunkBeyondShape((dir / "chunks.mat").string()),
         "is a truncated or damaged MAT file: the variable px has chunks of 228 values along dimension 1, beyond "
         "its shape of 1"},
        {"v73-part.mat", "", "the variable px was never written in full (its storage is partly allocated"},
        {"v73-unwritten.mat", "", "the variable px claims 1 x 40000 values, more than the file's"},
        // Data types that hold no numbers, named.
        {"v5-utf8.mat", v5Typed(16), "the variable px holds its values as miUTF8 (data type 16), which is not a "
                                     "numeric type"},
        {"v5-matrix.mat", v5Typed(14), "the variable px holds its values as miMATRIX (data type 14)"},
        {"v5-reserved.mat", v5Typed(8), "the variable px holds its values as the reserved data type 8"},
        {"v7-utf8.mat", compressFirstVariable(v5Typed(16)), "holds its values as miUTF8 (data type 16)"},
    };
    for (const auto& c : cases) {
        if (!c.bytes.empty()) writeBytes(dir / c.name, c.bytes);
        const std::string said = refusal(dir / c.name);
        // Searching backwards from position 0 can match only at the start, so this asserts that
        // the message begins with the file's full path and a colon.
        EXPECT_EQ(said.rfind((dir / c.name).string() + ": ", 0), 0u) << c.name << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    }
}

TEST_F(DriveFiles, AMat73DriveOfNarrowValuesIsReadWhole) {
    // One million deflated uint8 values in a few kilobytes: the process that runs HDF5
    // sends them as eight megabytes of doubles, more than a pipe holds, so a receiving
    // side that took fewer values than that process accepts would leave both waiting
    // on each other (this test would then run into its time limit).
    constexpr std::uint64_t valueCount = 1000000;
    const fs::path path = dir / "uint8.mat";
    // The check below holds only for a file of at most 7751 bytes: deflate shrinks by at most 1032
    // to 1, so a byte of file yields at most 129 doubles, and 7752 bytes could already fill
    // 1000008. A size limit that assumed 8 bytes a value would thus refuse this valid file; it has
    // to count the stored width of 1 byte.
    fixture::deflatedUint8Ones(path.string(), valueCount);
    // The file is one that doubles could not fill: far more values than its bytes,
    // deflated as far as deflate goes, give doubles.
    ASSERT_GT(valueCount, fs::file_size(path) * 1032 / sizeof(double));
    EXPECT_EQ(readDrive(path.string()), std::vector<double>(valueCount, 1.0));
    // The same file goes through the second entry point too, which has to bring over the
    // dimensions as well as the values.
    const auto arrays = readMatArrays(path.string(), {"px"});
    ASSERT_TRUE(arrays[0]);
    EXPECT_EQ(arrays[0]->dims, (std::vector<std::uint64_t>{1, valueCount}));
    EXPECT_EQ(arrays[0]->values.size(), valueCount);
}

TEST_F(DriveFiles, TheDriveIsOneRowOrColumnNamedOnceAndReal) {
    const std::vector<double> values = ramp(20000);
    // px beside a complex X of 20000 values (its imaginary part starts 160 KB in) is read
    // in every version that stores complex values so; a complex px is named complex.
    for (const auto& [name, compression] : {std::pair{"v5.mat", MAT_COMPRESSION_NONE},
                                            std::pair{"v7.mat", MAT_COMPRESSION_ZLIB}}) {
        // px must be found and read whole although the file also holds a complex variable; X
        // matters only when it is asked for by name.
        writeWithComplex(dir / name, compression, values.size());
        EXPECT_EQ(readDrive((dir / name).string()), values) << name;
        const auto arrays = readMatArrays((dir / name).string(), {"px"});
        ASSERT_TRUE(arrays[0]) << name;
        EXPECT_EQ(arrays[0]->values, values) << name;
        // ADD_FAILURE is reached only when the call returns. The try block is used instead of
        // EXPECT_THROW because the text of the message is checked as well.
        try {
            readMatArrays((dir / name).string(), {"X"});
            ADD_FAILURE() << name << ": a complex X was read";
        } catch (const FileError& error) {
            EXPECT_NE(std::string(error.what()).find("the variable X is complex, not a real numeric array"),
                      std::string::npos)
                << error.what();
        }
    }
    // A large complex px, in each version.
    for (const MatVersion& c : matVersions) {
        // The prefix keeps these files apart from the v5.mat and v7.mat written earlier in this
        // test, which share the same directory.
        const fs::path path = dir / (std::string("complex-") + c.name);
        mat_t* file = Mat_CreateVer(path.c_str(), nullptr, c.version);
        std::vector<double> re = ramp(20000), im(20000, 1.0);
        std::size_t dims[2] = {1, 20000};
        mat_complex_split_t x{re.data(), im.data()};
        matvar_t* var = Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &x, MAT_F_COMPLEX);
        Mat_VarWrite(file, var, c.compression);
        Mat_VarFree(var);
        Mat_Close(file);
        EXPECT_NE(refusal(path).find(path.string() + ": the variable px is complex, not a real numeric array"),
                  std::string::npos)
            << c.name << ": " << refusal(path);
    }

    // A row and a column are a drive; a matrix of several rows, or more dimensions, is not.
    const auto write = [&](const char* name, std::vector<std::size_t> dims, std::size_t n) {
        // `n` must equal the product of `dims`, because matio takes the number of values to copy
        // from the dimensions: 3 x 100 and 3 x 10 x 10 both need the 300 given below.
        mat_t* file = Mat_CreateVer((dir / name).c_str(), nullptr, MAT_FT_MAT5);
        std::vector<double> data = ramp(n);
        matvar_t* var = Mat_VarCreate("px", MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<int>(dims.size()), dims.data(),
                                      data.data(), 0);
        Mat_VarWrite(file, var, MAT_COMPRESSION_NONE);
        Mat_VarFree(var);
        Mat_Close(file);
    };
    write("column.mat", {300, 1}, 300);
    EXPECT_EQ(readDrive((dir / "column.mat").string()), ramp(300));
    write("rows.mat", {3, 100}, 300);
    write("cube.mat", {3, 10, 10}, 300);
    // Two variables named px, made by writing px's element twice.
    writeMat(dir / "one.mat", MAT_FT_MAT5, MAT_COMPRESSION_NONE, "px", ramp(10));
    // The second copy starts after the 128-byte header, which a file has only once. A variable's
    // element carries its own length and no file position, so it stays valid wherever it is
    // appended.
    const std::string one = bytesOf(dir / "one.mat");
    writeBytes(dir / "twice.mat", one + one.substr(128));
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"rows.mat", "the drive is a 3 x 100 matrix; a drive is one row or one column of samples. For one drive per "
                     "row, run 'quorvex-synapse population --input "},
        {"cube.mat", "the drive is an array of 3 dimensions (3 x 10 x 10); a drive is a row or a column"},
        {"twice.mat", "holds two variables named px (readers differ on which one they take); save the file again "
                      "with one."},
    };
    for (const auto& c : cases) {
        const std::string said = refusal(dir / c.name);
        EXPECT_NE(said.find((dir / c.name).string() + ": " + c.says), std::string::npos) << c.name << ": " << said;
    }
    // The population reads several rows; it refuses two of a name as well.
    EXPECT_TRUE(readMatArrays((dir / "rows.mat").string(), {"px"})[0]);
    // The single-drive reader refused this file above. The named reader must refuse it too, rather
    // than pick one of the two silently.
    EXPECT_THROW(readMatArrays((dir / "twice.mat").string(), {"px"}), FileError);
}

TEST_F(DriveFiles, Mat73DataOfATypeThatHoldsNoNumbersIsNamed) {
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, 8);
    const hid_t enumeration = H5Tenum_create(H5T_NATIVE_INT);
    int value = 0;
    H5Tenum_insert(enumeration, "zero", &value);
    const hid_t sequences = H5Tvlen_create(H5T_NATIVE_DOUBLE);
    // The three types made above must stay open while the files are written, and are closed after
    // the loop. The other two are constants of the HDF5 library and are not closed. The 16 bytes
    // named for long double hold where the platform's long double has that size, as on 64-bit x86
    // Linux.
    const struct {
        const char* name;
        hid_t type;
        const char* holds;
    } cases[] = {
        {"string.mat", text, "strings"},
        {"enum.mat", enumeration, "an enumeration"},
        {"vlen.mat", sequences, "variable-length sequences"},
        {"reference.mat", H5T_STD_REF_OBJ, "references to other objects"},
        {"long-double.mat", H5T_NATIVE_LDOUBLE, "a floating-point type of 16 bytes that is not IEEE single or double"},
    };
    for (const auto& c : cases) {
        fixture::Mat73Dataset px;
        px.columns = 10;
        // Only the element type is changed. The file goes on naming its variable as class double,
        // which is why the message has to state both the class and what is really held.
        px.type = c.type;
        fixture::writeMat73((dir / c.name).string(), {px});
        const std::string said = refusal(dir / c.name);
        EXPECT_NE(said.find((dir / c.name).string() + ": the variable px is of class double but holds " + c.holds +
                            ", not a real numeric array."),
                  std::string::npos)
            << c.name << ": " << said;
    }
    for (const hid_t type : {text, enumeration, sequences}) H5Tclose(type);
}

TEST_F(DriveFiles, AFileThatCrashesHdf5ItselfIsRefusedAsDamaged) {
    // Found by the readers' fuzzer: a version 7.3 file whose group structure makes HDF5
    // read through a null pointer while it lists the variables, before any check can
    // look at them. The reader's HDF5 work runs in a process of its own.
    const std::string seed = bytesOf(fs::path(QUORVEX_DRIVE_CORPUS) / "mat73-crashes-hdf5-listing");
    // substr(1) throws on an empty string, so an empty corpus entry is stopped here with a clear
    // failure.
    ASSERT_GT(seed.size(), 1u);
    writeBytes(dir / "crash.mat", seed.substr(1));  // the corpus's first byte picks the reader
    // Signal 11 is the segmentation fault on Linux. That this process lives to compare the message
    // shows the crash stayed in the reading process. The expected text also ties the test to an
    // HDF5 that does crash on this file.
    EXPECT_NE(refusal(dir / "crash.mat")
                  .find("crash.mat: is a truncated or damaged MAT file: HDF5 could not read its structure (the "
                        "reading process ended by signal 11)."),
              std::string::npos)
        << refusal(dir / "crash.mat");
}

TEST_F(DriveFiles, InputsThatAreNoRegularFileAreRefusedUnread) {
    // A FIFO with no writer would block an open for ever; /dev/zero never ends.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    // The links give the pipe and the device a .mat ending, so that readDrive takes the MAT
    // branch. The plain pipe.csv and /dev/zero itself go through the CSV branch, so both readers
    // are covered, and the checks must look through a link at its target.
    fs::create_symlink(dir / "pipe.csv", dir / "pipe.mat");
    fs::create_symlink("/dev/zero", dir / "zero.mat");
    const struct {
        fs::path path;
        const char* says;
    } cases[] = {
        {"/dev/zero", "/dev/zero: is a character device, not a regular file; a drive is read from a regular file"},
        {dir / "zero.mat", "zero.mat: is a character device, not a regular file"},
        {dir / "pipe.csv", "pipe.csv: is a FIFO (named pipe), not a regular file"},
        {dir / "pipe.mat", "pipe.mat: is a FIFO (named pipe), not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string said = refusal(c.path);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.path << ": " << said;
    }
    // A file of NULs (8 MiB, eight reads) is refused at its first byte, not after it.
    writeBytes(dir / "nul.csv", std::string(8 << 20, '\0'));
    EXPECT_NE(refusal(dir / "nul.csv").find("nul.csv: line 1, column 1: a NUL byte"), std::string::npos);
    // A bad byte deep in a long line is named where it is, and one past lines that are fine.
    writeBytes(dir / "long.csv", std::string(3 << 20, '1') + "\x01" + "\n");
    // 3 << 20 is 3145728 digits, so the bad byte is at column 3145729. The position has to be
    // counted over the whole line, not from the start of whichever piece was read last.
    EXPECT_NE(refusal(dir / "long.csv").find("long.csv: line 1, column 3145729: the byte \\x01 is not text"),
              std::string::npos)
        << refusal(dir / "long.csv");
    writeBytes(dir / "cr.csv", "0.1\n0.2\r0.3\n");
    EXPECT_NE(refusal(dir / "cr.csv").find("cr.csv: line 2, column 4: the byte \\x0D is not text"),
              std::string::npos)
        << refusal(dir / "cr.csv");
}

TEST_F(DriveFiles, FilesThatAreNoDriveSayWhatTheyAre) {
    // The explicit length of 16 is needed because the literal contains NULs, which would otherwise
    // end it early. The .mat ending matters as well: readDrive's own look for sound formats covers
    // only the CSV branch, so here the message has to come from the MAT reader.
    writeBytes(dir / "sound.mat", std::string("RIFF\x24\x08\0\0WAVEfmt ", 16) + std::string(200, '\0'));
    writeBytes(dir / "octave.mat", "# Created by Octave 7.3.0\n# name: px\n# type: matrix\n# rows: 1\n# columns: 2\n"
                                   " 0.1 0.2\n");
    writeBytes(dir / "text.mat", "not a mat file");
    writeBytes(dir / "empty.mat", "");
    fs::create_directories(dir / "folder.mat");
    // A MAT file whose only variable is text, and one with two numeric variables.
    mat_t* file = Mat_CreateVer((dir / "chars.mat").c_str(), nullptr, MAT_FT_MAT5);
    char text[] = "hello";
    // Five characters, leaving out the NUL that ends the C string. The array is reused below, with
    // its column count set to 2 for the numeric variables.
    std::size_t dims[2] = {1, 5};
    matvar_t* var = Mat_VarCreate("note", MAT_C_CHAR, MAT_T_UINT8, 2, dims, text, 0);
    Mat_VarWrite(file, var, MAT_COMPRESSION_NONE);
    Mat_VarFree(var);
    Mat_Close(file);
    file = Mat_CreateVer((dir / "two.mat").c_str(), nullptr, MAT_FT_MAT5);
    double numbers[2] = {1, 2};
    dims[1] = 2;
    // Two numeric variables and neither called px: the rule of the only numeric variable gives no
    // answer, so the reader must name both and refuse.
    for (const char* name : {"a", "b"}) {
        var = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, numbers, 0);
        Mat_VarWrite(file, var, MAT_COMPRESSION_NONE);
        Mat_VarFree(var);
    }
    Mat_Close(file);
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"sound.mat", "is a WAV sound file, not a MAT file. A drive is the inner-hair-cell potential"},
        {"octave.mat", "is an Octave text file; save the drive as a MAT file"},
        {"text.mat", "is not a MAT file (version 5, 7 or 7.3)"},
        {"empty.mat", "is empty"},
        {"folder.mat", "is a directory, not a drive file"},
        {"chars.mat", "is a MAT file without a numeric variable (it holds note)"},
        {"two.mat", "holds several numeric variables (a, b) and none named px"},
        {"missing.mat", "cannot be opened for reading (No such file or directory)"},
    };
    for (const auto& c : cases) {
        const std::string said = refusal(dir / c.name);
        // Path, colon and reason are searched for as one piece, so nothing may come between the
        // file's name and what is wrong with it.
        EXPECT_NE(said.find((dir / c.name).string() + ": " + c.says), std::string::npos) << c.name << ": " << said;
    }
}

TEST_F(DriveFiles, CsvDrivesAreOneRowOrOneColumnOfDecimalNumbers) {
    // Several cases sit next to the decimal-comma refusals of the following test: "0,5" is refused
    // there, while "0,5.0" is read here because the point settles it. In "-232,-5" the minus after
    // the comma rules out a decimal comma, and in "12345.678,9" five digits before the point rule
    // out a thousands point.
    const struct {
        const char* name;
        std::string text;
        std::vector<double> values;
    } cases[] = {
        {"column", "0.001\n-0.002\n3e-3\n", {0.001, -0.002, 0.003}},
        {"row", "0,0.001, 0.002 ,0\n", {0, 0.001, 0.002, 0}},
        {"white space", "0.001 0.002\t0.003", {0.001, 0.002, 0.003}},
        {"crlf and blank lines", "0.001\r\n\r\n  \n0.002\r\n", {0.001, 0.002}},
        {"bom", "\xEF\xBB\xBF" "0.5\n0.25\n", {0.5, 0.25}},
        {"whole numbers without commas", "0\n5\n", {0, 5}},
        {"whole numbers written 5.0", "0,5.0,5e0\n", {0, 5, 5}},
        {"a whole number alone in a line", "-232\n17\n", {-232, 17}},
        {"whole numbers that no decimal comma writes", "-232,-5, 7,1.5,3\n", {-232, -5, 7, 1.5, 3}},
        {"a row of silence", "0,0,0\n", {0, 0, 0}},
        {"a whole number after a decimal", "0.001,5,12345.678,9\n", {0.001, 5, 12345.678, 9}},
        {"a whole-number table column", "-232,0.5\n-17,0.25\n", {-232, -17}},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, which works because writeBytes truncates it first.
        writeBytes(dir / "d.csv", c.text);
        // The case's name doubles as a switch: only the table case asks for column 1. Renaming
        // that case in the list alone would read its two-column text without a column, and the
        // reader would refuse it.
        EXPECT_EQ(readDrive((dir / "d.csv").string(), c.name == std::string("a whole-number table column")
                                                               ? std::optional<std::size_t>(1)
                                                               : std::nullopt),
                  c.values)
            << c.name;
    }
    writeBytes(dir / "table.csv", "0,0.1,10.0\n0.5,0.2,20.0\n");
    // Columns count from 1, so 2 picks 0.1 and 0.2, the middle field of each line.
    EXPECT_EQ(readDrive((dir / "table.csv").string(), 2), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(readDrive((dir / "table.csv").string(), 3), (std::vector<double>{10, 20}));
}

TEST_F(DriveFiles, BadCsvFilesNameTheLineAndColumnWithBytesEscaped) {
    const struct {
        const char* name;
        // A std::string and not a char pointer, because the NUL case must keep its bytes beyond
        // the NUL. That is also why the case gives its length of 13.
        std::string text;
        std::optional<std::size_t> column;
        // The positions count from 1 in bytes. In "0.001,,0.002," the first comma is byte 6, so
        // the empty field is reported at 7; in "0.001,0.002," the text ends at byte 12 and the
        // empty last field is at 13.
        const char* says;
    } cases[] = {
        {"hex", "0x10\n", {}, "line 1, column 1: '0x10' is not a decimal number (hexadecimal numbers are not read)"},
        {"hex float", "0.1\n0x1p-10\n", {}, "line 2, column 1: '0x1p-10' is not a decimal number"},
        {"decimal comma", "0,001\n", {}, "line 1, column 1: '0,001' could be the one number 0.001 written with a "
                                         "decimal comma, or the two numbers 0 and 001: write decimal numbers with a "
                                         "point, and a whole number after a comma with a point or an exponent (001.0 "
                                         "or 001e0), or separate the numbers with spaces or tabs"},
        {"decimal comma half", "0,5;0,25\n", {}, "line 1, column 4: a semicolon"},
        {"decimal comma pair", "0,5\n", {}, "line 1, column 1: '0,5' could be the one number 0.5 written"},
        {"decimal comma of a signed number", "0.5,-100,45\n", {}, "line 1, column 5: '-100,45' could be the one "
                                                                "number -100.45 written with a decimal comma, or "
                                                                "the two numbers -100 and 45"},
        {"decimal comma after a thousands point", "1.234,5\n", {}, "line 1, column 1: '1.234,5' could be the one "
                                                                    "number 1234.5"},
        {"decimal comma of a whole value", "5,0\n", {}, "line 1, column 1: '5,0' could be the one number 5.0"},
        {"whole numbers in a table column", "1,5\n2,6\n", 1, "line 1, column 1: '1,5' could be the one number 1.5"},
        {"empty fields", "0.001,,0.002,\n", {}, "line 1, column 7: an empty field"},
        {"trailing comma", "0.001,0.002,\n", {}, "line 1, column 13: an empty field"},
        {"nul", std::string("0.001\0 0.002\n", 13), {}, "line 1, column 6: a NUL byte (\\x00): the file is not text"},
        {"binary", "0.001\n0.0\xC3\xA9\n", {}, "line 2, column 4: the byte \\xC3 is not text"},
        {"inf", "0.1\ninf\n", {}, "line 2, column 1: 'inf' is not a decimal number (every sample must be a finite"},
        {"nan", "NaN\n", {}, "line 1, column 1: 'NaN' is not a decimal number (every sample must be a finite"},
        {"huge", "1e999\n", {}, "line 1, column 1: '1e999' overflows: it is beyond the largest double, 1.8e308"},
        {"tiny", "1e-400\n", {}, "line 1, column 1: '1e-400' underflows: it is nearer 0 than the smallest double"},
        {"word", "0.1,0.2\nhello\n", {}, "line 1 has 2 fields and the file has more than one line"},
        {"word in column", "0.1\nhello\n", {}, "line 2, column 1: 'hello' is not a decimal number"},
        {"table", "0.1,0.2\n0.3,0.4\n", {}, "line 1 has 2 fields and the file has more than one line: a drive is one "
                                              "row (one line) or one column (one number a line); to read one column "
                                              "of a table, name it with --column N"},
        {"ragged table", "0.1,0.2\n0.3\n", 1, "line 2, column 1: it has 1 fields and the first line 2"},
        {"no such column", "0.1,0.2\n0.3,0.4\n", 3, "line 1, column 1: it has 2 fields, so there is no column 3"},
        {"escaped", "0.1\n\x1b[31mred\n", {}, "line 2, column 1: the byte \\x1B is not text"},
        {"nothing", "\n \n", {}, "holds no samples"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / (std::string(c.name) + ".csv");
        writeBytes(path, c.text);
        const std::string said = refusal(path, c.column);
        EXPECT_NE(said.find(path.string() + ": " + c.says), std::string::npos) << c.name << ": " << said;
        // Messages go to a terminal, where a raw escape byte from a file could act as a command,
        // so the reader must print it as \x1B. The range also refuses line breaks and bytes above
        // 0x7e, whether char is signed or not. The temporary path is part of the message and has
        // to be plain ASCII too.
        for (const char byte : said) {
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << c.name << ": a raw byte in the message";
        }
    }
}

// A result's least size before the run: a MAT file's two rows of doubles or the CSV
// table's shortest rows, against the free space of its folder.
TEST(ResultRoom, AResultThatCannotFitIsRefusedAndALargeOneNamedWithItsSize) {
    EXPECT_EQ(resultLeastBytes("r.mat", 1000), 16000u);
    EXPECT_EQ(resultLeastBytes("r.csv", 1000), 19u + 6000u);
    EXPECT_EQ(resultLeastBytes("r", 1000), 19u + 6000u);  // any other name is CSV
    // The count 2^62 times 16 bytes is 2^66. Plain 64-bit arithmetic would wrap that to 0, which
    // fits anywhere; the expected answer is the largest value instead.
    EXPECT_EQ(resultLeastBytes("r.mat", std::uint64_t{1} << 62), std::numeric_limits<std::uint64_t>::max());

    // Spelled out here again instead of being taken from the tool, so that a change of the wording
    // shows up as a failure.
    const std::string shrink = "a shorter drive (fewer samples a repetition; more repetitions cost no room)";
    struct Case {
        const char* name;
        const char* path;
        std::uint64_t stimSamples;
        std::optional<std::uint64_t> room;
        bool fits;
        std::string says;
    };
    // The cases sit on both sides of each limit. 1000 samples need 16000 bytes, which fit in 16000
    // but not in 15999. 62499999 samples need 999999984 bytes and bring no note, while 200000000
    // CSV rows of 6 bytes plus the 19-byte header make 1200000019 and do. With the room unknown,
    // even 1.6 TB gives only a note.
    const std::vector<Case> cases = {
        {"small, room", "r.mat", 1000, 1'000'000, true, ""},
        {"room unknown", "r.mat", 100'000'000'000, std::nullopt, true,
         "note: r.mat will take at least 1.6 TB (1600000000000 bytes), 100000000000 samples of mean rate and psth, and "
         "8 bytes for each spike; " + shrink + " makes it smaller.\n"},
        {"exactly the room", "r.mat", 1000, 16000, true, ""},
        {"a byte short", "r.mat", 1000, 15999, false,
         "r.mat: the result takes at least " + bytesText(16000) + " (16000 bytes), 1000 samples of mean rate and psth, "
         "more than the " + bytesText(15999) + " (15999 bytes) free in its folder; make it smaller with " + shrink +
         ", or write it where there is room.\n"},
        {"a gigabyte of CSV", "r.csv", 200'000'000, 10'000'000'000'000, true,
         "note: r.csv will take at least " + bytesText(1'200'000'019) + " (1200000019 bytes), 200000000 samples of "
         "mean rate and psth, and a line for each spike; " + shrink + " makes it smaller.\n"},
        {"just under a gigabyte", "r.mat", 62'499'999, std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResultRoom room = resultRoom(c.path, c.stimSamples, c.room);
        EXPECT_EQ(room.fits, c.fits);
        // Compared whole, so the empty text in a case means that the tool must say nothing at all.
        EXPECT_EQ(room.message, c.says);
    }
}

}  // namespace
}  // namespace quorvex::cli
