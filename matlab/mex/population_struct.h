// The struct quorvex_population returns: the variables of the population result file,
// from the one table every writer reads (population/result_variables.h), so that
// load('pop.mat') after the tool and the MEX call with the same arguments give equal
// structs: the same names, sizes and classes.
//
// The struct is filled while the population runs: the builder is the run's sink, and
// writes each fibre's bins straight into the struct's fibres x bins matrices and its
// spike times onto the end of one growing array, so no second copy of the rows is
// ever made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mex.h"
#include <optional>

#include "population/population.h"
#include "population/result_variables.h"

namespace quorvex::mex {

class PopulationStruct {
public:
    PopulationStruct() = default;
    PopulationStruct(const PopulationStruct&) = delete;
    PopulationStruct& operator=(const PopulationStruct&) = delete;
    ~PopulationStruct();

    // The bytes the struct of a run of `fibers` fibres of `bins` bins, each fibre firing at
    // most `spikeTimesPerFiber` times, holds at its peak: every field in its class here
    // (meanRate double, psth uint32, the fibre table and spike offsets in theirs), the
    // spike times' buffer, which grows by doubling (up to twice the times it holds), and
    // the fibre table made once more to fill the struct at the end.
    static std::uint64_t peakBytes(std::size_t fibers, std::size_t bins, std::uint64_t spikeTimesPerFiber,
                                   std::size_t cfs);

    // Takes one fibre's rows (the run's sink; on the host's thread).
    void take(const PopulationSettings& settings, const FiberRows& rows);
    // The struct, once the run is over; it belongs to the caller. A sound run's also
    // holds what the sound was (the fields the tool's MAT file has).
    mxArray* finish(const PopulationSettings& settings, const PopulationResult& result,
                    const std::optional<SoundRecord>& sound = std::nullopt);

private:
    std::size_t fibers_ = 0, bins_ = 0;
    mxArray* meanRate_ = nullptr;  // fibres x bins double
    mxArray* psth_ = nullptr;      // fibres x bins uint32
    double* spikes_ = nullptr;     // mxMalloc'd, grown by mxRealloc
    std::size_t spikeCount_ = 0, spikeCapacity_ = 0;
    void allocate(std::size_t fibers, std::size_t bins);
};

}  // namespace quorvex::mex
