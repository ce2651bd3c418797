/*
 * Flattens a population's settings, result and optional sound record into typed arrays, and tells
 * a writer where each variable's elements lie, how many there are and whether the run has them.
 * resultFacts comes first and owns the converted copies; variableData then hands out bare pointers
 * into those facts or into the result, so both must outlive the pointers and stay unchanged
 * meanwhile. The size functions use the same extents, so a size worked out before writing matches
 * what is written. The text functions share one UTF-8 decoder, which decides what counts as
 * malformed.
 */
#include "population/result_variables.h"

#include "gateway/gateway.h"

namespace quorvex {

std::size_t elementBytes(ElementClass elementClass) {
    switch (elementClass) {
    case ElementClass::float64:
    case ElementClass::uint64:
    case ElementClass::int64: return 8;
    case ElementClass::uint32: return 4;
    case ElementClass::text: return 2;
    case ElementClass::uint8: return 1;
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new class is left out.
    return 8;
}

// The view points into the record and lasts no longer than it. A source that is not one of the
// five texts, soundFileBytes included, gives an empty view.
std::string_view soundText(const SoundRecord& sound, Source source) {
    switch (source) {
    case Source::soundFile: return sound.file;
    case Source::species: return sound.species;
    case Source::cochlea: return sound.cochlea;
    case Source::hearingLoss: return sound.hearingLoss;
    case Source::rightHearingLoss: return sound.rightHearingLoss;
    default: return {};
    }
}

ResultFacts resultFacts(const PopulationSettings& settings, const PopulationResult& result,
                        const std::optional<SoundRecord>& sound) {
    ResultFacts facts;
    facts.sound = sound;
    // The texts are converted here rather than on demand because variableData returns pointers
    // only: the UTF-16 units need an owner that lives as long as the facts.
    if (sound) {
        facts.soundFile = charsOf(sound->file);
        facts.species = charsOf(sound->species);
        facts.cochlea = charsOf(sound->cochlea);
        facts.hearingLoss = charsOf(sound->hearingLoss);
        facts.rightHearingLoss = charsOf(sound->rightHearingLoss);
    }
    // The population's sizes are its shape's; the slice's fibres and bins those the result holds.
    const PopulationShape shape = populationShape(settings, 0);
    facts.fibers = result.fibers.size();
    facts.bins = result.bins;
    // The last offset is the total: three fibres with offsets 0, 3, 3, 7 hold 7 spikes, the second
    // fibre none. A result without offsets counts as having no spikes, since back() needs an
    // element.
    facts.spikes = result.spikeOffsets.empty() ? 0 : static_cast<std::size_t>(result.spikeOffsets.back());
    facts.cf.resize(facts.fibers);
    facts.cfIndex.resize(facts.fibers);
    facts.fiberClass.resize(facts.fibers);
    facts.indexInClass.resize(facts.fibers);
    facts.seed.resize(facts.fibers);
    for (std::size_t f = 0; f < facts.fibers; ++f) {
        const FiberLabel& label = result.fibers[f];
        facts.cf[f] = label.cf;
        // Only the CF index moves to counting from 1; indexInClass below keeps its count from 0.
        facts.cfIndex[f] = static_cast<std::uint32_t>(label.cfIndex + 1);
        facts.fiberClass[f] = static_cast<std::uint32_t>(fiberClassNumber(label.fiberClass));
        facts.indexInClass[f] = static_cast<std::uint32_t>(label.indexInClass);
        facts.seed[f] = label.seed;
    }
    facts.binTime.resize(facts.bins);
    // Each start is a product, not a running sum, so rounding does not build up along the bins:
    // with a width of 0.0005 s, bin 3 starts at 0.0015 s.
    for (std::size_t b = 0; b < facts.bins; ++b) facts.binTime[b] = static_cast<double>(b) * result.binWidth;
    for (std::size_t c = 0; c < 3; ++c) facts.fibersPerClass[c] = static_cast<std::uint64_t>(shape.fibersPerClass[c]);
    facts.cfs = shape.cfs;
    facts.nrep = settings.nrep;
    facts.samplePeriod = settings.samplePeriod;
    facts.powerLawMode = powerLawModeNumber(settings.powerLaw);
    facts.binWidth = result.binWidth;
    facts.populationSeed = settings.seed;
    facts.binSamples = static_cast<std::uint64_t>(result.binSamples);
    facts.stimSamples = static_cast<std::uint64_t>(result.stimSamples);
    facts.firstFiber = shape.firstFiber;
    facts.totalFibers = shape.totalFibers;
    facts.complete = result.complete ? 1 : 0;
    facts.ears = shape.ears;
    // Left unfilled for a run without losses, and that emptiness is how variableData knows the
    // surviving variables are absent. The right ear's settings count only when there are two ears;
    // a loss in either ear writes rows for both.
    if (settings.surviving.impaired() || (facts.ears == 2 && settings.survivingRight.impaired())) {
        for (std::size_t e = 0; e < facts.ears; ++e) {
            for (std::size_t c = 0; c < 3; ++c) {
                const std::vector<double>& given = (e == 0 ? settings.surviving : settings.survivingRight).fraction[c];
                for (std::size_t i = 0; i < settings.cfs.size(); ++i) {
                    // A class's fractions come in three forms: none (all survive), one for every
                    // CF, or one per CF, which must then be as long as settings.cfs. With two ears
                    // and three CFs, a left {0.5} and an empty right give 0.5, 0.5, 0.5, 1, 1, 1.
                    facts.surviving[c].push_back(given.empty() ? 1.0 : given.size() == 1 ? given[0] : given[i]);
                }
            }
        }
    }
    if (facts.ears == 2) {
        facts.ear.resize(facts.fibers);
        for (std::size_t f = 0; f < facts.fibers; ++f) facts.ear[f] = static_cast<std::uint8_t>(result.fibers[f].ear + 1);
    }
    return facts;
}

// 24 bytes a fibre (one double, four 32-bit integers) and 8 a bin: 100 fibres and 1000 bins take
// 10400. The counts are widened before multiplying, so the products are 64-bit even where size_t
// is narrower.
std::uint64_t resultFactsBytes(std::size_t fibers, std::size_t bins) {
    return static_cast<std::uint64_t>(fibers) * (sizeof(double) + 4 * sizeof(std::uint32_t)) +
           static_cast<std::uint64_t>(bins) * sizeof(double);
}

std::size_t extentLength(Extent extent, const ResultFacts& facts) {
    switch (extent) {
    case Extent::one: return 1;
    case Extent::fibers: return facts.fibers;
    // One more than the fibres, as fibre f's spikes lie between edges f and f + 1; with no fibres
    // there is still one edge.
    case Extent::fiberEdges: return facts.fibers + 1;
    case Extent::bins: return facts.bins;
    case Extent::spikes: return facts.spikes;
    case Extent::cfs: return facts.cfs.size();
    case Extent::classes: return 3;
    case Extent::ears: return facts.ears;
    }
    return 0;
}

// The shape is first taken from the table's extents; the texts then replace their columns by their
// real length, which the table gives only as one, and an absent variable loses its shape at the
// end.
VariableData variableData(const ResultVariable& variable, const PopulationResult& result, const ResultFacts& facts) {
    VariableData d;
    d.rows = extentLength(variable.rows, facts);
    d.columns = extentLength(variable.columns, facts);
    switch (variable.source) {
    case Source::cf: d.data = facts.cf.data(); break;
    case Source::cfIndex: d.data = facts.cfIndex.data(); break;
    case Source::fiberClass: d.data = facts.fiberClass.data(); break;
    case Source::indexInClass: d.data = facts.indexInClass.data(); break;
    case Source::seed: d.data = facts.seed.data(); break;
    case Source::finished: d.data = result.finished.data(); break;
    case Source::meanRate:
        // data() of an empty vector need not be null, so null is set explicitly for a caller to
        // test.
        d.data = result.meanRate.empty() ? nullptr : result.meanRate.data();
        d.rowMajor = true;
        break;
    case Source::psth:
        d.data = result.psth.empty() ? nullptr : result.psth.data();
        d.rowMajor = true;
        break;
    case Source::binTime: d.data = facts.binTime.data(); break;
    case Source::spikeTimes: d.data = result.spikeTimes.data(); break;
    case Source::spikeOffsets: d.data = result.spikeOffsets.data(); break;
    case Source::cfs: d.data = facts.cfs.data(); break;
    case Source::fibersPerClass: d.data = facts.fibersPerClass.data(); break;
    case Source::nrep: d.data = &facts.nrep; break;
    case Source::samplePeriod: d.data = &facts.samplePeriod; break;
    case Source::powerLawMode: d.data = &facts.powerLawMode; break;
    case Source::populationSeed: d.data = &facts.populationSeed; break;
    case Source::binSamples: d.data = &facts.binSamples; break;
    case Source::binWidth: d.data = &facts.binWidth; break;
    case Source::stimSamples: d.data = &facts.stimSamples; break;
    case Source::firstFiber: d.data = &facts.firstFiber; break;
    case Source::totalFibers: d.data = &facts.totalFibers; break;
    case Source::complete: d.data = &facts.complete; break;
    case Source::soundFile:
        d.present = facts.sound && !facts.sound->file.empty();
        d.data = facts.soundFile.data();
        // Counted in UTF-16 units, not bytes: a two-byte UTF-8 letter such as é is one column
        // here, but two in soundFileBytes.
        d.columns = facts.soundFile.size();
        break;
    case Source::soundFileBytes:
        d.present = facts.sound && !facts.sound->file.empty() && !isUtf8(facts.sound->file);
        d.data = facts.sound ? facts.sound->file.data() : nullptr;
        d.columns = facts.sound ? facts.sound->file.size() : 0;
        break;
    case Source::soundRate:
        d.present = facts.sound.has_value();
        d.data = facts.sound ? &facts.sound->rate : nullptr;
        break;
    case Source::species:
        d.present = facts.sound.has_value();
        d.data = facts.species.data();
        d.columns = facts.species.size();
        break;
    case Source::cochlea:
        d.present = facts.sound.has_value();
        d.data = facts.cochlea.data();
        d.columns = facts.cochlea.size();
        break;
    case Source::levelDb:
        d.present = facts.sound && facts.sound->levelDb;
        // The address is that of the value inside the facts' optional, which may be dereferenced
        // only when it holds one.
        d.data = d.present ? &*facts.sound->levelDb : nullptr;
        break;
    case Source::fullScaleDb:
        d.present = facts.sound && facts.sound->fullScaleDb;
        d.data = d.present ? &*facts.sound->fullScaleDb : nullptr;
        break;
    case Source::hearingLoss:
        d.present = facts.sound && !facts.sound->hearingLoss.empty();
        d.data = facts.hearingLoss.data();
        d.columns = facts.hearingLoss.size();
        break;
    case Source::rightHearingLoss:
        d.present = facts.sound && !facts.sound->rightHearingLoss.empty();
        d.data = facts.rightHearingLoss.data();
        d.columns = facts.rightHearingLoss.size();
        break;
    case Source::survivingLow:
    case Source::survivingMedium:
    case Source::survivingHigh: {
        // The subtraction maps low, medium and high to 0, 1 and 2, so these three enumerators must
        // stay adjacent and in the order of the classes in facts.surviving.
        const std::vector<double>& fraction =
            facts.surviving[static_cast<std::size_t>(variable.source) - static_cast<std::size_t>(Source::survivingLow)];
        d.present = !fraction.empty();
        d.data = fraction.data();
        // Ears x CFs, row-major: a row per ear.
        d.rowMajor = true;
        break;
    }
    case Source::ear:
        d.present = facts.ears == 2;
        d.data = facts.ear.data();
        break;
    }
    // An absent variable becomes 0 x 0, so its size comes out as 0 bytes. Its data pointer may
    // still be set; present is what tells it from a variable that is merely empty.
    if (!d.present) d.rows = d.columns = 0;
    return d;
}

bool isSoundVariable(const ResultVariable& variable) {
    switch (variable.source) {
    case Source::soundFile:
    case Source::soundFileBytes:
    case Source::soundRate:
    case Source::species:
    case Source::cochlea:
    case Source::levelDb:
    case Source::fullScaleDb:
    case Source::hearingLoss:
    case Source::rightHearingLoss: return true;
    default: return false;
    }
}

// A source whose presence variableData decides belongs here: variableBytes asks for its actual
// shape only when this is true, and resultFileLeastBytes skips it.
bool isOptionalVariable(const ResultVariable& variable) {
    return isSoundVariable(variable) || variable.source == Source::survivingLow ||
           variable.source == Source::survivingMedium || variable.source == Source::survivingHigh ||
           variable.source == Source::ear;
}

namespace {

// The code point of the UTF-8 character at text[i] and its length in bytes; a length of 0
// for a malformed byte (a stray continuation, a cut or overlong form, a surrogate, a
// value past U+10FFFF).
std::size_t utf8Character(std::string_view text, std::size_t i, char32_t& code) {
    // Unsigned, since where char is signed a byte from 0x80 up would be negative and pass for
    // ASCII. The caller must keep i below text.size().
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xe  ? 3
                               : (lead >> 3) == 0x1e ? 4
                                                     : 0;
    // The lead byte's payload bits, to which each continuation byte adds six: e2 82 ac gives 2,
    // then 0x82, then 0x20ac.
    code = length == 1 ? lead : length == 2 ? lead & 0x1fu : length == 3 ? lead & 0x0fu : lead & 0x07u;
    // The length is checked against the text before a continuation byte is read, so a character
    // cut off at the end is refused without reading past it.
    bool good = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; good && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        good = (next >> 6) == 0x2;
        code = code << 6 | (next & 0x3fu);
    }
    // The least code point that needs each length, indexed by length; anything lower is overlong.
    // The bytes c0 80 decode to 0, below 0x80, and are refused.
    constexpr char32_t leastCodePoint[] = {0, 0, 0x80, 0x800, 0x10000};
    good = good && code >= leastCodePoint[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return good ? length : 0;
}

}  // namespace

std::u16string charsOf(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t code = 0;
        const std::size_t length = utf8Character(utf8, i, code);
        if (length == 0) {
            // One replacement per malformed byte, then decoding resumes at the very next byte: e2
            // 82 followed by A gives U+FFFD twice, then A, so a cut character does not swallow its
            // neighbour.
            out.push_back(u'\ufffd');
            ++i;
            continue;
        }
        // Past 16 bits a code point takes a surrogate pair, the upper ten bits of its offset from
        // 0x10000 and then the lower ten: U+1F600 has offset 0xf600 and becomes d83d de00.
        if (code >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

// Well-formed characters are copied byte for byte. A malformed byte grows to the three bytes of
// U+FFFD, so the result can be up to three times as long as the input.
std::string asUtf8(std::string_view text) {
    std::string out;
    char32_t code = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Character(text, i, code);
        if (length == 0) {
            out += "\xef\xbf\xbd";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

bool isUtf8(std::string_view text) {
    char32_t code = 0;
    // length is declared in the loop's head so that the step can advance by what the body has just
    // decoded; a 0 returns before it could stall the loop. Empty text counts as UTF-8.
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        length = utf8Character(text, i, code);
        if (length == 0) return false;
    }
    return true;
}

std::uint64_t variableBytes(const ResultVariable& variable, const ResultFacts& facts) {
    if (isOptionalVariable(variable)) {
        // An empty result will do, because the optional variables take their values from the facts
        // alone. A file name of five ASCII characters comes to 1 x 5 x 2 = 10 bytes, and an absent
        // variable to 0.
        const PopulationResult none;
        const VariableData d = variableData(variable, none, facts);
        return static_cast<std::uint64_t>(d.rows) * d.columns * elementBytes(variable.elementClass);
    }
    return static_cast<std::uint64_t>(extentLength(variable.rows, facts)) * extentLength(variable.columns, facts) *
           elementBytes(variable.elementClass);
}

std::uint64_t resultFileLeastBytes(std::size_t fibers, std::size_t bins, bool spikesOnly) {
    // Only the fibre and bin counts are set, so spikeTimes and cfs keep a length of 0 and add
    // nothing, which makes the sum a lower bound. Ten fibres give 431 bytes when spikesOnly; with
    // 100 bins and the per-bin variables it is 12800 more, 13231.
    ResultFacts facts;
    facts.fibers = fibers;
    facts.bins = bins;
    std::uint64_t bytes = 0;
    for (const ResultVariable& v : resultVariables) {
        if (isOptionalVariable(v) || (spikesOnly && v.perBin)) continue;
        bytes += variableBytes(v, facts);
    }
    return bytes;
}

}  // namespace quorvex
