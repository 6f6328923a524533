// Loading an XML preset file whose bulk is numbers: a preset holding an array of
// integers beside the same preset holding as many reals, which the reader takes
// as they stand. BM_PresetIntegersAgainstReals reports the load time of each
// and their ratio (goal: close to 1, every integer being checked and rewritten
// in one pass over the text); 80,000 integers load in well under a second.
// BM_PresetAtTheSizeLimit loads a preset of integers as large as a preset file
// may be, which must load (or be refused) within seconds.
// BM_PresetOfManySmallValues loads 10 MB presets of many small values of each
// kind (numbers, texts, Booleans, parameters) against a preset of the same size
// whose bulk is one long text: "x plain" is the ratio of their load times (the
// cost of a value beside that of its bytes; goal: a few times, well over 8 MB/s).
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

// A preset whose spare array holds small values of one kind up to `bytes` bytes,
// or one long text of that size ("plain").
std::string presetOfSmallValues(std::size_t bytes, const std::string& kind) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                       "<key>group 0</key><dict><key>identifier</key><string>Global 0</string>"
                       "<key>param 0</key><dict><key>address</key><integer>7</integer>"
                       "<key>value</key><real>0.5</real></dict></dict>\n"
                       "<key>manufacturer</key><integer>1263490592</integer>\n";
    text.reserve(bytes + 256);
    if (kind == "plain") {
        text += "<key>spare</key><string>";
        text.append(bytes - text.size(), 'x');
        return text + "</string>\n</dict>\n</plist>\n";
    }
    text += "<key>spare</key><array>\n";
    for (std::size_t index = 0; text.size() < bytes; ++index) {
        if (kind == "integers") text += "<integer>" + std::to_string(index % 100) + "</integer>\n";
        else if (kind == "reals") text += "<real>0." + std::to_string(index % 100) + "</real>\n";
        else if (kind == "texts") text += "<string>t" + std::to_string(index % 100) + "</string>\n";
        else if (kind == "Booleans") text += index % 2 ? "<true/>\n" : "<false/>\n";
        else text += "<dict><key>address</key><integer>" + std::to_string(index % 29) +
                     "</integer><key>identifier</key><string>p</string><key>value</key><real>0.5</real></dict>\n";
    }
    return text + "</array>\n</dict>\n</plist>\n";
}

void BM_PresetOfManySmallValues(benchmark::State& state) {
    platform::ScopedConsoleCapture quiet;
    static const char* const kinds[] = {"integers", "reals", "texts", "Booleans", "parameters"};
    const std::string kind = kinds[state.range(0)];
    constexpr std::size_t kBytes = 10'000'000;
    const PresetFile values(presetOfSmallValues(kBytes, kind), "values");
    const PresetFile plain(presetOfSmallValues(kBytes, "plain"), "plain");
    state.SetLabel("10 MB of " + kind);
    using Clock = std::chrono::steady_clock;
    Clock::duration valueTime{}, plainTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!load(values)) state.SkipWithError("the preset of values did not load");
        const auto middle = Clock::now();
        if (!load(plain)) state.SkipWithError("the plain preset did not load");
        valueTime += middle - start;
        plainTime += Clock::now() - middle;
    }
    const double seconds = std::chrono::duration<double>(valueTime).count() / double(state.iterations());
    state.counters["s"] = seconds;
    state.counters["MB/s"] = seconds > 0 ? double(kBytes) / 1e6 / seconds : 0.0;
    state.counters["x plain"] = plainTime.count() > 0 ? double(valueTime.count()) / double(plainTime.count()) : 0.0;
}
BENCHMARK(BM_PresetOfManySmallValues)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
