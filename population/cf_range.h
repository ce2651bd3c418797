// CFs spaced evenly on a log scale, the one spacing every face uses: the tool's
// --cf-range LOW:HIGH:COUNT, Python's quorvex.cf_range and Octave's quorvex_cf_range all
// give these values, bit for bit.
//
//   std::vector<double> cfs = quorvex::cfRange(125, 8000, 30);
//
// cf[i] = low * (high / low)^(i / (count - 1)) for i = 0 .. count - 1, the last one high
// exactly (count 1 gives low alone). A fibre's results depend on its CF to the last bit,
// so CFs made another way (numpy.geomspace, logspace) that differ from these in the last
// place give other spikes than the tool's run.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex {

// Throws std::invalid_argument unless 0 < low <= high, both finite, and count >= 1.
std::vector<double> cfRange(double low, double high, std::size_t count);

}  // namespace quorvex
