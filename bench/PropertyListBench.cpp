// Reading property lists of many values, each shape against an XML array of
// 80,000 integers read in the same run: the time of each must grow with its size
// (ratio "x reference" about 4 for four times the values, whatever the shape), or
// the list must be refused at once. One dictionary of many keys reads in the
// time of as many keys spread over smaller dictionaries. A binary integer of
// 32 KiB (a 36 KB preset) is refused in a small part of the reference's time, naming its size: its decimal digits
// would take seconds. A dictionary holding one key 160,000 times holds one key
// and is read in time that grows with its size, in XML and in binary (where the
// key's objects are compared by their text); a binary list whose 1 MiB text is
// shared by 300 references (300 MiB were it copied) is refused at once.
// BM_CharacterReferencesAgainstPlainText reads a text of 1, 2 and 4 MB of
// character references against a plain text of the same size read in the same
// run: "x plain" must stay about the same for every size (time linear in the
// size; the references once cost the square of their number), a start tag whose
// attribute holds ">" as well.
// BM_FannedOutListsAgainstIntegers reads small binary lists that refer to shared
// objects again and again (the 129-byte one of 18 levels of arrays, each
// referring to the next twice, once asked for 3.9 million values: 17 s and
// 700 MB) beside the XML array of 80,000 integers: each is refused in a small
// part of the reference's time ("x reference" well below 1) and peak memory
// ("MB", the reference's "MB reference"), and one that stays within what a list
// of its size may expand into reads in about the reference's time.
#include "bench/PeakMemory.h"
#include "platform/foundation/PropertyList.h"

#include "tests/support/BinaryPropertyList.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::PropertyList;

std::string xmlIntegers(std::size_t count) {
    std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array>";
    text.reserve(32 * count);
    for (std::size_t index = 0; index < count; ++index) text += "<integer>" + std::to_string(index * 37) + "</integer>";
    return text + "</array></plist>";
}

std::string binaryIntegers(std::size_t count) {
    test_support::BinaryPropertyList list;
    std::vector<std::uint32_t> elements;
    for (std::size_t index = 0; index < count; ++index) elements.push_back(list.integer(std::int64_t(index * 37)));
    return list.bytes(list.array(elements));
}

// `keys` keys in all, in dictionaries of at most `perDictionary`, in an array.
std::string xmlKeys(std::size_t keys, std::size_t perDictionary) {
    std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array>";
    text.reserve(48 * keys);
    for (std::size_t key = 0; key < keys; ++key) {
        if (key % perDictionary == 0) text += key == 0 ? "<dict>" : "</dict><dict>";
        text += "<key>k" + std::to_string(key) + "</key><integer>" + std::to_string(key) + "</integer>";
    }
    return text + "</dict></array></plist>";
}

// One dictionary of the key "k" written `count` times.
std::string xmlSameKey(std::size_t count) {
    std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>";
    text.reserve(40 * count);
    for (std::size_t index = 0; index < count; ++index) text += "<key>k</key><integer>" + std::to_string(index) + "</integer>";
    return text + "</dict></plist>";
}

// The same in binary, the key in 16 objects of one text, each used in turn.
std::string binarySameKey(std::size_t count) {
    test_support::BinaryPropertyList list;
    std::vector<std::uint32_t> texts, keys, values;
    for (int object = 0; object < 16; ++object) texts.push_back(list.text("k"));
    for (std::size_t index = 0; index < count; ++index) {
        keys.push_back(texts[index % texts.size()]);
        values.push_back(list.integer(std::int64_t(index)));
    }
    return list.bytes(list.dictionary(keys, values));
}

// An array of `references` to one text of 1 MiB.
std::string binarySharedText(std::size_t references) {
    test_support::BinaryPropertyList list;
    const auto text = list.text(std::string(std::size_t(1) << 20, 'a'));
    return list.bytes(list.array(std::vector<std::uint32_t>(references, text)));
}

// {"k": an integer of 32 KiB}, its top byte set: no value holds it.
std::string binaryHugeInteger() {
    test_support::BinaryPropertyList list;
    std::vector<std::uint64_t> words(4096, 0x0123456789ABCDEFull);
    const auto key = list.text("k");
    return list.bytes(list.dictionary({key}, {list.wideInteger(words)}));
}

struct Shape {
    const char* name;
    std::string bytes;
    bool read;  // false: refused
};

std::vector<Shape> shapes() {
    std::vector<Shape> all;
    all.push_back({"80000 integers XML", xmlIntegers(80'000), true});
    all.push_back({"320000 integers XML", xmlIntegers(320'000), true});
    all.push_back({"80000 integers binary", binaryIntegers(80'000), true});
    all.push_back({"320000 integers binary", binaryIntegers(320'000), true});
    all.push_back({"160000 keys in one dictionary XML", xmlKeys(160'000, 160'000), false});
    all.push_back({"160000 keys in 16 dictionaries XML", xmlKeys(160'000, 10'000), true});
    all.push_back({"one integer of 32 KiB binary", binaryHugeInteger(), false});
    all.push_back({"one key written 160000 times XML", xmlSameKey(160'000), true});
    all.push_back({"one key written 160000 times binary", binarySameKey(160'000), true});
    all.push_back({"a 1 MiB text shared 300 times binary", binarySharedText(300), false});
    return all;
}

// Reads the reference and the shape in turn each iteration; counts the shape's seconds
// and its time against the reference's.
void timeAgainstReference(benchmark::State& state, const std::string& reference, const std::string& shape, bool read) {
    using Clock = std::chrono::steady_clock;
    Clock::duration referenceTime{}, shapeTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!PropertyList::parse(reference)) state.SkipWithError("the reference was refused");
        const auto middle = Clock::now();
        if (PropertyList::parse(shape).has_value() != read) state.SkipWithError("read or refused wrongly");
        referenceTime += middle - start;
        shapeTime += Clock::now() - middle;
    }
    state.counters["s"] = std::chrono::duration<double>(shapeTime).count() / double(state.iterations());
    state.counters["x reference"] =
        referenceTime.count() > 0 ? double(shapeTime.count()) / double(referenceTime.count()) : 0.0;
}

void BM_PropertyListShapesAgainstIntegers(benchmark::State& state) {
    static const std::vector<Shape> all = shapes();
    const Shape& reference = all.front();
    const Shape& shape = all[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(shape.name);
    timeAgainstReference(state, reference.bytes, shape.bytes, shape.read);
}
BENCHMARK(BM_PropertyListShapesAgainstIntegers)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

// The peak memory, in MB, that reading `bytes` adds; -1 where the system cannot tell.
double peakMegabytes(const std::string& bytes) {
    return bench::peakMegabytesAdded([&bytes] { benchmark::DoNotOptimize(PropertyList::parse(bytes)); });
}

void BM_FannedOutListsAgainstIntegers(benchmark::State& state) {
    using test_support::FannedLevels;
    using test_support::fannedOutList;
    struct Shape {
        const char* name;
        std::string bytes;
        bool read;
    };
    static const std::string reference = xmlIntegers(80'000);
    static const std::vector<Shape> all{
        {"18 levels of arrays referring twice", fannedOutList(18, 2, FannedLevels::arrays), true},
        {"17 levels of dictionaries referring twice", fannedOutList(17, 2, FannedLevels::dictionaries), true},
        {"17 levels of arrays and dictionaries in turn", fannedOutList(17, 2, FannedLevels::mixed), true},
        {"11 levels of arrays referring three times", fannedOutList(11, 3, FannedLevels::arrays), true},
        {"3 levels of arrays referring 60 times", fannedOutList(3, 60, FannedLevels::arrays), true},
        {"a 4000-letter text fanned out 8192 times", test_support::fannedOutText(13, 4000), true},
        {"10 levels of arrays referring twice (15,359 values)", fannedOutList(10, 2, FannedLevels::arrays), true},
    };
    const Shape& shape = all[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::to_string(shape.bytes.size()) + " bytes, " + shape.name);
    timeAgainstReference(state, reference, shape.bytes, shape.read);
    state.counters["MB"] = peakMegabytes(shape.bytes);
    state.counters["MB reference"] = peakMegabytes(reference);
}
BENCHMARK(BM_FannedOutListsAgainstIntegers)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// {"name": a text of `bytes` bytes}: references ("&amp;" and "&#x41;" in turn) or plain letters;
// its start tag holding an attribute with ">" where `attribute` is set.
std::string xmlText(std::size_t bytes, bool references, bool attribute = false) {
    std::string text = std::string("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>name</key>") +
                       (attribute ? "<string a=\">\">" : "<string>");
    const std::size_t start = text.size();
    text.reserve(start + bytes + 64);
    while (text.size() - start < bytes) text += references ? (text.size() % 2 ? "&amp;" : "&#x41;") : "plain";
    return text + "</string></dict></plist>";
}

void BM_CharacterReferencesAgainstPlainText(benchmark::State& state) {
    const std::size_t bytes = std::size_t(state.range(0)) << 20;
    const bool attribute = state.range(1) != 0;
    const std::string references = xmlText(bytes, true, attribute), plain = xmlText(bytes, false, attribute);
    state.SetLabel(std::to_string(state.range(0)) + " MB of references" + (attribute ? ", tag with \">\"" : ""));
    using Clock = std::chrono::steady_clock;
    Clock::duration referenceTime{}, plainTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!PropertyList::parse(references)) state.SkipWithError("the references were refused");
        const auto middle = Clock::now();
        if (!PropertyList::parse(plain)) state.SkipWithError("the plain text was refused");
        referenceTime += middle - start;
        plainTime += Clock::now() - middle;
    }
    state.counters["s"] = std::chrono::duration<double>(referenceTime).count() / double(state.iterations());
    state.counters["x plain"] = plainTime.count() > 0 ? double(referenceTime.count()) / double(plainTime.count()) : 0.0;
}
BENCHMARK(BM_CharacterReferencesAgainstPlainText)
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// BM_ReadingAgainstPlistlib reads the lists a reader that expands every
// reference once paid for in seconds and hundreds of megabytes: a 1 MiB
// "diamond" (each array referring to the next twice, padded to 1 MiB by data no
// object refers to; 20 levels read, each object made once, 21 expand beyond the
// bound and are refused), the 20 levels as plistlib writes them (122 bytes), and
// lists as plistlib writes them, of 1 M and 4 M references to four shared
// scalars, in binary and in XML; a binary list of 1 M distinct integers; a
// 4 MiB offset table claiming 4 M objects, nearly all one Boolean (what it
// claims once cost 38 bytes an object before anything was checked); a 1 MB key
// over 1,000 numbers and over arrays 510 deep in XML (the key was once copied for
// each of them); the
// factory flanger preset in both formats; 4,000 dictionaries sharing one key
// object of 64 KiB, and 250 sharing one of 1 MiB (the key was once copied into
// each: seconds and 250 MB); one text of 8 Mi characters in UTF-16, of
// letters of one and two bytes in UTF-8 in turn ("Grüß"), mostly ASCII, Cyrillic,
// CJK, and with characters beyond the first plane between; 32 MiB of data in
// XML. "s" and "MB" (peak memory the read
// adds) are ours; bench/plistlib_shared_lists.py reads the same files with
// plistlib and runs this benchmark on them (KOV_SHARED_LISTS_FOLDER), printing
// both side by side and our time over plistlib's ("x plistlib"): the 32 MiB of
// data, decoded as the parser hands its text over, well below 1 (it took 1.4 to
// 2 times plistlib's while its whole base64 text was gathered first).
// BM_SavingAgainstOrdinaryValues writes XML of 50,000 parameters of -0.0 (in
// groups of 10,000), and
// of 4,000 dates in year 500, each against the same of 0.5 and of year 1500
// ("x ordinary" about 1: one pass, whatever is written).

// The 1 MiB diamond of `levels` arrays above one Boolean, references and offsets
// of one and three bytes, as the script writes it.
std::string diamond(int levels) {
    test_support::BinaryPropertyList list(1, 3);
    std::vector<std::uint32_t> arrays;
    for (int level = 0; level < levels; ++level) arrays.push_back(list.array({std::uint32_t(level + 1), std::uint32_t(level + 1)}));
    list.boolean(true);
    const std::size_t unpadded = list.bytes(0).size() + 3 + 10;
    list.data((std::size_t(1) << 20) - unpadded);
    return list.bytes(0);
}

// [0.5, "kGlobal", 1, true] repeated, as plistlib writes it (so does our writer).
std::string sharedScalars(std::size_t references) {
    platform::Value::Array elements;
    elements.reserve(references);
    const platform::Value scalars[] = {0.5, "kGlobal", 1, true};
    for (std::size_t index = 0; index < references; ++index) elements.push_back(scalars[index % 4]);
    return [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }(
        *PropertyList::serialize(platform::Value(std::move(elements)), PropertyList::Format::Binary));
}

std::string asXML(const std::string& binary) {
    const auto text = PropertyList::xmlText(*PropertyList::parse(binary));
    return text ? *text : std::string();
}

// {"value": true}, its offset table of 4 M one-byte offsets to the Boolean but
// for those of "value" and the dictionary, as the script writes it.
std::string claimedObjects() {
    constexpr std::uint64_t claimed = 4'000'000;
    std::string bytes = std::string("bplist00\x09\x55value\xD1\x01\x00", 18);
    const std::uint64_t table = bytes.size();
    bytes += std::string(claimed, '\x08');
    bytes[table + 1] = '\x09';
    bytes[table + 2] = '\x0F';
    bytes += std::string(6, '\0') + "\x01\x01";
    for (const std::uint64_t field : {claimed, std::uint64_t(2), table})
        for (int shift = 56; shift >= 0; shift -= 8) bytes += char(field >> shift);
    return bytes;
}

// {"k…": [0, 1, …, 999]} or {"k…": [[…[1.5]…]]} 510 arrays deep, under a key
// of 1,000,000 bytes, in XML as the script writes them.
std::string underLongKey(bool nested) {
    std::string beneath;
    if (nested) {
        for (int level = 0; level < 510; ++level) beneath += "<array>";
        beneath += "<real>1.5</real>";
        for (int level = 0; level < 510; ++level) beneath += "</array>";
    } else {
        beneath = "<array>";
        for (int number = 0; number < 1000; ++number) beneath += "<integer>" + std::to_string(number) + "</integer>";
        beneath += "</array>";
    }
    return "<plist><dict><key>" + std::string(1'000'000, 'k') + "</key>" + beneath + "</dict></plist>";
}

std::string fileText(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// [{"k…": 0}, {"k…": 1}, …]: `count` dictionaries referring to one key object
// of `keyBytes` letters; references of two bytes and offsets of three, as
// plistlib writes it.
std::string dictionariesSharingAKey(std::size_t count, std::size_t keyBytes) {
    test_support::BinaryPropertyList list(2, 3);
    std::vector<std::uint32_t> dictionaries;
    const auto key = list.text(std::string(keyBytes, 'k'));
    for (std::size_t index = 0; index < count; ++index)
        dictionaries.push_back(list.dictionary({key}, {list.integer(std::int64_t(index))}));
    return list.bytes(list.array(dictionaries));
}

// {"text": `pattern` repeated to 8 Mi characters}, written in UTF-16.
std::string utf16Text(std::string_view pattern) {
    std::string text;
    for (std::size_t characters = 0; characters < std::size_t(8) << 20;) {
        for (std::size_t at = 0; at < pattern.size() && characters < std::size_t(8) << 20; ++characters) {
            const auto lead = static_cast<unsigned char>(pattern[at]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            text += pattern.substr(at, length);
            at += length;
        }
    }
    const auto bytes = *PropertyList::serialize(platform::Value::Dictionary{{"text", std::move(text)}},
                                                PropertyList::Format::Binary);
    return std::string(bytes.begin(), bytes.end());
}

// {"data": 32 MiB of bytes that look random}, in XML: base64 of no pattern a
// decoder's branches could learn.
std::string randomDataInXML() {
    platform::Value::Bytes data(std::size_t(32) << 20);
    std::uint64_t state = 1;
    for (auto& byte : data) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = std::uint8_t(state >> 56);
    }
    const auto bytes = *PropertyList::serialize(platform::Value::Dictionary{{"data", std::move(data)}},
                                                PropertyList::Format::XML);
    return std::string(bytes.begin(), bytes.end());
}

struct SharedList {
    const char* name;
    const char* file;  // in KOV_SHARED_LISTS_FOLDER
    std::string (*make)();
    bool read;
};

const SharedList sharedLists[] = {
    {"1 MiB diamond, 20 levels", "diamond-20.bplist", [] { return diamond(20); }, true},
    {"1 MiB diamond, 21 levels", "diamond-21.bplist", [] { return diamond(21); }, false},
    {"diamond of 20 levels as plistlib writes it", "diamond-20-rewritten.bplist",
     [] {
         const auto bytes = *PropertyList::serialize(*PropertyList::parse(diamond(20)), PropertyList::Format::Binary);
         return std::string(bytes.begin(), bytes.end());
     },
     true},
    {"1 M references, plistlib's layout", "references-1M.bplist", [] { return sharedScalars(1'000'000); }, true},
    {"4 M references, plistlib's layout", "references-4M.bplist", [] { return sharedScalars(3'999'996); }, true},
    {"1 M references, XML", "references-1M.plist", [] { return asXML(sharedScalars(1'000'000)); }, true},
    {"4 M references, XML", "references-4M.plist", [] { return asXML(sharedScalars(3'999'996)); }, true},
    {"1 M distinct integers, binary", "integers-1M.bplist", [] { return binaryIntegers(1'000'000); }, true},
    {"4 M objects claimed, 4 MiB table", "claimed-4M.bplist", claimedObjects, true},
    {"1000 numbers under a 1 MB key, XML", "long-key-numbers.plist", [] { return underLongKey(false); }, true},
    {"510 arrays deep under a 1 MB key, XML", "long-key-nested.plist", [] { return underLongKey(true); }, true},
    {"the flanger preset, XML", "flanger.aupreset", [] { return fileText("tests/fuzz/seeds/presets/flanger.aupreset"); },
     true},
    {"the flanger preset, binary", "flanger-binary.aupreset",
     [] { return fileText("tests/fuzz/seeds/presets/flanger-binary.aupreset"); }, true},
    {"4000 dictionaries sharing a 64 KiB key, binary", "shared-key-64K.bplist",
     [] { return dictionariesSharingAKey(4000, std::size_t(64) << 10); }, true},
    {"250 dictionaries sharing a 1 MiB key, binary", "shared-key-1M.bplist",
     [] { return dictionariesSharingAKey(250, std::size_t(1) << 20); }, true},
    {"a text of 8 Mi characters, UTF-16", "utf16-text-8M.bplist", [] { return utf16Text("Grüß"); }, true},
    {"8 Mi characters, mostly ASCII, UTF-16", "utf16-mostly-ascii-8M.bplist",
     [] { return utf16Text("Größe der Übergänge: 12 "); }, true},
    {"8 Mi characters, Cyrillic, UTF-16", "utf16-cyrillic-8M.bplist", [] { return utf16Text("Привет, мир "); }, true},
    {"8 Mi characters, CJK, UTF-16", "utf16-cjk-8M.bplist", [] { return utf16Text("日本語のテキスト"); }, true},
    {"8 Mi characters, emoji between, UTF-16", "utf16-emoji-8M.bplist", [] { return utf16Text("aé€😀x"); }, true},
    {"32 MiB of data, XML", "data-32M.plist", randomDataInXML, true},
};

void BM_ReadingAgainstPlistlib(benchmark::State& state) {
    const SharedList& shape = sharedLists[static_cast<std::size_t>(state.range(0))];
    std::string bytes;
    if (const char* folder = std::getenv("KOV_SHARED_LISTS_FOLDER")) {
        std::ifstream file(std::string(folder) + "/" + shape.file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        bytes = shape.make();
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes, " + shape.name);
    for (auto _ : state) {
        if (PropertyList::parse(bytes).has_value() != shape.read) state.SkipWithError("read or refused wrongly");
    }
    state.counters["MB"] = peakMegabytes(bytes);
}
BENCHMARK(BM_ReadingAgainstPlistlib)->DenseRange(0, int(std::size(sharedLists)) - 1)->Unit(benchmark::kMillisecond);

// {"group g": {"param i": {"value": v}}} of `count` parameters, 10,000 a group (as
// many keys as a dictionary may hold), or {"dates": count dates}.
platform::Value manyOf(std::size_t count, const platform::Value& value, bool parameters) {
    if (!parameters)
        return platform::Value::Dictionary{{"dates", platform::Value::Array(count, value)}};
    platform::Value::Dictionary groups;
    for (std::size_t index = 0; index < count; ++index) {
        auto& group = groups["group " + std::to_string(index / 10'000)];
        group.set("param " + std::to_string(index), platform::Value::Dictionary{{"value", value}});
    }
    return groups;
}

void BM_SavingAgainstOrdinaryValues(benchmark::State& state) {
    const bool dates = state.range(0) != 0;
    // Year 500 and year 1500, seconds from 2001.
    const platform::Value odd = dates ? platform::Value(platform::Date{-47335219200.0}) : platform::Value(-0.0);
    const platform::Value ordinary = dates ? platform::Value(platform::Date{-15779952000.0}) : platform::Value(0.5);
    const std::size_t count = dates ? 4'000 : 50'000;
    const platform::Value oddList = manyOf(count, odd, !dates), ordinaryList = manyOf(count, ordinary, !dates);
    state.SetLabel(dates ? "4000 dates of year 500 against year 1500" : "50000 parameters of -0.0 against 0.5");
    using Clock = std::chrono::steady_clock;
    Clock::duration oddTime{}, ordinaryTime{};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto written = PropertyList::xmlText(oddList);
        const auto middle = Clock::now();
        if (!written || !PropertyList::xmlText(ordinaryList)) state.SkipWithError("refused");
        oddTime += middle - start;
        ordinaryTime += Clock::now() - middle;
        bytes = written ? written->size() : 0;
    }
    state.counters["KB"] = double(bytes) / 1024.0;
    state.counters["s"] = std::chrono::duration<double>(oddTime).count() / double(state.iterations());
    state.counters["x ordinary"] =
        ordinaryTime.count() > 0 ? double(oddTime.count()) / double(ordinaryTime.count()) : 0.0;
}
BENCHMARK(BM_SavingAgainstOrdinaryValues)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

} // namespace
