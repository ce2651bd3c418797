// The MEX entry point of quorvex_ihc: the sound front end's inner-hair-cell potential at
// each CF, one row per CF, in volts at the model's rate (the drive quorvex_Synapse and
// quorvex_population take).
//
//   px = quorvex_ihc(sound, soundRate, cfs, 'levelDb', L, 'species', 'cat', 'samplePeriod', 1e-5)
//
// The sound is made ready once (checked, scaled, brought to the model's rate, through the
// middle ear) and each CF's channel written straight into its row of the result. Every
// refusal has an identifier quorvex:ihc:<argument>. Ctrl-C is answered between CFs.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "matlab/mex/mex_arguments.h"
#include "matlab/mex/mex_host.h"
#include "matlab/mex/mex_sound.h"
#include "mex.h"
#include "periphery/front_end.h"
#include "periphery/sound_input.h"
#include "population/memory_estimate.h"

namespace {

using namespace quorvex;
using mex::ArgumentName;
using mex::refuse;

constexpr std::string_view identifierPrefix = "quorvex:ihc";
constexpr std::array<std::string_view, 8> knownOptions = {"levelDb",   "species",     "cochlea", "samplePeriod",
                                                      "audiogram", "ohcFraction", "ohcLoss", "ihcLoss"};

ArgumentName named(std::string_view name) { return ArgumentName{identifierPrefix, name}; }

// Runs the call; true when Ctrl-C stopped it.
bool ihcCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nlhs > 1) refuse(std::string(identifierPrefix) + ":outputs", "quorvex_ihc gives one output, px (one row per CF).");
    if (nrhs < 3) {
        refuse(std::string(identifierPrefix) + ":inputs",
               "call quorvex_ihc(sound, soundRate, cfs, 'name', value, ...); see help quorvex_ihc.");
    }
    const std::span<const double> sound = mex::soundSamples(prhs[0], named("sound"));
    const double soundRate = mex::realScalar(prhs[1], named("soundRate"), "the sound's sample rate in Hz");
    const std::span<const double> cfs = mex::cfList(prhs[2], named("cfs"), "the CFs in Hz");
    FrontEndSettings settings;
    const std::vector<mex::NamedValue> options = mex::namedValues(identifierPrefix, nrhs, prhs, 3, knownOptions);
    for (const mex::NamedValue& option : options) {
        if (!mex::readFrontEndOption(option, identifierPrefix, settings)) {  // samplePeriod
            settings.samplePeriod = mex::realScalar(option.value, named(option.name),
                                                    "seconds per output sample, 1/(10000*r) for a whole r >= 1");
        }
    }
    mex::checkOhcFraction(options, identifierPrefix, "audiogram", "ohcFraction");
    try {
        // px's size from the sound's length: refused before the sound is prepared when px
        // cannot fit (a rate the front end cannot convert is refused by it, in its words).
        std::size_t samples = 0;
        try {
            samples = periphery::modelSamplesOf(sound.size(), soundRate, settings.samplePeriod);
        } catch (const HostError&) {
        }
        if (const std::optional<std::string> refusal = potentialMemoryRefusal(
                cfs.size(), samples, "Give fewer cfs at a time, a shorter sound, or a coarser 'samplePeriod'.")) {
            refuse(std::string(identifierPrefix) + ":memory", *refusal);
        }
        const PreparedSound prepared = prepareSound(sound, soundRate, settings);
        mex::warnOfSound(prepared);
        samples = prepared.stapes.size();
        mxArray* px = mxCreateDoubleMatrix(static_cast<mwSize>(cfs.size()), static_cast<mwSize>(samples), mxREAL);
        double* out = mxGetPr(px);
        std::vector<double> row(samples);
        for (std::size_t i = 0; i < cfs.size(); ++i) {
            if (mexInterruptPending()) {
                mxDestroyArray(px);
                return true;
            }
            innerHairCellChannel(prepared, cfs[i], row);
            for (std::size_t k = 0; k < samples; ++k) out[i + k * cfs.size()] = row[k];
        }
        plhs[0] = px;
        if (const std::optional<HostWarning> unreached = cfsAboveNyquist(soundRate, cfs)) {
            mexWarnMsgIdAndTxt(unreached->identifier.c_str(), "%s", unreached->message.c_str());
        }
    } catch (const HostError& error) {
        refuse(std::string(identifierPrefix) + ":" + mex::refusedArgument(error.identifier()), mex::withoutNewline(error.what()));
    }
    return false;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    quorvex::mex::runInterruptible(identifierPrefix, [&] { return ihcCall(nlhs, plhs, nrhs, prhs); });
}
