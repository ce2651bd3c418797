// The module's call: checks and unpacks the six inputs, creates the two outputs and
// runs the fibre.
//
//   [meanRate, psth] = quorvex_Synapse(px, cf, nrep, samplePeriod, fiberClass, powerLawMode)
//
// The MEX entry point and the native tools describe their inputs as ArgumentViews and
// share these checks, so that every host rejects the same calls with the same messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fiber/fiber_parameters.h"
#include "fiber/simulate_fiber.h"
#include "host/host.h"

namespace quorvex {

inline constexpr std::string_view banner =
    "quorvex: quorvex_Synapse, auditory-nerve synapse with power-law adaptation and a refractory "
    "spike generator\n";

// The refusals of a fibre class or a power-law form that selects nothing. The tool and
// the other faces that read these choices as text refuse them with the same words.
inline constexpr std::string_view fiberClassRefusal =
    "fiberClass must be 1 (low), 2 (medium) or 3 (high spontaneous rate).\n";
inline constexpr std::string_view powerLawRefusal =
    "powerLawMode must be 1 (exact) or 0 (approximate power-law adaptation).\n";

// The refusal of a drive whose sample `position` (from 1) holds `value`, a NaN or an
// infinity: "px must hold finite values: sample 3 is NaN.\n". Every face that reads a
// drive refuses a sample that is not finite with these words.
std::string nonFiniteDriveRefusal(std::size_t position, double value);
// The same words for any named row of samples ("sound must hold finite values: ...").
std::string nonFiniteRefusal(std::string_view name, std::size_t position, double value);
// The position (from 1) of the first sample of px that is not finite; nothing when all are.
std::optional<std::size_t> firstNonFinite(std::span<const double> px);

// The warning for a drive of several rows, which is read in stored order.
std::string severalRowsWarning(std::size_t rows, std::size_t samples);

// px is a potential in volts: a tone gives a few mV, and no inner hair cell reaches
// 1 V. A drive beyond it is most likely a sound (raw audio samples) or a potential in
// other units, and gets the warning quorvex:px:implausible; the call still runs.
inline constexpr double plausibleDriveVolts = 1.0;
// The sample (from 1) of the largest magnitude of px when it passes plausibleDriveVolts
// (the first such sample of several equal ones); nothing otherwise.
std::optional<std::size_t> implausibleDriveSample(std::span<const double> px);
// The warning for a drive whose sample `position` (from 1), of the largest magnitude,
// holds `value`: it names the likely causes and the sound front end.
std::string implausibleDriveWarning(std::size_t position, double value);

// One input as the host holds it.
struct ArgumentView {
    bool realDouble = true;         // real, dense doubles (not single, integer, char, complex, sparse)
    std::size_t rows = 0;
    std::size_t columns = 0;        // the host's column count (all dimensions past the first)
    const double* values = nullptr; // rows * columns values in stored order, when realDouble
    std::size_t count() const { return rows * columns; }
};

// An accepted call, unpacked: the run it asks for and the samples that drive it.
struct AcceptedCall {
    std::span<const double> px;  // the first run.totalSamples stored values
    std::int64_t pxLength = 0;   // column count of px
    FiberParameters run;
};

// What checkCall does with px's values, its last test.
enum class DriveValues {
    check,          // reads every sample that takes part in the run
    checkedBefore,  // these very values passed it in an earlier call (a drive shared by calls that differ elsewhere)
    madeLater,      // not there yet: the caller makes them after the checks and tests them then; px.values may
                    // be null, and the accepted px is empty
};

// Makes every test of the call in order; the first that fails ends the call through
// host.fail with the error's identifier, "quorvex:<argument>:<reason>" (after printing
// the cf line where that test fails). The last test, made when `values` is check, is
// that every sample of px that takes part in the run is finite. Allocates nothing and
// calls no host function.
AcceptedCall checkCall(Host& host, int outputCount, std::span<const ArgumentView> inputs,
                       DriveValues values = DriveValues::check);

struct GatewayOutputs {
    HostArray* meanRate = nullptr;  // 1 x stimSamples, spikes/s
    HostArray* psth = nullptr;      // 1 x stimSamples, spike counts
};

// The whole call: checks, a warning for a px of several rows (quorvex:px:severalRows),
// the working copy of px, a warning for a px beyond 1 V (quorvex:px:implausible), both outputs, the banner (unless `quiet`), the run. The
// outputs belong to the caller.
GatewayOutputs runGateway(Host& host, int outputCount, std::span<const ArgumentView> inputs,
                          FiberTrace* trace = nullptr, bool quiet = false);

}  // namespace quorvex
