#include "matlab/mex/mex_host.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mex.h"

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

void MexHost::fail(std::string_view message) {
    // The NUL-terminated copy lives in the host's memory: mexErrMsgTxt does not return,
    // and the host frees what mxCalloc gave when the call ends, however it unwinds.
    char* text = static_cast<char*>(mxCalloc(message.size() + 1, 1));
    std::memcpy(text, message.data(), message.size());
    mexErrMsgTxt(text);
    std::abort();  // not reached: mexErrMsgTxt ends the call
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
        fail(functionName + " failed.\n");
    }
    return fromMx(result);
}

}  // namespace quorvex
