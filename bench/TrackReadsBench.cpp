// What reading a track costs the edits after it, and what a shift of a long
// tempo map and an edited track's events cost.
//
// BM_EditAfterARead: a track of 10 000, 40 000 and 100 000 events, edited
// inside once (its events then kept in a tree); then rounds of a whole read and
// an add plus a delete inside. Reported: microseconds per edit after a
// MusicTrackReadEvents ("after_read_*_us") and after an iterator's walk
// ("after_walk_*_us"): about equal where a read leaves the track as it was.
//
// BM_FrontCut: a cut of the first quarter beat of a track of 10 000, 40 000 and
// 100 000 set-tempo events, each followed by a conversion, against the same cut
// of a track of as many notes and against building the tempo map anew (a track
// disposed of leaves it to be built at the next conversion).
//
// BM_EventBytes: the memory 1 000 000 notes take in a track as read (a vector)
// and once edited (a tree), in bytes an event.
#include "bench/PeakMemory.h"
#include "platform/midi/MusicSequence.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>

namespace {

constexpr int kSizes[] = {10000, 40000, 100000};

double elapsedSeconds(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

MusicTrack filledTrack(MusicSequence& sequence, int events, bool tempo) {
    NewMusicSequence(&sequence);
    MusicTrack track;
    if (tempo) {
        MusicSequenceGetTempoTrack(sequence, &track);
    } else {
        MusicSequenceNewTrack(sequence, &track);
    }
    for (int i = 0; i < events; ++i) {
        const MIDINoteMessage note{0, std::uint8_t(i % 128), 100, 0, 0.125f};
        if (tempo) {
            MusicTrackNewExtendedTempoEvent(track, i * 0.25, 60.0 + (i % 7) * 10.0);
        } else {
            MusicTrackNewMIDINoteEvent(track, i * 0.25, &note);
        }
    }
    return track;
}

void readWhole(const MusicTrack& track) {
    std::size_t read = 0;
    MusicTrackReadEvents(track, [&](const MusicEventReading&) { ++read; });
    benchmark::DoNotOptimize(read);
}

void walkWhole(const MusicTrack& track) {
    MusicEventIterator iterator;
    NewMusicEventIterator(track, &iterator);
    Boolean has = 0;
    for (; MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has; MusicEventIteratorNextEvent(iterator)) {
        const void* data = nullptr;
        MusicEventIteratorGetEventInfo(iterator, nullptr, nullptr, &data, nullptr);
        benchmark::DoNotOptimize(data);
    }
    DisposeMusicEventIterator(iterator);
}

// Seconds per edit (an add and a delete inside) after each of `rounds` reads.
double secondsPerEditAfterRead(int events, bool readEvents) {
    constexpr int kRounds = 20;
    MusicSequence sequence;
    const MusicTrack track = filledTrack(sequence, events, false);
    MusicTrackClear(track, events * 0.125, events * 0.125 + 0.25);
    double edits = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        if (readEvents) {
            readWhole(track);
        } else {
            walkWhole(track);
        }
        edits += elapsedSeconds([&] {
            const MIDIChannelMessage control{0xB0, 7, std::uint8_t(round), 0};
            MusicTrackNewMIDIChannelEvent(track, events * 0.0625 + round, &control);
            MusicTrackClear(track, events * 0.03125 + round, events * 0.03125 + round + 0.25);
        });
    }
    DisposeMusicSequence(sequence);
    return edits / kRounds;
}

void BM_EditAfterARead(benchmark::State& state) {
    double afterRead[3] = {}, afterWalk[3] = {};
    for (auto _ : state) {
        double total = 0.0;
        for (int s = 0; s < 3; ++s) {
            const double read = secondsPerEditAfterRead(kSizes[s], true), walk = secondsPerEditAfterRead(kSizes[s], false);
            afterRead[s] += read;
            afterWalk[s] += walk;
            total += read + walk;
        }
        state.SetIterationTime(total);
    }
    const double runs = double(state.iterations());
    for (int s = 0; s < 3; ++s) {
        const std::string size = std::to_string(kSizes[s] / 1000) + "k";
        state.counters["after_read_" + size + "_us"] = afterRead[s] / runs * 1e6;
        state.counters["after_walk_" + size + "_us"] = afterWalk[s] / runs * 1e6;
    }
}
BENCHMARK(BM_EditAfterARead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

enum class Shift { tempoCut, notesCut, rebuild };

double secondsFor(Shift shift, int events) {
    MusicSequence sequence;
    const MusicTrack track = filledTrack(sequence, events, shift != Shift::notesCut);
    MusicTrack spare;
    MusicSequenceNewTrack(sequence, &spare);
    double seconds = 0.0;
    MusicSequenceGetSecondsForBeats(sequence, 1.0, &seconds);
    const double elapsed = elapsedSeconds([&] {
        if (shift == Shift::rebuild) {
            MusicSequenceDisposeTrack(sequence, spare);
        } else {
            MusicTrackCut(track, 0.0, 0.25);
        }
        MusicSequenceGetSecondsForBeats(sequence, events * 0.25, &seconds);
    });
    benchmark::DoNotOptimize(seconds);
    DisposeMusicSequence(sequence);
    return elapsed;
}

void BM_FrontCut(benchmark::State& state) {
    double seconds[3][3] = {};
    for (auto _ : state) {
        double total = 0.0;
        for (int s = 0; s < 3; ++s)
            for (const Shift shift : {Shift::tempoCut, Shift::notesCut, Shift::rebuild}) {
                const double taken = secondsFor(shift, kSizes[s]);
                seconds[s][int(shift)] += taken;
                total += taken;
            }
        state.SetIterationTime(total);
    }
    const double runs = double(state.iterations());
    for (int s = 0; s < 3; ++s) {
        const std::string size = std::to_string(kSizes[s] / 1000) + "k";
        state.counters["tempo_cut_" + size + "_ms"] = seconds[s][0] / runs * 1e3;
        state.counters["notes_cut_" + size + "_ms"] = seconds[s][1] / runs * 1e3;
        state.counters["rebuild_" + size + "_ms"] = seconds[s][2] / runs * 1e3;
    }
}
BENCHMARK(BM_FrontCut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Bytes the allocator holds for the track's events once `work` has made them.
double bytesHeld(int events, bool edited) {
    const auto inUse = [] { const struct mallinfo2 info = mallinfo2(); return info.uordblks + info.hblkhd; };
    const std::size_t before = inUse();
    MusicSequence sequence;
    const MusicTrack track = filledTrack(sequence, events, false);
    if (edited) MusicTrackClear(track, 1.0, 1.25);
    const std::size_t held = inUse() - before;
    DisposeMusicSequence(sequence);
    return double(held);
}

void BM_EventBytes(benchmark::State& state) {
    constexpr int kNotes = 1000000;
    double asRead = 0.0, edited = 0.0, peakEdited = 0.0;
    for (auto _ : state) {
        asRead = bytesHeld(kNotes, false);
        edited = bytesHeld(kNotes, true);
        peakEdited = bench::peakMegabytesAdded([&] { bytesHeld(kNotes, true); });
    }
    state.counters["vector_bytes_an_event"] = asRead / kNotes;
    state.counters["tree_bytes_an_event"] = edited / kNotes;
    state.counters["tree_peak_MB"] = peakEdited;
}
BENCHMARK(BM_EventBytes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
