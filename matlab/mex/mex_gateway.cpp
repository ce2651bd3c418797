// The MEX entry point of quorvex_Synapse: describes the inputs the host passed to the
// gateway, which makes every test of the call, and hands its two outputs back.
//
//   [meanRate, psth] = quorvex_Synapse(px, cf, nrep, samplePeriod, fiberClass, powerLawMode)
#include <new>
#include <span>

#include "gateway/gateway.h"
#include "matlab/mex/mex_host.h"
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    quorvex::MexHost host;
    // One view for each input the caller gave, however many: the gateway's first test
    // is the count. The views live in host memory, which the host frees itself when a
    // test ends the call.
    const auto inputCount = static_cast<std::size_t>(nrhs > 0 ? nrhs : 0);
    auto* views = static_cast<quorvex::ArgumentView*>(
        mxCalloc(inputCount > 0 ? inputCount : 1, sizeof(quorvex::ArgumentView)));
    for (std::size_t i = 0; i < inputCount; ++i) {
        const mxArray* input = prhs[i];
        auto* view = new (views + i) quorvex::ArgumentView{};
        view->realDouble = mxIsDouble(input) && !mxIsComplex(input) && !mxIsSparse(input);
        view->rows = mxGetM(input);
        view->columns = mxGetN(input);
        view->values = view->realDouble ? mxGetPr(input) : nullptr;
    }
    const quorvex::GatewayOutputs outputs =
        quorvex::runGateway(host, nlhs, std::span<const quorvex::ArgumentView>(views, inputCount));
    mxFree(views);
    host.handOver(outputs.meanRate);
    host.handOver(outputs.psth);
    plhs[0] = reinterpret_cast<mxArray*>(outputs.meanRate);
    plhs[1] = reinterpret_cast<mxArray*>(outputs.psth);
}
