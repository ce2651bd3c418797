#include "population/population.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "fiber/fold.h"
#include "gateway/gateway.h"
#include "native/native_host.h"
#include "population/fiber_group.h"
#include "population/memory_estimate.h"
#include "population/saturating.h"
#include "population/scheduler.h"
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
    FiberParameters run;                // the accepted run of the last CF checked (CF and class aside, every CF's)
    PopulationShape shape;          // the fibres, the slice and the bins
    std::vector<HostWarning> warnings;  // of the drive rows, in row order
    std::span<const double> cfs;        // the settings' CFs
};

// The words that place a drive row's refusal or warning: "drive row 37 of 50 (cf 2345.6 Hz): ",
// and with two ears "drive row 87 of 100 (right ear, cf 2345.6 Hz): ".
std::string rowPlace(std::size_t row, std::span<const double> cfs, std::size_t ears) {
    char cf[32];
    std::snprintf(cf, sizeof cf, "%.6g", cfs[row % cfs.size()]);
    const char* ear = ears == 1 ? "" : row < cfs.size() ? "left ear, " : "right ear, ";
    return "drive row " + std::to_string(row + 1) + " of " + std::to_string(ears * cfs.size()) + " (" + ear + "cf " +
           cf + " Hz): ";
}



// The seed rule's hash of one class at one CF, before the fibre's index joins it.
std::uint64_t groupHash(std::uint32_t populationSeed, std::size_t cfIndex, FiberClass fiberClass, std::size_t ear) {
    std::uint64_t h = splitMix64(populationSeed);
    if (ear != 0) h = splitMix64(h ^ static_cast<std::uint64_t>(ear));
    h = splitMix64(h ^ static_cast<std::uint64_t>(cfIndex));
    return splitMix64(h ^ static_cast<std::uint64_t>(fiberClassNumber(fiberClass)));
}

// The fraction of class c surviving at CF cfIndex. Fractions a run refuses (a list of
// the wrong length, a value outside 0 to 1) are taken as what they come closest to, for
// what the run would have cost.
double survivingFraction(const Survival& surviving, std::size_t c, std::size_t cfIndex) {
    const std::vector<double>& given = surviving.fraction[c];
    const double fraction = given.size() == 1 ? given[0] : cfIndex < given.size() ? given[cfIndex] : 1.0;
    return fraction >= 0 && fraction <= 1 ? fraction : fraction < 0 ? 0.0 : 1.0;
}

// How many of a group's n fibres survive a fraction (the rule in population.h).
std::int64_t survivorCount(std::uint32_t populationSeed, std::size_t cfIndex, FiberClass fiberClass, std::int64_t n,
                           double fraction, std::size_t ear) {
    if (fraction >= 1 || n <= 0) return std::max<std::int64_t>(n, 0);
    const double x = fraction * static_cast<double>(n);
    const double whole = std::floor(x);
    const double u =
        static_cast<double>(splitMix64(groupHash(populationSeed, cfIndex, fiberClass, ear) ^ ~std::uint64_t{0}) >> 11) *
        0x1p-53;
    return static_cast<std::int64_t>(whole) + (u < x - whole ? 1 : 0);
}

// The surviving fractions a population can have: per class none, one, or one per CF,
// each from 0 to 1.
void checkSurvival(const PopulationSettings& settings, const Survival& surviving, const char* option) {
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<double>& given = surviving.fraction[c];
        const std::string what = std::string(option) + ": the surviving fraction of the " + std::string(name(classes[c])) + " fibres";
        if (given.size() > 1 && given.size() != settings.cfs.size()) {
            throw std::invalid_argument(what + " has " + std::to_string(given.size()) +
                                        " values: give one for every CF, or one per CF (" +
                                        std::to_string(settings.cfs.size()) + ").");
        }
        for (std::size_t i = 0; i < given.size(); ++i) {
            if (!(given[i] >= 0 && given[i] <= 1)) {
                char value[32];
                std::snprintf(value, sizeof value, "%g", given[i]);
                throw std::invalid_argument(what + (given.size() > 1 ? " at CF " + std::to_string(i + 1) : std::string()) +
                                            " is " + value + ": it must be from 0 to 1.");
            }
        }
    }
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
    if (settings.ears != 1 && settings.ears != 2) {
        throw std::invalid_argument("ears: a population has 1 ear or 2 (a left and a right), not " +
                                    std::to_string(settings.ears) + ".");
    }
    if (settings.cfs.size() * settings.ears > 100'000'000 / perCf) {
        throw std::invalid_argument("The population has more than 100000000 fibres.");
    }
    checkSurvival(settings, settings.surviving, "surviving");
    if (settings.ears == 2) checkSurvival(settings, settings.survivingRight, "survivingRight");
    if (settings.ears == 1 && settings.survivingRight.impaired()) {
        throw std::invalid_argument("survivingRight: a population of one ear has no right ear; set ears to 2.");
    }
    const PopulationShape shape = populationShape(settings, 0);
    const std::size_t total = shape.totalFibers;
    if (total == 0) {
        throw std::invalid_argument("surviving: no fibre of the population survives; a population needs at least "
                                    "one (raise a class's surviving fraction).");
    }
    if (settings.binSamples < 1) {
        throw std::invalid_argument("binSamples must be a whole number of samples of at least 1, not " +
                                    std::to_string(settings.binSamples) + ".");
    }
    // A slice runs at least one fibre: an empty one would be a "complete" result of nothing.
    const std::string size =
        std::to_string(total) +
        (shape.groupStarts.empty() ? " fibres (" + std::to_string(settings.cfs.size()) + " CFs of " + std::to_string(perCf) + ")"
         : settings.surviving.impaired() || settings.survivingRight.impaired()
             ? " surviving fibres (of " + std::to_string(settings.ears * settings.cfs.size() * perCf) + ")"
             : " fibres (2 ears of " + std::to_string(settings.cfs.size()) + " CFs of " + std::to_string(perCf) + ")") +
        ", indices 0 to " + std::to_string(total - 1) + ".";
    if (settings.firstFiber >= total) {
        throw std::invalid_argument("firstFiber " + std::to_string(settings.firstFiber) +
                                    " is past the population's last fibre: " + size);
    }
    if (settings.fiberCount == 0) {
        throw std::invalid_argument("fiberCount: a slice needs at least one fibre of the population's " + size);
    }
    if (settings.sink && settings.blockSink) {
        throw std::invalid_argument("sink and blockSink: a run hands its results to one of them, not both.");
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
    const std::size_t ears = settings.ears == 2 ? 2 : 1;
    // Each row given is checked; rows made later or shared by the CFs' calls alone.
    const std::size_t rows = rowPerCf ? ears * settings.cfs.size() : settings.cfs.size();
    for (std::size_t i = 0; i < rows; ++i) {
        const double* values = given == RowsGiven::madeLater ? nullptr : matrix.data() + (rowPerCf ? i : 0) * checked.rowLength;
        const FiberCall call(values, checked.rowLength, settings.cfs[i % settings.cfs.size()], settings, FiberClass::high);
        const DriveValues reading = given == RowsGiven::madeLater             ? DriveValues::madeLater
                                    : given == RowsGiven::shared && i > 0 ? DriveValues::checkedBefore
                                                                          : DriveValues::check;
        const AcceptedCall accepted = [&] {
            try {
                return checkCall(host, 2, call.inputs, reading);
            } catch (const HostError& error) {
                // A sample that is not finite is named in its row, with the row's CF.
                if (!rowPerCf || error.identifier() != "quorvex:px:notFinite") throw;
                throw HostError(error.identifier(), rowPlace(i, settings.cfs, ears) + error.what());
            }
        }();
        checked.stimSamples = accepted.run.stimSamples;
        checked.totalSamples = accepted.run.totalSamples;
        checked.run = accepted.run;
        // A drive too fine for the rate reduction is refused here, before any fibre runs.
        if (std::optional<HostError> refusal = native::rateReductionRefusal(accepted.run, false)) {
            throw *refusal;
        }
        // Counts are kept as 32-bit integers: no bin may hold more spikes than that.
        if (spikeCapacityFor(accepted.run.totalSamples, accepted.run.samplePeriod) > 0xFFFFFFFFLL) {
            throw std::invalid_argument("The drive is too long: a bin's spike count could pass 4294967295.");
        }
        if (reading == DriveValues::check) {
            if (const std::optional<std::size_t> at = implausibleDriveSample(accepted.px)) {
                checked.warnings.push_back({"quorvex:px:implausible",
                                            (rowPerCf ? rowPlace(i, settings.cfs, ears) : std::string()) +
                                                implausibleDriveWarning(*at, accepted.px[*at - 1])});
            }
        }
    }
}

CheckedPopulation checkPopulation(std::span<const double> drives, std::size_t driveRows,
                                  const PopulationSettings& settings) {
    CheckedPopulation checked = checkSettings(settings);
    if (driveRows != 1 && driveRows != settings.ears * settings.cfs.size()) {
        throw std::invalid_argument("The drive has " + std::to_string(driveRows) + " rows: it needs one row per " +
                                    (settings.ears == 2 ? "ear and CF (" : "CF (") +
                                    std::to_string(settings.ears * settings.cfs.size()) +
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
    if (!drives.open) {
        throw std::invalid_argument("The made drives have no maker.");
    }
    checked.rowLength = drives.rowLength;
    checkCalls(checked, settings, RowsGiven::madeLater, {});
    checked.shape = populationShape(settings, checked.rowLength);
    return checked;
}

// Where the groups of each CF find their drive: a row of the caller's matrix, or a
// reader of the made row, checked block by block as it is read.
class DriveRows {
public:
    DriveRows(std::span<const double> matrix, std::size_t driveRows, const CheckedPopulation& checked)
        : matrix_(matrix), driveRows_(driveRows), checked_(checked) {}
    DriveRows(const MadeDrives& made, const CheckedPopulation& checked) : made_(&made), checked_(checked) {}

    // The drive of a group on drive row `row` (ear * cfs + cfIndex); a made one throws the
    // maker's error, or the refusal of a value that is not finite (named in the drive's
    // words, as its row's place is added by the caller).
    GroupDrive open(std::size_t row) const {
        if (made_ == nullptr) {
            return {matrix_.subspan((driveRows_ == 1 ? 0 : row) * checked_.rowLength, checked_.rowLength), {}};
        }
        DriveReader reader = made_->open(row);
        return {{}, [reader = std::move(reader), read = std::size_t{0}](std::span<double> out) mutable {
                    reader(out);
                    if (const std::optional<std::size_t> bad = firstNonFinite(out)) {
                        throw HostError("quorvex:px:notFinite", nonFiniteDriveRefusal(read + *bad, out[*bad - 1]));
                    }
                    read += out.size();
                }};
    }

    // Whether each CF has a row of its own (which a refusal then names).
    bool rowPerCf() const { return made_ != nullptr || driveRows_ != 1; }

private:
    std::span<const double> matrix_;
    std::size_t driveRows_ = 1;
    const MadeDrives* made_ = nullptr;
    const CheckedPopulation& checked_;
};

}  // namespace

std::uint32_t fiberSeed(std::uint32_t populationSeed, std::size_t cfIndex, FiberClass fiberClass,
                        std::int64_t indexInClass, std::size_t ear) {
    const std::uint64_t h =
        splitMix64(groupHash(populationSeed, cfIndex, fiberClass, ear) ^ static_cast<std::uint64_t>(indexInClass));
    return static_cast<std::uint32_t>(h >> 32);
}

std::vector<std::int64_t> survivingFibers(std::uint32_t populationSeed, std::size_t cfIndex, FiberClass fiberClass,
                                          std::int64_t n, double fraction, std::size_t ear) {
    const std::int64_t k = survivorCount(populationSeed, cfIndex, fiberClass, n, fraction, ear);
    std::vector<std::int64_t> survivors;
    if (k == n) {
        survivors.resize(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) survivors[static_cast<std::size_t>(i)] = i;
        return survivors;
    }
    // Seed above, index below: the order of the keys is that of the seeds, ties by index
    // (a class holds at most 1000000000 fibres at a CF, which 32 bits hold).
    std::vector<std::uint64_t> keys(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        keys[static_cast<std::size_t>(i)] =
            (std::uint64_t{fiberSeed(populationSeed, cfIndex, fiberClass, i, ear)} << 32) | static_cast<std::uint64_t>(i);
    }
    const auto kept = keys.begin() + k;
    std::nth_element(keys.begin(), kept, keys.end());
    survivors.reserve(static_cast<std::size_t>(k));
    for (auto at = keys.begin(); at != kept; ++at) survivors.push_back(static_cast<std::int64_t>(*at & 0xFFFFFFFFu));
    std::sort(survivors.begin(), survivors.end());
    return survivors;
}

namespace {

// What the fibres of the default reorder window may hold at most (their rows, and their
// spike times at the most a fibre fires), beyond its least of 4 a thread.
constexpr std::uint64_t defaultWindowBytes = 256'000'000;

// 4 fibres a thread, and more where the groups the run holds at once are larger: a
// window smaller than their fibres keeps the next groups from being made ahead while the
// earlier ones run, and the threads wait for them (a streamed run was a third slower
// than the same run held). The groups' fibres are reckoned at the largest class, the
// window's fibres at most defaultWindowBytes.
std::size_t defaultReorderWindow(const PopulationShape& shape, double samplePeriod, PopulationEngine engine) {
    const std::size_t least = 4 * std::max<std::size_t>(shape.threads, 1);
    const auto largest = static_cast<std::uint64_t>(
        *std::max_element(shape.fibersPerClass.begin(), shape.fibersPerClass.end()));
    // A sweep's pass holds the window's fibres, all ending together: the more it holds,
    // the fewer passes, and the more work each step shares among the threads.
    const std::uint64_t ahead = engine == PopulationEngine::held ? saturatingTimes(shape.heldGroups + 1, largest)
                                                                 : std::uint64_t{shape.fibers};
    const std::uint64_t fiberBytes = saturatingPlus(
        shape.fiberRowBytes(), saturatingTimes(mostSpikeTimes(shape.rowLength, samplePeriod), sizeof(double)));
    const std::uint64_t affordable = defaultWindowBytes / std::max<std::uint64_t>(fiberBytes, 1);
    return std::max<std::size_t>(least, static_cast<std::size_t>(std::min({ahead, affordable, std::uint64_t{shape.fibers}})));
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
    // Ears a run refuses are reckoned as one.
    shape.ears = settings.ears == 2 ? 2 : 1;
    if (settings.surviving.impaired() || shape.ears == 2) {
        shape.surviving = settings.surviving;
        if (shape.ears == 2) shape.survivingRight = settings.survivingRight;
        shape.groupStarts.reserve(3 * shape.ears * settings.cfs.size() + 1);
        std::uint64_t start = 0;
        for (std::size_t ear = 0; ear < shape.ears; ++ear) {
            const Survival& surviving = ear == 0 ? settings.surviving : settings.survivingRight;
            for (std::size_t cf = 0; cf < settings.cfs.size(); ++cf) {
                for (std::size_t c = 0; c < 3; ++c) {
                    shape.groupStarts.push_back(static_cast<std::size_t>(start));
                    const std::int64_t n = survivorCount(settings.seed, cf, classes[c], shape.fibersPerClass[c],
                                                         survivingFraction(surviving, c, cf), ear);
                    start = saturatingPlus(start, static_cast<std::uint64_t>(n));
                }
            }
        }
        shape.groupStarts.push_back(static_cast<std::size_t>(start));
        shape.totalFibers = static_cast<std::size_t>(start);
    }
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
    // Groups whose signals are held at once: one per thread, and with several threads one
    // more, made ahead while the others run fibres.
    shape.heldGroups = shape.threads > 1 ? shape.threads + 1 : 1;
    shape.reorderWindow = settings.reorderWindow == 0 ? defaultReorderWindow(shape, settings.samplePeriod, settings.engine)
                                                    : settings.reorderWindow;
    // With a sink, a sweep's pass holds the window's fibres, or a batch's where that is more.
    const std::size_t window = settings.engine == PopulationEngine::held ? shape.reorderWindow
                                                                        : std::max(shape.reorderWindow, laneCount);
    shape.keptFibers = settings.sink ? std::min(shape.fibers, window) : shape.fibers;
    return shape;
}

std::size_t PopulationShape::groupOf(std::size_t index) const {
    if (!groupStarts.empty()) {
        return static_cast<std::size_t>(std::upper_bound(groupStarts.begin(), groupStarts.end(), index) -
                                        groupStarts.begin()) - 1;
    }
    auto within = static_cast<std::int64_t>(index % perCf);
    std::size_t c = 0;
    while (within >= fibersPerClass[c]) {
        within -= fibersPerClass[c];
        ++c;
    }
    return 3 * (index / perCf) + c;
}

std::size_t PopulationShape::groupStart(std::size_t g) const {
    if (!groupStarts.empty()) return groupStarts[g];
    std::size_t start = (g / 3) * perCf;
    for (std::size_t c = 0; c < g % 3; ++c) start += static_cast<std::size_t>(fibersPerClass[c]);
    return start;
}

namespace {

// A fibre's label from its group and its place among the group's fibres; `survivors`
// holds the group's surviving indexInClass, or is null when every fibre survives.
FiberLabel labelIn(const PopulationShape& shape, std::size_t index, std::size_t g,
                   const std::vector<std::int64_t>* survivors) {
    FiberLabel label;
    label.index = index;
    label.ear = static_cast<std::uint32_t>(g / 3 / shape.cfs.size());
    label.cfIndex = g / 3 % shape.cfs.size();
    label.cf = shape.cfs[label.cfIndex];
    label.fiberClass = classes[g % 3];
    const auto rank = static_cast<std::int64_t>(index - shape.groupStart(g));
    label.indexInClass = survivors == nullptr ? rank : (*survivors)[static_cast<std::size_t>(rank)];
    label.seed = fiberSeed(shape.seed, label.cfIndex, label.fiberClass, label.indexInClass, label.ear);
    return label;
}

// The group's fibres by their indexInClass: every one, or with losses the survivors.
std::vector<std::int64_t> groupSurvivors(const PopulationShape& shape, std::size_t g) {
    const std::size_t ear = g / 3 / shape.cfs.size(), cf = g / 3 % shape.cfs.size();
    return survivingFibers(shape.seed, cf, classes[g % 3], shape.fibersPerClass[g % 3],
                           survivingFraction(ear == 0 ? shape.surviving : shape.survivingRight, g % 3, cf), ear);
}

}  // namespace

FiberLabel PopulationShape::label(std::size_t f) const {
    const std::size_t index = firstFiber + f;
    const std::size_t g = groupOf(index);
    if (groupStarts.empty()) return labelIn(*this, index, g, nullptr);
    const std::vector<std::int64_t> survivors = groupSurvivors(*this, g);
    return labelIn(*this, index, g, &survivors);
}

std::vector<FiberLabel> PopulationShape::labels() const {
    std::vector<FiberLabel> out;
    out.reserve(fibers);
    std::vector<std::int64_t> survivors;  // of the group of the fibre before, with losses
    std::size_t group = std::numeric_limits<std::size_t>::max();
    for (std::size_t f = 0; f < fibers; ++f) {
        const std::size_t index = firstFiber + f;
        const std::size_t g = groupOf(index);
        if (!groupStarts.empty() && g != group) {
            survivors = groupSurvivors(*this, g);
            group = g;
        }
        out.push_back(labelIn(*this, index, g, groupStarts.empty() ? nullptr : &survivors));
    }
    return out;
}

std::size_t PopulationShape::groupEnd(std::size_t f) const {
    return std::min(fibers, groupStart(groupOf(firstFiber + f) + 1) - firstFiber);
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

// One fibre's results waiting to be handed to the sink.
struct HeldFiber {
    std::vector<double> meanRate;
    std::vector<std::uint32_t> psth;
    std::vector<double> spikeTimes;
};

// Progress is reported, and the host's stop request and interrupts are looked at, at
// least this often while the run goes on (when it has a progress callback or a stop
// flag: both are the host's, which no worker can wake the calling thread for).
constexpr auto hostPollPeriod = std::chrono::milliseconds(100);

// What a run fills, whichever way it goes through the fibres: the result, each fibre's
// spike times (without a sink) and their counts.
class RunResults {
protected:
    RunResults(const CheckedPopulation& checked, const PopulationSettings& settings)
        : checked_(checked), shape_(checked.shape), settings_(settings), sinking_(static_cast<bool>(settings.sink)) {
        const std::size_t count = shape_.fibers;
        result_.fibers = shape_.labels();
        result_.stimSamples = shape_.stimSamples;
        result_.binSamples = shape_.binSamples;
        result_.warnings = checked.warnings;
        result_.bins = shape_.bins;
        result_.binWidth = static_cast<double>(settings.binSamples) * settings.samplePeriod;
        if (!sinking_) {
            result_.meanRate.assign(count * shape_.bins, 0.0);
            result_.psth.assign(count * shape_.bins, 0);
            spikes_.resize(count);
        }
        result_.finished.assign(count, 0);
        spikeCounts_.assign(count, 0);
    }
    // The result once the run has ended, `finished` fibres of it run to the end: whether
    // it is complete, the spike offsets and times, and the last report.
    PopulationResult finish(std::size_t finished);

    const CheckedPopulation& checked_;
    const PopulationShape& shape_;
    const PopulationSettings& settings_;
    const bool sinking_;
    PopulationResult result_;
    std::vector<std::vector<double>> spikes_;  // each fibre's spike times, without a sink
    std::vector<std::uint64_t> spikeCounts_;
};

// A run of the checked population on its threads, group by group: the workers take what
// the scheduler gives them, the calling thread hands finished fibres to the sink, reports
// progress and watches for a stop. Everything shared is guarded by mutex_; a group's
// signals are written only by the thread that makes them, and read once the scheduler
// has it ready.
class PopulationRun : RunResults {
public:
    PopulationRun(DriveRows& rows, const CheckedPopulation& checked, const PopulationSettings& settings)
        : RunResults(checked, settings), rows_(rows), stages_(checked.run.upFactor),
          plan_(shape_, shape_.heldGroups, sinking_, shape_.reorderWindow, shape_.threads) {}

    PopulationResult run();

private:
    using Work = PopulationScheduler::Work;
    // How a piece of work ended: its fibres or signals made, the run stopped on the way,
    // or a failure (kept by the scheduler).
    enum class Outcome { made, stopped, failed };

    void worker();
    void workLoop(std::size_t& at);
    // Each is called and returns with the lock held, and works without it.
    Outcome makeGroup(std::unique_lock<std::mutex>& lock, const Work& work, GroupScratch& scratch);
    Outcome runBatch(std::unique_lock<std::mutex>& lock, const Work& work, GroupScratch& scratch);
    void release(std::size_t group);
    // Under the lock: nothing more starts, and the work under way is abandoned.
    void stopAll();
    void fail(std::size_t f, std::exception_ptr error);
    bool stopAsked() const { return settings_.stop != nullptr && settings_.stop->load(); }
    // On the calling thread, the lock held: calls `call` without it; a callback that throws
    // stops the run and its exception reaches the caller.
    template <typename Call>
    void callBack(std::unique_lock<std::mutex>& lock, Call&& call);
    void handOver(std::unique_lock<std::mutex>& lock);
    void report(std::unique_lock<std::mutex>& lock, std::size_t done);
    void supervise();

    DriveRows& rows_;
    PopulationStages stages_;  // shared by every group (the checks refused a decimation it cannot make)

    std::atomic<bool> abandon_{false};  // read by the stages at every block
    std::mutex mutex_;
    std::condition_variable changed_;  // the calling thread waits on it: fibres ended, a worker left
    std::condition_variable moved_;    // workers wait on it: a group ready or gone, the window moved, a stop
    PopulationScheduler plan_;
    std::size_t running_ = 0;           // workers in their loop
    std::size_t waiting_ = 0;           // workers waiting for work
    std::map<std::size_t, GroupSignals> signals_;  // of the held groups, by the group's first fibre
    std::vector<GroupSignals> spare_;   // the buffers of groups done, for the next ones
    std::map<std::size_t, HeldFiber> held_;  // finished, waiting for an earlier one (with a sink)
    std::exception_ptr callbackFailure_;
};

// Under the lock: the run fails at fibre f (or lower). Threads that wait may now be done.
void PopulationRun::fail(std::size_t f, std::exception_ptr error) {
    plan_.fail(f, std::move(error));
    moved_.notify_all();
}

void PopulationRun::stopAll() {
    abandon_ = true;
    plan_.stop();
    moved_.notify_all();
}

void PopulationRun::release(std::size_t group) {
    const auto at = signals_.find(group);
    spare_.push_back(std::move(at->second));
    signals_.erase(at);
    moved_.notify_all();
}

// Makes the group's shared signals, which no other thread touches until the scheduler has
// the group ready.
PopulationRun::Outcome PopulationRun::makeGroup(std::unique_lock<std::mutex>& lock, const Work& work,
                                                GroupScratch& scratch) {
    GroupSignals& signals = signals_[work.group];
    if (!spare_.empty()) {
        signals = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    const FiberLabel& label = result_.fibers[work.first];
    Outcome outcome = Outcome::stopped;
    std::exception_ptr failure;
    try {
        // The run of the group, as the six-input call accepts it for this CF and class.
        const FiberParameters& accepted = checked_.run;
        const FiberParameters run = makeFiberParameters(label.cf, accepted.nrep, accepted.samplePeriod, accepted.stimSamples,
                                                label.fiberClass, accepted.powerLaw);
        const std::size_t row = label.ear * checked_.cfs.size() + label.cfIndex;
        bool made = false;
        try {
            made = computeGroup(run, rows_.open(row), stages_, signals, scratch, abandon_);
        } catch (const HostError& error) {
            // The group's refusal (a release rate that overflows, a made sample that is not
            // finite) names its row.
            if (!rows_.rowPerCf()) throw;
            throw HostError(error.identifier(), rowPlace(row, checked_.cfs, shape_.ears) + error.what());
        }
        outcome = made ? Outcome::made : Outcome::stopped;
    } catch (...) {
        failure = std::current_exception();
        outcome = Outcome::failed;
    }
    lock.lock();
    if (failure) fail(work.first, failure);
    return outcome;
}

// Runs the batch's fibres into their rows (zero on entry: the result's own, or held for the
// sink) and spike times.
PopulationRun::Outcome PopulationRun::runBatch(std::unique_lock<std::mutex>& lock, const Work& work,
                                               GroupScratch& scratch) {
    const GroupSignals& signals = signals_.at(work.group);
    lock.unlock();
    const std::size_t f = work.first, batch = work.count;
    std::array<GroupFiberRows, laneCount> out{};
    std::array<std::vector<double>, laneCount> times;
    std::vector<HeldFiber> fibers;
    fibers.reserve(sinking_ ? batch : 0);  // the rows below point into them
    std::array<std::uint32_t, laneCount> seeds{};
    for (std::size_t i = 0; i < batch; ++i) {
        seeds[i] = result_.fibers[f + i].seed;
        if (sinking_) {
            fibers.push_back({std::vector<double>(shape_.bins), std::vector<std::uint32_t>(shape_.bins), {}});
            out[i] = {fibers[i].meanRate, fibers[i].psth, &fibers[i].spikeTimes};
        } else {
            out[i] = {{result_.meanRate.data() + (f + i) * shape_.bins, shape_.bins},
                      {result_.psth.data() + (f + i) * shape_.bins, shape_.bins},
                      &times[i]};
        }
    }
    const std::span<const GroupFiberRows> rows = std::span<const GroupFiberRows>(out).first(batch);
    Outcome outcome = Outcome::failed;
    std::exception_ptr error;
    try {
        try {
            outcome = runGroupFibers(signals, std::span<const std::uint32_t>(seeds).first(batch), settings_.binSamples,
                                     rows, scratch, abandon_)
                          ? Outcome::made
                          : Outcome::stopped;
        } catch (const std::invalid_argument& refusal) {
            throw native::namedFunctionRefusal("ffGn", refusal);  // as the lone call's host refuses it
        }
    } catch (const HostError& refusal) {
        // A fibre abandoned at the run's stop ends through the interrupt; any other refusal
        // is a failure of the run (at the batch's first fibre: its fibres share everything
        // that can be refused).
        if (refusal.identifier() == interruptedIdentifier && abandon_.load()) {
            outcome = Outcome::stopped;
        } else {
            error = std::current_exception();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (outcome != Outcome::made) {
        for (const GroupFiberRows& row : rows) {
            std::fill(row.rateRow.begin(), row.rateRow.end(), 0.0);
            std::fill(row.psthRow.begin(), row.psthRow.end(), 0u);
        }
    }
    lock.lock();
    if (error) fail(f, error);
    if (outcome == Outcome::made) {
        for (std::size_t i = 0; i < batch; ++i) {
            if (sinking_) {
                held_.emplace(f + i, std::move(fibers[i]));
            } else {
                spikeCounts_[f + i] = times[i].size();
                spikes_[f + i] = std::move(times[i]);
                result_.finished[f + i] = 1;
            }
        }
    }
    return outcome;
}

// One worker's loop; `at` follows the fibre (or group's first fibre) it works on.
void PopulationRun::workLoop(std::size_t& at) {
    GroupScratch scratch;  // the thread's working memory, reused from group to group
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const Work work = plan_.next(waiting_);
        if (work.kind == Work::Kind::done) return;
        if (work.kind == Work::Kind::wait) {
            ++waiting_;
            moved_.wait(lock);
            --waiting_;
            continue;
        }
        plan_.take(work);
        at = work.first;
        if (work.kind == Work::Kind::makeGroup) {
            const Outcome outcome = makeGroup(lock, work, scratch);
            if (outcome == Outcome::made) {
                plan_.groupMade(work.group);
            } else {
                plan_.groupFailed(work.group);
                release(work.group);
                if (outcome == Outcome::stopped) stopAll();
            }
            moved_.notify_all();
            continue;
        }
        const Outcome outcome = runBatch(lock, work, scratch);
        if (outcome == Outcome::stopped) stopAll();
        if (plan_.batchEnded(work, outcome == Outcome::made)) release(work.group);
        changed_.notify_one();
    }
}

// An exception of the worker's own (its memory for a fibre or a group, say) fails the run
// at the fibre it worked on, as a fibre's refusal does; it never leaves the thread.
void PopulationRun::worker() {
    std::size_t at = 0;
    try {
        workLoop(at);
    } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        fail(at, std::current_exception());
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_one();
    moved_.notify_all();
}

template <typename Call>
void PopulationRun::callBack(std::unique_lock<std::mutex>& lock, Call&& call) {
    lock.unlock();
    try {
        call();
    } catch (...) {
        lock.lock();
        callbackFailure_ = std::current_exception();
        stopAll();
        return;
    }
    lock.lock();
}

// Hands the sink every fibre that has finished with all fibres before it. After a failure
// the fibres before it are still handed over in order (the failed fibre itself is never
// held, so the hand-over ends there).
void PopulationRun::handOver(std::unique_lock<std::mutex>& lock) {
    while (sinking_ && !callbackFailure_) {
        const std::size_t f = plan_.handed();
        const auto at = held_.find(f);
        if (at == held_.end()) return;
        const HeldFiber fiber = std::move(at->second);
        held_.erase(at);
        callBack(lock, [&] { settings_.sink(FiberRows{result_.fibers[f], fiber.meanRate, fiber.psth, fiber.spikeTimes}); });
        if (callbackFailure_) return;
        spikeCounts_[f] = fiber.spikeTimes.size();
        result_.finished[f] = 1;
        plan_.handedOver();
        moved_.notify_all();
    }
}

void PopulationRun::report(std::unique_lock<std::mutex>& lock, std::size_t done) {
    if (!settings_.progress || callbackFailure_) return;
    callBack(lock, [&] { settings_.progress(done, shape_.fibers); });
    // A stop asked for by the report itself takes effect now, not after the next wait, in
    // which a short fibre could run to its end.
    if (stopAsked()) stopAll();
}

// The calling thread: it sleeps until fibres end or a worker leaves, and with a host to
// poll (a progress callback, a stop flag) at least every hostPollPeriod.
void PopulationRun::supervise() {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool polled = settings_.progress || settings_.stop != nullptr;
    std::size_t reported = 0;
    report(lock, reported);
    auto lastReport = std::chrono::steady_clock::now();
    while (running_ > 0) {
        const auto news = [&] {
            return running_ == 0 || plan_.finished() != reported ||
                   (sinking_ && !callbackFailure_ && held_.count(plan_.handed()) != 0);
        };
        if (polled) {
            changed_.wait_until(lock, lastReport + hostPollPeriod, news);
        } else {
            changed_.wait(lock, news);
        }
        if (stopAsked()) stopAll();
        handOver(lock);
        const auto now = std::chrono::steady_clock::now();
        if (plan_.finished() != reported || now - lastReport >= hostPollPeriod) {
            reported = plan_.finished();
            lastReport = now;
            report(lock, reported);
        }
    }
    handOver(lock);
}

PopulationResult PopulationRun::run() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = shape_.threads;
        try {
            for (std::size_t t = 0; t < shape_.threads; ++t) threads.emplace_back([this] { worker(); });
        } catch (...) {
            running_ -= shape_.threads - threads.size();
            callbackFailure_ = std::current_exception();
            stopAll();
        }
    }
    supervise();
    for (std::thread& thread : threads) thread.join();
    if (callbackFailure_) std::rethrow_exception(callbackFailure_);
    if (plan_.failure()) std::rethrow_exception(plan_.failure());
    return finish(plan_.finished());
}

PopulationResult RunResults::finish(std::size_t finished) {
    const std::size_t count = shape_.fibers;
    result_.complete = std::all_of(result_.finished.begin(), result_.finished.end(), [](std::uint8_t f) { return f != 0; });
    result_.spikeOffsets.assign(count + 1, 0);
    for (std::size_t f = 0; f < count; ++f) {
        result_.spikeOffsets[f + 1] = result_.spikeOffsets[f] + (result_.finished[f] != 0 ? spikeCounts_[f] : 0);
    }
    if (!sinking_) {
        result_.spikeTimes.reserve(result_.spikeOffsets[count]);
        for (std::vector<double>& times : spikes_) {
            result_.spikeTimes.insert(result_.spikeTimes.end(), times.begin(), times.end());
            std::vector<double>().swap(times);
        }
    }
    if (settings_.progress) settings_.progress(finished, count);
    return std::move(result_);
}


// Drive samples of a time block of the sweep: a whole number of the fibres' blocks. A run
// of 8 such blocks or more takes blocks twice as long, and up to 8 times where the
// threads have fewer than 64 fibres each, so that a step's work is long beside a
// thread's wait at its end (a step ends when its last piece of work does, which a thread
// that another process holds off its core delays).
constexpr std::size_t sweepBlockSamples = 8 * groupBlockSamples;
std::size_t sweepBlock(const PopulationShape& shape) {
    const std::size_t threads = std::max<std::size_t>(shape.threads, 1);
    const auto blocks = [&](std::size_t times) { return shape.rowLength >= 8 * times * sweepBlockSamples; };
    std::size_t times = blocks(2) ? 2 : 1;
    while (times > 1 && times < 8 && blocks(2 * times) && shape.fibers * times < 64 * threads) times *= 2;
    return times * sweepBlockSamples;
}

// What the state a pass keeps from block to block (its groups' fronts and signals, its
// batches with their fibres' noise) may take, beyond a pass's least of one drive row.
constexpr std::uint64_t passStateBytes = 256'000'000;

// The sweep's plan of a slice: its groups (a class at a CF of an ear), each group's
// batches (laneCount fibres, and what is left), and the passes, each a run of whole drive
// rows that the sweep takes through time together; and the drive's blocks.
struct SweepPlan {
    struct Group {
        std::size_t first = 0, end = 0;  // its fibres in the slice
        std::size_t row = 0;             // its drive row (ear * cfs + cfIndex)
        FiberParameters run;
    };
    struct Batch {
        std::size_t group = 0, first = 0, count = 0;
    };
    struct Pass {
        std::size_t firstGroup = 0, endGroup = 0, firstBatch = 0, endBatch = 0;
        std::size_t first = 0, end = 0;  // its fibres in the slice
    };
    std::vector<Group> groups;
    std::vector<Batch> batches;
    std::vector<Pass> passes;
    std::vector<std::size_t> blockEnds;  // the drive's blocks: [blockEnds[i - 1] (0 for the first), blockEnds[i])
    std::size_t blockSamples = 0;        // the most a block holds
};

// A pass takes whole drive rows while they fit: with a sink at most the reorder window's
// fibres, and at most passStateBytes of state. A row that does not fit a pass of its own
// is shared out among passes batch by batch (each reading the row again), a pass holding
// at least one batch. With prepareBlock, no block crosses the end of a repetition.
SweepPlan planSweep(const CheckedPopulation& checked, const PopulationSettings& settings, bool preparing) {
    const PopulationShape& shape = checked.shape;
    const FiberParameters& accepted = checked.run;
    SweepPlan plan;
    plan.blockSamples = sweepBlock(shape);
    for (std::size_t f = 0; f < shape.fibers;) {
        const FiberLabel label = shape.label(f);
        SweepPlan::Group group;
        group.first = f;
        group.end = shape.groupEnd(f);
        group.row = label.ear * shape.cfs.size() + label.cfIndex;
        group.run = makeFiberParameters(label.cf, accepted.nrep, accepted.samplePeriod, accepted.stimSamples,
                                        label.fiberClass, accepted.powerLaw);
        for (std::size_t b = group.first; b < group.end; b += laneCount) {
            plan.batches.push_back({plan.groups.size(), b, std::min(laneCount, group.end - b)});
        }
        plan.groups.push_back(group);
        f = group.end;
    }
    const std::size_t window = settings.sink ? shape.reorderWindow : std::numeric_limits<std::size_t>::max();
    SweepPlan::Pass pass;
    std::uint64_t passBytes = 0;
    const auto close = [&](std::size_t b) {
        if (pass.endBatch > pass.firstBatch) plan.passes.push_back(pass);
        pass = SweepPlan::Pass{plan.batches[b].group, plan.batches[b].group, b, b, plan.batches[b].first,
                               plan.batches[b].first};
        passBytes = 0;
    };
    const auto add = [&](std::size_t b, std::uint64_t bytes) {
        pass.endBatch = b + 1;
        pass.endGroup = plan.batches[b].group + 1;
        pass.end = plan.batches[b].first + plan.batches[b].count;
        passBytes = saturatingPlus(passBytes, bytes);
    };
    // Whole drive rows while they fit; a row too large for a pass of its own, batch by batch.
    for (std::size_t b = 0; b < plan.batches.size();) {
        std::size_t rowEnd = b;
        std::uint64_t rowBytes = 0;
        const std::size_t row = plan.groups[plan.batches[b].group].row;
        for (; rowEnd < plan.batches.size() && plan.groups[plan.batches[rowEnd].group].row == row; ++rowEnd) {
            const SweepPlan::Batch& batch = plan.batches[rowEnd];
            rowBytes = saturatingPlus(rowBytes, sweptBatchBytes(plan.groups[batch.group].run, batch.count));
            if (rowEnd == b || plan.batches[rowEnd - 1].group != batch.group) {
                rowBytes = saturatingPlus(rowBytes, sweptGroupBytes(plan.groups[batch.group].run, plan.blockSamples));
            }
        }
        const std::size_t rowFibers = plan.batches[rowEnd - 1].first + plan.batches[rowEnd - 1].count - plan.batches[b].first;
        const auto fits = [&](std::size_t fibers, std::uint64_t bytes) {
            return pass.end - pass.first + fibers <= window && passBytes + bytes <= passStateBytes;
        };
        if (!fits(rowFibers, rowBytes)) close(b);
        if (fits(rowFibers, rowBytes)) {
            add(rowEnd - 1, rowBytes);
            b = rowEnd;
            continue;
        }
        for (; b < rowEnd; ++b) {
            const SweepPlan::Batch& batch = plan.batches[b];
            std::uint64_t bytes = sweptBatchBytes(plan.groups[batch.group].run, batch.count);
            if (pass.endBatch == pass.firstBatch || plan.batches[b - 1].group != batch.group) {
                bytes = saturatingPlus(bytes, sweptGroupBytes(plan.groups[batch.group].run, plan.blockSamples));
            }
            if (pass.endBatch > pass.firstBatch && !fits(batch.count, bytes)) {
                close(b);
                bytes = saturatingPlus(sweptBatchBytes(plan.groups[batch.group].run, batch.count),
                                       sweptGroupBytes(plan.groups[batch.group].run, plan.blockSamples));
            }
            add(b, bytes);
        }
    }
    plan.passes.push_back(pass);
    const auto total = static_cast<std::size_t>(accepted.totalSamples);
    const std::size_t repetition = preparing ? static_cast<std::size_t>(accepted.stimSamples) : total;
    for (std::size_t start = 0; start < total; start += repetition) {
        for (std::size_t at = start; at < start + repetition;) {
            at = std::min(start + repetition, at + plan.blockSamples);
            plan.blockEnds.push_back(at);
        }
    }
    return plan;
}

// A run of the checked population as a sweep through time: pass after pass, every group
// of the pass advances through the drive's blocks together. In each step every drive row
// of the pass reads its next block once (one reader per row, shared by the row's groups)
// and its groups' fronts make what it allows, while every batch of fibres advances as far
// as its group's values made in the steps before allow; a step's pieces of work run on the
// workers in any order, each writing only its own state, and the calling thread, between
// steps, moves the groups' windows on, reports progress, hands a pass's fibres to a sink
// and watches for a stop.
class SweepRun : RunResults {
public:
    SweepRun(DriveRows& rows, const MadeDrives* made, const CheckedPopulation& checked,
             const PopulationSettings& settings)
        : RunResults(checked, settings), rows_(rows), made_(made), stages_(checked.run.upFactor),
          plan_(planSweep(checked, settings, made != nullptr && made->prepareBlock)) {}

    PopulationResult run();
    // Whether it hands a blockSink its results along time (a run of one pass).
    bool handsBlocks() const { return plan_.passes.size() == 1; }

private:
    // The bins and spikes completed at output position `position` of every fibre, to the
    // blockSink; the fibres' rows are as the batches left them (`finished`: after their
    // last position).
    void handBlock(std::size_t position, bool finished);
    // A group of the pass under way.
    struct Group {
        const SweepPlan::Group* plan = nullptr;
        std::optional<GroupFront> front;
        GroupSignals signals;
        std::span<const double> block;  // the drive's block being read, from sample blockStart
        std::size_t blockStart = 0;
        std::size_t read = 0;   // drive samples its front has read
        std::size_t limit = 0;  // the output position its fibres advance to in this step
        std::exception_ptr frontError, tailError;  // a front's error comes before its fibres'
        bool failed() const { return frontError || tailError; }
    };
    struct Batch {
        const SweepPlan::Batch* plan = nullptr;
        std::unique_ptr<FiberBatch> fibers;
        GroupScratch buffers;
        bool done = false;
    };
    struct Row {
        std::size_t row = 0;
        std::size_t firstGroup = 0, endGroup = 0;  // of the pass's groups
        bool opened = false;
        GroupDrive drive;
    };
    // A piece of a step: a row's front (index into rows_ of the pass), or a batch.
    struct Item {
        bool front = false;
        std::size_t index = 0;
    };

    // A worker's own: a drive block and a block of synapse output.
    struct Scratch {
        explicit Scratch(std::size_t blockSamples) : drive(blockSamples) {}
        std::vector<double> drive;
        std::vector<double> synOut = std::vector<double>(groupBlockSamples);
    };

    void worker();
    void runItem(const Item& item, Scratch& scratch);
    void frontItem(Row& row, Scratch& scratch);
    void batchItem(Batch& batch, Scratch& scratch);
    void failGroup(Group& group, std::exception_ptr error, bool inFront);
    // A step's pieces, on the workers; the calling thread polls the host meanwhile.
    void runStep(std::unique_lock<std::mutex>& lock);
    bool runPass(const SweepPlan::Pass& pass);
    void stopAll() { abandon_ = true; }
    bool stopAsked() const { return settings_.stop != nullptr && settings_.stop->load(); }
    void report(std::size_t done);
    // Fibres done: those of the passes before, and the pass's share as far as its steps.
    std::size_t progress() const {
        return finished_ + (passEnd_ - passFirst_) * step_ / (plan_.blockEnds.size() + 1);
    }
    // The lowest failed group of the pass, or the pass's group count.
    std::size_t lowestFailure() const;

    DriveRows& rows_;
    const MadeDrives* made_;
    PopulationStages stages_;
    const SweepPlan plan_;

    // The pass under way.
    std::deque<Group> groups_;
    std::deque<Batch> batches_;
    std::vector<Row> passRows_;
    std::vector<HeldFiber> held_;  // with a sink: the pass's fibres' rows and spike times
    std::size_t passFirst_ = 0, passEnd_ = 0;  // its fibres
    std::size_t passGroup_ = 0;                // its first group in the plan
    std::size_t step_ = 0;         // the drive block its fronts read
    std::size_t finished_ = 0;     // fibres of the passes before, run to the end

    std::atomic<bool> abandon_{false};  // read by the stages at every block
    std::mutex mutex_;
    std::condition_variable posted_;  // workers wait on it: a step's pieces, or the end
    std::condition_variable ended_;   // the calling thread waits on it: the step's pieces are done
    std::vector<Item> items_;
    std::atomic<std::size_t> nextItem_{0};
    std::size_t workers_ = 0;
    std::size_t busy_ = 0;        // workers still in the step
    std::size_t generation_ = 0;  // steps posted
    bool quit_ = false;
    std::exception_ptr callbackFailure_;  // a progress callback's or a sink's
    std::exception_ptr failure_;          // the lowest failing fibre's

    // With a blockSink (a run of one pass): every fibre advances to the same position, and
    // after each step what has completed is handed over.
    bool blocking_ = false;
    std::size_t handedBins_ = 0, handedSamples_ = 0;
};

void SweepRun::failGroup(Group& group, std::exception_ptr error, bool inFront) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (inFront) {
        if (!group.frontError) group.frontError = std::move(error);
    } else if (!group.tailError) {
        group.tailError = std::move(error);
    }
}

std::size_t SweepRun::lowestFailure() const {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        if (groups_[g].failed()) return g;
    }
    return groups_.size();
}

// A row's next block, read once, and its groups' fronts as far as it allows. The row's
// refusals (a maker's error, a value that is not finite) fail each of its groups; a
// group's own (a release rate that overflows) that group alone. Each names its row.
void SweepRun::frontItem(Row& row, Scratch& scratch) {
    const std::size_t from = step_ == 0 ? 0 : plan_.blockEnds[step_ - 1], to = plan_.blockEnds[step_];
    const auto named = [&](const HostError& error) {
        return std::make_exception_ptr(
            rows_.rowPerCf() ? HostError(error.identifier(), rowPlace(row.row, checked_.cfs, shape_.ears) + error.what())
                             : error);
    };
    try {
        if (!row.opened) {
            row.opened = true;
            row.drive = rows_.open(row.row);
        }
        if (row.drive.source) {
            const std::span<double> block = std::span<double>(scratch.drive).first(to - from);
            row.drive.source(block);
            for (std::size_t g = row.firstGroup; g < row.endGroup; ++g) {
                groups_[g].block = block;
                groups_[g].blockStart = from;
            }
        }
    } catch (const HostError& error) {
        for (std::size_t g = row.firstGroup; g < row.endGroup; ++g) failGroup(groups_[g], named(error), true);
        return;
    } catch (...) {
        for (std::size_t g = row.firstGroup; g < row.endGroup; ++g) failGroup(groups_[g], std::current_exception(), true);
        return;
    }
    for (std::size_t g = row.firstGroup; g < row.endGroup; ++g) {
        Group& group = groups_[g];
        if (group.frontError || !group.front || group.front->done()) continue;
        try {
            group.front->advance(to, group.signals);
        } catch (const HostError& error) {
            failGroup(group, named(error), true);
        } catch (...) {
            failGroup(group, std::current_exception(), true);
        }
    }
}

// A batch's fibres up to their group's limit (made at their first step), and at the
// run's end their last bins and counts.
void SweepRun::batchItem(Batch& batch, Scratch& scratch) {
    Group& group = groups_[batch.plan->group - passGroup_];
    try {
        if (!batch.fibers) {
            std::array<GroupFiberRows, laneCount> rows{};
            std::array<std::uint32_t, laneCount> seeds{};
            for (std::size_t i = 0; i < batch.plan->count; ++i) {
                const std::size_t f = batch.plan->first + i;
                seeds[i] = result_.fibers[f].seed;
                if (sinking_) {
                    HeldFiber& fiber = held_[f - passFirst_];
                    rows[i] = {fiber.meanRate, fiber.psth, &fiber.spikeTimes};
                } else {
                    // Handing blocks over, the engine counts the spikes into psth itself.
                    const std::span<std::uint32_t> psth(result_.psth.data() + f * shape_.bins, blocking_ ? 0 : shape_.bins);
                    rows[i] = {{result_.meanRate.data() + f * shape_.bins, shape_.bins}, psth, &spikes_[f]};
                }
            }
            try {
                batch.fibers = std::make_unique<FiberBatch>(
                    group.plan->run, group.front->kernels(), std::span<const std::uint32_t>(seeds).first(batch.plan->count),
                    settings_.binSamples, std::span<const GroupFiberRows>(rows).first(batch.plan->count), batch.buffers);
            } catch (const std::invalid_argument& refusal) {
                throw native::namedFunctionRefusal("ffGn", refusal);  // as the lone call's host refuses it
            }
        }
        if (batch.fibers->advance(group.signals, group.limit, scratch.synOut, abandon_) &&
            batch.fibers->position() == static_cast<std::size_t>(group.plan->run.totalSamples)) {
            batch.fibers->finish();
            batch.done = true;
        }
    } catch (...) {
        failGroup(group, std::current_exception(), false);
    }
}

void SweepRun::runItem(const Item& item, Scratch& scratch) {
    if (abandon_.load(std::memory_order_relaxed)) return;
    if (item.front) {
        frontItem(passRows_[item.index], scratch);
    } else {
        batchItem(batches_[item.index], scratch);
    }
}

void SweepRun::worker() {
    Scratch scratch(plan_.blockSamples);
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t seen = 0;
    for (;;) {
        posted_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        lock.unlock();
        for (std::size_t i; (i = nextItem_.fetch_add(1)) < items_.size();) runItem(items_[i], scratch);
        lock.lock();
        if (--busy_ == 0) ended_.notify_one();
    }
}

void SweepRun::report(std::size_t done) {
    if (!settings_.progress || callbackFailure_) return;
    try {
        settings_.progress(done, shape_.fibers);
    } catch (...) {
        callbackFailure_ = std::current_exception();
        stopAll();
    }
    if (stopAsked()) stopAll();
}

void SweepRun::runStep(std::unique_lock<std::mutex>& lock) {
    nextItem_ = 0;
    busy_ = workers_;
    ++generation_;
    posted_.notify_all();
    const bool polled = settings_.progress || settings_.stop != nullptr;
    while (busy_ > 0) {
        if (!polled) {
            ended_.wait(lock, [&] { return busy_ == 0; });
            break;
        }
        ended_.wait_for(lock, hostPollPeriod, [&] { return busy_ == 0; });
        lock.unlock();
        if (stopAsked()) stopAll();
        report(progress());
        lock.lock();
    }
}

// Runs the pass through every block of the drive; false when the run ends with it (a
// stop, a failure, a callback's error).
bool SweepRun::runPass(const SweepPlan::Pass& pass) {
    groups_.clear();
    batches_.clear();
    passRows_.clear();
    held_.clear();
    passFirst_ = pass.first;
    passEnd_ = pass.end;
    passGroup_ = pass.firstGroup;
    step_ = 0;
    if (sinking_) {
        held_.resize(pass.end - pass.first);
        for (HeldFiber& fiber : held_) {
            fiber.meanRate.assign(shape_.bins, 0.0);
            fiber.psth.assign(shape_.bins, 0);
        }
    }
    for (std::size_t g = pass.firstGroup; g < pass.endGroup; ++g) {
        Group& group = groups_.emplace_back();
        group.plan = &plan_.groups[g];
        const FiberParameters& run = group.plan->run;
        if (passRows_.empty() || passRows_.back().row != group.plan->row) {
            passRows_.push_back({group.plan->row, groups_.size() - 1, groups_.size(), false, {}});
        }
        passRows_.back().endGroup = groups_.size();
        try {
            GroupDrive drive;
            if (made_ != nullptr) {
                // The row's block being read, as the front reaches its samples in order.
                drive.source = [&group](std::span<double> out) {
                    if (group.read < group.blockStart || group.read + out.size() > group.blockStart + group.block.size()) {
                        throw std::logic_error("a group's front read outside its row's block");
                    }
                    std::copy_n(group.block.begin() + static_cast<std::ptrdiff_t>(group.read - group.blockStart),
                                out.size(), out.begin());
                    group.read += out.size();
                };
            } else {
                drive = rows_.open(group.plan->row);
            }
            group.front.emplace(run, drive, stages_);
        } catch (...) {
            group.frontError = std::current_exception();
        }
        group.signals.run = run;
        group.signals.kernels = group.front ? group.front->kernels() : nullptr;
    }
    // Each group's batches: [firstBatch[g], firstBatch[g + 1]).
    std::vector<std::size_t> firstBatch(groups_.size() + 1, pass.endBatch - pass.firstBatch);
    for (std::size_t b = pass.firstBatch; b < pass.endBatch; ++b) {
        Batch& batch = batches_.emplace_back();
        batch.plan = &plan_.batches[b];
        const std::size_t g = batch.plan->group - pass.firstGroup;
        firstBatch[g] = std::min(firstBatch[g], b - pass.firstBatch);
    }
    for (std::size_t g = groups_.size(); g-- > 0;) firstBatch[g] = std::min(firstBatch[g], firstBatch[g + 1]);

    const std::size_t blocks = plan_.blockEnds.size();
    std::unique_lock<std::mutex> lock(mutex_);
    for (; step_ <= blocks; ++step_) {
        const std::size_t lowest = lowestFailure();
        items_.clear();
        // The rows' fronts first: they take longest.
        if (step_ < blocks) {
            for (std::size_t r = 0; r < passRows_.size(); ++r) {
                const Row& row = passRows_[r];
                // Every block of the drive, also past what the fronts need: a maker that
                // prepares blocks for the rows (blockReaders) counts on each row's reads.
                if (row.firstGroup < lowest) items_.push_back({true, r});
            }
        }
        for (std::size_t g = 0; g < lowest; ++g) {
            Group& group = groups_[g];
            GroupSignals& signals = group.signals;
            // The values no fibre of the group reads again are let go; the window has room
            // for what this step's front makes.
            std::size_t needed = signals.end;
            for (std::size_t b = firstBatch[g]; b < firstBatch[g + 1]; ++b) {
                if (!batches_[b].done) needed = std::min(needed, batches_[b].fibers ? batches_[b].fibers->lowNeeded() : 0);
            }
            if (needed > signals.base) {
                const std::size_t kept = signals.end - needed, dropped = needed - signals.base;
                std::memmove(signals.lowIn.data(), signals.lowIn.data() + dropped, kept * sizeof(double));
                std::memmove(signals.out2.data(), signals.out2.data() + dropped, kept * sizeof(double));
                signals.base = needed;
            }
            if (step_ < blocks) {
                const std::size_t room = group.front->made(plan_.blockEnds[step_]) - signals.base;
                if (room > signals.lowIn.size()) {
                    signals.lowIn.resize(room);
                    signals.out2.resize(room);
                }
            }
            group.limit = reachableOutput(group.plan->run, group.front->made());
        }
        if (blocking_) {
            // Every fibre to the same position: the lowest the groups' values allow.
            std::size_t common = static_cast<std::size_t>(checked_.totalSamples);
            for (std::size_t g = 0; g < lowest; ++g) common = std::min(common, groups_[g].limit);
            for (std::size_t g = 0; g < lowest; ++g) groups_[g].limit = common;
        }
        for (std::size_t g = 0; g < lowest; ++g) {
            const Group& group = groups_[g];
            for (std::size_t b = firstBatch[g]; b < firstBatch[g + 1]; ++b) {
                const Batch& batch = batches_[b];
                const bool behind = !batch.fibers ? group.limit > 0 : batch.fibers->position() < group.limit;
                if (!batch.done && behind) items_.push_back({false, b});
            }
        }
        if (step_ < blocks && made_ != nullptr && made_->prepareBlock) {
            const std::size_t from = step_ == 0 ? 0 : plan_.blockEnds[step_ - 1];
            lock.unlock();
            try {
                made_->prepareBlock(from, plan_.blockEnds[step_] - from);
            } catch (...) {
                // As a maker's error: every group of the pass fails with it.
                for (std::size_t g = 0; g < lowest; ++g) failGroup(groups_[g], std::current_exception(), true);
                items_.clear();
            }
            lock.lock();
        }
        if (stopAsked()) stopAll();
        if (abandon_) return false;
        if (items_.empty()) {
            if (step_ == blocks || lowestFailure() < groups_.size()) break;
            continue;
        }
        runStep(lock);
        lock.unlock();
        if (blocking_ && !abandon_ && lowestFailure() == groups_.size()) {
            const std::size_t position = groups_.front().limit;
            const bool ended = std::all_of(batches_.begin(), batches_.end(), [](const Batch& b) { return b.done; });
            try {
                if (position > handedSamples_ || (ended && handedBins_ < shape_.bins)) handBlock(position, ended);
            } catch (...) {
                callbackFailure_ = std::current_exception();
                stopAll();
            }
        }
        report(progress());
        lock.lock();
        if (abandon_) return false;
    }
    lock.unlock();

    // The fibres before the lowest failing group have run to the end.
    const std::size_t lowest = lowestFailure();
    const std::size_t end = lowest < groups_.size() ? std::max(pass.first, groups_[lowest].plan->first) : pass.end;
    for (std::size_t f = pass.first; f < end; ++f) {
        if (sinking_) {
            HeldFiber& fiber = held_[f - pass.first];
            try {
                settings_.sink(FiberRows{result_.fibers[f], fiber.meanRate, fiber.psth, fiber.spikeTimes});
            } catch (...) {
                callbackFailure_ = std::current_exception();
                stopAll();
                return false;
            }
            spikeCounts_[f] = fiber.spikeTimes.size();
            fiber = HeldFiber{};
        } else if (!blocking_) {
            spikeCounts_[f] = spikes_[f].size();
        }
        result_.finished[f] = 1;
        ++finished_;
    }
    if (lowest < groups_.size()) {
        const Group& failed = groups_[lowest];
        failure_ = failed.frontError ? failed.frontError : failed.tailError;
        return false;
    }
    return true;
}

void SweepRun::handBlock(std::size_t position, bool finished) {
    const FiberParameters& run = checked_.run;
    const auto stim = static_cast<std::size_t>(run.stimSamples);
    const auto width = static_cast<std::size_t>(shape_.binSamples);
    const std::size_t lastStart = static_cast<std::size_t>(run.totalSamples) - stim;
    // A bin is in its row once the sample after it in the last repetition has been
    // folded, and every bin at the end.
    const std::size_t inLast = position > lastStart ? position - lastStart : 0;
    const std::size_t bins = finished ? shape_.bins : inLast > 0 ? (inLast - 1) / width : 0;
    const std::size_t fibers = shape_.fibers;
    const double repetitionPeriod = run.samplePeriod * static_cast<double>(stim);
    std::vector<std::uint32_t> spikeFiber;
    std::vector<double> spikeTime;
    for (std::size_t f = 0; f < fibers; ++f) {
        std::vector<double>& times = spikes_[f];
        for (const double time : times) {
            ++result_.psth[f * shape_.bins + spikeBin(time, repetitionPeriod, run.samplePeriod, run.stimSamples) / width];
        }
        spikeFiber.insert(spikeFiber.end(), times.size(), static_cast<std::uint32_t>(f));
        spikeTime.insert(spikeTime.end(), times.begin(), times.end());
        spikeCounts_[f] += times.size();
        times.clear();
    }
    const std::size_t count = bins - handedBins_;
    std::vector<double> meanRate(fibers * count);
    std::vector<std::uint32_t> psth(fibers * count);
    for (std::size_t f = 0; f < fibers; ++f) {
        for (std::size_t b = 0; b < count; ++b) {
            const std::size_t bin = handedBins_ + b, start = bin * width, end = std::min(start + width, stim);
            const double value = result_.meanRate[f * shape_.bins + bin];
            // Before the fibres end, a row holds each bin's sum; its mean is what the fold's
            // end makes of it.
            meanRate[f * count + b] = finished ? value : value / static_cast<double>(end - start);
            psth[f * count + b] = result_.psth[f * shape_.bins + bin];
        }
    }
    settings_.blockSink(ResultBlock{fibers, handedBins_, count, meanRate, psth, handedSamples_, position - handedSamples_,
                                    spikeFiber, spikeTime});
    handedBins_ = bins;
    handedSamples_ = position;
}

PopulationResult SweepRun::run() {
    blocking_ = static_cast<bool>(settings_.blockSink);
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 0; t < shape_.threads; ++t) threads.emplace_back([this] { worker(); });
    } catch (...) {
        callbackFailure_ = std::current_exception();
    }
    workers_ = threads.size();
    if (!callbackFailure_) {
        report(0);
        for (const SweepPlan::Pass& pass : plan_.passes) {
            if (callbackFailure_ || !runPass(pass)) break;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    posted_.notify_all();
    for (std::thread& thread : threads) thread.join();
    if (callbackFailure_) std::rethrow_exception(callbackFailure_);
    if (failure_) std::rethrow_exception(failure_);
    // The fibres a stop left unfinished hold nothing.
    for (std::size_t f = 0; f < shape_.fibers; ++f) {
        if (result_.finished[f] != 0 || sinking_) continue;
        std::fill_n(result_.meanRate.begin() + static_cast<std::ptrdiff_t>(f * shape_.bins), shape_.bins, 0.0);
        std::fill_n(result_.psth.begin() + static_cast<std::ptrdiff_t>(f * shape_.bins), shape_.bins, 0u);
        std::vector<double>().swap(spikes_[f]);
    }
    groups_.clear();
    batches_.clear();
    held_.clear();
    if (blocking_) {
        // Handed over along time: the result keeps no rows and no spike times.
        std::vector<double>().swap(result_.meanRate);
        std::vector<std::uint32_t>().swap(result_.psth);
        for (std::vector<double>& times : spikes_) std::vector<double>().swap(times);
    }
    return finish(finished_);
}

}  // namespace

namespace {

// The run's own checks, as for drives made later, with its shape; nothing for settings
// it refuses.
std::optional<CheckedPopulation> checkedForMadeRows(const PopulationSettings& settings, std::size_t rowLength) {
    CheckedPopulation checked;
    try {
        checked = checkSettings(settings);
        checked.rowLength = rowLength;
        checkCalls(checked, settings, RowsGiven::madeLater, {});
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const HostError&) {
        return std::nullopt;
    }
    checked.shape = populationShape(settings, rowLength);
    return checked;
}

}  // namespace

std::size_t populationWorkingBytes(const PopulationSettings& settings, std::size_t rowLength) {
    // Settings the run refuses take nothing.
    const std::optional<CheckedPopulation> made = checkedForMadeRows(settings, rowLength);
    if (!made) return 0;
    const CheckedPopulation& checked = *made;
    const double lowest = *std::min_element(settings.cfs.begin(), settings.cfs.end());
    const FiberParameters run = makeFiberParameters(lowest, checked.run.nrep, checked.run.samplePeriod, checked.run.stimSamples,
                                            FiberClass::high, checked.run.powerLaw);
    const PopulationShape& shape = checked.shape;
    if (settings.engine == PopulationEngine::held) {
        return shape.threads * groupScratchBytes(run) + shape.heldGroups * groupSignalBytes(run);
    }
    // Each worker's blocks, and the largest pass's groups and batches.
    const SweepPlan plan = planSweep(checked, settings, false);
    std::uint64_t largest = 0;
    for (const SweepPlan::Pass& pass : plan.passes) {
        std::uint64_t bytes = 0;
        for (std::size_t g = pass.firstGroup; g < pass.endGroup; ++g) {
            bytes = saturatingPlus(bytes, sweptGroupBytes(plan.groups[g].run, plan.blockSamples));
        }
        for (std::size_t b = pass.firstBatch; b < pass.endBatch; ++b) {
            bytes = saturatingPlus(bytes, sweptBatchBytes(plan.groups[plan.batches[b].group].run, plan.batches[b].count));
        }
        largest = std::max(largest, bytes);
    }
    const std::uint64_t perThread = (plan.blockSamples + groupBlockSamples) * sizeof(double);
    return static_cast<std::size_t>(saturatingPlus(saturatingTimes(shape.threads, perThread), largest));
}

namespace {

// A run for a blockSink: held whole, then handed over as one block of every bin and spike
// when it completed, its rows then let go of as a sink's run does.
PopulationResult runForBlocks(DriveRows& rows, const MadeDrives* made, const CheckedPopulation& checked,
                              const PopulationSettings& settings) {
    PopulationSettings held = settings;
    held.blockSink = nullptr;
    PopulationResult result = settings.engine == PopulationEngine::held ? PopulationRun(rows, checked, held).run()
                                                                       : SweepRun(rows, made, checked, held).run();
    if (result.complete) {
        std::vector<std::uint32_t> spikeFiber(result.spikeTimes.size());
        for (std::size_t f = 0; f < result.fibers.size(); ++f) {
            std::fill(spikeFiber.begin() + static_cast<std::ptrdiff_t>(result.spikeOffsets[f]),
                      spikeFiber.begin() + static_cast<std::ptrdiff_t>(result.spikeOffsets[f + 1]),
                      static_cast<std::uint32_t>(f));
        }
        settings.blockSink(ResultBlock{result.fibers.size(), 0, result.bins, result.meanRate, result.psth, 0,
                                       checked.rowLength, spikeFiber, result.spikeTimes});
    }
    std::vector<double>().swap(result.meanRate);
    std::vector<std::uint32_t>().swap(result.psth);
    std::vector<double>().swap(result.spikeTimes);
    return result;
}

}  // namespace

std::vector<std::size_t> blockReaders(const PopulationSettings& settings, std::size_t rowLength) {
    const std::optional<CheckedPopulation> made = checkedForMadeRows(settings, rowLength);
    if (!made) return {};
    const CheckedPopulation& checked = *made;
    const PopulationShape& shape = checked.shape;
    if (settings.engine == PopulationEngine::held) {
        std::size_t groups = 0;
        for (std::size_t f = 0; f < shape.fibers; f = shape.groupEnd(f)) ++groups;
        return {groups};
    }
    const SweepPlan plan = planSweep(checked, settings, true);
    std::vector<std::size_t> readers;
    for (const SweepPlan::Pass& pass : plan.passes) {
        std::size_t rows = 0;
        for (std::size_t g = pass.firstGroup; g < pass.endGroup; ++g) {
            rows += g == pass.firstGroup || plan.groups[g].row != plan.groups[g - 1].row ? 1 : 0;
        }
        readers.push_back(rows);
    }
    return readers;
}

PopulationResult runPopulation(std::span<const double> drives, std::size_t driveRows,
                               const PopulationSettings& settings) {
    const CheckedPopulation checked = checkPopulation(drives, driveRows, settings);
    DriveRows rows(drives, driveRows, checked);
    if (settings.engine != PopulationEngine::held) {
        SweepRun sweep(rows, nullptr, checked, settings);
        if (!settings.blockSink || sweep.handsBlocks()) return sweep.run();
    }
    if (settings.blockSink) return runForBlocks(rows, nullptr, checked, settings);
    return PopulationRun(rows, checked, settings).run();
}

PopulationResult runPopulation(const MadeDrives& drives, const PopulationSettings& settings) {
    const CheckedPopulation checked = checkPopulation(drives, settings);
    DriveRows rows(drives, checked);
    if (settings.engine == PopulationEngine::held && drives.prepareBlock) {
        // The groups read their rows each at its own time: every repetition is prepared first.
        const auto stim = static_cast<std::size_t>(checked.stimSamples);
        for (std::size_t first = 0; first + stim <= static_cast<std::size_t>(checked.totalSamples); first += stim) {
            drives.prepareBlock(first, stim);
        }
    }
    if (settings.engine != PopulationEngine::held) {
        SweepRun sweep(rows, &drives, checked, settings);
        if (!settings.blockSink || sweep.handsBlocks()) return sweep.run();
    }
    if (settings.blockSink) return runForBlocks(rows, &drives, checked, settings);
    return PopulationRun(rows, checked, settings).run();
}

}  // namespace quorvex
