// Runs one fibre and a small population through the installed library and checks what a
// user would: one meanRate value per sample, a positive mean synapse rate, a population
// whose fibre equals the single-fibre run with its seed, and a WAV file read through the
// library's sound reader into pascals.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <quorvex/quorvex.h>

int main() {
    std::vector<double> px(2000, 0.0);
    for (std::size_t i = 500; i < px.size(); ++i) px[i] = 0.005;
    quorvex::FiberSettings settings;
    settings.quiet = true;
    settings.seed = 1;
    const quorvex::FiberResult r = quorvex::runFiber(px, settings);
    const double mean = std::accumulate(r.meanRate.begin(), r.meanRate.end(), 0.0) / static_cast<double>(r.meanRate.size());
    std::printf("samples %zu mean %.3f\n", r.meanRate.size(), mean);

    quorvex::PopulationSettings population;
    population.cfs = {1000};
    population.fibersPerClass = {0, 0, 2};
    population.threads = 2;
    const quorvex::PopulationResult p = quorvex::runPopulation(px, 1, population);
    settings.seed = p.fibers.at(1).seed;
    const quorvex::FiberResult second = quorvex::runFiber(px, settings);
    const std::vector<double> secondRate(p.meanRate.begin() + static_cast<long>(p.bins), p.meanRate.end());
    std::printf("population of %zu fibres, fibre 1 %s its single run\n", p.fibers.size(),
                secondRate == second.meanRate ? "equals" : "differs from");

    // A 16-bit mono WAV of 160 samples at 16 kHz, every sample 16384 (half of full scale):
    // at a full scale of 100 dB SPL, 0.5 x 20 uPa x 10^5 = 1 Pa.
    const std::string wav = "package_user.wav";
    {
        std::ofstream out(wav, std::ios::binary);
        const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4), u32(36 + 320), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(16000);
        u32(32000), u16(2), u16(16), out.write("data", 4), u32(320);
        for (int i = 0; i < 160; ++i) u16(16384);
    }
    const quorvex::SoundFromFile sound = quorvex::readSound(wav, 100);
    const bool pascals = sound.samples.size() == 160 && sound.soundRate == 16000 &&
                         std::abs(sound.samples.front() - 1.0) < 1e-12 && sound.samples.back() == sound.samples.front();
    std::printf("sound of %zu samples at %g Hz, %g Pa\n", sound.samples.size(), sound.soundRate, sound.samples.front());
    return r.meanRate.size() == px.size() && mean > 0 && secondRate == second.meanRate && pascals ? 0 : 1;
}
