// State, channel commands, injected messages and transport of the sequencer.
#include "tests/shared/midi/playback/AUMIDISequencerFixture.h"

#include <cmath>
#include <limits>
#include <numeric>

using namespace sequencer_test;

namespace {

// The order matters, since tests compare the channel filter as a list and not as a set.
std::vector<std::uint8_t> allChannels() {
    std::vector<std::uint8_t> channels(16);
    std::iota(channels.begin(), channels.end(), std::uint8_t(0));
    return channels;
}

// Three controllers at file sample times 0, 24000 and 48000 (beats 0, 1 and 2).
const std::vector<FileEvent> threeEvents{{0, volume(0, 1)}, {480, volume(0, 2)}, {960, volume(0, 3)}};

} // namespace

// Both render calls must cope with a sequencer that has never been loaded: process() returns a
// null list and processInternal() an empty one.
TEST_F(SequencerTest, StartsStoppedAndEmpty) {
    EXPECT_TRUE(sequencer->isEmpty());
    EXPECT_TRUE(sequencer->getEventList().empty());
    EXPECT_EQ(sequencer->getCurrentEvent(), nullptr);
    EXPECT_EQ(sequencer->getCurrentEventIndex(), 0);
    EXPECT_FALSE(sequencer->isPlaying());
    EXPECT_FALSE(sequencer->isLooping());
    EXPECT_TRUE(sequencer->isMultiChannel());
    EXPECT_EQ(sequencer->samplerate, 48000.0);
    EXPECT_EQ(sequencer->channelFilter(), allChannels());
    EXPECT_TRUE(sequencer->statusFilter().empty());
    EXPECT_EQ(sequencer->process(0, 512), nullptr);
    EXPECT_TRUE(sequencer->processInternal(0, 512).empty());
}

// Every setting is first moved away from its default, so the checks can tell what reset() puts
// back from what it keeps.
TEST_F(SequencerTest, ResetClearsPlaybackStateAndKeepsSettings) {
    load(threeEvents);
    sequencer->setIsLooping(true);
    sequencer->setIsMultiChannel(false);
    sequencer->setTempoFactor(2.0);
    sequencer->setRate(3.0);
    sequencer->setSamplerate(44100.0);
    sequencer->setStatusFilter({0xB0});
    sequencer->mute(3);
    sequencer->start(512);
    // Plays until the first wrap, so the loop count is above zero and reset() has something to
    // clear.
    for (std::int64_t time = 512; sequencer->loopCount() == 0; time += 512)
        cycle(time);
    // Delivers what the render calls left on the main run loop first, so that the record added
    // next is the only special event after the reset.
    platform::RunLoop::main().drain();
    sequencer->specialEvents.push_back(std::make_shared<AUMIDIEventEx>(Bytes{0xFD, 3, 0}));
    // Queued but not yet sent; the last check shows that reset() drops it.
    sequencer->sendEvent(0, 0x90, 60, 100);
    const auto sequenceBefore = sequencer->sequence();

    sequencer->reset();

    EXPECT_EQ(sequencer->loopCount(), 0);
    EXPECT_EQ(sequencer->getCurrentEventIndex(), 0);
    EXPECT_TRUE(sequencer->getEventList().empty());
    EXPECT_TRUE(sequencer->isEmpty());
    EXPECT_FALSE(sequencer->isPlaying());
    EXPECT_FALSE(sequencer->isLooping());
    EXPECT_TRUE(sequencer->isMultiChannel());
    EXPECT_EQ(sequencer->getTempoFactor(), 1.0);
    EXPECT_EQ(sequencer->channelFilter(), allChannels());
    // Kept: the rate, the sample rate, the status filter, the special events, the sequence.
    EXPECT_EQ(sequencer->getRate(), 3.0);
    EXPECT_EQ(sequencer->samplerate, 44100.0);
    EXPECT_EQ(sequencer->statusFilter(), Bytes{0xB0});
    EXPECT_EQ(sequencer->specialEvents.size(), 1u);
    // The sequence survives although the event list is empty, so a sequence being present does not
    // mean that there is anything to play.
    EXPECT_EQ(sequencer->sequence(), sequenceBefore);
    // Injected messages not yet sent are dropped.
    EXPECT_TRUE(withoutResets(cycle(100000)).empty());
}

TEST_F(SequencerTest, DumpoutPrintsEveryLoadedEvent) {
    // With nothing loaded only the heading is printed.
    sequencer->dumpout();
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "AUMIDISequencer: The following MIDI data is loaded and scheduled for playing: "});
    load({{0, volume(2, 9)}, {240, {0xC1, 5}}});
    // A line shows the sample time and three bytes in decimal: 178 is 0xB2 and 193 is 0xC1. The
    // program change has one data byte, so its third place shows 0, and tick 240 gives 240 × 50 =
    // 12000.
    sequencer->dumpout();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "AUMIDISequencer: The following MIDI data is loaded and scheduled for playing: ",
                           " - 0 : (178, 7, 9)",
                           " - 12000 : (193, 5, 0)"}));
}

TEST_F(SequencerTest, CurrentEventFollowsTheIndex) {
    load(threeEvents);
    sequencer->seekToEvent(2);
    ASSERT_NE(sequencer->getCurrentEvent(), nullptr);
    EXPECT_EQ(sequencer->getCurrentEvent()->pEvent()->eventSampleTime, 48000);
    sequencer->start(512);
    for (std::int64_t time = 512; sequencer->isPlaying(); time += 512)
        cycle(time);
    // The stop at the end of the file returns the index to the first event, so getCurrentEvent()
    // does not point past the list.
    EXPECT_EQ(sequencer->getCurrentEventIndex(), 0);
    EXPECT_NE(sequencer->getCurrentEvent(), nullptr);
}

// --- Channel commands and injected messages ----------------------------------------------

TEST_F(SequencerTest, ChannelCommandsQueueTheirMessages) {
    struct Case {
        const char* name;
        void (*command)(AUMIDISequencer&);
        std::vector<std::tuple<int, int, int, int>> messages;  // status, data1, data2, length
    };
    // A stop sends its messages by kind, not by channel: 123 for all channels, then 120, then 121
    // and 64 in pairs, then program 0. That makes 16 + 16 + 32 + 16 = 80, the number other tests
    // expect after a start or stop.
    std::vector<std::tuple<int, int, int, int>> stopMessages;
    for (int c = 0; c < 16; ++c) stopMessages.emplace_back(0xB0 + c, 123, 0, 3);
    for (int c = 0; c < 16; ++c) stopMessages.emplace_back(0xB0 + c, 120, 0, 3);
    for (int c = 0; c < 16; ++c) {
        stopMessages.emplace_back(0xB0 + c, 121, 0, 3);
        stopMessages.emplace_back(0xB0 + c, 64, 0, 3);
    }
    for (int c = 0; c < 16; ++c) stopMessages.emplace_back(0xC0 + c, 0, 0, 2);
    std::vector<std::tuple<int, int, int, int>> notesOff;
    for (int c = 0; c < 16; ++c) notesOff.emplace_back(0xB0 + c, 123, 0, 3);
    // Solo silences every channel except its own, so 15 messages are expected and none for channel
    // 7.
    std::vector<std::tuple<int, int, int, int>> soloSeven;
    for (int c = 0; c < 16; ++c)
        if (c != 7) soloSeven.emplace_back(0xB0 + c, 123, 0, 3);

    // Program change and channel pressure are two bytes long. Muting a muted channel sends its
    // message again, unmuting sends none, and channels above 15 are ignored.
    const std::vector<Case> cases{
        {"allNotesOff()", [](AUMIDISequencer& s) { s.allNotesOff(); }, notesOff},
        {"allSoundsOff(3)", [](AUMIDISequencer& s) { s.allSoundsOff(3); }, {{0xB3, 0x78, 0, 3}}},
        {"resetControllers(9)", [](AUMIDISequencer& s) { s.resetControllers(9); }, {{0xB9, 0x79, 0, 3}, {0xB9, 0x40, 0, 3}}},
        {"resetProgram(15)", [](AUMIDISequencer& s) { s.resetProgram(15); }, {{0xCF, 0, 0, 2}}},
        {"channel pressure", [](AUMIDISequencer& s) { s.sendEvent(2, 0xD0, 40, 0); }, {{0xD2, 40, 0, 2}}},
        {"stop()", [](AUMIDISequencer& s) { s.stop(); }, stopMessages},
        {"pause()", [](AUMIDISequencer& s) { s.pause(); }, notesOff},
        {"mute(4)", [](AUMIDISequencer& s) { s.mute(4); }, {{0xB4, 0x7B, 0, 3}}},
        {"mute(4) twice", [](AUMIDISequencer& s) { s.mute(4); s.mute(4); }, {{0xB4, 0x7B, 0, 3}, {0xB4, 0x7B, 0, 3}}},
        {"mute(16), unmute(16), unmute(4)", [](AUMIDISequencer& s) { s.mute(16); s.unmute(16); s.unmute(4); }, {}},
        {"muteAll()", [](AUMIDISequencer& s) { s.muteAll(); }, notesOff},
        {"solo(7)", [](AUMIDISequencer& s) { s.solo(7); }, soloSeven},
        {"channel above 15", [](AUMIDISequencer& s) { s.allNotesOff(16); s.resetControllers(200); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sequencer for each case keeps messages queued by one command out of the next.
        const auto fresh = AUMIDISequencer::create();
        c.command(*fresh);
        // Nothing is loaded or started here, yet the queued messages go out, stamped with the end
        // of the call: 1000 + 256 = 1256.
        const auto outs = outsOf(fresh->process(1000, 256));
        std::vector<std::tuple<int, int, int, int>> messages;
        for (const Out& o : outs) {
            EXPECT_EQ(o.time, 1256);
            EXPECT_EQ(o.cable, 1);
            EXPECT_EQ(o.type, AURenderEventMIDI);
            messages.emplace_back(o.status, o.data1, o.data2, o.length);
        }
        EXPECT_EQ(messages, c.messages);
        // A message leaves the queue when it is sent, so the next call has nothing to return.
        EXPECT_EQ(fresh->process(1256, 256), nullptr);
    }
    platform::RunLoop::main().drain();
}

// The filter lists the channels that play. Muting removes one, unmuting adds one at the end, and
// repeating either changes nothing.
TEST_F(SequencerTest, MuteUnmuteAndSoloEditTheFilter) {
    sequencer->mute(4);
    auto expected = allChannels();
    // Position and channel number agree only while the list is in its first order, so erasing at
    // index 4 removes channel 4.
    expected.erase(expected.begin() + 4);
    EXPECT_EQ(sequencer->channelFilter(), expected);
    sequencer->mute(4);
    EXPECT_EQ(sequencer->channelFilter(), expected);
    sequencer->unmute(4);
    // The channel returns behind 15, not to its old place, so the filter is not sorted after this.
    expected.push_back(4);
    EXPECT_EQ(sequencer->channelFilter(), expected);
    sequencer->unmute(4);
    EXPECT_EQ(sequencer->channelFilter(), expected);
    sequencer->solo(7);
    EXPECT_EQ(sequencer->channelFilter(), Bytes{7});
    sequencer->unmuteAll();
    EXPECT_EQ(sequencer->channelFilter(), allChannels());
    // No channel 16 exists, so a solo of it leaves nothing playing instead of keeping the previous
    // filter.
    sequencer->solo(16);
    EXPECT_TRUE(sequencer->channelFilter().empty());
    sequencer->muteAll();
    EXPECT_TRUE(sequencer->channelFilter().empty());
}

TEST_F(SequencerTest, SetChannelMovesChannelMessagesOnly) {
    // Status bytes 0x90, 0x83, 0xB1, 0xF0 and 0xFD as the render list holds them
    // (the file's note-on becomes a note-on and its note-off).
    load({{0, {0x90, 60, 100}}, {0, {0xB1, 7, 50}}, {0, {0xF0, 0x02, 0x7E, 0xF7}}, {0, {0xFF, 0x01, 0x01, 'x'}},
          {240, {0x83, 61, 0}}, {480, {0x80, 60, 0}}});
    // Reads the list afresh on each call, so the states before and after setChannel() can be
    // compared.
    const auto statuses = [&] {
        Bytes out;
        for (const auto& record : sequencer->getEventList())
            out.push_back(record->data()[0]);
        return out;
    };
    const Bytes before = statuses();
    sequencer->setChannel(5);
    Bytes expected;
    // Only status bytes 0x80 to 0xEF carry a channel in their low four bits: 0x83 becomes 0x85 and
    // 0xB1 becomes 0xB5. Changing 0xF0 or 0xFD the same way would make a different message of
    // them.
    for (const std::uint8_t status : before)
        expected.push_back(status >= 0x80 && status < 0xF0 ? std::uint8_t((status & 0xF0) | 5) : status);
    EXPECT_EQ(statuses(), expected);
    // Confirms that the list did hold a system exclusive and a meta record; without them the check
    // for unchanged bytes would prove nothing.
    EXPECT_NE(std::find(before.begin(), before.end(), 0xF0), before.end());
    EXPECT_NE(std::find(before.begin(), before.end(), 0xFD), before.end());
    EXPECT_EQ(sequencer->currentChannel, 5);

    // A refused channel changes neither the events nor currentChannel, and prints one error.
    sequencer->setChannel(16);
    EXPECT_EQ(statuses(), expected);
    EXPECT_EQ(sequencer->currentChannel, 5);
    EXPECT_EQ(lines(), std::vector<std::string>{"AUMIDISequencer::ERROR: The channel is invalid."});
}

// Accepted messages hold one to three bytes and go out in the order they were sent, without a file
// and without playback.
TEST_F(SequencerTest, InjectedMessagesGoOutAfterTheCycle) {
    sequencer->sendEvent(3, 0x90, 60, 100);
    sequencer->sendEvent(Bytes{0xF8});
    sequencer->sendEvent(Bytes{1, 2, 3, 4});
    sequencer->sendEvent(Bytes{});
    // Both are stamped 2000 + 128 = 2128. The single byte 0xF8 goes out as a system exclusive
    // event on cable 0, while the channel message uses cable 1.
    EXPECT_EQ(cycle(2000, 128),
              (std::vector<Out>{{2128, AURenderEventMIDI, 3, 1, 0x93, 60, 100},
                                {2128, AURenderEventMIDISysEx, 1, 0, 0xF8, 0, 0}}));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "AUMIDISequencer::ERROR: An injected message must hold one to three bytes, not 4.",
                           "AUMIDISequencer::ERROR: An injected message must hold one to three bytes, not 0."}));
    // Injections do not reposition: nothing makes the next call release notes.
    EXPECT_FALSE(sequencer->isSeeking());
}

// A full queue turns away the newest messages and counts them; those already waiting are all sent.
TEST_F(SequencerTest, AFullInjectionQueueRefusesAndCounts) {
    for (std::size_t i = 0; i < AUMIDISequencer::INJECTEDEVENTS + 5; ++i)
        sequencer->sendEvent(0, 0xB0, 1, std::uint8_t(i & 0x7F));
    EXPECT_EQ(sequencer->refusedInjections(), 5u);
    EXPECT_EQ(cycle(0).size(), AUMIDISequencer::INJECTEDEVENTS);
    // The call above emptied the queue, so there is room for new messages.
    sequencer->sendEvent(0, 0xB0, 1, 0);
    EXPECT_EQ(cycle(512).size(), 1u);
}

// --- Transport, positions and tempo ------------------------------------------------------------

TEST_F(SequencerTest, SeekTable) {
    load(threeEvents);
    struct Case {
        double fraction;
        std::int64_t position;
        std::int64_t index;
        const char* line;
    };
    // The fraction is limited to 0 to 1 and multiplied by the length of 48000, so 7.0 lands on
    // 48000, and 0.5000001 gives 24000.0048, cut to 24000. The printed line shows the value as it
    // was passed.
    const std::vector<Case> cases{
        {0.5, 24000, 1, "AUMIDISequencer::seek(0.5)"},
        {0.5000001, 24000, 1, "AUMIDISequencer::seek(0.5000001)"},
        {-3.0, 0, 0, "AUMIDISequencer::seek(-3.0)"},
        {7.0, 48000, 2, "AUMIDISequencer::seek(7.0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        sequencer->seekToPosition(c.fraction);
        EXPECT_EQ(sequencer->getCurrentPositionInSamples(), c.position);
        EXPECT_EQ(sequencer->getCurrentEventIndex(), c.index);
        EXPECT_TRUE(sequencer->isSeeking());
        EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    }
    sequencer->seekToEvent(2);
    EXPECT_EQ(sequencer->getCurrentEventIndex(), 2);
    EXPECT_EQ(sequencer->getCurrentPositionInSamples(), 48000);
    // An index outside 0 to 2 ends at the first event and still counts as a seek. The call to
    // cycle() clears the seeking flag first, so the flag checked afterwards comes from the outside
    // index.
    for (const std::int64_t outside : {3, -1}) {
        sequencer->seekToEvent(0);
        cycle(0);
        sequencer->seekToEvent(outside);
        EXPECT_TRUE(sequencer->isSeeking());
        EXPECT_EQ(sequencer->getCurrentEventIndex(), 0);
        EXPECT_EQ(sequencer->getCurrentPositionInSamples(), 0);
    }
    // A NaN or an infinity is refused and not limited, so the index stays at 1 and the seeking
    // flag stays clear.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        sequencer->seekToEvent(1);
        cycle(0);
        sequencer->seekToPosition(bad);
        EXPECT_FALSE(sequencer->isSeeking());
        EXPECT_EQ(sequencer->getCurrentEventIndex(), 1);
        EXPECT_EQ(lines().back(), "AUMIDISequencer::ERROR: The seek position is not a finite number.");
    }
}

TEST_F(SequencerTest, PositionsAndProgress) {
    // The duration is 0 while nothing is loaded; dividing a position of 0 by it would give NaN,
    // but the progress has to be 0.0.
    EXPECT_EQ(sequencer->getProgress(), 0.0);
    EXPECT_EQ(sequencer->getDurationInSamples(), 0);
    EXPECT_EQ(sequencer->getDurationInBeats(), 0.0);
    load(threeEvents);
    EXPECT_EQ(sequencer->getDurationInSamples(), 48000);
    // The 48000 samples are divided by 24000 per beat for 2 beats, and by the sample rate of 48000
    // for 1 second.
    EXPECT_EQ(sequencer->getDurationInBeats(), 2.0);
    EXPECT_EQ(sequencer->getDurationInSeconds(), 1.0);
    // Events at 0 and 24000 out of the way, then a tempo-1 walk of 12000 frames to 36000.
    sequencer->seekToEvent(1);
    sequencer->start(0);
    // Needed again, because start() rewinds to the beginning.
    sequencer->seekToEvent(1);
    // From 24000 it takes exactly 25 calls of 480 frames to reach 36000; calls of 512 would step
    // over it. The first call is at 512 because one at the start time of 0 would not be served.
    for (std::int64_t time = 512; sequencer->getCurrentPositionInSamples() < 36000; time += 480)
        cycle(time, 480);
    EXPECT_EQ(sequencer->getCurrentPositionInSamples(), 36000);
    // 36000 of 48000 samples is 0.75 of the file, which is 1.5 of its 2 beats and 0.75 of its 1
    // second.
    EXPECT_DOUBLE_EQ(sequencer->getProgress(), 0.75);
    EXPECT_DOUBLE_EQ(sequencer->getCurrentPositionInBeats(), 0.75 * 2.0);
    EXPECT_DOUBLE_EQ(sequencer->getPositionInSeconds(), 0.75);
}

TEST_F(SequencerTest, SpeedFactorsAreClampedAndNonFiniteValuesRefused) {
    struct Case {
        double value;
        double kept;
    };
    // Both setters limit their value to 0.1 to 10, so even a negative number becomes 0.1.
    for (const Case& c : std::vector<Case>{{0.05, 0.1}, {25.0, 10.0}, {2.0, 2.0}, {-1.0, 0.1}}) {
        SCOPED_TRACE(c.value);
        sequencer->setTempoFactor(c.value);
        sequencer->setRate(c.value);
        EXPECT_EQ(sequencer->getTempoFactor(), c.kept);
        EXPECT_EQ(sequencer->getRate(), c.kept);
    }
    // Two different values inside the limits, so a refused call that reset, limited or mixed up
    // the two factors would be noticed.
    sequencer->setTempoFactor(3.0);
    sequencer->setRate(4.0);
    sequencer->setTempoFactor(std::nan(""));
    sequencer->setRate(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(sequencer->getTempoFactor(), 3.0);
    EXPECT_EQ(sequencer->getRate(), 4.0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"AUMIDISequencer::ERROR: The tempo factor nan is not a number.",
                                                 "AUMIDISequencer::ERROR: The rate -inf is not a number."}));
}

TEST_F(SequencerTest, StartPrintsAndRewinds) {
    load(threeEvents);
    sequencer->start(1000);
    // start() runs a stop and a seek to 0 before it begins, and the lines show that order.
    EXPECT_EQ(lines(), (std::vector<std::string>{"AUMIDISequencer::stop()", "AUMIDISequencer::seek(0.0)",
                                                 "AUMIDISequencer::start() at 1000"}));
    EXPECT_TRUE(sequencer->isPlaying());
    EXPECT_EQ(sequencer->sequencerStartTime(), 1000);
    EXPECT_EQ(sequencer->currentSampleTime(), 1000);
    EXPECT_EQ(sequencer->getCurrentPositionInSamples(), 0);
    EXPECT_EQ(sequencer->getCurrentEventIndex(), 0);
    EXPECT_EQ(sequencer->loopCount(), 0);
    const auto outs = cycle(1000, 256);
    // The difference is the number of resets, all from the stop inside start().
    EXPECT_EQ(outs.size() - withoutResets(outs).size(), 80u);

    // Without events start() goes through the same steps and prints the same lines, but then
    // reports an error and does not play.
    const auto empty = AUMIDISequencer::create();
    empty->start(5);
    EXPECT_FALSE(empty->isPlaying());
    EXPECT_EQ(lines(), (std::vector<std::string>{"AUMIDISequencer::stop()", "AUMIDISequencer::seek(0.0)",
                                                 "AUMIDISequencer::start() at 5",
                                                 "AUMIDISequencer::ERROR: There is no MIDI data available for playing."}));
}

// Continuing moves the start time forward by the length of the pause, so position and index go on
// where they were.
TEST_F(SequencerTest, PauseAndContinueShiftTheStart) {
    load(threeEvents);
    sequencer->start(0);
    for (std::int64_t time = 512; time < 10000; time += 512)
        cycle(time);
    // Makes 10000 the time of the last call before the pause, which the expected shift is measured
    // from.
    cycle(10000);
    const auto startBefore = sequencer->sequencerStartTime();
    const auto positionBefore = sequencer->getCurrentPositionInSamples();
    const auto indexBefore = sequencer->getCurrentEventIndex();
    sequencer->pause();
    EXPECT_FALSE(sequencer->isPlaying());
    const auto paused = cycle(10512);
    EXPECT_EQ(paused.size(), 16u);  // one All Notes Off per channel, no file event
    // Render calls go on during the pause. The last one before _continue() is at 14000, so the
    // start moves by 14000 - 10000 = 4000.
    cycle(14000);
    sequencer->_continue();
    EXPECT_EQ(sequencer->sequencerStartTime(), startBefore + 4000);
    EXPECT_EQ(sequencer->getCurrentPositionInSamples(), positionBefore);
    EXPECT_EQ(sequencer->getCurrentEventIndex(), indexBefore);
    EXPECT_TRUE(sequencer->isPlaying());

    // After a stop, continue plays from the start of the file.
    sequencer->stop();
    // A stop rewinds, unlike a pause, so the same call now begins with the first event, whose
    // value is 1.
    sequencer->_continue();
    const auto outs = withoutResets(cycle(20000));
    ASSERT_FALSE(outs.empty());
    EXPECT_EQ(outs.front().data2, 1);
}
