#include "files/mat73_reader.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <hdf5.h>
#include <iostream>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::files::mat {

namespace {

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
        fits = fits && stored <= fileSize && *bytes <= (filters > 0 ? stored * deflateMostRatio : stored);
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
        MatArray array{v->dims, std::vector<double>(v->count, 0.0), std::nullopt};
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

// The child's side of readMat73Apart: reads the file and sends the outcome through `out`.
// Returns the child's exit status: 0 once the outcome is sent, 1 when it could not be.
int readInChild(int out, const std::string& path, std::uint64_t fileSize, const Chooser& choose) {
    Outcome kind = Outcome::read;
    std::string what;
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
        return sent ? 0 : 1;
    } catch (const Damaged& damage) {
        kind = Outcome::damaged;
        what = damage.what;
    } catch (const Refused& refusal) {
        kind = Outcome::refused;
        what = refusal.what;
    } catch (const FileError& error) {
        kind = Outcome::fileError;
        what = error.what();
    } catch (const std::bad_alloc&) {
        kind = Outcome::fileError;
        what = path + ": cannot be read: out of memory.";
    } catch (...) {
        return 1;
    }
    const auto byte = static_cast<std::uint8_t>(kind);
    writeAll(out, &byte, 1);
    writeU64(out, what.size());
    writeAll(out, what.data(), what.size());
    return 0;
}

}  // namespace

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
        // Every object of the child's own is gone when readInChild returns: _exit then
        // leaves nothing of it allocated (an exception caught, the arrays read).
        ::_exit(readInChild(ends[1], path, fileSize, choose));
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

}  // namespace quorvex::files::mat
