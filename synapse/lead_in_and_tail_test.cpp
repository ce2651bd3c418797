#include "synapse/lead_in_and_tail.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace quorvex {
namespace {

constexpr double samplePeriod = 1e-5;

ExponentialStage stageAtRest() {
    const auto [coefficients, rest] = deriveExponentialStageCoefficients(1000, FiberClass::high, PowerLaw::exact);
    return ExponentialStage(coefficients, rest, samplePeriod);
}

std::vector<double> drive(std::size_t n) {
    std::vector<double> px(n);
    for (std::size_t i = 0; i < n; ++i) px[i] = 0.004 * std::sin(0.07 * static_cast<double>(i));
    return px;
}

// The drive px read from a source, which notes the largest block it was asked for.
LeadInAndTail fromSource(const std::vector<double>& px, std::size_t delay, std::size_t* largest = nullptr) {
    return LeadInAndTail(stageAtRest(), px.size(), [&px, largest, at = std::size_t{0}](std::span<double> out) mutable {
        ASSERT_LE(at + out.size(), px.size()) << "read past the drive";
        std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        at += out.size();
        if (largest != nullptr) *largest = std::max(*largest, out.size());
    }, delay);
}

// The positions in blocks of `block`: the lead-in of the first rate, the drive's rates,
// the tail of the last; any split gives the same values, bit for bit, and reset() starts
// the run again. A drive read from a source gives the same, asked for no more of it at
// once than the block.
TEST(LeadInAndTail, PositionsInAnySplitOfBlocks) {
    const std::vector<double> px = drive(50);
    std::vector<double> rates(px.size());
    ExponentialStage alone = stageAtRest();
    alone.process(px, rates);
    const std::size_t delay = 7, padded = delay + px.size() + 2 * delay;
    std::vector<double> expected(padded);
    for (std::size_t p = 0; p < padded; ++p) {
        expected[p] = p < delay ? rates.front() : p < delay + px.size() ? rates[p - delay] : rates.back();
    }
    LeadInAndTail stage(stageAtRest(), px, delay);
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{8}, padded}) {
        stage.reset();
        std::vector<double> out(padded, -1.0);
        for (std::size_t from = 0; from < padded; from += block) {
            const std::size_t n = std::min(block, padded - from);
            EXPECT_EQ(stage.process(std::span<double>(out).subspan(from, n)), std::nullopt);
        }
        EXPECT_EQ(out, expected) << "blocks of " << block;
        EXPECT_EQ(stage.done(), padded);

        std::size_t largest = 0;
        LeadInAndTail sourced = fromSource(px, delay, &largest);
        std::vector<double> read(padded, -1.0);
        for (std::size_t from = 0; from < padded; from += block) {
            const std::size_t n = std::min(block, padded - from);
            EXPECT_EQ(sourced.process(std::span<double>(read).subspan(from, n)), std::nullopt);
        }
        EXPECT_EQ(read, expected) << "a source in blocks of " << block;
        EXPECT_LE(largest, block);
    }
}

// A drive of one sample: it is the first rate, the last and the whole signal. Without a
// lead-in the first position is the first rate itself.
TEST(LeadInAndTail, OneSampleAndNoLeadIn) {
    const std::vector<double> px = {0.002};
    double rate = 0.0;
    ExponentialStage alone = stageAtRest();
    alone.process(px, {&rate, 1});
    for (std::size_t delay : {std::size_t{0}, std::size_t{4}}) {
        LeadInAndTail stage(stageAtRest(), px, delay);
        std::vector<double> out(delay + 5);
        EXPECT_EQ(stage.process(out), std::nullopt);
        EXPECT_EQ(out, std::vector<double>(delay + 5, rate)) << delay;
    }
}

// A release rate that passes the largest double is reported at its drive sample, the
// first one, whichever block meets it, with the drive's value there, from a row or a
// source.
TEST(LeadInAndTail, ReportsTheFirstSampleWhoseRateIsNotFinite) {
    struct Case {
        std::size_t badSample, block;
    };
    for (const Case c : {Case{0, 1}, Case{0, 40}, Case{5, 1}, Case{5, 4}, Case{19, 40}}) {
        std::vector<double> px = drive(20);
        px[c.badSample] = 1e308;
        if (c.badSample + 1 < px.size()) px[c.badSample + 1] = 1e308;
        LeadInAndTail row(stageAtRest(), px, 3);
        LeadInAndTail source = fromSource(px, 3);
        for (LeadInAndTail* stage : {&row, &source}) {
            std::vector<double> out(40);
            std::optional<std::size_t> reported;
            for (std::size_t from = 0; from < out.size() && !reported; from += c.block) {
                reported = stage->process(std::span<double>(out).subspan(from, std::min(c.block, out.size() - from)));
            }
            ASSERT_EQ(reported, c.badSample) << "sample " << c.badSample << " in blocks of " << c.block;
            EXPECT_EQ(stage->driveValue(*reported), 1e308);
        }
    }
}

}  // namespace
}  // namespace quorvex
