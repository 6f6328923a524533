// Loading an XML preset file whose bulk is numbers: a preset holding an array of
// integers beside the same preset holding as many reals, which the reader takes
// as they stand. BM_PresetIntegersAgainstReals reports the load time of each
// and their ratio (goal: close to 1, every integer being checked and rewritten
// in one pass over the text); 80,000 integers load in well under a second.
// BM_PresetAtTheSizeLimit loads a preset of integers as large as a preset file
// may be, which must load (or be refused) within seconds.
#include "shared/Presets/KOVPreset.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include "tests/support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A preset with one parameter and, as its last entry, `count` numbers of one
// kind: nothing but numbers follows the last key.
std::string presetText(std::size_t count, const char* kind) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                       "<key>group 0</key><dict><key>identifier</key><string>Global 0</string>"
                       "<key>param 0</key><dict><key>address</key><integer>7</integer>"
                       "<key>value</key><real>0.5</real></dict></dict>\n"
                       "<key>manufacturer</key><integer>1263490592</integer>\n"
                       "<key>spare</key><array>\n";
    const std::string open = std::string("<") + kind + ">", close = std::string("</") + kind + ">\n";
    for (std::size_t index = 0; index < count; ++index) text += open + std::to_string(index * 37 % 100000) + close;
    return text + "</array>\n</dict>\n</plist>\n";
}

class PresetFile {
public:
    PresetFile(std::size_t count, const char* kind) : PresetFile(presetText(count, kind), kind) {}
    PresetFile(const std::string& text, const char* kind) : path_(folder_ / (std::string(kind) + ".aupreset")) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    test_support::TemporaryFolder folder_;
    std::filesystem::path path_;
};

bool load(const PresetFile& file) {
    KOVPreset preset;
    return preset.load(file.path());
}

void BM_PresetIntegersAgainstReals(benchmark::State& state) {
    platform::ScopedConsoleCapture quiet;
    const auto count = static_cast<std::size_t>(state.range(0));
    const PresetFile integers(count, "integer"), reals(count, "real");
    using Clock = std::chrono::steady_clock;
    Clock::duration integerTime{}, realTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!load(integers)) state.SkipWithError("the preset of integers did not load");
        const auto middle = Clock::now();
        if (!load(reals)) state.SkipWithError("the preset of reals did not load");
        integerTime += middle - start;
        realTime += Clock::now() - middle;
    }
    const double runs = double(state.iterations());
    state.counters["integers s"] = std::chrono::duration<double>(integerTime).count() / runs;
    state.counters["reals s"] = std::chrono::duration<double>(realTime).count() / runs;
    state.counters["integers/reals"] =
        realTime.count() > 0 ? double(integerTime.count()) / double(realTime.count()) : 0.0;
}
BENCHMARK(BM_PresetIntegersAgainstReals)->Arg(20'000)->Arg(80'000)->Arg(320'000)->Unit(benchmark::kMillisecond);

// As many integers as fit the limit of a preset file.
void BM_PresetAtTheSizeLimit(benchmark::State& state) {
    platform::ScopedConsoleCapture quiet;
    const std::uint64_t limit = platform::maximumFileSize(platform::FileKind::preset);
    std::string text = presetText(limit / 26, "integer");
    while (text.size() > limit) text = presetText(limit / 26 - (text.size() - limit) / 20 - 1, "integer");
    const PresetFile file(text, "integer");
    bool loaded = false;
    for (auto _ : state) loaded = load(file);
    state.counters["MiB"] = double(text.size()) / double(1 << 20);
    state.counters["loaded"] = loaded ? 1.0 : 0.0;
}
BENCHMARK(BM_PresetAtTheSizeLimit)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
