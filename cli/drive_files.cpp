/*
 * Reads a drive from a MAT or CSV file and writes a run's result back out, with the path's ending
 * choosing the format both ways. readDrive passes the path to the matching reader and then refuses
 * an empty or non-finite drive. resultRoom needs only a path, a sample count and the free bytes,
 * so it can speak before a run. resultPaths sets the number and order of the result files, and
 * writeResult depends on it: one file means MAT, otherwise files 0, 1 and 2 are the sample table,
 * the spike times and the parameters. The commit comes after the last write, so an exception
 * during writing skips it.
 */
#include "cli/drive_files.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "files/csv_drive.h"
#include "files/mat_drive.h"
#include "cli/mat_output.h"
#include "files/sound_files.h"
#include "gateway/gateway.h"
#include "population/memory_estimate.h"
#include "population/saturating.h"
#include "results/output_room.h"

namespace quorvex::cli {

// The checked readers of the files room, which the tool chooses among.
using namespace quorvex::files;

namespace {

// Only the text is lowercased, so the suffix must be given in lower case: "R.MAT" ends in ".mat".
// The size check keeps the index subtraction from wrapping, and the cast is needed because
// std::tolower must not be given a negative char.
bool endsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
    }
    return true;
}

// Builds a list of named pointers and writes it in one call, so each value pointed to must live
// until writeMatFile returns. That is why the numbers are first put into named doubles.
void writeMat(OutputFiles& files, const RunRecord& record, const Progress& progress) {
    const double cf = record.cf, nrep = record.nrep, samplePeriod = record.samplePeriod,
                 fiberClass = fiberClassNumber(record.fiberClass), powerLawMode = powerLawModeNumber(record.powerLaw),
                 seed = static_cast<double>(record.seed);
    const auto row = [](const char* name, const std::vector<double>& values) {
        return MatOutput{name, 1, values.size(), values.data()};
    };
    // Keeps the address of its argument: a temporary passed here, such as the direct result of
    // fiberClassNumber, would be gone before the write.
    const auto scalar = [](const char* name, const double& value) { return MatOutput{name, 1, 1, &value}; };
    std::vector<MatOutput> variables = {row("meanRate", record.meanRate), row("psth", record.psth),
                                        row("spikeTimes", record.spikeTimes), scalar("cf", cf), scalar("nrep", nrep),
                                        scalar("samplePeriod", samplePeriod), scalar("fiberClass", fiberClass),
                                        scalar("powerLawMode", powerLawMode), scalar("seed", seed)};
    // Declared outside the block below because the text variables point into these strings until
    // writeMatFile has run.
    std::u16string soundFile, species, cochlea, hearingLoss;
    if (const std::optional<SoundRecord>& sound = record.sound) {
        soundFile = charsOf(sound->file);
        species = charsOf(sound->species);
        cochlea = charsOf(sound->cochlea);
        hearingLoss = charsOf(sound->hearingLoss);
        const auto text = [](const char* name, const std::u16string& value) {
            return MatOutput{name, 1, value.size(), value.data(), MatClass::text};
        };
        variables.push_back(text("soundFile", soundFile));
        // A name that is not valid UTF-8 is stored a second time as its plain bytes, which keeps
        // the exact name beside the char form.
        if (!isUtf8(sound->file)) {
            variables.push_back(MatOutput{"soundFileBytes", 1, sound->file.size(), sound->file.data(),
                                          MatClass::uint8});
        }
        variables.push_back(scalar("soundRate", sound->rate));
        variables.push_back(text("species", species));
        variables.push_back(text("cochlea", cochlea));
        if (sound->levelDb) variables.push_back(scalar("levelDb", *sound->levelDb));
        if (sound->fullScaleDb) variables.push_back(scalar("fullScaleDb", *sound->fullScaleDb));
        if (!hearingLoss.empty()) variables.push_back(text("hearingLoss", hearingLoss));
    }
    writeMatFile(files, 0, variables, progress);
}

// Appends the shortest text that reads back as the same double.
void appendNumber(std::string& text, double value) {
    // The longest text this form of std::to_chars gives for a double has 24 characters, as in
    // -1.7976931348623157e+308, so 32 bytes suffice and the error code needs no check.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

// A CSV field holding `value` as it is: quoted, its quotes doubled, when it holds a
// comma, a quote or a line break.
std::string csvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Collects text and hands it to the file in large pieces.
class CsvWriter {
public:
    CsvWriter(OutputFiles& files, std::size_t i) : files_(files), i_(i) {}
    std::string& text() { return text_; }
    void flushIfLarge() {
        if (text_.size() >= (1u << 20)) flush();
    }
    // Must be the last call on a writer: there is no destructor that flushes, so text still in the
    // buffer reaches the file only through here.
    void finish() {
        flush();
        files_.finish(i_);
    }

private:
    OutputFiles& files_;
    std::size_t i_;
    std::string text_;
    void flush() {
        files_.write(i_, text_);
        text_.clear();
    }
};

void writeCsv(OutputFiles& files, const RunRecord& record, const Progress& progress) {
    const std::size_t rows = record.meanRate.size(), spikes = record.spikeTimes.size();
    // The extra 1 keeps the divisor above zero for an empty result and each reported fraction
    // below 1.
    const double total = static_cast<double>(rows + spikes) + 1;
    CsvWriter samples(files, 0);
    samples.text() = "time,meanRate,psth\n";
    // The row count comes from meanRate, so psth must hold at least as many values.
    for (std::size_t i = 0; i < rows; ++i) {
        std::string& text = samples.text();
        // Multiplying the index, rather than adding the period row by row, keeps rounding errors
        // from piling up.
        appendNumber(text, static_cast<double>(i) * record.samplePeriod);
        text += ',';
        appendNumber(text, record.meanRate[i]);
        text += ',';
        appendNumber(text, record.psth[i]);
        text += '\n';
        // First true at i = 65535, then once per 65536 rows. Between checks the buffer may grow
        // past the flush size: a row is at most 75 bytes (three numbers of 24, two commas, a
        // newline), so by about 4.9 MB.
        if (i % 65536 == 65535) {
            samples.flushIfLarge();
            if (progress) progress(static_cast<double>(i) / total);
        }
    }
    samples.finish();
    CsvWriter spikeFile(files, 1);
    spikeFile.text() = "spikeTime\n";
    for (std::size_t i = 0; i < spikes; ++i) {
        appendNumber(spikeFile.text(), record.spikeTimes[i]);
        spikeFile.text() += '\n';
        if (i % 65536 == 65535) {
            spikeFile.flushIfLarge();
            if (progress) progress(static_cast<double>(rows + i) / total);
        }
    }
    spikeFile.finish();
    CsvWriter parameters(files, 2);
    std::string& text = parameters.text();
    const auto row = [&text](const char* name, double value) {
        text += name;
        text += ',';
        appendNumber(text, value);
        text += '\n';
    };
    text = "name,value\n";
    row("cf", record.cf);
    row("nrep", record.nrep);
    row("samplePeriod", record.samplePeriod);
    row("fiberClass", fiberClassNumber(record.fiberClass));
    row("powerLawMode", powerLawModeNumber(record.powerLaw));
    // Written as an integer: through appendNumber a seed of 1000000000 would come out as 1e+09.
    text += "seed," + std::to_string(record.seed) + "\n";
    if (const std::optional<SoundRecord>& sound = record.sound) {
        text += "soundFile," + csvField(sound->file) + "\n";
        row("soundRate", sound->rate);
        text += "species," + sound->species + "\n";
        text += "cochlea," + sound->cochlea + "\n";
        if (sound->levelDb) row("levelDb", *sound->levelDb);
        if (sound->fullScaleDb) row("fullScaleDb", *sound->fullScaleDb);
        if (!sound->hearingLoss.empty()) text += "hearingLoss," + csvField(sound->hearingLoss) + "\n";
    }
    parameters.finish();
}

}  // namespace

bool isMatPath(const std::string& path) { return endsWith(path, ".mat"); }

bool isCsvPath(const std::string& path) { return endsWith(path, ".csv"); }

bool isNetcdfPath(const std::string& path) { return endsWith(path, ".nc"); }

// Only a count of exactly 1 is refused here; 0 passes, since readDrive refuses an empty drive
// itself.
void checkTwoSamples(const std::string& source, std::size_t samples) {
    if (samples == 1) {
        throw FileError(source + ": px must be a row vector of at least 2 samples; this drive has 1 sample");
    }
}

std::vector<double> readDrive(const std::string& path, std::optional<std::size_t> column, const Progress& progress) {
    std::vector<double> px;
    if (isMatPath(path)) {
        px = readMatDrive(path, progress);
    } else {
        try {
            px = readCsvDrive(path, column, progress);
        } catch (const FileError&) {
            // A sound given as a drive fails as text: say what it is instead.
            if (const std::optional<std::string> kind = soundFormatOf(path)) {
                throw FileError(path + ": is a sound file (" + *kind + "), not a drive: a drive is the inner-hair-cell "
                                       "potential in volts. Give a sound with --sound FILE.");
            }
            // No known sound format: the CSV reader's own message goes on unchanged.
            throw;
        }
    }
    if (px.empty()) {
        throw FileError(path + ": holds no samples.");
    }
    // Refused in the call's own words, with the file named, before anything runs.
    if (const std::optional<std::size_t> bad = firstNonFinite(px)) {
        // The position counts from 1, so a bad first sample gives 1 and its value is px[0].
        std::string refusal = nonFiniteDriveRefusal(*bad, px[*bad - 1]);
        refusal.pop_back();  // the newline: FileError messages end where the tool adds its own
        throw FileError(path + ": " + refusal);
    }
    return px;
}

// The order is a contract with writeCsv, which addresses the files by index. "run.csv" gives
// run.csv, run_spikeTimes.csv and run_parameters.csv; "run" gives the same last two names beside a
// table named run.
std::vector<std::string> resultPaths(const std::string& path) {
    if (isMatPath(path)) return {path};
    const std::string stem = endsWith(path, ".csv") ? path.substr(0, path.size() - 4) : path;
    return {path, stem + "_spikeTimes.csv", stem + "_parameters.csv"};
}

// The arithmetic saturates, so a huge sample count gives the largest 64-bit value instead of
// wrapping to a small size that would seem to fit.
std::uint64_t resultLeastBytes(const std::string& path, std::uint64_t stimSamples) {
    if (isMatPath(path)) return saturatingTimes(stimSamples, 2 * sizeof(double));
    const std::uint64_t header = std::string_view("time,meanRate,psth\n").size();
    return saturatingPlus(header, saturatingTimes(stimSamples, std::string_view("0,0,0\n").size()));
}

ResultRoom resultRoom(const std::string& path, std::uint64_t stimSamples, std::optional<std::uint64_t> room) {
    const std::uint64_t least = resultLeastBytes(path, stimSamples);
    const std::string size = bytesText(least) + " (" + std::to_string(least) + " bytes), " +
                             std::to_string(stimSamples) + " samples of mean rate and psth";
    const std::string shrink = "a shorter drive (fewer samples a repetition; more repetitions cost no room)";
    // A size equal to the free room still fits, and an unknown room can never refuse.
    if (room && least > *room) {
        return {false, path + ": the result takes at least " + size + ", more than the " + bytesText(*room) + " (" +
                           std::to_string(*room) + " bytes) free in its folder; make it smaller with " + shrink +
                           ", or write it where there is room.\n"};
    }
    if (least >= results::largeResultBytes) {
        return {true, "note: " + path + " will take at least " + size + ", and " +
                          (isMatPath(path) ? "8 bytes" : "a line") + " for each spike; " + shrink + " makes it smaller.\n"};
    }
    return {};
}

void writeResult(OutputFiles& files, const RunRecord& record, const Progress& progress) {
    // The number of files stands for the format, so `files` must come from resultPaths of the same
    // result path.
    if (files.size() == 1) {
        writeMat(files, record, progress);
    } else {
        writeCsv(files, record, progress);
    }
    files.commit();
}

}  // namespace quorvex::cli
