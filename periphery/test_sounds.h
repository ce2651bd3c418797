// Sounds the front end's tests share.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace quorvex::periphery::testing {

// A tone of `amplitude` (Pa, peak) at f Hz, `seconds` long at `rate`.
inline std::vector<double> tone(double f, double amplitude, double seconds, double rate) {
    std::vector<double> s(static_cast<std::size_t>(std::lround(seconds * rate)));
    for (std::size_t n = 0; n < s.size(); ++n) {
        s[n] = amplitude * std::sin(2 * std::numbers::pi * f * static_cast<double>(n) / rate);
    }
    return s;
}

// The amplitude of the component at f Hz of x[first..] (whole cycles are best), by
// correlation with a sine and a cosine.
inline double amplitudeAt(const std::vector<double>& x, std::size_t first, double f, double rate) {
    double c = 0, s = 0;
    for (std::size_t n = first; n < x.size(); ++n) {
        const double phase = 2 * std::numbers::pi * f * static_cast<double>(n) / rate;
        c += x[n] * std::cos(phase);
        s += x[n] * std::sin(phase);
    }
    const double count = static_cast<double>(x.size() - first);
    return 2 * std::hypot(c, s) / count;
}

}  // namespace quorvex::periphery::testing
