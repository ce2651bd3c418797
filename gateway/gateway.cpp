#include "gateway/gateway.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>


namespace quorvex {

namespace {

// The first value of an input among 2 to 6, once it is known to exist and be a double.
double firstValue(Host& host, const ArgumentView& input, std::string_view name, std::string_view what) {
    if (!input.realDouble || input.count() == 0 || input.values == nullptr) {
        host.fail("quorvex:" + std::string(name) + ":notRealDouble", std::string(name) + " must be " +
                  std::string(what) + ".\n");
    }
    return input.values[0];
}

std::string_view nonFiniteName(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "Inf" : "-Inf";
}

}  // namespace

std::string nonFiniteRefusal(std::string_view name, std::size_t position, double value) {
    return std::string(name) + " must hold finite values: sample " + std::to_string(position) + " is " +
           std::string(nonFiniteName(value)) + ".\n";
}

std::string nonFiniteDriveRefusal(std::size_t position, double value) {
    return nonFiniteRefusal("px", position, value);
}

std::optional<std::size_t> firstNonFinite(std::span<const double> px) {
    const auto bad = std::find_if(px.begin(), px.end(), [](double v) { return !std::isfinite(v); });
    if (bad == px.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(bad - px.begin()) + 1;
}

std::string severalRowsWarning(std::size_t rows, std::size_t samples) {
    return "px has " + std::to_string(rows) + " rows: its values are taken in stored order (column by column) as "
           "one drive of " + std::to_string(samples) + " samples.";
}

std::optional<std::size_t> implausibleDriveSample(std::span<const double> px) {
    std::size_t at = 0;
    double largest = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
        const double magnitude = std::fabs(px[i]);
        if (magnitude > largest) {
            largest = magnitude;
            at = i;
        }
    }
    if (!(largest > plausibleDriveVolts)) return std::nullopt;
    return at + 1;
}

std::string implausibleDriveWarning(std::size_t position, double value) {
    char number[32];
    std::snprintf(number, sizeof number, "%.6g", value);
    return "px reaches " + std::string(number) + " at sample " + std::to_string(position) +
           ", but it is the inner hair cell's potential in volts (a tone gives a few mV; 1 V is beyond any "
           "cell). Is it raw audio, or a potential in other units (mV)? A sound goes through the sound front end "
           "first, which turns it into this potential. The call runs on px as given.";
}

AcceptedCall checkCall(Host& host, int outputCount, std::span<const ArgumentView> inputs, DriveValues values) {
    if (inputs.size() != 6) {
        host.fail("quorvex:inputs:wrongCount", "quorvex_Synapse requires 6 input arguments.");
    }
    if (outputCount != 2) {
        // The wording, "argument" in the singular, is the module's documented message
        // and is kept as it is: callers match it.
        host.fail("quorvex:outputs:wrongCount", "quorvex_Synapse requires 2 output argument.");
    }
    const ArgumentView& pxInput = inputs[0];
    AcceptedCall call;
    call.pxLength = static_cast<std::int64_t>(pxInput.columns);
    if (pxInput.columns == 1) {
        host.fail("quorvex:px:oneColumn", "px must be a row vector\n");
    }

    const double cf = firstValue(host, inputs[1], "cf", "a real double value in Hz");
    if (cf < 80 || cf > 40000 || std::isnan(cf)) {
        char line[128];
        std::snprintf(line, sizeof line, "cf (= %1.1f Hz) must be between 80 Hz and 40 kHz\n", cf);
        // The line is printed as the module always has; the error repeats it word for
        // word, so that a caller who catches the error (a batch loop with try/catch)
        // learns the reason too instead of an empty message. At the prompt the same
        // words show twice, once printed and once after "error: quorvex_Synapse: ";
        // other words would read as a second complaint.
        host.print(line);
        host.fail("quorvex:cf:outOfRange", line);
    }

    // nrep must survive the round trip through a 32-bit signed integer.
    const double nrepValue = firstValue(host, inputs[2], "nrep", "a real double value");
    if (!(nrepValue >= -2147483648.0 && nrepValue <= 2147483647.0) || std::trunc(nrepValue) != nrepValue) {
        // "must an integer." (sic) is the module's documented message, kept word for word.
        host.fail("quorvex:nrep:notInteger", "nrep must an integer.\n");
    }
    const auto nrep = static_cast<std::int64_t>(nrepValue);
    if (nrep < 1) {
        // "greater that 0." (sic) is the module's documented message, kept word for word.
        host.fail("quorvex:nrep:notPositive", "nrep must be greater that 0.\n");
    }

    const double samplePeriod = firstValue(host, inputs[3], "samplePeriod", "a real double value in seconds");
    const double fiberClassValue = firstValue(host, inputs[4], "fiberClass", "a real double value");
    const double powerLawMode = firstValue(host, inputs[5], "powerLawMode", "a real double value");

    // Tests that keep the model inside its buffers.
    if (!pxInput.realDouble ||
        (values != DriveValues::madeLater && pxInput.count() > 0 && pxInput.values == nullptr)) {
        host.fail("quorvex:px:notRealDouble", "px must be a real double array.\n");
    }
    const auto storedSamples = static_cast<std::int64_t>(std::min(pxInput.columns, pxInput.count()));
    if (storedSamples < nrep) {
        host.fail("quorvex:px:tooShort", "px must hold at least nrep samples (one per repetition).\n");
    }
    if (!wholeUpFactor(samplePeriod)) {
        host.fail("quorvex:samplePeriod:notWholeRatio",
                  "samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 "
                  "for 100 kHz).\n");
    }
    const std::optional<FiberClass> fiberClass = fiberClassFromNumber(fiberClassValue);
    if (!fiberClass) {
        host.fail("quorvex:fiberClass:unknown", fiberClassRefusal);
    }
    const std::optional<PowerLaw> powerLaw = powerLawFromMode(powerLawMode);
    if (!powerLaw) {
        host.fail("quorvex:powerLawMode:unknown", powerLawRefusal);
    }

    const std::int64_t stimSamples = call.pxLength / nrep;
    call.run = makeFiberParameters(cf, nrep, samplePeriod, stimSamples, *fiberClass, *powerLaw);
    if (values == DriveValues::madeLater) {
        return call;
    }
    call.px = {pxInput.values, static_cast<std::size_t>(call.run.totalSamples)};
    // Last, as it reads every sample that takes part in the run (and only those): a
    // NaN or Inf in the drive is the caller's, and is named as such before the model
    // runs on it and blames what it calls.
    if (values == DriveValues::check) {
        if (const std::optional<std::size_t> bad = firstNonFinite(call.px)) {
            host.fail("quorvex:px:notFinite", nonFiniteDriveRefusal(*bad, call.px[*bad - 1]));
        }
    }
    return call;
}

GatewayOutputs runGateway(Host& host, int outputCount, std::span<const ArgumentView> inputs,
                          FiberTrace* trace, bool quiet) {
    const AcceptedCall call = checkCall(host, outputCount, inputs);
    if (inputs[0].rows > 1) {
        host.warn("quorvex:px:severalRows", severalRowsWarning(inputs[0].rows, call.px.size()));
    }
    const auto total = static_cast<std::size_t>(call.run.totalSamples);
    const auto stimSamples = static_cast<std::size_t>(call.run.stimSamples);

    double* pxCopy = host.allocateBlock(total);
    for (std::size_t from = 0; from < total; from += interruptPollSamples) {
        const std::size_t n = std::min(interruptPollSamples, total - from);
        std::copy_n(call.px.begin() + static_cast<std::ptrdiff_t>(from), n, pxCopy + from);
        host.checkInterrupt();
    }
    if (const std::optional<std::size_t> at = implausibleDriveSample(call.px)) {
        host.warn("quorvex:px:implausible", implausibleDriveWarning(*at, call.px[*at - 1]));
    }

    GatewayOutputs outputs;
    outputs.meanRate = host.createRow(stimSamples);
    outputs.psth = host.createRow(stimSamples);
    if (!quiet) {
        host.print(banner);
    }
    simulateFiber(host, {pxCopy, total}, call.run, {host.data(outputs.meanRate), stimSamples},
                  {host.data(outputs.psth), stimSamples}, trace);
    host.releaseBlock(pxCopy);
    return outputs;
}

}  // namespace quorvex
