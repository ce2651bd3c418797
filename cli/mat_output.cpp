#include "cli/mat_output.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <hdf5.h>
#include <matio.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files/mat_drive.h"
#include "results/released_file.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

namespace {

// Values are copied unchanged, so this is their width in memory and in the file alike, and it has
// to agree with the data types in mat5Codes and matioCodes. The return after the switch is reached
// only by a value outside the enumeration.
std::size_t bytesOf(MatClass c) {
    switch (c) {
    case MatClass::float64:
    case MatClass::uint64: return 8;
    case MatClass::uint32: return 4;
    case MatClass::text: return 2;
    case MatClass::uint8: return 1;
    }
    return 8;
}

// Rounds up to a multiple of 8, the alignment of data in version 5: 0 stays 0, 2 becomes 8, 13
// becomes 16.
std::uint64_t padded8(std::uint64_t bytes) { return (bytes + 7) / 8 * 8; }

// The bytes of a version 5 matrix element after its 8-byte tag.
std::uint64_t mat5ElementBytes(const char* name, std::size_t rows, std::size_t columns, MatClass c) {
    // Array flags and dimensions take 16 each, a tag and 8 bytes of data; the name and the values
    // each take a tag and their padded bytes. A 1 x 3 float64 named px gives 16 + 16 + 8 + 8 + 8 +
    // 24 = 80. writeMat5 stores this sum as the element's size, so the two must change together.
    return 16 + 16 + 8 + padded8(std::strlen(name)) + 8 +
           padded8(static_cast<std::uint64_t>(rows) * columns * bytesOf(c));
}

// A row-major rows x columns matrix handed on column-major, a tile of whole columns at a
// time (each tile rows x width, column-major), so that at most one tile is copied.
template <typename Emit>
void inColumnTiles(const MatOutput& v, Emit&& emit) {
    const std::size_t element = bytesOf(v.matClass);
    if (!v.rowMajor) {
        emit(v.data, v.columns);
        return;
    }
    const std::size_t width = std::clamp<std::size_t>(matTileBytes / std::max<std::size_t>(1, v.rows * element), 1,
                                                      std::max<std::size_t>(1, v.columns));
    std::vector<unsigned char> tile(v.rows * width * element);
    const auto* source = static_cast<const unsigned char*>(v.data);
    for (std::size_t c0 = 0; c0 < v.columns; c0 += width) {
        const std::size_t w = std::min(width, v.columns - c0);
        for (std::size_t r = 0; r < v.rows; ++r) {
            const unsigned char* from = source + (r * v.columns + c0) * element;
            for (std::size_t c = 0; c < w; ++c) std::memcpy(&tile[(c * v.rows + r) * element], from + c * element, element);
        }
        emit(tile.data(), w);
    }
}

// Collects bytes and hands them to the file in large pieces, each at its offset.
class Mat5Writer {
public:
    Mat5Writer(OutputFiles& files, std::size_t i) : files_(files), i_(i) {}
    void put(std::uint64_t at, const void* bytes, std::size_t size) {
        if (at != bufferAt_ + buffer_.size() || buffer_.size() + size > bufferBytes) flush(at);
        if (size >= bufferBytes) {
            files_.writeAt(i_, at, std::string_view(static_cast<const char*>(bytes), size));
            bufferAt_ = at + size;
            return;
        }
        buffer_.append(static_cast<const char*>(bytes), size);
    }
    void flush(std::uint64_t next) {
        if (!buffer_.empty()) files_.writeAt(i_, bufferAt_, buffer_);
        buffer_.clear();
        bufferAt_ = next;
    }

private:
    static constexpr std::size_t bufferBytes = matWriterBufferBytes - matTileBytes;
    OutputFiles& files_;
    std::size_t i_;
    std::string buffer_;
    std::uint64_t bufferAt_ = 0;
};

// MAT 5's numbers for a class: the array class and the data type of its values.
struct Mat5Codes {
    std::uint32_t arrayClass, dataType;
};
Mat5Codes mat5Codes(MatClass c) {
    switch (c) {
    case MatClass::float64: return {6, 9};   // mxDOUBLE_CLASS, miDOUBLE
    case MatClass::uint64: return {15, 13};  // mxUINT64_CLASS, miUINT64
    case MatClass::uint32: return {13, 6};   // mxUINT32_CLASS, miUINT32
    case MatClass::uint8: return {9, 2};     // mxUINT8_CLASS, miUINT8
    case MatClass::text: return {4, 4};      // mxCHAR_CLASS, miUINT16
    }
    return {6, 9};
}

// The bytes of a version 5 file, each piece handed to `put` with its offset.
class Mat5Bytes {
public:
    explicit Mat5Bytes(const Mat5Put& put, std::uint64_t at = 0) : put_(put), at_(at) {}
    std::uint64_t at() const { return at_; }
    void append(const void* bytes, std::size_t size) {
        if (size != 0) put_(at_, bytes, size);
        at_ += size;
    }
    template <typename T>
    void number(T value) {
        append(&value, sizeof value);
    }
    void pad8(std::uint64_t bytes) {
        static const char zeros[8] = {};
        append(zeros, static_cast<std::size_t>(padded8(bytes) - bytes));
    }
    void skip(std::uint64_t bytes) { at_ += bytes; }

    void header() {
        std::string text = "MATLAB 5.0 MAT-file, written by quorvex-synapse";
        text.resize(116, ' ');
        append(text.data(), text.size());
        append("\0\0\0\0\0\0\0\0", 8);  // no subsystem data
        number<std::uint16_t>(0x0100);
        number<std::uint16_t>(static_cast<std::uint16_t>('M' << 8 | 'I'));  // reads "IM" in this byte order
    }

    // Variable v's element, its values left out when `values` is false (they are in place
    // already); `done` is told of every value handed on.
    void variable(const MatOutput& v, bool values, const std::function<void(std::size_t)>& done) {
        const Mat5Codes codes = mat5Codes(v.matClass);
        const std::uint64_t nameBytes = std::strlen(v.name),
                            dataBytes = static_cast<std::uint64_t>(v.rows) * v.columns * bytesOf(v.matClass);
        number<std::uint32_t>(14);  // miMATRIX
        number<std::uint32_t>(static_cast<std::uint32_t>(mat5ElementBytes(v.name, v.rows, v.columns, v.matClass)));
        number<std::uint32_t>(6);  // miUINT32: the array flags
        number<std::uint32_t>(8);
        number<std::uint32_t>(codes.arrayClass);
        number<std::uint32_t>(0);
        number<std::uint32_t>(5);  // miINT32: the dimensions
        number<std::uint32_t>(8);
        number<std::int32_t>(static_cast<std::int32_t>(v.rows));
        number<std::int32_t>(static_cast<std::int32_t>(v.columns));
        number<std::uint32_t>(1);  // miINT8: the name
        number<std::uint32_t>(static_cast<std::uint32_t>(nameBytes));
        append(v.name, nameBytes);
        pad8(nameBytes);
        number<std::uint32_t>(codes.dataType);
        number<std::uint32_t>(static_cast<std::uint32_t>(dataBytes));
        if (values) {
            inColumnTiles(v, [&](const void* data, std::size_t columns) {
                append(data, v.rows * columns * bytesOf(v.matClass));
                if (done) done(v.rows * columns);
            });
        } else {
            skip(dataBytes);
        }
        pad8(dataBytes);
    }

private:
    const Mat5Put& put_;
    std::uint64_t at_;
};

void writeMat5(OutputFiles& files, std::size_t i, std::span<const MatOutput> variables, const Progress& progress) {
    Mat5Writer out(files, i);
    const Mat5Put put = [&out](std::uint64_t at, const void* bytes, std::size_t size) { out.put(at, bytes, size); };
    Mat5Bytes bytes(put);
    bytes.header();
    double total = 0, done = 0;
    for (const MatOutput& v : variables) total += static_cast<double>(v.rows * v.columns);
    for (const MatOutput& v : variables) {
        bytes.variable(v, true, [&](std::size_t values) {
            done += static_cast<double>(values);
            if (progress && total > 0) progress(done / total);
        });
    }
    out.flush(bytes.at());
    files.finish(i);
}

// Drops the result of closing, so writeMat73 closes by hand when all went well and leaves this for
// exceptions.
struct MatCloser {
    void operator()(mat_t* file) const { Mat_Close(file); }
};
// With MAT_F_DONT_COPY_DATA this frees matio's description of the variable, while the values
// remain the caller's.
struct VarFreer {
    void operator()(matvar_t* var) const { Mat_VarFree(var); }
};

struct MatioCodes {
    matio_classes matClass;
    matio_types type;
};
MatioCodes matioCodes(MatClass c) {
    switch (c) {
    case MatClass::float64: return {MAT_C_DOUBLE, MAT_T_DOUBLE};
    case MatClass::uint64: return {MAT_C_UINT64, MAT_T_UINT64};
    case MatClass::uint32: return {MAT_C_UINT32, MAT_T_UINT32};
    case MatClass::uint8: return {MAT_C_UINT8, MAT_T_UINT8};
    case MatClass::text: return {MAT_C_CHAR, MAT_T_UINT16};
    }
    return {MAT_C_DOUBLE, MAT_T_DOUBLE};
}

// HDF5's error stack printed on stderr while it lives: a failed write is the tool's to
// report, once, in its own words.
class Hdf5Quiet {
public:
    Hdf5Quiet() {
        H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~Hdf5Quiet() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }
    Hdf5Quiet(const Hdf5Quiet&) = delete;
    Hdf5Quiet& operator=(const Hdf5Quiet&) = delete;

private:
    H5E_auto2_t function_ = nullptr;
    void* data_ = nullptr;
};

// The open HDF5 file that is `file` (matio keeps its HDF5 handle to itself, so it is
// found among the open files by its descriptor, before that is released); negative
// when there is none.
hid_t openHdf5File(const results::FileIdentity& file) {
    const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    if (count <= 0) return -1;
    std::vector<hid_t> ids(static_cast<std::size_t>(count));
    const ssize_t listed = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, ids.size(), ids.data());
    for (ssize_t k = 0; k < listed; ++k) {
        void* handle = nullptr;
        struct stat s {};
        if (H5Fget_vfd_handle(ids[k], H5P_DEFAULT, &handle) >= 0 && handle != nullptr &&
            ::fstat(*static_cast<int*>(handle), &s) == 0 && s.st_dev == file.device && s.st_ino == file.inode) {
            return ids[k];
        }
    }
    return -1;
}

// A write that failed, in the words of the error the system gave, when it gave one.
std::string writeFailure(const std::string& target, const std::string& what, int error) {
    const std::string why = results::writeErrorWords(error);
    return target + ": " + what + (why.empty() ? std::string() : " (" + why + ")") + "; it is left as it was.";
}

void writeMat73(OutputFiles& files, std::size_t i, std::span<const MatOutput> variables, const Progress& progress) {
    const std::string& target = files.target(i);
    const Hdf5Quiet quiet;
    const std::optional<results::FileIdentity> identity = results::fileIdentity(files.temporary(i));
    // An unfinished file is let go of without touching the disk (released_file.h): HDF5
    // left holding a file it could not flush would crash the tool at exit.
    const auto closeUnfinished = [&identity](mat_t* file) {
        if (identity) {
            results::ReleasedFile released(*identity);
            if (Mat_Close(file) != 0) released.heldByLibrary();
        } else {
            Mat_Close(file);
        }
    };
    std::unique_ptr<mat_t, decltype(closeUnfinished)> file(
        Mat_CreateVer(files.temporary(i).c_str(), nullptr, MAT_FT_MAT73), closeUnfinished);
    if (!file || !identity) throw FileError(target + ": cannot be created as a MAT file of version 7.3.");
    double total = 0, done = 0;
    for (const MatOutput& v : variables) total += static_cast<double>(v.rows * v.columns);
    for (const MatOutput& v : variables) {
        const MatioCodes codes = matioCodes(v.matClass);
        // matio only reads from the buffer while writing, and wants one even for an
        // empty variable.
        static const std::uint64_t none = 0;
        const auto fail = [&] {
            const int error = errno;
            files.checkInPlace(i);
            throw FileError(writeFailure(target, "the variable " + std::string(v.name) + " could not be written",
                                         error));
        };
        errno = 0;
        if (!v.rowMajor || v.rows * v.columns == 0) {
            std::size_t dims[2] = {v.rows, v.columns};
            std::unique_ptr<matvar_t, VarFreer> var(
                Mat_VarCreate(v.name, codes.matClass, codes.type, 2, dims,
                              const_cast<void*>(v.data != nullptr ? v.data : &none), MAT_F_DONT_COPY_DATA));
            if (!var || Mat_VarWrite(file.get(), var.get(), MAT_COMPRESSION_NONE) != 0) fail();
            done += static_cast<double>(v.rows * v.columns);
        } else {
            inColumnTiles(v, [&](const void* tile, std::size_t columns) {
                std::size_t dims[2] = {v.rows, columns};
                std::unique_ptr<matvar_t, VarFreer> var(Mat_VarCreate(v.name, codes.matClass, codes.type, 2, dims,
                                                                      const_cast<void*>(tile), MAT_F_DONT_COPY_DATA));
                if (!var || Mat_VarWriteAppend(file.get(), var.get(), MAT_COMPRESSION_NONE, 2) != 0) fail();
                done += static_cast<double>(v.rows * columns);
                if (progress && total > 0) progress(done / total);
            });
        }
        if (progress && total > 0) progress(done / total);
    }
    // Flushed while still open, so that a failure leaves the file to be let go of; the
    // close then has nothing left to write.
    errno = 0;
    const hid_t open = openHdf5File(*identity);
    if (open < 0 || H5Fflush(open, H5F_SCOPE_GLOBAL) < 0) {
        const int error = errno;
        files.checkInPlace(i);
        throw FileError(writeFailure(target, "cannot be written", error));
    }
    if (Mat_Close(file.release()) != 0) throw FileError(target + ": cannot be written; it is left as it was.");
    files.finish(i);
}

// The name and value count of every variable of the version 7.3 file at `path`, as
// matio reads them back.
std::vector<MatVariableSize> mat73VariableSizes(const std::string& path) {
    std::vector<MatVariableSize> sizes;
    std::unique_ptr<mat_t, MatCloser> file(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    // A file that does not open yields an empty list, which the caller's comparison then finds too
    // short.
    if (!file || Mat_GetVersion(file.get()) != MAT_FT_MAT73) return sizes;
    while (matvar_t* raw = Mat_VarReadNextInfo(file.get())) {
        std::unique_ptr<matvar_t, VarFreer> var(raw);
        std::uint64_t count = 1;
        for (int d = 0; d < var->rank; ++d) count *= var->dims[d];
        sizes.push_back({var->name != nullptr ? var->name : "", count});
    }
    return sizes;
}

}  // namespace

void keepHdf5FromExit() { H5dont_atexit(); }

std::uint64_t putMat5Variables(const Mat5Put& put, std::uint64_t at, std::span<const MatOutput> variables,
                               const std::function<bool(std::size_t)>& inPlace) {
    Mat5Bytes bytes(put, at);
    if (at == 0) bytes.header();
    for (std::size_t k = 0; k < variables.size(); ++k) bytes.variable(variables[k], !(inPlace && inPlace(k)), {});
    return bytes.at();
}

std::vector<std::uint64_t> mat5ValueOffsets(std::span<const MatOutput> variables) {
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = 128;
    for (const MatOutput& v : variables) {
        offsets.push_back(at + 8 + 16 + 16 + 8 + padded8(std::strlen(v.name)) + 8);
        at += 8 + mat5ElementBytes(v.name, v.rows, v.columns, v.matClass);
    }
    return offsets;
}

std::optional<std::string> mat5Misfit(const char* name, std::size_t rows, std::size_t columns, MatClass matClass) {
    constexpr std::size_t largestDimension = 0x7fffffff;
    if (rows > largestDimension || columns > largestDimension) {
        return std::string(name) + " (" + std::to_string(rows) + " x " + std::to_string(columns) +
               ") has a dimension past MAT version 5's 2147483647";
    }
    const std::uint64_t bytes = 8 + mat5ElementBytes(name, rows, columns, matClass);
    if (bytes > mat5LargestVariableBytes) {
        return std::string(name) + " (" + std::to_string(rows) + " x " + std::to_string(columns) + ", " +
               std::to_string(bytes) + " bytes) passes MAT version 5's 2 GiB (2147483647 bytes) a variable";
    }
    return std::nullopt;
}

std::optional<std::string> mat5Misfit(std::span<const MatOutput> variables) {
    for (const MatOutput& v : variables) {
        if (std::optional<std::string> misfit = mat5Misfit(v.name, v.rows, v.columns, v.matClass)) return misfit;
    }
    return std::nullopt;
}

void writeMatFile(OutputFiles& files, std::size_t i, std::span<const MatOutput> variables,
                  const Progress& progress, std::optional<MatVersion> version) {
    const std::string& target = files.target(i);
    const std::optional<std::string> misfit = mat5Misfit(variables);
    if (misfit && version == MatVersion::v5) {
        throw FileError(target + ": cannot be a MAT file of version 5: " + *misfit +
                        "; leave out --mat-version 5 (version 7.3 holds it).");
    }
    const bool v73 = misfit || version == MatVersion::v73;
    if (v73) {
        writeMat73(files, i, variables, progress);
    } else {
        writeMat5(files, i, variables, progress);
    }
    checkMatWhole(files, i, variables, v73);
}

void checkMatWhole(OutputFiles& files, std::size_t i, std::span<const MatOutput> variables, bool v73) {
    std::vector<MatVariableSize> written;
    try {
        written = v73 ? mat73VariableSizes(files.temporary(i)) : matVariableSizes(files.temporary(i));
    } catch (const FileError&) {
        written.clear();
    }
    // HDF5 lists a file's datasets by name, version 5 in the order written.
    std::vector<MatVariableSize> expected;
    for (const MatOutput& v : variables) expected.push_back({v.name, static_cast<std::uint64_t>(v.rows) * v.columns});
    const auto byName = [](const MatVariableSize& a, const MatVariableSize& b) { return a.name < b.name; };
    if (v73) {
        std::sort(expected.begin(), expected.end(), byName);
        std::sort(written.begin(), written.end(), byName);
    }
    const bool whole = std::equal(written.begin(), written.end(), expected.begin(), expected.end(),
                                  [](const MatVariableSize& a, const MatVariableSize& b) {
                                      return a.name == b.name && a.count == b.count;
                                  });
    if (!whole) {
        files.checkInPlace(i);
        throw FileError(files.target(i) + ": cannot be written (the file written is incomplete: is the disk full?); it "
                                          "is left as it was.");
    }
}

}  // namespace quorvex::cli
