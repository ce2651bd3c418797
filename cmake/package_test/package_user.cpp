// Runs one fibre through the installed library and prints what a user would check:
// one meanRate value per sample and a positive mean synapse rate.
#include <cstdio>
#include <numeric>
#include <vector>

#include "native/quorvex_synapse.h"

int main() {
    std::vector<double> px(2000, 0.0);
    for (std::size_t i = 500; i < px.size(); ++i) px[i] = 0.005;
    quorvex::FiberSettings settings;
    settings.quiet = true;
    settings.seed = 1;
    const quorvex::FiberResult r = quorvex::runFiber(px, settings);
    const double mean = std::accumulate(r.meanRate.begin(), r.meanRate.end(), 0.0) / static_cast<double>(r.meanRate.size());
    std::printf("samples %zu mean %.3f\n", r.meanRate.size(), mean);
    return r.meanRate.size() == px.size() && mean > 0 ? 0 : 1;
}
