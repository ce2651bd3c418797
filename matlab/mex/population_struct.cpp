/*
 * Sizes and builds the struct a population run hands to the host, both by walking the
 * resultVariables table, so that a field's shape and class have one source. populationStructBytes
 * works from a shape alone and needs no result. populationStruct fixes the list of fields first,
 * then fills them in that order. It empties meanRate, psth and spikeTimes in the result as it
 * goes, so a second call on the same result would not find their values.
 */
#include "matlab/mex/population_struct.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "matlab/mex/tiled_transpose.h"
#include "population/memory_estimate.h"
#include "population/result_variables.h"

namespace quorvex::mex {

namespace {

// The class chosen here must have the element size elementBytes gives, because populationStruct
// copies raw bytes into arrays made with it.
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

}  // namespace

unsigned runThreads(const PopulationSettings& settings) {
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
    return settings.threads != 0 ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t populationStructBytes(const PopulationShape& shape, std::uint64_t spikeTimesPerFiber) {
    ResultFacts facts;
    facts.fibers = shape.fibers;
    facts.bins = shape.bins;
    facts.ears = shape.ears;
    // Multiplied as doubles, since a 64-bit product could wrap: 5e9 fibres of 5e9 spikes are
    // 2.5e19, above 2^64 (about 1.8e19).
    const double spikeTimes = static_cast<double>(shape.fibers) * static_cast<double>(spikeTimesPerFiber);
    // The spike and CF extents are answered here because facts is filled with fibres, bins and
    // ears only.
    const auto length = [&](Extent extent) {
        if (extent == Extent::spikes) return spikeTimes;
        if (extent == Extent::cfs) return static_cast<double>(shape.cfs.size());
        return static_cast<double>(extentLength(extent, facts));
    };
    double bytes = 0;
    for (const ResultVariable& v : resultVariables) {
        if (isOptionalVariable(v)) continue;  // a few scalars and names
        bytes += length(v.rows) * length(v.columns) * static_cast<double>(elementBytes(v.elementClass));
    }
    return bytesOf(bytes + static_cast<double>(resultFactsBytes(shape.fibers, shape.bins)));
}

namespace {

// The engine's fibres x bins rows (row-major) as a fibres x bins matrix of the host's
// (column-major), on the run's threads; the rows are let go after.
template <typename T>
mxArray* columnMajor(std::vector<T>& rows, std::size_t fibers, std::size_t bins, ElementClass elementClass,
                     unsigned threads) {
    // Not zeroed first: every value is written.
    mxArray* out = mxCreateUninitNumericMatrix(static_cast<mwSize>(fibers), static_cast<mwSize>(bins),
                                               hostClass(elementClass), mxREAL);
    // With 2 fibres and 3 bins, fibre 0's bin 1 moves from rows[1] to out[1 * 2 + 0], which is
    // out[2].
    transposeTiledInParallel(rows.data(), fibers, bins, static_cast<T*>(mxGetData(out)), threads);
    // Swapping with an empty temporary frees the storage at once; clear() would keep the capacity.
    std::vector<T>().swap(rows);
    return out;
}

}  // namespace

mxArray* populationStruct(const PopulationSettings& settings, PopulationResult& result,
                          const std::optional<SoundRecord>& sound) {
    // Taken while the result is still whole, before the loop below empties its vectors.
    const ResultFacts facts = resultFacts(settings, result, sound);
    const std::size_t fibers = facts.fibers, bins = facts.bins;
    const unsigned threads = runThreads(settings);
    // The fields the run has, in the table's order: a drive run's none of the sound's.
    std::vector<const ResultVariable*> fields;
    for (const ResultVariable& v : resultVariables) {
        if (!isOptionalVariable(v) || variableData(v, result, facts).present) fields.push_back(&v);
    }
    std::vector<const char*> names;
    // The host reads each name as a C string, so the table's names must be null-terminated.
    for (const ResultVariable* v : fields) names.push_back(v->name.data());
    mxArray* out = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ResultVariable& v = *fields[i];
        mxArray* value = nullptr;
        if (v.source == Source::meanRate) {
            value = columnMajor(result.meanRate, fibers, bins, v.elementClass, threads);
        } else if (v.source == Source::psth) {
            value = columnMajor(result.psth, fibers, bins, v.elementClass, threads);
        } else if (v.source == Source::spikeTimes) {
            // A run without spikes gives a 0 x 1 matrix, and the copy then does nothing.
            value = matrix(result.spikeTimes.size(), 1, v.elementClass);
            std::copy(result.spikeTimes.begin(), result.spikeTimes.end(), mxGetPr(value));
            std::vector<double>().swap(result.spikeTimes);
        } else if (v.elementClass == ElementClass::text) {
            // The host makes its own char of the UTF-8 text.
            value = mxCreateString(std::string(soundText(*sound, v.source)).c_str());
        } else {
            const VariableData d = variableData(v, result, facts);
            value = matrix(d.rows, d.columns, v.elementClass);
            // A single row has the same layout in both orders and takes the plain copy below. With
            // 2 rows and 3 columns, from[4] (row 1, column 1) goes to to[1 + 1 * 2], which is
            // to[3].
            if (d.rowMajor && d.rows > 1 && v.elementClass == ElementClass::float64) {
                // A row per ear, row-major, into the host's columns.
                const auto* from = static_cast<const double*>(d.data);
                double* to = mxGetPr(value);
                for (std::size_t r = 0; r < d.rows; ++r)
                    for (std::size_t c = 0; c < d.columns; ++c) to[r + c * d.rows] = from[r * d.columns + c];
            } else if (d.rows * d.columns > 0) {
                // Skipped when empty, as memcpy requires valid pointers even for zero bytes.
                std::memcpy(mxGetData(value), d.data, d.rows * d.columns * elementBytes(v.elementClass));
            }
        }
        // Index i is the field's number because names was built from fields in the same order. The
        // struct owns value from here on, so it must not be destroyed separately.
        mxSetFieldByNumber(out, 0, static_cast<int>(i), value);
    }
    return out;
}

}  // namespace quorvex::mex
