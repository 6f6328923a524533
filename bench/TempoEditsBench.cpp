// Edits of a long tempo map as an editor that shows the times makes them: each
// followed by a conversion. A map of 10 000 and of 40 000 set-tempo events
// takes 2 000 edits at its front: deletes through an iterator, or moves of its
// first change to its middle, beside as many adds before its first change in
// the same run (the reference). The first edit may lay the events out anew
// (a tree of them), so it is reported apart, in milliseconds ("first_*");
// then the microseconds per later edit at both sizes, their ratio "40k/10k"
// (about 1 where an edit costs its place, 4 where it costs a pass over the
// map) and "vs_adds", against the adds at 40 000.
//
// A track's length asked after each of 10 000 and of 40 000 notes added, in
// time order and in reverse, beside the same adds with no length asked.
#include "platform/midi/MusicSequence.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int kEdits = 2000;

double elapsedSeconds(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class TempoEdit { add, remove, move };

struct EditSeconds {
    double first = 0.0, later = 0.0; // the first edit, and the others together
};

// The seconds of kEdits edits of one kind, each followed by a conversion, at
// the front of a map of `changes` set-tempo events (the map starts after the
// beats the adds take, so that each add goes before its first change).
EditSeconds secondsForTempoEdits(TempoEdit edit, int changes) {
    MusicSequence sequence;
    NewMusicSequence(&sequence);
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(sequence, &tempo);
    const double first = kEdits * 0.25, middle = first + changes * 0.125 + 0.0625;
    for (int i = 0; i < changes; ++i) MusicTrackNewExtendedTempoEvent(tempo, first + i * 0.25, i % 2 ? 100.0 : 120.0);
    double seconds = 0.0;
    MusicSequenceGetSecondsForBeats(sequence, 1.0, &seconds);
    const auto editAndConvert = [&](int e) {
        switch (edit) {
        case TempoEdit::add: MusicTrackNewExtendedTempoEvent(tempo, first - (e + 1) * 0.25, 90.0); break;
        case TempoEdit::remove: {
            MusicEventIterator iterator;
            NewMusicEventIterator(tempo, &iterator);
            MusicEventIteratorDeleteEvent(iterator);
            DisposeMusicEventIterator(iterator);
            break;
        }
        case TempoEdit::move: {
            const double front = first + e * 0.25;
            MusicTrackMoveEvents(tempo, front, front + 0.125, middle + e * 0.0001);
            break;
        }
        }
        MusicSequenceGetSecondsForBeats(sequence, first + changes * 0.25, &seconds);
        benchmark::DoNotOptimize(seconds);
    };
    EditSeconds elapsed;
    elapsed.first = elapsedSeconds([&] { editAndConvert(0); });
    elapsed.later = elapsedSeconds([&] {
        for (int e = 1; e < kEdits; ++e) editAndConvert(e);
    });
    DisposeMusicSequence(sequence);
    return elapsed;
}

// Argument: 1 deletes, 2 moves.
void BM_TempoEditsAtTheFront(benchmark::State& state) {
    const auto edit = TempoEdit(state.range(0));
    EditSeconds small, large, adds;
    for (auto _ : state) {
        const EditSeconds a = secondsForTempoEdits(edit, 10000), b = secondsForTempoEdits(edit, 40000);
        const EditSeconds c = secondsForTempoEdits(TempoEdit::add, 40000);
        small = {small.first + a.first, small.later + a.later};
        large = {large.first + b.first, large.later + b.later};
        adds = {adds.first + c.first, adds.later + c.later};
        state.SetIterationTime(a.first + a.later + b.first + b.later);
    }
    const double runs = double(state.iterations()), perLater = 1e6 / (runs * (kEdits - 1));
    state.counters["first_10k_ms"] = small.first / runs * 1e3;
    state.counters["first_40k_ms"] = large.first / runs * 1e3;
    state.counters["10k_us"] = small.later * perLater;
    state.counters["40k_us"] = large.later * perLater;
    state.counters["adds_40k_us"] = adds.later * perLater;
    state.counters["40k/10k"] = small.later > 0.0 ? large.later / small.later : 0.0;
    state.counters["vs_adds"] = adds.later > 0.0 ? large.later / adds.later : 0.0;
}
BENCHMARK(BM_TempoEditsAtTheFront)->ArgName("edit")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Seconds to add `notes` notes, in time order or reversed, asking the track's
// length after each or not at all.
double secondsForNotesAdded(int notes, bool reversed, bool askLength) {
    MusicSequence sequence;
    NewMusicSequence(&sequence);
    MusicTrack track;
    MusicSequenceNewTrack(sequence, &track);
    const double elapsed = elapsedSeconds([&] {
        for (int i = 0; i < notes; ++i) {
            const int n = reversed ? notes - 1 - i : i;
            const MIDINoteMessage note{0, std::uint8_t(n % 128), 100, 0, float(n % 5)};
            MusicTrackNewMIDINoteEvent(track, n * 0.5, &note);
            if (askLength) {
                MusicTimeStamp length = 0.0;
                MusicTrackGetLength(track, &length);
                benchmark::DoNotOptimize(length);
            }
        }
    });
    DisposeMusicSequence(sequence);
    return elapsed;
}

// Argument: in time order (0) or reversed (1).
void BM_TrackLengthAfterEachAdd(benchmark::State& state) {
    const bool reversed = state.range(0) != 0;
    double small = 0.0, large = 0.0, addsLarge = 0.0;
    for (auto _ : state) {
        const double a = secondsForNotesAdded(10000, reversed, true), b = secondsForNotesAdded(40000, reversed, true);
        addsLarge += secondsForNotesAdded(40000, reversed, false);
        small += a;
        large += b;
        state.SetIterationTime(a + b);
    }
    const double runs = double(state.iterations());
    state.counters["10k_ms"] = small / runs * 1e3;
    state.counters["40k_ms"] = large / runs * 1e3;
    state.counters["adds_40k_ms"] = addsLarge / runs * 1e3;
    state.counters["40k/10k"] = small > 0.0 ? large / small : 0.0;
    state.counters["vs_adds"] = addsLarge > 0.0 ? large / addsLarge : 0.0;
}
BENCHMARK(BM_TrackLengthAfterEachAdd)->ArgName("reversed")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
