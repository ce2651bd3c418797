#include "population/population.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gateway/gateway.h"
#include "native/native_host.h"
#include "population/fiber_group.h"
#include "spikes/spike_generator.h"

namespace quorvex {

namespace {

std::uint64_t splitMix64(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr FiberClass classes[3] = {FiberClass::low, FiberClass::medium, FiberClass::high};

ArgumentView scalarView(const double& value) { return ArgumentView{true, 1, 1, &value}; }

// The six inputs of one fibre's call; the scalars live in `numbers`.
struct FiberCall {
    double numbers[5];
    ArgumentView inputs[6];
    // A drive of `length` samples at `values`, which may be null for a drive not yet made.
    FiberCall(const double* values, std::size_t length, double cf, const PopulationSettings& s, FiberClass fiberClass)
        : numbers{cf, s.nrep, s.samplePeriod, fiberClassNumber(fiberClass), powerLawModeNumber(s.powerLaw)},
          inputs{ArgumentView{true, length == 0 ? 0u : 1u, length, values},
                 scalarView(numbers[0]),
                 scalarView(numbers[1]),
                 scalarView(numbers[2]),
                 scalarView(numbers[3]),
                 scalarView(numbers[4])} {}
    FiberCall(const FiberCall&) = delete;
    FiberCall& operator=(const FiberCall&) = delete;
};

std::size_t fibersPerCf(const PopulationSettings& settings) {
    std::size_t perCf = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::int64_t n = settings.fibersPerClass[c];
        if (n < 0 || n > 1'000'000'000) {
            throw std::invalid_argument("fibersPerClass: the number of " + std::string(name(classes[c])) +
                                        " fibres at each CF must be from 0 to 1000000000, not " +
                                        std::to_string(n) + ".");
        }
        perCf += static_cast<std::size_t>(n);
    }
    return perCf;
}

// What the population's checks find: the drive rows and the run they ask for.
struct CheckedPopulation {
    std::size_t rowLength = 0;
    std::int64_t stimSamples = 0;
    std::int64_t totalSamples = 0;  // samples of a row that take part in the run
    FiberConfig run;                // the accepted run of the last CF checked (CF and class aside, every CF's)
    PopulationShape shape;          // the fibres, the slice and the bins
    std::vector<HostWarning> warnings;  // of the drive rows, in row order
    std::span<const double> cfs;        // the settings' CFs
};

// The words that place a drive row's refusal or warning: "drive row 37 of 50 (cf 2345.6 Hz): ".
std::string rowPlace(std::size_t cfIndex, std::span<const double> cfs) {
    char cf[32];
    std::snprintf(cf, sizeof cf, "%.6g", cfs[cfIndex]);
    return "drive row " + std::to_string(cfIndex + 1) + " of " + std::to_string(cfs.size()) + " (cf " + cf + " Hz): ";
}



// The checks that need no drive values.
CheckedPopulation checkSettings(const PopulationSettings& settings) {
    CheckedPopulation checked;
    checked.cfs = settings.cfs;
    if (settings.cfs.empty()) {
        throw std::invalid_argument("cfs: a population needs at least one CF.");
    }
    const std::size_t perCf = fibersPerCf(settings);
    if (perCf == 0) {
        throw std::invalid_argument("fibersPerClass: a population needs at least one fibre at each CF.");
    }
    if (settings.cfs.size() > 100'000'000 / perCf) {
        throw std::invalid_argument("The population has more than 100000000 fibres.");
    }
    const std::size_t total = settings.cfs.size() * perCf;
    if (settings.binSamples < 1) {
        throw std::invalid_argument("binSamples must be a whole number of samples of at least 1, not " +
                                    std::to_string(settings.binSamples) + ".");
    }
    // A slice runs at least one fibre: an empty one would be a "complete" result of nothing.
    const std::string size = std::to_string(total) + " fibres (" + std::to_string(settings.cfs.size()) +
                             " CFs of " + std::to_string(perCf) + "), indices 0 to " + std::to_string(total - 1) + ".";
    if (settings.firstFiber >= total) {
        throw std::invalid_argument("firstFiber " + std::to_string(settings.firstFiber) +
                                    " is past the population's last fibre: " + size);
    }
    if (settings.fiberCount == 0) {
        throw std::invalid_argument("fiberCount: a slice needs at least one fibre of the population's " + size);
    }
    return checked;
}

// How the drive rows reach the checks: a row per CF, one row shared by every CF, or rows
// made later (per CF, once the checks have passed).
enum class RowsGiven { perCf, shared, madeLater };

// Each CF's call, as a fibre of it would make it on its row (matrix's row i, or the shared
// row): the same checks and messages as a single fibre's run. The class does not change
// what they accept. A shared row's values are read once, in the first CF's call: the
// later calls differ only in their CF, so they would find the same.
void checkCalls(CheckedPopulation& checked, const PopulationSettings& settings, RowsGiven given,
                std::span<const double> matrix) {
    native::NativeHost host(0, nullptr);
    const bool rowPerCf = given == RowsGiven::perCf;
    for (std::size_t i = 0; i < settings.cfs.size(); ++i) {
        const double* values = given == RowsGiven::madeLater ? nullptr : matrix.data() + (rowPerCf ? i : 0) * checked.rowLength;
        const FiberCall call(values, checked.rowLength, settings.cfs[i], settings, FiberClass::high);
        const DriveValues reading = given == RowsGiven::madeLater             ? DriveValues::madeLater
                                    : given == RowsGiven::shared && i > 0 ? DriveValues::checkedBefore
                                                                          : DriveValues::check;
        const AcceptedCall accepted = [&] {
            try {
                return checkCall(host, 2, call.inputs, reading);
            } catch (const HostError& error) {
                // A sample that is not finite is named in its row, with the row's CF.
                if (!rowPerCf || error.identifier() != "quorvex:px:notFinite") throw;
                throw HostError(error.identifier(), rowPlace(i, settings.cfs) + error.what());
            }
        }();
        checked.stimSamples = accepted.run.stimSamples;
        checked.totalSamples = accepted.run.totalSamples;
        checked.run = accepted.run;
        // The rate reduction to the low rate takes at most kResampleLargestFactor drive
        // samples to one; a finer drive is refused here, before any fibre runs.
        if (static_cast<double>(accepted.run.upFactor) > native::kResampleLargestFactor) {
            char words[320];
            std::snprintf(words, sizeof words,
                          "samplePeriod (= %g s, a drive at %g GHz) is too short for the fibres at cf %g Hz: their "
                          "rate reduction to 10 kHz takes at most %.0f drive samples to one, a samplePeriod of at "
                          "least %g s (%g GHz).\n",
                          accepted.run.samplePeriod, 1e-9 / accepted.run.samplePeriod, settings.cfs[i],
                          native::kResampleLargestFactor, 1.0 / (10000.0 * native::kResampleLargestFactor),
                          1e-5 * native::kResampleLargestFactor);
            throw HostError("quorvex:samplePeriod:tooShort", words);
        }
        // Counts are kept as 32-bit integers: no bin may hold more spikes than that.
        if (spikeCapacityFor(accepted.run.totalSamples, accepted.run.samplePeriod) > 0xFFFFFFFFLL) {
            throw std::invalid_argument("The drive is too long: a bin's spike count could pass 4294967295.");
        }
        if (reading == DriveValues::check) {
            if (const std::optional<std::size_t> at = implausibleDriveSample(accepted.px)) {
                checked.warnings.push_back({"quorvex:px:implausible",
                                            (rowPerCf ? rowPlace(i, settings.cfs) : std::string()) +
                                                implausibleDriveWarning(*at, accepted.px[*at - 1])});
            }
        }
    }
}

CheckedPopulation checkPopulation(std::span<const double> drives, std::size_t driveRows,
                                  const PopulationSettings& settings) {
    CheckedPopulation checked = checkSettings(settings);
    if (driveRows != 1 && driveRows != settings.cfs.size()) {
        throw std::invalid_argument("The drive has " + std::to_string(driveRows) +
                                    " rows: it needs one row per CF (" + std::to_string(settings.cfs.size()) +
                                    ") or a single row shared by all CFs.");
    }
    if (drives.empty() || drives.size() % driveRows != 0) {
        throw std::invalid_argument("The drive holds " + std::to_string(drives.size()) + " values, which is not " +
                                    std::to_string(driveRows) + " rows of at least one sample each.");
    }
    checked.rowLength = drives.size() / driveRows;
    checkCalls(checked, settings, driveRows != 1 ? RowsGiven::perCf : RowsGiven::shared, drives);
    checked.shape = populationShape(settings, checked.rowLength);
    return checked;
}

// Made drives: every check but that of the values, which waits for each row to be made.
CheckedPopulation checkPopulation(const MadeDrives& drives, const PopulationSettings& settings) {
    CheckedPopulation checked = checkSettings(settings);
    if (drives.rowLength == 0) {
        throw std::invalid_argument("The made drives have rows of no samples: each needs at least one.");
    }
    if (!drives.make) {
        throw std::invalid_argument("The made drives have no maker.");
    }
    checked.rowLength = drives.rowLength;
    checkCalls(checked, settings, RowsGiven::madeLater, {});
    checked.shape = populationShape(settings, checked.rowLength);
    return checked;
}

// Where the groups of each CF find their drive row: in the caller's matrix, or made when
// the first of them needs it, shared by the other classes and released after the last.
class DriveRows {
public:
    DriveRows(std::span<const double> matrix, std::size_t driveRows, const CheckedPopulation& checked)
        : matrix_(matrix), driveRows_(driveRows), checked_(checked) {}
    DriveRows(const MadeDrives& made, const CheckedPopulation& checked) : made_(&made), checked_(checked) {}

    // The row of CF cfIndex; throws the maker's error or the refusal of a value that is not finite.
    std::span<const double> acquire(std::size_t cfIndex) {
        if (made_ == nullptr) {
            return matrix_.subspan((driveRows_ == 1 ? 0 : cfIndex) * checked_.rowLength, checked_.rowLength);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        auto [at, isNew] = rows_.try_emplace(cfIndex);
        Made& entry = at->second;
        if (isNew) {
            entry.users = usersOf(cfIndex);
            lock.unlock();
            std::exception_ptr error;
            std::vector<double> row;
            try {
                row.assign(checked_.rowLength, 0.0);
                made_->make(cfIndex, row);
                const std::span<const double> used(row.data(), static_cast<std::size_t>(checked_.totalSamples));
                if (const std::optional<std::size_t> bad = firstNonFinite(used)) {
                    throw HostError("quorvex:px:notFinite",
                                    rowPlace(cfIndex, checked_.cfs) + nonFiniteDriveRefusal(*bad, used[*bad - 1]));
                }
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            entry.row = std::move(row);
            entry.error = error;
            entry.ready = true;
            madeReady_.notify_all();
        } else {
            madeReady_.wait(lock, [&] { return entry.ready; });
        }
        if (entry.error) {
            std::rethrow_exception(entry.error);
        }
        return entry.row;
    }

    // Whether each CF has a row of its own (which a refusal then names).
    bool rowPerCf() const { return made_ != nullptr || driveRows_ != 1; }

    // One group of CF cfIndex is done with its row.
    void release(std::size_t cfIndex) {
        if (made_ == nullptr) {
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto at = rows_.find(cfIndex);
        if (at != rows_.end() && --at->second.users == 0) {
            rows_.erase(at);
        }
    }

private:
    struct Made {
        std::vector<double> row;
        std::exception_ptr error;
        std::size_t users = 0;  // groups of the slice at this CF not yet done with it
        bool ready = false;
    };
    std::span<const double> matrix_;
    std::size_t driveRows_ = 1;
    const MadeDrives* made_ = nullptr;
    const CheckedPopulation& checked_;
    std::mutex mutex_;
    std::condition_variable madeReady_;
    std::map<std::size_t, Made> rows_;

    // The groups of the slice at this CF: its classes with a fibre in the slice.
    std::size_t usersOf(std::size_t cfIndex) const {
        const PopulationShape& shape = checked_.shape;
        std::size_t users = 0, classStart = cfIndex * shape.perCf;
        for (std::int64_t n : shape.fibersPerClass) {
            const std::size_t from = std::max(classStart, shape.firstFiber);
            const std::size_t to = std::min(classStart + static_cast<std::size_t>(n), shape.firstFiber + shape.fibers);
            users += to > from ? 1 : 0;
            classStart += static_cast<std::size_t>(n);
        }
        return users;
    }
};

}  // namespace

std::uint32_t fiberSeed(std::uint32_t populationSeed, std::size_t cfIndex, FiberClass fiberClass,
                        std::int64_t indexInClass) {
    std::uint64_t h = splitMix64(populationSeed);
    h = splitMix64(h ^ static_cast<std::uint64_t>(cfIndex));
    h = splitMix64(h ^ static_cast<std::uint64_t>(fiberClassNumber(fiberClass)));
    h = splitMix64(h ^ static_cast<std::uint64_t>(indexInClass));
    return static_cast<std::uint32_t>(h >> 32);
}

namespace {

// a * b and a + b, saturating at the largest value rather than wrapping.
std::uint64_t saturatingTimes(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::uint64_t saturatingPlus(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

PopulationShape populationShape(const PopulationSettings& settings, std::size_t rowLength) {
    PopulationShape shape;
    shape.cfs = settings.cfs;
    shape.seed = settings.seed;
    std::uint64_t perCf = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        shape.fibersPerClass[c] = std::max<std::int64_t>(settings.fibersPerClass[c], 0);
        perCf = saturatingPlus(perCf, static_cast<std::uint64_t>(shape.fibersPerClass[c]));
    }
    shape.perCf = static_cast<std::size_t>(perCf);
    shape.totalFibers = static_cast<std::size_t>(saturatingTimes(perCf, settings.cfs.size()));
    shape.firstFiber = std::min(settings.firstFiber, shape.totalFibers);
    shape.fibers = std::min(settings.fiberCount, shape.totalFibers - shape.firstFiber);
    shape.rowLength = rowLength;
    // A repetition count the run refuses is taken as the whole one it would round to (at
    // least 1), for what the run would have cost.
    const double nrep = settings.nrep >= 1 ? std::floor(settings.nrep) : 1.0;
    shape.stimSamples = nrep > static_cast<double>(rowLength)
                            ? 0
                            : static_cast<std::int64_t>(rowLength / static_cast<std::size_t>(nrep));
    shape.binSamples = std::max<std::int64_t>(settings.binSamples, 1);
    const auto stim = static_cast<std::size_t>(shape.stimSamples);
    const auto width = static_cast<std::size_t>(shape.binSamples);
    shape.bins = stim / width + (stim % width != 0 ? 1 : 0);
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    shape.threads = std::min<std::size_t>(settings.threads == 0 ? hardware : settings.threads, shape.fibers);
    shape.reorderWindow = settings.reorderWindow == 0 ? 4 * std::max<std::size_t>(shape.threads, 1) : settings.reorderWindow;
    shape.keptFibers = settings.sink ? std::min(shape.fibers, shape.reorderWindow) : shape.fibers;
    return shape;
}

FiberLabel PopulationShape::label(std::size_t f) const {
    const std::size_t index = firstFiber + f;
    FiberLabel label;
    label.index = index;
    label.cfIndex = index / perCf;
    label.cf = cfs[label.cfIndex];
    auto within = static_cast<std::int64_t>(index % perCf);
    std::size_t c = 0;
    while (within >= fibersPerClass[c]) {
        within -= fibersPerClass[c];
        ++c;
    }
    label.fiberClass = classes[c];
    label.indexInClass = within;
    label.seed = fiberSeed(seed, label.cfIndex, label.fiberClass, within);
    return label;
}

std::vector<FiberLabel> PopulationShape::labels() const {
    std::vector<FiberLabel> out;
    out.reserve(fibers);
    for (std::size_t f = 0; f < fibers; ++f) out.push_back(label(f));
    return out;
}

std::size_t PopulationShape::groupEnd(std::size_t f) const {
    const FiberLabel start = label(f);
    const std::int64_t classSize = fibersPerClass[static_cast<std::size_t>(fiberClassNumber(start.fiberClass)) - 1];
    return std::min(fibers, f + static_cast<std::size_t>(classSize - start.indexInClass));
}

std::uint64_t PopulationShape::fiberRowBytes() const { return saturatingTimes(bins, sizeof(double) + sizeof(std::uint32_t)); }
std::uint64_t PopulationShape::rowsBytes() const { return saturatingTimes(fibers, fiberRowBytes()); }
std::uint64_t PopulationShape::labelBytes() const { return saturatingTimes(fibers, sizeof(FiberLabel)); }
std::uint64_t PopulationShape::finishedBytes() const { return fibers; }
std::uint64_t PopulationShape::spikeOffsetBytes() const {
    return saturatingTimes(saturatingPlus(fibers, 1), sizeof(std::uint64_t));
}
std::uint64_t PopulationShape::binTimeBytes() const { return saturatingTimes(bins, sizeof(double)); }
std::uint64_t PopulationShape::driveBytes(std::size_t driveRows) const {
    return saturatingTimes(saturatingTimes(rowLength, driveRows), sizeof(double));
}

std::vector<FiberLabel> populationFibers(const PopulationSettings& settings) {
    fibersPerCf(settings);  // the counts' own refusal
    PopulationSettings whole = settings;
    whole.firstFiber = 0;
    whole.fiberCount = std::numeric_limits<std::size_t>::max();
    return populationShape(whole, 0).labels();
}

namespace {

std::size_t liveGroupsFor(std::size_t threads) { return threads > 1 ? threads + 1 : 1; }

// One fibre's results waiting to be handed to the sink.
struct HeldFiber {
    std::vector<double> meanRate;
    std::vector<std::uint32_t> psth;
    std::vector<double> spikeTimes;
};

// A group under way: the fibres first .. end - 1 of the slice, all of one class at one CF.
struct LiveGroup {
    enum class State { computing, ready };
    State state = State::computing;
    std::size_t first = 0;
    std::size_t next = 0;        // the next fibre to start
    std::size_t end = 0;
    std::size_t unfinished = 0;  // fibres not yet done
    GroupSignals signals;
};

PopulationResult runChecked(DriveRows& rows, const CheckedPopulation& checked, const PopulationSettings& settings) {
    const PopulationShape& shape = checked.shape;
    const std::size_t count = shape.fibers;
    const std::size_t bins = shape.bins;
    const bool sinking = static_cast<bool>(settings.sink);

    PopulationResult result;
    result.fibers = shape.labels();
    result.stimSamples = shape.stimSamples;
    result.binSamples = shape.binSamples;
    result.warnings = checked.warnings;
    result.bins = bins;
    result.binWidth = static_cast<double>(settings.binSamples) * settings.samplePeriod;
    if (!sinking) {
        result.meanRate.assign(count * bins, 0.0);
        result.psth.assign(count * bins, 0);
    }
    result.finished.assign(count, 0);
    std::vector<std::vector<double>> spikes(sinking ? 0 : count);
    std::vector<std::uint64_t> spikeCounts(count, 0);

    const std::size_t threadCount = shape.threads;
    const std::size_t window = shape.reorderWindow;
    // Groups whose signals are held at once: one per thread, and with several threads
    // one more, made ahead while the others run fibres.
    const std::size_t liveGroupLimit = liveGroupsFor(threadCount);

    // The stages every group shares (the checks have refused a decimation they cannot make).
    PopulationStages stages(checked.run.upFactor);

    // Shared by the workers and the calling thread.
    std::atomic<bool> abandon{false};
    std::mutex mutex;
    std::condition_variable changed;  // the calling thread waits on it
    std::condition_variable moved;    // workers wait on it: a group ready or gone, the window moved, the end
    std::size_t done = 0, running = 0;
    std::size_t waiting = 0;          // workers waiting for work
    std::size_t handed = 0;           // fibres given to the sink
    std::map<std::size_t, HeldFiber> held;  // finished, waiting for an earlier one
    std::map<std::size_t, LiveGroup> live;  // by the group's first fibre
    std::vector<GroupSignals> spare;        // the buffers of groups done, for the next ones
    std::size_t nextGroup = 0;        // the first fibre of the next group to start
    std::exception_ptr failure;
    std::size_t failedFiber = count;

    // The run fails with the error of its lowest failing fibre, whatever the threads: a
    // failure at fibre F stops only the work past F (nothing past it starts), while the
    // fibres and groups before F go on until they end or fail lower down.
    auto recordFailure = [&](std::size_t f, std::exception_ptr error) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (f < failedFiber) {
            failedFiber = f;
            failure = error;
        }
        moved.notify_all();
    };

    // Makes the group's shared signals (into `signals`, which no other thread touches
    // while the group is computing). The state it returns is published by the caller
    // under the lock, so that a thread that sees the group ready also sees its signals.
    // made is false when the run stops or fails.
    struct Computed {
        bool made = false;
        LiveGroup::State state = LiveGroup::State::computing;
    };
    auto computeLiveGroup = [&](std::size_t first, GroupSignals& signals, GroupScratch& scratch) -> Computed {
        const FiberLabel& label = result.fibers[first];
        try {
            const std::span<const double> row = rows.acquire(label.cfIndex);
            // A stop asked for while the drive was made (a maker takes its time) is
            // taken up here, before the group's work, not only by the calling thread.
            if (settings.stop != nullptr && settings.stop->load()) {
                abandon = true;
                return {};
            }
            // The run of the group, as the six-input call accepts it for this CF and class.
            const FiberConfig run = makeFiberConfig(label.cf, checked.run.nrep, checked.run.samplePeriod,
                                                    checked.run.stimSamples, label.fiberClass, checked.run.powerLaw);
            bool made = false;
            try {
                made = computeGroup(run, row, stages, signals, scratch, abandon);
            } catch (const HostError& error) {
                // The group's refusal (a release rate that overflows, say) names its row,
                // as a sample that is not finite does.
                if (!rows.rowPerCf()) throw;
                throw HostError(error.identifier(), rowPlace(label.cfIndex, checked.cfs) + error.what());
            }
            rows.release(label.cfIndex);
            return {made, LiveGroup::State::ready};
        } catch (...) {
            recordFailure(first, std::current_exception());
            return {};
        }
    };

    // Runs fibres f .. f + rows.size() - 1 of the group (more than one only of a group
    // whose signals are ready) into their rows (zero) and spike times; false when the
    // run stops or fails.
    auto runFibers = [&](std::size_t f, const LiveGroup& group, GroupScratch& scratch,
                         std::span<const GroupFiberRows> out) {
        try {
            std::array<std::uint32_t, laneCount> seeds{};
            for (std::size_t i = 0; i < out.size(); ++i) {
                seeds[i] = result.fibers[f + i].seed;
            }
            try {
                return runGroupFibers(group.signals, std::span<const std::uint32_t>(seeds).first(out.size()),
                                      settings.binSamples, out, scratch, abandon);
            } catch (const std::invalid_argument& error) {
                throw native::namedFunctionRefusal("ffGn", error);  // as the lone call's host refuses it
            }
        } catch (const HostError& error) {
            // A fibre abandoned at the run's stop ends through the interrupt; any other
            // refusal is a failure of the run (at the batch's first fibre: its fibres
            // share everything that can be refused).
            if (error.identifier() != interruptedIdentifier || !abandon.load()) {
                recordFailure(f, std::current_exception());
            }
        } catch (...) {
            recordFailure(f, std::current_exception());
        }
        for (const GroupFiberRows& row : out) {
            std::fill(row.rateRow.begin(), row.rateRow.end(), 0.0);
            std::fill(row.psthRow.begin(), row.psthRow.end(), 0u);
        }
        return false;
    };

    // One worker's loop; `at` follows the fibre (or group's first fibre) it works on.
    auto workLoop = [&](std::size_t& at) {
        GroupScratch scratch;  // the thread's working memory, reused from group to group
        std::unique_lock<std::mutex> lock(mutex);
        while (!abandon.load()) {
            // A group starts first, while fewer than the limit are held: its shared signals
            // take longest, and made ahead they keep fibres ready for every thread, so that
            // no thread waits on a group in the middle of the run or at its end. A group
            // starts ahead only as far as its fibres could start.
            if (nextGroup < std::min(count, failedFiber) && live.size() < liveGroupLimit &&
                (!sinking || nextGroup < handed + window)) {
                const std::size_t first = nextGroup;
                at = first;
                nextGroup = shape.groupEnd(first);
                LiveGroup& started = live[first];
                if (!spare.empty()) {
                    started.signals = std::move(spare.back());
                    spare.pop_back();
                }
                started.first = first;
                started.next = first;
                started.end = nextGroup;
                started.unfinished = nextGroup - first;
                lock.unlock();
                const Computed computed = computeLiveGroup(first, started.signals, scratch);
                lock.lock();
                started.state = computed.state;
                if (!computed.made) {
                    if (abandon.load()) break;
                    continue;  // a failure: the groups before it go on
                }
                moved.notify_all();
                continue;
            }
            // The lowest fibre that may start: its group's signals are ready, and with a
            // sink it lies inside the window. A ready group's fibres start up to
            // laneCount at once (as far as the window and a failure allow), side by side;
            // but while other threads wait for work, the fibres that may start are shared
            // out among them and this one, so that no thread idles while another runs a
            // batch alone (a batch's fibres cost less each, not less together).
            const auto startable = [&](const LiveGroup& candidate) {
                return std::min({candidate.end, failedFiber, sinking ? handed + window : candidate.end});
            };
            LiveGroup* group = nullptr;
            std::size_t f = 0, batch = 0;
            for (auto& [first, candidate] : live) {
                if (candidate.state == LiveGroup::State::computing || candidate.next == candidate.end ||
                    candidate.next >= failedFiber) {
                    continue;
                }
                if (sinking && candidate.next >= handed + window) {
                    break;  // every later group's fibres lie further out
                }
                group = &candidate;
                f = candidate.next;
                const std::size_t limit = startable(candidate);
                std::size_t ready = 0;  // fibres of ready groups that may start now
                for (const auto& [_, other] : live) {
                    if (other.state == LiveGroup::State::ready) {
                        ready += startable(other) > other.next ? startable(other) - other.next : 0;
                    }
                }
                const std::size_t share = (ready + waiting) / (waiting + 1);  // rounded up
                batch = std::min({laneCount, limit - f, std::max<std::size_t>(1, share)});
                candidate.next += batch;
                at = f;
                break;
            }
            if (group != nullptr) {
                lock.unlock();
                bool ran = false;
                std::array<GroupFiberRows, laneCount> fiberRows{};
                std::array<std::vector<double>, laneCount> times;
                if (sinking) {
                    std::vector<HeldFiber> fibers;
                    fibers.reserve(batch);
                    for (std::size_t i = 0; i < batch; ++i) {
                        fibers.push_back({std::vector<double>(bins), std::vector<std::uint32_t>(bins), {}});
                        fiberRows[i] = {fibers[i].meanRate, fibers[i].psth, &fibers[i].spikeTimes};
                    }
                    ran = runFibers(f, *group, scratch, std::span<const GroupFiberRows>(fiberRows).first(batch));
                    lock.lock();
                    if (ran) {
                        for (std::size_t i = 0; i < batch; ++i) {
                            held.emplace(f + i, std::move(fibers[i]));
                        }
                    }
                } else {
                    for (std::size_t i = 0; i < batch; ++i) {
                        fiberRows[i] = {{result.meanRate.data() + (f + i) * bins, bins},
                                        {result.psth.data() + (f + i) * bins, bins},
                                        &times[i]};
                    }
                    ran = runFibers(f, *group, scratch, std::span<const GroupFiberRows>(fiberRows).first(batch));
                    lock.lock();
                    if (ran) {
                        for (std::size_t i = 0; i < batch; ++i) {
                            spikeCounts[f + i] = times[i].size();
                            spikes[f + i] = std::move(times[i]);
                            result.finished[f + i] = 1;
                        }
                    }
                }
                if (!ran) {
                    if (abandon.load()) break;
                    continue;  // a failure: the fibres before it go on
                }
                done += batch;
                changed.notify_one();
                group->unfinished -= batch;
                if (group->unfinished == 0) {
                    spare.push_back(std::move(group->signals));
                    live.erase(group->first);
                    moved.notify_all();
                }
                continue;
            }
            const bool allStarted =
                nextGroup >= std::min(count, failedFiber) && std::all_of(live.begin(), live.end(), [&](const auto& entry) {
                    return entry.second.next == entry.second.end || entry.second.next >= failedFiber;
                });
            if (allStarted) {
                break;
            }
            ++waiting;
            moved.wait(lock);
            --waiting;
        }
    };
    // An exception of the worker's own (its memory for a fibre or a group, say) fails the
    // run at the fibre it worked on, as a fibre's refusal does; it never leaves the thread.
    auto work = [&] {
        std::size_t at = 0;
        try {
            workLoop(at);
        } catch (...) {
            recordFailure(at, std::current_exception());
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        changed.notify_one();
        moved.notify_all();
    };

    std::vector<std::thread> threads;
    std::exception_ptr callbackFailure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        running = threadCount;
        try {
            for (std::size_t t = 0; t < threadCount; ++t) {
                threads.emplace_back(work);
            }
        } catch (...) {
            abandon = true;
            running -= threadCount - threads.size();
            callbackFailure = std::current_exception();
        }
        // A callback that throws stops the run; its exception reaches the caller.
        auto callBack = [&](auto&& call) {
            lock.unlock();
            try {
                call();
            } catch (...) {
                callbackFailure = std::current_exception();
                abandon = true;
            }
            lock.lock();
            moved.notify_all();
        };
        // Hands the sink every fibre that has finished with all fibres before it.
        auto handOver = [&] {
            // After a failure, the fibres before it are still handed over in order (the
            // failed fibre itself is never held, so the hand-over ends there).
            while (sinking && !callbackFailure) {
                const auto at = held.find(handed);
                if (at == held.end()) {
                    return;
                }
                const HeldFiber fiber = std::move(at->second);
                held.erase(at);
                const std::size_t f = handed;
                callBack([&] { settings.sink(FiberRows{result.fibers[f], fiber.meanRate, fiber.psth, fiber.spikeTimes}); });
                if (callbackFailure) {
                    return;
                }
                spikeCounts[f] = fiber.spikeTimes.size();
                result.finished[f] = 1;
                ++handed;
                moved.notify_all();
            }
        };
        // The calling thread watches: the stop request, and the progress reports.
        auto report = [&](std::size_t value) {
            if (!settings.progress || callbackFailure) {
                return;
            }
            callBack([&] { settings.progress(value, count); });
            // A stop asked for by the report itself takes effect now, not after the
            // next wait, in which a short fibre could run to its end.
            if (settings.stop != nullptr && settings.stop->load()) {
                abandon = true;
                moved.notify_all();
            }
        };
        report(0);
        auto lastReport = std::chrono::steady_clock::now();
        std::size_t reported = 0;
        while (running > 0) {
            changed.wait_for(lock, std::chrono::milliseconds(20));
            if (settings.stop != nullptr && settings.stop->load()) {
                abandon = true;
                moved.notify_all();
            }
            handOver();
            const auto now = std::chrono::steady_clock::now();
            if (done != reported || now - lastReport >= std::chrono::milliseconds(100)) {
                reported = done;
                lastReport = now;
                report(done);
            }
        }
        handOver();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (callbackFailure) {
        std::rethrow_exception(callbackFailure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }

    result.complete = std::all_of(result.finished.begin(), result.finished.end(), [](std::uint8_t f) { return f != 0; });
    result.spikeOffsets.assign(count + 1, 0);
    for (std::size_t f = 0; f < count; ++f) {
        result.spikeOffsets[f + 1] = result.spikeOffsets[f] + (result.finished[f] != 0 ? spikeCounts[f] : 0);
    }
    if (!sinking) {
        result.spikeTimes.reserve(result.spikeOffsets[count]);
        for (std::vector<double>& times : spikes) {
            result.spikeTimes.insert(result.spikeTimes.end(), times.begin(), times.end());
            std::vector<double>().swap(times);
        }
    }
    if (settings.progress) {
        settings.progress(done, count);
    }
    return result;
}

}  // namespace

std::size_t populationWorkingBytes(const PopulationSettings& settings, std::size_t rowLength) {
    // The run's own checks, as for drives made later: settings it refuses take nothing.
    CheckedPopulation checked;
    try {
        checked = checkSettings(settings);
        checked.rowLength = rowLength;
        checkCalls(checked, settings, RowsGiven::madeLater, {});
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const HostError&) {
        return 0;
    }
    const double lowest = *std::min_element(settings.cfs.begin(), settings.cfs.end());
    const FiberConfig run = makeFiberConfig(lowest, checked.run.nrep, checked.run.samplePeriod, checked.run.stimSamples,
                                            FiberClass::high, checked.run.powerLaw);
    const std::size_t threads = populationShape(settings, rowLength).threads;
    return threads * groupScratchBytes(run) + liveGroupsFor(threads) * groupSignalBytes(run);
}

PopulationResult runPopulation(std::span<const double> drives, std::size_t driveRows,
                               const PopulationSettings& settings) {
    const CheckedPopulation checked = checkPopulation(drives, driveRows, settings);
    DriveRows rows(drives, driveRows, checked);
    return runChecked(rows, checked, settings);
}

PopulationResult runPopulation(const MadeDrives& drives, const PopulationSettings& settings) {
    const CheckedPopulation checked = checkPopulation(drives, settings);
    DriveRows rows(drives, checked);
    return runChecked(rows, checked, settings);
}

}  // namespace quorvex
