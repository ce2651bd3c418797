// The module's call: checks and unpacks the six inputs, creates the two outputs and
// runs the fibre.
//
//   [meanRate, psth] = quorvex_Synapse(px, cf, nrep, samplePeriod, fiberClass, powerLawMode)
//
// The MEX entry point and the native tools describe their inputs as ArgumentViews and
// share these checks, so that every host rejects the same calls with the same messages.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gateway/host.h"
#include "gateway/simulate_fiber.h"

namespace quorvex {

inline constexpr std::string_view banner =
    "quorvex: quorvex_Synapse, auditory-nerve synapse with power-law adaptation and a refractory "
    "spike generator\n";

// One input as the host holds it.
struct ArgumentView {
    bool realDouble = true;         // real, dense doubles (not single, integer, char, complex, sparse)
    std::size_t rows = 0;
    std::size_t columns = 0;        // the host's column count (all dimensions past the first)
    const double* values = nullptr; // rows * columns values in stored order, when realDouble
    std::size_t count() const { return rows * columns; }
};

// An accepted call, unpacked.
struct AcceptedCall {
    std::span<const double> px;  // the first totalSamples stored values
    double cf = 0;               // Hz
    std::int64_t nrep = 0;
    double samplePeriod = 0;     // s
    double fiberClass = 0;
    double powerLawMode = 0;
    std::int64_t pxLength = 0;   // column count of px
    std::int64_t stimSamples = 0;
    std::int64_t totalSamples = 0;
};

// Makes every test of the call in order; the first that fails ends the call through
// host.fail (after printing the cf line where that test fails). Allocates nothing.
AcceptedCall checkCall(Host& host, int outputCount, std::span<const ArgumentView> inputs);

struct GatewayOutputs {
    HostArray* meanRate = nullptr;  // 1 x stimSamples, spikes/s
    HostArray* psth = nullptr;      // 1 x stimSamples, spike counts
};

// The whole call: checks, the working copy of px, both outputs, the banner (unless
// `quiet`), the run. The outputs belong to the caller.
GatewayOutputs runGateway(Host& host, int outputCount, std::span<const ArgumentView> inputs,
                          FiberTrace* trace = nullptr, bool quiet = false);

}  // namespace quorvex
