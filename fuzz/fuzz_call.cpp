/*
 * Turns fuzz bytes into one gateway call, runs it on a native host and checks the results of a
 * call that was accepted. decodeCall reads the bytes strictly in order through a ByteReader, so
 * each decoded field decides where the next one starts. runDecodedCall then passes the call to
 * runOnce, which copies the outputs out of the host into a RunResult for checkAccepted to test
 * against the arguments. Some accepted calls are run a second time and compared bit for bit. A
 * rejection with a message is returned to the caller, while a broken promise ends the process
 * through broken.
 */
#include "fuzz/fuzz_call.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "native/native_host.h"
#include "spikes/spike_generator.h"
#include "fiber/fiber_parameters.h"

namespace quorvex::fuzz {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Doubles that break arithmetic: NaNs, infinities, signed zeros, the ends of the range,
// denormals, and values at the edges of the integer conversions.
constexpr double edgeValues[] = {
    nan, -nan, inf, -inf, 0.0, -0.0, 1e308, -1e308, 5e-324, -5e-324,
    2.2250738585072009e-308,  // largest denormal
    2.2250738585072014e-308,  // smallest normal
    1e-310, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1.0, -1.0, 0.5,
    9.2233720368547758e18, -9.2233720368547758e18, 1.8446744073709552e19, 9007199254740992.0, 1e15, 1e16,
};

// The values the gateway tests each argument against, with their neighbours.
constexpr double cfValues[] = {1000, 80, 40000, 79.99, 40000.000001, 79.999999999, 80.000000001,
                               39999.99, 125, 500, 2000, 8000, 16000, 250};
constexpr double nrepValues[] = {1, 2, 2.5, 3e9, 2147483647, -1, 0, 3, 4, -2147483648.0, 2147483648.0,
                                 10, 0.5, 1e-300, 100, 2147483646.5};
// The entries 1/(10000 * 1000) and 1/(10000 * 1001) sit on either side of maxUpFactor: decodeCall
// keeps a ratio of exactly 1000 and replaces the larger one.
constexpr double samplePeriodValues[] = {1e-5,
                                         1e-4,
                                         1.0 / 44100,
                                         1.0 / 48000,
                                         1.0 / 130000,
                                         2e-6,
                                         0,
                                         -1e-5,
                                         5e-6,
                                         1e-5 * (1 + 1e-10),
                                         1e-5 * (1 + 1e-8),
                                         1.0 / 200000,
                                         1.0 / (10000.0 * 1000),
                                         1.0 / (10000.0 * 1001),
                                         1e-6,
                                         1.0 / 30000};
constexpr double fiberClassValues[] = {3, 1, 2, 4, 0, 1.5, -1, 3.0000000001};
constexpr double powerLawModeValues[] = {1, 0, 0.5, -0.0, 2, 1.0000000001};

// The longest run, in low-rate samples, whose determinism is checked by a second run.
constexpr std::int64_t rerunLowLength = 40000;

// The index wraps, so every selector is valid for any table size: with the 14 entries of cfValues,
// selector 15 gives entry 1, which is 80. Adding or removing an entry therefore changes what
// existing corpus bytes decode to.
template <std::size_t N>
double pick(const double (&table)[N], std::size_t index) {
    return table[index % N];
}

// Reads past the end yield zeros instead of failing, so every input decodes to some call. An empty
// input becomes six arguments that are not real doubles, with two outputs and seed 0.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t byte() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }

    // Takes the lowest byte first: the bytes 0x10 0x27 give 0x2710, which is 10000. The count must
    // not exceed 4, or the shift would reach the width of the 32-bit result.
    std::uint32_t word(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return value;
    }

    double raw() {
        std::uint8_t eight[8];
        for (std::uint8_t& b : eight) {
            b = byte();
        }
        double value;
        // Copying the bits without any conversion lets the input reach every double, including
        // NaNs with unusual payloads.
        std::memcpy(&value, eight, sizeof value);
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

double argumentTableValue(std::size_t argument, std::uint8_t selector) {
    switch (argument) {
        case 1: return pick(cfValues, selector);
        case 2: return pick(nrepValues, selector);
        case 3: return pick(samplePeriodValues, selector);
        case 4: return pick(fiberClassValues, selector);
        case 5: return pick(powerLawModeValues, selector);
        // Argument 0 is handled in decodeValue before this function is called, so this branch
        // serves the seventh argument, which has no table of its own.
        default: return pick(edgeValues, selector);
    }
}

double decodeValue(ByteReader& in, std::size_t argument) {
    const std::uint8_t v = in.byte();
    // The selectors are tested from the highest base down, because a raw selector would also pass
    // the edge test below.
    if (v >= rawSelector) {
        return in.raw();
    }
    if (v >= edgeSelector) {
        return pick(edgeValues, static_cast<std::size_t>(v - edgeSelector));
    }
    if (argument == 0) {
        // A 7-bit two's complement level in steps of 0.1 mV.
        const int level = v < 0x40 ? v : v - 0x80;
        // The level runs from -64 to 63: 0x3F gives 6.3 mV, 0x40 gives -6.4 mV and 0x7F gives -0.1
        // mV.
        return level * 1e-4;
    }
    return argumentTableValue(argument, v);
}

// Prints both values with 17 significant digits, enough to recover the exact doubles, then aborts
// so that libFuzzer keeps the input as a crash.
[[noreturn]] void broken(const char* what, double a = 0, double b = 0) {
    std::fprintf(stderr, "gateway_fuzz: an accepted call broke a promise: %s (%.17g, %.17g)\n", what, a, b);
    std::abort();
}

// Holds its own copies of the two outputs, because the host that produced them is gone once
// runOnce returns.
struct RunResult {
    std::vector<double> meanRate;
    std::vector<double> psth;
    FiberTrace trace;
};

}  // namespace

DecodedCall decodeCall(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    DecodedCall call;
    const std::uint8_t countByte = in.byte();
    // Most byte values give the usual six inputs, so most of the fuzzing gets past a check of the
    // count; 0xF7, for example, gives seven.
    const std::size_t inputCount = countByte < 0xF0 ? 6 : (countByte & 7);
    const std::uint8_t outputByte = in.byte();
    call.outputCount = outputByte < 0xF0 ? 2 : (outputByte & 3);
    call.seed = in.word(4);
    call.storage.resize(inputCount);
    call.noData.resize(inputCount);
    call.views.resize(inputCount);

    for (std::size_t i = 0; i < inputCount; ++i) {
        ArgumentView& view = call.views[i];
        const std::uint8_t kind = in.byte();
        view.realDouble = kind >= 0x10;
        call.noData[i] = kind >= 0x10 && kind < 0x14;
        std::size_t period = 0;
        if (i == 0) {
            const std::uint8_t rowsByte = in.byte();
            view.rows = rowsByte < 0xC0 ? 1 : (rowsByte & 3);
            // The modulus keeps the drive short whatever the two bytes hold: 10000 becomes 10000 -
            // 2 * 4097 = 1806 columns.
            view.columns = in.word(2) % (maxPxColumns + 1);
            period = in.byte();
        } else {
            const std::uint8_t shape = in.byte();
            // A shape byte of 0xE9 gives 2 rows and 1 column, and 0xE0 gives an empty 0 x 0 array.
            view.rows = shape < 0xE0 ? 1 : ((shape >> 2) & 3);
            view.columns = shape < 0xE0 ? 1 : (shape & 3);
        }
        if (!view.realDouble) {
            view.values = nullptr;  // the gateway must never read a non-double's values
            continue;
        }
        std::vector<double>& values = call.storage[i];
        const std::size_t count = view.count();
        // With a period of 3 and 8 elements, 3 values are decoded and the sequence a b c becomes a
        // b c a b c a b. When the count is 0, coded is 0 too, but the repeating loop does not run,
        // so nothing is divided by zero.
        const std::size_t coded = period > 0 ? std::min(period, count) : count;
        values.reserve(count);
        for (std::size_t k = 0; k < coded; ++k) {
            values.push_back(decodeValue(in, i));
        }
        for (std::size_t k = coded; k < count; ++k) {
            values.push_back(values[k % coded]);
        }
    }

    // The harness cap on the rate ratio (see the header).
    if (inputCount > 3 && call.views[3].realDouble && !call.storage[3].empty()) {
        // The cap changes the stored value itself, so the view sees the replacement and the flag
        // records that the input did not run as coded.
        const auto upFactor = wholeUpFactor(call.storage[3][0]);
        if (upFactor && *upFactor > maxUpFactor) {
            call.storage[3][0] = 1e-5;
            call.samplePeriodCapped = true;
        }
    }
    // The pointers are set last, once the storage has its final size and contents. They point into
    // the vectors' buffers, which survive a move of the DecodedCall, but the views of a copy would
    // still point into the original.
    for (std::size_t i = 0; i < inputCount; ++i) {
        if (call.views[i].realDouble && !call.noData[i]) {
            call.views[i].values = call.storage[i].empty() ? nullptr : call.storage[i].data();
        }
    }
    return call;
}

namespace {

// One run; nothing when the call is rejected (the message is kept in `message`).
bool runOnce(const DecodedCall& call, RunResult& result, std::string& message) {
    // Each run gets a new host, so the random state starts from the seed and the counts of live
    // blocks and arrays below belong to this run alone.
    native::NativeHost host(call.seed, nullptr);
    result.trace.keepSynapseOutput = true;
    GatewayOutputs outputs;
    try {
        outputs = runGateway(host, call.outputCount, call.views, &result.trace, /*quiet=*/true);
    } catch (const native::HostError& error) {
        message = error.raised();
        // A rejection must say why, so an empty message is treated as a fault and not as a normal
        // refusal.
        if (message.empty()) {
            std::fprintf(stderr, "gateway_fuzz: a call was rejected without a message\n");
            std::abort();
        }
        return false;
    }
    // The run gave back every working block and every array but the two outputs.
    if (host.liveBlocks() != 0 || host.liveArrays() != 2) {
        broken("blocks or arrays left held after the run (blocks, arrays)", static_cast<double>(host.liveBlocks()),
               static_cast<double>(host.liveArrays()));
    }
    const std::span<const double> meanRate = host.values(outputs.meanRate);
    const std::span<const double> psth = host.values(outputs.psth);
    result.meanRate.assign(meanRate.begin(), meanRate.end());
    result.psth.assign(psth.begin(), psth.end());
    return true;
}

// Compares bits, not values, so equal NaNs match while 0.0 and -0.0 differ. The empty case is
// settled first because an empty vector may have a null data pointer, which memcmp must not be
// given.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Call this only after acceptance: the casts and the division by nrep below rely on the gateway
// having refused a NaN, zero or out-of-range value.
void checkAccepted(const DecodedCall& call, const RunResult& r) {
    // An accepted call has six real double inputs, all read from their first value.
    const double samplePeriod = call.views[3].values[0];
    const auto nrep = static_cast<std::int64_t>(call.views[2].values[0]);
    const auto stimSamples = static_cast<std::int64_t>(call.views[0].columns) / nrep;
    // Columns left over after the division are not covered: 10 columns with nrep 3 give 3 stimulus
    // samples and 9 samples in total.
    const std::int64_t totalSamples = stimSamples * nrep;
    const auto stim = static_cast<std::size_t>(stimSamples);

    if (r.meanRate.size() != stim || r.psth.size() != stim) {
        broken("output lengths differ from the stimulus length (meanRate, psth)",
               static_cast<double>(r.meanRate.size()), static_cast<double>(r.psth.size()));
    }
    if (r.trace.synOut.size() != static_cast<std::size_t>(totalSamples)) {
        broken("the synapse output does not cover px (length, expected)", static_cast<double>(r.trace.synOut.size()),
               static_cast<double>(totalSamples));
    }
    for (const double rate : r.trace.synOut) {
        if (rate < 0) {
            broken("a negative synapse output rate", rate);
        }
    }
    for (const double rate : r.meanRate) {
        if (rate < 0) {
            broken("a negative mean rate", rate);
        }
    }
    double counted = 0;
    for (const double count : r.psth) {
        // Written as a negated comparison so that a NaN fails it as well.
        if (!(count >= 0) || std::trunc(count) != count) {
            broken("a psth bin that is not a whole count", count);
        }
        counted += count;
    }
    const std::vector<double>& spikes = r.trace.spikeTimes;
    if (counted != static_cast<double>(spikes.size())) {
        broken("the psth does not count every spike (psth sum, spikes)", counted, static_cast<double>(spikes.size()));
    }
    const double duration = samplePeriod * static_cast<double>(stimSamples) * static_cast<double>(nrep);
    // The gap is counted in whole samples: a dead time of 7.5 sample periods requires a gap of
    // only 7.
    const double deadSamples = std::floor(deadTime / samplePeriod);
    const double minimumGap = samplePeriod * deadSamples;
    for (std::size_t j = 0; j < spikes.size(); ++j) {
        const double t = spikes[j];
        if (!(t > 0 && t < duration)) {
            broken("a spike time outside the run (time, duration)", t, duration);
        }
        // The small relative slack absorbs rounding in the spike times and their difference.
        if (j > 0 && !(t - spikes[j - 1] >= minimumGap * (1 - 1e-9))) {
            broken("two spikes closer than the dead time (gap, dead time)", t - spikes[j - 1], minimumGap);
        }
        // The spike at time t belongs to the sample that ends at t; the fibre only fires
        // where the rate is positive.
        const auto sample = static_cast<std::int64_t>(std::llround(t / samplePeriod)) - 1;
        // Rounding to the nearest sample tolerates small errors in t: a spike at 5 sample periods
        // belongs to sample 4. The bounds must be checked before synOut is indexed.
        if (sample < 0 || sample >= totalSamples) {
            broken("a spike time maps to no sample (time, sample)", t, static_cast<double>(sample));
        }
        if (!(r.trace.synOut[static_cast<std::size_t>(sample)] > 0)) {
            broken("a spike where the rate is not positive (time, rate)", t,
                   r.trace.synOut[static_cast<std::size_t>(sample)]);
        }
    }
}

}  // namespace

CallOutcome runDecodedCall(const DecodedCall& call) {
    RunResult first;
    CallOutcome outcome;
    outcome.accepted = runOnce(call, first, outcome.message);
    if (!outcome.accepted) {
        return outcome;
    }
    checkAccepted(call, first);
    outcome.spikes = first.trace.spikeTimes.size();
    double sum = 0;
    for (const double rate : first.trace.synOut) {
        sum += rate;
    }
    outcome.meanSynapseRate = first.trace.synOut.empty() ? 0 : sum / static_cast<double>(first.trace.synOut.size());
    // The seed fixes the whole run: a second host with the same seed gives the same bits.
    // Checked for one seed in 16, and only on runs of at most rerunLowLength low-rate
    // samples: the longest (cf near 80 Hz at a 10 kHz input rate, some 190 000 low-rate
    // samples of lead-in) take over a second each under the sanitizers.
    // The call was accepted, so its cf, nrep and samplePeriod describe a run.
    const FiberParameters run = makeFiberParameters(call.views[1].values[0], static_cast<std::int64_t>(call.views[2].values[0]),
                                            call.views[3].values[0], static_cast<std::int64_t>(first.meanRate.size()),
                                            FiberClass::high, PowerLaw::exact);
    // Only lowLength is used from these parameters, to estimate the cost of a repeat, so the fixed
    // fibre class and power law above do not affect the run itself.
    if ((call.seed & 0xF) == 0 && run.lowLength <= rerunLowLength) {
        RunResult second;
        std::string message;
        // The second run must also be accepted, since its arguments and seed are identical.
        if (!runOnce(call, second, message)) {
            broken("the same call was accepted once and rejected the second time");
        }
        if (!sameBits(first.meanRate, second.meanRate) || !sameBits(first.psth, second.psth) ||
            !sameBits(first.trace.spikeTimes, second.trace.spikeTimes) ||
            !sameBits(first.trace.synOut, second.trace.synOut)) {
            broken("two runs with the same seed differ");
        }
    }
    return outcome;
}

}  // namespace quorvex::fuzz
