// A population's spike table as CSV (--spike-table NAME.csv): the header line
// "fiber,time", then one line per spike in time order, spikes at one time in fibre order.
// fiber is the fibre's index in the whole population (its label's index, so the slices of
// one population give one table between them); time is the spike's time in s from the
// start of the first repetition, as the shortest text that reads back as the same double.
// The fibres' spike times, each fibre's in time order already, are merged through a heap
// of one entry per fibre: writing takes no copy of the spikes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "files/file_error.h"
#include "cli/output_files.h"
#include "population/population.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

// Writes the table to target i of `files` and finishes it (the caller commits). Fibre f's
// times are spikeTimes[spikeOffsets[f], spikeOffsets[f + 1]). Throws FileError when a
// write fails.
void writeSpikeTable(OutputFiles& files, std::size_t i, const std::vector<FiberLabel>& fibers,
                     std::span<const double> spikeTimes, std::span<const std::uint64_t> spikeOffsets,
                     const Progress& progress = {});

}  // namespace quorvex::cli
