#include "native/uniform_stream.h"

#include <array>
#include <cmath>

namespace quorvex::native {

UniformStream::UniformStream(std::uint32_t seed)
    : engine_(normalisedSeed(seed)) {}

double UniformStream::next() {
    // 27 bits from the first word and 26 from the second make a 53-bit integer,
    // scaled by 2^-53. An exact 0 is drawn again so the value lies strictly in (0, 1);
    // the largest value, (2^53 - 1) / 2^53, is already below 1.
    for (;;) {
        const std::uint32_t a = static_cast<std::uint32_t>(engine_()) >> 5;
        const std::uint32_t b = static_cast<std::uint32_t>(engine_()) >> 6;
        const double value = (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) /
                             9007199254740992.0;
        if (value != 0.0) {
            return value;
        }
    }
}

void UniformStream::fill(std::span<double> out) {
    for (double& value : out) {
        value = next();
    }
}

double UniformStream::nextNormal() {
    if (hasSpareNormal_) {
        hasSpareNormal_ = false;
        return spareNormal_;
    }
    // A point drawn uniformly in the square (-1, 1)^2 is kept when it falls inside the
    // unit disc (and is not its centre); its radius and angle then give two
    // independent standard normal deviates.
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    do {
        u = 2.0 * next() - 1.0;
        v = 2.0 * next() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    spareNormal_ = v * factor;
    hasSpareNormal_ = true;
    return u * factor;
}

void UniformStream::fillNormal(std::span<double> out) {
    for (double& value : out) {
        value = nextNormal();
    }
}

std::uint32_t noiseSeed(std::uint32_t runSeed) {
    std::seed_seq sequence{normalisedSeed(runSeed), noiseSeedSalt};
    std::array<std::uint32_t, 1> word{};
    sequence.generate(word.begin(), word.end());
    return word[0];
}

}  // namespace quorvex::native
