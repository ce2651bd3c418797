/*
 * Runs the power-law stage sample by sample, either as one run of both paths or as laneCount runs
 * of path 1 side by side. Starting a run fixes its length, its form and whether path outputs are
 * kept; the state then carries the history sums from call to call. The lone run's spans are
 * indexed from the start of the run, so each advance takes the same full spans, whereas the lanes'
 * spans and rows start at the call's own first sample.
 */
#include "synapse/power_law_stage.h"

#include <algorithm>

namespace quorvex {

PowerLawStageState startPowerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                                      std::size_t lowCount, PowerLaw powerLaw, std::span<const double> plaOut1,
                                      std::span<const double> plaOut2, std::span<const double> lowOut) {
    PowerLawStageState state;
    state.powerLaw = powerLaw;
    state.count = std::min({lowCount, lowIn.size(), fgnNoise.size(), lowOut.size()});
    // One path span that is too short turns off keeping for both, so the loop needs only this flag
    // to write within bounds.
    state.keepPaths = plaOut1.size() >= state.count && plaOut2.size() >= state.count;
    // The exact form keeps each path's history as the running sums of an exponential
    // fit of its weighting, derived for this run's length: it reads no earlier output.
    if (powerLaw == PowerLaw::exact) {
        // Dividing the weighting through by lowPeriod leaves 1 / (n + shift / lowPeriod), so the
        // kernels take the shifts in samples: about 5 for path 1 and 1000 for path 2.
        state.kernel1 = deriveExponentialSumKernel(plaShift1 / lowPeriod, state.count);
        state.kernel2 = deriveExponentialSumKernel(plaShift2 / lowPeriod, state.count);
    }
    state.history1 = startExponentialSum(state.kernel1);
    state.history2 = startExponentialSum(state.kernel2);
    return state;
}

std::size_t advancePowerLawStage(PowerLawStageState& state, std::span<const double> lowIn,
                                 std::span<const double> fgnNoise, std::span<double> plaOut1,
                                 std::span<double> plaOut2, std::span<double> lowOut, std::size_t samples) {
    const std::size_t from = state.done;
    // Taking the minimum with what remains, not with from + samples, keeps a huge request from
    // wrapping around. Once done reaches count this gives an empty range and a return of 0.
    const std::size_t to = from + std::min(samples, state.count - from);
    const bool exact = state.powerLaw == PowerLaw::exact;
    double sum1 = state.sum1;
    double sum2 = state.sum2;
    for (std::size_t k = from; k < to; ++k) {
        // sum1 and sum2 still end at sample k - 1 here; updating them only after both outputs are
        // formed gives the feedback its one-sample delay.
        const double out1 = path1Output(lowIn[k], fgnNoise[k], sum1);
        const double out2 = path2Output(lowIn[k], sum2);
        if (state.keepPaths) {
            plaOut1[k] = out1;
            plaOut2[k] = out2;
        }

        if (exact) {
            sum1 = advanceExponentialSum(state.kernel1, state.history1, out1);
            sum2 = advanceExponentialSum(state.kernel2, state.history2, out2);
        } else {
            sum2 = path2Cascade(state.cascade2, out2);
            sum1 = path1Cascade(state.cascade1, out1);
        }
        lowOut[k] = out1 + out2;
    }
    state.sum1 = sum1;
    state.sum2 = sum2;
    state.done = to;
    return to - from;
}

// The state keeps the pointer, not a copy, so the kernel must outlive it. Null selects the cascade
// in every later advance.
Path1LanesState startPath1Lanes(const ExponentialSumKernel* kernel) {
    Path1LanesState state;
    state.kernel = kernel;
    if (kernel != nullptr) {
        state.history = startExponentialSumLanes(*kernel);
    }
    return state;
}

void advancePath1Lanes(Path1LanesState& state, std::span<const double> lowIn, std::span<const double> out2,
                       const std::array<double*, laneCount>& lanes) {
    using Lanes = DoubleLanes<laneCount>;
    double noise[laneCount];
    double out1[laneCount];
    // Only lowIn sets the length: out2 and each lane's row must hold at least as many samples.
    for (std::size_t k = 0; k < lowIn.size(); ++k) {
        for (std::size_t l = 0; l < laneCount; ++l) {
            // The noise is copied out first because the same element receives lowOut at the end of
            // this pass.
            noise[l] = lanes[l][k];
        }
        const Lanes out1Lanes =
            path1Output(lowIn[k], loadLanes<laneCount>(noise), loadLanes<laneCount>(state.sum1));
        storeLanes(out1, out1Lanes);
        if (state.kernel != nullptr) {
            advanceExponentialSumLanes(*state.kernel, state.history, out1, state.sum1);
        } else {
            path1CascadeLanes(state.cascade, out1, state.sum1);
        }
        const Lanes lowOut = out1Lanes + out2[k];
        for (std::size_t l = 0; l < laneCount; ++l) {
            lanes[l][k] = lowOut[l];
        }
    }
}

void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, PowerLaw powerLaw, std::span<double> plaOut1,
                   std::span<double> plaOut2, std::span<double> lowOut) {
    PowerLawStageState state = startPowerLawStage(lowIn, fgnNoise, lowCount, powerLaw, plaOut1, plaOut2, lowOut);
    advancePowerLawStage(state, lowIn, fgnNoise, plaOut1, plaOut2, lowOut, state.count);
}

}  // namespace quorvex
