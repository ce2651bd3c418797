/*
 * Sorts MAT files by their first 128 bytes, hands each to the reader for its version, and turns
 * what that reader refuses into a FileError naming the path. Array reads go through readChosen: a
 * Wanted predicate says during the walk which values to keep, and a Chooser then picks from the
 * variables found, so the two have to agree. Reads by name share readNamed, while the
 * single-vector read falls back to the lone numeric variable. The row-wise read passes a callback
 * that runs while the file is still open, since values left in the file can be fetched only then.
 */
#include "files/mat_drive.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "files/input_file.h"
#include "files/mat5_reader.h"
#include "files/mat73_reader.h"
#include "files/mat_file.h"
#include "files/mat_rows.h"

namespace quorvex::files {

namespace {

using mat::Chooser;
using mat::Damaged;
using mat::Keep;
using mat::dimsText;
using mat::FdCloser;
using mat::Order;
using mat::readAt;
using mat::Refused;
using mat::Variable;
using mat::Wanted;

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
            // Set to 1 rather than incremented, so that an exact match passes both count tests
            // below, even when it is not numeric; the last test then refuses it by its kind. With
            // numeric a, b and px, the count is 2 on reaching px and drops back to 1.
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
    // Here `chosen` is set, since a count of 1 comes only with a choice. A lone numeric variable
    // taken without a name match can still be complex, so it is checked here too.
    if (!chosen->numeric || chosen->complex) {
        throw FileError(path + ": the variable " + chosen->name + " is " +
                        (chosen->complex ? std::string("complex") : chosen->kind) + ", not a real numeric array.");
    }
    return *chosen;
}
// What is done with the arrays read while their file is still open (values left in
// it read then); it throws Damaged as the walk does.
using WhileOpen = std::function<void(int fd, std::vector<std::optional<MatArray>>& arrays)>;

// Reads the variables `choose` picks from the MAT file at `path`, after every check of
// the file itself; a version 5 or 7 file keeps the values `wanted` asks for as it is
// walked, as `keeping` says.
std::vector<std::optional<MatArray>> readChosen(const std::string& path, const Progress& progress,
                                                const Wanted& wanted, const Chooser& choose,
                                                Keep keeping = Keep::read, const WhileOpen& whileOpen = {}) {
    const InputFile input(path);
    const std::uint64_t fileSize = input.size();
    std::uint8_t header[128] = {};
    const std::size_t got = readAt(input.fd(), header, sizeof header, 0);
    // Compares only when enough bytes were read, so a short file fails the test cleanly. The
    // length comes from strlen, so a signature passed here must not contain a zero byte.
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
    // A version 7.3 MAT file starts with its text header and has the HDF5 signature after it, so
    // the signature at byte 0 means plain HDF5.
    if (startsWith("\x89HDF\r\n\x1a\n")) {
        throw FileError(path + ": is an HDF5 file but not a MAT file (Octave's -hdf5 format?); save the drive with "
                               "save('-v7', FILE, 'px').");
    }
    const bool little = got == 128 && header[126] == 'I' && header[127] == 'M';
    const bool big = got == 128 && header[126] == 'M' && header[127] == 'I';
    // The version's two bytes follow the file's own order: 00 01 before "IM" and 01 00 before "MI"
    // both give 0x0100. Without either mark the value means nothing, and the branches below do not
    // use it.
    const unsigned version = little ? header[124] | header[125] << 8 : header[124] << 8 | header[125];
    try {
        // The outer optional tells "no reader took this header" apart from an empty entry inside
        // the list, which stands for a variable that is not there.
        std::optional<std::vector<std::optional<MatArray>>> arrays;
        if ((little || big) && version == 0x0100) {
            // Bytes are swapped only when the file and the machine differ: a big-endian file on a
            // little-endian machine gives true != false, so swap is true.
            arrays = mat::readMat5(input.fd(), fileSize, Order{big != (std::endian::native == std::endian::big)},
                                   progress, wanted, choose, keeping);
        } else if ((little || big) && version == 0x0200) {
            // This reader gets the path instead of the open descriptor, and neither `wanted`,
            // `keeping` nor `progress`: `choose` alone decides what is read, and no progress is
            // reported from here.
            arrays = mat::readMat73Apart(path, fileSize, choose);
        }
        if (arrays) {
            // Runs inside the try block and while `input` is alive: the callback may still read
            // through the descriptor, and a Damaged it throws gets the same wording as one from
            // the walk.
            if (whileOpen) whileOpen(input.fd(), *arrays);
            return std::move(*arrays);
        }
    } catch (const Damaged& damage) {
        throw FileError(path + ": is a truncated or damaged MAT file: " + damage.what + ".");
    } catch (const Refused& refusal) {
        throw FileError(path + ": " + refusal.what + ".");
    }
    // Reached when no reader matched the header. A file of 100 bytes that begins with "MATLAB" is
    // reported as cut short; a full header with an unknown mark or version gets the other wording.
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
    // The order matters: the descriptor is tested before it is used, and the header bytes only
    // after all 128 have arrived. Version 7 files carry the same 0x0100 and pass as well.
    if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0 || readAt(fd.fd, header, sizeof header, 0) != sizeof header ||
        !(header[126] == 'I' && header[127] == 'M') || (header[124] | header[125] << 8) != 0x0100) {
        throw FileError(path + ": is not a MAT file of version 5 in this machine's byte order.");
    }
    std::vector<MatVariableSize> sizes;
    try {
        // Only files marked "IM", which are little-endian, get this far, so a swap is needed just
        // when the machine is big-endian.
        for (const Variable& v : mat::walkMat5(fd.fd, static_cast<std::uint64_t>(info.st_size),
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
    // The walk cannot know whether the name will still turn up, so the first numeric variable is
    // kept provisionally. With numeric a, px and b in that order, a and px are kept and b is not;
    // chooseVariable then takes px.
    const Wanted wanted = [&name](const Variable& v, const std::vector<Variable>& before) {
        return v.name == name || std::none_of(before.begin(), before.end(), [&name](const Variable& earlier) {
                   return earlier.name == name || earlier.numeric;
               });
    };
    std::vector<std::optional<MatArray>> arrays =
        readChosen(path, progress, wanted, [&path, &named](const std::vector<Variable>& variables) {
            return std::vector<const Variable*>{&chooseVariable(path, variables, named)};
        });
    // Dereferencing without a test relies on the chooser above, which returns exactly one pointer
    // and never a null one, because chooseVariable throws when it cannot choose.
    MatArray& drive = *arrays.front();
    // One drive (or sound): a row or a column. A matrix of several rows is a population's drives.
    const std::string what = named.what;                 // "the drive"
    // `what` must contain a space: without one, find returns npos and substr throws
    // std::out_of_range.
    const std::string one = "a" + what.substr(what.find(' '));  // "a drive"
    // Counts the sides longer than 1: a 1 x 1000 row gives 1, a 3 x 1000 matrix gives 2, and a 1 x
    // 1 value gives 0 and passes as a vector.
    const std::size_t longSides = static_cast<std::size_t>(
        std::count_if(drive.dims.begin(), drive.dims.end(), [](std::uint64_t d) { return d > 1; }));
    // Tested before the long sides, so that 1 x 1 x 1000 is refused even though only one of its
    // sides is long.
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
    // `drive` is a reference into `arrays`, so without the move all the samples would be copied.
    return std::move(drive.values);
}

namespace {

// The variables of those names, each checked to be a real numeric array where it is there.
std::vector<std::optional<MatArray>> readNamed(const std::string& path, const std::vector<std::string>& names,
                                               const Progress& progress, Keep keeping = Keep::read,
                                               const WhileOpen& whileOpen = {}) {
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
            // A missing name gets a null entry instead of being skipped, so that results stay in
            // step with `names` and callers can go by position.
            chosen.push_back(found == variables.end() ? nullptr : &*found);
        }
        return chosen;
    }, keeping, whileOpen);
}

}  // namespace

std::vector<std::optional<MatArray>> readMatArrays(const std::string& path, const std::vector<std::string>& names,
                                                   const Progress& progress) {
    return readNamed(path, names, progress);
}

// `names` must hold at least one name, because the callback takes the front entry unconditionally.
// The callback fills `read.rows` through its capture before `read.arrays` is assigned from the
// return value.
MatRowsRead readMatRows(const std::string& path, const std::vector<std::string>& names, std::size_t threads,
                        const Progress& progress) {
    MatRowsRead read;
    read.arrays = readNamed(path, names, progress, Keep::doublesInPlace,
                            [&](int fd, std::vector<std::optional<MatArray>>& arrays) {
                                // The others, and a first one that is no matrix, read as readMatArrays reads them.
                                std::optional<MatArray>& first = arrays.front();
                                // Both sides must be nonzero, because layOutRows divides by a size
                                // made from the row count and limits its number of parts to the
                                // column count.
                                const bool matrix = first && first->dims.size() == 2 &&
                                                    first->dims[0] != 0 && first->dims[1] != 0;
                                for (std::optional<MatArray>& array : arrays) {
                                    // Values left in the file are fetched now, before the
                                    // descriptor goes. A first matrix is passed over because
                                    // layOutRows reads it directly, sparing a second copy in
                                    // memory.
                                    if (array && array->valuesAt && !(matrix && &array == &first)) {
                                        mat::readInPlace(fd, *array);
                                    }
                                }
                                if (!matrix) return;
                                // A column vector is one row, in stored order.
                                const bool column = first->dims[1] == 1;
                                // A 1000 x 1 column becomes 1 row of 1000, while 3 x 1000 stays 3
                                // rows of 1000.
                                const auto rows = static_cast<std::size_t>(column ? 1 : first->dims[0]);
                                const auto columns = static_cast<std::size_t>(column ? first->dims[0] : first->dims[1]);
                                read.rows = mat::layOutRows(fd, first->valuesAt, first->values, rows, columns, threads);
                                // Swapping with an empty vector gives the memory back, which
                                // clear() need not do. This and the reset come after layOutRows,
                                // which takes its input from one of the two.
                                std::vector<double>().swap(first->values);
                                first->valuesAt.reset();
                            });
    if (progress) progress(1.0);
    return read;
}

}  // namespace quorvex::files
