// The model's only door to its host.
//
// Everything the fibre model needs from the program it runs in goes through a Host:
// zero-filled working blocks, 1 x n real double arrays, text output, warnings, the
// error call that ends the call, the question whether the call is to stop, and the
// three functions it calls by name ("ffGn", "resample", "rand"). Three hosts stand
// behind this interface: the MEX host (MATLAB's and Octave's API), the native host
// (everything in-process) and the test host.
//
// No host result needs to be tested by the caller: every operation either succeeds
// or ends the call through fail(), which never returns.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace quorvex {

// The most samples of the model's own work between two calls of Host::checkInterrupt
// in its long loops: a few hundred microseconds of the slowest of them, a cost that
// does not show.
inline constexpr std::size_t interruptPollSamples = 4096;

// The identifier of a call ended by an interrupt (where the host has no interrupt of
// its own to raise).
inline constexpr std::string_view interruptedIdentifier = "quorvex:interrupted";
inline constexpr std::string_view interruptedMessage = "run interrupted.\n";

// An array owned by the host. The model only ever holds pointers to it and hands them
// back to the host that made them.
struct HostArray;

class Host {
public:
    virtual ~Host() = default;

    // A block of `count` doubles, every value 0.0. A count of 0 gives a valid block
    // that may not be read.
    virtual double* allocateBlock(std::size_t count) = 0;
    virtual void releaseBlock(double* block) = 0;

    // A real double array of 1 row and `columns` columns, every value 0.0.
    virtual HostArray* createRow(std::size_t columns) = 0;
    virtual void destroyArray(HostArray* array) = 0;

    // The array's real double data, first value first.
    virtual double* data(HostArray* array) = 0;
    // The number of stored values (rows x columns).
    virtual std::size_t length(HostArray* array) = 0;
    // True when the array holds real, dense doubles (not single, integer, logical,
    // char, complex or sparse). Results of called functions are checked with it.
    virtual bool isRealDouble(HostArray* array) = 0;

    // Writes text to the host's output as it stands (no formatting is applied).
    virtual void print(std::string_view text) = 0;

    // Shows `message` and ends the call. Never returns. `identifier` names the error
    // in the MATLAB style, "quorvex:<argument>:<reason>", so that a caller can tell one
    // error from another without reading the text.
    [[noreturn]] virtual void fail(std::string_view identifier, std::string_view message) = 0;

    // Shows a warning, `identifier` as for fail, and goes on.
    virtual void warn(std::string_view identifier, std::string_view message) = 0;

    // Ends the call when the host has been asked to stop it (Ctrl-C in MATLAB or
    // Octave, a stop request to the native host), through the host's own interrupt
    // where it has one and through fail(interruptedIdentifier, ...) otherwise; returns
    // when no stop is pending. The model calls it between its stages and at least every
    // interruptPollSamples samples of its long loops.
    virtual void checkInterrupt() = 0;

    // Calls the host function `name` with the given arguments for one result, which
    // the caller owns and destroys. A failure inside the function ends the call.
    virtual HostArray* call(std::string_view name, std::initializer_list<HostArray*> arguments) = 0;
};

}  // namespace quorvex
