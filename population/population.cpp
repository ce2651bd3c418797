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
std::size_t defaultReorderWindow(const PopulationShape& shape, double samplePeriod) {
    const std::size_t least = 4 * std::max<std::size_t>(shape.threads, 1);
    const auto largest = static_cast<std::uint64_t>(
        *std::max_element(shape.fibersPerClass.begin(), shape.fibersPerClass.end()));
    const std::uint64_t ahead = saturatingTimes(shape.heldGroups + 1, largest);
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
    shape.reorderWindow = settings.reorderWindow == 0 ? defaultReorderWindow(shape, settings.samplePeriod) : settings.reorderWindow;
    shape.keptFibers = settings.sink ? std::min(shape.fibers, shape.reorderWindow) : shape.fibers;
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

// A run of the checked population on its threads: the workers take what the scheduler
// gives them, the calling thread hands finished fibres to the sink, reports progress and
// watches for a stop. Everything shared is guarded by mutex_; a group's signals are
// written only by the thread that makes them, and read once the scheduler has it ready.
class PopulationRun {
public:
    PopulationRun(DriveRows& rows, const CheckedPopulation& checked, const PopulationSettings& settings)
        : rows_(rows), checked_(checked), shape_(checked.shape), settings_(settings),
          sinking_(static_cast<bool>(settings.sink)), stages_(checked.run.upFactor),
          plan_(shape_, shape_.heldGroups, sinking_, shape_.reorderWindow, shape_.threads) {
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
    PopulationResult finish();

    DriveRows& rows_;
    const CheckedPopulation& checked_;
    const PopulationShape& shape_;
    const PopulationSettings& settings_;
    const bool sinking_;
    PopulationStages stages_;  // shared by every group (the checks refused a decimation it cannot make)
    PopulationResult result_;
    std::vector<std::vector<double>> spikes_;  // each fibre's spike times, without a sink
    std::vector<std::uint64_t> spikeCounts_;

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
    return finish();
}

PopulationResult PopulationRun::finish() {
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
    if (settings_.progress) settings_.progress(plan_.finished(), count);
    return std::move(result_);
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
    const FiberParameters run = makeFiberParameters(lowest, checked.run.nrep, checked.run.samplePeriod, checked.run.stimSamples,
                                            FiberClass::high, checked.run.powerLaw);
    const PopulationShape shape = populationShape(settings, rowLength);
    return shape.threads * groupScratchBytes(run) + shape.heldGroups * groupSignalBytes(run);
}

namespace {

// A run for a blockSink: held whole, then handed over as one block of every bin and spike
// when it completed, its rows then let go of as a sink's run does.
PopulationResult runForBlocks(DriveRows& rows, const CheckedPopulation& checked, const PopulationSettings& settings) {
    PopulationSettings held = settings;
    held.blockSink = nullptr;
    PopulationResult result = PopulationRun(rows, checked, held).run();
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

PopulationResult runPopulation(std::span<const double> drives, std::size_t driveRows,
                               const PopulationSettings& settings) {
    const CheckedPopulation checked = checkPopulation(drives, driveRows, settings);
    DriveRows rows(drives, driveRows, checked);
    if (settings.blockSink) return runForBlocks(rows, checked, settings);
    return PopulationRun(rows, checked, settings).run();
}

PopulationResult runPopulation(const MadeDrives& drives, const PopulationSettings& settings) {
    const CheckedPopulation checked = checkPopulation(drives, settings);
    if (drives.prepareBlock) {
        // The groups read their rows each at its own time: every repetition is prepared first.
        const auto stim = static_cast<std::size_t>(checked.stimSamples);
        for (std::size_t first = 0; first + stim <= static_cast<std::size_t>(checked.totalSamples); first += stim) {
            drives.prepareBlock(first, stim);
        }
    }
    DriveRows rows(drives, checked);
    if (settings.blockSink) return runForBlocks(rows, checked, settings);
    return PopulationRun(rows, checked, settings).run();
}

}  // namespace quorvex
