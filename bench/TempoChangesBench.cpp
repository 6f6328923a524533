// Files of many tempo changes, read and scheduled for the engine's MIDI-file
// player: a conductor of N set-tempo events and a track of N controllers, timed
// in ticks per quarter note or in SMPTE frames; and such a file read, every
// event's beat then converted to seconds through the sequence; and as many
// set-tempo events added through the API in any order. Each run times
// N = 20000 and N = 40000; the goal is "40k/20k" at most about 2, time that
// grows with the file and not with its square.
#include "platform/audio/AVAudioSequencer.h"
#include "platform/midi/MusicSequenceFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void putBigEndian(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void putChunk(Bytes& out, const Bytes& body) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBigEndian(out, std::uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
}

// Every 10 ticks a tempo change (alternating 500000 and 400000 us per beat),
// and 5 ticks later a controller.
Bytes tempoChangesFile(int changes, bool smpte) {
    Bytes conductor, track;
    for (int i = 0; i < changes; ++i) {
        const std::uint32_t tempo = i % 2 ? 400000 : 500000;
        conductor.insert(conductor.end(), {std::uint8_t(i ? 10 : 0), 0xFF, 0x51, 0x03, std::uint8_t(tempo >> 16),
                                           std::uint8_t(tempo >> 8), std::uint8_t(tempo)});
        track.insert(track.end(), {std::uint8_t(i ? 10 : 5), 0xB0, 0x01, std::uint8_t(i % 128)});
    }
    for (Bytes* body : {&conductor, &track}) body->insert(body->end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2};
    putBigEndian(file, smpte ? 0xE728 : 480, 2); // 25 frames of 40 ticks, or 480 ticks per beat
    putChunk(file, conductor);
    putChunk(file, track);
    return file;
}

double secondsOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const Bytes& fileOf(bool smpte, bool large) {
    static const Bytes files[2][2] = {{tempoChangesFile(20000, false), tempoChangesFile(40000, false)},
                                      {tempoChangesFile(20000, true), tempoChangesFile(40000, true)}};
    return files[smpte][large];
}

MusicSequence loaded(const Bytes& file, benchmark::State& state) {
    MusicSequence sequence;
    NewMusicSequence(&sequence);
    if (MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0) != noErr)
        state.SkipWithError("not loaded");
    return sequence;
}

// Each event's beat of the track through the sequence's tempo map.
void convertEach(const MusicSequence& sequence, const MusicTrack& track) {
    MusicEventIterator iterator;
    if (NewMusicEventIterator(track, &iterator) != noErr) return;
    for (Boolean has = 0; MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has;) {
        MusicTimeStamp beats = 0.0;
        double seconds = 0.0;
        MusicEventIteratorGetEventInfo(iterator, &beats, nullptr, nullptr, nullptr);
        MusicSequenceGetSecondsForBeats(sequence, beats, &seconds);
        benchmark::DoNotOptimize(seconds);
        if (MusicEventIteratorNextEvent(iterator) != noErr) break;
    }
    DisposeMusicEventIterator(iterator);
}

// Times `run` for 20 000 and for 40 000 changes and reports both and their ratio.
void timeBothCounts(benchmark::State& state, auto&& run) {
    double small = 0.0, large = 0.0;
    for (auto _ : state) {
        const double a = secondsOf([&] { run(20000); });
        const double b = secondsOf([&] { run(40000); });
        small += a;
        large += b;
        state.SetIterationTime(a + b);
    }
    const double runs = double(state.iterations());
    state.counters["20k_ms"] = small / runs * 1e3;
    state.counters["40k_ms"] = large / runs * 1e3;
    state.counters["40k/20k"] = small > 0.0 ? large / small : 0.0;
}

// Times `run` on the file of 20 000 and of 40 000 changes.
void timeBothSizes(benchmark::State& state, bool smpte, auto&& run) {
    timeBothCounts(state, [&](int changes) { run(fileOf(smpte, changes > 20000)); });
}

// Arguments: SMPTE (1) or ticks (0); read alone (0) or read and scheduled (1).
void BM_TempoChanges(benchmark::State& state) {
    const bool scheduled = state.range(1) != 0;
    timeBothSizes(state, state.range(0) != 0, [&](const Bytes& file) {
        if (scheduled) {
            AVAudioSequencer sequencer(nullptr);
            if (!sequencer.loadFromData(file, AVMusicSequenceLoadSMF_PreserveTracks)) state.SkipWithError("not loaded");
            sequencer.prepareToPlay();
            benchmark::DoNotOptimize(sequencer.tracks());
        } else {
            benchmark::DoNotOptimize(loaded(file, state));
        }
    });
}

// Argument: SMPTE (1) or ticks (0). Every event of the tempo track and the music track converted.
void BM_TempoChangesConvertEachEvent(benchmark::State& state) {
    timeBothSizes(state, state.range(0) != 0, [&](const Bytes& file) {
        const MusicSequence sequence = loaded(file, state);
        MusicTrack tempo, music;
        MusicSequenceGetTempoTrack(sequence, &tempo);
        MusicSequenceGetIndTrack(sequence, 0, &music);
        convertEach(sequence, tempo);
        convertEach(sequence, music);
    });
}
BENCHMARK(BM_TempoChangesConvertEachEvent)->ArgName("smpte")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// N set-tempo events added to the tempo track of a sequence that holds N notes,
// in time order (0), reversed (1) or shuffled (2), then one conversion (each 0),
// or a conversion after each, as an editor that shows the times (each 1): each
// change costs its place in the map, wherever it is added.
void BM_TempoEventsAdded(benchmark::State& state) {
    const int order = int(state.range(0));
    const bool convertEach = state.range(1) != 0;
    const auto addAll = [&](int changes) {
        MusicSequence sequence;
        NewMusicSequence(&sequence);
        MusicTrack tempo, music;
        MusicSequenceGetTempoTrack(sequence, &tempo);
        MusicSequenceNewTrack(sequence, &music);
        for (int i = 0; i < changes; ++i) {
            const MIDINoteMessage note{0, std::uint8_t(i % 128), 100, 0, 0.5f};
            MusicTrackNewMIDINoteEvent(music, i * 0.25, &note);
        }
        std::vector<int> beats(std::size_t(changes), 0);
        for (int i = 0; i < changes; ++i) beats[std::size_t(i)] = order == 1 ? changes - 1 - i : i;
        if (order == 2) std::shuffle(beats.begin(), beats.end(), std::mt19937(7));
        double seconds = 0.0;
        for (const int beat : beats) {
            MusicTrackNewExtendedTempoEvent(tempo, beat * 0.25, beat % 2 ? 100.0 : 120.0);
            if (convertEach) MusicSequenceGetSecondsForBeats(sequence, changes * 0.25, &seconds);
        }
        MusicSequenceGetSecondsForBeats(sequence, changes * 0.25, &seconds);
        benchmark::DoNotOptimize(seconds);
        DisposeMusicSequence(sequence);
    };
    timeBothCounts(state, addAll);
}
BENCHMARK(BM_TempoEventsAdded)
    ->ArgNames({"order", "each"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TempoChanges)
    ->ArgNames({"smpte", "scheduled"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
