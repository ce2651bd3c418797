/*
 * Builds byte strings that decodeCall turns back into chosen gateway calls, each paired with a
 * file name and the outcome it should have. An Encoder first writes the counts and seed, then one
 * record per chained call, so the calls must follow the gateway's argument order: px, then cf to
 * powerLawMode. Nothing in the bytes marks where a record ends; one byte too many or too few
 * shifts everything decoded after it. seedCorpus collects the results, and writeSeeds in
 * gateway_fuzz.cpp runs each one and compares the message's start with the expected text.
 */
#include "fuzz/seed_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "fuzz/fuzz_call.h"

namespace quorvex::fuzz {

namespace {

// The kind byte of a real double argument with its data.
constexpr std::uint8_t realKind = 0x20;

// Writes a call in the layout of fuzz_call.h.
class Encoder {
public:
    Encoder(int inputs, int outputs, std::uint32_t seed) {
        // Six inputs need only a byte below 0xF0; another count goes in the low three bits, so 5
        // becomes 0xF5 and counts above 7 do not fit.
        bytes_.push_back(inputs == 6 ? 0x00 : static_cast<std::uint8_t>(0xF0 | inputs));
        bytes_.push_back(outputs == 2 ? 0x00 : static_cast<std::uint8_t>(0xF0 | outputs));
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(seed >> (8 * i)));
        }
    }

    // px: `rows` x `columns`, its coded values (one byte each, as many as fit) repeated
    // cyclically: the period is their count.
    Encoder& px(std::size_t rows, std::size_t columns, std::vector<std::uint8_t> coded) {
        // The decoder reads just min(period, rows * columns) coded values, so surplus ones would
        // be taken for the cf record. A 3 x 1 px keeps 3 of the tone's 40.
        coded.resize(std::min(coded.size(), rows * columns));
        bytes_.push_back(realKind);
        bytes_.push_back(rows == 1 ? 0x00 : static_cast<std::uint8_t>(0xC0 | rows));
        bytes_.push_back(static_cast<std::uint8_t>(columns & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(columns >> 8));
        // The period is a single byte, so at most 255 coded values can be given.
        bytes_.push_back(static_cast<std::uint8_t>(coded.size()));
        bytes_.insert(bytes_.end(), coded.begin(), coded.end());
        return *this;
    }
    // px as real doubles whose host hands over no data pointer.
    Encoder& pxWithoutData(std::size_t columns) {
        // Kind 0x10 still has its values decoded, hence the period of 1 and one zero level at the
        // end.
        bytes_.insert(bytes_.end(), {0x10, 0x00, static_cast<std::uint8_t>(columns & 0xFF),
                                     static_cast<std::uint8_t>(columns >> 8), 0x01, 0x00});
        return *this;
    }
    Encoder& nonRealPx(std::size_t columns) {
        bytes_.insert(bytes_.end(), {0x00, 0x00, static_cast<std::uint8_t>(columns & 0xFF),
                                     static_cast<std::uint8_t>(columns >> 8), 0x00});
        return *this;
    }
    // A real double 1 x 1 argument, its value written raw.
    Encoder& scalar(double value) {
        bytes_.push_back(realKind);
        bytes_.push_back(0x00);
        raw(value);
        return *this;
    }
    // A real double argument of another shape (rows, columns 0..3), values written raw.
    Encoder& shaped(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
        bytes_.push_back(realKind);
        // Two bits each for rows and columns: 0 x 0 gives 0xE0, after which no values may follow.
        // Otherwise pass exactly rows * columns values, in stored order.
        bytes_.push_back(static_cast<std::uint8_t>(0xE0 | (rows << 2) | columns));
        for (const double v : values) {
            raw(v);
        }
        return *this;
    }
    Encoder& nonReal() {
        bytes_.push_back(0x00);
        bytes_.push_back(0x00);
        return *this;
    }
    // The five arguments after px of a call the gateway accepts, with one replaced.
    Encoder& rest(double cf, double nrep, double samplePeriod, double fiberClass, double powerLawMode) {
        return scalar(cf).scalar(nrep).scalar(samplePeriod).scalar(fiberClass).scalar(powerLawMode);
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    void raw(double value) {
        std::uint8_t eight[8];
        std::memcpy(eight, &value, sizeof eight);
        bytes_.push_back(rawSelector);
        bytes_.insert(bytes_.end(), eight, eight + 8);
    }
    std::vector<std::uint8_t> bytes_;
};

// A drive level in steps of 0.1 mV, -64 .. 63.
std::uint8_t level(int tenthsOfMillivolt) { return static_cast<std::uint8_t>(tenthsOfMillivolt & 0x7F); }

// One period of a 2.5 kHz tone at 100 kHz: 2 mV offset, 4 mV amplitude, a drive strong
// enough for spikes in every accepted seed.
std::vector<std::uint8_t> tonePeriod() {
    std::vector<std::uint8_t> coded;
    for (int k = 0; k < 40; ++k) {
        // The levels run from -20 (k = 30) to 60 (k = 10), inside the range that level can hold.
        coded.push_back(level(static_cast<int>(std::lround(20 + 40 * std::sin(2 * std::numbers::pi * k / 40)))));
    }
    return coded;
}

}  // namespace

// checkCall tests in a fixed order, so a rejecting seed must pass every test that comes before the
// one it aims at.
std::vector<Seed> seedCorpus() {
    const std::vector<std::uint8_t> tone = tonePeriod();
    const std::vector<std::uint8_t> steady = {level(60)};
    std::vector<Seed> seeds;
    auto add = [&](std::string name, const Encoder& e, std::string expected) {
        seeds.push_back({std::move(name), e.bytes(), std::move(expected)});
    };

    add("accepted-exact", Encoder(6, 2, 16).px(1, 4000, tone).rest(1000, 2, 1e-5, 3, 1), "");
    add("accepted-approximate-80hz", Encoder(6, 2, 7).px(1, 4096, steady).rest(80, 1, 1.0 / 130000, 1, 0), "");
    // 1e-9 s means r = 100000, above maxUpFactor, so the call runs at 1e-5. The cf is the highest
    // accepted.
    add("accepted-capped-sample-period", Encoder(6, 2, 32).px(1, 4000, tone).rest(40000, 4, 1e-9, 2, 1), "");
    add("reject-input-count", Encoder(5, 2, 1).px(1, 200, tone).scalar(1000).scalar(1).scalar(1e-5).scalar(3),
        "quorvex_Synapse requires 6 input arguments.");
    add("reject-output-count", Encoder(6, 1, 1).px(1, 200, tone).rest(1000, 1, 1e-5, 3, 1),
        "quorvex_Synapse requires 2 output argument.");
    add("reject-px-column", Encoder(6, 2, 1).px(3, 1, tone).rest(1000, 1, 1e-5, 3, 1), "px must be a row vector");
    // 79.99 fails the range test but prints as 80.0 because the message rounds to one decimal.
    add("reject-cf-range", Encoder(6, 2, 1).px(1, 200, tone).rest(79.99, 1, 1e-5, 3, 1),
        "cf (= 80.0 Hz) must be between 80 Hz and 40 kHz\n");
    add("reject-cf-type", Encoder(6, 2, 1).px(1, 200, tone).nonReal().scalar(1).scalar(1e-5).scalar(3).scalar(1),
        "cf must be a real double value in Hz.");
    add("reject-nrep-fraction", Encoder(6, 2, 1).px(1, 200, tone).rest(1000, 2.5, 1e-5, 3, 1),
        "nrep must an integer.");
    add("reject-nrep-zero", Encoder(6, 2, 1).px(1, 200, tone).rest(1000, 0, 1e-5, 3, 1),
        "nrep must be greater that 0.");
    add("reject-sample-period-empty",
        Encoder(6, 2, 1).px(1, 200, tone).scalar(1000).scalar(1).shaped(0, 0, {}).scalar(3).scalar(1),
        "samplePeriod must be a real double value in seconds.");
    add("reject-px-type", Encoder(6, 2, 1).nonRealPx(200).rest(1000, 1, 1e-5, 3, 1),
        "px must be a real double array.");
    add("reject-px-no-data", Encoder(6, 2, 1).pxWithoutData(200).rest(1000, 1, 1e-5, 3, 1),
        "px must be a real double array.");
    // Two stored samples cannot cover three repetitions.
    add("reject-px-short", Encoder(6, 2, 1).px(1, 2, tone).rest(1000, 3, 1e-5, 3, 1),
        "px must hold at least nrep samples");
    // 48 kHz gives r = 4.8, not a whole number.
    add("reject-sample-period-ratio", Encoder(6, 2, 1).px(1, 200, tone).rest(1000, 1, 1.0 / 48000, 3, 1),
        "samplePeriod must be 1/(10000*r) seconds");
    add("reject-fiber-class", Encoder(6, 2, 1).px(1, 200, tone).rest(1000, 1, 1e-5, 4, 1), "fiberClass must be 1");
    add("reject-power-law-mode", Encoder(6, 2, 1).px(1, 200, tone).rest(1000, 1, 1e-5, 3, 0.5),
        "powerLawMode must be 1");
    // The first edge entry has to be NaN for this text to match; with a period of 1 it fills all
    // 200 samples, and the first is reported.
    add("reject-px-not-finite", Encoder(6, 2, 1).px(1, 200, {edgeSelector}).rest(1000, 1, 1e-5, 3, 1),
        "px must hold finite values: sample 1 is NaN.");
    return seeds;
}

}  // namespace quorvex::fuzz
