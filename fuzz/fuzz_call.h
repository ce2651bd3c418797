// One gateway call decoded from fuzz bytes, and its run on the native host with the
// checks of everything an accepted call promises.
//
// Byte layout (every multi-byte field little-endian; a read past the end gives 0):
//
//   byte 0      input count:  < 0xF0 -> 6, otherwise (byte & 7) -> 0..7
//   byte 1      output count: < 0xF0 -> 2, otherwise (byte & 3) -> 0..3
//   bytes 2..5  seed of the native host (uint32)
//   then one record per input, in argument order (px, cf, nrep, samplePeriod,
//   fiberClass, powerLawMode, and a seventh argument when the count is 7):
//     kind      1 byte: < 0x10 -> not a real double array (single, integer, complex...;
//               the view carries no values); 0x10..0x13 -> real double whose host gives
//               no data pointer (values decoded but not handed over); otherwise real
//               double
//     shape     px:     rows 1 byte (< 0xC0 -> 1, otherwise byte & 3),
//                       columns 2 bytes (value % 4097, so 0..4096),
//                       period 1 byte P
//               others: 1 byte: < 0xE0 -> 1 x 1, otherwise rows (byte >> 2) & 3 and
//                       columns byte & 3
//     values    real double arrays only, rows * columns of them in stored order; for px
//               with P > 0 only the first min(P, count) values are coded and the rest
//               repeat them cyclically (a long drive from a short input). Each coded
//               value starts with a selector byte v:
//                 v < 0x80          px: the drive level int7(v) * 1e-4 V (v = 0 -> 0.0);
//                                   others: entry v % size of the argument's table of
//                                   values the gateway tests it against
//                 0x80 <= v < 0xC0  entry (v - 0x80) % size of the table of edge
//                                   doubles (NaN, +-Inf, +-0, 1e308, 5e-324, denormals...)
//                 v >= 0xC0         the next 8 bytes as a raw IEEE double
//
// One harness cap: a samplePeriod of 1/(10000 r) with r > maxUpFactor is replaced by
// 1e-5 before the call. Such a call is valid, but the rate converter's filter is 20 r
// taps long and its design and the lead-in grow with r, so the run is merely slow, not
// wrong; leaving it in would turn every such input into a timeout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gateway/gateway.h"

namespace quorvex::fuzz {

inline constexpr std::size_t maxPxColumns = 4096;
inline constexpr std::int64_t maxUpFactor = 1000;

// Selector bases of a coded value.
inline constexpr std::uint8_t edgeSelector = 0x80;
inline constexpr std::uint8_t rawSelector = 0xC0;

struct DecodedCall {
    int outputCount = 2;
    std::uint32_t seed = 0;
    std::vector<std::vector<double>> storage;  // the values of each real double input
    std::vector<ArgumentView> views;           // point into storage
    std::vector<bool> noData;                  // real double inputs handed over without values
    bool samplePeriodCapped = false;
};

DecodedCall decodeCall(std::span<const std::uint8_t> bytes);

struct CallOutcome {
    bool accepted = false;
    std::string message;  // the rejection message when not accepted
    std::size_t spikes = 0;        // spikes of an accepted call
    double meanSynapseRate = 0;    // spikes/s, mean of the synapse output of an accepted call
};

// Runs the call on a fresh native host seeded from the input, as the MEX module would
// (quiet). A rejection is a normal outcome. Every promise of an accepted call is checked
// and a broken one aborts with a description, which the fuzzer reports as a crash.
CallOutcome runDecodedCall(const DecodedCall& call);

}  // namespace quorvex::fuzz
