/*
 * Turns the raw mxArray inputs of a MEX call into C++ values, or refuses them. Each reader tests
 * class, shape and range before it touches the data, and a failed test throws a Refusal through
 * refuse, so the stack unwinds before the host's own error is raised. The stricter readers build
 * on the looser ones: wholeNumber on realScalar, cfList on realVector. The vector readers and
 * namedValues hand back views and pointers into the caller's arrays, not copies, so their results
 * must not outlive the call's inputs.
 */
#include "matlab/mex/mex_arguments.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvex::mex {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads b for the full length of a. The casts
    // matter: std::tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string shown(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char text[64];
    // Finite values only get here; the longest %.15g text is far shorter than 64 characters.
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

void refuse(std::string identifier, std::string message) { throw Refusal{std::move(identifier), std::move(message)}; }

std::string ArgumentName::identifier() const { return std::string(prefix) + ":" + std::string(name); }

std::string refusedArgument(std::string_view identifier) {
    // Takes what lies between the first and last colon: "quorvex:cf:range" has them at 7 and 10,
    // so substr(8, 2) gives "cf", which becomes "cfs". With one colon or none there is no middle
    // part and the whole identifier is kept.
    const std::size_t first = identifier.find(':'), last = identifier.rfind(':');
    const std::string_view argument =
        first == std::string_view::npos || last <= first ? identifier : identifier.substr(first + 1, last - first - 1);
    if (argument == "px") return "drives";
    if (argument == "cf") return "cfs";
    return std::string(argument);
}

std::string withoutNewline(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

char* hostCopy(std::string_view text) {
    // mxCalloc zero-fills, so the extra byte is already the terminator that memcpy does not write.
    char* copy = static_cast<char*>(mxCalloc(text.size() + 1, 1));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

bool isRealDoubleMatrix(const mxArray* value) {
    return mxIsDouble(value) && !mxIsComplex(value) && !mxIsSparse(value) && mxGetNumberOfDimensions(value) == 2;
}

double realScalar(const mxArray* value, const ArgumentName& name, std::string_view meaning) {
    if (!mxIsNumeric(value) || mxIsComplex(value) || mxIsSparse(value) || mxGetNumberOfElements(value) != 1) {
        refuse(name.identifier(), std::string(name.name) + " must be one real number: " + std::string(meaning) + ".");
    }
    // Converts any numeric class to double. NaN and infinities pass, so a caller that needs a
    // range must test for it.
    return mxGetScalar(value);
}

std::uint64_t wholeNumber(const mxArray* value, const ArgumentName& name, std::uint64_t low, std::uint64_t high,
                          std::string_view meaning) {
    const double number = realScalar(value, name, meaning);
    // The range test is negated so that NaN, which fails every comparison, is refused too. It must
    // come before the cast below, which is undefined for values that do not fit.
    if (!(number >= static_cast<double>(low) && number <= static_cast<double>(high)) || number != std::floor(number)) {
        refuse(name.identifier(), std::string(name.name) + " must be a whole number from " + std::to_string(low) +
                                      " to " + std::to_string(high) + " (" + std::string(meaning) + "), not " +
                                      shown(number) + ".");
    }
    return static_cast<std::uint64_t>(number);
}

bool trueOrFalse(const mxArray* value, const ArgumentName& name) {
    const bool scalar = mxGetNumberOfElements(value) == 1 && !mxIsComplex(value) && !mxIsSparse(value);
    // -1 marks anything that is not a real scalar, so one test below refuses it along with 2, 0.5
    // or NaN.
    const double number = scalar && (mxIsLogical(value) || mxIsNumeric(value)) ? mxGetScalar(value) : -1;
    if (number != 0 && number != 1) {
        refuse(name.identifier(), std::string(name.name) + " must be true or false.");
    }
    return number == 1;
}

std::string text(const mxArray* value, const ArgumentName& name, std::string_view meaning) {
    // Only more than one row is refused, so an empty char array passes and reads as an empty
    // string.
    if (!mxIsChar(value) || mxGetM(value) > 1 || mxGetNumberOfDimensions(value) != 2) {
        refuse(name.identifier(), std::string(name.name) + " must be text: " + std::string(meaning) + ".");
    }
    char* chars = mxArrayToString(value);
    std::string result = chars != nullptr ? chars : "";
    mxFree(chars);
    return result;
}

std::span<const double> realVector(const mxArray* value, const ArgumentName& name, std::string_view meaning) {
    if (!isRealDoubleMatrix(value) || mxIsEmpty(value) || (mxGetM(value) != 1 && mxGetN(value) != 1)) {
        refuse(name.identifier(),
               std::string(name.name) + " must be a non-empty real double vector: " + std::string(meaning) + ".");
    }
    // A view of the host's own data, valid only while the array lives.
    return {mxGetPr(value), mxGetNumberOfElements(value)};
}

std::span<const double> cfList(const mxArray* value, const ArgumentName& name, std::string_view meaning) {
    const std::span<const double> cfs = realVector(value, name, meaning);
    for (std::size_t i = 0; i < cfs.size(); ++i) {
        // Written as a negation so that NaN is refused; the position shown counts from 1, as in
        // MATLAB.
        if (!(cfs[i] >= 80 && cfs[i] <= 40000)) {
            refuse(name.identifier(), std::string(name.name) + "(" + std::to_string(i + 1) + ") is " + shown(cfs[i]) +
                                          " Hz: every CF must be from 80 Hz to 40 kHz.");
        }
    }
    return cfs;
}

std::vector<NamedValue> namedValues(std::string_view prefix, int nrhs,
                                    const mxArray* prhs[], int first, std::span<const std::string_view> known) {
    const std::string identifier = std::string(prefix) + ":options";
    std::string names;
    for (const std::string_view k : known) names += std::string(names.empty() ? "'" : ", '") + std::string(k) + "'";
    std::vector<NamedValue> pairs;
    for (int i = first; i < nrhs; i += 2) {
        const std::string position = "input " + std::to_string(i + 1);
        if (!mxIsChar(prhs[i]) || mxGetM(prhs[i]) > 1) {
            refuse(identifier, position +
                                   " must be an option's name (text) followed by its value; the names are " + names +
                                   ".");
        }
        char* chars = mxArrayToString(prhs[i]);
        const std::string given = chars != nullptr ? chars : "";
        mxFree(chars);
        // Matching ignores case, but the pair stores the spelling from known, so 'LEVELDB' after
        // 'levelDb' is caught below as a repeat.
        const auto match = std::find_if(known.begin(), known.end(), [&](std::string_view k) { return sameName(k, given); });
        if (match == known.end()) {
            refuse(identifier, "'" + given + "' (" + position +
                                   ") is not an option; the names are " + names + ".");
        }
        if (i + 1 >= nrhs) {
            refuse(identifier, "the option '" + std::string(*match) + "' has no value.");
        }
        if (std::any_of(pairs.begin(), pairs.end(), [&](const NamedValue& p) { return p.name == *match; })) {
            refuse(identifier, "the option '" + std::string(*match) + "' is given twice.");
        }
        // The name views the caller's known list, not the local string given, which dies with this
        // pass of the loop.
        pairs.push_back(NamedValue{*match, prhs[i + 1]});
    }
    return pairs;
}

}  // namespace quorvex::mex
