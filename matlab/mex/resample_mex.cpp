// resample for GNU Octave: MATLAB's default resample design, from the native converter.
//
//   y = resample(x, p, q)
//   y = resample(x, p, q, n)
//   y = resample(x, p, q, n, beta)
//
// x is a real double vector or matrix; a matrix's columns are resampled independently
// with one filter, a row gives a row and a column a column (a scalar counts as a row).
// p and q are whole numbers, reduced by their gcd; the filter is the ideal low-pass of
// 2 * n * max(p, q) + 1 taps (n = 10 unless given) times a Kaiser window (beta = 5
// unless given), scaled to a DC gain of p; y has ceil(rows * p / q) rows. The
// computation is native/resample.cpp's, the converter of the native host.
//
// Every other call form is refused with an error naming what is not supported, so that
// the result never silently differs from what the caller asked for. Identifiers are
// quorvex:resample:<what>.
#include <mex.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "native/resample.h"

namespace {

using quorvex::native::ResampleArgumentError;
using quorvex::native::ResampleDesign;
using quorvex::native::ResampleRatio;

// A refused call: the last part of its identifier and its message.
struct Refusal {
    std::string what;
    std::string message;
};

[[noreturn]] void refuse(const std::string& what, const std::string& message) { throw Refusal{what, message}; }

// A copy of text in the host's memory, which the host frees when the call ends however
// it ends (mexErrMsgIdAndTxt does not return).
char* hostCopy(const std::string& text) {
    char* copy = static_cast<char*>(mxCalloc(text.size() + 1, 1));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

// The value of a real double scalar argument, or a refusal naming it. (Text, cells and
// structs have been refused as call forms before.)
double scalarArgument(const mxArray* argument, const char* name, const char* meaning) {
    if (!mxIsDouble(argument) || mxIsComplex(argument) || mxIsSparse(argument) ||
        mxGetNumberOfElements(argument) != 1) {
        const bool timeVector = std::string(name) == "p" && mxGetNumberOfElements(argument) > 1;
        refuse(name, std::string(name) + " (" + meaning + ") must be a real double scalar" +
                         (timeVector ? "; the time-vector forms resample(x, tx, ...) are not supported." : "."));
    }
    return mxGetScalar(argument);
}

// ResampleArgumentError's text without its "resample: " (Octave puts the function's
// name in front of every MEX error).
std::string withoutPrefix(const std::string& message) {
    const std::string prefix = "resample: ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

void resampleCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nlhs > 1) {
        refuse("outputs", "[y, b] = resample(...), the filter as a second output, is not supported; ask for y only.");
    }
    if (nrhs < 3) {
        refuse("callForm", "resample(x, tx), resample(x, tx, fs) and the other time-vector forms are not "
                           "supported; call resample(x, p, q[, n[, beta]]).");
    }
    if (nrhs > 5) {
        refuse("callForm", "resample takes at most 5 arguments here: resample(x, p, q, n, beta); named "
                           "options and time-vector forms are not supported.");
    }
    const mxArray* x = prhs[0];
    if (mxIsSparse(x)) {
        refuse("x", "a sparse x is not supported; x must be a full real double vector or matrix.");
    }
    if (mxIsComplex(x)) {
        refuse("x", "a complex x is not supported; x must be a real double vector or matrix.");
    }
    if (!mxIsDouble(x)) {
        refuse("x", std::string("x of class ") + mxGetClassName(x) +
                        " is not supported; x must be a real double vector or matrix.");
    }
    if (mxGetNumberOfDimensions(x) != 2) {
        refuse("x", "an x of more than two dimensions is not supported; x must be a vector or a matrix.");
    }
    if (mxIsEmpty(x)) {
        refuse("x", "an empty x is not supported; x must hold at least one value.");
    }
    if (nrhs >= 4 && !mxIsChar(prhs[3]) && !mxIsCell(prhs[3]) && !mxIsStruct(prhs[3]) &&
        mxGetNumberOfElements(prhs[3]) != 1) {
        refuse("filterVector", "a filter vector as the 4th argument, resample(x, p, q, b), is not supported; "
                               "the 4th argument must be the half-length factor n (a scalar).");
    }
    for (int i = 1; i < nrhs; ++i) {
        if (mxIsChar(prhs[i]) || mxIsCell(prhs[i]) || mxIsStruct(prhs[i])) {
            refuse("callForm", "the time-vector forms and named options (for example 'linear', 'spline') "
                               "are not supported; call resample(x, p, q[, n[, beta]]).");
        }
    }
    const double p = scalarArgument(prhs[1], "p", "the upsampling factor");
    const double q = scalarArgument(prhs[2], "q", "the downsampling factor");
    const double n = nrhs >= 4 ? scalarArgument(prhs[3], "n", "the filter's half-length factor")
                               : static_cast<double>(quorvex::native::resampleHalfLengthFactor);
    const double beta = nrhs >= 5 ? scalarArgument(prhs[4], "beta", "the Kaiser window's beta")
                                  : quorvex::native::resampleKaiserBeta;

    try {
        const ResampleRatio ratio = quorvex::native::resampleRatio(p, q);
        const ResampleDesign design = quorvex::native::resampleDesign(n, beta);
        const std::size_t rows = mxGetM(x);
        const std::size_t columns = mxGetN(x);
        // A row is one signal along its columns; anything else is resampled down its columns.
        const bool isRow = rows == 1;
        const std::size_t signalLength = isRow ? columns : rows;
        const std::size_t signals = isRow ? 1 : columns;
        const std::size_t outputLength = quorvex::native::resampleLength(signalLength, ratio);
        const std::vector<double> taps = quorvex::native::resampleFilter(ratio.p, ratio.q, design);

        mxArray* y = isRow ? mxCreateDoubleMatrix(1, outputLength, mxREAL)
                           : mxCreateDoubleMatrix(outputLength, columns, mxREAL);
        const double* in = mxGetPr(x);
        double* out = mxGetPr(y);
        for (std::size_t s = 0; s < signals; ++s) {
            quorvex::native::resampleWithFilter(std::span<const double>(in + s * signalLength, signalLength), ratio,
                                                taps, std::span<double>(out + s * outputLength, outputLength));
        }
        plhs[0] = y;
    } catch (const ResampleArgumentError& error) {
        refuse(error.argument(), withoutPrefix(error.what()));
    } catch (const std::bad_alloc&) {
        refuse("outOfMemory", "out of memory.");
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // The error is raised here, once every C++ object of the call is gone but the two
    // texts in the host's memory.
    const char* id = nullptr;
    const char* message = nullptr;
    try {
        resampleCall(nlhs, plhs, nrhs, prhs);
    } catch (const Refusal& refusal) {
        id = hostCopy("quorvex:resample:" + refusal.what);
        message = hostCopy(refusal.message);
    } catch (const std::exception& error) {
        id = hostCopy("quorvex:resample:internal");
        message = hostCopy(std::string("internal error: ") + error.what());
    }
    if (message != nullptr) {
        mexErrMsgIdAndTxt(id, "%s", message);
    }
}
