// Writing property lists beside plistlib's own writing of the same values:
// bench/plistlib_writes.py makes the files with plistlib (a 1 MiB list sharing
// its arrays, 32 MB of data, long UTF-16 texts, a typical preset), times
// plistlib's writing of each in both formats and runs this benchmark on the same
// files (KOV_WRITES_FOLDER), printing both side by side. Without the folder the
// benchmark makes the same values itself. "s" is our time to write one, "MB" the
// peak memory the write adds over the value held, "KB written" its size.
#include "bench/PeakMemory.h"
#include "platform/foundation/PropertyList.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>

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

} // namespace
