// The name-value calls of quorvex_population and quorvex_ihc: reading each argument
// with a refusal that names it, and ending the call with that refusal only once every
// C++ object of the call is gone.
//
// A refusal's identifier is "<prefix>:<argument>" (quorvex:population:binSamples, say)
// and its message names the argument and says what it must be.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matlab/mex/mex_host.h"
#include "mex.h"

namespace quorvex::mex {

struct Refusal {
    std::string identifier;
    std::string message;  // without a trailing newline
};

[[noreturn]] void refuse(std::string identifier, std::string message);

// A number as a message shows it (15 significant digits at most, no trailing zeros).
std::string shown(double value);

// What an argument is called in messages and under which identifier it is refused.
struct ArgumentName {
    std::string_view prefix;  // "quorvex:population"
    std::string_view name;    // "binSamples"
    std::string identifier() const;
};

// A real double array that is full (not sparse), of two dimensions.
bool isRealDoubleMatrix(const mxArray* value);
// One real number (double, single or integer class; not logical, char, complex, sparse).
double realScalar(const mxArray* value, const ArgumentName& name, std::string_view meaning);
// A whole number from low to high, given as one real number.
std::uint64_t wholeNumber(const mxArray* value, const ArgumentName& name, std::uint64_t low, std::uint64_t high,
                          std::string_view meaning);
// true or false, given as a logical or real scalar that is 0 or 1.
bool trueOrFalse(const mxArray* value, const ArgumentName& name);
// A character row.
std::string text(const mxArray* value, const ArgumentName& name, std::string_view meaning);
// A non-empty real double vector (a row or a column).
std::span<const double> realVector(const mxArray* value, const ArgumentName& name, std::string_view meaning);

// CFs in Hz: a non-empty real double vector of values from 80 to 40000 (a refusal names
// the first one that is not, with its position).
std::span<const double> cfList(const mxArray* value, const ArgumentName& name, std::string_view meaning);

// The name-value pairs from prhs[first] on: a known name (matched whatever its case)
// with its value, in the order given. A name given twice, an unknown one, a name that
// is not text, or a name without a value is refused under "<prefix>:options". (The host
// puts the function's name in front of every MEX error, so messages do not.)
struct NamedValue {
    std::string_view name;  // as in `known`
    const mxArray* value;
};
std::vector<NamedValue> namedValues(std::string_view prefix, int nrhs,
                                    const mxArray* prhs[], int first, std::span<const std::string_view> known);

// The argument a refusal of the model's, the engine's or the front end's is about, from
// its identifier "quorvex:<input>:<reason>", by the names of the MEX calls: px is the
// drives, cf the cfs; every other input keeps its name.
std::string refusedArgument(std::string_view identifier);
// The message without its trailing newlines (the host ends the line itself).
std::string withoutNewline(std::string text);

// A copy of text in the host's memory, which the host frees when the call ends however
// it ends (mexErrMsgIdAndTxt does not return).
char* hostCopy(std::string_view text);

// Runs call(); a Refusal (or running out of memory, "<prefix>:outOfMemory") it throws
// ends the MEX call with mexErrMsgIdAndTxt once every C++ object of call() is gone: only
// the two texts in the host's memory are left when the host's error unwinds the call.
template <typename Call>
void runRefusing(std::string_view prefix, Call&& call) {
    const char* identifier = nullptr;
    const char* message = nullptr;
    try {
        call();
    } catch (const Refusal& refusal) {
        identifier = hostCopy(refusal.identifier);
        message = hostCopy(refusal.message);
    } catch (const std::bad_alloc&) {
        identifier = hostCopy(std::string(prefix) + ":outOfMemory");
        message = hostCopy("out of memory.");
    }
    if (message != nullptr) {
        mexErrMsgIdAndTxt(identifier, "%s", message);
    }
}

// A MEX call whose work may be stopped by Ctrl-C: call() returns true when it stopped
// for one. Its refusals end the call as runRefusing's do; a stop is answered once every
// C++ object of call() is gone, the host's way (Octave unwinds as for its own loops;
// MATLAB ends the call with quorvex:interrupted).
template <typename Call>
void runInterruptible(std::string_view prefix, Call&& call) {
    bool interrupted = false;
    runRefusing(prefix, [&] { interrupted = call(); });
    if (interrupted) {
        mexAnswerInterrupt();
        // Reached only where the host keeps no pending interrupt to answer.
        mexErrMsgIdAndTxt(interruptedIdentifier.data(), "%s", interruptedMessage.data());
    }
}

}  // namespace quorvex::mex
