// Writing property lists beside plistlib's own writing of the same values:
// bench/plistlib_writes.py makes the files with plistlib (a 1 MiB list sharing
// its arrays, 32 MB of data, long UTF-16 texts, a typical preset), times
// plistlib's writing of each in both formats and runs this benchmark on the same
// files (KOV_WRITES_FOLDER), printing both side by side. Without the folder the
// benchmark makes the same values itself. "s" is our time to write one, "MB" the
// peak memory the write adds over the value held, "KB written" its size.
// BM_UTF16TextsAgainstPlistlib reads and writes one text of 8 Mi characters of
// each shape (ASCII kept as UTF-16, Latin-1, CJK, é and 中 in turn, runs of
// these and ASCII, characters beyond the first plane): bench/plistlib_utf16_texts.py
// runs it in rounds that alternate with plistlib's reading and writing of the
// same files (KOV_UTF16_TEXTS_FOLDER), and gives the ratio of the CPU times.
#include "bench/PeakMemory.h"
#include "platform/foundation/PropertyList.h"

#include "tests/support/BinaryPropertyList.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using platform::PropertyList;
using platform::Value;

// The peak memory in MB that writing `value` adds to what the process holds; -1
// where the system cannot tell.
double writingPeakMegabytes(const Value& value, PropertyList::Format format) {
    return bench::peakMegabytesAdded(
        [&] { benchmark::DoNotOptimize(PropertyList::serialize(value, format)); });
}

// The arrays of `levels` levels, each holding the next twice, above one Boolean.
Value sharedArrays(int levels) {
    Value value(true);
    for (int level = 0; level < levels; ++level) value = Value(Value::Array{value, value});
    return value;
}

// The values the script writes with plistlib, made here when no folder is given.
struct Written {
    const char* name;
    const char* file;  // in KOV_WRITES_FOLDER, written by plistlib in binary
    Value (*make)();
};

const Written writtenValues[] = {
    {"1 MiB list of 20 levels of shared arrays", "diamond-20.bplist", [] { return sharedArrays(20); }},
    {"32 MB of data", "data-32MB.bplist",
     [] { return Value(Value::Dictionary{{"data", Value::Bytes(std::size_t(32) << 20, 0xA5)}}); }},
    {"8 M characters of UTF-16 text", "utf16-8M.bplist",
     [] {
         std::string text;
         for (int index = 0; index < 2 << 20; ++index) text += "Grüße";  // not all ASCII: UTF-16
         return Value(Value::Dictionary{{"text", Value(std::move(text))}});
     }},
    {"a typical preset", "preset.bplist",
     [] {
         Value::Dictionary preset{{"name", "Wide Sweep"}, {"manufacturer", 1263490592}, {"type", 1635083896},
                                  {"subtype", 1718382183}, {"version", 0}};
         for (int group = 0; group < 3; ++group) {
             Value::Dictionary parameters{{"identifier", "group" + std::to_string(group)}};
             for (int index = 0; index < 10; ++index)
                 parameters["param " + std::to_string(group * 10 + index)] =
                     Value::Dictionary{{"address", group * 10 + index}, {"value", 0.125 * index}};
             preset["group " + std::to_string(group)] = std::move(parameters);
         }
         return Value(std::move(preset));
     }},
};

void BM_WritingAgainstPlistlib(benchmark::State& state) {
    const Written& written = writtenValues[static_cast<std::size_t>(state.range(0))];
    const auto format = state.range(1) != 0 ? PropertyList::Format::Binary : PropertyList::Format::XML;
    Value value;
    if (const char* folder = std::getenv("KOV_WRITES_FOLDER")) {
        std::string error;
        const auto read = PropertyList::readFile(std::string(folder) + "/" + written.file, &error);
        if (!read) {
            state.SkipWithError(error.c_str());
            return;
        }
        value = *read;
    } else {
        value = written.make();
    }
    state.SetLabel(std::string(written.name) + (state.range(1) != 0 ? ", binary" : ", XML"));
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    std::size_t size = 0;
    std::string error;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto bytes = PropertyList::serialize(value, format, &error);
        spent += Clock::now() - start;
        size = bytes ? bytes->size() : 0;
    }
    state.counters["s"] = std::chrono::duration<double>(spent).count() / double(state.iterations());
    state.counters["KB written"] = double(size) / 1024.0;
    state.counters["MB"] = writingPeakMegabytes(value, format);
    if (size == 0) state.SetLabel(std::string(written.name) + ", refused: " + error);
}
BENCHMARK(BM_WritingAgainstPlistlib)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// `pattern` (UTF-8) repeated to 8 Mi characters, as UTF-16 code units.
std::u16string eightMebiCharacters(std::u16string_view pattern) {
    std::u16string text;
    std::size_t characters = 0;
    while (characters < std::size_t(8) << 20) {
        for (std::size_t at = 0; at < pattern.size() && characters < std::size_t(8) << 20; ++characters) {
            const std::size_t units = pattern[at] >= 0xD800 && pattern[at] < 0xDC00 ? 2 : 1;
            text += pattern.substr(at, units);
            at += units;
        }
    }
    return text;
}

// {"text": the text}, its text in UTF-16 whether or not it is all ASCII.
std::string utf16List(std::u16string_view pattern) {
    test_support::BinaryPropertyList list(1, 4); // offsets past the 16 MB text
    const auto key = list.text("text");
    return list.bytes(list.dictionary({key}, {list.utf16(eightMebiCharacters(pattern))}));
}

struct TextShape {
    const char* name;
    const char* file;  // in KOV_UTF16_TEXTS_FOLDER, as bench/plistlib_utf16_texts.py writes it
    const char16_t* pattern;
};

const TextShape textShapes[] = {
    {"ASCII kept as UTF-16", "ascii.bplist", u"The quick brown fox jumps over the lazy dog. "},
    {"Latin-1", "latin1.bplist", u"\u00e9"},
    {"CJK", "cjk.bplist", u"\u4e2d"},
    {"\u00e9 and \u4e2d in turn", "latin1-cjk.bplist", u"\u00e9\u4e2d"},
    {"mixed", "mixed.bplist", u"Gr\u00f6\u00dfe der \u00dcberg\u00e4nge: \u4e2d\u6587 12 "},
    {"beyond the first plane", "astral.bplist", u"a\U0001F600"},
    {"one beyond in 64 bytes", "astral-sparse.bplist",
     u"Gr\u00fc\u00dfe Gr\u00fc\u00dfe Gr\u00fc\u00dfe Gr\u00fc\u00dfe Gr\u00fc\u00dfe Gr\u00fc\u00dfe Gr\u00fc\u00dfe "
     u"\U0001F600"},
};

// Range(0): the shape; range(1): 0 reads the list, 1 writes its value. The time
// is the CPU time of one read or write.
void BM_UTF16TextsAgainstPlistlib(benchmark::State& state) {
    const TextShape& shape = textShapes[static_cast<std::size_t>(state.range(0))];
    const bool writing = state.range(1) != 0;
    std::string bytes;
    if (const char* folder = std::getenv("KOV_UTF16_TEXTS_FOLDER")) {
        std::ifstream file(std::string(folder) + "/" + shape.file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        bytes = utf16List(shape.pattern);
    }
    std::string error;
    const auto value = PropertyList::parse(bytes, &error);
    if (!value) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.SetLabel(std::string(shape.name) + (writing ? ", written" : ", read"));
    for (auto _ : state) {
        if (writing) {
            const auto written = PropertyList::serialize(*value, PropertyList::Format::Binary);
            if (!written) state.SkipWithError("refused");
            benchmark::DoNotOptimize(written);
        } else {
            const auto read = PropertyList::parse(bytes);
            if (!read) state.SkipWithError("refused");
            benchmark::DoNotOptimize(read);
        }
    }
}
BENCHMARK(BM_UTF16TextsAgainstPlistlib)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
