// Range edits of a track read from a file: a merge of its 100 000 events into
// another track, a copy-insert of them into its own middle and a move of them
// half a beat later, each in milliseconds and in the peak megabytes it adds,
// beside adding as many events one by one in time order (the reference, "adds").
// The ratios ("*_vs_adds") are what a change of the events' record or of the
// edits is judged by.
#include "bench/PeakMemory.h"
#include "platform/midi/MusicSequence.h"
#include "platform/midi/MusicSequenceFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr int kEvents = 100000;

enum class Edit { adds, merge, copyInsert, move };

// A file of one track of notes and controllers, four events a beat, read
// back so that every event carries its place in the file.
std::vector<std::uint8_t> fileOfEvents(int events) {
    MusicSequence sequence;
    NewMusicSequence(&sequence);
    MusicTrack track;
    MusicSequenceNewTrack(sequence, &track);
    for (int i = 0; i < events; ++i) {
        if (i % 3 == 2) {
            const MIDIChannelMessage control{0xB0, 1, std::uint8_t(i % 128), 0};
            MusicTrackNewMIDIChannelEvent(track, i * 0.25, &control);
        } else {
            const MIDINoteMessage note{0, std::uint8_t(36 + i % 60), 100, 0, 0.2f};
            MusicTrackNewMIDINoteEvent(track, i * 0.25, &note);
        }
    }
    std::vector<std::uint8_t> bytes;
    MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &bytes);
    DisposeMusicSequence(sequence);
    return bytes;
}

// Seconds `edit` takes on a sequence loaded from `file`.
double secondsFor(Edit edit, const std::vector<std::uint8_t>& file) {
    MusicSequence sequence;
    NewMusicSequence(&sequence);
    MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks);
    MusicTrack read, other;
    MusicSequenceGetIndTrack(sequence, 0, &read);
    MusicSequenceNewTrack(sequence, &other);
    const double end = kEvents * 0.25;
    const auto start = std::chrono::steady_clock::now();
    switch (edit) {
    case Edit::adds:
        for (int i = 0; i < kEvents; ++i) {
            const MIDIChannelMessage control{0xB0, 1, std::uint8_t(i % 128), 0};
            MusicTrackNewMIDIChannelEvent(other, i * 0.25, &control);
        }
        break;
    case Edit::merge: MusicTrackMerge(read, 0.0, end, other, 0.0); break;
    case Edit::copyInsert: MusicTrackCopyInsert(read, 0.0, end, read, end / 2); break;
    case Edit::move: MusicTrackMoveEvents(read, 0.0, end, 0.5); break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DisposeMusicSequence(sequence);
    return seconds;
}

void BM_RangeEditsOfAReadTrack(benchmark::State& state) {
    const auto file = fileOfEvents(kEvents);
    constexpr Edit kEdits[] = {Edit::adds, Edit::merge, Edit::copyInsert, Edit::move};
    constexpr const char* kNames[] = {"adds", "merge", "copy_insert", "move"};
    double seconds[4] = {}, peak[4] = {};
    for (auto _ : state) {
        double total = 0.0;
        for (int e = 0; e < 4; ++e) {
            const double taken = secondsFor(kEdits[e], file);
            seconds[e] += taken;
            total += taken;
        }
        state.SetIterationTime(total);
    }
    for (int e = 0; e < 4; ++e) peak[e] = bench::peakMegabytesAdded([&] { secondsFor(kEdits[e], file); });
    const double runs = double(state.iterations());
    for (int e = 0; e < 4; ++e) {
        state.counters[std::string(kNames[e]) + "_ms"] = seconds[e] / runs * 1e3;
        state.counters[std::string(kNames[e]) + "_peak_MB"] = peak[e];
        if (e > 0) state.counters[std::string(kNames[e]) + "_vs_adds"] = seconds[0] > 0 ? seconds[e] / seconds[0] : 0.0;
    }
}
BENCHMARK(BM_RangeEditsOfAReadTrack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
