#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/MusicSequenceTesting.h"
#include "platform/midi/TempoMap.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/platform/midi/StandardMIDIFileBytes.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <tuple>

using namespace music_test;

namespace tempo_map_tests {

constexpr const char* kScript = "tests/platform/midi/tempo_with_mido.py";

std::vector<std::string> mido(const std::string& command, const std::string& place, const std::filesystem::path& file) {
    return test_support::runMidoScript(kScript, command + " " + place + " '" + file.string() + "'");
}

double secondsAt(const MusicSequence& sequence, double beats) {
    double seconds = -1;
    EXPECT_EQ(MusicSequenceGetSecondsForBeats(sequence, beats, &seconds), noErr);
    return seconds;
}

double beatsAt(const MusicSequence& sequence, double seconds) {
    double beats = -1;
    EXPECT_EQ(MusicSequenceGetBeatsForSeconds(sequence, seconds, &beats), noErr);
    return beats;
}

// Seconds at `beats` summed segment by segment over `changes` given as (beats,
// bpm) in the order that ranks them (later holds at one beat): 120 bpm before the first.
double directSum(std::vector<std::pair<double, double>> changes, double beats) {
    std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double seconds = 0.0, from = 0.0, bpm = 120.0;
    for (const auto& [at, tempo] : changes) {
        if (at > beats) break;
        seconds += (at - from) * 60.0 / bpm;
        from = at;
        bpm = tempo;
    }
    return seconds + (beats - from) * 60.0 / bpm;
}

// The set-tempo events of the tempo track and then of each track, read back
// through iterators, in the order that ranks them.
std::vector<std::pair<double, double>> tempoEventsOf(const MusicSequence& sequence) {
    std::vector<std::pair<double, double>> changes;
    UInt32 count = 0;
    EXPECT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    for (UInt32 t = 0; t <= count; ++t)
        for (const StoredEvent& event : eventsOf(t == 0 ? tempoTrackOf(sequence) : trackAt(sequence, t - 1)))
            if (event.type == kMusicEventType_ExtendedTempo) {
                double bpm = 0.0;
                std::memcpy(&bpm, event.bytes.data(), sizeof bpm);
                changes.emplace_back(event.time, bpm);
            }
    return changes;
}

// A model of a track: its events in order, each a time and what tells it apart
// (a tempo's bpm, a note's key and velocity), and a note's duration.
struct ModelEvent {
    double time;
    bool tempo;
    double bpm;                 // tempo
    std::uint8_t key, velocity; // note
    float duration;             // note
};
using ModelTrack = std::vector<ModelEvent>;

// After the events at or before its time, as the API keeps them.
void modelInsert(ModelTrack& track, ModelEvent event) {
    const auto at = std::upper_bound(track.begin(), track.end(), event.time,
                                     [](double time, const ModelEvent& e) { return time < e.time; });
    track.insert(at, event);
}

ModelTrack modelRange(const ModelTrack& track, double begin, double end) {
    ModelTrack found;
    for (const ModelEvent& e : track)
        if (e.time >= begin && e.time < end) found.push_back(e);
    return found;
}

void modelErase(ModelTrack& track, double begin, double end) {
    std::erase_if(track, [&](const ModelEvent& e) { return e.time >= begin && e.time < end; });
}

} // namespace tempo_map_tests

using namespace tempo_map_tests;

// 500000 us per beat from tick 0 and 250000 from tick 960 (beat 2), wherever the
// file keeps them: beat 4 is at 1.5 s, as mido plays it, and a direct save puts
// each set-tempo back in its own chunk at its own tick.
TEST(TempoWhereTheFileKeepsIt, EverySetTempoDrivesTheTimingAndIsSavedInItsChunk) {
    test_support::TemporaryFolder folder;
    for (const char* place : {"music", "format0", "conductor"}) {
        SCOPED_TRACE(place);
        const auto original = folder / (std::string(place) + ".mid");
        mido("write", place, original);
        const auto theirs = mido("tempo", "", original);
        ASSERT_TRUE(std::find(theirs.begin(), theirs.end(), "note_on 64 1.500000000") != theirs.end());

        for (MusicSequenceLoadFlags flags : {kMusicSequenceLoadSMF_PreserveTracks, kMusicSequenceLoadSMF_ChannelsToTracks}) {
            SCOPED_TRACE(flags);
            MusicSequence sequence = newSequence(0);
            ASSERT_EQ(MusicSequenceFileLoad(sequence, original, kMusicSequenceFile_MIDIType, flags), noErr);
            EXPECT_DOUBLE_EQ(secondsAt(sequence, 4.0), 1.5);
            EXPECT_DOUBLE_EQ(secondsAt(sequence, 1.0), 0.5);
            EXPECT_DOUBLE_EQ(beatsAt(sequence, 1.5), 4.0);
        }

        MusicSequence sequence = newSequence(0);
        ASSERT_EQ(MusicSequenceFileLoad(sequence, original, kMusicSequenceFile_MIDIType,
                                        kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        const auto saved = folder / (std::string(place) + "-saved.mid");
        ASSERT_EQ(MusicSequenceFileCreate(sequence, saved, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
        EXPECT_EQ(mido("tempo", "", saved), theirs) << "each set-tempo in its chunk at its tick";
    }
}

// Changes at one beat: the later holds. Seconds and beats agree both ways.
TEST(TempoWhereTheFileKeepsIt, TheMapFollowsEveryChangeBothWays) {
    const TempoMap map(std::vector<TempoMap::Point>{{5.0, 30.0}, {2.0, 60.0}, {2.0, 240.0}});
    const struct {
        double beats, seconds;
    } cases[] = {{0.0, 0.0}, {1.0, 0.5}, {2.0, 1.0}, {3.0, 1.25}, {5.0, 1.75}, {6.0, 3.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beats);
        EXPECT_DOUBLE_EQ(map.secondsForBeats(c.beats), c.seconds);
        EXPECT_DOUBLE_EQ(map.beatsForSeconds(c.seconds), c.beats);
    }
    // Changes given at seconds, as an SMPTE file times them: 60 bpm from 1 s, 240 from 3 s.
    const TempoMap timed = TempoMap::fromSeconds({{3.0, 240.0}, {1.0, 60.0}});
    EXPECT_DOUBLE_EQ(timed.beatsForSeconds(1.0), 2.0);
    EXPECT_DOUBLE_EQ(timed.beatsForSeconds(3.0), 4.0);
    EXPECT_DOUBLE_EQ(timed.beatsForSeconds(3.5), 6.0);
    EXPECT_DOUBLE_EQ(timed.secondsForBeats(6.0), 3.5);
    const TempoMap none(std::vector<TempoMap::Point>{});
    EXPECT_DOUBLE_EQ(none.secondsForBeats(3.0), 1.5) << "120 bpm without a change";
}

// 60 bpm from beat 0 and 240 from beat 4 put beat 8 at 5 s. Asked once, so that
// the map is built, then edited: each edit of the tempo events is seen by the
// next question.
TEST(TempoWhereTheFileKeepsIt, EveryEditOfTheTempoEventsIsSeenByTheNextConversion) {
    using smf::operator+;
    using Edit = std::function<OSStatus(const MusicSequence&, const MusicTrack& tempi)>;
    const auto deleteFirst = [](const MusicSequence&, const MusicTrack& tempi) {
        MusicEventIterator iterator;
        OSStatus status = NewMusicEventIterator(tempi, &iterator);
        if (status == noErr) status = MusicEventIteratorDeleteEvent(iterator);
        DisposeMusicEventIterator(iterator);
        return status;
    };
    // 30 bpm from beat 0.
    const smf::Bytes slowFile = smf::file(0, 96, {smf::at(0, smf::meta(0x51, {0x1E, 0x84, 0x80})) + smf::at(0, {0xFF, 0x2F, 0x00})});
    const struct {
        const char* edit;
        bool inMusicTrack; // the tempi in a track of their own rather than the tempo track
        Edit apply;
        double secondsAtBeat8;
    } cases[] = {
        {"clear the change at 4", false, [](auto&, auto& t) { return MusicTrackClear(t, 4.0, 5.0); }, 8.0},
        {"cut beats 0 to 2", false, [](auto&, auto& t) { return MusicTrackCut(t, 0.0, 2.0); }, 2.5},
        {"move the change at 4 to 6", false, [](auto&, auto& t) { return MusicTrackMoveEvents(t, 4.0, 5.0, 6.0); }, 6.5},
        {"merge the change at 4 in at 2", false, [](auto&, auto& t) { return MusicTrackMerge(t, 4.0, 5.0, t, 2.0); }, 3.5},
        {"copy-insert the change at 0 at 4", false,
         [](auto&, auto& t) { return MusicTrackCopyInsert(t, 0.0, 1.0, t, 4.0); }, 5.75},
        {"delete the change at 0 through an iterator", false, deleteFirst, 3.0},
        {"dispose of the track that holds them", true,
         [](auto& s, auto& t) { return MusicSequenceDisposeTrack(s, t); }, 4.0},
        {"load a file at 30 bpm", false,
         [&](auto& s, auto&) { return MusicSequenceFileLoadData(s, slowFile, kMusicSequenceFile_MIDIType, 0); }, 16.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        MusicSequence sequence = newSequence(1);
        const MusicTrack tempi = c.inMusicTrack ? trackAt(sequence, 0) : tempoTrackOf(sequence);
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempi, 0.0, 60.0), noErr);
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempi, 4.0, 240.0), noErr);
        ASSERT_DOUBLE_EQ(secondsAt(sequence, 8.0), 5.0);
        ASSERT_EQ(c.apply(sequence, tempi), noErr);
        EXPECT_DOUBLE_EQ(secondsAt(sequence, 8.0), c.secondsAtBeat8);
    }
}

// Each edit of the tempo events, at its place in a long map and each followed
// by a conversion, touches only its place: no pass over the events or the map
// per edit (a few in all, such as building a tree of the events once), and no
// conversion builds anything (allocates). The answers then agree with a
// direct sum over the set-tempo events the tracks hold.
TEST(TempoEditsCostTheirPlace, EachEditAndTheConversionAfterItTouchOnlyItsPlace) {
    constexpr int kChanges = 4000, kRounds = 100;
    constexpr double kLast = (kChanges - 1) * 0.25; // the tempo track's last change
    constexpr double kMiddle = kChanges * 0.125 + 0.0625;
    const auto deleteFirst = [](const MusicTrack& tempi) {
        MusicEventIterator iterator;
        OSStatus status = NewMusicEventIterator(tempi, &iterator);
        if (status == noErr) status = MusicEventIteratorDeleteEvent(iterator);
        DisposeMusicEventIterator(iterator);
        return status;
    };
    using Edit = std::function<OSStatus(const MusicTrack& tempi, const MusicTrack& music, int round)>;
    const struct {
        const char* edit;
        Edit apply;
    } cases[] = {
        {"delete the first change through an iterator", [&](auto& t, auto&, int) { return deleteFirst(t); }},
        {"move the first change to the middle",
         [](auto& t, auto&, int r) { return MusicTrackMoveEvents(t, r * 0.25, r * 0.25 + 0.125, kMiddle + r * 0.001); }},
        {"clear the first change", [](auto& t, auto&, int r) { return MusicTrackClear(t, r * 0.25, r * 0.25 + 0.125); }},
        {"merge a change of the music track into the middle",
         [](auto& t, auto& m, int r) { return MusicTrackMerge(m, 0.0, 0.125, t, kMiddle + r * 0.001); }},
        {"cut a quarter beat before the last change",
         [](auto& t, auto&, int r) { return MusicTrackCut(t, kLast - 0.25 * (r + 1), kLast - 0.25 * r); }},
        {"copy-insert the first change at the last",
         [](auto& t, auto&, int r) { return MusicTrackCopyInsert(t, 0.0, 0.125, t, kLast + r * 0.125); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        MusicSequence sequence = newSequence(1);
        const MusicTrack tempi = tempoTrackOf(sequence), music = trackAt(sequence, 0);
        for (int i = 0; i < kChanges; ++i) {
            ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempi, i * 0.25, 60.0 + (i % 7) * 10.0), noErr);
            const MIDINoteMessage note{0, std::uint8_t(i % 128), 100, 0, 0.5f};
            ASSERT_EQ(MusicTrackNewMIDINoteEvent(music, i * 0.25, &note), noErr);
        }
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(music, 0.0, 75.0), noErr);
        double seconds = secondsAt(sequence, kLast + 1.0);

        std::size_t touched = 0, allocated = 0;
        for (int round = 0; round < kRounds; ++round) {
            const std::size_t before = MusicTrackEventsTouched();
            ASSERT_EQ(c.apply(tempi, music, round), noErr) << "round " << round;
            test_support::AllocationCounter allocations;
            ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, kLast * 2.0, &seconds), noErr);
            allocated += allocations.count();
            touched += MusicTrackEventsTouched() - before;
        }
        EXPECT_EQ(allocated, 0u) << "a conversion after an edit builds nothing";
        EXPECT_LT(touched, std::size_t(4 * kChanges)) << "events touched over " << kRounds << " edits";

        const auto changes = tempoEventsOf(sequence);
        for (const double beats : {0.0, 30.0, kMiddle, kLast, kLast * 2.0}) {
            SCOPED_TRACE(beats);
            const double expected = directSum(changes, beats);
            EXPECT_NEAR(secondsAt(sequence, beats), expected, 1e-12 * std::max(1.0, expected));
            EXPECT_NEAR(beatsAt(sequence, expected), beats, 1e-12 * std::max(1.0, beats));
        }
    }
}


// A cut or an opening near the front of a long tempo track moves every later
// change by one amount: the map follows for no more than building it again
// costs, on top of moving the events, which a track of notes costs too.
TEST(TempoEditsCostTheirPlace, ShiftingEveryLaterChangeCostsNoMoreThanARebuild) {
    constexpr int kChanges = 10000;
    const struct {
        const char* edit;
        OSStatus (*apply)(const MusicTrack& track);
    } cases[] = {
        {"cut the front", [](const MusicTrack& t) { return MusicTrackCut(t, 0.0, 0.25); }},
        {"copy-insert at the front", [](const MusicTrack& t) { return MusicTrackCopyInsert(t, 0.0, 0.25, t, 0.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        std::size_t touched[2] = {0, 0}; // a track of notes, the tempo track
        for (const bool tempo : {false, true}) {
            MusicSequence sequence = newSequence(1);
            const MusicTrack track = tempo ? tempoTrackOf(sequence) : trackAt(sequence, 0);
            for (int i = 0; i < kChanges; ++i) {
                const MIDINoteMessage note{0, std::uint8_t(i % 128), 100, 0, 0.125f};
                ASSERT_EQ(tempo ? MusicTrackNewExtendedTempoEvent(track, i * 0.25, 60.0 + (i % 7) * 10.0)
                                : MusicTrackNewMIDINoteEvent(track, i * 0.25, &note),
                          noErr);
            }
            secondsAt(sequence, 1.0);
            const std::size_t before = MusicTrackEventsTouched();
            ASSERT_EQ(c.apply(track), noErr);
            const double seconds = secondsAt(sequence, kChanges * 0.25);
            touched[tempo] = MusicTrackEventsTouched() - before;
            EXPECT_NEAR(seconds, directSum(tempoEventsOf(sequence), kChanges * 0.25), 1e-9);
        }
        // A rebuild reads every event of the sequence once.
        EXPECT_LE(touched[1], touched[0] + kChanges) << "notes: " << touched[0];
    }
}

// Random edits of three tracks of tempo changes and notes, many at one beat:
// after each, every track holds what a model of the edits holds, in its order,
// its length is the model's, and conversions both ways agree with a direct sum
// over the model's changes (the tempo track's first, then each track's; at
// one beat the last holds).
TEST(TempoEditsCostTheirPlace, RandomEditsConvertAsADirectSumOverAModelGives) {
    constexpr int kTracks = 3; // the tempo track and two more
    MusicSequence sequence = newSequence(kTracks - 1);
    const auto trackOf = [&](int t) { return t == 0 ? tempoTrackOf(sequence) : trackAt(sequence, UInt32(t - 1)); };
    std::vector<ModelTrack> model(kTracks);
    std::mt19937 random(2024);
    const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    const auto beat = [&] { return pick(48) * 0.25; };
    const auto rangeEnd = [&](double begin) { return begin + pick(9) * 0.25; };
    int made = 0;

    const auto readBack = [](const MusicTrack& track) {
        std::vector<std::tuple<double, double, int, float>> read; // time, bpm, key and velocity, duration
        for (const StoredEvent& e : eventsOf(track)) {
            if (e.type == kMusicEventType_ExtendedTempo) {
                double bpm = 0.0;
                std::memcpy(&bpm, e.bytes.data(), sizeof bpm);
                read.emplace_back(e.time, bpm, 0, 0.0f);
            } else {
                MIDINoteMessage note{};
                std::memcpy(&note, e.bytes.data(), sizeof note);
                read.emplace_back(e.time, 0.0, note.note * 256 + note.velocity, note.duration);
            }
        }
        return read;
    };
    const auto modelled = [](const ModelTrack& track) {
        std::vector<std::tuple<double, double, int, float>> expected;
        for (const ModelEvent& e : track)
            expected.emplace_back(e.time, e.tempo ? e.bpm : 0.0, e.tempo ? 0 : e.key * 256 + e.velocity,
                                  e.tempo ? 0.0f : e.duration);
        return expected;
    };

    for (int step = 0; step < 1000; ++step) {
        const int t = pick(kTracks), other = pick(kTracks);
        const MusicTrack track = trackOf(t);
        ModelTrack& events = model[std::size_t(t)];
        std::string what;
        switch (std::max(0, pick(10) - 2)) {
        case 0:
        case 1: { // add a tempo or a note (four times in ten)
            ModelEvent e{beat(), pick(3) > 0, 0.0, 0, 0, 0.0f};
            ++made;
            if (e.tempo) {
                e.bpm = 30.0 + made * 0.5;
                ASSERT_EQ(MusicTrackNewExtendedTempoEvent(track, e.time, e.bpm), noErr);
            } else {
                e.key = std::uint8_t(made % 128);
                e.velocity = std::uint8_t(1 + made / 128 % 127);
                e.duration = float(pick(12) * 0.25);
                const MIDINoteMessage note{0, e.key, e.velocity, 0, e.duration};
                ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, e.time, &note), noErr);
            }
            modelInsert(events, e);
            what = "add";
            break;
        }
        case 2: { // delete through an iterator
            if (events.empty()) continue;
            const int position = pick(int(events.size()));
            MusicEventIterator iterator;
            ASSERT_EQ(NewMusicEventIterator(track, &iterator), noErr);
            for (int i = 0; i < position; ++i) ASSERT_EQ(MusicEventIteratorNextEvent(iterator), noErr);
            ASSERT_EQ(MusicEventIteratorDeleteEvent(iterator), noErr);
            DisposeMusicEventIterator(iterator);
            events.erase(events.begin() + position);
            what = "delete " + std::to_string(position);
            break;
        }
        case 3: { // clear
            const double begin = beat(), end = pick(8) == 0 ? kInfinity : rangeEnd(begin);
            ASSERT_EQ(MusicTrackClear(track, begin, end), noErr);
            modelErase(events, begin, end);
            what = "clear";
            break;
        }
        case 4: { // cut
            const double begin = beat(), end = rangeEnd(begin);
            ASSERT_EQ(MusicTrackCut(track, begin, end), noErr);
            modelErase(events, begin, end);
            for (ModelEvent& e : events)
                if (e.time >= end) e.time -= end - begin;
            what = "cut";
            break;
        }
        case 5: { // move
            const double begin = beat(), end = rangeEnd(begin), to = beat();
            ASSERT_EQ(MusicTrackMoveEvents(track, begin, end, to), noErr);
            const ModelTrack moved = modelRange(events, begin, end);
            modelErase(events, begin, end);
            for (ModelEvent e : moved) {
                e.time = to + (e.time - begin);
                modelInsert(events, e);
            }
            what = "move";
            break;
        }
        case 6: { // merge from any track, this one too
            const double begin = beat(), end = rangeEnd(begin), at = beat();
            ASSERT_EQ(MusicTrackMerge(trackOf(other), begin, end, track, at), noErr);
            for (ModelEvent e : modelRange(model[std::size_t(other)], begin, end)) {
                e.time = at + (e.time - begin);
                modelInsert(events, e);
            }
            what = "merge";
            break;
        }
        case 7: { // copy-insert from any track, this one too
            const double begin = beat(), end = rangeEnd(begin), at = beat();
            ASSERT_EQ(MusicTrackCopyInsert(trackOf(other), begin, end, track, at), noErr);
            const ModelTrack copied = modelRange(model[std::size_t(other)], begin, end);
            for (ModelEvent& e : events)
                if (e.time >= at) e.time += end - begin;
            for (ModelEvent e : copied) {
                e.time = at + (e.time - begin);
                modelInsert(events, e);
            }
            what = "copy-insert";
            break;
        }
        }
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << what << " in track " << t);

        std::vector<std::pair<double, double>> changes;
        for (int k = 0; k < kTracks; ++k) {
            const ModelTrack& modelTrack = model[std::size_t(k)];
            ASSERT_EQ(readBack(trackOf(k)), modelled(modelTrack)) << "track " << k;
            double length = 0.0, expectedLength = 0.0;
            for (const ModelEvent& e : modelTrack) {
                expectedLength = std::max(expectedLength, e.time + (e.tempo ? 0.0 : double(e.duration)));
                if (e.tempo) changes.emplace_back(e.time, e.bpm);
            }
            ASSERT_EQ(MusicTrackGetLength(trackOf(k), &length), noErr);
            EXPECT_EQ(length, expectedLength) << "track " << k;
        }
        for (const double beats : {0.0, 1.0, beat(), beat() + 0.125, 12.0, 40.0}) {
            SCOPED_TRACE(beats);
            const double expected = directSum(changes, beats);
            EXPECT_NEAR(secondsAt(sequence, beats), expected, 1e-12 * std::max(1.0, expected));
            EXPECT_NEAR(beatsAt(sequence, expected), beats, 1e-12 * std::max(1.0, beats));
        }
    }
}
