// The render cycle, driven call by call and checked against a model of its timeline.
#include "tests/shared/midi/playback/AUMIDISequencerFixture.h"

#include <cmath>
#include <map>

using namespace sequencer_test;

namespace {

constexpr std::int64_t FRAMESPERTICK = 50;  // 24000 samples per beat at 48 kHz, 480 ticks per beat

// Forty controllers on channel 0 at irregular ticks, each value its own index.
std::vector<FileEvent> irregularEvents() {
    std::vector<FileEvent> events;
    std::uint32_t tick = 0;
    for (int i = 0; i < 40; ++i) {
        events.push_back({tick, volume(0, i)});
        // Steps lie between 1 and 53 ticks, so the ticks rise strictly and no two events share
        // one: the first are 0, 1, 39 and 61. The values stop at 39 and fit a MIDI data byte.
        tick += std::uint32_t(1 + (i * 37) % 53);
    }
    return events;
}

} // namespace

// Runs the same file at the tempos 1, 2 and 0.3 and compares each event's call and output time
// with a separate calculation. The tempo factor and the rate multiply into one tempo.
TEST_F(SequencerTest, PlaysEveryEventOnceAtItsTimeForEachTempo) {
    const auto events = irregularEvents();
    struct Case {
        double factor;
        double rate;
    };
    for (const Case& c : std::vector<Case>{{1.0, 1.0}, {2.0, 1.0}, {0.5, 0.6}}) {
        const double tempo = c.factor * c.rate;
        SCOPED_TRACE(tempo);
        load(events);
        sequencer->setTempoFactor(c.factor);
        sequencer->setRate(c.rate);
        const std::int64_t start = 512;
        const std::int32_t frames = 512;
        // The model: cycle k starts at start + k * frames and covers sequence time
        // up to (k + 1) * advance, the advance being frames × tempo truncated.
        const auto advance = std::int64_t(double(frames) * tempo);
        // Pins the model's own numbers: at tempo 0.3 the advance is 512 × 0.3 = 153.6, cut to 153.
        // The lost fraction makes playback slightly slower than the exact tempo.
        EXPECT_EQ(advance, tempo == 1.0 ? 512 : tempo == 2.0 ? 1024 : 153);

        sequencer->start(start);
        std::map<int, Out> played;  // by value, which is the event's index
        // Remembers which call delivered each event, since a right time in the wrong call would
        // still be an error.
        std::map<int, std::int64_t> cycleOf;
        // The bound on k ends the loop even if playback never stops; the count of played events
        // then decides the test.
        for (std::int64_t k = 0; sequencer->isPlaying() && k < 10000; ++k) {
            for (const Out& o : withoutResets(cycle(start + k * frames, frames))) {
                EXPECT_FALSE(played.count(o.data2)) << "event " << o.data2 << " twice";
                played[o.data2] = o;
                cycleOf[o.data2] = k;
            }
        }
        ASSERT_EQ(played.size(), events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            SCOPED_TRACE(i);
            const std::int64_t t = sequencer->getEventList()[i]->pEvent()->eventSampleTime;
            EXPECT_NEAR(double(t), double(events[i].tick * FRAMESPERTICK), 1.0);
            // Rounds t / advance up and takes one off, because a window includes its end but not
            // its start. With an advance of 512, t = 512 gives 1023 / 512 - 1 = 0 and t = 513
            // gives 1024 / 512 - 1 = 1. Time 0 has no window before it and belongs to call 0.
            const std::int64_t k = t == 0 ? 0 : (t + advance - 1) / advance - 1;
            const Out& o = played[int(i)];
            EXPECT_EQ(cycleOf[int(i)], k);
            const std::int64_t cycleTime = start + k * frames;
            // Sequence time within the call is divided by the tempo to get output frames. At tempo
            // 2 the event at tick 39 has t = 1950 and k = 1, so it is due at 1024 + (1950 - 1024)
            // / 2 = 1487.
            const double exact = double(cycleTime) + double(t - k * advance) / tempo;
            EXPECT_LE(std::abs(double(o.time) - exact), 1.0);
            EXPECT_GE(o.time, cycleTime);
            // The upper bound is inclusive, since an event on the end of a window is stamped with
            // the first frame after the call.
            EXPECT_LE(o.time, cycleTime + frames);
            EXPECT_EQ(o.cable, 1);
        }
        EXPECT_EQ(delegate.stops, 1);
        // The delegate lives through all three tempos, so its count starts again for each.
        delegate.stops = 0;
    }
}

// Events at samples 0, 500, 550 and 2000 are played in calls of 500 frames, which puts one exactly
// on the edge between two windows.
TEST_F(SequencerTest, WindowEdgesAndTheStrictSuspendTime) {
    // 500 frames per call: an event at 500 is due in the first served call, at its end.
    load({{0, volume(0, 0)}, {10, volume(0, 1)}, {11, volume(0, 2)}, {40, volume(0, 3)}});
    sequencer->start(0);
    EXPECT_TRUE(withoutResets(cycle(0, 500)).empty());  // suspendTime 0 is not below time 0
    EXPECT_EQ(sequencer->getCurrentPositionInSamples(), 0);
    // The fields are time, type, length, cable, status and the two data bytes; 8 is the value of
    // AURenderEventMIDI. The event at 500 leaves with this call at 500 + 500 = 1000, and so must
    // not come again in the next.
    EXPECT_EQ(withoutResets(cycle(500, 500)), (std::vector<Out>{{500, 8, 3, 1, 0xB0, 7, 0}, {1000, 8, 3, 1, 0xB0, 7, 1}}));
    EXPECT_EQ(sequencer->getCurrentPositionInSamples(), 500);
    // This call begins at position 500, so the event at 550 is stamped 1000 + 50.
    EXPECT_EQ(withoutResets(cycle(1000, 500)), (std::vector<Out>{{1050, 8, 3, 1, 0xB0, 7, 2}}));
}

// A stop must end the sounding notes at the first frame of the next call, ahead of the channel
// resets that go out at its end.
TEST_F(SequencerTest, StopReleasesSoundingNotesBeforeTheResets) {
    // The note-offs lie at tick 4800, sample 240000, so both notes are still sounding when the
    // stop comes. The controller is no note and must cause no release.
    load({{0, {0x92, 60, 100}}, {0, {0x95, 64, 90}}, {0, volume(1, 5)}, {4800, {0x82, 60, 0}}, {4800, {0x85, 64, 0}}});
    sequencer->start(512);
    ASSERT_EQ(withoutResets(cycle(512)).size(), 3u);
    sequencer->stop();
    const auto outs = cycle(1024, 256);
    // Two releases and 80 resets. The resets are 16 each of controllers 123 and 120, 32 for the
    // pairs of 121 and 64, and 16 program changes.
    ASSERT_EQ(outs.size(), 82u);
    // A release is a note-on with velocity 0, stamped with the call's first frame, 1024. The
    // resets follow at 1024 + 256 = 1280.
    EXPECT_EQ(outs[0], (Out{1024, 8, 3, 1, 0x92, 60, 0}));
    EXPECT_EQ(outs[1], (Out{1024, 8, 3, 1, 0x95, 64, 0}));
    for (std::size_t i = 2; i < outs.size(); ++i)
        EXPECT_EQ(outs[i].time, 1280);
    EXPECT_EQ(outs[2].status, 0xB0);
    EXPECT_EQ(outs[2].data1, 123);
    // Neither the releases nor the resets are repeated in the following call.
    EXPECT_TRUE(withoutResets(cycle(1280)).empty());
}

// A seek or a pause releases the notes of both channels, a mute only those of its own channel, and
// an injected controller none.
TEST_F(SequencerTest, ReleasesFollowSeeksPausesAndMutedChannelsOnly) {
    const std::vector<FileEvent> notes{{0, {0x91, 60, 100}}, {0, {0x92, 62, 100}}, {4800, {0x81, 60, 0}},
                                       {4800, {0x82, 62, 0}}};
    struct Case {
        const char* name;
        void (*action)(AUMIDISequencer&);
        std::vector<Out> releases;
    };
    const std::vector<Case> cases{
        {"seek", [](AUMIDISequencer& s) { s.seekToPosition(0.0); },
         {{1024, 8, 3, 1, 0x91, 60, 0}, {1024, 8, 3, 1, 0x92, 62, 0}}},
        {"pause", [](AUMIDISequencer& s) { s.pause(); }, {{1024, 8, 3, 1, 0x91, 60, 0}, {1024, 8, 3, 1, 0x92, 62, 0}}},
        {"mute 1", [](AUMIDISequencer& s) { s.mute(1); }, {{1024, 8, 3, 1, 0x91, 60, 0}}},
        {"an injection", [](AUMIDISequencer& s) { s.sendEvent(2, 0xB0, 1, 64); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(notes);
        // Undoes the mute of channel 1 from the case before; otherwise only one of the two notes
        // would sound in the next case.
        sequencer->unmuteAll();
        sequencer->start(512);
        ASSERT_EQ(withoutResets(cycle(512)).size(), 2u);
        c.action(*sequencer);
        std::vector<Out> releases;
        // Keeps only note-ons with velocity 0. The All Notes Off messages that pause and mute
        // queue, and the injected controller, have status 0xB0 and fall out here.
        for (const Out& o : cycle(1024))
            if ((o.status & 0xF0) == 0x90 && o.data2 == 0)
                releases.push_back(o);
        EXPECT_EQ(releases, c.releases);
    }
}

TEST_F(SequencerTest, LoopsReportEachWrapAndRestartAtTheNextCall) {
    load({{0, volume(0, 0)}, {20, volume(0, 1)}, {40, volume(0, 2)}});  // 0, 1000, 2000
    sequencer->setIsLooping(true);
    sequencer->start(512);
    std::vector<std::int64_t> reported;
    std::vector<int> values;
    std::int64_t time = 512;
    // A pass takes four calls, as the windows end at 512, 1024, 1536 and 2048 and the last event
    // lies at 2000. The rest of the wrapping call stays silent instead of holding the start of the
    // new pass.
    while (delegate.loops < 3) {
        const int before = delegate.loops;
        for (const Out& o : withoutResets(cycle(time)))
            values.push_back(o.data2);
        if (delegate.loops != before) {
            reported.push_back(delegate.lastLoopCount);
            // The new pass begins with the next call's first frame.
            time += 512;
            const auto next = withoutResets(cycle(time));
            ASSERT_FALSE(next.empty());
            // The first event of the pass carries the time of the call itself, so a pass starts on
            // a call boundary and not at the exact end of the one before.
            EXPECT_EQ(next.front(), (Out{time, 8, 3, 1, 0xB0, 7, 0}));
            for (const Out& o : next)
                values.push_back(o.data2);
        }
        time += 512;
    }
    EXPECT_EQ(reported, (std::vector<std::int64_t>{1, 2, 3}));
    // Values 1 and 2 come once in each of three passes. Value 0 is not counted, because the extra
    // call after the third wrap has already begun a fourth pass and played it again.
    EXPECT_EQ(std::count(values.begin(), values.end(), 2), 3);
    EXPECT_EQ(std::count(values.begin(), values.end(), 1), 3);
    EXPECT_EQ(delegate.stops, 0);
    EXPECT_TRUE(sequencer->isPlaying());
}

// The status filter names the kinds to leave out, while the channel filter names the channels that
// play. Here 0xB0 drops the controllers and the mute drops the note on channel 3.
TEST_F(SequencerTest, FiltersSkipEventsAndTheWalkGoesOn) {
    load({{0, volume(3, 1)}, {0, volume(4, 2)}, {1, {0x93, 60, 9}}, {2, {0xE4, 0, 64}}, {3, volume(5, 3)}});
    sequencer->mute(3);
    sequencer->setStatusFilter({0xB0});
    sequencer->start(512);
    // Only the pitch bend passes both filters. It sits at tick 2, sample 100, and goes out at 512
    // + 100 = 612.
    EXPECT_EQ(withoutResets(cycle(512)), (std::vector<Out>{{612, 8, 3, 1, 0xE4, 0, 64}}));
    EXPECT_EQ(delegate.stops, 1);  // the filtered last event still ends the pass
}

// The end of a pass depends on reaching the last record, whether or not it produces output. If
// skipped records did not count, playback would never stop.
TEST_F(SequencerTest, AFilteredOrMetaLastEventEndsThePass) {
    for (const bool meta : {false, true}) {
        SCOPED_TRACE(meta);
        delegate.stops = 0;
        load({{0, volume(0, 1)}, {960, meta ? Bytes{0xFF, 0x06, 0x01, 'E'} : volume(6, 2)}});
        sequencer->mute(6);
        sequencer->start(512);
        // The last event at tick 960 is sample 48000, reached in the 94th call of 512 frames. The
        // limit of 200 calls ends the loop if the stop never comes.
        for (std::int64_t time = 512; time < 512 * 200 && sequencer->isPlaying(); time += 512)
            cycle(time);
        EXPECT_FALSE(sequencer->isPlaying());
        EXPECT_EQ(delegate.stops, 1);
        // Lifts the mute again before the round that ends with a meta record.
        sequencer->unmute(6);
    }
}

// Meta records never reach the render output. They are delivered through the main run loop into
// specialEvents, once per pass.
TEST_F(SequencerTest, MetaRecordsGoToSpecialEventsWithTheirRenderTime) {
    load({{0, volume(0, 1)}, {20, {0xFF, 0x01, 0x03, 'a', 'b', 'c'}}, {40, volume(0, 2)}});
    sequencer->setIsLooping(true);
    sequencer->start(512);
    std::vector<Out> outs;
    std::int64_t time = 512;
    for (; delegate.loops < 2; time += 512)
        for (const Out& o : cycle(time))
            outs.push_back(o);
    for (const Out& o : outs)
        EXPECT_NE(o.status, 0xFD);
    // The records arrive only when the main run loop runs, so specialEvents must not be read
    // before this.
    platform::RunLoop::main().drain();
    const auto& kept = sequencer->specialEvents;
    ASSERT_EQ(kept.size(), 2u);  // once per pass
    // The file's bytes 0xFF, type, length 3 and text become 0xFD, type, 0 and text.
    EXPECT_EQ(kept[0]->array(), (Bytes{0xFD, 0x01, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(kept[0]->meta, 0x01);
    EXPECT_EQ(kept[0]->pEvent()->eventSampleTime, 1024 + (1000 - 512));  // second call, from position 512
    // The listed record must still hold its file time of 1000. Writing the render time into it
    // would move the event in the next pass.
    const auto listed = sequencer->getEventList();
    const auto meta = std::find_if(listed.begin(), listed.end(), [](const auto& r) { return r->data()[0] == 0xFD; });
    ASSERT_NE(meta, listed.end());
    EXPECT_EQ((*meta)->pEvent()->eventSampleTime, 1000);
}

// Two passes deliver 600 meta records, more than the list keeps, so the oldest have to give way.
TEST_F(SequencerTest, SpecialEventsKeepTheLatestOnes) {
    std::vector<FileEvent> events;
    for (std::uint32_t i = 0; i < 300; ++i)
        events.push_back({i, {0xFF, 0x01, 0x01, std::uint8_t('a' + i % 26)}});
    events.push_back({400, volume(0, 1)});
    load(events);
    sequencer->setIsLooping(true);
    sequencer->start(512);
    for (std::int64_t time = 512; delegate.loops < 2; time += 512)
        cycle(time);
    platform::RunLoop::main().drain();
    ASSERT_EQ(sequencer->specialEvents.size(), AUMIDIMonitor::MAXEVENTS);
    // The newest record comes from i = 299, and 299 % 26 = 13 makes its letter 'n'. The text
    // begins at index 3, after the status, the type and the zero.
    EXPECT_EQ(sequencer->specialEvents.back()->data()[3], 'a' + 299 % 26);
}

// processInternal() stamps each event with the start time plus its file time, and goes on into the
// next pass without waiting for another call. Muted channels are skipped here as well.
TEST_F(SequencerTest, ProcessInternalStampsAbsoluteTimesAndWraps) {
    load({{0, volume(0, 1)}, {0, {0xF0, 0x01, 0xF7}}, {120, volume(2, 2)}, {240, volume(0, 3)}});
    sequencer->mute(2);
    sequencer->setIsLooping(true);
    sequencer->start(1000);
    std::vector<Out> outs;
    // The calls begin at 0, before the start at 1000, so the first ones may return nothing. Two
    // wraps end the loop.
    for (std::int64_t time = 0; delegate.loops < 2; time += 512)
        for (const AUMIDIEvent& e : sequencer->processInternal(time, 512))
            outs.push_back(outOf(e));
    // Pass one from 1000; pass two from 1000 + 12000, the time of the last event.
    std::vector<std::pair<std::int64_t, int>> stamps;
    for (const Out& o : outs)
        stamps.emplace_back(o.time, o.status);
    // The event at tick 240 is 12000 samples, so it ends pass one at 13000, where pass two begins
    // with its controller and its 0xF0 message. That makes three events at one time; the muted one
    // at 6000 is absent.
    EXPECT_EQ(stamps, (std::vector<std::pair<std::int64_t, int>>{
                          {1000, 0xB0}, {1000, 0xF0}, {13000, 0xB0}, {13000, 0xB0}, {13000, 0xF0}, {25000, 0xB0}}));
    // The injected resets of the start wait for process().
    EXPECT_GE(cycle(40000).size(), 80u);
}

// A call that meets its limit leaves the rest for the next call and loses nothing. All 600 events
// lie at sample 0, so both calls find them due.
TEST_F(SequencerTest, ProcessInternalHandsOutAtMostMaxEventsPerCall) {
    std::vector<FileEvent> events;
    for (int i = 0; i < 600; ++i)
        events.push_back({0, volume(i % 16, i % 128)});
    events.push_back({480, volume(0, 1)});
    load(events);
    sequencer->start(0);
    EXPECT_EQ(sequencer->processInternal(0, 512).size(), AUMIDIMonitor::MAXEVENTS);
    EXPECT_EQ(sequencer->processInternal(512, 512).size(), 600 - AUMIDIMonitor::MAXEVENTS);
    // Index 600 is the event at tick 480, so the walk has passed the crowd and stands before the
    // last event.
    EXPECT_EQ(sequencer->getCurrentEventIndex(), 600);
}
