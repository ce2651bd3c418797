#include "matlab/mex/mex_host.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mex.h"

#if defined(HAVE_OCTAVE)
// Octave's own interrupt: octave_quit() answers a pending Ctrl-C by unwinding the call
// the way Octave's built-in loops do, so that Octave shows its usual interrupt and a
// try/catch does not swallow it. Octave's mex.h defines HAVE_OCTAVE.
#include <octave/quit.h>
#elif defined(__GNUC__) && defined(__ELF__)
// MATLAB's interrupt query, from its utility library. It is not part of the documented
// MEX API, so it is declared weak: where the process holds no such symbol its address
// is null and the module simply does not answer Ctrl-C in its own work.
extern "C" bool utIsInterruptPending() __attribute__((weak));
#endif

namespace quorvex {

namespace {

mxArray* toMx(HostArray* array) { return reinterpret_cast<mxArray*>(array); }
HostArray* fromMx(mxArray* array) { return reinterpret_cast<HostArray*>(array); }

}  // namespace

double* MexHost::allocateBlock(std::size_t count) {
    // mxCalloc may answer a request for nothing with a null pointer; a block of 0 values
    // must still be a valid pointer, so at least one value is asked for. The host ends
    // the call itself when memory runs out.
    return static_cast<double*>(mxCalloc(std::max<std::size_t>(count, 1), sizeof(double)));
}

void MexHost::releaseBlock(double* block) { mxFree(block); }

HostArray* MexHost::createRow(std::size_t columns) {
    const mwSize dims[2] = {1, static_cast<mwSize>(columns)};
    return fromMx(mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL));
}

void MexHost::destroyArray(HostArray* array) {
    if (array != nullptr) {
        mxDestroyArray(toMx(array));
    }
}

double* MexHost::data(HostArray* array) { return mxGetPr(toMx(array)); }

std::size_t MexHost::length(HostArray* array) { return mxGetNumberOfElements(toMx(array)); }

bool MexHost::isRealDouble(HostArray* array) {
    const mxArray* a = toMx(array);
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

void MexHost::print(std::string_view text) {
    // Written piecewise so that text of any length, with no terminating NUL, goes out
    // as it stands; "%.*s" keeps a '%' in the text from being read as a format.
    while (!text.empty()) {
        const std::size_t piece = std::min<std::size_t>(text.size(), INT_MAX);
        mexPrintf("%.*s", static_cast<int>(piece), text.data());
        text.remove_prefix(piece);
    }
}

namespace {

// A NUL-terminated copy in the host's memory: the error call does not return, and the
// host frees what mxCalloc gave when the call ends, however it unwinds.
char* hostText(std::string_view text) {
    char* copy = static_cast<char*>(mxCalloc(text.size() + 1, 1));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

}  // namespace

void MexHost::fail(std::string_view identifier, std::string_view message) {
    char* id = hostText(identifier);
    char* text = hostText(message);
    // "%s" keeps a '%' in the message from being read as a format.
    mexErrMsgIdAndTxt(id, "%s", text);
    std::abort();  // not reached: mexErrMsgIdAndTxt ends the call
}

void MexHost::warn(std::string_view identifier, std::string_view message) {
    char* id = hostText(identifier);
    char* text = hostText(message);
    mexWarnMsgIdAndTxt(id, "%s", text);
    mxFree(text);
    mxFree(id);
}

void MexHost::checkInterrupt() {
#if defined(HAVE_OCTAVE)
    octave_quit();
#elif defined(__GNUC__) && defined(__ELF__)
    if (utIsInterruptPending != nullptr && utIsInterruptPending()) {
        fail(interruptedIdentifier, interruptedMessage);
    }
#endif
}

HostArray* MexHost::call(std::string_view name, std::initializer_list<HostArray*> arguments) {
    const std::string functionName(name);
    auto** argv = static_cast<mxArray**>(mxCalloc(std::max<std::size_t>(arguments.size(), 1), sizeof(mxArray*)));
    std::size_t i = 0;
    for (HostArray* argument : arguments) {
        argv[i++] = toMx(argument);
    }
    mxArray* result = nullptr;
    // An error inside the function ends this call too (the host does not trap it), so a
    // status other than 0 is only seen if some caller has set the trap flag.
    const int status =
        mexCallMATLAB(1, &result, static_cast<int>(arguments.size()), argv, functionName.c_str());
    mxFree(argv);
    if (status != 0) {
        fail("quorvex:" + functionName + ":failed", functionName + " failed.\n");
    }
    return fromMx(result);
}

}  // namespace quorvex
