// The model's host inside MATLAB or GNU Octave, over the MEX API.
//
// Blocks come from mxCalloc and arrays from mxCreateNumericArray, so the host itself
// reclaims everything the model holds when a call ends in an error: fail() and a failing
// called function unwind past the model without giving anything back, and that is safe
// only because nothing the model holds lives outside the host's own memory lists.
// A HostArray* is the host's mxArray*, reinterpreted.
#pragma once

#include "host/host.h"

namespace quorvex {

class MexHost final : public Host {
public:
    double* allocateBlock(std::size_t count) override;
    void releaseBlock(double* block) override;
    HostArray* createRow(std::size_t columns) override;
    void destroyArray(HostArray* array) override;
    double* data(HostArray* array) override;
    std::size_t length(HostArray* array) override;
    bool isRealDouble(HostArray* array) override;
    void print(std::string_view text) override;
    [[noreturn]] void fail(std::string_view identifier, std::string_view message) override;
    void warn(std::string_view identifier, std::string_view message) override;
    // Octave: its own interrupt (octave_quit). MATLAB: utIsInterruptPending, where the
    // process has it, then fail(interruptedIdentifier, ...).
    void checkInterrupt() override;
    HostArray* call(std::string_view name, std::initializer_list<HostArray*> arguments) override;
};

}  // namespace quorvex
