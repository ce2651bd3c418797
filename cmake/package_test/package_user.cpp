// Runs one fibre and a small population through the installed library and checks what a
// user would: one meanRate value per sample, a positive mean synapse rate, and a
// population whose fibre equals the single-fibre run with its seed.
#include <cstdio>
#include <numeric>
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
    return r.meanRate.size() == px.size() && mean > 0 && secondRate == second.meanRate ? 0 : 1;
}
