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

GroupFront::GroupFront(const FiberParameters& run, const GroupDrive& drive, PopulationStages& stages)
    : total_(static_cast<std::size_t>(run.totalSamples)),
      delay_(static_cast<std::size_t>(run.delaySamples)),
      padded_(static_cast<std::size_t>(run.paddedLength)),
      lowCount_(static_cast<std::size_t>(run.lowCount)),
      ratio_(stages.ratio()),
      taps_(stages.reversedTaps()),
      half_((taps_.size() - 1) / 2),
      leadIn_([&] {
          const auto [coefficients, rest] = deriveExponentialStageCoefficients(run.cf, run.fiberClass, run.powerLaw);
          const ExponentialStage stage(coefficients, rest, run.samplePeriod);
          return drive.source ? LeadInAndTail(stage, total_, drive.source, delay_)
                              : LeadInAndTail(stage, drive.row.first(total_), delay_);
      }()),
      window_(2 * half_ + 1 + groupBlockSamples),
      kernels_(run.powerLaw == PowerLaw::exact ? &stages.kernels(lowCount_) : nullptr),
      path2_(kernels_ != nullptr ? &kernels_->path2 : nullptr) {}

void GroupFront::extend(std::size_t to) {
    const std::span<double> into(window_.data() + (windowEnd_ - windowStart_), to - windowEnd_);
    if (const std::optional<std::size_t> sample = leadIn_.process(into)) {
        throw native::HostError(std::string(overflowIdentifier), overflowRefusal(*sample, leadIn_.driveValue(*sample)));
    }
    windowEnd_ = to;
}

std::size_t GroupFront::made(std::size_t driveSamples) const {
    const std::size_t available = driveSamples >= total_ ? padded_ : delay_ + driveSamples;
    if (available >= padded_) return lowCount_;
    // Every value whose filter ends before the positions not yet made.
    const std::size_t q = ratio_.q;
    return available < half_ + 1 ? 0 : std::min(lowCount_, (available - half_ - 1) / q + 1);
}

void GroupFront::advance(std::size_t driveSamples, GroupSignals& signals) {
    const std::size_t q = ratio_.q;
    const std::size_t available = driveSamples >= total_ ? padded_ : std::min(padded_, delay_ + driveSamples);
    const std::size_t capacity = window_.size();
    while (next_ < lowCount_) {
        const std::size_t k = next_;
        const std::size_t centre = k * q;
        const std::size_t low = centre >= half_ ? centre - half_ : 0;
        const std::size_t need = std::min(padded_, centre + half_ + 1);
        if (need > windowEnd_) {
            if (windowEnd_ >= available) break;  // the drive read so far allows no more
            std::memmove(window_.data(), window_.data() + (low - windowStart_), (windowEnd_ - low) * sizeof(double));
            windowStart_ = low;
            extend(std::min(available, windowStart_ + capacity));
        }
        // Every output whose filter ends inside the window.
        const std::size_t end = windowEnd_ >= padded_         ? lowCount_
                                : windowEnd_ < half_ + 1 ? k
                                                         : std::min(lowCount_, (windowEnd_ - half_ - 1) / q + 1);
        if (end <= k) continue;
        const std::span<double> lowIn(signals.lowIn.data() + (k - signals.base), end - k);
        native::resampleOutputs(std::span<const double>(window_).first(windowEnd_ - windowStart_), windowStart_,
                                padded_, ratio_, taps_, k, lowIn);
        badValue_ = badValue_ || !std::all_of(lowIn.begin(), lowIn.end(), [](double v) { return std::isfinite(v); });
        // Path 2 of the power-law stage, which takes no noise.
        path2_.process(lowIn, std::span<double>(signals.out2.data() + (k - signals.base), end - k));
        next_ = end;
        signals.end = end;
    }
    if (badValue_ && next_ == lowCount_) {
        throw native::HostError("quorvex:resample:badResult",
                                badResultRefusal("resample", static_cast<std::int64_t>(lowCount_)));
    }
}

bool computeGroup(const FiberParameters& run, const GroupDrive& drive, PopulationStages& stages, GroupSignals& group,
                  GroupScratch&, const std::atomic<bool>& stop) {
    group.run = run;
    const auto lowCount = static_cast<std::size_t>(run.lowCount);
    group.lowIn.resize(lowCount);
    group.out2.resize(lowCount);
    group.base = group.end = 0;
    GroupFront front(run, drive, stages);
    group.kernels = front.kernels();
    const auto total = static_cast<std::size_t>(run.totalSamples);
    for (std::size_t read = 0; !front.done();) {
        read = std::min(total, read + groupBlockSamples);
        front.advance(read, group);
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

// Room for the spike times one piece can find: one a sample at most, and never more than
// the run's capacity.
std::size_t pieceSpikeRoom(std::int64_t spikeCapacity) {
    return static_cast<std::size_t>(std::min<std::int64_t>(spikeCapacity, static_cast<std::int64_t>(pieceSamples)));
}

}  // namespace

// Everything a batch carries from one block to the next.
struct FiberBatch::State {
    State(const FiberParameters& r, const PowerLawCoefficients* kernels, std::span<const std::uint32_t> seeds,
          std::int64_t binSamples, std::span<const GroupFiberRows> fibreRows, GroupScratch& buffers)
        : run(r),
          count(seeds.size()),
          width(static_cast<std::size_t>(binSamples)),
          spikeCoefficients(deriveSpikeGeneratorCoefficients(r.samplePeriod, r.stimSamples, r.nrep)),
          interpolation(static_cast<std::size_t>(r.upFactor), static_cast<std::size_t>(r.lowCount),
                        static_cast<std::size_t>(r.delaySamples)) {
        const auto upFactor = static_cast<std::size_t>(run.upFactor);
        std::copy(fibreRows.begin(), fibreRows.end(), rows.begin());
        // Each fibre's spike times leave its generator after every piece, for its row of
        // results: the generator holds room for a piece's spikes only.
        std::array<std::span<double>, laneCount> times;
        const std::size_t pieceRoom = pieceSpikeRoom(spikeCoefficients.spikeCapacity);
        for (std::size_t l = 0; l < count; ++l) {
            times[l] = sized(buffers.spikeTimes[l], pieceRoom);
            rows[l].spikeTimes->clear();
        }
        // Each fibre's noise, as "ffGn" gives it for lowLength samples, made piece by
        // piece; path 1 turns each piece into lowOut in place (sample k reads only its own
        // noise). Fibre l's window holds its lowOut[windowStart .. windowEnd), what the
        // current block of input positions reads. Lanes past the batch's fibres run path 1
        // on zero noise and are let go.
        std::array<SpikeDraws*, laneCount> draws{};
        for (std::size_t l = 0; l < laneCount; ++l) {
            if (l < count) {
                lanes[l].emplace(seeds[l], run, spikeCoefficients);
                draws[l] = &lanes[l]->draws;
            }
            if (l < count || count > 1) {
                windows[l] = sized(buffers.lowOut[l], lowWindowSamples(upFactor));
            }
        }
        // One fibre alone runs path 1 as the lone run does; a batch runs it in lanes, each
        // lane bit for bit the lone run's.
        const ExponentialSumCoefficients* kernel1 = kernels != nullptr ? &kernels->path1 : nullptr;
        const auto stim = static_cast<std::size_t>(run.stimSamples);
        const std::size_t lanesTaken = count == 1 ? 1 : laneCount;
        const std::span<double> foldBuffer = run.nrep > 1 ? sized(buffers.fold, stim * lanesTaken) : std::span<double>();
        std::array<std::span<double>, laneCount> rateRows;
        for (std::size_t l = 0; l < count; ++l) {
            rateRows[l] = rows[l].rateRow;
        }
        if (count == 1) {
            path1.emplace(kernel1);
            fold1.emplace(run.stimSamples, run.nrep, width, foldBuffer, std::array<std::span<double>, 1>{rateRows[0]}, 1);
            spikes1.emplace(spikeCoefficients, *draws[0], times[0]);
        } else {
            path1Lanes.emplace(kernel1);
            foldLanes.emplace(run.stimSamples, run.nrep, width, foldBuffer, rateRows, count);
            spikesLanes.emplace(spikeCoefficients, draws, times, count);
        }
    }

    // lowOut of every lane up to low-rate value `to`, from windowEnd on.
    void extendLowOut(const GroupSignals& group, std::size_t to) {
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
        const std::span<const double> lowIn(group.lowIn.data() + (windowEnd - group.base), n);
        const std::span<const double> out2(group.out2.data() + (windowEnd - group.base), n);
        if (count == 1) {
            path1->process(lowIn, out2, {out[0]}, {out[0]});
        } else {
            std::array<const double*, laneCount> noise{};
            std::copy(out.begin(), out.end(), noise.begin());
            path1Lanes->process(lowIn, out2, noise, out);
        }
        windowEnd = to;
    }

    // The block of input positions from .. from + n - 1, back to the input rate in pieces
    // of a lane's share of the block: the fibres' values side by side into the block and
    // the fold, then the block into the spike generator (a fibre alone: its own; a batch:
    // theirs in lanes).
    void runBlock(const GroupSignals& group, std::size_t from, std::size_t n, std::span<double> block) {
        // The low-rate values this block reads: from its first position's interval to the
        // value after its last position's, or the last value alone past the intervals.
        const auto [firstLow, lastLow] = interpolation.reach(n);
        const std::size_t windowSize = windows[0].size();
        if (firstLow >= windowEnd) {
            // Path 1 runs on every sample before: those the block does not read are made
            // and let go.
            while (windowEnd < firstLow) {
                windowStart = windowEnd;
                extendLowOut(group, std::min(firstLow, windowEnd + windowSize));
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
            extendLowOut(group, lastLow);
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
    }

    FiberParameters run;
    std::size_t count;
    std::size_t width;  // stimulus samples per bin
    SpikeGeneratorCoefficients spikeCoefficients;
    std::array<GroupFiberRows, laneCount> rows{};
    std::array<std::optional<FiberLane>, laneCount> lanes;
    std::array<std::span<double>, laneCount> windows;
    std::size_t windowStart = 0, windowEnd = 0;
    std::optional<PowerLawPath1<1>> path1;
    std::optional<PowerLawPath1<laneCount>> path1Lanes;
    std::optional<RateFold<1>> fold1;
    std::optional<RateFold<laneCount>> foldLanes;
    std::optional<SpikeGenerator> spikes1;
    std::optional<SpikeGeneratorLanes> spikesLanes;
    // Back to the input rate from the lead-in's end on: output m belongs to drive sample m.
    Interpolation interpolation;
    std::size_t position = 0;  // the next output position
};

FiberBatch::FiberBatch(const FiberParameters& run, const PowerLawCoefficients* kernels,
                       std::span<const std::uint32_t> seeds, std::int64_t binSamples,
                       std::span<const GroupFiberRows> rows, GroupScratch& buffers)
    : state_(std::make_unique<State>(run, kernels, seeds, binSamples, rows, buffers)) {}

FiberBatch::~FiberBatch() = default;

std::size_t FiberBatch::position() const { return state_->position; }

std::size_t FiberBatch::lowNeeded() const { return state_->windowEnd; }

bool FiberBatch::advance(const GroupSignals& group, std::size_t to, std::span<double> block,
                         const std::atomic<bool>& stop) {
    State& s = *state_;
    while (s.position < to) {
        const std::size_t n = std::min(groupBlockSamples, to - s.position);
        s.runBlock(group, s.position, n, block);
        s.position += n;
        if (stop.load(std::memory_order_relaxed)) {
            return false;
        }
    }
    return true;
}

void FiberBatch::finish() {
    State& s = *state_;
    if (s.count == 1) {
        s.fold1->finish();
    } else {
        s.foldLanes->finish();
    }
    for (std::size_t l = 0; l < s.count; ++l) {
        if (!s.rows[l].psthRow.empty()) {
            foldSpikes(*s.rows[l].spikeTimes, s.run.samplePeriod, s.run.stimSamples, s.width, s.rows[l].psthRow);
        }
    }
}

std::size_t reachableOutput(const FiberParameters& run, std::size_t made) {
    const auto total = static_cast<std::size_t>(run.totalSamples);
    if (made >= static_cast<std::size_t>(run.lowCount)) return total;
    // A block of positions [p, e) reads up to value (e - 1) / upFactor + 1: within the
    // values made while e <= (made - 1) * upFactor (positions from the lead-in's start).
    const auto upFactor = static_cast<std::size_t>(run.upFactor);
    const auto delay = static_cast<std::size_t>(run.delaySamples);
    const std::size_t end = made >= 1 ? (made - 1) * upFactor : 0;
    const std::size_t output = end > delay ? end - delay : 0;
    return std::min(total, output / groupBlockSamples * groupBlockSamples);
}

bool runGroupFibers(const GroupSignals& group, std::span<const std::uint32_t> seeds, std::int64_t binSamples,
                    std::span<const GroupFiberRows> rows, GroupScratch& scratch, const std::atomic<bool>& stop) {
    FiberBatch batch(group.run, group.kernels, seeds, binSamples, rows, scratch);
    if (!batch.advance(group, static_cast<std::size_t>(group.run.totalSamples), sized(scratch.synOut, groupBlockSamples),
                       stop)) {
        for (const GroupFiberRows& row : rows) {
            std::fill(row.rateRow.begin(), row.rateRow.end(), 0.0);
        }
        return false;
    }
    batch.finish();
    return true;
}

namespace {

// The most input samples the rate reduction's filter reaches on each side.
std::size_t filterHalf(const FiberParameters& run) {
    return native::resampleHalfLengthFactor * static_cast<std::size_t>(run.upFactor);
}

// Doubles of a front's window and of a made drive's block before the exponential stage
// (at most as long).
std::size_t frontDoubles(const FiberParameters& run) { return 2 * (2 * filterHalf(run) + 1 + groupBlockSamples); }

// Doubles of a lane's lowOut window, fold and room for spike times.
std::size_t laneDoubles(const FiberParameters& run) {
    std::size_t perLane = lowWindowSamples(static_cast<std::size_t>(run.upFactor));
    perLane += run.nrep > 1 ? static_cast<std::size_t>(run.stimSamples) : 0;
    perLane += pieceSpikeRoom(spikeCapacityFor(run.totalSamples, run.samplePeriod));
    return perLane;
}

}  // namespace

std::size_t groupScratchBytes(const FiberParameters& run) {
    return (frontDoubles(run) + groupBlockSamples + laneCount * laneDoubles(run)) * sizeof(double);
}

std::size_t groupSignalBytes(const FiberParameters& run) { return 2 * static_cast<std::size_t>(run.lowCount) * sizeof(double); }

std::size_t signalWindowValues(const FiberParameters& run, std::size_t blockSamples) {
    // The lead-in and the first block's values, and what the fibres may leave unread: the
    // values of a block of output positions and the two an interval reads.
    const auto upFactor = static_cast<std::size_t>(run.upFactor);
    const std::size_t values =
        (static_cast<std::size_t>(run.delaySamples) + blockSamples + 2 * filterHalf(run)) / upFactor +
        2 * (groupBlockSamples / upFactor + 3);
    return std::min(values, static_cast<std::size_t>(run.lowCount));
}

std::size_t sweptGroupBytes(const FiberParameters& run, std::size_t blockSamples) {
    return sizeof(GroupFront) + sizeof(GroupSignals) +
           (frontDoubles(run) + 2 * signalWindowValues(run, blockSamples)) * sizeof(double);
}

std::size_t sweptBatchBytes(const FiberParameters& run, std::size_t fibers) {
    const std::size_t lanes = fibers == 1 ? 1 : laneCount;
    const std::size_t coarse = native::ffgnCoarsePointCount(static_cast<std::size_t>(run.lowLength), lowPeriod);
    return sizeof(FiberBatch::State) + sizeof(GroupScratch) +
           (lanes * laneDoubles(run) + fibers * std::min<std::size_t>(coarse, static_cast<std::size_t>(run.lowLength))) *
               sizeof(double);
}

}  // namespace quorvex
