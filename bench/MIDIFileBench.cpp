// Reading a large multi-track Standard MIDI File, beside python3-mido reading the
// same file (spawned once, timing its own reads). Reports both times per read and
// their ratio; the goal is a ratio of at least 50.
//
// Saving a loaded song through a pattern sequence, beside the raw writer saving
// the same loaded music: from 10 000 to 1 000 000 events in one chunk and in
// eight chunks that all feed one pattern. The goal: time per event flat across
// the sizes (linear growth), within a few times the raw writer's, for the
// saves after the first (warm: memory the process used before) and for the
// first save of a fresh process (cold: every page new), which the bench
// measures by running itself once more. The load's time per event (once,
// before the saves) is reported beside it.
#include "platform/midi/MusicSequenceFile.h"
#include "shared/MIDISequences/patterns/MIDIPatternSequence.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kTracks = 16;
constexpr int kNotesPerTrack = 4000;

// Sixteen tracks of notes and controller sweeps, written by our own writer.
std::vector<std::uint8_t> makeLargeFile() {
    MusicSequence sequence;
    NewMusicSequence(&sequence);
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(sequence, &tempo);
    MusicTrackNewExtendedTempoEvent(tempo, 0.0, 120.0);
    MusicTrackNewExtendedTempoEvent(tempo, 64.0, 90.0);
    for (int t = 0; t < kTracks; ++t) {
        MusicTrack track;
        MusicSequenceNewTrack(sequence, &track);
        for (int n = 0; n < kNotesPerTrack; ++n) {
            const double time = n * 0.25;
            const MIDINoteMessage note{std::uint8_t(t), std::uint8_t(36 + (n * 7 + t) % 60), 100, 64, 0.2f};
            MusicTrackNewMIDINoteEvent(track, time, &note);
            if (n % 4 == 0) {
                const MIDIChannelMessage control{std::uint8_t(0xB0 | t), 1, std::uint8_t(n % 128), 0};
                MusicTrackNewMIDIChannelEvent(track, time, &control);
            }
        }
    }
    std::vector<std::uint8_t> bytes;
    MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
    return bytes;
}

// Seconds one read takes in mido, or 0 when it cannot be run.
double midoSecondsPerRead(const std::filesystem::path& file, int reads) {
    const std::string command = "/usr/bin/python3 '" KOV_SOURCE_DIR "/tests/platform/midi/check_with_mido.py' time '" +
                                file.string() + "' " + std::to_string(reads);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return 0.0;
    double seconds = 0.0;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0.0;
    return ::pclose(pipe) == 0 ? seconds : 0.0;
}

void BM_MIDIFileRead(benchmark::State& state) {
    static const std::vector<std::uint8_t> file = makeLargeFile();
    static const double midoSeconds = [] {
        const auto path = std::filesystem::temp_directory_path() / "kov-bench-large.mid";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        const double seconds = midoSecondsPerRead(path, 2);
        std::filesystem::remove(path);
        return seconds;
    }();

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        MusicSequence sequence;
        NewMusicSequence(&sequence);
        if (MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0) != noErr) {
            state.SkipWithError("the file did not load");
            break;
        }
        benchmark::DoNotOptimize(sequence);
    }
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["mido_ms"] = midoSeconds * 1e3;
    state.counters["mido/ours"] = midoSeconds > 0 ? midoSeconds / ours : 0.0;
}
BENCHMARK(BM_MIDIFileRead)->Unit(benchmark::kMillisecond);

// `events` channel events on channel 0 (notes of two events and controllers),
// dealt round-robin into `chunks` music chunks after a conductor: every chunk
// feeds the pattern of section 0, channel 0, and chunks share ticks.
std::vector<std::uint8_t> makeOneChannelFile(std::int64_t events, std::int64_t chunks) {
    MusicSequence sequence;
    NewMusicSequence(&sequence);
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(sequence, &tempo);
    MusicTrackNewExtendedTempoEvent(tempo, 0.0, 120.0);
    std::vector<MusicTrack> tracks(static_cast<std::size_t>(chunks));
    for (auto& track : tracks) MusicSequenceNewTrack(sequence, &track);
    for (std::int64_t n = 0, made = 0; made < events; ++n) {
        const MusicTrack& track = tracks[std::size_t(n % chunks)];
        const double time = double(n / chunks) * 0.25;
        if (n % 3 == 2) {
            const MIDIChannelMessage control{0xB0, 1, std::uint8_t(n % 128), 0};
            MusicTrackNewMIDIChannelEvent(track, time, &control);
            made += 1;
        } else {
            const MIDINoteMessage note{0, std::uint8_t(36 + n % 60), 100, 0, 0.2f};
            MusicTrackNewMIDINoteEvent(track, time, &note);
            made += 2;
        }
    }
    std::vector<std::uint8_t> bytes;
    MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
    return bytes;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PatternSequenceSave(benchmark::State& state) {
    const std::int64_t events = state.range(0), chunks = state.range(1);
    const auto file = makeOneChannelFile(events, chunks);
    const auto folder = std::filesystem::temp_directory_path();
    const auto source = folder / ("kov-bench-pattern-" + std::to_string(events) + "-" + std::to_string(chunks) + ".mid");
    const auto saved = folder / ("kov-bench-pattern-saved-" + std::to_string(events) + ".mid");
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const auto sequence = MIDIPatternSequence::create();
    const auto loading = std::chrono::steady_clock::now();
    if (!sequence->loadFromFile(source)) {
        state.SkipWithError("the file did not load");
        return;
    }
    const double load = secondsSince(loading);
    MusicSequence raw;
    NewMusicSequence(&raw);
    MusicSequenceFileLoadData(raw, file, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks);

    // The first save warms the memory the later ones use; the cold one is BM_PatternSequenceColdSave's.
    if (!sequence->saveToFile(saved)) {
        state.SkipWithError("the pattern sequence did not save");
        return;
    }
    double ours = 0.0, rawWriter = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!sequence->saveToFile(saved)) {
            state.SkipWithError("the pattern sequence did not save");
            break;
        }
        ours += secondsSince(start);
        start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> bytes;
        MusicSequenceFileCreateData(raw, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
        benchmark::DoNotOptimize(bytes);
        rawWriter += secondsSince(start);
    }
    std::filesystem::remove(source);
    std::filesystem::remove(saved);
    const double iterations = double(state.iterations());
    state.counters["ours_ns/event"] = ours / iterations / double(events) * 1e9;
    state.counters["raw_ns/event"] = rawWriter / iterations / double(events) * 1e9;
    state.counters["ours/raw"] = rawWriter > 0 ? ours / rawWriter : 0.0;
    state.counters["load_ns/event"] = load / double(events) * 1e9;
}

constexpr const char* kColdChild = "KOV_BENCH_COLD_SAVE_CHILD";

// In the child: loads the file, times the first save of the process and then
// the raw writer (its second run, warm), and prints both in seconds.
void measureColdSave(std::int64_t events, std::int64_t chunks) {
    const auto file = makeOneChannelFile(events, chunks);
    const auto folder = std::filesystem::temp_directory_path();
    const auto tag = std::to_string(events) + "-" + std::to_string(chunks) + "-" + std::to_string(::getpid());
    const auto source = folder / ("kov-bench-cold-" + tag + ".mid"), saved = folder / ("kov-bench-cold-saved-" + tag + ".mid");
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const auto sequence = MIDIPatternSequence::create();
    const bool loaded = sequence->loadFromFile(source);
    auto start = std::chrono::steady_clock::now();
    const bool written = loaded && sequence->saveToFile(saved);
    const double cold = secondsSince(start);
    MusicSequence raw;
    NewMusicSequence(&raw);
    MusicSequenceFileLoadData(raw, file, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks);
    double rawWriter = 0.0;
    for (int run = 0; run < 2; ++run) {
        start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> bytes;
        MusicSequenceFileCreateData(raw, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
        benchmark::DoNotOptimize(bytes);
        rawWriter = secondsSince(start);
    }
    std::filesystem::remove(source);
    std::filesystem::remove(saved);
    if (written) std::printf("\ncold-save %.9f %.9f\n", cold, rawWriter);
    std::fflush(stdout);
}

// The first save of a fresh process, beside the raw writer: the bench runs
// this benchmark alone in a child of its own, which measures and prints.
void BM_PatternSequenceColdSave(benchmark::State& state) {
    const std::int64_t events = state.range(0), chunks = state.range(1);
    if (std::getenv(kColdChild) != nullptr) {
        for (auto _ : state) measureColdSave(events, chunks);
        return;
    }
    double cold = 0.0, rawWriter = 0.0;
    for (auto _ : state) {
        const std::string command = std::string(kColdChild) + "=1 /proc/" + std::to_string(::getpid()) +
                                    "/exe --benchmark_filter='^BM_PatternSequenceColdSave/events:" +
                                    std::to_string(events) + "/chunks:" + std::to_string(chunks) + "/' 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        bool found = false;
        char line[4096];
        while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr)
            found = found || std::sscanf(line, "cold-save %lf %lf", &cold, &rawWriter) == 2;
        if (pipe == nullptr || ::pclose(pipe) != 0 || !found) {
            state.SkipWithError("the child measuring the cold save failed");
            return;
        }
    }
    state.counters["cold_ns/event"] = cold / double(events) * 1e9;
    state.counters["raw_ns/event"] = rawWriter / double(events) * 1e9;
    state.counters["cold/raw"] = rawWriter > 0 ? cold / rawWriter : 0.0;
}
BENCHMARK(BM_PatternSequenceColdSave)
    ->ArgNames({"events", "chunks"})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternSequenceSave)
    ->ArgNames({"events", "chunks"})
    ->Args({10000, 1})
    ->Args({10000, 8})
    ->Args({40000, 8})
    ->Args({100000, 1})
    ->Args({100000, 8})
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace
