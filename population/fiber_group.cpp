#include "population/fiber_group.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "fiber/fold.h"
#include "fiber/interpolation.h"
#include "fiber/synapse_pipeline.h"
#include "native/ffgn.h"
#include "native/native_host.h"
#include "native/uniform_stream.h"
#include "spikes/spike_generator.h"
#include "synapse/exponential_stage.h"
#include "synapse/lead_in_and_tail.h"
#include "synapse/power_law_stage.h"

namespace quorvex {

namespace {

// Low-rate samples between two looks at the stop flag.
constexpr std::size_t lowPollSamples = 4096;

// "rand"'s numbers drawn only when the generator asks for them: the same values in the
// same order as the whole list of spikeCapacity + 1, then 0.
class StreamDraws final : public SpikeDraws {
public:
    StreamDraws(native::UniformStream& stream, std::int64_t count) : stream_(stream), left_(count) {}
    double next() override {
        if (left_ <= 0) {
            return 0.0;
        }
        --left_;
        return stream_.next();
    }

private:
    native::UniformStream& stream_;
    std::int64_t left_;
};

template <typename T>
std::span<T> sized(std::vector<T>& buffer, std::size_t count) {
    if (buffer.size() < count) {
        buffer.resize(count);
    }
    return {buffer.data(), count};
}

// Room for the spike times one piece of a block can find: one a sample at most, and never
// more than the run's capacity.
std::int64_t spikeRoom(std::int64_t spikeCapacity) {
    return std::min<std::int64_t>(spikeCapacity, static_cast<std::int64_t>(groupBlockSamples));
}

// The low-rate values a block of input positions reads: from the interval of its first
// position to the value after its last position's, at most (block - 1) / upFactor + 3.
std::size_t lowWindowSamples(std::size_t upFactor) { return (groupBlockSamples - 1) / upFactor + 3; }

}  // namespace

PopulationStages::PopulationStages(std::int64_t upFactor)
    : ratio_(native::resampleRatio(1.0, static_cast<double>(upFactor))) {
    const std::vector<double> taps = native::resampleFilter(ratio_.p, ratio_.q);
    reversedTaps_.assign(taps.rbegin(), taps.rend());
}

const PowerLawCoefficients& PopulationStages::kernels(std::size_t lowCount) {
    KernelEntry* entry = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<KernelEntry>& slot = kernels_[lowCount];
        if (!slot) {
            slot = std::make_unique<KernelEntry>();
        }
        entry = slot.get();
    }
    // Fitted outside the map's lock: CFs of other lead-ins (and so other counts) fit
    // theirs at the same time; only callers of the same count wait for the first.
    std::call_once(entry->fitted, [&] {
        // The lone run fits them for its count, min(lowCount, the buffers), which is lowCount.
        entry->kernels = derivePowerLawCoefficients(lowCount);
    });
    return entry->kernels;
}

bool computeGroup(const FiberParameters& run, const GroupDrive& drive, PopulationStages& stages, GroupSignals& group,
                  GroupScratch& scratch, const std::atomic<bool>& stop) {
    group.run = run;
    const auto total = static_cast<std::size_t>(run.totalSamples);
    const auto delay = static_cast<std::size_t>(run.delaySamples);
    const auto padded = static_cast<std::size_t>(run.paddedLength);
    const auto lowCount = static_cast<std::size_t>(run.lowCount);
    const native::ResampleRatio ratio = stages.ratio();
    const std::span<const double> taps = stages.reversedTaps();
    const std::size_t half = (taps.size() - 1) / 2;
    const std::size_t q = ratio.q;

    // The exponential stage with the lead-in and tail, streamed into the window that the
    // rate reduction reads.
    const auto [coefficients, rest] = deriveExponentialStageCoefficients(run.cf, run.fiberClass, run.powerLaw);
    const ExponentialStage stage(coefficients, rest, run.samplePeriod);
    LeadInAndTail leadIn = drive.source ? LeadInAndTail(stage, total, drive.source, delay)
                                        : LeadInAndTail(stage, drive.row.first(total), delay);
    const std::size_t capacity = 2 * half + 1 + groupBlockSamples;
    const std::span<double> window = sized(scratch.window, capacity);
    std::size_t windowStart = 0, windowEnd = 0;  // padded positions held: [windowStart, windowEnd)
    auto extend = [&](std::size_t to) {
        if (const std::optional<std::size_t> sample =
                leadIn.process(window.subspan(windowEnd - windowStart, to - windowEnd))) {
            throw native::HostError(std::string(overflowIdentifier), overflowRefusal(*sample, leadIn.driveValue(*sample)));
        }
        windowEnd = to;
    };

    group.lowIn.resize(lowCount);
    for (std::size_t k = 0; k < lowCount;) {
        const std::size_t centre = k * q;
        const std::size_t low = centre >= half ? centre - half : 0;
        const std::size_t need = std::min(padded, centre + half + 1);
        if (need > windowEnd) {
            std::memmove(window.data(), window.data() + (low - windowStart), (windowEnd - low) * sizeof(double));
            windowStart = low;
            extend(std::min(padded, windowStart + capacity));
            if (stop.load(std::memory_order_relaxed)) {
                return false;
            }
        }
        // Every output whose filter ends inside the window.
        const std::size_t end =
            windowEnd >= padded ? lowCount : std::min(lowCount, (windowEnd - half - 1) / q + 1);
        native::resampleOutputs(window.first(windowEnd - windowStart), windowStart, padded, ratio, taps, k,
                                std::span<double>(group.lowIn).subspan(k, end - k));
        k = end;
    }
    if (!std::all_of(group.lowIn.begin(), group.lowIn.end(), [](double v) { return std::isfinite(v); })) {
        throw native::HostError("quorvex:resample:badResult", badResultRefusal("resample", run.lowCount));
    }

    // Path 2 of the power-law stage, which takes no noise.
    group.out2.resize(lowCount);
    group.kernels = run.powerLaw == PowerLaw::exact ? &stages.kernels(lowCount) : nullptr;
    PowerLawPath2 path2(group.kernels != nullptr ? &group.kernels->path2 : nullptr);
    for (std::size_t k = 0; k < lowCount; k += lowPollSamples) {
        const std::size_t n = std::min(lowPollSamples, lowCount - k);
        path2.process(std::span<const double>(group.lowIn).subspan(k, n), std::span<double>(group.out2).subspan(k, n));
        if (stop.load(std::memory_order_relaxed)) {
            return false;
        }
    }
    return !stop.load();
}

namespace {

// One fibre of a batch: its streams, its noise and its draws.
struct FiberLane {
    FiberLane(std::uint32_t seed, const FiberParameters& run, const SpikeGeneratorCoefficients& coefficients)
        : streams(seed),
          noise(native::fractionalGaussianNoisePieces(static_cast<std::size_t>(run.lowLength), lowPeriod, noiseHurst,
                                                      spontaneousRate(run.fiberClass), streams.noise)),
          draws(streams.spikes, coefficients.spikeCapacity + 1) {}
    native::RunStreams streams;
    native::FgnPieces noise;
    StreamDraws draws;
};

// Input positions of a piece of a block: a batch's values of a piece, side by side,
// fill one block.
constexpr std::size_t pieceSamples = groupBlockSamples / laneCount;

// Input positions at .. at + length - 1 (of the run's output, delay + at .. on the padded
// grid) of N fibres at once: interpolated from their windows of lowOut into out (a fibre
// alone: its values; a batch: position m's lanes at out[m * N ..]) and into the fold.
template <std::size_t N>
void interpolateAndFold(const std::array<std::span<double>, laneCount>& windows, std::size_t windowStart,
                        Interpolation& interpolation, std::size_t at, std::size_t length, double* out,
                        RateFold<N>& fold) {
    using Lanes = DoubleLanes<N>;
    const auto lowOut = [&](std::size_t i) {
        double values[N];
        for (std::size_t l = 0; l < N; ++l) {
            values[l] = windows[l][i - windowStart];
        }
        return loadLanes<N>(values);
    };
    interpolation.process(lowOut, length, broadcastLanes<N>(0.0), [&](std::size_t m, const Lanes& value) {
        if constexpr (N == 1) {
            out[m] = value[0];
        } else {
            storeLanes(out + m * N, value);
        }
    });
    fold.process(at, {out, length * N});
}

}  // namespace

bool runGroupFibers(const GroupSignals& group, std::span<const std::uint32_t> seeds, std::int64_t binSamples,
                    std::span<const GroupFiberRows> rows, GroupScratch& scratch, const std::atomic<bool>& stop) {
    const FiberParameters& run = group.run;
    const std::size_t count = seeds.size();
    const auto lowCount = static_cast<std::size_t>(run.lowCount);
    const auto upFactor = static_cast<std::size_t>(run.upFactor);
    const auto delay = static_cast<std::size_t>(run.delaySamples);
    const SpikeGeneratorCoefficients spikeCoefficients =
        deriveSpikeGeneratorCoefficients(run.samplePeriod, run.stimSamples, run.nrep);
    // Each fibre's spike times leave its generator after every piece, for its row of
    // results: the generator holds room for a piece's spikes only (one a sample at most).
    std::array<std::span<double>, laneCount> times;
    const auto pieceRoom = static_cast<std::size_t>(spikeRoom(spikeCoefficients.spikeCapacity));
    for (std::size_t l = 0; l < count; ++l) {
        times[l] = sized(scratch.spikeTimes[l], pieceRoom);
        rows[l].spikeTimes->clear();
    }

    // Each fibre's noise, as "ffGn" gives it for lowLength samples, made piece by piece;
    // path 1 turns each piece into lowOut in place (sample k reads only its own noise).
    // Fibre l's window holds its lowOut[windowStart .. windowEnd), what the current block
    // of input positions reads. Lanes past the batch's fibres run path 1 on zero noise
    // and are let go.
    std::array<std::optional<FiberLane>, laneCount> lanes;
    std::array<std::span<double>, laneCount> windows;
    std::array<SpikeDraws*, laneCount> draws{};
    for (std::size_t l = 0; l < laneCount; ++l) {
        if (l < count) {
            lanes[l].emplace(seeds[l], run, spikeCoefficients);
            draws[l] = &lanes[l]->draws;
        }
        if (l < count || count > 1) {
            windows[l] = sized(scratch.lowOut[l], lowWindowSamples(upFactor));
        }
    }
    const std::size_t windowSize = windows[0].size();
    std::size_t windowStart = 0, windowEnd = 0;
    // One fibre alone runs path 1 as the lone run does; a batch runs it in lanes, each
    // lane bit for bit the lone run's.
    const ExponentialSumCoefficients* kernel1 = group.kernels != nullptr ? &group.kernels->path1 : nullptr;
    std::optional<PowerLawPath1<1>> path1;
    std::optional<PowerLawPath1<laneCount>> path1Lanes;
    if (count == 1) {
        path1.emplace(kernel1);
    } else {
        path1Lanes.emplace(kernel1);
    }
    auto extendLowOut = [&](std::size_t to) {
        const std::size_t offset = windowEnd - windowStart, n = to - windowEnd;
        std::array<double*, laneCount> out{};
        for (std::size_t l = 0; l < laneCount; ++l) {
            if (l < count) {
                native::fractionalGaussianNoiseValues(lanes[l]->noise, windowEnd, windows[l].subspan(offset, n));
            } else if (count > 1) {
                std::fill_n(windows[l].data() + offset, n, 0.0);
            }
            if (!windows[l].empty()) {
                out[l] = windows[l].data() + offset;
            }
        }
        const std::span<const double> lowIn = std::span<const double>(group.lowIn).subspan(windowEnd, n);
        const std::span<const double> out2 = std::span<const double>(group.out2).subspan(windowEnd, n);
        if (count == 1) {
            path1->process(lowIn, out2, {out[0]}, {out[0]});
        } else {
            std::array<const double*, laneCount> noise{};
            std::copy(out.begin(), out.end(), noise.begin());
            path1Lanes->process(lowIn, out2, noise, out);
        }
        windowEnd = to;
    };

    // Back to the input rate block by block, each block in pieces of a lane's share of
    // the block: the fibres' values side by side into the block and the fold, then the
    // block into the spike generator (a fibre alone: its own; a batch: theirs in lanes).
    const auto total = static_cast<std::size_t>(run.totalSamples);
    const auto stim = static_cast<std::size_t>(run.stimSamples);
    const auto width = static_cast<std::size_t>(binSamples);
    const std::size_t lanesTaken = count == 1 ? 1 : laneCount;
    const std::span<double> foldBuffer =
        run.nrep > 1 ? sized(scratch.fold, stim * lanesTaken) : std::span<double>();
    std::array<std::span<double>, laneCount> rateRows;
    for (std::size_t l = 0; l < count; ++l) {
        rateRows[l] = rows[l].rateRow;
    }
    std::optional<RateFold<1>> fold1;
    std::optional<RateFold<laneCount>> foldLanes;
    if (count == 1) {
        fold1.emplace(run.stimSamples, run.nrep, width, foldBuffer, std::array<std::span<double>, 1>{rateRows[0]}, 1);
    } else {
        foldLanes.emplace(run.stimSamples, run.nrep, width, foldBuffer, rateRows, count);
    }
    const std::span<double> block = sized(scratch.synOut, groupBlockSamples);
    std::optional<SpikeGenerator> spikes1;
    std::optional<SpikeGeneratorLanes> spikesLanes;
    if (count == 1) {
        spikes1.emplace(spikeCoefficients, *draws[0], times[0]);
    } else {
        spikesLanes.emplace(spikeCoefficients, draws, times, count);
    }

    // Back to the input rate from the lead-in's end on: output m belongs to drive sample m.
    Interpolation interpolation(upFactor, lowCount, delay);
    for (std::size_t from = 0; from < total; from += groupBlockSamples) {
        const std::size_t n = std::min(groupBlockSamples, total - from);
        // The low-rate values this block reads: from its first position's interval to the
        // value after its last position's, or the last value alone past the intervals.
        const auto [firstLow, lastLow] = interpolation.reach(n);
        if (firstLow >= windowEnd) {
            // Path 1 runs on every sample before: those the block does not read are made
            // and let go.
            while (windowEnd < firstLow) {
                windowStart = windowEnd;
                extendLowOut(std::min(firstLow, windowEnd + windowSize));
            }
            windowStart = windowEnd;
        } else if (firstLow > windowStart) {
            for (std::size_t l = 0; l < laneCount; ++l) {
                if (!windows[l].empty()) {
                    std::memmove(windows[l].data(), windows[l].data() + (firstLow - windowStart),
                                 (windowEnd - firstLow) * sizeof(double));
                }
            }
            windowStart = firstLow;
        }
        if (lastLow > windowEnd) {
            extendLowOut(lastLow);
        }
        for (std::size_t at = from; at < from + n; at += pieceSamples) {
            const std::size_t length = std::min(pieceSamples, from + n - at);
            if (count == 1) {
                interpolateAndFold(windows, windowStart, interpolation, at, length, block.data(), *fold1);
                spikes1->process(static_cast<std::int64_t>(at), block.first(length));
            } else {
                interpolateAndFold(windows, windowStart, interpolation, at, length, block.data(), *foldLanes);
                spikesLanes->process(static_cast<std::int64_t>(at), block.first(length * laneCount));
            }
            for (std::size_t l = 0; l < count; ++l) {
                if (!rows[l].synOut.empty()) {
                    double* kept = rows[l].synOut.data() + at;
                    for (std::size_t m = 0; m < length; ++m) {
                        kept[m] = count == 1 ? block[m] : block[m * laneCount + l];
                    }
                }
                if (count == 1) {
                    spikes1->takeSpikes(*rows[l].spikeTimes);
                } else {
                    spikesLanes->takeSpikes(l, *rows[l].spikeTimes);
                }
            }
        }
        if (stop.load(std::memory_order_relaxed)) {
            for (std::size_t l = 0; l < count; ++l) {
                std::fill(rows[l].rateRow.begin(), rows[l].rateRow.end(), 0.0);
            }
            return false;
        }
    }
    if (count == 1) {
        fold1->finish();
    } else {
        foldLanes->finish();
    }

    for (std::size_t l = 0; l < count; ++l) {
        foldSpikes(*rows[l].spikeTimes, run.samplePeriod, run.stimSamples, width, rows[l].psthRow);
    }
    return true;
}

std::size_t groupScratchBytes(const FiberParameters& run) {
    // The rate reduction's filter reaches this many input samples on each side.
    const std::size_t half = native::resampleHalfLengthFactor * static_cast<std::size_t>(run.upFactor);
    // The window, and a made drive's block before the exponential stage (at most as long).
    std::size_t doubles = 2 * (2 * half + 1 + groupBlockSamples);
    doubles += groupBlockSamples;                            // synOut
    // Per lane: lowOut's window, the fold and the spike times.
    std::size_t perLane = lowWindowSamples(static_cast<std::size_t>(run.upFactor));
    perLane += run.nrep > 1 ? static_cast<std::size_t>(run.stimSamples) : 0;
    perLane += static_cast<std::size_t>(spikeRoom(spikeCapacityFor(run.totalSamples, run.samplePeriod)));
    doubles += laneCount * perLane;
    return doubles * sizeof(double);
}

std::size_t groupSignalBytes(const FiberParameters& run) { return 2 * static_cast<std::size_t>(run.lowCount) * sizeof(double); }

}  // namespace quorvex
