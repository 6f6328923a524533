// Reading a large multi-track Standard MIDI File, beside python3-mido reading the
// same file (spawned once, timing its own reads). Reports both times per read and
// their ratio; the goal is a ratio of at least 50.
#include "platform/midi/MusicSequenceFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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

} // namespace
