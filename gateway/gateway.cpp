#include "gateway/gateway.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "synapse/synapse_pipeline.h"

namespace quorvex {

namespace {

// The first value of an input among 2 to 6, once it is known to exist and be a double.
double firstValue(Host& host, const ArgumentView& input, std::string_view name, std::string_view what) {
    if (!input.realDouble || input.count() == 0 || input.values == nullptr) {
        host.fail(std::string(name) + " must be " + std::string(what) + ".\n");
    }
    return input.values[0];
}

}  // namespace

AcceptedCall checkCall(Host& host, int outputCount, std::span<const ArgumentView> inputs) {
    if (inputs.size() != 6) {
        host.fail("quorvex_Synapse requires 6 input arguments.");
    }
    if (outputCount != 2) {
        host.fail("quorvex_Synapse requires 2 output argument.");
    }
    const ArgumentView& pxInput = inputs[0];
    AcceptedCall call;
    call.pxLength = static_cast<std::int64_t>(pxInput.columns);
    if (pxInput.columns == 1) {
        host.fail("px must be a row vector\n");
    }

    call.cf = firstValue(host, inputs[1], "cf", "a real double value in Hz");
    if (call.cf < 80 || call.cf > 40000 || std::isnan(call.cf)) {
        char line[128];
        std::snprintf(line, sizeof line, "cf (= %1.1f Hz) must be between 80 Hz and 40 kHz\n", call.cf);
        host.print(line);
        host.fail("\n");
    }

    // nrep must survive the round trip through a 32-bit signed integer.
    const double nrepValue = firstValue(host, inputs[2], "nrep", "a real double value");
    if (!(nrepValue >= -2147483648.0 && nrepValue <= 2147483647.0) || std::trunc(nrepValue) != nrepValue) {
        host.fail("nrep must an integer.\n");
    }
    call.nrep = static_cast<std::int64_t>(nrepValue);
    if (call.nrep < 1) {
        host.fail("nrep must be greater that 0.\n");
    }

    call.samplePeriod = firstValue(host, inputs[3], "samplePeriod", "a real double value in seconds");
    call.fiberClass = firstValue(host, inputs[4], "fiberClass", "a real double value");
    call.powerLawMode = firstValue(host, inputs[5], "powerLawMode", "a real double value");

    // Tests that keep the model inside its buffers.
    if (!pxInput.realDouble || (pxInput.count() > 0 && pxInput.values == nullptr)) {
        host.fail("px must be a real double array.\n");
    }
    const auto storedSamples = static_cast<std::int64_t>(std::min(pxInput.columns, pxInput.count()));
    if (storedSamples < call.nrep) {
        host.fail("px must hold at least nrep samples (one per repetition).\n");
    }
    if (!wholeUpFactor(call.samplePeriod, lowRate)) {
        host.fail("samplePeriod must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 "
                  "for 100 kHz).\n");
    }
    if (!spontRateForClass(call.fiberClass)) {
        host.fail("fiberClass must be 1 (low), 2 (medium) or 3 (high spontaneous rate).\n");
    }
    if (call.powerLawMode != 1.0 && call.powerLawMode != 0.0) {
        host.fail("powerLawMode must be 1 (exact) or 0 (approximate power-law adaptation).\n");
    }

    call.stimSamples = call.pxLength / call.nrep;
    call.totalSamples = call.stimSamples * call.nrep;
    call.px = {pxInput.values, static_cast<std::size_t>(call.totalSamples)};
    return call;
}

GatewayOutputs runGateway(Host& host, int outputCount, std::span<const ArgumentView> inputs,
                          FiberTrace* trace, bool quiet) {
    const AcceptedCall call = checkCall(host, outputCount, inputs);
    const auto total = static_cast<std::size_t>(call.totalSamples);
    const auto stimSamples = static_cast<std::size_t>(call.stimSamples);

    double* pxCopy = host.allocateBlock(total);
    std::copy(call.px.begin(), call.px.end(), pxCopy);

    GatewayOutputs outputs;
    outputs.meanRate = host.createRow(stimSamples);
    outputs.psth = host.createRow(stimSamples);
    if (!quiet) {
        host.print(banner);
    }
    simulateFiber(host, {pxCopy, total}, call.cf, call.nrep, call.samplePeriod, call.stimSamples,
                  call.fiberClass, call.powerLawMode, {host.data(outputs.meanRate), stimSamples},
                  {host.data(outputs.psth), stimSamples}, trace);
    host.releaseBlock(pxCopy);
    return outputs;
}

}  // namespace quorvex
