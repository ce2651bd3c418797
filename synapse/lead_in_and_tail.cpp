/*
 * Fills each requested block in up to three stretches: copies of the first rate, fresh rates from
 * the exponential stage, copies of the last. One counter follows positions and another the drive
 * samples consumed, and both carry over between calls, so a block may end anywhere.
 */
#include "synapse/lead_in_and_tail.h"

#include <algorithm>
#include <cmath>

namespace quorvex {

LeadInAndTail::LeadInAndTail(const ExponentialStage& stage, std::span<const double> px, std::size_t delaySamples)
    : stage_(stage), px_(px), driveLength_(px.size()), delaySamples_(delaySamples) {
    reset();
}

LeadInAndTail::LeadInAndTail(const ExponentialStage& stage, std::size_t driveLength, DriveSource source,
                             std::size_t delaySamples)
    : stage_(stage), source_(std::move(source)), driveLength_(driveLength), delaySamples_(delaySamples) {
    reset();
}

void LeadInAndTail::reset() {
    stage_.reset();
    done_ = 0;
    rates_ = 0;
    first_ = last_ = 0.0;
}

std::optional<std::size_t> LeadInAndTail::process(std::span<double> out) {
    if (rates_ == 0 && !out.empty()) {
        // The lead-in repeats the first rate: made before any position.
        if (source_) {
            block_.assign(1, 0.0);
            blockStart_ = 0;
            source_(block_);
            stage_.process(block_, {&first_, 1});
        } else {
            stage_.process(px_.first(1), {&first_, 1});
        }
        rates_ = 1;
        if (!std::isfinite(first_)) {
            return 0;
        }
        // With a one-sample drive the middle branch never runs, so the tail takes its value from
        // here.
        last_ = first_;
    }
    const std::size_t signalEnd = delaySamples_ + driveLength_;
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t position = done_ + i;
        std::size_t n = out.size() - i;
        // Position delaySamples_ belongs here because its rate is already made. With a delay of 7
        // and 50 samples, positions 0 to 7 repeat the first rate, 8 to 56 run samples 1 to 49, and
        // the tail starts at 57.
        if (position <= delaySamples_) {
            // The lead-in and the first rate itself.
            n = std::min(n, delaySamples_ + 1 - position);
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), n, first_);
        } else if (position < signalEnd) {
            n = std::min(n, signalEnd - position);
            const std::span<double> rates = out.subspan(i, n);
            if (source_) {
                block_.resize(n);
                blockStart_ = rates_;
                source_(block_);
                stage_.process(block_, rates);
            } else {
                stage_.process(px_.subspan(rates_, n), rates);
            }
            const auto bad = std::find_if(rates.begin(), rates.end(), [](double v) { return !std::isfinite(v); });
            if (bad != rates.end()) {
                // The counters stay put although stage_ has advanced, so processing cannot resume.
                // With rates_ at 5 and the third rate infinite, this returns 7, and driveValue(7)
                // reads block_[2] when a source feeds the drive.
                return rates_ + static_cast<std::size_t>(bad - rates.begin());
            }
            rates_ += n;
            last_ = rates[n - 1];
        } else {
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), n, last_);
        }
        i += n;
    }
    done_ += out.size();
    return std::nullopt;
}

}  // namespace quorvex

namespace quorvex {

double LeadInAndTail::driveValue(std::size_t sample) const {
    return source_ ? block_.at(sample - blockStart_) : px_[sample];
}

}  // namespace quorvex
