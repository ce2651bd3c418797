#include "matlab/mex/population_struct.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gateway/gateway.h"

namespace quorvex::mex {

namespace {

mxArray* doubles(std::size_t rows, std::size_t columns) {
    return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
}

mxArray* scalar(double value) { return mxCreateDoubleScalar(value); }

// A fibre x bins matrix of the host's class, column-major, from the engine's row-major
// rows, which are released at once.
template <typename T>
mxArray* byFiber(std::size_t fibers, std::size_t bins, std::vector<T>& rowMajor, mxClassID classId) {
    const mwSize dims[2] = {static_cast<mwSize>(fibers), static_cast<mwSize>(bins)};
    mxArray* matrix = mxCreateNumericArray(2, dims, classId, mxREAL);
    T* out = static_cast<T*>(mxGetData(matrix));
    for (std::size_t f = 0; f < fibers; ++f)
        for (std::size_t b = 0; b < bins; ++b) out[f + b * fibers] = rowMajor[f * bins + b];
    std::vector<T>().swap(rowMajor);
    return matrix;
}

// F x 1 from each fibre's label.
template <typename Value>
mxArray* perFiber(const PopulationResult& result, Value value) {
    mxArray* column = doubles(result.fibers.size(), 1);
    double* out = mxGetPr(column);
    for (std::size_t f = 0; f < result.fibers.size(); ++f) out[f] = value(f);
    return column;
}

}  // namespace

mxArray* populationStruct(const PopulationSettings& settings, PopulationResult& result) {
    const std::size_t fibers = result.fibers.size(), bins = result.bins;
    const auto& labels = result.fibers;
    const std::size_t perCf = static_cast<std::size_t>(settings.fibersPerClass[0] + settings.fibersPerClass[1] +
                                                       settings.fibersPerClass[2]);
    struct Field {
        const char* name;
        mxArray* value;
    };
    std::vector<Field> fields;
    fields.push_back({"cf", perFiber(result, [&](std::size_t f) { return labels[f].cf; })});
    fields.push_back(
        {"cfIndex", perFiber(result, [&](std::size_t f) { return static_cast<double>(labels[f].cfIndex + 1); })});
    fields.push_back(
        {"fiberClass", perFiber(result, [&](std::size_t f) { return fiberClassNumber(labels[f].fiberClass); })});
    fields.push_back({"indexInClass",
                      perFiber(result, [&](std::size_t f) { return static_cast<double>(labels[f].indexInClass); })});
    fields.push_back({"seed", perFiber(result, [&](std::size_t f) { return static_cast<double>(labels[f].seed); })});
    fields.push_back(
        {"finished", perFiber(result, [&](std::size_t f) { return static_cast<double>(result.finished[f]); })});
    fields.push_back({"meanRate", byFiber(fibers, bins, result.meanRate, mxDOUBLE_CLASS)});
    fields.push_back({"psth", byFiber(fibers, bins, result.psth, mxUINT32_CLASS)});
    mxArray* binTime = doubles(1, bins);
    for (std::size_t b = 0; b < bins; ++b) mxGetPr(binTime)[b] = static_cast<double>(b) * result.binWidth;
    fields.push_back({"binTime", binTime});
    mxArray* spikeTimes = doubles(result.spikeTimes.size(), 1);
    std::copy(result.spikeTimes.begin(), result.spikeTimes.end(), mxGetPr(spikeTimes));
    std::vector<double>().swap(result.spikeTimes);
    fields.push_back({"spikeTimes", spikeTimes});
    mxArray* offsets = doubles(result.spikeOffsets.size(), 1);
    std::transform(result.spikeOffsets.begin(), result.spikeOffsets.end(), mxGetPr(offsets),
                   [](std::uint64_t o) { return static_cast<double>(o); });
    fields.push_back({"spikeOffsets", offsets});
    mxArray* cfs = doubles(1, settings.cfs.size());
    std::copy(settings.cfs.begin(), settings.cfs.end(), mxGetPr(cfs));
    fields.push_back({"cfs", cfs});
    mxArray* perClass = doubles(1, 3);
    for (std::size_t c = 0; c < 3; ++c) mxGetPr(perClass)[c] = static_cast<double>(settings.fibersPerClass[c]);
    fields.push_back({"fibersPerClass", perClass});
    fields.push_back({"nrep", scalar(settings.nrep)});
    fields.push_back({"samplePeriod", scalar(settings.samplePeriod)});
    fields.push_back({"powerLawMode", scalar(powerLawModeNumber(settings.powerLaw))});
    fields.push_back({"populationSeed", scalar(static_cast<double>(settings.seed))});
    fields.push_back({"binSamples", scalar(static_cast<double>(result.binSamples))});
    fields.push_back({"binWidth", scalar(result.binWidth)});
    fields.push_back({"stimSamples", scalar(static_cast<double>(result.stimSamples))});
    fields.push_back({"firstFiber", scalar(static_cast<double>(settings.firstFiber))});
    fields.push_back({"totalFibers", scalar(static_cast<double>(settings.cfs.size() * perCf))});
    fields.push_back({"complete", scalar(result.complete ? 1.0 : 0.0)});

    std::vector<const char*> names;
    for (const Field& field : fields) names.push_back(field.name);
    mxArray* out = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (std::size_t i = 0; i < fields.size(); ++i) mxSetFieldByNumber(out, 0, static_cast<int>(i), fields[i].value);
    return out;
}

}  // namespace quorvex::mex
