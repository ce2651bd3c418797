/*
 * Merges the fibres' separate spike trains into one time-ordered CSV text, gathered in memory and
 * handed to the output file in large pieces.
 */
#include "cli/spike_table.h"

#include <charconv>
#include <functional>
#include <queue>
#include <string>
#include <utility>

namespace quorvex::cli {

void writeSpikeTable(OutputFiles& files, std::size_t i, const std::vector<FiberLabel>& fibers,
                     std::span<const double> spikeTimes, std::span<const std::uint64_t> spikeOffsets,
                     const Progress& progress) {
    // (time, fibre position) of each fibre's next spike; the smallest first, and at one
    // time the earlier fibre.
    using Next = std::pair<double, std::size_t>;
    std::priority_queue<Next, std::vector<Next>, std::greater<Next>> heads;
    // Each fibre's cursor into spikeTimes; the last offset is only an end. Offsets 0, 2, 2, 5 give
    // cursors 0, 2, 2, and the second fibre, with 2 < 2 false, never enters the heap.
    std::vector<std::uint64_t> next(spikeOffsets.begin(), spikeOffsets.end() - 1);
    for (std::size_t f = 0; f < fibers.size(); ++f) {
        if (next[f] < spikeOffsets[f + 1]) heads.emplace(spikeTimes[next[f]], f);
    }
    std::string text = "fiber,time\n";
    // The extra 1 keeps the fraction reported in the loop below 1.
    const double total = static_cast<double>(spikeTimes.size()) + 1;
    std::size_t written = 0;
    char number[32];
    while (!heads.empty()) {
        const auto [time, f] = heads.top();
        heads.pop();
        text += std::to_string(fibers[f].index);
        text += ',';
        text.append(number, std::to_chars(number, number + sizeof number, time).ptr);
        text += '\n';
        if (++next[f] < spikeOffsets[f + 1]) heads.emplace(spikeTimes[next[f]], f);
        // The size is tested only every 65536 rows, so a piece can exceed 1 MiB.
        if (++written % 65536 == 0 && text.size() >= (1u << 20)) {
            files.write(i, text);
            text.clear();
            if (progress) progress(static_cast<double>(written) / total);
        }
    }
    // The remainder, or the header line alone when there are no spikes.
    files.write(i, text);
    files.finish(i);
}

}  // namespace quorvex::cli
