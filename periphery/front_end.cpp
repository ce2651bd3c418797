#include "periphery/front_end.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <limits>
#include <string>

#include "periphery/channel.h"
#include "periphery/cochlear_filter.h"
#include "periphery/middle_ear.h"
#include "periphery/nonlinear_cochlea.h"
#include "periphery/sound_input.h"

namespace quorvex {

namespace {

constexpr double highestCfFraction = 0.4;  // of the model's rate

}  // namespace

Species speciesNamed(std::string_view name) {
    if (name == "cat") return Species::cat;
    if (name == "human") return Species::human;
    throw HostError("quorvex:species:unknown",
                    "species must be cat or human (not \"" + std::string(name) + "\").\n");
}

std::string_view speciesName(Species species) { return species == Species::human ? "human" : "cat"; }

Cochlea cochleaNamed(std::string_view name) {
    if (name == "linear") return Cochlea::linear;
    if (name == "nonlinear") return Cochlea::nonlinear;
    throw HostError("quorvex:cochlea:unknown",
                    "cochlea must be linear or nonlinear (not \"" + std::string(name) + "\").\n");
}

std::string_view cochleaName(Cochlea cochlea) { return cochlea == Cochlea::nonlinear ? "nonlinear" : "linear"; }

SoundPlan planSound(const periphery::SoundLevel& level, double soundRate, const FrontEndSettings& settings) {
    if (settings.species != Species::cat && settings.species != Species::human) {
        throw HostError("quorvex:species:unknown", "species must be cat or human.\n");
    }
    if (settings.cochlea != Cochlea::linear && settings.cochlea != Cochlea::nonlinear) {
        throw HostError("quorvex:cochlea:unknown", "cochlea must be linear or nonlinear.\n");
    }
    SoundPlan plan;
    plan.scale = periphery::checkedSoundScale(level, soundRate, settings.samplePeriod, settings.levelDb);
    checkHearingLoss(settings.hearingLoss, settings.species, settings.cochlea, settings.samplePeriod);
    plan.settings = settings;
    plan.soundRate = soundRate;
    plan.frames = level.samples();
    plan.samples = periphery::modelSamplesOf(plan.frames, soundRate, settings.samplePeriod);
    if (settings.cochlea == Cochlea::nonlinear) {
        const double levelDb = settings.levelDb ? *settings.levelDb : periphery::levelDbOf(level.rms());
        if (levelDb > nonlinearCochleaHighestLevelDb) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "the sound is at %.1f dB SPL, above the %.0f dB SPL to which the nonlinear cochlea is "
                          "calibrated: it runs, but its compression and tuning there are extrapolated.",
                          levelDb, nonlinearCochleaHighestLevelDb);
            plan.warnings.push_back({"quorvex:cochlea:aboveCalibration", line});
        }
    }
    return plan;
}

PreparedSound prepareSound(std::span<const double> sound, double soundRate, const FrontEndSettings& settings) {
    const SoundPlan plan = planSound(periphery::soundLevelOf(sound), soundRate, settings);
    PreparedSound prepared;
    prepared.samplePeriod = settings.samplePeriod;
    prepared.species = settings.species;
    prepared.cochlea = settings.cochlea;
    prepared.hearingLoss = settings.hearingLoss;
    prepared.warnings = plan.warnings;
    prepared.soundRate = soundRate;
    prepared.stapes = periphery::soundAtModelRate(sound, soundRate, settings.samplePeriod, plan.scale);
    if (settings.cochlea == Cochlea::nonlinear) {
        periphery::filterInPlace(periphery::rateTrueMiddleEar(settings.species, settings.samplePeriod),
                                 prepared.stapes);
    } else {
        periphery::filterInPlace(periphery::middleEarFilter(settings.species, settings.samplePeriod),
                                 prepared.stapes);
    }
    return prepared;
}

namespace periphery {

void checkChannelCf(double cf, double samplePeriod) {
    // At a samplePeriod of 1e-4 the rate is 10 kHz and the limit is 4000 Hz; at 5e-6 the fraction
    // would allow 80 kHz, so the 40 kHz cap holds.
    const double highest = std::min(40000.0, highestCfFraction / samplePeriod);
    // Written as a negated range so that a NaN cf, for which both comparisons are false, is
    // refused too.
    if (!(cf >= 80 && cf <= highest)) {
        char line[160];
        if (highest < 40000.0) {
            std::snprintf(line, sizeof line, "cf (= %1.1f Hz) must be between 80 Hz and %1.0f Hz (0.4 of the model's rate)\n",
                          cf, highest);
        } else {
            std::snprintf(line, sizeof line, "cf (= %1.1f Hz) must be between 80 Hz and 40 kHz\n", cf);
        }
        throw HostError("quorvex:cf:outOfRange", line);
    }
}

namespace {

// The fewest samples per cycle at CF at which the transducer is evaluated: its harmonics
// alias onto the potential's mean when a cycle holds few samples (at 20 kHz and 100 kHz,
// five: the fifth harmonic lands on 0 Hz and moves the mean by up to 10%).
constexpr double transducerSamplesPerCycle = 12.0;
constexpr int mostTransducerPoints = 8;

// Samples each pass of a stage runs over before the next stage's pass.
constexpr std::size_t channelBlockSamples = 2048;
static_assert(channelBlockSamples <= NonlinearCochleaDelayLine::room, "a block's broad-path input fits its delay line");

HairCellLoss lossAt(const ChannelEar& ear, double cf) {
    if (ear.hearingLoss.normal()) return {};
    return hairCellLossAt(ear.hearingLoss, ear.species, ear.cochlea, cf, ear.samplePeriod);
}

// The nonlinear cochlea at cf with the hair cells' losses there: the outer hair cells'
// takes its active gain away; the inner hair cells' raises its knees by as much as the
// transducer loses (impairedTransducer), so that its compression and suppression start as
// far above the fibre's raised threshold as above the normal one's. The cochlea scales
// with its knees (twice the sound and twice the knees, twice the output), so the channel
// then answers a sound as the normal ear's does the sound L dB softer: every threshold
// rises by L and the tuning curve keeps its shape.
NonlinearCochleaCoefficients impairedCochlea(const ChannelEar& ear, double cf) {
    NonlinearCochleaParameters parameters = nonlinearCochleaParameters(ear.species, cf);
    const HairCellLoss loss = lossAt(ear, cf);
    parameters.activeGainLossDb = loss.outerDb;
    if (loss.innerDb > 0) {
        const double raised = std::pow(10.0, loss.innerDb / 20);
        parameters.kneePa *= raised;
        parameters.broadKneePa *= raised;
    }
    return nonlinearCochleaCoefficients(parameters, ear.samplePeriod);
}

// The transducer with the inner hair cell's loss at cf: its input scaled down by the loss.
Transducer impairedTransducer(const ChannelEar& ear, double cf, const HairCellConstants& constants) {
    Transducer transducer = makeTransducer(constants);
    const double innerDb = lossAt(ear, cf).innerDb;
    if (innerDb > 0) transducer.inverseScale *= std::pow(10.0, -innerDb / 20);
    return transducer;
}

}  // namespace

// The linear channel's stages, or the nonlinear one's: both held, only one used.
struct HairCellStream::State {
    const PreparedSound* prepared = nullptr;
    bool nonlinear = false;
    Transducer transducer{};
    std::size_t position = 0;  // samples made so far
    // Linear: the gammatone and the low-pass without its alphas.
    GammatoneCoefficients filter{};
    GammatoneState gammatone;
    LowPass lowPass{};
    double smoothed[lowPassOrder]{};
    // Nonlinear: the cochlea after its delay, the transducer at `points` instants across
    // each sample, the matched low-pass.
    NonlinearCochleaCoefficients cochlea{};
    NonlinearCochleaState cochleaState;
    NonlinearCochleaDelayLine broadLine;
    MatchedLowPass matched{};
    double matchedSmoothed[nonlinearLowPassOrder]{}, matchedPrevious[nonlinearLowPassOrder]{};
    int points = 1;
    double turnCos[mostTransducerPoints]{}, turnSin[mostTransducerPoints]{};
    // Stapes pushed block by block: those from lineStart on, the nonlinear cochlea's delay
    // and the block.
    std::vector<double> line;
    std::size_t lineStart = 0;

    void restart() {
        position = 0;
        line.clear();
        lineStart = 0;
        gammatone = {};
        std::fill(std::begin(smoothed), std::end(smoothed), 0.0);
        cochleaState = {};
        broadLine.clear();
        std::fill(std::begin(matchedSmoothed), std::end(matchedSmoothed), 0.0);
        std::fill(std::begin(matchedPrevious), std::end(matchedPrevious), 0.0);
    }

    // Block by block, each stage in a pass of its own over the block: the same operations
    // in the same order as one sample at a time through all three, but each loop short
    // enough for the processor to overlap its samples (about 30% faster). The samples
    // through plain pointers, so that a store to the output cannot be taken to change
    // where the sound's samples are.
    void linearBlock(const double* stapes, double* potential, std::size_t count) {
        for (std::size_t n = 0; n < count; ++n) potential[n] = gammatoneStep(filter, gammatone, stapes[n]);
        for (std::size_t n = 0; n < count; ++n) potential[n] = transduce(transducer, potential[n]);
        for (std::size_t n = 0; n < count; ++n) {
            double v = potential[n];
            for (int k = 0; k < lowPassOrder; ++k) {
                smoothed[k] = lowPass.keep * smoothed[k] + v;
                v = smoothed[k];
            }
            potential[n] = lowPass.alphaOfAll * v;
        }
    }

    // The same passes, the cochlea reading the sound its delay behind. Where a cycle at CF
    // holds fewer than transducerSamplesPerCycle samples, the transducer is evaluated at
    // `points` instants across each sample, the cochlea's output there found by turning
    // its complex value by the phase CF advances in that time, and their mean taken: the
    // transducer's harmonics then alias no more than at a rate that many times higher.
    // Each pass works on local copies of its coefficients and state, written back after
    // the block: a store to the output cannot then be taken to change them, so they stay
    // in registers across samples rather than going through memory at every sample.
    void nonlinearBlock(const double* delayedStapes, double* potential, std::size_t count) {
        double imaginary[channelBlockSamples];
        {
            // The broad path's input, read where its delay line keeps it.
            const double* broadInput = broadLine.push(delayedStapes, count);
            const NonlinearCochleaCoefficients c = cochlea;
            NonlinearCochleaState state = cochleaState;
            for (std::size_t n = 0; n < count; ++n) {
                potential[n] = nonlinearCochleaStep(c, state, delayedStapes[n], broadInput[n], imaginary[n]);
            }
            cochleaState = state;
        }
        const Transducer t = transducer;
        if (points == 1) {
            for (std::size_t n = 0; n < count; ++n) potential[n] = transduce(t, potential[n]);
        } else {
            const int used = std::min(points, mostTransducerPoints);
            for (std::size_t n = 0; n < count; ++n) {
                const double re = potential[n], im = imaginary[n];
                double z[mostTransducerPoints];
                for (int m = 0; m < used; ++m) z[m] = (re * turnCos[m] - im * turnSin[m]) * t.inverseScale;
                potential[n] = meanTransduced(t, z, used);
            }
        }
        const MatchedLowPass lowPassSections = matched;
        double smoothedNow[nonlinearLowPassOrder], previousNow[nonlinearLowPassOrder];
        std::copy(std::begin(matchedSmoothed), std::end(matchedSmoothed), smoothedNow);
        std::copy(std::begin(matchedPrevious), std::end(matchedPrevious), previousNow);
        for (std::size_t n = 0; n < count; ++n) {
            double v = potential[n];
            for (int k = 0; k < nonlinearLowPassOrder; ++k) {
                smoothedNow[k] = lowPassSections.keep * smoothedNow[k] +
                                 (lowPassSections.b0 * v + lowPassSections.b1 * previousNow[k]);
                previousNow[k] = v;
                v = smoothedNow[k];
            }
            potential[n] = v;
        }
        std::copy(std::begin(smoothedNow), std::end(smoothedNow), matchedSmoothed);
        std::copy(std::begin(previousNow), std::end(previousNow), matchedPrevious);
    }

    // The next out.size() samples: silent for the first `delay` samples of the sound, then
    // a block of the stages at a time, reading from `input`, the stapes sample that the
    // first sample past the delay reads (its delay behind it).
    void advance(const double* input, std::span<double> out, std::size_t delay) {
        double* potential = out.data();
        std::size_t from = position;
        const std::size_t to = from + out.size();
        for (; from < std::min(to, delay); ++from) *potential++ = 0.0;
        while (from < to) {
            const std::size_t count = std::min(channelBlockSamples, to - from);
            if (nonlinear) {
                nonlinearBlock(input, potential, count);
            } else {
                linearBlock(input, potential, count);
            }
            input += count;
            potential += count;
            from += count;
        }
        position = to;
    }
};

HairCellStream::HairCellStream(const PreparedSound& prepared, double cf, const HairCellConstants& constants)
    : HairCellStream(earOf(prepared), cf, constants) {
    state_->prepared = &prepared;
}

HairCellStream::HairCellStream(const ChannelEar& ear, double cf, const HairCellConstants& constants)
    : state_(std::make_unique<State>()) {
    checkChannelCf(cf, ear.samplePeriod);
    State& s = *state_;
    s.nonlinear = ear.cochlea == Cochlea::nonlinear;
    s.transducer = impairedTransducer(ear, cf, constants);
    if (s.nonlinear) {
        s.cochlea = impairedCochlea(ear, cf);
        s.broadLine = NonlinearCochleaDelayLine(s.cochlea.broadDelaySamples);
        s.points = std::max(1, static_cast<int>(std::ceil(transducerSamplesPerCycle * cf * ear.samplePeriod)));
        for (int m = 0; m < std::min(s.points, mostTransducerPoints); ++m) {
            const double angle = 2 * std::numbers::pi * cf * ear.samplePeriod * m / s.points;
            s.turnCos[m] = std::cos(angle);
            s.turnSin[m] = std::sin(angle);
        }
        // From the low-pass's corner up, its sections have the analogue gain at CF, less what
        // the mean over the instants takes from the CF's component there (|sum of
        // e^(i m theta / points)| / points); below, where the matched design is within 0.2% at
        // CF, they are that design.
        const int used = std::min(s.points, mostTransducerPoints);
        double instantsRe = 0, instantsIm = 0;
        for (int m = 0; m < used; ++m) {
            instantsRe += s.turnCos[m];
            instantsIm += s.turnSin[m];
        }
        const double instantsGain = std::hypot(instantsRe, instantsIm) / used;
        const double cfRatio = cf / constants.lowPassCornerHz;
        const double analogueGain = 1 / std::sqrt(1 + cfRatio * cfRatio);
        s.matched = cf < constants.lowPassCornerHz
                        ? matchedLowPassOf(constants.lowPassCornerHz, ear.samplePeriod)
                        : lowPassWithGainAt(constants.lowPassCornerHz, ear.samplePeriod, cf,
                                            analogueGain / std::pow(instantsGain, 1.0 / nonlinearLowPassOrder));
    } else {
        s.filter = gammatoneCoefficients(cf, tenDbBandwidth(ear.species, cf), ear.samplePeriod);
        s.lowPass = lowPassOf(constants.lowPassCornerHz, ear.samplePeriod);
    }
}

HairCellStream::HairCellStream(HairCellStream&&) noexcept = default;
HairCellStream& HairCellStream::operator=(HairCellStream&&) noexcept = default;
HairCellStream::~HairCellStream() = default;

void HairCellStream::restart() { state_->restart(); }

std::size_t HairCellStream::made() const { return state_->position; }

void HairCellStream::next(std::span<double> out) {
    State& s = *state_;
    if (s.prepared == nullptr) {
        throw std::invalid_argument("HairCellStream: a channel made for an ear is given its stapes block by block");
    }
    const std::size_t samples = s.prepared->stapes.size();
    if (out.size() > samples - s.position) {
        throw std::invalid_argument("HairCellStream: asked past the prepared sound's last sample");
    }
    // The nonlinear channel reads the sound its delay behind; a sound shorter than the
    // delay is silent throughout.
    const double* stapes = s.prepared->stapes.data();
    const std::size_t delay = s.nonlinear ? std::min(s.cochlea.delaySamples, samples) : 0;
    s.advance(stapes + (std::max(s.position, delay) - delay), out, delay);
}

void HairCellStream::next(std::span<const double> stapes, std::span<double> out) {
    State& s = *state_;
    if (s.prepared != nullptr) {
        throw std::invalid_argument("HairCellStream: a channel of a prepared sound reads its stapes itself");
    }
    if (stapes.size() != out.size()) {
        throw std::invalid_argument("HairCellStream: a block of stapes makes a block of potential of its length");
    }
    if (!s.nonlinear) {
        s.advance(stapes.data(), out, 0);
        return;
    }
    // The pushed samples from lineStart on: the cochlea reads them its delay behind, so
    // those its next block reads are kept.
    const std::size_t delay = s.cochlea.delaySamples;
    s.line.insert(s.line.end(), stapes.begin(), stapes.end());
    s.advance(s.line.data() + (std::max(s.position, delay) - delay - s.lineStart), out, delay);
    const std::size_t keepFrom = s.position > delay ? s.position - delay : 0;
    if (keepFrom > s.lineStart) {
        s.line.erase(s.line.begin(), s.line.begin() + static_cast<std::ptrdiff_t>(keepFrom - s.lineStart));
        s.lineStart = keepFrom;
    }
}

void hairCellChannel(const PreparedSound& prepared, double cf, const HairCellConstants& constants,
                     std::span<double> out) {
    checkChannelCf(cf, prepared.samplePeriod);
    if (out.size() != prepared.stapes.size()) {
        throw std::invalid_argument("innerHairCellChannel: out must hold one value per model sample");
    }
    HairCellStream(prepared, cf, constants).next(out);
}

void cochlearFilterOutput(const PreparedSound& prepared, double cf, std::span<double> out) {
    checkChannelCf(cf, prepared.samplePeriod);
    if (out.size() != prepared.stapes.size()) {
        throw std::invalid_argument("cochlearFilterOutput: out must hold one value per model sample");
    }
    const std::size_t samples = out.size();
    if (prepared.cochlea == Cochlea::nonlinear) {
        const NonlinearCochleaCoefficients c = impairedCochlea(earOf(prepared), cf);
        NonlinearCochleaState state;
        NonlinearCochleaDelayLine line(c.broadDelaySamples);
        const std::size_t delay = std::min(c.delaySamples, samples);
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(delay), 0.0);
        for (std::size_t n = delay; n < samples; ++n) out[n] = nonlinearCochleaStep(c, state, line, prepared.stapes[n - delay]);
        return;
    }
    const GammatoneCoefficients filter =
        gammatoneCoefficients(cf, tenDbBandwidth(prepared.species, cf), prepared.samplePeriod);
    GammatoneState state;
    for (std::size_t n = 0; n < samples; ++n) out[n] = gammatoneStep(filter, state, prepared.stapes[n]);
}

}  // namespace periphery

namespace periphery {

const HairCellConstants& hairCellConstantsOf(Cochlea cochlea) {
    return cochlea == Cochlea::nonlinear ? nonlinearHairCell : hairCell;
}

const HairCellConstants& hairCellConstantsOf(const PreparedSound& prepared) {
    return hairCellConstantsOf(prepared.cochlea);
}

ChannelEar earOf(const PreparedSound& prepared) {
    return {prepared.samplePeriod, prepared.species, prepared.cochlea, prepared.hearingLoss};
}

ChannelEar earOf(const SoundPlan& plan) {
    return {plan.settings.samplePeriod, plan.settings.species, plan.settings.cochlea, plan.settings.hearingLoss};
}

}  // namespace periphery

void innerHairCellChannel(const PreparedSound& prepared, double cf, std::span<double> out) {
    periphery::hairCellChannel(prepared, cf, periphery::hairCellConstantsOf(prepared), out);
}

std::optional<HostWarning> cfsAboveNyquist(double soundRate, std::span<const double> cfs) {
    const double nyquist = soundRate / 2;
    std::size_t above = 0;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = 0;
    for (const double cf : cfs) {
        if (cf > nyquist) {
            ++above;
            lowest = std::min(lowest, cf);
            highest = std::max(highest, cf);
        }
    }
    if (above == 0) return std::nullopt;
    char which[200];
    if (above == 1) {
        std::snprintf(which, sizeof which, "the CF %.6g Hz is above it, and its fibres", lowest);
    } else {
        std::snprintf(which, sizeof which, "%zu of the %zu CFs, %.6g to %.6g Hz, are above it, and their fibres",
                      above, cfs.size(), lowest, highest);
    }
    char line[640];
    std::snprintf(line, sizeof line,
                  "the sound, sampled at %.6g Hz, holds nothing above its Nyquist frequency of %.6g Hz: %s will fire "
                  "at about their spontaneous rates. A sound sampled at more than twice the highest CF drives every CF.",
                  soundRate, nyquist, which);
    return HostWarning{"quorvex:sound:cfAboveNyquist", line};
}

std::vector<double> innerHairCellPotential(std::span<const double> sound, double soundRate,
                                           std::span<const double> cfs, const FrontEndSettings& settings) {
    // Every CF is checked before the sound is touched, so a bad one late in the list costs no
    // filtering, and its error comes ahead of any error in the sound.
    for (double cf : cfs) periphery::checkChannelCf(cf, settings.samplePeriod);
    const PreparedSound prepared = prepareSound(sound, soundRate, settings);
    const std::size_t samples = prepared.stapes.size();
    std::vector<double> rows(cfs.size() * samples);
    for (std::size_t i = 0; i < cfs.size(); ++i) {
        // With 5000 samples, the CF at index 2 fills elements 10000 to 14999.
        innerHairCellChannel(prepared, cfs[i], std::span<double>(rows).subspan(i * samples, samples));
    }
    return rows;
}

}  // namespace quorvex
