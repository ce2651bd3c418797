// The synapse's resting output over one long silent run, in both forms of the power-law
// adaptation, without noise.
//
// The fibre classes' spontaneous rates (0.1, 5 and 100 spikes/s) are the rates the
// synapse is calibrated to rest at. In silence the exact form's history weighting
// 1/(age + shift) never forgets: the power-law paths keep subtracting more of their own
// past output the longer the run goes on, so the resting output keeps falling. The
// approximate form's recursive filters forget after a while, so its resting output
// settles. These tests pin both behaviours over 100 s of silence at 10 kHz.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/synapse_pipeline.h"
#include "testing/test_host.h"

namespace quorvex {
namespace {

using testhost::TestHost;

constexpr double runSamplePeriod = 1e-4;  // s: 10 kHz, so "resample" is not needed
constexpr double runDuration = 100.0;  // s
constexpr std::int64_t runSamples = 1000000;
constexpr double restCf = 1000;  // Hz

struct Stretch {
    double from, to;  // s from the start of the run
};
constexpr std::array<Stretch, 5> stretches = {{{0.1, 1}, {1, 2}, {5, 10}, {20, 40}, {70, 100}}};
using StretchRatios = std::array<double, stretches.size()>;

// The synapse output of a silent run with the test host's stand-ins (zero noise, plain
// decimation, which is the identity at 10 kHz), averaged over each stretch and divided
// by the nominal spontaneous rate. Each (rate, form) is run once for the whole program.
const StretchRatios& restingRatios(FiberClass fiberClass, PowerLaw powerLaw) {
    static std::map<std::pair<FiberClass, PowerLaw>, StretchRatios> runs;
    const auto key = std::make_pair(fiberClass, powerLaw);
    if (const auto found = runs.find(key); found != runs.end()) {
        return found->second;
    }
    static_assert(runSamples == static_cast<std::int64_t>(runDuration / runSamplePeriod));
    const std::vector<double> px(runSamples, 0.0);
    std::vector<double> synOut(runSamples);
    TestHost host;
    const double written =
        runSynapse(host, px, makeFiberParameters(restCf, 1, runSamplePeriod, runSamples, fiberClass, powerLaw), synOut);
    EXPECT_EQ(written, static_cast<double>(runSamples));
    StretchRatios ratios{};
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const auto first = static_cast<std::size_t>(stretches[s].from / runSamplePeriod + 0.5);
        const auto end = static_cast<std::size_t>(stretches[s].to / runSamplePeriod + 0.5);
        double total = 0;
        for (std::size_t m = first; m < end; ++m) {
            total += synOut[m];
        }
        ratios[s] = total / static_cast<double>(end - first) / spontaneousRate(fiberClass);
    }
    return runs.emplace(key, ratios).first->second;
}

// Stretch means of the synapse output over nominal, from a run of this model: exact
// and approximate form. The resting output is proportional to the spontaneous rate, so
// every class gives the same ratios.
constexpr StretchRatios exactRatios = {0.988540933915, 0.937342940115, 0.837641467135, 0.755610536351,
                                        0.701077215574};
constexpr StretchRatios approximateRatios = {0.95139008048, 0.951354841704, 0.951352499195, 0.951352499193,
                                              0.951352499193};
constexpr double relativeTolerance = 1e-6;

TEST(RestingRate, StretchMeansOfEveryClassAndForm) {
    struct Case {
        PowerLaw powerLaw;
        const StretchRatios& expected;
    };
    const Case cases[] = {{PowerLaw::exact, exactRatios}, {PowerLaw::approximate, approximateRatios}};
    for (const Case& c : cases) {
        for (FiberClass fiberClass : {FiberClass::low, FiberClass::medium, FiberClass::high}) {
            const StretchRatios& ratios = restingRatios(fiberClass, c.powerLaw);
            for (std::size_t s = 0; s < stretches.size(); ++s) {
                EXPECT_NEAR(ratios[s], c.expected[s], relativeTolerance * c.expected[s])
                    << name(c.powerLaw) << " form, " << name(fiberClass) << " class, " << stretches[s].from
                    << " to " << stretches[s].to << " s";
            }
        }
    }
}

TEST(RestingRate, ExactFormKeepsFallingOverTheRun) {
    const StretchRatios& exact = restingRatios(FiberClass::high, PowerLaw::exact);
    for (std::size_t s = 1; s < stretches.size(); ++s) {
        EXPECT_LT(exact[s], exact[s - 1]) << "stretch from " << stretches[s].from << " s";
    }
    // Starts near the nominal rate and has lost more than a quarter of it by the end.
    EXPECT_GT(exact.front(), 0.95);
    EXPECT_LT(exact.back(), 0.75);
}

TEST(RestingRate, ApproximateFormSettlesBelowTheNominalRate) {
    const StretchRatios& approximate = restingRatios(FiberClass::high, PowerLaw::approximate);
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        EXPECT_NEAR(approximate[s], approximate.back(), 0.01 * approximate.back())
            << "stretch from " << stretches[s].from << " s";
        EXPECT_GT(approximate[s], 0.9) << "stretch from " << stretches[s].from << " s";
        EXPECT_LT(approximate[s], 1.0) << "stretch from " << stretches[s].from << " s";
    }
}

TEST(RestingRate, FormsPartByAQuarterAfterAMinute) {
    const StretchRatios& exact = restingRatios(FiberClass::high, PowerLaw::exact);
    const StretchRatios& approximate = restingRatios(FiberClass::high, PowerLaw::approximate);
    // Within a few % of each other in the first second ...
    EXPECT_NEAR(exact.front() / approximate.front(), 1.0, 0.05);
    // ... and the exact form more than a fifth below the approximate one from 70 s on.
    EXPECT_LT(exact.back() / approximate.back(), 0.8);
}

}  // namespace
}  // namespace quorvex
