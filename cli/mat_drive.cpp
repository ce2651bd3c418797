/*
 * Reads numeric arrays out of MAT files of version 5, 7 and 7.3 as doubles, and compares the sizes
 * a file claims with the bytes it holds before room is made for the values. The readers with a
 * choice to make pass a chooser to readChosen, which opens the file, tells its format from the
 * header and goes on to readMat5 or readMat73. Both of these first list the file's variables as
 * Variable records, then ask the chooser, then load what it picked. The chooser's pointers lead
 * into that list, so the list must outlive the loading. Damage found on the way is thrown as
 * Damaged and leaves as a FileError with the path in front.
 */
#include "cli/mat_drive.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <hdf5.h>
#include <matio.h>
#include <memory>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace quorvex::cli {

namespace {

// The most bytes deflate can give per compressed byte (its longest match, 258 bytes,
// from just over 2 bits, so 1032:1 is the bound zlib's authors give).
constexpr std::uint64_t kDeflateMostRatio = 1032;
// Bytes of a variable's start that are enough for its header (flags, up to a few
// thousand dimensions and a name).
constexpr std::size_t kHeaderBytes = 1 << 16;

// MAT version 5 data types and array classes.
constexpr std::uint32_t miINT8 = 1, miINT32 = 5, miUINT32 = 6, miMATRIX = 14, miCOMPRESSED = 15;

// A refusal that the caller turns into "PATH: is truncated or damaged: WHAT."
struct Damaged {
    // A phrase without path or full stop, since the catch blocks in readChosen and
    // matVariableSizes put it in the middle of their sentence.
    std::string what;
};

// Closes the descriptor on every way out of a scope, thrown errors included. A failed open leaves
// -1, which is not closed.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Rounds up to the next multiple of 8, the alignment of elements inside a version 5 variable: 13
// gives 16, while 16 stays 16 and 0 stays 0.
std::uint64_t pad8(std::uint64_t n) { return (n + 7) / 8 * 8; }

// a * b, or nothing when it overflows 64 bits.
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
    // Dividing finds the overflow before it happens: for a = b = 2^32, UINT64_MAX / a is 2^32 - 1,
    // which b exceeds, so nothing is returned. The test for a = 0 keeps the division from dividing
    // by zero.
    if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
    return a * b;
}

// Reads up to `count` bytes at `offset`; returns how many it got.
std::size_t readAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    std::size_t got = 0;
    // pread may return less than was asked for, so the loop goes on until the count is complete.
    // The end of the file and a read error both end it early and look the same to callers, who
    // must compare the result with what they wanted. The descriptor's own position is not moved.
    while (got < count) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The array classes from 6 (double) through single and the integer types to 15 (uint64). A logical
// array of version 5 is stored under an integer class with a flag, so it counts as numeric here.
bool isNumericClass(std::uint32_t mxClass) { return mxClass >= 6 && mxClass <= 15; }

const char* className(std::uint32_t mxClass) {
    switch (mxClass) {
    case 1: return "a cell array";
    case 2: return "a structure";
    case 3: return "an object";
    case 4: return "a character array";
    case 5: return "a sparse matrix";
    default: return isNumericClass(mxClass) ? "a numeric array" : "of an unknown class";
    }
}

// Bytes per value of a version 5 numeric data type; 0 for the types that hold no numbers.
std::uint64_t valueBytes(std::uint32_t type) {
    switch (type) {
    case 1: case 2: return 1;    // miINT8, miUINT8
    case 3: case 4: return 2;    // miINT16, miUINT16
    case 5: case 6: case 7: return 4;  // miINT32, miUINT32, miSINGLE
    case 9: case 12: case 13: return 8;  // miDOUBLE, miINT64, miUINT64
    // parseMatrix takes the 0 as a refusal, so an array whose values carry such a type is reported
    // as damaged even when it is empty.
    default: return 0;
    }
}

// Writes {1, 1000} as "1 x 1000" for the error messages.
std::string dimsText(const std::vector<std::uint64_t>& dims) {
    std::string text;
    for (std::size_t d = 0; d < dims.size(); ++d) text += (d == 0 ? "" : " x ") + std::to_string(dims[d]);
    return text;
}

// What a variable of the file claims to be.
struct Variable {
    std::string name;
    // The class is one that can be turned into doubles; a complex array has this set as well, so
    // choosers test both flags.
    bool numeric = false;
    bool complex = false;
    std::string kind;  // for messages: "a cell array", ...
    // In MATLAB's order, rows first, for both file formats; readMat73 turns HDF5's reversed order
    // round.
    std::vector<std::uint64_t> dims;
    // The product of dims. For a version 5 variable that is not numeric it is 0 when the product
    // overflows, as nothing is read from it.
    std::uint64_t count = 0;
};

// The bytes of a version 5 file in its own byte order.
struct Order {
    // Set when the file's byte order differs from the machine's, so the same u32 serves files of
    // both orders.
    bool swap = false;
    std::uint32_t u32(const std::uint8_t* p) const {
        std::uint32_t v;
        // Copied rather than read through a cast pointer, because the tag may lie at an address
        // that is not aligned for a 32-bit integer.
        std::memcpy(&v, p, 4);
        return swap ? __builtin_bswap32(v) : v;
    }
};

// One data element's tag inside a variable: its type, size and where its data lie.
struct Element {
    std::uint32_t type = 0;
    std::uint64_t bytes = 0;
    std::uint64_t data = 0;  // offset of the data
    std::uint64_t next = 0;  // offset of the element after it
};

// The element at `at` of a variable's content, of which `head` is the first part and
// `size` the whole.
Element elementAt(std::span<const std::uint8_t> head, std::uint64_t size, std::uint64_t at, const Order& order,
                  const std::string& name) {
    // Two different limits: the first is the end of the variable itself, the second the end of the
    // part held in memory. Passing only the first would let a long header be read beyond the
    // buffer.
    if (at + 8 > size) throw Damaged{"the variable " + name + " ends inside its own header"};
    if (at + 8 > head.size()) throw Damaged{"the variable " + name + " has a header longer than 64 KiB"};
    const std::uint32_t first = order.u32(head.data() + at);
    Element e;
    // A normal tag's first word is a type below 65536, so a nonzero upper half marks the small
    // form. The name px is usually stored so: the word 0x00020001 means type 1 and 2 bytes, with
    // the data at at + 4 and the next element at at + 8.
    if ((first >> 16) != 0) {  // a small element: type and size in one word, data in the next
        e.type = first & 0xffff;
        e.bytes = first >> 16;
        if (e.bytes > 4) throw Damaged{"the variable " + name + " has a malformed element"};
        e.data = at + 4;
        e.next = at + 8;
        return e;
    }
    e.type = first;
    e.bytes = order.u32(head.data() + at + 4);
    e.data = at + 8;
    // The data are padded to 8 bytes but the size in the tag is not. An element at 16 with 8 bytes
    // has its data at 24 and its successor at 32; with 13 bytes the successor would be at 40.
    e.next = e.data + pad8(e.bytes);
    // Only the data must fit, not their padding. If next then lies past the end, the following
    // call of elementAt refuses it, should another element be expected there.
    if (e.data + e.bytes > size) {
        throw Damaged{"an element of the variable " + name + " claims " + std::to_string(e.bytes) +
                      " bytes, more than the variable holds"};
    }
    return e;
}

// Checks the content of one matrix (after its miMATRIX tag): `head` is its start, `size`
// its whole length as its tag claims.
Variable parseMatrix(std::span<const std::uint8_t> head, std::uint64_t size, const Order& order) {
    Variable v;
    const std::string unnamed = "(unnamed)";
    // The elements have a fixed order: flags, dimensions, name, values. Each one's next is the
    // place of the following one. For a 1 x 1000 array named px they start at 0, 16, 32 and 40,
    // the name being a small element.
    const Element flags = elementAt(head, size, 0, order, unnamed);
    if (flags.type != miUINT32 || flags.bytes != 8) throw Damaged{"a variable has malformed array flags"};
    // The low byte of the first flags word is the array class and bit 0x800 marks a complex array.
    // The size test above rules out a small element here, whose data could not hold 8 bytes.
    const std::uint32_t word = order.u32(head.data() + flags.data);
    const std::uint32_t mxClass = word & 0xff;
    v.complex = (word & 0x800) != 0;
    const Element dims = elementAt(head, size, flags.next, order, unnamed);
    // At least two dimensions of 4 bytes each. The last condition matters because elementAt checks
    // the data against the variable's whole size, while the loop below reads them from head, which
    // may be shorter.
    if (dims.type != miINT32 || dims.bytes < 8 || dims.bytes % 4 != 0 || dims.data + dims.bytes > head.size()) {
        throw Damaged{"a variable has malformed dimensions"};
    }
    v.count = 1;
    bool overflow = false;
    for (std::uint64_t d = 0; d < dims.bytes / 4; ++d) {
        const auto value = static_cast<std::int32_t>(order.u32(head.data() + dims.data + 4 * d));
        if (value < 0) throw Damaged{"a variable has a negative dimension"};
        v.dims.push_back(static_cast<std::uint64_t>(value));
        const auto product = times(v.count, static_cast<std::uint64_t>(value));
        // Kept in a flag rather than thrown at once, because the name is not known yet and a
        // variable that is not numeric may pass. Once a product has overflowed the count goes on
        // from 0, so only the flag still tells.
        overflow = overflow || !product;
        v.count = product.value_or(0);
    }
    const Element name = elementAt(head, size, dims.next, order, unnamed);
    if (name.type != miINT8 || name.data + name.bytes > head.size()) throw Damaged{"a variable has a malformed name"};
    v.name.assign(reinterpret_cast<const char*>(head.data() + name.data), name.bytes);
    v.numeric = isNumericClass(mxClass);
    v.kind = className(mxClass);
    // Cells, structures and the like are listed with name and kind only, so that a file may hold
    // them beside the drive; what follows the name in them is not looked at.
    if (!v.numeric) return v;
    if (overflow) throw Damaged{"the variable " + v.name + " claims more values than can be counted"};
    // The real part, and the imaginary part of a complex array.
    std::uint64_t at = name.next;
    for (int part = 0; part < (v.complex ? 2 : 1); ++part) {
        const Element values = elementAt(head, size, at, order, v.name);
        const std::uint64_t bytes = valueBytes(values.type);
        // The stored type may be smaller than the array's class, since whole numbers of a double
        // array are often written as short integers. So the count is multiplied by the stored
        // width: 1000 values take 8000 bytes as type 9 but 2000 as type 3. An empty array must
        // hold exactly 0 bytes.
        const auto claimed = times(v.count, bytes);
        if (bytes == 0 || !claimed || *claimed != values.bytes) {
            throw Damaged{"the variable " + v.name + " claims " + dimsText(v.dims) + " values but holds " +
                          std::to_string(values.bytes) + " bytes of them"};
        }
        at = values.next;
    }
    return v;
}

// Inflates one compressed variable completely (checking that it is whole and exactly as
// long as it claims) and checks its matrix.
Variable inflateVariable(int fd, std::uint64_t offset, std::uint64_t compressedBytes, const Order& order,
                         const std::function<void(std::uint64_t)>& advanced) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw Damaged{"zlib could not start"};
    // Declared after inflateInit has succeeded, so zlib's state is released exactly when there is
    // one, also when a check below throws.
    struct Ender {
        z_stream* z;
        ~Ender() { inflateEnd(z); }
    } ender{&z};
    // Only the first 64 KiB of the output are kept, in head; the rest is counted and overwritten
    // in out. The memory used therefore stays the same however large the variable is.
    std::vector<std::uint8_t> in(1 << 18), out(1 << 18), head;
    std::uint64_t consumed = 0, produced = 0, claimed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            // All the variable's compressed bytes are used up and zlib still wants more. Without
            // this the loop would ask for 0 bytes again and again.
            if (consumed == compressedBytes) {
                throw Damaged{"a compressed variable ends before its data do"};
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), compressedBytes - consumed));
            const std::size_t got = readAt(fd, in.data(), want, offset + consumed);
            if (got != want) throw Damaged{"a compressed variable could not be read"};
            consumed += got;
            advanced(got);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that this call could make no progress; the next round offers new
        // input and an empty output buffer, or finds the input used up and throws.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            throw Damaged{std::string("a compressed variable does not inflate (zlib: ") +
                          (z.msg != nullptr ? z.msg : "corrupt data") + ")"};
        }
        const std::size_t made = out.size() - z.avail_out;
        if (head.size() < kHeaderBytes) {
            head.insert(head.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(made, kHeaderBytes - head.size())));
        }
        produced += made;
        // The inflated bytes begin with the matrix's own tag, which may arrive over several
        // rounds, hence the wait for 8 bytes. claimed counts the tag as well, so it is at least 8
        // once set and 0 can mean not yet known. A tag giving 8048 bytes makes it 8056.
        if (claimed == 0 && head.size() >= 8) {
            if (order.u32(head.data()) != miMATRIX) throw Damaged{"a compressed element holds no variable"};
            claimed = 8 + static_cast<std::uint64_t>(order.u32(head.data() + 4));
            // Refuses an impossible size before inflating further: 10 compressed bytes can give at
            // most 10320, so a claim of 20000 is false.
            if (claimed > compressedBytes * kDeflateMostRatio) {
                throw Damaged{"a compressed variable claims " + std::to_string(claimed) + " bytes, more than its " +
                              std::to_string(compressedBytes) + " compressed bytes can hold"};
            }
        }
        if (claimed != 0 && produced > claimed) throw Damaged{"a compressed variable inflates to more than it claims"};
    }
    // The first condition catches a stream that ended before its tag was complete; it also means
    // that head holds at least the 8 bytes cut off in the next line.
    if (claimed == 0 || produced != claimed) throw Damaged{"a compressed variable inflates to less than it claims"};
    return parseMatrix(std::span(head).subspan(8), claimed - 8, order);
}

// Every variable of a version 5 or 7 file, each checked to lie whole inside the file.
std::vector<Variable> walkMat5(int fd, std::uint64_t fileSize, const Order& order, const Progress& progress) {
    std::vector<Variable> variables;
    // The first variable follows the 128-byte file header. done counts that header as handled and
    // serves only the progress report, while offset steers the walk.
    std::uint64_t offset = 128, done = 128;
    const auto advanced = [&](std::uint64_t bytes) {
        done += bytes;
        if (progress) progress(static_cast<double>(done) / static_cast<double>(fileSize));
    };
    std::vector<std::uint8_t> head(kHeaderBytes);
    while (offset < fileSize) {
        std::uint8_t tag[8];
        // The room for a tag is tested first, so that fileSize - offset - 8 below cannot wrap
        // round to a huge number.
        if (fileSize - offset < 8 || readAt(fd, tag, 8, offset) != 8) {
            throw Damaged{"it ends inside the tag of variable " + std::to_string(variables.size() + 1)};
        }
        const std::uint32_t type = order.u32(tag);
        const std::uint64_t bytes = order.u32(tag + 4);
        if (bytes > fileSize - offset - 8) {
            throw Damaged{"variable " + std::to_string(variables.size() + 1) + " claims " + std::to_string(bytes) +
                          " bytes, but only " + std::to_string(fileSize - offset - 8) + " follow in the file"};
        }
        if (type == miMATRIX) {
            // The values of an uncompressed matrix are not read here. Its first 64 KiB are enough
            // for parseMatrix, which compares the sizes by the tags alone and is given the full
            // length for that.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kHeaderBytes));
            if (readAt(fd, head.data(), want, offset + 8) != want) throw Damaged{"a variable could not be read"};
            variables.push_back(parseMatrix(std::span(head).first(want), bytes, order));
            advanced(8 + bytes);
        } else if (type == miCOMPRESSED) {
            advanced(8);
            variables.push_back(inflateVariable(fd, offset + 8, bytes, order, advanced));
        } else {
            throw Damaged{"variable " + std::to_string(variables.size() + 1) + " has the unknown type " +
                          std::to_string(type)};
        }
        // No padding is added between variables: a compressed one is followed directly by the next
        // tag, whatever its length.
        offset += 8 + bytes;
    }
    return variables;
}

// Picks the variables to read from those the file holds (a null entry: nothing to read
// in that place); throws FileError for a choice it cannot make.
using Chooser = std::function<std::vector<const Variable*>(const std::vector<Variable>&)>;

// The variable px, or else the only numeric one.
const Variable& chooseVariable(const std::string& path, const std::vector<Variable>& variables) {
    const Variable* chosen = nullptr;
    std::size_t numeric = 0;
    std::string names;
    for (const Variable& v : variables) {
        names += (names.empty() ? "" : ", ") + v.name;
        // px wins wherever it stands and whatever else is there. Setting numeric to 1 even for a
        // px that is not numeric skips the messages about none or several, so that the last check
        // can say what px is instead.
        if (v.name == "px") {
            chosen = &v;
            numeric = 1;
            break;
        }
        if (v.numeric) {
            ++numeric;
            if (chosen == nullptr) chosen = &v;
        }
    }
    if (variables.empty()) throw FileError(path + ": is a MAT file without variables.");
    if (numeric == 0) {
        throw FileError(path + ": is a MAT file without a numeric variable (it holds " + names +
                        "); the drive is a numeric variable, best named px.");
    }
    if (numeric > 1) {
        throw FileError(path + ": holds several numeric variables (" + names +
                        ") and none named px; name the drive px.");
    }
    if (!chosen->numeric || chosen->complex) {
        throw FileError(path + ": the variable " + chosen->name + " is " +
                        (chosen->complex ? std::string("complex") : chosen->kind) + ", not a real numeric array.");
    }
    return *chosen;
}

// unique_ptr calls this only for a pointer that is not null, so a failed Mat_Open needs no test
// here. The same holds for VarFreer.
struct MatCloser {
    void operator()(mat_t* file) const { Mat_Close(file); }
};
struct VarFreer {
    void operator()(matvar_t* var) const { Mat_VarFree(var); }
};

// Converts as many values as out already has room for, so out must be sized to the array's count
// before the call and T must match the type matio holds the data in.
template <typename T>
void copyAs(const void* data, std::vector<double>& out) {
    const T* values = static_cast<const T*>(data);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(values[i]);
}

std::vector<std::optional<MatArray>> readMat5(const std::string& path, int fd, std::uint64_t fileSize,
                                              const Order& order, const Progress& progress, const Chooser& choose) {
    const std::vector<Variable> variables = walkMat5(fd, fileSize, order, progress);
    // The choice comes after the whole walk, so a damaged variable makes the file fail even if it
    // would not have been chosen.
    const std::vector<const Variable*> chosen = choose(variables);
    // The file's variables are whole and their sizes as claimed: matio reads them now.
    std::unique_ptr<mat_t, MatCloser> file(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    if (!file) throw Damaged{"matio cannot open it"};
    std::vector<std::optional<MatArray>> arrays;
    for (const Variable* v : chosen) {
        // A null choice keeps its place as an empty optional, so results line up with the choices.
        if (v == nullptr) {
            arrays.emplace_back();
            continue;
        }
        std::unique_ptr<matvar_t, VarFreer> var(Mat_VarRead(file.get(), v->name.c_str()));
        std::size_t count = 1;
        if (var) {
            for (int d = 0; d < var->rank; ++d) count *= var->dims[d];
        }
        // matio finds the variable again by name, so its count is compared with the one the walk
        // checked before data are copied by it. A null data pointer is accepted only for an empty
        // array.
        if (!var || count != v->count || (count > 0 && var->data == nullptr) || var->isComplex != 0) {
            throw Damaged{"the variable " + v->name + " could not be read"};
        }
        MatArray array{v->dims, std::vector<double>(count)};
        std::vector<double>& values = array.values;
        // The class decides here, not the type stored in the file, because matio has already
        // widened the values to it. 64-bit integers beyond 2^53 are rounded to the nearest double.
        switch (var->class_type) {
        case MAT_C_DOUBLE: copyAs<double>(var->data, values); break;
        case MAT_C_SINGLE: copyAs<float>(var->data, values); break;
        case MAT_C_INT8: copyAs<std::int8_t>(var->data, values); break;
        case MAT_C_UINT8: copyAs<std::uint8_t>(var->data, values); break;
        case MAT_C_INT16: copyAs<std::int16_t>(var->data, values); break;
        case MAT_C_UINT16: copyAs<std::uint16_t>(var->data, values); break;
        case MAT_C_INT32: copyAs<std::int32_t>(var->data, values); break;
        case MAT_C_UINT32: copyAs<std::uint32_t>(var->data, values); break;
        case MAT_C_INT64: copyAs<std::int64_t>(var->data, values); break;
        case MAT_C_UINT64: copyAs<std::uint64_t>(var->data, values); break;
        default: throw Damaged{"the variable " + v->name + " could not be read as numbers"};
        }
        arrays.push_back(std::move(array));
    }
    return arrays;
}

// An HDF5 identifier, closed with its own function.
struct Hid {
    // HDF5 returns a negative identifier when an open fails; it is kept so that callers can test
    // it, and is not closed. Objects declared later are closed first, so a type or attribute goes
    // before its dataset.
    hid_t id;
    herr_t (*close)(hid_t);
    Hid(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
    Hid(const Hid&) = delete;
    Hid& operator=(const Hid&) = delete;
    ~Hid() {
        if (id >= 0) close(id);
    }
};

// The MATLAB_class attribute of a dataset ("double", "char", ...), or "".
std::string matlabClass(hid_t dataset) {
    if (H5Aexists(dataset, "MATLAB_class") <= 0) return "";
    const Hid attribute(H5Aopen(dataset, "MATLAB_class", H5P_DEFAULT), H5Aclose);
    const Hid type(H5Aget_type(attribute.id), H5Tclose);
    if (attribute.id < 0 || type.id < 0 || H5Tget_class(type.id) != H5T_STRING) return "";
    const std::size_t size = H5Tget_size(type.id);
    // A variable-length string would be read as a pointer rather than as text, so it is turned
    // away, as are sizes no class name needs.
    if (size == 0 || size > 64 || H5Tis_variable_str(type.id) > 0) return "";
    std::string text(size, '\0');
    if (H5Aread(attribute.id, type.id, text.data()) < 0) return "";
    // The stored string may fill its size without a terminator or be padded with zeros; cutting at
    // the first zero serves both, since without one the whole text is kept.
    return text.substr(0, text.find('\0'));
}

bool isNumericMatlabClass(const std::string& name) {
    for (const char* numeric : {"double", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64",
                                "uint64", "logical"}) {
        if (name == numeric) return true;
    }
    return false;
}

std::vector<std::optional<MatArray>> readMat73(const std::string& path, std::uint64_t fileSize,
                                               const Chooser& choose) {
    // HDF5 would print its whole error stack for a damaged file; each failure is
    // reported here in one line instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const Hid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (file.id < 0) throw Damaged{"HDF5 cannot open this version 7.3 MAT file"};
    H5G_info_t group{};
    if (H5Gget_info(file.id, &group) < 0) throw Damaged{"HDF5 cannot list its variables"};
    std::vector<Variable> variables;
    for (hsize_t i = 0; i < group.nlinks; ++i) {
        char name[256] = {};
        const ssize_t length =
            H5Lget_name_by_idx(file.id, ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name, H5P_DEFAULT);
        // The returned length leaves out the terminator, so names of up to 255 bytes fit. A longer
        // one would have been cut and could no longer be used to open the variable, so it is
        // refused.
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof name) throw Damaged{"a variable has no name"};
        if (name[0] == '#') continue;  // MATLAB's own groups of references
        Variable v;
        v.name = name;
        v.kind = "a structure or cell array";
        // A link can be listed although the object it points to does not exist, as with a soft
        // link whose target is gone.
        if (H5Oexists_by_name(file.id, name, H5P_DEFAULT) <= 0) throw Damaged{"the variable " + v.name + " is missing"};
        H5O_info_t info{};
        if (H5Oget_info_by_name(file.id, name, &info, H5P_DEFAULT) < 0) {
            throw Damaged{"the variable " + v.name + " cannot be read"};
        }
        if (info.type == H5O_TYPE_DATASET) {
            const Hid dataset(H5Dopen2(file.id, name, H5P_DEFAULT), H5Dclose);
            if (dataset.id < 0) throw Damaged{"the variable " + v.name + " cannot be opened"};
            const std::string kind = matlabClass(dataset.id);
            const Hid type(H5Dget_type(dataset.id), H5Tclose);
            const Hid space(H5Dget_space(dataset.id), H5Sclose);
            const int rank = space.id < 0 ? -1 : H5Sget_simple_extent_ndims(space.id);
            // The rank must be checked before the dimensions are fetched, as the array for them
            // has 32 places.
            if (type.id < 0 || rank < 0 || rank > 32) throw Damaged{"the variable " + v.name + " is malformed"};
            hsize_t dims[32] = {};
            H5Sget_simple_extent_dims(space.id, dims, nullptr);
            v.count = 1;
            // A 1 x 1000 array lies in the file as {1000, 1}; going from the last to the first
            // gives dims = {1, 1000}.
            for (int d = rank - 1; d >= 0; --d) {  // MATLAB's order: HDF5 stores the dimensions reversed
                v.dims.push_back(dims[d]);
                const auto product = times(v.count, dims[d]);
                if (!product) throw Damaged{"the variable " + v.name + " claims more values than can be counted"};
                v.count = *product;
            }
            const H5T_class_t typeClass = H5Tget_class(type.id);
            // MATLAB stores complex values as a compound of real and imaginary parts. They still
            // count as numeric, so that the chooser can refuse them as complex rather than as an
            // unknown kind.
            v.complex = typeClass == H5T_COMPOUND;
            v.kind = kind == "char" ? "a character array" : kind.empty() ? "not a MATLAB variable" : "of class " + kind;
            v.numeric = isNumericMatlabClass(kind) && (typeClass == H5T_INTEGER || typeClass == H5T_FLOAT || v.complex);
            // For an empty array MATLAB stores the dimensions as the dataset's values, so the
            // extent would give a false count. It is set to 0 here, which also skips the size
            // check and the later read.
            if (H5Aexists(dataset.id, "MATLAB_empty") > 0) v.count = 0, v.dims.assign(2, 0);
            if (v.numeric && v.count > 0) {
                // What the values need against what the file can hold.
                const auto bytes = times(v.count, H5Tget_size(type.id));
                const Hid creation(H5Dget_create_plist(dataset.id), H5Pclose);
                const H5D_layout_t layout = creation.id < 0 ? H5D_LAYOUT_ERROR : H5Pget_layout(creation.id);
                const bool deflated = layout == H5D_CHUNKED && H5Pget_nfilters(creation.id) > 0;
                const hsize_t stored = H5Dget_storage_size(dataset.id);
                bool fits = bytes.has_value();
                if (fits && layout == H5D_CONTIGUOUS) {
                    // Its place in the file, counted from the file's first byte.
                    const haddr_t start = H5Dget_offset(dataset.id);
                    // Written as a difference so that start + bytes cannot overflow: 8000 bytes
                    // starting at 2048 need a file of at least 10048. A dataset that was never
                    // given room has no address and is refused.
                    fits = start != HADDR_UNDEF && start <= fileSize && *bytes <= fileSize - start;
                } else if (fits && layout == H5D_CHUNKED) {
                    // Unfiltered chunks must store at least as many bytes as the values take. With
                    // filters, 10 stored bytes may stand for up to 10320.
                    fits = stored <= fileSize && *bytes <= (deflated ? stored * kDeflateMostRatio : stored);
                } else if (layout != H5D_COMPACT) {
                    // Compact data lie inside the dataset's header, so there is no separate place
                    // to check; an unknown layout, or a creation list that could not be opened, is
                    // refused.
                    fits = false;
                }
                if (!fits) {
                    throw Damaged{"the variable " + v.name + " claims " + dimsText(v.dims) +
                                  " values, more than the file's " + std::to_string(fileSize) + " bytes can hold"};
                }
            }
        }
        variables.push_back(std::move(v));
    }
    std::vector<std::optional<MatArray>> arrays;
    for (const Variable* v : choose(variables)) {
        if (v == nullptr) {
            arrays.emplace_back();
            continue;
        }
        MatArray array{v->dims, std::vector<double>(v->count, 0.0)};
        // The guard is needed for arrays marked MATLAB_empty: their dataset still has values,
        // which H5S_ALL would write into a vector of no length.
        if (v->count > 0) {
            const Hid dataset(H5Dopen2(file.id, v->name.c_str(), H5P_DEFAULT), H5Dclose);
            if (dataset.id < 0 ||
                H5Dread(dataset.id, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, array.values.data()) < 0) {
                throw Damaged{"HDF5 cannot read the values of the variable " + v->name};
            }
        }
        arrays.push_back(std::move(array));
    }
    return arrays;
}

void silentMatio(int /*level*/, char* /*message*/) {}

// Reads the variables `choose` picks from the MAT file at `path`, after every check of
// the file itself.
std::vector<std::optional<MatArray>> readChosen(const std::string& path, const Progress& progress,
                                                const Chooser& choose) {
    // matio's own messages would go to stderr beside ours; every failure is reported here.
    static const int matioLog = Mat_LogInitFunc("quorvex-synapse", silentMatio);
    (void)matioLog;
    struct stat info {};
    // Looked at by path first because opening a directory for reading can succeed; this way it
    // gets its own message. The fstat after the open then describes the file really held, and the
    // size comes from that.
    if (::stat(path.c_str(), &info) != 0) {
        throw FileError(path + ": cannot be opened for reading (" + std::strerror(errno) + ").");
    }
    if (S_ISDIR(info.st_mode)) throw FileError(path + ": is a directory, not a drive file.");
    FdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) throw FileError(path + ": cannot be opened for reading (" + std::strerror(errno) + ").");
    if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw FileError(path + ": is not a regular file.");
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    std::uint8_t header[128] = {};
    const std::size_t got = readAt(fd.fd, header, sizeof header, 0);
    const auto startsWith = [&](const char* text) {
        const std::size_t n = std::strlen(text);
        // The length read is tested first, so a file shorter than the text is not compared with
        // the zeros that fill the rest of header.
        return got >= n && std::memcmp(header, text, n) == 0;
    };
    if (fileSize == 0) throw FileError(path + ": is empty.");
    if (startsWith("RIFF") && got >= 12 && std::memcmp(header + 8, "WAVE", 4) == 0) {
        throw FileError(path + ": is a WAV sound file. The tool expects a drive: the inner-hair-cell potential in "
                               "volts, sample by sample (a MAT or CSV file), not a sound.");
    }
    if (startsWith("# Created by Octave") || startsWith("# name:")) {
        throw FileError(path + ": is an Octave text file; save the drive as a MAT file with save('-v7', FILE, "
                               "'px') or write it as CSV.");
    }
    if (startsWith("Octave-1-")) {
        throw FileError(path + ": is an Octave binary file; save the drive as a MAT file with save('-v7', FILE, "
                               "'px') or write it as CSV.");
    }
    // A version 7.3 MAT file is HDF5 too, but begins with MATLAB's text header and has the HDF5
    // signature behind it. The signature at the very first byte therefore means plain HDF5.
    if (startsWith("\x89HDF\r\n\x1a\n")) {
        throw FileError(path + ": is an HDF5 file but not a MAT file (Octave's -hdf5 format?); save the drive with "
                               "save('-v7', FILE, 'px').");
    }
    // The writer stores the two letters MI as one 16-bit number, so a little-endian file shows
    // them as IM. The version before them has the same order: the bytes 00 01 in a little-endian
    // file give 0x0100.
    const bool little = got == 128 && header[126] == 'I' && header[127] == 'M';
    const bool big = got == 128 && header[126] == 'M' && header[127] == 'I';
    const unsigned version = little ? header[124] | header[125] << 8 : header[124] << 8 | header[125];
    try {
        if ((little || big) && version == 0x0100) {
            // Swaps when exactly one of file and machine is big-endian: a big-endian file on a
            // little-endian machine gives true != false, a little-endian one false != false.
            return readMat5(path, fd.fd, fileSize, Order{big != (std::endian::native == std::endian::big)}, progress,
                            choose);
        }
        if ((little || big) && version == 0x0200) {
            return readMat73(path, fileSize, choose);
        }
    } catch (const Damaged& damage) {
        throw FileError(path + ": is a truncated or damaged MAT file: " + damage.what + ".");
    }
    if (startsWith("MATLAB")) {
        throw FileError(path + ": is a truncated or damaged MAT file: its 128-byte header is " +
                        (got < 128 ? "cut short." : "not one of version 5, 7 or 7.3."));
    }
    throw FileError(path + ": is not a MAT file (version 5, 7 or 7.3).");
}

}  // namespace

// Uses the checking walk alone: compressed variables are inflated to prove them whole, but no
// values are kept and neither matio nor HDF5 takes part. Variables that are not numeric are listed
// too.
std::vector<MatVariableSize> matVariableSizes(const std::string& path) {
    FdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    std::uint8_t header[128] = {};
    if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0 || readAt(fd.fd, header, sizeof header, 0) != sizeof header ||
        !(header[126] == 'I' && header[127] == 'M') || (header[124] | header[125] << 8) != 0x0100) {
        throw FileError(path + ": is not a MAT file of version 5 in this machine's byte order.");
    }
    std::vector<MatVariableSize> sizes;
    try {
        for (const Variable& v : walkMat5(fd.fd, static_cast<std::uint64_t>(info.st_size),
                                          Order{std::endian::native == std::endian::big}, {})) {
            sizes.push_back({v.name, v.count});
        }
    } catch (const Damaged& damage) {
        throw FileError(path + ": is a truncated or damaged MAT file: " + damage.what + ".");
    }
    return sizes;
}

std::vector<double> readMatDrive(const std::string& path, const Progress& progress) {
    std::vector<std::optional<MatArray>> arrays =
        readChosen(path, progress, [&path](const std::vector<Variable>& variables) {
            // Exactly one choice and never null, as chooseVariable throws when it finds none; the
            // front entry below therefore exists and holds an array. Its dimensions are dropped,
            // and the values stay in the file's column-by-column order.
            return std::vector<const Variable*>{&chooseVariable(path, variables)};
        });
    return std::move(arrays.front()->values);
}

std::vector<std::optional<MatArray>> readMatArrays(const std::string& path, const std::vector<std::string>& names,
                                                   const Progress& progress) {
    return readChosen(path, progress, [&](const std::vector<Variable>& variables) {
        std::vector<const Variable*> chosen;
        // Entry i of the result belongs to names[i]. A name the file lacks gives an empty entry
        // rather than an error, and the caller has to test for it; a name asked for twice is read
        // twice. If the file holds a name more than once, the first in the list is judged.
        for (const std::string& name : names) {
            const auto found = std::find_if(variables.begin(), variables.end(),
                                            [&name](const Variable& v) { return v.name == name; });
            if (found != variables.end() && (!found->numeric || found->complex)) {
                throw FileError(path + ": the variable " + name + " is " +
                                (found->complex ? std::string("complex") : found->kind) +
                                ", not a real numeric array.");
            }
            chosen.push_back(found == variables.end() ? nullptr : &*found);
        }
        return chosen;
    });
}

}  // namespace quorvex::cli
