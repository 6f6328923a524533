#include "platform/midi/MusicSequence.h"
#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/MusicPlayer.h"
#include "platform/midi/MusicSequenceTesting.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include "platform/foundation/Console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <latch>
#include <limits>
#include <random>
#include <string>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace music_test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

MIDINoteMessage note(std::uint8_t key, float duration = 1.0f) { return {0, key, 100, 0, duration}; }

// A track with one note per given time; the key tells the events apart.
void addNotes(const MusicTrack& track, std::initializer_list<std::pair<double, std::uint8_t>> notes) {
    for (auto [time, key] : notes) {
        const MIDINoteMessage message = note(key, 0.5f);
        ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, time, &message), noErr);
    }
}

// Each event of the track as (time, key): the tests put only notes in.
std::vector<std::pair<double, int>> timesAndKeysOf(const MusicTrack& track) {
    std::vector<std::pair<double, int>> notes;
    for (const StoredEvent& e : eventsOf(track)) notes.emplace_back(e.time, e.bytes[1]);
    return notes;
}

} // namespace

TEST(MusicSequenceHandles, TracksCountIndexAndDisposeShiftLaterIndices) {
    std::vector<MusicTrack> tracks;
    MusicSequence sequence = newSequence(3, &tracks);
    UInt32 count = 99;
    ASSERT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    EXPECT_EQ(count, 3u); // the tempo track is not counted

    for (UInt32 i = 0; i < 3; ++i) {
        EXPECT_TRUE(trackAt(sequence, i) == tracks[i]);
        UInt32 index = 99;
        ASSERT_EQ(MusicSequenceGetTrackIndex(sequence, tracks[i], &index), noErr);
        EXPECT_EQ(index, i);
    }

    ASSERT_EQ(MusicSequenceDisposeTrack(sequence, tracks[0]), noErr);
    UInt32 index = 99;
    ASSERT_EQ(MusicSequenceGetTrackIndex(sequence, tracks[2], &index), noErr);
    EXPECT_EQ(index, 1u);
    MusicTrack out;
    EXPECT_EQ(MusicSequenceGetIndTrack(sequence, 2, &out), kAudioToolboxErr_TrackIndexError);
    EXPECT_FALSE(out); // nothing written on failure
}

TEST(MusicSequenceHandles, StaleForeignNullAndOutlivingHandlesGetStatuses) {
    std::vector<MusicTrack> tracks;
    MusicSequence sequence = newSequence(2, &tracks);
    MusicSequence other = newSequence(1);
    const MusicTrack foreign = trackAt(other, 0);
    ASSERT_EQ(MusicSequenceDisposeTrack(sequence, tracks[0]), noErr);
    const MIDINoteMessage message = note(60);
    UInt32 index = 77;

    struct Case {
        const char* name;
        OSStatus status;
        OSStatus expected;
    };
    const Case cases[] = {
        {"note on a disposed track", MusicTrackNewMIDINoteEvent(tracks[0], 0, &message), kAudioToolboxErr_TrackNotFound},
        {"dispose twice", MusicSequenceDisposeTrack(sequence, tracks[0]), kAudioToolboxErr_TrackNotFound},
        {"index of a foreign track", MusicSequenceGetTrackIndex(sequence, foreign, &index), kAudioToolboxErr_TrackNotFound},
        {"dispose a foreign track", MusicSequenceDisposeTrack(sequence, foreign), kAudioToolboxErr_TrackNotFound},
        {"dispose the tempo track", MusicSequenceDisposeTrack(sequence, tempoTrackOf(sequence)), kAudioToolboxErr_TrackNotFound},
        {"null track", MusicTrackNewMIDINoteEvent(MusicTrack{}, 0, &message), paramErr},
        {"null sequence", MusicSequenceGetTrackCount(MusicSequence{}, &index), paramErr},
        {"null record", MusicTrackNewMIDINoteEvent(tracks[1], 0, nullptr), paramErr},
        {"negative time", MusicTrackNewMIDINoteEvent(tracks[1], -1, &message), paramErr},
        {"infinite time", MusicTrackNewMIDINoteEvent(tracks[1], kInfinity, &message), paramErr},
        {"NaN time", MusicTrackNewMIDINoteEvent(tracks[1], kNaN, &message), paramErr},
        {"room on a disposed track", MusicTrackReserveEvents(tracks[0], 8), kAudioToolboxErr_TrackNotFound},
        {"room on a null track", MusicTrackReserveEvents(MusicTrack{}, 8), paramErr},
        {"room on a live track", MusicTrackReserveEvents(tracks[1], 8), noErr},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.name;
    EXPECT_EQ(index, 77u);
    EXPECT_EQ(MusicEventIteratorLiveCount(), 0u);

    // The sequence lives while any handle holds it; its tracks go with the last one.
    MusicTrack survivor = tracks[1];
    MusicSequence copy = sequence;
    sequence = MusicSequence{};
    EXPECT_EQ(MusicTrackNewMIDINoteEvent(survivor, 0, &message), noErr);
    MusicSequence owner;
    ASSERT_EQ(MusicTrackGetSequence(survivor, &owner), noErr);
    EXPECT_TRUE(owner == copy);
    owner = MusicSequence{};
    ASSERT_EQ(DisposeMusicSequence(copy), noErr);
    EXPECT_EQ(MusicTrackNewMIDINoteEvent(survivor, 0, &message), kAudioToolboxErr_TrackNotFound);
}

TEST(MusicSequenceEvents, EveryKindReadsBackWithExactBytesAndSize) {
    MusicSequence sequence = newSequence(1);
    const MusicTrack track = trackAt(sequence, 0);

    const MIDINoteMessage noteMessage{3, 60, 90, 40, 1.5f};
    const MIDIChannelMessage channel{0xF8, 0, 0, 0}; // any status from 0x80
    Record raw = Record::raw({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Record meta = Record::meta(0x03, {'L', 'e', 'a', 'd'});
    Record user = Record::user({});
    const ParameterEvent parameter{7, 1, 2, 0.25f};
    const AUPresetEvent preset{0, 0, &parameter};
    std::vector<std::uint64_t> extendedStorage(6, 0); // three controls follow pitch and velocity
    auto* extended = reinterpret_cast<ExtendedNoteOnEvent*>(extendedStorage.data());
    *extended = {1, 2, 0.75f, {5, 60.0f, 100.0f, {{9, 0.5f}}}};
    reinterpret_cast<NoteParamsControlValue*>(&extended->extendedParams.mControls[1])[0] = {10, 0.25f};
    reinterpret_cast<NoteParamsControlValue*>(&extended->extendedParams.mControls[1])[1] = {11, 0.125f};

    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 0.0, &noteMessage), noErr);
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, 1.0, &channel), noErr);
    ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(track, 2.0, raw.as<MIDIRawData>()), noErr);
    ASSERT_EQ(MusicTrackNewMetaEvent(track, 3.0, meta.as<MIDIMetaEvent>()), noErr);
    ASSERT_EQ(MusicTrackNewUserEvent(track, 4.0, user.as<MusicEventUserData>()), noErr);
    ASSERT_EQ(MusicTrackNewParameterEvent(track, 5.0, &parameter), noErr);
    ASSERT_EQ(MusicTrackNewAUPresetEvent(track, 6.0, &preset), noErr);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(track, 7.0, 96.5), noErr);
    ASSERT_EQ(MusicTrackNewExtendedNoteEvent(track, 8.0, extended), noErr);
    const std::uint8_t odd[3] = {1, 2, 3};
    for (MusicEventType type : {0u, 2u, 42u}) ASSERT_EQ(MusicTrackNewEventOfType(track, 9.0, type, odd, 3), noErr);

    const auto* extendedBytes = reinterpret_cast<const std::uint8_t*>(extendedStorage.data());
    const std::vector<StoredEvent> expected = {
        {0.0, kMusicEventType_MIDINoteMessage, bytesOf(noteMessage)},
        {1.0, kMusicEventType_MIDIChannelMessage, bytesOf(channel)},
        {2.0, kMusicEventType_MIDIRawData, raw.content()},
        {3.0, kMusicEventType_Meta, meta.content()},
        {4.0, kMusicEventType_User, user.content()},
        {5.0, kMusicEventType_Parameter, bytesOf(parameter)},
        {6.0, kMusicEventType_AUPreset, bytesOf(preset)},
        {7.0, kMusicEventType_ExtendedTempo, bytesOf(ExtendedTempoEvent{96.5})},
        {8.0, kMusicEventType_ExtendedNote, {extendedBytes, extendedBytes + 24 + 3 * 8}},
        {9.0, 0, {1, 2, 3}},
        {9.0, 2, {1, 2, 3}},
        {9.0, 42, {1, 2, 3}},
    };
    EXPECT_EQ(eventsOf(track), expected);
    EXPECT_EQ(raw.content().size(), 4u + 6u);
    EXPECT_EQ(meta.content().size(), 8u + 4u);

    const MIDIChannelMessage dataByte{0x40, 0, 0, 0};
    EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, 0, &dataByte), paramErr);
    EXPECT_EQ(MusicTrackNewExtendedTempoEvent(track, 0, 0.0), paramErr);
    EXPECT_EQ(MusicTrackNewExtendedTempoEvent(track, 0, kNaN), paramErr);
}

TEST(MusicSequenceEvents, TimeOrderKeepsInsertionOrderAtEqualTimes) {
    MusicSequence sequence = newSequence(1);
    const MusicTrack track = trackAt(sequence, 0);
    addNotes(track, {{2.0, 1}, {1.0, 2}, {2.0, 3}, {0.0, 4}, {1.0, 5}, {2.0, 6}});
    EXPECT_EQ(timesAndKeysOf(track), (std::vector<std::pair<double, int>>{{0, 4}, {1, 2}, {1, 5}, {2, 1}, {2, 3}, {2, 6}}));
}

// Events that come out of time order, in batches read between: each read
// finds the track in time order, events of one time in the order they came,
// also against those of their time that a read had already put in place.
TEST(MusicSequenceEvents, EventsOutOfOrderAreInOrderAtEveryRead) {
    MusicSequence sequence = newSequence(1);
    const MusicTrack track = trackAt(sequence, 0);
    std::vector<std::pair<double, int>> arrivals;
    for (int n = 0; n < 3000; ++n) arrivals.emplace_back(double(n % 37) * 0.5, n);
    std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(11));
    // Ascending runs too, which go to the end until one comes before the last.
    std::sort(arrivals.begin() + 1000, arrivals.begin() + 1400);
    std::vector<std::pair<double, int>> added;
    for (std::size_t batch = 0; batch < arrivals.size(); batch += 250) {
        for (std::size_t n = batch; n < batch + 250; ++n) {
            const auto [time, index] = arrivals[n];
            const MIDIChannelMessage message{std::uint8_t(0xB0 | (index >> 14)), std::uint8_t((index >> 7) & 0x7F),
                                             std::uint8_t(index & 0x7F), 0};
            ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, time, &message), noErr);
            added.push_back(arrivals[n]);
        }
        auto expected = added;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<double, int>> read;
        for (const StoredEvent& event : eventsOf(track))
            read.emplace_back(event.time, ((event.bytes[0] & 0x0F) << 14) | (event.bytes[1] << 7) | event.bytes[2]);
        ASSERT_EQ(read, expected) << "after " << added.size() << " events";
    }
}

// Writing a sequence only reads it: two threads may save one at once, also
// while events that came out of time order still wait to be sorted in, or
// while a delete left the track kept as a tree; and a third may meanwhile walk
// the track and ask its length.
TEST(MusicSequenceEvents, ThreeThreadsReadOneSequenceWhileEventsWaitOrAfterADelete) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "after a delete" : "while events wait");
        MusicSequence sequence = newSequence(1);
        const MusicTrack track = trackAt(sequence, 0);
        for (int n = 0; n < 2001; ++n) {
            const MIDIChannelMessage message{0xB0, 7, std::uint8_t(n % 128), 0};
            ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, double((n * 7919) % 2001) / 4.0, &message), noErr);
        }
        if (deleted) {
            MusicEventIterator iterator;
            ASSERT_EQ(NewMusicEventIterator(track, &iterator), noErr);
            ASSERT_EQ(MusicEventIteratorDeleteEvent(iterator), noErr);
            DisposeMusicEventIterator(iterator);
        }

        std::vector<std::uint8_t> saved[2];
        OSStatus status[2] = {-1, -1};
        std::vector<double> walked;
        double length = -1.0;
        std::latch allReady(3);
        const auto save = [&](int reader) {
            allReady.arrive_and_wait();
            status[reader] = MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &saved[reader]);
        };
        const auto walk = [&] {
            allReady.arrive_and_wait();
            walked = timesOf(track);
            EXPECT_EQ(MusicTrackGetLength(track, &length), noErr);
        };
        std::thread first(save, 0), second(save, 1), third(walk);
        first.join();
        second.join();
        third.join();

        EXPECT_EQ(status[0], noErr);
        EXPECT_EQ(status[1], noErr);
        EXPECT_FALSE(saved[0].empty());
        EXPECT_TRUE(saved[0] == saved[1]);
        EXPECT_EQ(walked.size(), deleted ? 2000u : 2001u);
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
        EXPECT_EQ(length, 500.0);
    }
}

namespace {

void appendTime(std::vector<std::uint8_t>& read, double time) {
    std::uint8_t bytes[sizeof time];
    std::memcpy(bytes, &time, sizeof time);
    read.insert(read.end(), bytes, bytes + sizeof time);
}

// The ways a track is read whole: a player's read, an iterator's walk, a
// player's schedule and a save. Each hands back what it read, to compare.
struct WholeRead {
    const char* name;
    std::vector<std::uint8_t> (*read)(const MusicSequence& sequence, const MusicTrack& track);
};
const WholeRead kWholeReads[] = {
    {"MusicTrackReadEvents",
     [](const MusicSequence&, const MusicTrack& track) {
         std::vector<std::uint8_t> read;
         EXPECT_EQ(MusicTrackReadEvents(track, [&](const MusicEventReading& event) {
                       const auto* bytes = static_cast<const std::uint8_t*>(event.data);
                       read.insert(read.end(), bytes, bytes + event.size);
                       appendTime(read, event.time);
                   }),
                   noErr);
         return read;
     }},
    {"an iterator's walk",
     [](const MusicSequence&, const MusicTrack& track) {
         std::vector<std::uint8_t> read;
         for (const StoredEvent& event : eventsOf(track)) {
             read.insert(read.end(), event.bytes.begin(), event.bytes.end());
             appendTime(read, event.time);
         }
         return read;
     }},
    {"a player's schedule",
     [](const MusicSequence& sequence, const MusicTrack&) {
         MusicPlayer player;
         EXPECT_EQ(NewMusicPlayer(&player), noErr);
         EXPECT_EQ(MusicPlayerSetSequence(player, sequence), noErr);
         EXPECT_EQ(MusicPlayerPreroll(player), noErr);
         DisposeMusicPlayer(player);
         return std::vector<std::uint8_t>{};
     }},
    {"a save",
     [](const MusicSequence& sequence, const MusicTrack&) {
         std::vector<std::uint8_t> saved;
         EXPECT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &saved), noErr);
         return saved;
     }},
};

// A sequence read from a file (so that its events know their places) whose
// track was then edited inside, which keeps the track's events in a tree.
MusicSequence editedInside(int events) {
    MusicSequence made = newSequence(1);
    for (int n = 0; n < events; ++n) {
        const MIDINoteMessage message = note(std::uint8_t(n % 100), 0.25f);
        EXPECT_EQ(MusicTrackNewMIDINoteEvent(trackAt(made, 0), n * 0.25, &message), noErr);
        const MIDIChannelMessage control{0xB0, 7, std::uint8_t(n % 128), 0};
        EXPECT_EQ(MusicTrackNewMIDIChannelEvent(trackAt(made, 0), n * 0.25, &control), noErr);
    }
    std::vector<std::uint8_t> file;
    EXPECT_EQ(MusicSequenceFileCreateData(made, kMusicSequenceFile_MIDIType, 0, 0, &file), noErr);
    MusicSequence sequence = newSequence(0);
    EXPECT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0), noErr);
    EXPECT_EQ(MusicTrackClear(trackAt(sequence, 0), events * 0.125, events * 0.125 + 0.25), noErr);
    return sequence;
}

} // namespace

// Reading changes nothing: two and eight threads read one track that was edited
// inside, each way at once and all ways together, and all read the same.
TEST(MusicSequenceReaders, ManyThreadsReadATrackEditedInsideAtOnce) {
    for (const std::size_t threads : {std::size_t(2), std::size_t(8)}) {
        for (std::size_t way = 0; way <= std::size(kWholeReads); ++way) {
            const bool allWays = way == std::size(kWholeReads);
            SCOPED_TRACE(std::to_string(threads) + " threads, " + (allWays ? "every way" : kWholeReads[way].name));
            const MusicSequence sequence = editedInside(2000);
            const MusicTrack track = trackAt(sequence, 0);
            std::vector<std::vector<std::uint8_t>> read(threads);
            std::latch allReady{std::ptrdiff_t(threads)};
            std::vector<std::thread> readers;
            for (std::size_t t = 0; t < threads; ++t)
                readers.emplace_back([&, t] {
                    allReady.arrive_and_wait();
                    read[t] = kWholeReads[allWays ? t % std::size(kWholeReads) : way].read(sequence, track);
                });
            for (std::thread& reader : readers) reader.join();
            for (std::size_t t = 0; t < threads; ++t) {
                const std::size_t readWay = allWays ? t % std::size(kWholeReads) : way;
                EXPECT_EQ(read[t], kWholeReads[readWay].read(sequence, track)) << "reader " << t;
            }
        }
    }
}

// A read leaves the track as the last edit left it: the edit after any read
// costs its place, never a pass over the track.
TEST(MusicSequenceReaders, AnEditAfterEveryKindOfReadCostsItsPlace) {
    constexpr int kEvents = 20000;
    for (const WholeRead& way : kWholeReads) {
        SCOPED_TRACE(way.name);
        const MusicSequence sequence = editedInside(kEvents / 2);
        const MusicTrack track = trackAt(sequence, 0);
        for (int round = 0; round < 3; ++round) {
            way.read(sequence, track);
            const std::size_t before = MusicTrackEventsTouched();
            const MIDIChannelMessage control{0xB1, 10, std::uint8_t(round), 0};
            ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, kEvents * 0.0625 + round, &control), noErr);
            ASSERT_EQ(MusicTrackClear(track, kEvents * 0.03125 + round, kEvents * 0.03125 + round + 0.25), noErr);
            EXPECT_LT(MusicTrackEventsTouched() - before, 64u) << "round " << round;
        }
    }
}

TEST(MusicEventIterators, WalkEndsDeletesAndSurvivesChanges) {
    MusicSequence sequence = newSequence(2);
    const MusicTrack empty = trackAt(sequence, 0);
    const MusicTrack track = trackAt(sequence, 1);
    addNotes(track, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});

    MusicEventIterator it;
    ASSERT_EQ(NewMusicEventIterator(empty, &it), noErr);
    Boolean has = 1, next = 1;
    EXPECT_EQ(MusicEventIteratorHasCurrentEvent(it, &has), noErr);
    EXPECT_EQ(MusicEventIteratorHasNextEvent(it, &next), noErr);
    EXPECT_FALSE(has);
    EXPECT_FALSE(next);
    EXPECT_EQ(MusicEventIteratorNextEvent(it), kAudioToolboxErr_EndOfTrack);
    EXPECT_EQ(MusicEventIteratorGetEventInfo(it, nullptr, nullptr, nullptr, nullptr), kAudioToolboxErr_EndOfTrack);
    EXPECT_EQ(MusicEventIteratorLiveCount(), 1u);
    ASSERT_EQ(DisposeMusicEventIterator(it), noErr);
    EXPECT_EQ(MusicEventIteratorLiveCount(), 0u);
    EXPECT_EQ(MusicEventIteratorNextEvent(it), paramErr);

    ASSERT_EQ(NewMusicEventIterator(track, &it), noErr);
    // Two deletes in a row: each leaves the iterator on the follower.
    ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
    ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
    double time = -1;
    ASSERT_EQ(MusicEventIteratorGetEventInfo(it, &time, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(time, 2.0);
    EXPECT_EQ(MusicEventIteratorHasNextEvent(it, &next), noErr);
    EXPECT_TRUE(next);
    ASSERT_EQ(MusicEventIteratorNextEvent(it), noErr); // onto the last event
    EXPECT_EQ(MusicEventIteratorHasNextEvent(it, &next), noErr);
    EXPECT_FALSE(next);
    ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr); // the last one: past the end
    EXPECT_EQ(MusicEventIteratorHasCurrentEvent(it, &has), noErr);
    EXPECT_FALSE(has);
    EXPECT_EQ(MusicEventIteratorDeleteEvent(it), kAudioToolboxErr_EndOfTrack);
    EXPECT_EQ(timesAndKeysOf(track), (std::vector<std::pair<double, int>>{{2, 3}}));

    // The track shrinks under a second iterator; it stays safe.
    MusicEventIterator other;
    ASSERT_EQ(NewMusicEventIterator(track, &other), noErr);
    ASSERT_EQ(MusicTrackClear(track, 0, kInfinity), noErr);
    EXPECT_EQ(MusicEventIteratorHasCurrentEvent(other, &has), noErr);
    EXPECT_FALSE(has);
    EXPECT_EQ(MusicEventIteratorGetEventInfo(other, &time, nullptr, nullptr, nullptr), kAudioToolboxErr_EndOfTrack);
    ASSERT_EQ(MusicSequenceDisposeTrack(sequence, track), noErr);
    EXPECT_EQ(MusicEventIteratorHasCurrentEvent(other, &has), kAudioToolboxErr_TrackNotFound);
    DisposeMusicEventIterator(other);
    DisposeMusicEventIterator(it);
    EXPECT_EQ(MusicEventIteratorLiveCount(), 0u);
}

TEST(MusicTrackProperties, ValuesSizesAndLength) {
    MusicSequence sequence = newSequence(1);
    const MusicTrack track = trackAt(sequence, 0);

    const MusicTrackLoopInfo loop{2.5, 3};
    const double offset = 0.25;
    const Boolean on = 1;
    const double length = 3.0;
    const SInt16 resolution = 960;
    ASSERT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo, &loop, sizeof loop), noErr);
    ASSERT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_OffsetTime, &offset, sizeof offset), noErr);
    ASSERT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_MuteStatus, &on, sizeof on), noErr);
    ASSERT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_SoloStatus, &on, sizeof on), noErr);
    ASSERT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_AutomatedParameters, &on, sizeof on), noErr);
    ASSERT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, &length, sizeof length), noErr);
    ASSERT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_TimeResolution, &resolution, sizeof resolution), noErr);

    // The loop's fields with zeros between and after them, whatever the padding of `loop` holds.
    std::vector<std::uint8_t> loopBytes(sizeof loop, 0);
    std::memcpy(loopBytes.data() + offsetof(MusicTrackLoopInfo, loopDuration), &loop.loopDuration, sizeof(double));
    std::memcpy(loopBytes.data() + offsetof(MusicTrackLoopInfo, numberOfLoops), &loop.numberOfLoops, sizeof(SInt32));
    struct Case {
        UInt32 property;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {kSequenceTrackProperty_LoopInfo, loopBytes},     {kSequenceTrackProperty_OffsetTime, bytesOf(offset)},
        {kSequenceTrackProperty_MuteStatus, {1}},              {kSequenceTrackProperty_SoloStatus, {1}},
        {kSequenceTrackProperty_AutomatedParameters, {1}},     {kSequenceTrackProperty_TrackLength, bytesOf(length)},
        {kSequenceTrackProperty_TimeResolution, bytesOf(resolution)},
    };
    for (const Case& c : cases) {
        // The size going in is not read (0 is fine); only the property's own bytes are written.
        std::uint8_t buffer[32];
        std::memset(buffer, 0xAB, sizeof buffer);
        UInt32 size = 0;
        ASSERT_EQ(MusicTrackGetProperty(track, c.property, buffer, &size), noErr) << c.property;
        EXPECT_EQ(size, c.expected.size()) << c.property;
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + size), c.expected) << c.property;
        EXPECT_EQ(buffer[size], 0xAB) << c.property;
        const std::uint64_t wide = 0;
        EXPECT_EQ(MusicTrackSetProperty(track, c.property, &wide, UInt32(c.expected.size() + 1)), paramErr) << c.property;
    }
    UInt32 size = 5;
    double value = 0;
    EXPECT_EQ(MusicTrackGetProperty(track, 7, &value, &size), paramErr);
    EXPECT_EQ(size, 5u);
    const double negative = -1.0;
    EXPECT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, &negative, sizeof negative), paramErr);

    // Length: the larger of the set length and the last event's end, durations included.
    addNotes(track, {{1.0, 60}});
    ASSERT_EQ(MusicTrackGetLength(track, &value), noErr);
    EXPECT_EQ(value, 3.0);
    const MIDINoteMessage longNote = note(61, 4.0f);
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 2.0, &longNote), noErr);
    ASSERT_EQ(MusicTrackGetLength(track, &value), noErr);
    EXPECT_EQ(value, 6.0);
    bool muted = false;
    ASSERT_EQ(MusicTrackGetMuted(track, &muted), noErr);
    EXPECT_TRUE(muted);
}

// A track's length asked after each note added, in time order and in reverse,
// and after each removal of the last note: each answer is the latest end of
// the notes then held, and asking neither sorts nor steps over the track (the
// whole run makes a few passes at most: sorting the reversed notes in, and
// building a tree of them for the removals).
TEST(MusicTrackProperties, LengthIsKeptAsEventsComeAndGo) {
    constexpr int kNotes = 3000;
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in time order");
        MusicSequence sequence = newSequence(1);
        const MusicTrack track = trackAt(sequence, 0);
        std::multiset<double> ends;
        const auto lengthAsked = [&] {
            double length = -1.0;
            EXPECT_EQ(MusicTrackGetLength(track, &length), noErr);
            return length;
        };
        const std::size_t before = MusicTrackEventsTouched();
        for (int i = 0; i < kNotes; ++i) {
            const int n = reversed ? kNotes - 1 - i : i;
            const MIDINoteMessage message = note(std::uint8_t(n % 128), float((n * 7919 % 13) * 0.5));
            ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, n * 0.5, &message), noErr);
            ends.insert(n * 0.5 + message.duration);
            ASSERT_EQ(lengthAsked(), *ends.rbegin()) << i;
        }
        for (int n = kNotes - 1; n > 0; --n) {
            ASSERT_EQ(MusicTrackClear(track, n * 0.5, kInfinity), noErr);
            ends.erase(ends.find(n * 0.5 + double((n * 7919 % 13) * 0.5f)));
            ASSERT_EQ(lengthAsked(), *ends.rbegin()) << n;
        }
        EXPECT_LT(MusicTrackEventsTouched() - before, std::size_t(4 * kNotes));
    }
}

TEST(MusicTrackEditing, FiveEditsAgainstHandComputedPositions) {
    using Notes = std::vector<std::pair<double, int>>;
    std::vector<MusicTrack> tracks;
    MusicSequence sequence = newSequence(2, &tracks);
    auto reset = [&] {
        for (const MusicTrack& t : tracks) ASSERT_EQ(MusicTrackClear(t, 0, kInfinity), noErr);
        addNotes(tracks[0], {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
        addNotes(tracks[1], {{0, 10}, {2, 11}, {4, 12}});
    };

    reset();
    ASSERT_EQ(MusicTrackClear(tracks[0], 1, 3), noErr);
    EXPECT_EQ(timesAndKeysOf(tracks[0]), (Notes{{0, 1}, {3, 4}, {4, 5}}));

    reset();
    ASSERT_EQ(MusicTrackCut(tracks[0], 1, 3), noErr);
    EXPECT_EQ(timesAndKeysOf(tracks[0]), (Notes{{0, 1}, {1, 4}, {2, 5}}));

    reset();
    ASSERT_EQ(MusicTrackCut(tracks[0], 2, kInfinity), noErr);
    EXPECT_EQ(timesAndKeysOf(tracks[0]), (Notes{{0, 1}, {1, 2}}));

    reset(); // the range [1, 3) starts at 3.5 afterwards: 2 -> 3.5, 3 -> 4.5
    ASSERT_EQ(MusicTrackMoveEvents(tracks[0], 1, 3, 3.5), noErr);
    EXPECT_EQ(timesAndKeysOf(tracks[0]), (Notes{{0, 1}, {3, 4}, {3.5, 2}, {4, 5}, {4.5, 3}}));

    reset(); // [1, 3) of track 0 to 10 + (t - 1) in track 1
    ASSERT_EQ(MusicTrackMerge(tracks[0], 1, 3, tracks[1], 10), noErr);
    EXPECT_EQ(timesAndKeysOf(tracks[1]), (Notes{{0, 10}, {2, 11}, {4, 12}, {10, 2}, {11, 3}}));
    EXPECT_EQ(timesAndKeysOf(tracks[0]).size(), 5u);

    reset(); // track 1's events at or after 2 move later by 2, then the copy lands at 2 and 3
    ASSERT_EQ(MusicTrackCopyInsert(tracks[0], 1, 3, tracks[1], 2), noErr);
    EXPECT_EQ(timesAndKeysOf(tracks[1]), (Notes{{0, 10}, {2, 2}, {3, 3}, {4, 11}, {6, 12}}));

    reset(); // a track copied into itself reads the range before it moves
    ASSERT_EQ(MusicTrackCopyInsert(tracks[0], 0, 2, tracks[0], 1), noErr);
    EXPECT_EQ(timesAndKeysOf(tracks[0]), (Notes{{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}));

    EXPECT_EQ(MusicTrackClear(tracks[0], 3, 1), paramErr);
    EXPECT_EQ(MusicTrackMoveEvents(tracks[0], 0, 1, -1), paramErr);
    EXPECT_EQ(MusicTrackMerge(tracks[0], 0, 1, MusicTrack{}, 0), paramErr);
}

TEST(MusicSequenceTempo, SecondsAndBeatsThroughTheTempoTrack) {
    MusicSequence sequence = newSequence(0);
    double seconds = 0, beats = 0;
    ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, 4.0, &seconds), noErr);
    EXPECT_DOUBLE_EQ(seconds, 2.0); // 120 bpm before any tempo
    const MusicTrack tempo = tempoTrackOf(sequence);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 2.0, 60.0), noErr);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 6.0, 240.0), noErr);
    // 2 beats at 120 (1 s), 4 at 60 (4 s), 2 at 240 (0.5 s)
    ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, 8.0, &seconds), noErr);
    EXPECT_DOUBLE_EQ(seconds, 5.5);
    ASSERT_EQ(MusicSequenceGetBeatsForSeconds(sequence, 5.5, &beats), noErr);
    EXPECT_DOUBLE_EQ(beats, 8.0);
    ASSERT_EQ(MusicSequenceGetBeatsForSeconds(sequence, 3.0, &beats), noErr);
    EXPECT_DOUBLE_EQ(beats, 4.0);
    EXPECT_EQ(MusicSequenceGetBeatsForSeconds(sequence, kNaN, &beats), paramErr);
}

// Changes added in time order, in any of the tracks, keep the map current as
// they come: converting then builds nothing and only reads.
TEST(MusicSequenceTempo, ChangesInTimeOrderKeepTheMapCurrentAsTheyCome) {
    MusicSequence sequence = newSequence(1);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrackOf(sequence), 0.0, 60.0), noErr);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(trackAt(sequence, 0), 2.0, 240.0), noErr);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrackOf(sequence), 4.0, 120.0), noErr);
    double seconds = -1.0;
    test_support::AllocationCounter allocations;
    ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, 6.0, &seconds), noErr);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_DOUBLE_EQ(seconds, 2.0 + 0.5 + 1.0); // 2 beats at 60, 2 at 240, 2 at 120
}

// Converting times only reads the sequence: two threads may convert at once,
// also right after an edit of its tempo events, which leaves the map to be
// built by the first of them. The map is long, so that both ask while it is
// being built (without its lock the thread sanitizer sees them race).
TEST(MusicSequenceTempo, TwoThreadsConvertAtOnceAfterEachTempoEdit) {
    MusicSequence sequence = newSequence(0);
    const MusicTrack tempo = tempoTrackOf(sequence);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // 120 bpm up to beat `round`, 60 after it, said again at each of 4000 beats up to `round` + 4.
        ASSERT_EQ(MusicTrackClear(tempo, 0.0, kInfinity), noErr);
        for (int i = 0; i < 4000; ++i) ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempo, round + i * 0.001, 60.0), noErr);
        double seconds[2] = {-1.0, -1.0};
        std::latch bothReady(2);
        const auto convert = [&](int reader) {
            bothReady.arrive_and_wait();
            EXPECT_EQ(MusicSequenceGetSecondsForBeats(sequence, 20.0, &seconds[reader]), noErr);
        };
        std::thread first(convert, 0), second(convert, 1);
        first.join();
        second.join();
        EXPECT_DOUBLE_EQ(seconds[0], round / 2.0 + (20 - round));
        EXPECT_DOUBLE_EQ(seconds[1], seconds[0]);
    }
}

// Changes at one beat: the tempo track's come first, then each track's in the
// sequence's order, and the last holds, in whatever order they were added. The
// map after each addition agrees with the one a load of the saved file builds.
TEST(MusicSequenceTempo, ChangesAtOneBeatHoldInTrackOrderWhateverOrderTheyCameIn) {
    struct Change {
        int track; // -1: the tempo track
        double beats, bpm;
    };
    const std::vector<Change> changes{{1, 2.0, 240.0}, {-1, 2.0, 60.0}, {0, 2.0, 30.0}, {-1, 6.0, 120.0},
                                      {-1, 1.0, 90.0}, {1, 6.0, 480.0}, {0, 4.0, 180.0}, {-1, 0.0, 100.0}};
    std::vector<std::size_t> order(changes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 random(7);
    for (int shuffle = 0; shuffle < 20; ++shuffle) {
        SCOPED_TRACE(shuffle);
        std::shuffle(order.begin(), order.end(), random);
        MusicSequence sequence = newSequence(2);
        for (const std::size_t i : order) {
            const Change& c = changes[i];
            const MusicTrack track = c.track < 0 ? tempoTrackOf(sequence) : trackAt(sequence, c.track);
            ASSERT_EQ(MusicTrackNewExtendedTempoEvent(track, c.beats, c.bpm), noErr);
        }
        // 100 bpm to beat 1, 90 to 2, 240 (track 1 over track 0 over the tempo track) to 4, 180 to 6, 480 on.
        double seconds = -1.0;
        ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, 8.0, &seconds), noErr);
        EXPECT_DOUBLE_EQ(seconds, 0.6 + 60.0 / 90.0 + 0.5 + 2.0 / 3.0 + 0.25);

        std::vector<std::uint8_t> saved;
        ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &saved), noErr);
        MusicSequence loaded = newSequence(0);
        ASSERT_EQ(MusicSequenceFileLoadData(loaded, saved, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        for (const double beats : {0.5, 1.5, 2.0, 3.0, 5.0, 7.0}) {
            double ours = -1.0, theirs = -2.0;
            ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, beats, &ours), noErr);
            ASSERT_EQ(MusicSequenceGetSecondsForBeats(loaded, beats, &theirs), noErr);
            EXPECT_NEAR(ours, theirs, 1e-3) << beats;
        }
    }
}

// Tempo changes added out of time order, in the tempo track and a music track,
// each followed by conversions as an editor shows them: every answer is the one
// a direct sum over the changes so far gives, and no conversion builds anything
// (allocates), so an edit costs its place in the map rather than a new map.
TEST(MusicSequenceTempo, ChangesAddedOutOfOrderAreConvertedAtOnceAsADirectSumGives) {
    struct Change {
        int track; // -1: the tempo track
        double beats, bpm;
    };
    std::vector<Change> changes;
    for (int i = 0; i < 64; ++i) changes.push_back({i % 3 == 0 ? 0 : -1, 0.5 * (i / 2), 40.0 + 7.0 * (i % 23)});
    // Seconds at `beats` summed segment by segment from the changes given: 120 bpm
    // up to the first; at one beat the music track's over the tempo track's, else the later.
    const auto directSum = [](std::vector<Change> given, double beats) {
        std::stable_sort(given.begin(), given.end(),
                         [](const Change& a, const Change& b) { return std::tie(a.beats, a.track) < std::tie(b.beats, b.track); });
        double seconds = 0.0, from = 0.0, bpm = 120.0;
        for (const Change& c : given) {
            if (c.beats > beats) break;
            seconds += (c.beats - from) * 60.0 / bpm;
            from = c.beats;
            bpm = c.bpm;
        }
        return seconds + (beats - from) * 60.0 / bpm;
    };
    std::vector<Change> reversed(changes.rbegin(), changes.rend()), shuffled = changes;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    for (const auto& [order, given] : {std::pair{"reversed", reversed}, std::pair{"shuffled", shuffled}}) {
        SCOPED_TRACE(order);
        MusicSequence sequence = newSequence(1);
        std::vector<Change> added;
        for (const Change& c : given) {
            const MusicTrack track = c.track < 0 ? tempoTrackOf(sequence) : trackAt(sequence, c.track);
            ASSERT_EQ(MusicTrackNewExtendedTempoEvent(track, c.beats, c.bpm), noErr);
            added.push_back(c);
            for (const double beats : {0.0, c.beats, c.beats + 0.25, 40.0}) {
                SCOPED_TRACE(testing::Message() << added.size() << " changes, beat " << beats);
                const double expected = directSum(added, beats);
                double seconds = -1.0, back = -1.0;
                test_support::AllocationCounter allocations;
                ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, beats, &seconds), noErr);
                ASSERT_EQ(MusicSequenceGetBeatsForSeconds(sequence, expected, &back), noErr);
                EXPECT_EQ(allocations.count(), 0u);
                EXPECT_NEAR(seconds, expected, 1e-12 * std::max(1.0, expected));
                EXPECT_NEAR(back, beats, 1e-12 * std::max(1.0, beats));
            }
        }
    }
}

TEST(MusicSequenceDiagnostics, ShowPrintsEveryTrackAndInjectedFaultsFireOnce) {
    MusicSequence sequence = newSequence(1);
    addNotes(trackAt(sequence, 0), {{1.5, 60}});
    {
        platform::ScopedConsoleCapture capture;
        CAShow(sequence);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "MusicSequence: 1 tracks");
        EXPECT_NE(lines[2].find("Track 0: 1 events, length 2 beats"), std::string::npos);
        EXPECT_NE(lines[3].find("1.500000  type  6     8 bytes: 00 3C 64 00"), std::string::npos);
    }
    MusicSequenceInjectFault("MusicSequenceNewTrack", kAudioToolboxErr_CannotDoInCurrentContext);
    MusicTrack track;
    EXPECT_EQ(MusicSequenceNewTrack(sequence, &track), kAudioToolboxErr_CannotDoInCurrentContext);
    EXPECT_FALSE(track);
    EXPECT_EQ(MusicSequenceNewTrack(sequence, &track), noErr);
    MusicSequenceClearFaults();
}
