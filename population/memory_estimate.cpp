/*
 * Turns the shape of a planned run into byte counts, reads what the machine can give, and words a
 * refusal when the first passes the second. Sizes are multiplied and added with saturating
 * helpers, or in double and then passed through bytesOf, so an absurd request ends at the largest
 * value and is refused instead of wrapping to a small one that fits. A caller builds a need, may
 * add its own output bytes, and hands it with availableMemory's answer to memoryRefusal;
 * potentialMemoryRefusal asks for the available memory itself.
 */
#include "population/memory_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "fiber/fiber_parameters.h"
#include "population/saturating.h"

namespace quorvex {

namespace {

// The first number of a file ("max" and anything else that is no number: nothing).
std::optional<std::uint64_t> numberIn(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    // The digits-only check comes first because stoull would accept a sign or a numeric prefix:
    // "-1" would wrap to a huge value and "12x" would read as 12.
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        return std::stoull(word);
    } catch (...) {
        // A run of digits too long for 64 bits makes stoull throw, and counts as no figure.
        return std::nullopt;
    }
}

// The smallest memory limit of the cgroups from the process's own to the root.
std::optional<std::uint64_t> cgroupLimit() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::optional<std::uint64_t> smallest;
    const auto take = [&smallest](std::optional<std::uint64_t> limit) {
        // v1 writes "no limit" as a huge number near 2^63.
        if (limit && *limit < (std::uint64_t{1} << 62) && (!smallest || *limit < *smallest)) smallest = limit;
    };
    while (std::getline(groups, line)) {
        // "0::/path" (v2) or "N:memory:/path" (v1)
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        const bool v2 = controllers.empty();
        if (!v2 && controllers.find("memory") == std::string::npos) continue;
        const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const char* file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        // Walks up one component at a time, since a parent's limit binds its children: for "/a/b"
        // it reads the file under /a/b, then /a, then the root itself. A level whose file is
        // absent or says "max" adds nothing, and the walk goes on.
        for (;;) {
            take(numberIn(root + (path == "/" ? "" : path) + file));
            if (path.empty() || path == "/") break;
            path = path.substr(0, path.rfind('/'));
            if (path.empty()) path = "/";
        }
    }
    return smallest;
}

std::optional<std::uint64_t> memAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::uint64_t kib = 0;
    std::string unit;
    // Each pass expects a name, a number and a unit. This works because MemAvailable stands near
    // the top of the file, ahead of the lines such as HugePages_Total that have no unit.
    while (in >> name >> kib >> unit) {
        if (name == "MemAvailable:") return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t bytesOf(double bytes) {
    // The negated comparison also catches NaN, which would fail a plain >= test. The bound lies
    // just under 2^64 (about 1.845e19), so the cast below stays in range.
    if (!(bytes < 1.8e19)) return std::numeric_limits<std::uint64_t>::max();
    return bytes <= 0 ? 0 : static_cast<std::uint64_t>(std::ceil(bytes));
}

std::uint64_t mostSpikeTimes(std::size_t rowLength, double samplePeriod) {
    // A sample period the run refuses (Inf, NaN, 1e300 s ...) holds no spike times: the
    // run is refused in its own words before it allocates any.
    if (!wholeUpFactor(samplePeriod)) return 0;
    // For 100000 samples at 1e-5 s, the row lasts 1 s and the bound is 300 spike times.
    return bytesOf(static_cast<double>(rowLength) * samplePeriod * mostSpikesPerSecond);
}

std::uint64_t MemoryNeed::total() const {
    std::uint64_t sum = 0;
    // Only the byte fields are added; fibers, bins and threads are counts for the message. A new
    // byte field has to be listed here to be part of the peak.
    for (const std::uint64_t part : {drives, labels, results, working, output}) sum = saturatingPlus(sum, part);
    return sum;
}

MemoryNeed populationMemoryNeed(std::size_t rowLength, std::size_t driveRows, const PopulationSettings& settings) {
    const PopulationShape shape = populationShape(settings, rowLength);
    MemoryNeed need;
    need.fibers = shape.fibers;
    need.bins = shape.bins;
    need.threads = shape.threads;
    need.drives = shape.driveBytes(driveRows);
    need.labels = shape.labelBytes();
    // A fibre's rows of bins and its spike times at the most it can fire, for every fibre
    // kept (with a sink, those its reorder window holds); every fibre's flag and offset.
    const std::uint64_t spikeBytes = saturatingTimes(mostSpikeTimes(rowLength, settings.samplePeriod), sizeof(double));
    // Rows and spike times scale with the fibres kept, while flags and offsets are added once
    // below. With 3000 fibres of 100000 bins at about 12 bytes a bin, rows come to 3.6 GB and 1 s
    // of spike times to only 7.2 MB.
    const std::uint64_t kept = saturatingTimes(shape.keptFibers, saturatingPlus(shape.fiberRowBytes(), spikeBytes));
    need.results = saturatingPlus(kept, saturatingPlus(shape.finishedBytes(), shape.spikeOffsetBytes()));
    // The engine's own figure; settings it refuses cost what a working set per thread would.
    const std::size_t working = populationWorkingBytes(settings, rowLength);
    // Zero from the engine selects the fallback: 4 threads on rows of 100000 samples then count 4
    // x 4.5 MB = 18 MB.
    need.working = working > 0 ? working
                               : saturatingTimes(need.threads,
                                                 bytesOf(workingBytesPerDriveSample * static_cast<double>(rowLength)));
    return need;
}

MemoryNeed madeDrivesMemoryNeed(std::size_t rowLength, std::size_t preparedSamples, const PopulationSettings& settings) {
    // The rows are made a block at a time inside each thread's working set: of the drives,
    // only the prepared sound is held, whole by a run held group by group, a block of it
    // per ear by a sweep.
    MemoryNeed need = populationMemoryNeed(rowLength, 1, settings);
    // The drive row count of 1 passed above has no effect on the result, as it enters only
    // need.drives, which is replaced below. A sound shorter than the sweep's block counts at its
    // own length, and 0 prepared samples give 0 bytes.
    const std::size_t held = settings.engine == PopulationEngine::held
                                 ? preparedSamples
                                 : std::min<std::size_t>(preparedSamples, sweptStapesSamples * settings.ears);
    need.drives = saturatingTimes(held, sizeof(double));
    return need;
}

std::uint64_t LoneMemoryNeed::total() const {
    // The larger and not the sum, because making the drive is over before the call's buffers
    // exist.
    return std::max(making, saturatingPlus(drive, saturatingPlus(call, spikes)));
}

LoneMemoryNeed loneCallMemoryNeed(std::size_t driveSamples, double samplePeriod, std::size_t heldFrames,
                                  std::size_t madeSamples) {
    LoneMemoryNeed need;
    need.samples = driveSamples;
    need.drive = saturatingTimes(driveSamples, sizeof(double));
    need.call = bytesOf(workingBytesPerDriveSample * static_cast<double>(driveSamples));
    need.spikes = saturatingTimes(mostSpikeTimes(driveSamples, samplePeriod), sizeof(double));
    need.making = saturatingTimes(saturatingPlus(heldFrames, madeSamples), sizeof(double));
    need.soundHeld = heldFrames > 0;
    return need;
}

std::optional<AvailableMemory> availableMemory() {
    const std::optional<std::uint64_t> kernel = memAvailable(), limit = cgroupLimit();
    // A limit wins only when strictly smaller, or when the kernel gives no figure; on a tie the
    // source named is MemAvailable.
    if (limit && (!kernel || *limit < *kernel)) {
        return AvailableMemory{*limit, "the memory limit of its control group"};
    }
    if (kernel) return AvailableMemory{*kernel, "MemAvailable"};
    return std::nullopt;
}

std::string bytesText(std::uint64_t bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The second condition stops at the last unit. The largest 64-bit value is about 18 EB, so no
    // figure outgrows the table.
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    // One decimal is shown only below 10, and never for plain bytes: 1500000 gives "1.5 MB",
    // 64000000000 gives "64 GB".
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::optional<std::string> memoryRefusal(const MemoryNeed& need, const AvailableMemory& available,
                                         std::string_view shrink) {
    // A need equal to the available bytes still fits.
    if (need.total() <= available.bytes) return std::nullopt;
    std::ostringstream text;
    text << "the run needs about " << bytesText(need.total()) << " of memory at its peak, more than the "
         << bytesText(available.bytes) << " available (" << available.source << "): the results "
         << bytesText(need.results) << " (" << need.fibers << " fibres of " << need.bins << " bins), the threads' "
         << "working memory " << bytesText(need.working) << " (" << need.threads << " threads), the drives "
         << bytesText(need.drives) << ", the fibre labels " << bytesText(need.labels);
    if (need.output > 0) text << ", writing the output " << bytesText(need.output);
    text << ". " << shrink;
    return text.str();
}

std::optional<std::string> potentialMemoryRefusal(std::size_t rows, std::size_t samples, std::string_view shrink) {
    // Multiplied in double so that huge counts cannot wrap: 1000 rows of 100000 samples give 800
    // MB.
    const std::uint64_t bytes = bytesOf(static_cast<double>(rows) * static_cast<double>(samples) * sizeof(double));
    const std::optional<AvailableMemory> room = availableMemory();
    if (!room || bytes <= room->bytes) return std::nullopt;
    std::ostringstream text;
    text << "the potential of " << rows << " CFs x " << samples << " samples needs " << bytesText(bytes)
         << " of memory, more than the " << bytesText(room->bytes) << " available (" << room->source << "). "
         << shrink;
    return text.str();
}

std::optional<std::string> memoryRefusal(const LoneMemoryNeed& need, const AvailableMemory& available,
                                         std::string_view shrink) {
    if (need.total() <= available.bytes) return std::nullopt;
    std::ostringstream text;
    text << "the run needs about " << bytesText(need.total()) << " of memory at its peak, more than the "
         << bytesText(available.bytes) << " available (" << available.source << "): ";
    // Mirrors the choice made in total(): making is named only when it sets the peak, so that the
    // headline figure can be found among the parts. The call's figures follow in either case, even
    // if they alone would fit.
    if (need.making > saturatingPlus(need.drive, saturatingPlus(need.call, need.spikes))) {
        text << "making the drive from the sound takes " << bytesText(need.making)
             << (need.soundHeld ? " (the sound read whole, and the drive made from it)" : " (the drive made from it)")
             << ", and then ";
    }
    text << "the model's call on a drive of " << need.samples << " samples takes " << bytesText(need.call)
         << " (its copy of the drive, its outputs and working buffers), the drive " << bytesText(need.drive)
         << ", the spike times " << bytesText(need.spikes) << ". " << shrink;
    return text.str();
}

}  // namespace quorvex
