#include "files/mat5_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "files/mat_inflate.h"

namespace quorvex::files::mat {

namespace {

// Bytes of a variable's start that are enough for its header (flags, up to a few
// thousand dimensions and a name).
constexpr std::size_t headerBytes = 1 << 16;

constexpr std::uint32_t miDOUBLE = 9;

std::uint64_t pad8(std::uint64_t n) { return (n + 7) / 8 * 8; }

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
        head_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(content.size(), headerBytes)));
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
                     const Wanted& wanted, Keep keeping) {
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
        const bool plainDoubles = content.held() && values.type == miDOUBLE && !order.swap && !v.single;
        if (keep && plainDoubles && keeping == Keep::doublesInPlace) {
            v.valuesAt = content.fileOffset(values.data);
        } else if (keep && plainDoubles) {
            // Doubles in this machine's order, in a stretch of the file that holds them all:
            // read straight into the values, with no piece between.
            v.values.resize(static_cast<std::size_t>(v.count));
            m.fetch(values.data, reinterpret_cast<std::uint8_t*>(v.values.data()), static_cast<std::size_t>(values.bytes));
            v.read = true;
        } else if (keep) {
            // The values as they arrive, so that memory follows what the file really holds;
            // room for all of them at once when the file is known to hold them.
            if (content.held()) v.values.reserve(static_cast<std::size_t>(v.count));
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

}  // namespace

// Every variable of a version 5 or 7 file, each checked to lie whole inside the file
// and read once (a compressed one inflated once); the values of those `wanted` asks for
// are kept.
std::vector<Variable> walkMat5(int fd, std::uint64_t fileSize, const Order& order, const Progress& progress,
                               const Wanted& wanted, Keep keeping) {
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
            v = parseMatrix(content, order, variables, wanted, keeping);
            advanced(8 + bytes);
        } else if (type == miCOMPRESSED) {
            advanced(8);
            InflatedContent content(fd, offset + 8, bytes, order, advanced);
            v = parseMatrix(content, order, variables, wanted, keeping);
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
// The chosen variables' values, read during the walk.
std::vector<std::optional<MatArray>> readMat5(int fd, std::uint64_t fileSize, const Order& order,
                                              const Progress& progress, const Wanted& wanted, const Chooser& choose,
                                              Keep keeping) {
    std::vector<Variable> variables = walkMat5(fd, fileSize, order, progress, wanted, keeping);
    const std::vector<const Variable*> chosen = choose(variables);
    std::vector<std::optional<MatArray>> arrays;
    for (const Variable* v : chosen) {
        if (v == nullptr) {
            arrays.emplace_back();
            continue;
        }
        Variable& taken = variables[static_cast<std::size_t>(v - variables.data())];
        if (taken.valuesAt) {
            arrays.push_back(MatArray{taken.dims, {}, taken.valuesAt});
            continue;
        }
        if (!taken.read || taken.values.size() != taken.count) {
            throw Damaged{"the variable " + taken.name + " could not be read"};
        }
        arrays.push_back(MatArray{taken.dims, std::move(taken.values), std::nullopt});
    }
    return arrays;
}

}  // namespace quorvex::files::mat
