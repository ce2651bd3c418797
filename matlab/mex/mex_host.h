// The model's host inside MATLAB or GNU Octave, over the MEX API.
//
// Blocks come from mxCalloc and arrays from mxCreateNumericArray. The host keeps a list
// of every block and array the model holds, and gives back whatever is still on it when
// the call ends (its destructor): fail(), an interrupt and a failing called function
// unwind past the model without giving anything back, and the host releases it then.
// Where the host ends a call without unwinding (a longjmp), MATLAB and Octave still
// reclaim it, as it all lives in their memory lists.
// A HostArray* is the host's mxArray*, reinterpreted.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/host.h"

namespace quorvex {

// What the module holds, over every call in progress: the blocks and arrays its hosts
// have handed out and not yet been given back, and their size.
struct ModuleHoldings {
    std::size_t blocks = 0;
    std::size_t arrays = 0;
    std::size_t bytes = 0;
};
ModuleHoldings heldByModule();

// Whether the user has pressed Ctrl-C (Octave) or MATLAB holds a pending interrupt,
// without answering it: code that must first stop its own threads polls this.
bool mexInterruptPending();
// Answers a pending interrupt the host's way: Octave unwinds the call as its built-in
// loops do (a try/catch does not swallow it); MATLAB ends it with quorvex:interrupted.
// Returns when none is pending.
void mexAnswerInterrupt();

class MexHost final : public Host {
public:
    MexHost();
    ~MexHost() override;
    MexHost(const MexHost&) = delete;
    MexHost& operator=(const MexHost&) = delete;

    // The array leaves the host's care (an output handed to the caller).
    void handOver(HostArray* array);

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

private:
    struct Held {
        void* pointer;
        std::size_t bytes;
    };
    void keep(std::vector<Held>& list, void* pointer, std::size_t bytes);
    void letGo(std::vector<Held>& list, void* pointer);
    // Ends the call with quorvex:setup:missing unless the host finds the function.
    void requireOnPath(const std::string& functionName);

    std::vector<std::string> onPath_;  // the functions found so far in this call

    std::vector<Held> blocks_;
    std::vector<Held> arrays_;

    // The interrupt tests' probe (Octave only), off unless the environment variable
    // QUORVEX_MEX_TEST_DIR names a folder. The polls of checkInterrupt are counted from
    // the start of the call and again after each called function returns (its name is
    // the phase: "ffGn" the exponential stage, "resample" the power-law stage, "rand"
    // the spike generator). When the folder holds a file `pause` reading
    // "<phase> <poll>", that poll writes `paused` (what the module holds) and waits,
    // without answering an interrupt itself, until Octave has caught a signal; the
    // model's next poll must answer it. When the call ends, `ended` tells how
    // (unwound or returned), how many polls passed from the pause to the end, the polls
    // of each phase, and what the module still holds after the host has given its
    // share back.
    struct Probe {
        std::string folder;
        std::string pausePhase;
        long pausePoll = 0;
        std::string phase = "start";
        long polls = 0;             // polls in the current phase
        std::string phasePolls;     // "polls.<phase> <count>" lines of the phases before
        long pollsAfterPause = -1;  // -1: no pause yet
    };
    Probe probe_;
    bool probing_ = false;
};

}  // namespace quorvex
