/*
 * Plays short sequences through a MusicPlayer on a hand-moved run loop clock and compares what
 * reaches the destination with results worked out by hand. The fixture joins a three-track
 * sequence to a player, whose destination callback appends each message to `sent`, stamped with
 * the clock. A test adds events, starts the player, advances the main run loop and then reads
 * `sent`, so no test waits in real time. Event times are in beats while recorded times are in
 * seconds: at the default 120 bpm one beat takes half a second.
 */
#include "platform/midi/MusicPlayer.h"
#include "tests/platform/midi/MusicTestSupport.h"

#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

using namespace music_test;

namespace {

struct Sent {
    // The clock's reading on delivery. It runs on through stops, jumps and restarts within a test,
    // so it is not the time since the last start.
    double seconds;
    UInt32 track;
    std::vector<std::uint8_t> bytes;
    // Seconds compare exactly, so lists compared whole need times that binary holds exactly, such
    // as 0.75.
    friend bool operator==(const Sent&, const Sent&) = default;
};

class MusicPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = platform::RunLoop::main().useManualClock();
        sequence = newSequence(3);
        ASSERT_EQ(NewMusicPlayer(&player), noErr);
        ASSERT_EQ(MusicPlayerSetSequence(player, sequence), noErr);
        // The callback captures the fixture, so the player has to be disposed of before the
        // fixture goes; TearDown does that.
        ASSERT_EQ(MusicPlayerSetDestination(player,
                                            [this](const MusicTrack& track, std::span<const std::uint8_t> bytes) {
                                                // Stays 99 when the lookup finds no index, which is
                                                // how messages of the tempo track show up in `sent`.
                                                UInt32 index = 99;
                                                MusicSequenceGetTrackIndex(sequence, track, &index);
                                                // The span only views the bytes, so the record takes
                                                // its own copy.
                                                sent.push_back({clock->now(), index, {bytes.begin(), bytes.end()}});
                                            }),
                  noErr);
    }
    void TearDown() override {
        DisposeMusicPlayer(player);
        // The main run loop is shared with later tests: it is emptied and given back the system
        // clock.
        platform::RunLoop::main().drain();
        platform::RunLoop::main().useSystemClock();
    }

    // Time and duration are in beats. Velocity 100 and release velocity 0 on channel 0 arrive as
    // {0x90, key, 100} and {0x80, key, 0}. A failed ASSERT leaves only this helper, not the
    // calling test.
    void note(UInt32 track, double time, std::uint8_t key, float duration) {
        const MIDINoteMessage message{0, key, 100, 0, duration};
        ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, track), time, &message), noErr);
    }
    bool playing() {
        Boolean value = 2;
        EXPECT_EQ(MusicPlayerIsPlaying(player, &value), noErr);
        return value != 0;
    }
    double beats() {
        double value = -1;
        EXPECT_EQ(MusicPlayerGetTime(player, &value), noErr);
        return value;
    }

    std::shared_ptr<platform::ManualClock> clock;
    MusicSequence sequence;
    MusicPlayer player;
    std::vector<Sent> sent;
};

} // namespace

TEST_F(MusicPlayerTest, EventsArriveAtTheirTimesThroughATempoChangeAndThePlayEndsAtTheEnd) {
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrackOf(sequence), 2.0, 60.0), noErr);
    note(0, 1.0, 60, 0.5f);
    const MIDIChannelMessage control{0xB0, 7, 90, 0};
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(trackAt(sequence, 0), 3.0, &control), noErr);
    // Ends at beat 3, the same instant as track 0's controller; the expected list puts track 0
    // first.
    note(1, 2.0, 64, 1.0f);

    ASSERT_EQ(MusicPlayerPreroll(player), noErr);
    ASSERT_EQ(MusicPlayerStart(player), noErr);
    EXPECT_TRUE(playing());
    platform::RunLoop::main().advance(1.5);
    EXPECT_DOUBLE_EQ(beats(), 2.5); // 2 beats in the first second, then 60 bpm
    // Now at 5 s, long past the last event at 2 s: the player has to stop by itself, as nothing
    // here calls MusicPlayerStop.
    platform::RunLoop::main().advance(3.5);

    // 120 bpm up to beat 2 (1 s), 60 bpm after: beat 3 is at 2 s.
    const std::vector<Sent> expected = {
        {0.5, 0, {0x90, 60, 100}}, {0.75, 0, {0x80, 60, 0}}, {1.0, 1, {0x90, 64, 100}},
        {2.0, 0, {0xB0, 7, 90}},   {2.0, 1, {0x80, 64, 0}},
    };
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(playing());
}

TEST_F(MusicPlayerTest, MuteAndSoloDecideWhichTracksSound) {
    struct Case {
        const char* name;
        std::vector<UInt32> muted, solo;
        std::vector<UInt32> heard;
    };
    const Case cases[] = {
        {"nothing set", {}, {}, {0, 1, 2}},
        {"one muted", {1}, {}, {0, 2}},
        {"one solo", {}, {2}, {2}},
        {"solo beats the others, mute beats solo", {1}, {1, 2}, {2}},
    };
    for (UInt32 t = 0; t < 3; ++t) note(t, 0.0, std::uint8_t(60 + t), 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are written for every track, so no case inherits them from the one before.
        for (UInt32 t = 0; t < 3; ++t) {
            const MusicTrack track = trackAt(sequence, t);
            ASSERT_EQ(MusicTrackSetMuted(track, std::find(c.muted.begin(), c.muted.end(), t) != c.muted.end()), noErr);
            ASSERT_EQ(MusicTrackSetSolo(track, std::find(c.solo.begin(), c.solo.end(), t) != c.solo.end()), noErr);
        }
        sent.clear();
        // The notes are added once and replayed, so each case has to rewind first.
        ASSERT_EQ(MusicPlayerSetTime(player, 0.0), noErr);
        ASSERT_EQ(MusicPlayerStart(player), noErr);
        // One second is two beats, enough for the one-beat notes to end as well.
        platform::RunLoop::main().advance(1.0);
        std::vector<UInt32> heard;
        for (const Sent& s : sent)
            if (s.bytes[0] == 0x90) heard.push_back(s.track);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(sent.size(), 2 * heard.size()); // each heard note also ends
    }
}

TEST_F(MusicPlayerTest, StopAndMovingSilenceSoundingNotesAndRateScalesTime) {
    // Eight beats outlast every advance below, so a note-off can come only from the stop or the
    // jump.
    note(0, 0.0, 60, 8.0f);
    note(1, 1.0, 62, 8.0f);
    ASSERT_EQ(MusicPlayerStart(player), noErr);
    platform::RunLoop::main().advance(1.0);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(MusicPlayerStop(player), noErr);
    EXPECT_FALSE(playing());
    EXPECT_DOUBLE_EQ(beats(), 2.0);
    // The clock has not moved since the stop, so the note-offs were sent within the call itself.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].bytes[0], 0x80);
    EXPECT_EQ(sent[3].bytes[0], 0x80);
    EXPECT_EQ(sent[2].seconds, 1.0);

    // From beat 0 at double speed: the second note starts after a quarter second.
    sent.clear();
    ASSERT_EQ(MusicPlayerSetTime(player, 0.0), noErr);
    ASSERT_EQ(MusicPlayerSetPlayRateScalar(player, 2.0), noErr);
    ASSERT_EQ(MusicPlayerStart(player), noErr);
    // 0.25 s at 2 beats per second and double rate is 1 beat, just where the second note starts.
    platform::RunLoop::main().advance(0.25);
    ASSERT_EQ(sent.size(), 2u);
    // 1.0 s from the first play plus 0.25 s.
    EXPECT_EQ(sent[1].seconds, 1.25);
    ASSERT_EQ(MusicPlayerSetTime(player, 4.0), noErr); // a jump ends what sounds
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_DOUBLE_EQ(beats(), 4.0);
    EXPECT_EQ(MusicPlayerSetPlayRateScalar(player, 0.0), paramErr);
}

TEST_F(MusicPlayerTest, WithoutASequenceThePlayerRefusesToStart) {
    MusicPlayer empty;
    ASSERT_EQ(NewMusicPlayer(&empty), noErr);
    EXPECT_EQ(MusicPlayerStart(empty), kAudioToolboxErr_NoSequence);
    EXPECT_EQ(MusicPlayerPreroll(empty), kAudioToolboxErr_NoSequence);
    // A null handle is a different error from a live player that has no sequence.
    EXPECT_EQ(MusicPlayerStart(MusicPlayer{}), paramErr);
    ASSERT_EQ(DisposeMusicPlayer(empty), noErr);
}

// A file's conductor chunk stays with the tempo track, its system-exclusive
// messages and controllers with it: they sound as before, from the tempo track.
TEST_F(MusicPlayerTest, TheTempoTracksMessagesSoundToo) {
    Record reset = Record::raw({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(tempoTrackOf(sequence), 0.0, reset.as<MIDIRawData>()), noErr);
    const MIDIChannelMessage control{0xB0, 7, 90, 0};
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(tempoTrackOf(sequence), 1.0, &control), noErr);
    note(0, 2.0, 60, 1.0f);
    ASSERT_EQ(MusicPlayerStart(player), noErr);
    platform::RunLoop::main().advance(2.0);
    // Only the message bytes arrive, without the length that precedes them in the stored record.
    const std::vector<Sent> expected = {{0.0, 99, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                                        {0.5, 99, {0xB0, 7, 90}},
                                        {1.0, 0, {0x90, 60, 100}},
                                        {1.5, 0, {0x80, 60, 0}}};
    EXPECT_EQ(sent, expected);
}

// A file may keep its set-tempo events in a music track: they time the play as
// the tempo track's do.
TEST_F(MusicPlayerTest, TempoEventsOfAMusicTrackTimeThePlay) {
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(trackAt(sequence, 2), 2.0, 60.0), noErr);
    note(0, 3.0, 60, 1.0f);
    ASSERT_EQ(MusicPlayerStart(player), noErr);
    platform::RunLoop::main().advance(4.0);
    // Beat 2 falls at 1 s; at 60 bpm beat 3 then comes at 2 s and beat 4 at 3 s.
    const std::vector<Sent> expected = {{2.0, 0, {0x90, 60, 100}}, {3.0, 0, {0x80, 60, 0}}};
    EXPECT_EQ(sent, expected);
    // Four seconds would reach beat 5, but the play ended with the last note at beat 4.
    EXPECT_DOUBLE_EQ(beats(), 4.0);
}

// Triplets on one key with float durations of a third of a beat, which round up
// past the next start: each re-struck note still sounds its whole third.
TEST_F(MusicPlayerTest, ReStruckNotesEndBeforeTheyStartAgain) {
    // A note-off sent after the next note-on of the same key would cut the new note short. Six
    // thirds are 2 beats, or 1 s, so the advance below covers them all.
    for (int i = 0; i < 6; ++i) note(0, i / 3.0, 60, float(1.0 / 3.0));
    ASSERT_EQ(MusicPlayerStart(player), noErr);
    platform::RunLoop::main().advance(1.5);
    // Only bytes and their order are compared, since thirds of a beat have no exact binary value.
    std::vector<std::vector<std::uint8_t>> order;
    for (const Sent& s : sent) order.push_back(s.bytes);
    std::vector<std::vector<std::uint8_t>> expected;
    for (int i = 0; i < 6; ++i) {
        expected.push_back({0x90, 60, 100});
        expected.push_back({0x80, 60, 0});
    }
    EXPECT_EQ(order, expected);
}
