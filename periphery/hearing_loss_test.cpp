#include "periphery/hearing_loss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "periphery/channel.h"
#include "periphery/front_end.h"
#include "periphery/test_sounds.h"

namespace quorvex {
namespace {

using periphery::testing::amplitudeAt;
using periphery::testing::tone;

constexpr double peakPerDb0 = 20e-6 * 1.4142135623730951;  // the peak of a 0 dB SPL tone, Pa

HearingLoss audiogram(LossCurve curve, double fraction = 2.0 / 3.0) {
    HearingLoss loss;
    loss.audiogram = std::move(curve);
    loss.ohcFraction = fraction;
    return loss;
}

HearingLoss apart(LossCurve outer, LossCurve inner) {
    HearingLoss loss;
    loss.outerHairCellLossDb = std::move(outer);
    loss.innerHairCellLossDb = std::move(inner);
    return loss;
}

TEST(HearingLoss, LossesInterpolateInLogFrequencyAndKeepTheirEndValues) {
    const HearingLoss loss = apart({{1000, 4000}, {10, 30}}, {{500, 2000, 8000}, {0, 20, 5}});
    const struct {
        double cf, outer, inner;
    } cases[] = {
        {500, 10, 0},      // below the lowest frequency: its value
        {1000, 10, 10},    // an octave from both of the inner curve's ends
        {2000, 20, 20},    // half way in log frequency between 1 and 4 kHz
        {2828.4271247461903, 25, 16.25},
        {8000, 30, 5},
        {20000, 30, 5},    // above the highest: its value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cf);
        const HairCellLoss at = hairCellLossAt(loss, Species::cat, Cochlea::nonlinear, c.cf, 1e-5);
        EXPECT_NEAR(at.outerDb, c.outer, 1e-9);
        EXPECT_NEAR(at.innerDb, c.inner, 1e-9);
    }
    const HairCellLoss none = hairCellLossAt(HearingLoss{}, Species::cat, Cochlea::nonlinear, 1000, 1e-5);
    EXPECT_EQ(none.outerDb, 0);
    EXPECT_EQ(none.innerDb, 0);
}

TEST(HearingLoss, AnAudiogramGivesTheOuterHairCellsTheirShareUpToTheirActiveGain) {
    // The active gain grows toward the base: some tens of dB at 4 kHz, less at 250 Hz.
    const double at250 = largestOuterHairCellLossDb(Species::cat, Cochlea::nonlinear, 250, 1e-5);
    const double at4000 = largestOuterHairCellLossDb(Species::cat, Cochlea::nonlinear, 4000, 1e-5);
    EXPECT_GT(at250, 5);
    EXPECT_GT(at4000, 30);
    EXPECT_LT(at4000, 70);
    EXPECT_GT(at4000, at250);
    EXPECT_EQ(largestOuterHairCellLossDb(Species::cat, Cochlea::linear, 4000, 1e-5), 0);
    const struct {
        double shift, fraction, cf, outer;  // the rest goes to the inner hair cells
    } cases[] = {
        {30, 2.0 / 3.0, 4000, 20},
        {30, 0.5, 4000, 15},
        {30, 0, 4000, 0},
        {30, 1, 4000, 30},
        {120, 2.0 / 3.0, 4000, at4000},  // two thirds is more than the active gain
        {at250 * 3, 2.0 / 3.0, 250, at250},
        {0, 2.0 / 3.0, 4000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shift << " dB, fraction " << c.fraction << ", " << c.cf << " Hz");
        const HairCellLoss at =
            hairCellLossAt(audiogram({{c.cf}, {c.shift}}, c.fraction), Species::cat, Cochlea::nonlinear, c.cf, 1e-5);
        EXPECT_NEAR(at.outerDb, c.outer, 1e-9);
        EXPECT_NEAR(at.outerDb + at.innerDb, c.shift, 1e-9);
    }
}

// The message of the refusal of `loss`, checked for its identifier; "" when it is taken.
std::string refusal(const HearingLoss& loss, const char* identifier, Cochlea cochlea = Cochlea::nonlinear) {
    try {
        checkHearingLoss(loss, Species::cat, cochlea, 1e-5);
        return "";
    } catch (const HostError& e) {
        EXPECT_EQ(e.identifier(), identifier) << e.what();
        return e.what();
    }
}

TEST(HearingLoss, LossesTheFrontEndCannotRunAreRefusedNamingTheValue) {
    const double at4000 = largestOuterHairCellLossDb(Species::cat, Cochlea::nonlinear, 4000, 1e-5);
    const struct {
        HearingLoss loss;
        const char* identifier;
        const char* says;
        Cochlea cochlea = Cochlea::nonlinear;
    } cases[] = {
        {audiogram({{79, 1000}, {10, 20}}), "quorvex:hearingLoss:frequency", "audiogram: frequency 79 Hz must be between 80 Hz and 40 kHz"},
        {audiogram({{1000, 40001}, {10, 20}}), "quorvex:hearingLoss:frequency", "frequency 40001 Hz"},
        {audiogram({{NAN}, {10}}), "quorvex:hearingLoss:frequency", "frequency nan Hz"},
        {audiogram({{1000, 500}, {10, 20}}), "quorvex:hearingLoss:order", "(500 Hz follows 1000 Hz)"},
        {audiogram({{1000, 1000}, {10, 20}}), "quorvex:hearingLoss:order", "each given once (1000 Hz follows 1000 Hz)"},
        {audiogram({{1000, 2000}, {10}}), "quorvex:hearingLoss:lengths", "(2 frequencies, 1 losses)"},
        {audiogram({{1000}, {-1}}), "quorvex:hearingLoss:loss", "audiogram at 1000 Hz (= -1 dB) must be 0 dB or more"},
        {audiogram({{1000}, {NAN}}), "quorvex:hearingLoss:loss", "(= nan dB)"},
        {audiogram({{4000}, {at4000 + 121}}), "quorvex:hearingLoss:loss", "the most the model can represent there"},
        {audiogram({{4000}, {121}}, 0), "quorvex:hearingLoss:loss", "must be between 0 dB and 120.0 dB"},
        {apart({{4000}, {at4000 + 0.5}}, {}), "quorvex:hearingLoss:loss", "outer-hair-cell loss at 4000 Hz"},
        {apart({}, {{4000}, {120.5}}), "quorvex:hearingLoss:loss", "inner-hair-cell loss at 4000 Hz (= 120.5 dB) must be between 0 dB and 120.0 dB"},
        {audiogram({{1000}, {10}}, 1.5), "quorvex:hearingLoss:ohcFraction", "ohcFraction (= 1.5) must be between 0 and 1"},
        {audiogram({{1000}, {10}}, -0.1), "quorvex:hearingLoss:ohcFraction", "(= -0.1)"},
        {[] {
             HearingLoss fraction = apart({{1000}, {10}}, {});
             fraction.ohcFraction = 0.5;
             return fraction;
         }(),
         "quorvex:hearingLoss:ohcFraction", "ohcFraction applies to an audiogram"},
        {[] {
             HearingLoss both = audiogram({{1000}, {10}});
             both.innerHairCellLossDb = {{1000}, {5}};
             return both;
         }(),
         "quorvex:hearingLoss:twoForms", "not both"},
        {audiogram({{1000}, {10}}), "quorvex:hearingLoss:needsNonlinearCochlea", "needs cochlea = nonlinear", Cochlea::linear},
        {apart({{1000}, {10}}, {}), "quorvex:hearingLoss:needsNonlinearCochlea", "ohcFraction of 0", Cochlea::linear},
    };
    for (const auto& c : cases) {
        const std::string said = refusal(c.loss, c.identifier, c.cochlea);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.identifier << ": " << said;
    }
    // What each cochlea takes: the whole active gain of the outer hair cells; with the
    // linear cochlea, inner-hair-cell losses alone.
    const HearingLoss taken[] = {
        apart({{4000}, {at4000}}, {{4000}, {120}}),
        audiogram({{250, 4000}, {0, at4000 + 120}}),
        audiogram({{80, 40000}, {0, 0}}),
    };
    for (const HearingLoss& loss : taken) EXPECT_EQ(refusal(loss, ""), "") << hearingLossText(loss);
    EXPECT_EQ(refusal(audiogram({{1000}, {40}}, 0), "", Cochlea::linear), "");
    EXPECT_EQ(refusal(apart({}, {{1000}, {40}}), "", Cochlea::linear), "");
    // The front end refuses it before it prepares the sound.
    FrontEndSettings settings;
    settings.cochlea = Cochlea::linear;
    settings.hearingLoss = audiogram({{1000}, {10}});
    try {
        prepareSound(std::vector<double>(100, 0.01), 1e5, settings);
        ADD_FAILURE();
    } catch (const HostError& e) {
        EXPECT_EQ(e.identifier(), "quorvex:hearingLoss:needsNonlinearCochlea");
    }
}

TEST(HearingLoss, TextNamesTheLossAndItsCurvesReadBack) {
    const HearingLoss loss = audiogram({{250, 4000}, {10, 52.5}});
    EXPECT_EQ(hearingLossText(loss), "audiogram 250:10,4000:52.5 ohcFraction 0.6666666666666666");
    EXPECT_EQ(hearingLossText(apart({{4000}, {30}}, {{1000, 4000}, {10, 20}})), "ohc 4000:30 ihc 1000:10,4000:20");
    EXPECT_EQ(hearingLossText(apart({}, {{1000}, {10}})), "ihc 1000:10");
    EXPECT_EQ(hearingLossText(HearingLoss{}), "");
    EXPECT_EQ(lossCurveNamed("250:10,4000:52.5", "--audiogram"), loss.audiogram);
    EXPECT_EQ(lossCurveNamed("1000:0.1", "--audiogram"), (LossCurve{{1000}, {0.1}}));
    for (const char* bad : {"", "250", "250:", ":10", "250:10,", "250:10;500:20", "250:ten", "250:10:5"}) {
        try {
            lossCurveNamed(bad, "--audiogram");
            ADD_FAILURE() << bad;
        } catch (const HostError& e) {
            EXPECT_EQ(e.identifier(), "quorvex:hearingLoss:syntax");
            EXPECT_NE(std::string(e.what()).find("--audiogram must be FREQ:DB pairs"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""), std::string::npos) << e.what();
        }
    }
}

// The cochlear filter's output at CF (dB re the tone) to a tone at f of `level` dB SPL,
// with a second tone at `suppressor` Hz of `suppressorDb` when it is given.
double filterGainDb(const HearingLoss& loss, double cf, double f, double level, double suppressor = 0,
                    double suppressorDb = 0) {
    const double rate = 1e5;
    std::vector<double> sound = tone(f, peakPerDb0 * std::pow(10.0, level / 20), 0.05, rate);
    if (suppressor > 0) {
        const std::vector<double> other = tone(suppressor, peakPerDb0 * std::pow(10.0, suppressorDb / 20), 0.05, rate);
        for (std::size_t n = 0; n < sound.size(); ++n) sound[n] += other[n];
    }
    FrontEndSettings settings;
    settings.cochlea = Cochlea::nonlinear;
    settings.hearingLoss = loss;
    const PreparedSound prepared = prepareSound(sound, rate, settings);
    std::vector<double> out(prepared.stapes.size());
    periphery::cochlearFilterOutput(prepared, cf, out);
    return 20 * std::log10(amplitudeAt(out, out.size() / 2, f, rate) / (peakPerDb0 * std::pow(10.0, level / 20)));
}

TEST(HearingLoss, AnOuterHairCellLossTakesTheActiveGainAndWithItCompressionAndSuppression) {
    const HearingLoss normal;
    // Soft tones at CF lose exactly the loss given, up to the whole active gain: at 4 kHz,
    // and at 400 Hz, where the broad path, a little behind the sharp one in phase, is
    // strong against it (and the measurement's half of 50 ms holds whole cycles).
    for (double at : {400.0, 4000.0}) {
        for (double fraction : {0.25, 0.5, 1.0}) {
            const double loss = fraction * largestOuterHairCellLossDb(Species::cat, Cochlea::nonlinear, at, 1e-5);
            SCOPED_TRACE(::testing::Message() << at << " Hz, " << loss << " dB");
            const HearingLoss impaired = apart({{at}, {loss}}, {});
            EXPECT_NEAR(filterGainDb(normal, at, at, 10) - filterGainDb(impaired, at, at, 10), loss, 0.1);
        }
    }
    const double cf = 4000;
    const double most = largestOuterHairCellLossDb(Species::cat, Cochlea::nonlinear, cf, 1e-5);
    const HearingLoss full = apart({{cf}, {most}}, {});
    // Without it the filter is linear at CF: 40 to 80 dB SPL grow alike.
    EXPECT_LT(filterGainDb(normal, cf, cf, 80) - filterGainDb(normal, cf, cf, 40), -20);
    EXPECT_NEAR(filterGainDb(full, cf, cf, 80), filterGainDb(full, cf, cf, 40), 0.05);
    // The tail, an octave and more below CF, keeps its sensitivity.
    EXPECT_NEAR(filterGainDb(full, cf, 1000, 80), filterGainDb(normal, cf, 1000, 80), 1.0);
    // A tone at 1.4 CF that suppresses a CF tone in the normal ear does not without it.
    const double suppressedNormal = filterGainDb(normal, cf, cf, 50) - filterGainDb(normal, cf, cf, 50, 1.4 * cf, 80);
    EXPECT_GT(suppressedNormal, 3);
    EXPECT_NEAR(filterGainDb(full, cf, cf, 70), filterGainDb(full, cf, cf, 70, 1.4 * cf, 80), 0.05);
}

TEST(HearingLoss, AnInnerHairCellLossIsASofterSoundToTheTransducer) {
    // An inner-hair-cell loss of L dB gives the drive the sound gives L dB softer: behind
    // the linear cochlea because the transducer's input is all that changes, behind the
    // nonlinear one because its knees move up with the loss (at 80 dB SPL, well past them).
    const std::vector<double> sound = tone(1000, 0.2, 0.02, 1e5);
    for (const auto& [cochlea, loss] : {std::pair{Cochlea::linear, 6.0}, std::pair{Cochlea::linear, 20.0},
                                        std::pair{Cochlea::nonlinear, 6.0}, std::pair{Cochlea::nonlinear, 30.0}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(cochlea) << " " << loss);
        FrontEndSettings impaired;
        impaired.cochlea = cochlea;
        impaired.hearingLoss = apart({}, {{500, 2000}, {loss, loss}});
        FrontEndSettings softer;
        softer.cochlea = cochlea;
        softer.levelDb = 20 * std::log10(0.2 / std::sqrt(2.0) / 20e-6) - loss;
        const std::vector<double> cfs{1000};
        const std::vector<double> a = innerHairCellPotential(sound, 1e5, cfs, impaired);
        const std::vector<double> b = innerHairCellPotential(sound, 1e5, cfs, softer);
        ASSERT_EQ(a.size(), b.size());
        double largest = 0, most = 0;
        for (std::size_t n = 0; n < a.size(); ++n) {
            largest = std::max(largest, std::abs(a[n] - b[n]));
            most = std::max(most, std::abs(b[n]));
        }
        EXPECT_GT(most, 1e-4);
        EXPECT_LT(largest, 1e-9 * most);
    }
}

TEST(HearingLoss, NoLossAndLossesOfNoDecibelsLeaveTheDriveAsItIs) {
    const std::vector<double> sound = tone(3000, 0.05, 0.02, 44100);
    for (Cochlea cochlea : {Cochlea::linear, Cochlea::nonlinear}) {
        FrontEndSettings normal;
        normal.cochlea = cochlea;
        normal.levelDb = 60;
        FrontEndSettings zero = normal;
        zero.hearingLoss = cochlea == Cochlea::nonlinear ? audiogram({{500, 8000}, {0, 0}})
                                                         : apart({}, {{500, 8000}, {0, 0}});
        const std::vector<double> cfs{500, 3000, 8000};
        EXPECT_EQ(innerHairCellPotential(sound, 44100, cfs, zero), innerHairCellPotential(sound, 44100, cfs, normal));
    }
}

}  // namespace
}  // namespace quorvex
