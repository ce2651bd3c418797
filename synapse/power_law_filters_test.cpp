/*
 * Checks two filter cascades against tabulated impulse responses, and for linearity and a silent
 * start. One helper drives a fresh state with a unit sample followed by zeros; the other compares
 * chosen samples of the result with the table. The state carries each run from sample to sample,
 * so every run needs its own and must feed its samples in order.
 */
#include "synapse/power_law_filters.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace quorvex {
namespace {

struct ImpulseCase {
    std::size_t n;
    double expected;
    int digits;  // significant digits the expected value carries
};

// State appears only in the body, so callers must name it; Cascade is deduced.
template <typename State, typename Cascade>
std::vector<double> impulseResponse(Cascade cascade, std::size_t length) {
    State state;
    std::vector<double> response;
    for (std::size_t n = 0; n < length; ++n) {
        response.push_back(cascade(state, n == 0 ? 1.0 : 0.0));
    }
    return response;
}

void expectResponse(const std::vector<double>& response, const std::vector<ImpulseCase>& cases) {
    for (const ImpulseCase& c : cases) {
        // Place value of the last digit given; half of it is the tolerance. For 1.0955627e-07 with
        // 8 digits the exponent is -7 + 1 - 8 = -14, so the response must lie within 5e-15.
        const double lastDigit = std::pow(10.0, std::floor(std::log10(std::fabs(c.expected))) + 1 - c.digits);
        EXPECT_NEAR(response[c.n], c.expected, 0.5 * lastDigit) << "n = " << c.n;
    }
}

TEST(PowerLawFilters, Path1ImpulseResponse) {
    // The last case reads index 10000 without a bounds check, hence 10001 samples.
    const auto response = impulseResponse<Path1CascadeState>(path1Cascade, 10001);
    expectResponse(response, {{0, 0.2, 10},
                              {1, 0.1666666667, 10},
                              {2, 0.1428571429, 10},
                              {10, 0.06666666666, 10},
                              {100, 0.009526452254, 10},
                              {1000, 0.001169116372, 10},
                              {10000, 1.0955627e-07, 8}});
}

TEST(PowerLawFilters, Path2ImpulseResponse) {
    const auto response = impulseResponse<Path2CascadeState>(path2Cascade, 100001);
    expectResponse(response, {{0, 0.001, 10},
                              {1, 0.000999000999, 9},
                              {2, 0.000998003992, 9},
                              {100, 0.0009090904661, 10},
                              {1000, 0.0005001015184, 10},
                              {10000, 9.099542739e-05, 10},
                              {100000, 7.01224392e-09, 9}});
}

TEST(PowerLawFilters, CascadesAreLinearAndStartFromRest) {
    // All-zero input keeps every section at zero; the response to a scaled, delayed
    // impulse is the scaled, delayed impulse response (each cascade starts from rest).
    Path1CascadeState zero1;
    Path2CascadeState zero2;
    for (int k = 0; k < 50; ++k) {
        ASSERT_EQ(path1Cascade(zero1, 0.0), 0.0);
        ASSERT_EQ(path2Cascade(zero2, 0.0), 0.0);
    }
    const auto unit = impulseResponse<Path1CascadeState>(path1Cascade, 40);
    Path1CascadeState state;
    std::vector<double> delayed;
    // 3 samples of delay plus the 40 compared with unit.
    for (std::size_t n = 0; n < 43; ++n) {
        delayed.push_back(path1Cascade(state, n == 3 ? 7.0 : 0.0));
    }
    for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(delayed[n], 0.0);
    // One absolute bound for all n, scaled to the first response sample rather than to each value.
    for (std::size_t n = 0; n < 40; ++n) EXPECT_NEAR(delayed[n + 3], 7.0 * unit[n], 1e-12 * 7.0 * unit[0]) << n;
}

}  // namespace
}  // namespace quorvex
