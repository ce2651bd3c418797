#include "matlab/mex/mex_host.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "mex.h"

#if defined(HAVE_OCTAVE)
// Octave's own interrupt: octave_quit() answers a pending Ctrl-C by unwinding the call
// the way Octave's built-in loops do, so that Octave shows its usual interrupt and a
// try/catch does not swallow it. Octave's mex.h defines HAVE_OCTAVE.
#include <octave/quit.h>
#include <time.h>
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

// The module's holdings over all calls in progress (a MEX module runs on MATLAB's or
// Octave's one interpreter thread).
ModuleHoldings holdings;

std::size_t arrayBytes(const mxArray* array) { return mxGetNumberOfElements(array) * mxGetElementSize(array); }

#if defined(HAVE_OCTAVE)
// The probe's files are written whole: a temporary name, then a rename.
void writeProbeFile(const std::string& folder, const char* name, const std::string& text) {
    const std::string path = folder + "/" + name;
    const std::string temporary = path + ".partial";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) == 0 && written) {
        std::rename(temporary.c_str(), path.c_str());
    }
}

std::string holdingsText() {
    return "blocks " + std::to_string(holdings.blocks) + "\narrays " + std::to_string(holdings.arrays) + "\nbytes " +
           std::to_string(holdings.bytes) + "\n";
}
#endif

}  // namespace

ModuleHoldings heldByModule() { return holdings; }

MexHost::MexHost() {
#if defined(HAVE_OCTAVE)
    const char* folder = std::getenv("QUORVEX_MEX_TEST_DIR");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    probing_ = true;
    probe_.folder = folder;
    if (std::FILE* file = std::fopen((probe_.folder + "/pause").c_str(), "r")) {
        char phase[32] = {};
        long poll = 0;
        if (std::fscanf(file, "%31s %ld", phase, &poll) == 2 && poll > 0) {
            probe_.pausePhase = phase;
            probe_.pausePoll = poll;
        }
        std::fclose(file);
    }
#endif
}

MexHost::~MexHost() {
    // What the call still holds when it unwinds (or what a caller forgot) goes back now.
    for (const Held& block : blocks_) {
        mxFree(block.pointer);
        holdings.blocks -= 1;
        holdings.bytes -= block.bytes;
    }
    for (const Held& array : arrays_) {
        mxDestroyArray(static_cast<mxArray*>(array.pointer));
        holdings.arrays -= 1;
        holdings.bytes -= array.bytes;
    }
#if defined(HAVE_OCTAVE)
    if (probing_) {
        try {
            writeProbeFile(probe_.folder, "ended",
                           std::string("unwound ") + (std::uncaught_exceptions() > 0 ? "1" : "0") +
                               "\npollsAfterPause " + std::to_string(probe_.pollsAfterPause) + "\n" + probe_.phasePolls +
                               "polls." + probe_.phase + " " + std::to_string(probe_.polls) + "\n" + holdingsText());
        } catch (...) {
            // A probe that cannot report leaves its file missing, which the test sees.
        }
    }
#endif
}

void MexHost::keep(std::vector<Held>& list, void* pointer, std::size_t bytes) {
    list.push_back({pointer, bytes});
    (&list == &blocks_ ? holdings.blocks : holdings.arrays) += 1;
    holdings.bytes += bytes;
}

void MexHost::letGo(std::vector<Held>& list, void* pointer) {
    const auto at = std::find_if(list.begin(), list.end(), [pointer](const Held& h) { return h.pointer == pointer; });
    if (at == list.end()) {
        return;
    }
    (&list == &blocks_ ? holdings.blocks : holdings.arrays) -= 1;
    holdings.bytes -= at->bytes;
    *at = list.back();
    list.pop_back();
}

void MexHost::handOver(HostArray* array) { letGo(arrays_, array); }

double* MexHost::allocateBlock(std::size_t count) {
    // mxCalloc may answer a request for nothing with a null pointer; a block of 0 values
    // must still be a valid pointer, so at least one value is asked for. The host ends
    // the call itself when memory runs out.
    const std::size_t values = std::max<std::size_t>(count, 1);
    auto* block = static_cast<double*>(mxCalloc(values, sizeof(double)));
    keep(blocks_, block, values * sizeof(double));
    return block;
}

void MexHost::releaseBlock(double* block) {
    letGo(blocks_, block);
    mxFree(block);
}

HostArray* MexHost::createRow(std::size_t columns) {
    const mwSize dims[2] = {1, static_cast<mwSize>(columns)};
    mxArray* array = mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
    keep(arrays_, array, arrayBytes(array));
    return fromMx(array);
}

void MexHost::destroyArray(HostArray* array) {
    if (array != nullptr) {
        letGo(arrays_, array);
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

bool mexInterruptPending() {
#if defined(HAVE_OCTAVE)
    // Read only: octave_quit() below clears them when it answers. Octave catches other
    // signals too (SIGCHLD when a child it started, by system() say, has ended), which
    // set octave_signal_caught alone: only an interrupt is a stop.
    return octave_signal_caught != 0 && octave_interrupt_state > 0;
#elif defined(__GNUC__) && defined(__ELF__)
    return utIsInterruptPending != nullptr && utIsInterruptPending();
#else
    return false;
#endif
}

void mexAnswerInterrupt() {
#if defined(HAVE_OCTAVE)
    octave_quit();
#else
    if (mexInterruptPending()) {
        // Both are whole literals, NUL-terminated.
        mexErrMsgIdAndTxt(interruptedIdentifier.data(), "%s", interruptedMessage.data());
    }
#endif
}

void MexHost::checkInterrupt() {
#if defined(HAVE_OCTAVE)
    if (probing_) {
        ++probe_.polls;
        if (probe_.pollsAfterPause >= 0) {
            ++probe_.pollsAfterPause;
        } else if (probe_.phase == probe_.pausePhase && probe_.polls == probe_.pausePoll) {
            writeProbeFile(probe_.folder, "paused", holdingsText());
            // Until the test's signal has been caught (a minute at most), then on to the
            // model's next poll.
            const timespec millisecond{0, 1000000};
            for (int waited = 0; octave_signal_caught == 0 && waited < 60000; ++waited) {
                nanosleep(&millisecond, nullptr);
            }
            probe_.pollsAfterPause = 0;
            return;
        }
    }
#endif
    mexAnswerInterrupt();
}

// A function the model calls by name must be on the host's path before the first call
// of it: otherwise the host's own error (Octave: "feval: function 'resample' not found",
// with no identifier) would end the call without saying what to do. Asked once per name
// and call, with exist, which neither the model nor the interrupt probe sees.
void MexHost::requireOnPath(const std::string& functionName) {
    if (std::find(onPath_.begin(), onPath_.end(), functionName) != onPath_.end()) return;
    mxArray* nameArray = mxCreateString(functionName.c_str());
    mxArray* found = nullptr;
    mexCallMATLAB(1, &found, 1, &nameArray, "exist");
    mxDestroyArray(nameArray);
    const bool reachable = found != nullptr && mxIsDouble(found) && mxGetNumberOfElements(found) == 1 &&
                           mxGetScalar(found) != 0;
    if (found != nullptr) mxDestroyArray(found);
    if (!reachable) {
        fail("quorvex:setup:missing", "quorvex_Synapse calls resample and ffGn by name, and " + functionName +
                                          " is not found: run quorvex_setup (or addpath the folder that holds "
                                          "them).\n");
    }
    onPath_.push_back(functionName);
}

HostArray* MexHost::call(std::string_view name, std::initializer_list<HostArray*> arguments) {
    const std::string functionName(name);
    requireOnPath(functionName);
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
    if (result != nullptr) {
        keep(arrays_, result, arrayBytes(result));
    }
    if (probing_) {
        probe_.phasePolls += "polls." + probe_.phase + " " + std::to_string(probe_.polls) + "\n";
        probe_.phase = functionName;
        probe_.polls = 0;
    }
    return fromMx(result);
}

}  // namespace quorvex
