#include "synapse/power_law_stage.h"

#include <algorithm>

#include "synapse/power_law_filters.h"

namespace quorvex {

PowerLawSums directHistorySums(std::span<const double> plaOut1, std::span<const double> plaOut2,
                               std::size_t k, double lowPeriod) {
    PowerLawSums sums;
    for (std::size_t j = 0; j <= k; ++j) {
        const double age = static_cast<double>(k - j);
        sums.sum1 += (plaOut1[j] * lowPeriod) / (age * lowPeriod + plaShift1);
        sums.sum2 += (plaOut2[j] * lowPeriod) / (age * lowPeriod + plaShift2);
    }
    return sums;
}

void powerLawStage(std::span<const double> lowIn, std::span<const double> fgnNoise,
                   std::size_t lowCount, double powerLawMode, double lowPeriod,
                   std::span<double> plaOut1, std::span<double> plaOut2, std::span<double> lowOut) {
    const std::size_t count = std::min({lowCount, lowIn.size(), fgnNoise.size(), plaOut1.size(),
                                        plaOut2.size(), lowOut.size()});
    PowerLawSums sums;
    Path1CascadeState cascade1;
    Path2CascadeState cascade2;

    for (std::size_t k = 0; k < count; ++k) {
        // Clip with a strict comparison: a NaN drive passes unchanged.
        const double plaDrive1 = lowIn[k] + fgnNoise[k] - plaGain1 * sums.sum1;
        plaOut1[k] = plaDrive1 < 0 ? 0 : plaDrive1;
        const double plaDrive2 = lowIn[k] - plaGain2 * sums.sum2;
        plaOut2[k] = plaDrive2 < 0 ? 0 : plaDrive2;

        if (powerLawMode == 1.0) {
            sums = directHistorySums(plaOut1, plaOut2, k, lowPeriod);
        }
        if (powerLawMode == 0.0) {
            sums.sum2 = path2Cascade(cascade2, plaOut2[k]);
            sums.sum1 = path1Cascade(cascade1, plaOut1[k]);
        }
        lowOut[k] = plaOut1[k] + plaOut2[k];
    }
}

}  // namespace quorvex
