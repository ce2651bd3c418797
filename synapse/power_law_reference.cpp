/*
 * Computes the two-path power-law stage by brute force: each pass of the sample loop clips both
 * drives, stores them, and sums the stored outputs again for the next sample's feedback. The
 * output spans are therefore working memory, which must be filled in order.
 */
#include "synapse/power_law_reference.h"

#include <algorithm>

#include "synapse/power_law_stage.h"

namespace quorvex {

PowerLawSums directHistorySums(std::span<const double> plaOut1, std::span<const double> plaOut2,
                               std::size_t k) {
    PowerLawSums sums;
    for (std::size_t j = 0; j <= k; ++j) {
        const double age = static_cast<double>(k - j);
        // The newest output has age 0 and weighs 0.0001 / 0.0005 = 0.2 here; the one before it
        // weighs 0.0001 / 0.0006, about 0.167.
        sums.sum1 += (plaOut1[j] * lowPeriod) / (age * lowPeriod + plaShift1);
        sums.sum2 += (plaOut2[j] * lowPeriod) / (age * lowPeriod + plaShift2);
    }
    return sums;
}

void powerLawStageDirect(std::span<const double> lowIn, std::span<const double> fgnNoise,
                         std::size_t lowCount, std::span<double> plaOut1, std::span<double> plaOut2,
                         std::span<double> lowOut) {
    // The path spans bound the run too, so empty ones give no samples at all.
    const std::size_t count = std::min({lowCount, lowIn.size(), fgnNoise.size(), plaOut1.size(),
                                        plaOut2.size(), lowOut.size()});
    PowerLawSums sums;
    for (std::size_t k = 0; k < count; ++k) {
        const double plaDrive1 = lowIn[k] + fgnNoise[k] - plaGain1 * sums.sum1;
        plaOut1[k] = plaDrive1 < 0 ? 0 : plaDrive1;
        const double plaDrive2 = lowIn[k] - plaGain2 * sums.sum2;
        plaOut2[k] = plaDrive2 < 0 ? 0 : plaDrive2;
        sums = directHistorySums(plaOut1, plaOut2, k);
        lowOut[k] = plaOut1[k] + plaOut2[k];
    }
}

}  // namespace quorvex
