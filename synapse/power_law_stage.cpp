#include "synapse/power_law_stage.h"

#include <algorithm>

#include "synapse/power_law_filters.h"
#include "synapse/power_law_history.h"

namespace quorvex {

void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, PowerLaw powerLaw, std::span<double> plaOut1,
                   std::span<double> plaOut2, std::span<double> lowOut) {
    const std::size_t count = std::min({lowCount, lowIn.size(), fgnNoise.size(), lowOut.size()});
    const bool keepPaths = plaOut1.size() >= count && plaOut2.size() >= count;
    double sum1 = 0.0;  // path 1's history sum after the previous sample
    double sum2 = 0.0;  // path 2's
    Path1CascadeState cascade1;
    Path2CascadeState cascade2;

    // The exact form keeps each path's history as the running sums of an exponential
    // fit of its weighting, derived for this run's length: it reads no earlier output.
    const bool exact = powerLaw == PowerLaw::exact;
    const ExponentialSumKernel kernel1 =
        exact ? deriveExponentialSumKernel(plaShift1 / lowPeriod, count) : ExponentialSumKernel{};
    const ExponentialSumKernel kernel2 =
        exact ? deriveExponentialSumKernel(plaShift2 / lowPeriod, count) : ExponentialSumKernel{};
    ExponentialSumState history1 = startExponentialSum(kernel1);
    ExponentialSumState history2 = startExponentialSum(kernel2);

    for (std::size_t k = 0; k < count; ++k) {
        // Clip with a strict comparison: a NaN drive passes unchanged.
        const double plaDrive1 = lowIn[k] + fgnNoise[k] - plaGain1 * sum1;
        const double out1 = plaDrive1 < 0 ? 0 : plaDrive1;
        const double plaDrive2 = lowIn[k] - plaGain2 * sum2;
        const double out2 = plaDrive2 < 0 ? 0 : plaDrive2;
        if (keepPaths) {
            plaOut1[k] = out1;
            plaOut2[k] = out2;
        }

        if (exact) {
            sum1 = advanceExponentialSum(kernel1, history1, out1);
            sum2 = advanceExponentialSum(kernel2, history2, out2);
        } else {
            sum2 = path2Cascade(cascade2, out2);
            sum1 = path1Cascade(cascade1, out1);
        }
        lowOut[k] = out1 + out2;
    }
}

}  // namespace quorvex
