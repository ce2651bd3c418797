#include "files/mat_drive.h"

#include <algorithm>
#include <limits>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <hdf5.h>
#include <memory>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <zlib.h>

#include "files/input_file.h"

namespace quorvex::cli {

namespace {

// The most bytes deflate can give per compressed byte (its longest match, 258 bytes,
// from just over 2 bits, so 1032:1 is the bound zlib's authors give).
constexpr std::uint64_t kDeflateMostRatio = 1032;

// The most values a version 7.3 file of `fileSize` bytes can hold: every value takes at
// least one stored byte before deflate. The reading process refuses a variable beyond it,
// and the process that receives its values takes no more.
std::uint64_t mostMat73Values(std::uint64_t fileSize) { return fileSize * kDeflateMostRatio; }
// Bytes of a variable's start that are enough for its header (flags, up to a few
// thousand dimensions and a name).
constexpr std::size_t kHeaderBytes = 1 << 16;

// MAT version 5 data types and array classes.
constexpr std::uint32_t miINT8 = 1, miINT32 = 5, miUINT32 = 6, miMATRIX = 14, miCOMPRESSED = 15;

// A refusal that the caller turns into "PATH: is truncated or damaged: WHAT."
struct Damaged {
    std::string what;
};
// A refusal of a file that is whole but cannot be taken: "PATH: WHAT."
struct Refused {
    std::string what;
};

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::uint64_t pad8(std::uint64_t n) { return (n + 7) / 8 * 8; }

// a * b, or nothing when it overflows 64 bits.
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
    return a * b;
}

// Reads up to `count` bytes at `offset`; returns how many it got.
std::size_t readAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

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
    default: return 0;
    }
}

// A version 5 data type by its name, for messages.
std::string typeText(std::uint32_t type) {
    static const char* const names[] = {nullptr,  "miINT8",   "miUINT8",  "miINT16",      "miUINT16", "miINT32",
                                        "miUINT32", "miSINGLE", nullptr,    "miDOUBLE",     nullptr,    nullptr,
                                        "miINT64",  "miUINT64", "miMATRIX", "miCOMPRESSED", "miUTF8",   "miUTF16",
                                        "miUTF32"};
    const char* name = type < std::size(names) ? names[type] : nullptr;
    return name != nullptr ? std::string(name) + " (data type " + std::to_string(type) + ")"
                           : "the reserved data type " + std::to_string(type);
}

std::string dimsText(const std::vector<std::uint64_t>& dims) {
    std::string text;
    for (std::size_t d = 0; d < dims.size(); ++d) text += (d == 0 ? "" : " x ") + std::to_string(dims[d]);
    return text;
}

// What a variable of the file claims to be, and its values when they were asked for.
struct Variable {
    std::string name;
    bool numeric = false;
    bool complex = false;
    bool single = false;  // of class single: its values are floats
    std::string kind;  // for messages: "a cell array", ...
    std::vector<std::uint64_t> dims;
    std::uint64_t count = 0;
    bool read = false;  // its values were read during the walk
    std::vector<double> values;
};

// Whether the walk keeps the values of a real numeric variable (named, its class known),
// given the variables before it.
using Wanted = std::function<bool(const Variable&, const std::vector<Variable>&)>;

// The bytes of a version 5 file in its own byte order.
struct Order {
    bool swap = false;
    std::uint32_t u32(const std::uint8_t* p) const {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return swap ? __builtin_bswap32(v) : v;
    }
};

template <typename T>
void appendAs(const std::uint8_t* bytes, std::size_t count, bool swap, bool single, std::vector<double>& out) {
    if constexpr (std::is_same_v<T, double>) {
        if (!swap && !single) {  // the common case: doubles in this machine's order, copied as they are
            const std::size_t at = out.size();
            out.resize(at + count);
            std::memcpy(out.data() + at, bytes, count * sizeof(double));
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
        if (swap) {
            if constexpr (sizeof(T) == 2) {
                std::uint16_t u;
                std::memcpy(&u, &value, 2);
                u = __builtin_bswap16(u);
                std::memcpy(&value, &u, 2);
            } else if constexpr (sizeof(T) == 4) {
                std::uint32_t u;
                std::memcpy(&u, &value, 4);
                u = __builtin_bswap32(u);
                std::memcpy(&value, &u, 4);
            } else if constexpr (sizeof(T) == 8) {
                std::uint64_t u;
                std::memcpy(&u, &value, 8);
                u = __builtin_bswap64(u);
                std::memcpy(&value, &u, 8);
            }
        }
        const auto number = static_cast<double>(value);
        out.push_back(single ? static_cast<double>(static_cast<float>(number)) : number);
    }
}

// Appends `count` values stored as version 5 data type `type` (one of valueBytes's).
void appendValues(std::uint32_t type, const std::uint8_t* bytes, std::size_t count, bool swap, bool single,
                  std::vector<double>& out) {
    switch (type) {
    case 1: appendAs<std::int8_t>(bytes, count, swap, single, out); break;
    case 2: appendAs<std::uint8_t>(bytes, count, swap, single, out); break;
    case 3: appendAs<std::int16_t>(bytes, count, swap, single, out); break;
    case 4: appendAs<std::uint16_t>(bytes, count, swap, single, out); break;
    case 5: appendAs<std::int32_t>(bytes, count, swap, single, out); break;
    case 6: appendAs<std::uint32_t>(bytes, count, swap, single, out); break;
    case 7: appendAs<float>(bytes, count, swap, single, out); break;
    case 9: appendAs<double>(bytes, count, swap, single, out); break;
    case 12: appendAs<std::int64_t>(bytes, count, swap, single, out); break;
    case 13: appendAs<std::uint64_t>(bytes, count, swap, single, out); break;
    default: throw Damaged{"a variable holds no numbers"};
    }
}

// The content of one matrix (what follows its miMATRIX tag), read forward only: an
// uncompressed one straight from the file, a compressed one as it inflates, so that
// each is read (and inflated) once.
class Content {
public:
    virtual ~Content() = default;
    // Its length as its tag claims.
    virtual std::uint64_t size() const = 0;
    // Copies n bytes at `at`, which is never before the end of the previous read.
    virtual void read(std::uint64_t at, std::uint8_t* out, std::size_t n) = 0;
};

class FileContent final : public Content {
public:
    FileContent(int fd, std::uint64_t start, std::uint64_t size) : fd_(fd), start_(start), size_(size) {}
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t at, std::uint8_t* out, std::size_t n) override {
        if (readAt(fd_, out, n, start_ + at) != n) throw Damaged{"a variable could not be read"};
    }

private:
    int fd_;
    std::uint64_t start_, size_;
};

// A compressed element's content, inflated as it is read; finish() inflates the rest
// and checks that it is whole and exactly as long as it claims.
class InflatedContent final : public Content {
public:
    InflatedContent(int fd, std::uint64_t offset, std::uint64_t compressedBytes, const Order& order,
                    const std::function<void(std::uint64_t)>& advanced)
        : fd_(fd), offset_(offset), compressedBytes_(compressedBytes), advanced_(advanced), in_(1 << 18),
          out_(1 << 18) {
        if (inflateInit(&z_) != Z_OK) throw Damaged{"zlib could not start"};
        stream_.started = true;
        std::uint8_t tag[8];
        take(tag, 8);
        if (order.u32(tag) != miMATRIX) throw Damaged{"a compressed element holds no variable"};
        claimed_ = 8 + static_cast<std::uint64_t>(order.u32(tag + 4));
        if (claimed_ > compressedBytes * kDeflateMostRatio) {
            throw Damaged{"a compressed variable claims " + std::to_string(claimed_) + " bytes, more than its " +
                          std::to_string(compressedBytes) + " compressed bytes can hold"};
        }
    }
    InflatedContent(const InflatedContent&) = delete;
    InflatedContent& operator=(const InflatedContent&) = delete;

    std::uint64_t size() const override { return claimed_ - 8; }
    void read(std::uint64_t at, std::uint8_t* out, std::size_t n) override {
        skipTo(8 + at);
        take(out, n);
    }
    void finish() {
        skipTo(claimed_);
        while (!ended_) {
            if (available() != 0) throw Damaged{"a compressed variable inflates to more than it claims"};
            more();
        }
        if (available() != 0 || position_ != claimed_) {
            throw Damaged{"a compressed variable inflates to more than it claims"};
        }
    }

private:
    int fd_;
    std::uint64_t offset_, compressedBytes_;
    const std::function<void(std::uint64_t)>& advanced_;
    // zlib's state, ended even when the constructor throws after starting it.
    struct Stream {
        z_stream z{};
        bool started = false;
        Stream() = default;
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        ~Stream() {
            if (started) inflateEnd(&z);
        }
    } stream_;
    z_stream& z_ = stream_.z;
    bool ended_ = false;
    std::vector<std::uint8_t> in_, out_;
    std::size_t first_ = 0, last_ = 0;  // the inflated bytes not yet taken: out_[first_, last_)
    std::uint64_t consumed_ = 0;        // compressed bytes read
    std::uint64_t position_ = 0;        // inflated bytes taken
    std::uint64_t claimed_ = 0;         // the inflated length the element claims, its tag included

    std::size_t available() const { return last_ - first_; }

    // Inflates the next piece into out_ (all of out_ taken before).
    void more() {
        if (ended_) throw Damaged{"a compressed variable inflates to less than it claims"};
        for (;;) {
            if (z_.avail_in == 0) {
                if (consumed_ == compressedBytes_) throw Damaged{"a compressed variable ends before its data do"};
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), compressedBytes_ - consumed_));
                const std::size_t got = readAt(fd_, in_.data(), want, offset_ + consumed_);
                if (got != want) throw Damaged{"a compressed variable could not be read"};
                consumed_ += got;
                advanced_(got);
                z_.next_in = in_.data();
                z_.avail_in = static_cast<uInt>(got);
            }
            z_.next_out = out_.data();
            z_.avail_out = static_cast<uInt>(out_.size());
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                throw Damaged{std::string("a compressed variable does not inflate (zlib: ") +
                              (z_.msg != nullptr ? z_.msg : "corrupt data") + ")"};
            }
            first_ = 0;
            last_ = out_.size() - z_.avail_out;
            ended_ = status == Z_STREAM_END;
            if (claimed_ != 0 && position_ + last_ > claimed_) {
                throw Damaged{"a compressed variable inflates to more than it claims"};
            }
            if (last_ != 0 || ended_) return;
        }
    }
    void take(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            if (available() == 0) more();
            const std::size_t piece = std::min(n, available());
            std::memcpy(out, out_.data() + first_, piece);
            first_ += piece;
            position_ += piece;
            out += piece;
            n -= piece;
        }
    }
    void skipTo(std::uint64_t at) {
        while (position_ < at) {
            if (available() == 0) more();
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(at - position_, available()));
            first_ += piece;
            position_ += piece;
        }
    }
};

// One data element's tag inside a variable: its type, size and where its data lie.
struct Element {
    std::uint32_t type = 0;
    std::uint64_t bytes = 0;
    std::uint64_t data = 0;  // offset of the data
    std::uint64_t next = 0;  // offset of the element after it
};

// A matrix's content as it is checked: its first bytes (enough for the header) held,
// the rest read forward from `content` as needed.
class Matrix {
public:
    Matrix(Content& content, const Order& order) : content_(content), order_(order) {
        head_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(content.size(), kHeaderBytes)));
        content.read(0, head_.data(), head_.size());
    }
    const std::uint8_t* head() const { return head_.data(); }
    std::size_t headSize() const { return head_.size(); }
    std::uint64_t size() const { return content_.size(); }

    // Bytes at `at`, from the head and then the content; reads move forward only.
    void fetch(std::uint64_t at, std::uint8_t* out, std::size_t n) {
        if (at < head_.size()) {
            const std::size_t part = std::min<std::size_t>(n, head_.size() - static_cast<std::size_t>(at));
            std::memcpy(out, head_.data() + at, part);
            at += part;
            out += part;
            n -= part;
        }
        if (n > 0) content_.read(at, out, n);
    }

    // The element at `at`; `inHead` asks for its data to lie in the held head.
    Element elementAt(std::uint64_t at, const std::string& name, bool inHead = false) {
        if (at + 8 > size()) throw Damaged{"the variable " + name + " ends inside its own header"};
        if (inHead && at + 8 > head_.size()) {
            throw Damaged{"the variable " + name + " has a header longer than 64 KiB"};
        }
        std::uint8_t tag[8];
        fetch(at, tag, 8);
        const std::uint32_t first = order_.u32(tag);
        Element e;
        if ((first >> 16) != 0) {  // a small element: type and size in one word, data in the next
            e.type = first & 0xffff;
            e.bytes = first >> 16;
            if (e.bytes > 4) throw Damaged{"the variable " + name + " has a malformed element"};
            e.data = at + 4;
            e.next = at + 8;
            return e;
        }
        e.type = first;
        e.bytes = order_.u32(tag + 4);
        e.data = at + 8;
        e.next = e.data + pad8(e.bytes);
        if (e.data + e.bytes > size()) {
            throw Damaged{"an element of the variable " + name + " claims " + std::to_string(e.bytes) +
                          " bytes, more than the variable holds"};
        }
        if (inHead && e.data + e.bytes > head_.size()) {
            throw Damaged{"the variable " + name + " has a header longer than 64 KiB"};
        }
        return e;
    }

private:
    Content& content_;
    const Order& order_;
    std::vector<std::uint8_t> head_;
};

// Checks one matrix, and reads its values when `wanted` asks for them.
Variable parseMatrix(Content& content, const Order& order, const std::vector<Variable>& before,
                     const Wanted& wanted) {
    Matrix m(content, order);
    Variable v;
    const std::string unnamed = "(unnamed)";
    const Element flags = m.elementAt(0, unnamed, true);
    if (flags.type != miUINT32 || flags.bytes != 8) throw Damaged{"a variable has malformed array flags"};
    const std::uint32_t word = order.u32(m.head() + flags.data);
    const std::uint32_t mxClass = word & 0xff;
    v.complex = (word & 0x800) != 0;
    v.single = mxClass == 7;
    const Element dims = m.elementAt(flags.next, unnamed, true);
    if (dims.type != miINT32 || dims.bytes < 8 || dims.bytes % 4 != 0) {
        throw Damaged{"a variable has malformed dimensions"};
    }
    v.count = 1;
    bool overflow = false;
    for (std::uint64_t d = 0; d < dims.bytes / 4; ++d) {
        const auto value = static_cast<std::int32_t>(order.u32(m.head() + dims.data + 4 * d));
        if (value < 0) throw Damaged{"a variable has a negative dimension"};
        v.dims.push_back(static_cast<std::uint64_t>(value));
        const auto product = times(v.count, static_cast<std::uint64_t>(value));
        overflow = overflow || !product;
        v.count = product.value_or(0);
    }
    const Element name = m.elementAt(dims.next, unnamed, true);
    if (name.type != miINT8) throw Damaged{"a variable has a malformed name"};
    v.name.assign(reinterpret_cast<const char*>(m.head() + name.data), name.bytes);
    v.numeric = isNumericClass(mxClass);
    v.kind = className(mxClass);
    if (!v.numeric) return v;
    if (overflow) throw Damaged{"the variable " + v.name + " claims more values than can be counted"};
    // The real part, and the imaginary part of a complex array; its tag may lie far past
    // the head, after the real part.
    const bool keep = !v.complex && wanted && wanted(v, before);
    std::uint64_t at = name.next;
    for (int part = 0; part < (v.complex ? 2 : 1); ++part) {
        const Element values = m.elementAt(at, v.name);
        const std::uint64_t bytes = valueBytes(values.type);
        if (bytes == 0) {
            throw Damaged{"the variable " + v.name + " holds its values as " + typeText(values.type) +
                          ", which is not a numeric type"};
        }
        const auto claimed = times(v.count, bytes);
        if (!claimed || *claimed != values.bytes) {
            throw Damaged{"the variable " + v.name + " claims " + dimsText(v.dims) + " values but holds " +
                          std::to_string(values.bytes) + " bytes of them"};
        }
        if (keep) {
            // The values as they arrive, so that memory follows what the file really holds.
            std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(values.bytes, 1 << 20)));
            for (std::uint64_t done = 0; done < values.bytes;) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), values.bytes - done));
                m.fetch(values.data + done, piece.data(), n);
                appendValues(values.type, piece.data(), static_cast<std::size_t>(n / bytes), order.swap, v.single,
                             v.values);
                done += n;
            }
            v.read = true;
        }
        at = values.next;
    }
    return v;
}

// Every variable of a version 5 or 7 file, each checked to lie whole inside the file
// and read once (a compressed one inflated once); the values of those `wanted` asks for
// are kept.
std::vector<Variable> walkMat5(int fd, std::uint64_t fileSize, const Order& order, const Progress& progress,
                               const Wanted& wanted) {
    std::vector<Variable> variables;
    std::uint64_t offset = 128, done = 128;
    const std::function<void(std::uint64_t)> advanced = [&](std::uint64_t bytes) {
        done += bytes;
        if (progress) progress(static_cast<double>(done) / static_cast<double>(fileSize));
    };
    while (offset < fileSize) {
        std::uint8_t tag[8];
        if (fileSize - offset < 8 || readAt(fd, tag, 8, offset) != 8) {
            throw Damaged{"it ends inside the tag of variable " + std::to_string(variables.size() + 1)};
        }
        const std::uint32_t type = order.u32(tag);
        const std::uint64_t bytes = order.u32(tag + 4);
        if (bytes > fileSize - offset - 8) {
            throw Damaged{"variable " + std::to_string(variables.size() + 1) + " claims " + std::to_string(bytes) +
                          " bytes, but only " + std::to_string(fileSize - offset - 8) + " follow in the file"};
        }
        Variable v;
        if (type == miMATRIX) {
            FileContent content(fd, offset + 8, bytes);
            v = parseMatrix(content, order, variables, wanted);
            advanced(8 + bytes);
        } else if (type == miCOMPRESSED) {
            advanced(8);
            InflatedContent content(fd, offset + 8, bytes, order, advanced);
            v = parseMatrix(content, order, variables, wanted);
            content.finish();
        } else {
            throw Damaged{"variable " + std::to_string(variables.size() + 1) + " has the unknown type " +
                          std::to_string(type)};
        }
        for (const Variable& earlier : variables) {
            if (earlier.name == v.name) {
                throw Refused{"holds two variables named " + v.name +
                              " (readers differ on which one they take); save the file again with one"};
            }
        }
        variables.push_back(std::move(v));
        offset += 8 + bytes;
    }
    return variables;
}

// Picks the variables to read from those the file holds (a null entry: nothing to read
// in that place); throws FileError for a choice it cannot make.
using Chooser = std::function<std::vector<const Variable*>(const std::vector<Variable>&)>;

// The variable named `named.name`, or else the only numeric one.
const Variable& chooseVariable(const std::string& path, const std::vector<Variable>& variables,
                               const MatVectorName& named) {
    const Variable* chosen = nullptr;
    std::size_t numeric = 0;
    std::string names;
    for (const Variable& v : variables) {
        names += (names.empty() ? "" : ", ") + v.name;
        if (v.name == named.name) {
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
        throw FileError(path + ": is a MAT file without a numeric variable (it holds " + names + "); " + named.what +
                        " is a numeric variable, best named " + named.name + ".");
    }
    if (numeric > 1) {
        throw FileError(path + ": holds several numeric variables (" + names + ") and none named " + named.name +
                        "; name " + named.what + " " + named.name + ".");
    }
    if (!chosen->numeric || chosen->complex) {
        throw FileError(path + ": the variable " + chosen->name + " is " +
                        (chosen->complex ? std::string("complex") : chosen->kind) + ", not a real numeric array.");
    }
    return *chosen;
}

// The chosen variables' values, read during the walk.
std::vector<std::optional<MatArray>> readMat5(int fd, std::uint64_t fileSize, const Order& order,
                                              const Progress& progress, const Wanted& wanted, const Chooser& choose) {
    std::vector<Variable> variables = walkMat5(fd, fileSize, order, progress, wanted);
    const std::vector<const Variable*> chosen = choose(variables);
    std::vector<std::optional<MatArray>> arrays;
    for (const Variable* v : chosen) {
        if (v == nullptr) {
            arrays.emplace_back();
            continue;
        }
        Variable& taken = variables[static_cast<std::size_t>(v - variables.data())];
        if (!taken.read || taken.values.size() != taken.count) {
            throw Damaged{"the variable " + taken.name + " could not be read"};
        }
        arrays.push_back(MatArray{taken.dims, std::move(taken.values)});
    }
    return arrays;
}

// An HDF5 identifier, closed with its own function.
struct Hid {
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
    if (size == 0 || size > 64 || H5Tis_variable_str(type.id) > 0) return "";
    std::string text(size, '\0');
    if (H5Aread(attribute.id, type.id, text.data()) < 0) return "";
    return text.substr(0, text.find('\0'));
}

bool isNumericMatlabClass(const std::string& name) {
    for (const char* numeric : {"double", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64",
                                "uint64", "logical"}) {
        if (name == numeric) return true;
    }
    return false;
}

// What an HDF5 datatype that is no plain number holds, for messages; "" for an IEEE
// float or an integer of 1, 2, 4 or 8 bytes in either byte order, which the reader
// converts.
std::string oddTypeText(hid_t type) {
    const std::size_t size = H5Tget_size(type);
    switch (H5Tget_class(type)) {
    case H5T_FLOAT:
        for (const hid_t ieee : {H5T_IEEE_F64LE, H5T_IEEE_F64BE, H5T_IEEE_F32LE, H5T_IEEE_F32BE}) {
            if (H5Tequal(type, ieee) > 0) return "";
        }
        return "a floating-point type of " + std::to_string(size) + " bytes that is not IEEE single or double";
    case H5T_INTEGER: {
        const H5T_order_t order = H5Tget_order(type);
        if ((size == 1 || size == 2 || size == 4 || size == 8) && H5Tget_precision(type) == 8 * size &&
            H5Tget_offset(type) == 0 && (order == H5T_ORDER_LE || order == H5T_ORDER_BE || size == 1)) {
            return "";
        }
        return "an integer type of " + std::to_string(size) + " bytes with padding or an odd byte order";
    }
    case H5T_STRING: return H5Tis_variable_str(type) > 0 ? "variable-length strings" : "strings";
    case H5T_ENUM: return "an enumeration";
    case H5T_VLEN: return "variable-length sequences";
    case H5T_REFERENCE: return "references to other objects";
    case H5T_OPAQUE: return "opaque bytes";
    case H5T_BITFIELD: return "a bit field";
    case H5T_ARRAY: return "an array type";
    case H5T_TIME: return "a time type";
    case H5T_COMPOUND: return "a compound type";
    default: return "an unknown type";
    }
}

// A complex array as MATLAB stores it: a compound of two numbers, real and imag.
bool isComplexType(hid_t type) {
    if (H5Tget_class(type) != H5T_COMPOUND || H5Tget_nmembers(type) != 2) return false;
    for (unsigned m = 0; m < 2; ++m) {
        const Hid member(H5Tget_member_type(type, m), H5Tclose);
        if (member.id < 0 || !oddTypeText(member.id).empty()) return false;
    }
    return true;
}

// Refuses, before HDF5 reads a value, a dataset whose storage would have HDF5 do what
// a damaged or unsupported file can make it do wrong: its dataspace, layout (compact,
// contiguous, or chunks within its shape), filters (deflate and shuffle only), where
// its data lie, and whether all of it was ever written (unwritten storage reads as a
// fill value, which is no data).
void checkStorage(hid_t dataset, hid_t space, const Variable& v, std::uint64_t fileSize, std::size_t valueSize) {
    const auto damaged = [&v](const std::string& what) { return Damaged{"the variable " + v.name + " " + what}; };
    if (H5Sget_simple_extent_type(space) != H5S_SIMPLE) throw damaged("has a dataspace that is not simple");
    const int rank = H5Sget_simple_extent_ndims(space);
    hsize_t dims[32] = {}, most[32] = {};
    if (rank < 1 || rank > 32 || H5Sget_simple_extent_dims(space, dims, most) != rank) {
        throw damaged("has malformed dimensions");
    }
    for (int d = 0; d < rank; ++d) {
        if (most[d] != H5S_UNLIMITED && most[d] < dims[d]) throw damaged("is larger than its own maximum shape");
    }
    const Hid creation(H5Dget_create_plist(dataset), H5Pclose);
    const H5D_layout_t layout = creation.id < 0 ? H5D_LAYOUT_ERROR : H5Pget_layout(creation.id);
    const int filters = creation.id < 0 ? -1 : H5Pget_nfilters(creation.id);
    if (filters < 0 || (filters > 0 && layout != H5D_CHUNKED)) throw damaged("has malformed storage properties");
    for (int f = 0; f < filters; ++f) {
        unsigned flags = 0, config = 0;
        std::size_t values = 0;
        char name[64] = {};
        const H5Z_filter_t filter = H5Pget_filter2(creation.id, static_cast<unsigned>(f), &flags, &values, nullptr,
                                                   sizeof name, name, &config);
        if (filter != H5Z_FILTER_DEFLATE && filter != H5Z_FILTER_SHUFFLE) {
            throw damaged("is stored through the HDF5 filter " + std::to_string(filter) +
                          (name[0] != '\0' ? " (" + std::string(name) + ")" : std::string()) +
                          "; only deflate and shuffle are read");
        }
    }
    const auto bytes = times(v.count, valueSize);
    const hsize_t stored = H5Dget_storage_size(dataset);
    bool fits = bytes.has_value() && v.count <= mostMat73Values(fileSize);
    if (layout == H5D_CONTIGUOUS) {
        // Its place in the file, counted from the file's first byte.
        const haddr_t start = H5Dget_offset(dataset);
        fits = fits && start != HADDR_UNDEF && start <= fileSize && *bytes <= fileSize - start;
    } else if (layout == H5D_CHUNKED) {
        hsize_t chunk[32] = {};
        if (H5Pget_chunk(creation.id, rank, chunk) != rank) throw damaged("has chunks of another rank than its own");
        std::uint64_t chunkValues = 1;
        for (int d = 0; d < rank; ++d) {
            // A dimension that can grow may have chunks longer than it is now (as
            // extendible datasets written piece by piece, such as matio's, do).
            const hsize_t within = most[d] == H5S_UNLIMITED ? std::numeric_limits<hsize_t>::max() : most[d];
            if (chunk[d] == 0 || chunk[d] > within) {
                throw damaged("has chunks of " + std::to_string(chunk[d]) + " values along dimension " +
                              std::to_string(rank - d) + ", beyond its shape of " + std::to_string(within));
            }
            chunkValues = times(chunkValues, chunk[d]).value_or(UINT64_MAX);
        }
        if (!times(chunkValues, valueSize) || *times(chunkValues, valueSize) >= (std::uint64_t{1} << 32)) {
            throw damaged("has chunks larger than HDF5 allows");
        }
        fits = fits && stored <= fileSize && *bytes <= (filters > 0 ? stored * kDeflateMostRatio : stored);
    } else if (layout == H5D_COMPACT) {
        fits = fits && stored == *bytes;
    } else {
        throw damaged("has a storage layout that is not read");
    }
    if (!fits) {
        throw damaged("claims " + dimsText(v.dims) + " values, more than the file's " + std::to_string(fileSize) +
                      " bytes can hold");
    }
    H5D_space_status_t status{};
    if (layout == H5D_CHUNKED) {
        // Every chunk the shape takes must be stored. (HDF5's space status compares bytes
        // stored with bytes of values, which compressed chunks and chunks that overhang
        // the shape's edge never match.)
        hsize_t chunk[32] = {}, needed = 1, have = 0;
        H5Pget_chunk(creation.id, rank, chunk);
        for (int d = 0; d < rank; ++d) needed *= (dims[d] + chunk[d] - 1) / chunk[d];
        if (H5Dget_num_chunks(dataset, space, &have) < 0) have = 0;
        status = have == needed ? H5D_SPACE_STATUS_ALLOCATED
                 : have == 0    ? H5D_SPACE_STATUS_NOT_ALLOCATED
                                : H5D_SPACE_STATUS_PART_ALLOCATED;
    } else if (H5Dget_space_status(dataset, &status) < 0) {
        status = H5D_SPACE_STATUS_ERROR;
    }
    if (status != H5D_SPACE_STATUS_ALLOCATED) {
        throw damaged(std::string("was never written in full (its storage is ") +
                      (status == H5D_SPACE_STATUS_PART_ALLOCATED ? "partly" : "not") +
                      " allocated, and what is missing would read as a fill value)");
    }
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
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof name) throw Damaged{"a variable has no name"};
        if (name[0] == '#') continue;  // MATLAB's own groups of references
        Variable v;
        v.name = name;
        v.kind = "a structure or cell array";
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
            if (type.id < 0 || rank < 0 || rank > 32) throw Damaged{"the variable " + v.name + " is malformed"};
            hsize_t dims[32] = {};
            H5Sget_simple_extent_dims(space.id, dims, nullptr);
            v.count = 1;
            for (int d = rank - 1; d >= 0; --d) {  // MATLAB's order: HDF5 stores the dimensions reversed
                v.dims.push_back(dims[d]);
                const auto product = times(v.count, dims[d]);
                if (!product) throw Damaged{"the variable " + v.name + " claims more values than can be counted"};
                v.count = *product;
            }
            v.complex = isComplexType(type.id);
            v.kind = kind == "char" ? "a character array" : kind.empty() ? "not a MATLAB variable" : "of class " + kind;
            v.numeric = isNumericMatlabClass(kind);
            if (v.numeric && !v.complex) {
                const std::string odd = oddTypeText(type.id);
                if (!odd.empty()) {
                    v.numeric = false;
                    v.kind += " but holds " + odd;
                }
            }
            if (H5Aexists(dataset.id, "MATLAB_empty") > 0) v.count = 0, v.dims.assign(2, 0);
            if (v.numeric && !v.complex && v.count > 0) checkStorage(dataset.id, space.id, v, fileSize, H5Tget_size(type.id));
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

// Bytes through a pipe, every write and read whole.
bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
bool readAll(int fd, void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
bool writeU64(int fd, std::uint64_t v) { return writeAll(fd, &v, sizeof v); }
bool readU64(int fd, std::uint64_t& v) { return readAll(fd, &v, sizeof v); }

// What the child process that reads a version 7.3 file hands back.
enum class Outcome : std::uint8_t { read, damaged, refused, fileError };

// Reads a version 7.3 file in a child process. HDF5 takes the file's own structure (its
// superblock, object headers, B-trees) on trust, and a damaged one can crash it inside
// calls no check can come before (opening the file, listing its group); in a child, such
// a crash ends the child alone, and the file is refused as damaged. The child checks and
// reads as readMat73 does and sends the outcome through a pipe: the arrays, or the
// refusal's kind and words.
std::vector<std::optional<MatArray>> readMat73Apart(const std::string& path, std::uint64_t fileSize,
                                                    const Chooser& choose) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw Damaged{std::string("no pipe to read it through (") + std::strerror(errno) + ")"};
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw Damaged{std::string("no process to read it in (") + std::strerror(errno) + ")"};
    }
    if (child == 0) {
        ::close(ends[0]);
        // A crash inside HDF5 ends this process by its signal, and the parent reports it.
        for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(signal, SIG_DFL);
        // A parent that stops reading closes the pipe: the writes then fail with EPIPE and
        // this process ends with a status, not by a signal taken for a crash of HDF5.
        std::signal(SIGPIPE, SIG_IGN);
        const int out = ends[1];
        const auto fail = [out](Outcome kind, const std::string& what) {
            const auto byte = static_cast<std::uint8_t>(kind);
            writeAll(out, &byte, 1);
            writeU64(out, what.size());
            writeAll(out, what.data(), what.size());
            ::_exit(0);
        };
        try {
            const std::vector<std::optional<MatArray>> arrays = readMat73(path, fileSize, choose);
            const auto byte = static_cast<std::uint8_t>(Outcome::read);
            bool sent = writeAll(out, &byte, 1) && writeU64(out, arrays.size());
            for (const std::optional<MatArray>& a : arrays) {
                sent = sent && writeU64(out, a ? 1 : 0);
                if (!a) continue;
                sent = sent && writeU64(out, a->dims.size());
                for (const std::uint64_t d : a->dims) sent = sent && writeU64(out, d);
                sent = sent && writeU64(out, a->values.size()) &&
                       writeAll(out, a->values.data(), a->values.size() * sizeof(double));
            }
            ::_exit(sent ? 0 : 1);
        } catch (const Damaged& damage) {
            fail(Outcome::damaged, damage.what);
        } catch (const Refused& refusal) {
            fail(Outcome::refused, refusal.what);
        } catch (const FileError& error) {
            fail(Outcome::fileError, error.what());
        } catch (const std::bad_alloc&) {
            fail(Outcome::fileError, path + ": cannot be read: out of memory.");
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ends[1]);
    FdCloser in{ends[0]};
    std::uint8_t kind = 0xff;
    std::vector<std::optional<MatArray>> arrays;
    std::string what;
    std::string stopped;  // why this side stopped reading what the process sent, if it did
    const auto stop = [&stopped](const std::string& why) {
        stopped = why;
        return false;
    };
    bool whole = readAll(in.fd, &kind, 1);
    if (whole && kind == static_cast<std::uint8_t>(Outcome::read)) {
        std::uint64_t n = 0;
        whole = readU64(in.fd, n) && (n < 64 || stop(std::to_string(n) + " variables"));
        for (std::uint64_t i = 0; whole && i < n; ++i) {
            std::uint64_t present = 0, rank = 0, count = 0;
            whole = readU64(in.fd, present);
            if (!whole || present == 0) {
                arrays.emplace_back();
                continue;
            }
            MatArray a;
            whole = readU64(in.fd, rank) && (rank <= 32 || stop("a variable of " + std::to_string(rank) +
                                                                " dimensions"));
            for (std::uint64_t d = 0; whole && d < rank; ++d) {
                a.dims.emplace_back();
                whole = readU64(in.fd, a.dims.back());
            }
            whole = whole && readU64(in.fd, count) &&
                    (count <= mostMat73Values(fileSize) ||
                     stop("a variable of " + std::to_string(count) + " values, more than the file's " +
                          std::to_string(fileSize) + " bytes can hold"));
            if (whole) {
                a.values.resize(static_cast<std::size_t>(count));
                whole = readAll(in.fd, a.values.data(), a.values.size() * sizeof(double));
            }
            arrays.push_back(std::move(a));
        }
    } else if (whole) {
        std::uint64_t length = 0;
        whole = readU64(in.fd, length) && (length < (1u << 20) || stop("a message of " + std::to_string(length) +
                                                                      " bytes"));
        what.resize(static_cast<std::size_t>(length));
        whole = whole && readAll(in.fd, what.data(), what.size());
    }
    // Closed before the wait, whatever was read: a process still writing then ends
    // instead of waiting for ever on a full pipe.
    ::close(in.fd);
    in.fd = -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!stopped.empty()) throw Damaged{"HDF5 could not read its structure (the reading process sent " + stopped + ")"};
    if (WIFSIGNALED(status)) {
        throw Damaged{"HDF5 could not read its structure (the reading process ended by signal " +
                      std::to_string(WTERMSIG(status)) + ")"};
    }
    if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Damaged{"HDF5 could not read its structure"};
    switch (static_cast<Outcome>(kind)) {
    case Outcome::read: return arrays;
    case Outcome::damaged: throw Damaged{what};
    case Outcome::refused: throw Refused{what};
    default: throw FileError(what);
    }
}

// Reads the variables `choose` picks from the MAT file at `path`, after every check of
// the file itself; a version 5 or 7 file keeps the values `wanted` asks for as it is
// walked.
std::vector<std::optional<MatArray>> readChosen(const std::string& path, const Progress& progress,
                                                const Wanted& wanted, const Chooser& choose) {
    const InputFile input(path);
    const std::uint64_t fileSize = input.size();
    std::uint8_t header[128] = {};
    const std::size_t got = readAt(input.fd(), header, sizeof header, 0);
    const auto startsWith = [&](const char* text) {
        const std::size_t n = std::strlen(text);
        return got >= n && std::memcmp(header, text, n) == 0;
    };
    if (fileSize == 0) throw FileError(path + ": is empty.");
    if (startsWith("RIFF") && got >= 12 && std::memcmp(header + 8, "WAVE", 4) == 0) {
        throw FileError(path + ": is a WAV sound file, not a MAT file. A drive is the inner-hair-cell potential in "
                               "volts, sample by sample (a MAT or CSV file); give a sound with --sound FILE.");
    }
    if (startsWith("# Created by Octave") || startsWith("# name:")) {
        throw FileError(path + ": is an Octave text file; save the drive as a MAT file with save('-v7', FILE, "
                               "'px') or write it as CSV.");
    }
    if (startsWith("Octave-1-")) {
        throw FileError(path + ": is an Octave binary file; save the drive as a MAT file with save('-v7', FILE, "
                               "'px') or write it as CSV.");
    }
    if (startsWith("\x89HDF\r\n\x1a\n")) {
        throw FileError(path + ": is an HDF5 file but not a MAT file (Octave's -hdf5 format?); save the drive with "
                               "save('-v7', FILE, 'px').");
    }
    const bool little = got == 128 && header[126] == 'I' && header[127] == 'M';
    const bool big = got == 128 && header[126] == 'M' && header[127] == 'I';
    const unsigned version = little ? header[124] | header[125] << 8 : header[124] << 8 | header[125];
    try {
        if ((little || big) && version == 0x0100) {
            return readMat5(input.fd(), fileSize, Order{big != (std::endian::native == std::endian::big)}, progress,
                            wanted, choose);
        }
        if ((little || big) && version == 0x0200) {
            return readMat73Apart(path, fileSize, choose);
        }
    } catch (const Damaged& damage) {
        throw FileError(path + ": is a truncated or damaged MAT file: " + damage.what + ".");
    } catch (const Refused& refusal) {
        throw FileError(path + ": " + refusal.what + ".");
    }
    if (startsWith("MATLAB")) {
        throw FileError(path + ": is a truncated or damaged MAT file: its 128-byte header is " +
                        (got < 128 ? "cut short." : "not one of version 5, 7 or 7.3."));
    }
    throw FileError(path + ": is not a MAT file (version 5, 7 or 7.3).");
}

}  // namespace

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
                                          Order{std::endian::native == std::endian::big}, {}, {})) {
            sizes.push_back({v.name, v.count});
        }
    } catch (const Damaged& damage) {
        throw FileError(path + ": is a truncated or damaged MAT file: " + damage.what + ".");
    } catch (const Refused& refusal) {
        throw FileError(path + ": " + refusal.what + ".");
    }
    return sizes;
}

std::vector<double> readMatDrive(const std::string& path, const Progress& progress, const MatVectorName& named) {
    // Kept while walking: the named variable, and the first numeric one while there is none of that name.
    const std::string name = named.name;
    const Wanted wanted = [&name](const Variable& v, const std::vector<Variable>& before) {
        return v.name == name || std::none_of(before.begin(), before.end(), [&name](const Variable& earlier) {
                   return earlier.name == name || earlier.numeric;
               });
    };
    std::vector<std::optional<MatArray>> arrays =
        readChosen(path, progress, wanted, [&path, &named](const std::vector<Variable>& variables) {
            return std::vector<const Variable*>{&chooseVariable(path, variables, named)};
        });
    MatArray& drive = *arrays.front();
    // One drive (or sound): a row or a column. A matrix of several rows is a population's drives.
    const std::string what = named.what;                 // "the drive"
    const std::string one = "a" + what.substr(what.find(' '));  // "a drive"
    const std::size_t longSides = static_cast<std::size_t>(
        std::count_if(drive.dims.begin(), drive.dims.end(), [](std::uint64_t d) { return d > 1; }));
    if (drive.dims.size() > 2) {
        throw FileError(path + ": " + what + " is an array of " + std::to_string(drive.dims.size()) +
                        " dimensions (" + dimsText(drive.dims) + "); " + one + " is a row or a column of samples.");
    }
    if (longSides > 1) {
        throw FileError(path + ": " + what + " is a " + dimsText(drive.dims) + " matrix; " + one +
                        " is one row or one column of samples." +
                        (std::string(named.name) == "px"
                             ? " For one drive per row, run 'quorvex-synapse population --input " + path + "'."
                             : std::string()));
    }
    return std::move(drive.values);
}

std::vector<std::optional<MatArray>> readMatArrays(const std::string& path, const std::vector<std::string>& names,
                                                   const Progress& progress) {
    const Wanted wanted = [&names](const Variable& v, const std::vector<Variable>&) {
        return std::find(names.begin(), names.end(), v.name) != names.end();
    };
    return readChosen(path, progress, wanted, [&](const std::vector<Variable>& variables) {
        std::vector<const Variable*> chosen;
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
