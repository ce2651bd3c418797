#include "matlab/mex/population_struct.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "population/memory_estimate.h"
#include "population/result_variables.h"

namespace quorvex::mex {

namespace {

mxClassID hostClass(ElementClass elementClass) {
    switch (elementClass) {
    case ElementClass::float64: return mxDOUBLE_CLASS;
    case ElementClass::uint64: return mxUINT64_CLASS;
    case ElementClass::int64: return mxINT64_CLASS;
    case ElementClass::uint32: return mxUINT32_CLASS;
    case ElementClass::uint8: return mxUINT8_CLASS;
    case ElementClass::text: return mxCHAR_CLASS;
    }
    return mxDOUBLE_CLASS;
}

mxArray* matrix(std::size_t rows, std::size_t columns, ElementClass elementClass) {
    const mwSize dims[2] = {static_cast<mwSize>(rows), static_cast<mwSize>(columns)};
    return mxCreateNumericArray(2, dims, hostClass(elementClass), mxREAL);
}

const ResultVariable& variable(Source source) {
    return *std::find_if(resultVariables.begin(), resultVariables.end(),
                         [source](const ResultVariable& v) { return v.source == source; });
}

}  // namespace

std::uint64_t PopulationStruct::peakBytes(std::size_t fibers, std::size_t bins, std::uint64_t spikeTimesPerFiber,
                                          std::size_t cfs) {
    ResultFacts facts;
    facts.fibers = fibers;
    facts.bins = bins;
    const double spikeTimes = static_cast<double>(fibers) * static_cast<double>(spikeTimesPerFiber);
    const auto length = [&](Extent extent) {
        if (extent == Extent::spikes) return spikeTimes;
        if (extent == Extent::cfs) return static_cast<double>(cfs);
        return static_cast<double>(extentLength(extent, facts));
    };
    double bytes = 0;
    for (const ResultVariable& v : resultVariables) {
        if (isSoundVariable(v)) continue;  // a few scalars and names
        bytes += length(v.rows) * length(v.columns) * static_cast<double>(elementBytes(v.elementClass));
    }
    bytes += spikeTimes * sizeof(double);  // the buffer's room to grow
    return bytesOf(bytes + static_cast<double>(resultFactsBytes(fibers, bins)));
}

PopulationStruct::~PopulationStruct() {
    // Reached with the arrays still held only when the call ends early; the host would
    // reclaim them too, but a stopped run gives its memory back at once.
    if (meanRate_ != nullptr) mxDestroyArray(meanRate_);
    if (psth_ != nullptr) mxDestroyArray(psth_);
    if (spikes_ != nullptr) mxFree(spikes_);
}

void PopulationStruct::allocate(std::size_t fibers, std::size_t bins) {
    fibers_ = fibers;
    bins_ = bins;
    meanRate_ = matrix(fibers, bins, variable(Source::meanRate).elementClass);
    psth_ = matrix(fibers, bins, variable(Source::psth).elementClass);
}

void PopulationStruct::take(const PopulationSettings& settings, const FiberRows& rows) {
    if (meanRate_ == nullptr) {
        // The slice's size, from the settings the engine has accepted by now.
        std::size_t perCf = 0;
        for (const std::int64_t n : settings.fibersPerClass) perCf += static_cast<std::size_t>(n);
        const std::size_t total = perCf * settings.cfs.size();
        allocate(std::min(settings.fiberCount, total - settings.firstFiber), rows.meanRate.size());
    }
    const std::size_t f = rows.label.index - settings.firstFiber;
    double* rate = mxGetPr(meanRate_);
    auto* counts = static_cast<std::uint32_t*>(mxGetData(psth_));
    for (std::size_t b = 0; b < bins_; ++b) {
        rate[f + b * fibers_] = rows.meanRate[b];
        counts[f + b * fibers_] = rows.psth[b];
    }
    if (spikeCount_ + rows.spikeTimes.size() > spikeCapacity_) {
        const std::size_t capacity = std::max(spikeCount_ + rows.spikeTimes.size(), 2 * spikeCapacity_ + 1024);
        spikes_ = static_cast<double*>(mxRealloc(spikes_, capacity * sizeof(double)));
        spikeCapacity_ = capacity;
    }
    std::copy(rows.spikeTimes.begin(), rows.spikeTimes.end(), spikes_ + spikeCount_);
    spikeCount_ += rows.spikeTimes.size();
}

mxArray* PopulationStruct::finish(const PopulationSettings& settings, const PopulationResult& result,
                                  const std::optional<SoundRecord>& sound) {
    if (meanRate_ == nullptr) allocate(result.fibers.size(), result.bins);
    const ResultFacts facts = resultFacts(settings, result, sound);
    // The fields the run has, in the table's order: a drive run's none of the sound's.
    std::vector<const ResultVariable*> fields;
    for (const ResultVariable& v : resultVariables) {
        if (!isSoundVariable(v) || variableData(v, result, facts).present) fields.push_back(&v);
    }
    std::vector<const char*> names;
    for (const ResultVariable* v : fields) names.push_back(v->name.data());
    mxArray* out = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ResultVariable& v = *fields[i];
        mxArray* value = nullptr;
        if (v.source == Source::meanRate) {
            value = std::exchange(meanRate_, nullptr);
        } else if (v.source == Source::psth) {
            value = std::exchange(psth_, nullptr);
        } else if (v.source == Source::spikeTimes) {
            // The grown buffer becomes the array's data: no copy of the spike times.
            value = matrix(0, 1, v.elementClass);
            if (spikeCount_ > 0) {
                mxSetData(value, mxRealloc(std::exchange(spikes_, nullptr), spikeCount_ * sizeof(double)));
                mxSetM(value, static_cast<mwSize>(spikeCount_));
            }
        } else if (v.elementClass == ElementClass::text) {
            // The host makes its own char of the UTF-8 text.
            value = mxCreateString(std::string(soundText(*sound, v.source)).c_str());
        } else {
            const VariableData d = variableData(v, result, facts);
            value = matrix(d.rows, d.columns, v.elementClass);
            if (d.rows * d.columns > 0) {
                std::memcpy(mxGetData(value), d.data, d.rows * d.columns * elementBytes(v.elementClass));
            }
        }
        mxSetFieldByNumber(out, 0, static_cast<int>(i), value);
    }
    return out;
}

}  // namespace quorvex::mex
