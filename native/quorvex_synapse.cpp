/*
 * Stand-alone forms of the model's named functions, each handing over to the native code; the
 * seeded ones build their stream afresh per call, so no state carries over between calls.
 */
#include "native/quorvex_synapse.h"

#include "native/ffgn.h"
#include "native/resample.h"
#include "native/uniform_stream.h"

namespace quorvex {

// runFiber is made in population/lone_fiber.cpp, as a group of one fibre.

std::vector<double> ffGn(double N, double tdres, double H, double mu, std::uint32_t seed) {
    native::RunStreams streams(seed);
    return native::ffGn(N, tdres, H, mu, streams.noise);
}

std::vector<double> resample(std::span<const double> x, double p, double q) { return native::resample(x, p, q); }

std::vector<double> rand(std::size_t count, std::uint32_t seed) {
    native::UniformStream stream(seed);
    // Sized before the fill, which gets no separate count.
    std::vector<double> draws(count);
    stream.fill(draws);
    return draws;
}

}  // namespace quorvex
