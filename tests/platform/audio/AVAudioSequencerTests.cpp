#include "platform/audio/AVAudioSequencer.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/midi/MusicSequenceFile.h"
#include "tests/support/MIDIFileFixture.h"
#include "tests/support/MidoScript.h"
#include "tests/support/OfflineEngine.h"
#include "tests/support/RecordingInstrument.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace midi_fixture;
using test_support::RecordingInstrument;

namespace {

using Received = RecordingInstrument::Received;


// A conductor track (60 bpm, 3/4, name, copyright) and one track with a
// channel-3 note at beat 0 and a channel-0 note at beat 2, ending at beat 3.
Bytes twoChannelFile() {
    return file({track({tempo(0, 1'000'000),
                        {0, {0xFF, 0x58, 0x04, 3, 2, 24, 8}},
                        {0, {0xFF, 0x03, 0x07, 'F', 'i', 'x', 't', 'u', 'r', 'e'}},
                        {0, {0xFF, 0x02, 0x03, '(', 'c', ')'}}}),
                 track({note(0, 3, 60, 100), note(480, 3, 60, 0), note(960, 0, 64, 90), note(1440, 0, 64, 0)})});
}

class AVAudioSequencerTest : public test_support::ManualClockPlayerTest {
protected:
    test_support::OfflineEngine offline;
    AVAudioSequencer sequencer{offline.engine};
    test_support::TemporaryFolder folder;
};

} // namespace

TEST_F(AVAudioSequencerTest, ChannelsBecomeTracksAndTheFileDescribesItself) {
    ASSERT_TRUE(sequencer.loadFromData(twoChannelFile(), AVMusicSequenceLoadSMF_ChannelsToTracks));
    ASSERT_EQ(sequencer.tracks().size(), 2u) << "channels 0 and 3, no empty tracks";
    for (const auto& t : sequencer.tracks()) {
        EXPECT_DOUBLE_EQ(t->lengthInBeats(), 3.0);
        EXPECT_DOUBLE_EQ(t->lengthInSeconds(), 3.0);  // 60 bpm
    }
    const platform::Value::Dictionary expected{{"title", "Fixture"},
                                               {"copyright", "(c)"},
                                               {"tempo", "60"},
                                               {"time signature", "3/4"},
                                               {"approximate duration in seconds", "3"}};
    EXPECT_EQ(sequencer.userInfo(), expected);

    ASSERT_TRUE(sequencer.loadFromData(twoChannelFile(), AVMusicSequenceLoadSMF_PreserveTracks));
    EXPECT_EQ(sequencer.tracks().size(), 1u) << "the file's note track; its conductor track is the tempo track";
}

TEST_F(AVAudioSequencerTest, RefusedFilesLeaveTheLoadedTracks) {
    ASSERT_TRUE(sequencer.loadFromData(twoChannelFile(), AVMusicSequenceLoadSMF_ChannelsToTracks));
    const auto before = sequencer.tracks();
    platform::ScopedConsoleCapture console;
    std::filesystem::create_directory(folder / "folder.mid");
    write(folder / "garbage.mid", {'M', 'T', 'h', 'd', 0, 0});
    const struct {
        const char* name;
        OSStatus status;
    } cases[] = {{"missing.mid", fnfErr}, {"folder.mid", fnfErr}, {"garbage.mid", kMIDIFileErr_Malformed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSError error;
        EXPECT_FALSE(sequencer.loadFromURL(folder / c.name, AVMusicSequenceLoadSMF_ChannelsToTracks, &error));
        EXPECT_EQ(error.code(), c.status);
        EXPECT_FALSE(error.localizedDescription().empty());
        EXPECT_EQ(sequencer.tracks(), before);
    }
}

TEST_F(AVAudioSequencerTest, TracksSendToTheirUnitsOnTheirSampleAtTheRateAndPlayOnPastTheEnd) {
    NSError error;
    EXPECT_FALSE(sequencer.start(&error));
    EXPECT_EQ(error.code(), kAudioToolboxErr_NoSequence);
    write(folder / "two.mid", twoChannelFile());
    ASSERT_TRUE(sequencer.loadFromURL(folder / "two.mid", AVMusicSequenceLoadSMF_ChannelsToTracks));
    EXPECT_FALSE(sequencer.start(&error)) << "the engine does not run yet";
    EXPECT_EQ(error.code(), kAudioToolboxErr_CannotDoInCurrentContext);

    auto channel0 = RecordingInstrument::node(), channel3 = RecordingInstrument::node();
    sequencer.tracks()[0]->setDestinationAudioUnit(channel0);
    sequencer.tracks()[1]->setDestinationAudioUnit(channel3);
    ASSERT_TRUE(offline.start());
    sequencer.prepareToPlay();
    ASSERT_TRUE(sequencer.start());
    EXPECT_TRUE(sequencer.isPlaying());

    offline.render(1.5);
    EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 1.5);
    sequencer.setRate(2.0f);
    sequencer.setRate(NAN);
    sequencer.setRate(0.0f);
    EXPECT_EQ(sequencer.rate(), 2.0f);
    offline.render(1.0);  // beats 1.5 to 3.5
    EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 3.5);
    EXPECT_DOUBLE_EQ(sequencer.currentPositionInSeconds(), 3.5);
    EXPECT_TRUE(sequencer.isPlaying()) << "past the end of the tracks";

    // Each message at its own sample: the rate halves the time to the second note.
    EXPECT_EQ(*RecordingInstrument::log(channel3), (std::vector<Received>{{0.0, {0x93, 60, 100}}, {1.0, {0x83, 60, 0}}}));
    EXPECT_EQ(*RecordingInstrument::log(channel0), (std::vector<Received>{{1.75, {0x90, 64, 90}}, {2.25, {0x80, 64, 0}}}));

    sequencer.stop();
    offline.render(1.0);
    EXPECT_FALSE(sequencer.isPlaying());
    EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 3.5);
    sequencer.setCurrentPositionInBeats(-2.0);
    EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 0.0);
    sequencer.setCurrentPositionInBeats(INFINITY);
    EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 0.0);
}

TEST_F(AVAudioSequencerTest, StoppingSilencesTheSoundingNotesAtTheNextRenderCycle) {
    ASSERT_TRUE(sequencer.loadFromData(twoChannelFile(), AVMusicSequenceLoadSMF_ChannelsToTracks));
    auto unit = RecordingInstrument::node();
    for (const auto& t : sequencer.tracks()) t->setDestinationAudioUnit(unit);
    ASSERT_TRUE(offline.start());
    ASSERT_TRUE(sequencer.start());
    offline.render(0.5);
    sequencer.stop();
    const auto& log = *RecordingInstrument::log(unit);
    EXPECT_EQ(log.size(), 1u);
    offline.render(0.1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], (Received{0.5, {0x83, 60, 0}}));
}

TEST_F(AVAudioSequencerTest, MovingWhilePlayingReleasesTheNotesAndGoesOnFromThere) {
    ASSERT_TRUE(sequencer.loadFromData(twoChannelFile(), AVMusicSequenceLoadSMF_ChannelsToTracks));
    auto unit = RecordingInstrument::node();
    for (const auto& t : sequencer.tracks()) t->setDestinationAudioUnit(unit);
    ASSERT_TRUE(offline.start());
    ASSERT_TRUE(sequencer.start());
    offline.render(0.5);
    sequencer.setCurrentPositionInBeats(1.5);
    EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 1.5);
    offline.render(1.0);
    EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 2.5);
    EXPECT_EQ(*RecordingInstrument::log(unit), (std::vector<Received>{{0.0, {0x93, 60, 100}},
                                                                     {0.5, {0x83, 60, 0}},
                                                                     {1.0, {0x90, 64, 90}}}));
}

TEST_F(AVAudioSequencerTest, TheTransportOfTheMainThreadMeetsARenderThread) {
    ASSERT_TRUE(sequencer.loadFromData(twoChannelFile(), AVMusicSequenceLoadSMF_ChannelsToTracks));
    auto first = RecordingInstrument::node(), second = RecordingInstrument::node();
    for (const auto& t : sequencer.tracks()) t->setDestinationAudioUnit(first);
    ASSERT_TRUE(offline.start());
    std::atomic<bool> done{false};
    std::thread render([&] {
        platform::RenderThreadScope scope;
        while (!done)
            offline.engine->renderOffline(64, *offline.buffer);
    });
    for (int i = 0; i < 6000; ++i) {
        switch (i % 6) {
        case 0: sequencer.start(); break;
        case 1: sequencer.setRate(i % 12 == 1 ? 2.0f : 1.0f); break;
        case 2: sequencer.setCurrentPositionInBeats(double(i % 3)); break;
        case 3: sequencer.tracks()[0]->setDestinationAudioUnit(i % 12 == 3 ? second : first); break;
        // Never a position from before the move to (i - 2) % 3: the player only goes on from there.
        case 4: EXPECT_GE(sequencer.currentPositionInBeats(), double((i - 2) % 3)); break;
        case 5: sequencer.stop(); break;
        }
    }
    done = true;
    render.join();

    // Afterwards the player plays as ever.
    RecordingInstrument::log(first)->clear();
    sequencer.setRate(1.0f);
    sequencer.setCurrentPositionInBeats(0.0);
    ASSERT_TRUE(sequencer.start());
    offline.render(0.5);
    const auto& log = *RecordingInstrument::log(first);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const Received& r) {
        return r.bytes == std::vector<std::uint8_t>{0x93, 60, 100};
    }));
}

// More notes at once than the player keeps track of: each note it sends it also ends.
// More notes, or more pedals down, than the player's tables hold: what cannot
// be ended or let up is not sent, and everything sent is ended or let up (a
// note at its end, a pedal at the stop).
TEST_F(AVAudioSequencerTest, EveryNoteAndPedalSentIsEndedWhenMoreSoundThanThePlayerHolds) {
    std::vector<Event> notes;
    for (std::uint8_t channel = 0; channel < 5; ++channel)
        for (std::uint8_t key = 0; key < 110; ++key) {
            notes.push_back(note(0, channel, key, 100));
            notes.push_back(note(480, channel, key, 0));
        }
    std::vector<Event> pedals;
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        pedals.push_back({0, {std::uint8_t(0xB0 | channel), 64, 127}});
    struct Case {
        const char* name;
        std::vector<Bytes> tracks;
        std::size_t capacity;
    };
    const Case cases[] = {
        {"notes", {track({}), track(notes)}, 512},
        // 18 tracks of 16 channels: 288 pedals of the tracks' destinations.
        {"pedals", std::vector<Bytes>(19, track(pedals, 480)), 256},
    };
    ASSERT_TRUE(offline.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sequencer.loadFromData(file(c.tracks), AVMusicSequenceLoadSMF_PreserveTracks));
        auto unit = RecordingInstrument::node();
        for (const auto& t : sequencer.tracks()) t->setDestinationAudioUnit(unit);
        sequencer.setCurrentPositionInBeats(0.0);
        ASSERT_TRUE(sequencer.start());
        offline.render(1.5);
        sequencer.stop();
        offline.render(0.1);

        // Per channel and key of a note, or per channel of a pedal: how many are held.
        std::vector<int> held(16 * 129, 0);
        std::size_t started = 0;
        for (const Received& r : *RecordingInstrument::log(unit)) {
            const int kind = r.bytes[0] & 0xF0, channel = r.bytes[0] & 0x0F;
            const bool pedal = kind == 0xB0 && r.bytes[1] == 64;
            int& slot = held[std::size_t(channel * 129 + (pedal ? 128 : r.bytes[1]))];
            if ((kind == 0x90 && r.bytes[2] > 0) || (pedal && r.bytes[2] >= 64)) {
                ++slot;
                ++started;
            } else if (kind == 0x80 || kind == 0x90 || pedal) {
                --slot;
            }
        }
        EXPECT_EQ(started, c.capacity);
        EXPECT_EQ(std::count(held.begin(), held.end(), 0), 16 * 129) << "everything sent ends, no end without its start";
    }
}

// With the tracks kept, a conductor's controllers and system-exclusive messages
// stay in the tempo track and sound through its destination.
TEST_F(AVAudioSequencerTest, TheConductorsMessagesSoundThroughTheTempoTrack) {
    const Bytes song = file({track({tempo(0, 1'000'000), {0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                                    {480, {0xB0, 0x07, 0x5A}}}),
                             track({note(960, 0, 64, 90), note(1440, 0, 64, 0)})});
    ASSERT_TRUE(sequencer.loadFromData(song, AVMusicSequenceLoadSMF_PreserveTracks));
    auto conductor = RecordingInstrument::node(), lead = RecordingInstrument::node();
    sequencer.tempoTrack()->setDestinationAudioUnit(conductor);
    sequencer.tracks()[0]->setDestinationAudioUnit(lead);
    ASSERT_TRUE(offline.start());
    ASSERT_TRUE(sequencer.start());
    offline.render(3.5);
    EXPECT_EQ(*RecordingInstrument::log(conductor),
              (std::vector<Received>{{0.0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, {1.0, {0xB0, 0x07, 0x5A}}}));
    EXPECT_EQ(*RecordingInstrument::log(lead), (std::vector<Received>{{2.0, {0x90, 64, 90}}, {3.0, {0x80, 64, 0}}}));
}

// A file made by mido with its set-tempo events in a music track, in a format 0
// track or in the conductor: the note at beat 4 sounds at 1.5 s wherever they stand.
TEST_F(AVAudioSequencerTest, EverySetTempoOfTheFileTimesTheSchedule) {
    for (const char* place : {"music", "format0", "conductor"}) {
        const auto path = folder / (std::string(place) + ".mid");
        test_support::runMidoScript("tests/platform/midi/tempo_with_mido.py",
                                    std::string("write ") + place + " '" + path.string() + "'");
        for (AVMusicSequenceLoadOptions options :
             {AVMusicSequenceLoadSMF_PreserveTracks, AVMusicSequenceLoadSMF_ChannelsToTracks}) {
            SCOPED_TRACE(std::string(place) + " with option " + std::to_string(options));
            ASSERT_TRUE(sequencer.loadFromURL(path, options));
            auto unit = RecordingInstrument::node();
            sequencer.tempoTrack()->setDestinationAudioUnit(unit);
            for (const auto& t : sequencer.tracks()) t->setDestinationAudioUnit(unit);
            ASSERT_TRUE(offline.start());
            sequencer.setCurrentPositionInBeats(0.0);
            ASSERT_TRUE(sequencer.start());
            offline.render(2.0);
            sequencer.stop();
            const auto& log = *RecordingInstrument::log(unit);
            const auto struck = [&](std::vector<std::uint8_t> bytes) {
                const auto found = std::find_if(log.begin(), log.end(), [&](const Received& r) { return r.bytes == bytes; });
                return found == log.end() ? -1.0 : found->seconds;
            };
            const double start = struck({0x90, 60, 100});  // beat 0
            ASSERT_GE(start, 0.0);
            EXPECT_NEAR(struck({0x90, 64, 90}) - start, 1.5, 1.0 / 48000);
            EXPECT_DOUBLE_EQ(sequencer.currentPositionInSeconds(), 2.0);
            EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 6.0);  // 240 bpm from 1 s
        }
    }
}

// Channel 2 holds the pedal down from beat 0, with a note released under it and
// one still held; channel 0 lets its pedal up at beat 1. Stopping, moving while
// playing and rerouting the track to another unit let up the pedal and end
// every note of the channel that holds it, and only there.
TEST_F(AVAudioSequencerTest, StopMovingAndReroutingLetUpTheSustainPedal) {
    const Bytes song = file({track({}), track({{0, {0xB2, 64, 127}}, note(0, 2, 60, 100), note(240, 2, 60, 0),
                                               note(0, 2, 62, 100), note(1920, 2, 62, 0), {0, {0xB0, 64, 127}},
                                               {480, {0xB0, 64, 0}}, note(0, 0, 50, 100), note(1920, 0, 50, 0)})});
    ASSERT_TRUE(sequencer.loadFromData(song, AVMusicSequenceLoadSMF_PreserveTracks));
    ASSERT_TRUE(offline.start());
    for (const std::string how : {"stop", "move", "reroute"}) {
        SCOPED_TRACE(how);
        auto unit = RecordingInstrument::node();
        sequencer.tracks()[0]->setDestinationAudioUnit(unit);
        sequencer.setCurrentPositionInBeats(0.0);
        ASSERT_TRUE(sequencer.start());
        offline.render(0.75);  // to beat 1.5
        const auto& log = *RecordingInstrument::log(unit);
        const std::size_t before = log.size();
        if (how == "stop")
            sequencer.stop();
        else if (how == "move")
            sequencer.setCurrentPositionInBeats(3.0);
        else
            sequencer.tracks()[0]->setDestinationAudioUnit(RecordingInstrument::node());
        offline.render(0.1);
        std::vector<std::vector<std::uint8_t>> after;
        for (std::size_t i = before; i < log.size(); ++i) {
            EXPECT_DOUBLE_EQ(log[i].seconds, log[before].seconds) << "all at once";
            after.push_back(log[i].bytes);
        }
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, (std::vector<std::vector<std::uint8_t>>{{0x80, 50, 0}, {0x82, 62, 0}, {0xB2, 64, 0}, {0xB2, 123, 0}}));
        sequencer.stop();
        offline.render(0.1);
    }
}

// Six triplet eighths on one key, each ending where the next begins (160 ticks at
// 480 per beat, a third of a beat that no float holds exactly). Read from a file,
// made with float durations, or read from two tracks taking turns into one unit,
// each reaches the unit whole: at each shared instant the key's end goes before
// its new start.
TEST_F(AVAudioSequencerTest, ReStruckNotesEndBeforeTheyStartAgain) {
    std::vector<Event> triplets, turns[2];
    for (std::uint32_t i = 0; i < 6; ++i)
        for (std::vector<Event>* into : {&triplets, &turns[i % 2]}) {
            into->push_back(note(160 * i, 0, 60, 100));
            into->push_back(note(160 * (i + 1), 0, 60, 0));
        }
    ASSERT_TRUE(offline.start());
    for (const std::string made : {"file", "durations", "two tracks"}) {
        SCOPED_TRACE(made);
        if (made == "file") {
            ASSERT_TRUE(sequencer.loadFromData(file({track({}), track(triplets)}), AVMusicSequenceLoadSMF_PreserveTracks));
        } else if (made == "two tracks") {
            ASSERT_TRUE(sequencer.loadFromData(file({track({}), track(turns[0]), track(turns[1])}),
                                               AVMusicSequenceLoadSMF_PreserveTracks));
        } else {
            ASSERT_TRUE(sequencer.loadFromData(file({track({}), track({})}), AVMusicSequenceLoadSMF_PreserveTracks));
            for (int i = 0; i < 6; ++i) {
                const MIDINoteMessage third{0, 60, 100, 0, float(1.0 / 3.0)};
                ASSERT_EQ(MusicTrackNewMIDINoteEvent(sequencer.tracks()[0]->musicTrack(), i / 3.0, &third), noErr);
            }
        }
        auto unit = RecordingInstrument::node();
        for (const auto& t : sequencer.tracks()) t->setDestinationAudioUnit(unit);
        sequencer.prepareToPlay();
        ASSERT_TRUE(sequencer.start());
        offline.render(1.5);
        sequencer.stop();
        const auto& log = *RecordingInstrument::log(unit);
        ASSERT_FALSE(log.empty());
        const double start = log[0].seconds;
        std::vector<Received> expected;
        for (int i = 0; i < 6; ++i) {
            expected.push_back({start + i / 6.0, {0x90, 60, 100}});
            expected.push_back({start + (i + 1) / 6.0, {0x80, 60, 0}});
        }
        EXPECT_EQ(log, expected);
    }
}

// A position in beats stays on its beat through tempo edits: the tempo track
// goes from 60 to 120 bpm after the preparation, after a move or a stop at
// beat 2, or at beat 2 while playing before the player is prepared again; from
// there the note of beat 2 is struck at once and ended half a second later.
TEST_F(AVAudioSequencerTest, APositionInBeatsStaysOnItsBeatThroughTempoEdits) {
    ASSERT_TRUE(offline.start());
    for (const std::string when : {"after preparing", "after moving", "after stopping", "while playing"}) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(sequencer.loadFromData(twoChannelFile(), AVMusicSequenceLoadSMF_PreserveTracks));
        auto unit = RecordingInstrument::node();
        sequencer.tracks()[0]->setDestinationAudioUnit(unit);
        sequencer.prepareToPlay();
        const auto doubleTheTempo = [&] {
            ASSERT_EQ(MusicTrackNewExtendedTempoEvent(sequencer.tempoTrack()->musicTrack(), 0.0, 120.0), noErr);
        };
        if (when == "after preparing") {
            doubleTheTempo();
            sequencer.setCurrentPositionInBeats(2.0);
        } else if (when == "after moving") {
            sequencer.setCurrentPositionInBeats(2.0);
            doubleTheTempo();
        } else {
            ASSERT_TRUE(sequencer.start());
            offline.render(2.0);
            if (when == "after stopping") {
                sequencer.stop();
                offline.render(0.1);
            }
            doubleTheTempo();
            sequencer.prepareToPlay();
        }
        EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 2.0);
        EXPECT_DOUBLE_EQ(sequencer.currentPositionInSeconds(), 1.0) << "at 120 bpm";
        const auto& log = *RecordingInstrument::log(unit);
        const std::size_t before = log.size();
        ASSERT_TRUE(sequencer.start());
        offline.render(0.75);
        EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 3.5);
        const std::vector<Received> played(log.begin() + std::ptrdiff_t(before), log.end());
        const double struck = played.empty() ? -1.0 : played[0].seconds;
        EXPECT_EQ(played, (std::vector<Received>{{struck, {0x90, 64, 90}}, {struck + 0.5, {0x80, 64, 0}}}));
        sequencer.stop();
        offline.render(0.1);
    }
}
