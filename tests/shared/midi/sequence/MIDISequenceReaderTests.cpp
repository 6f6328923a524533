/*
 * Checks how reading a music sequence fills the node tree, the delegate's reports, and the
 * sequence's length, patches and channel assignments. Most tests put raw records on music tracks,
 * run the read, and compare the recorded reports with the nodes the tree holds. Table-driven tests
 * build a new sequence and clear the reports for each case, because a read walks all tracks and
 * reports pile up. Others inject failures into the music calls, or take the tree or the music
 * sequence away, and check what remains and what is printed.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "tests/shared/midi/sequence/MIDISequenceFixture.h"

#include <cstring>
#include <typeinfo>

using namespace sequence_test;
using music_test::tempoTrackOf;

namespace {

class MIDISequenceReader : public SequenceTest {
protected:
    // Sixteen tracks give each channel a track node of its own number. The delegate is set once:
    // the tests call create() again and still expect reports.
    MIDISequenceReader() {
        sequence->create(16);
        sequence->setDelegate(delegate);
    }

    // The size is passed apart from the content, so a record can claim more than it holds. A
    // failed ASSERT leaves just this helper, not the calling test.
    void add(std::int64_t track, double at, MusicEventType type, const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(MusicTrackNewEventOfType(sequence->getTrack(track), at, type, bytes.data(),
                                           static_cast<UInt32>(bytes.size())),
                  noErr);
    }
    // Drains afterwards so that work queued by the read is done before the checks. Printed text
    // stays until lines() is called.
    void read() {
        sequence->musicSequenceToSequenceNode();
        drain();
    }
    // The number is that of a track node, not of the music track an event came from: a channel 9
    // note on music track 2 is found at node(9).
    std::shared_ptr<TrackNode> node(std::uint16_t track) { return sequence->getSequenceNode()->getTrack(track); }
    // The tempo track is added by itself because children() does not include it. Tests use the
    // total to show that an event did not land in a second place as well.
    std::int64_t nodeCount() {
        std::int64_t count = sequence->getSequenceNode()->getTempoTrack()->getEventCount();
        for (const auto& track : sequence->getSequenceNode()->children())
            count += track->getEventCount();
        return count;
    }

    std::shared_ptr<MIDISequence> sequence = MIDISequence::create();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// A length-prefixed record (user data, raw data) or a meta record of `count` bytes 1, 2, 3, ...
std::vector<std::uint8_t> counted(std::size_t count, std::vector<std::uint8_t> header = {}) {
    const auto length = static_cast<std::uint32_t>(count);
    std::vector<std::uint8_t> bytes = header;
    // Leaves four zero bytes after the header for the length, which memcpy then fills in host byte
    // order without needing alignment.
    bytes.resize(header.size() + 4);
    std::memcpy(bytes.data() + header.size(), &length, 4);
    // Values wrap at 256: with a count of 2000 the last byte is 2000 - 7 * 256 = 208.
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i + 1));
    return bytes;
}

// The type and three filler bytes put the length at offset 4 and the payload at offset 8, so a
// record with count 0 is 8 bytes long.
std::vector<std::uint8_t> countedMetaRecord(std::uint8_t type, std::size_t count) {
    return counted(count, {type, 0, 0, 0});
}

} // namespace

TEST_F(MIDISequenceReader, EveryEventTypeBecomesItsNodeInItsTrackNode) {
    struct Case {
        MusicEventType type;
        std::vector<std::uint8_t> bytes;
        const char* report;  // none for the extended note
        std::int64_t trackNode;  // -1: the tempo track node
    };
    const double bpm = 96.0;
    // Channel 9 differs from music track 2, where all the cases put their event, so the node's
    // place shows that the channel decides and not the track.
    const MIDINoteMessage note{9, 60, 100, 0, 0.5f};
    const ParameterEvent parameter{1, 2, 3, 0.5f};
    const AUPresetEvent preset{0, 0, nullptr};
    const ExtendedNoteOnEvent extended{};
    const std::vector<Case> cases{
        {0, {1, 2}, "foundUnknownEvent", 0},
        {1, bytesOf(extended), nullptr, 0},
        {2, {1, 2}, "foundUnknownEvent", 0},
        {3, bytesOf(bpm), "foundTempoEvent", -1},
        {4, counted(3), "foundUserEvent", 0},
        {5, countedMetaRecord(0x58, 4), "foundMetaTimeSignatureEvent", 0},
        {6, bytesOf(note), "foundNoteEvent", 9},
        {7, {0xB9, 7, 100, 0}, "foundControllerEvent", 9},
        {8, counted(3), "foundSysExEvent", 0},
        {9, bytesOf(parameter), "foundParameterEvent", 0},
        {10, bytesOf(preset), "foundAUPresetEvent", 0},
        {42, {1}, "foundUnknownEvent", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Without a new sequence the events of earlier cases would be read again and break the
        // exact counts.
        sequence->create(16);
        delegate->reports.clear();
        add(2, 12.0, c.type, c.bytes);
        read();
        // The length is the event's position: the note's duration of 0.5 does not make it 12.5.
        // The extended note counts as well, although it gets no node.
        EXPECT_EQ(sequence->getLength(), 12.0);
        if (!c.report) {
            EXPECT_EQ(nodeCount(), 0);
            EXPECT_TRUE(delegate->reports.empty());
            continue;
        }
        // Comparing the whole list demands exactly one report, and stopping on failure protects
        // the access to reports[0] below.
        ASSERT_EQ(delegate->names(), std::vector<std::string>{c.report});
        const auto target = c.trackNode < 0 ? sequence->getSequenceNode()->getTempoTrack()
                                            : node(static_cast<std::uint16_t>(c.trackNode));
        ASSERT_EQ(target->getEventCount(), 1);
        // Compares addresses: the delegate must get the very node that the tree holds, not an
        // equal copy.
        EXPECT_EQ(target->events[0], delegate->reports[0].node);
        EXPECT_EQ(target->events[0]->position, 12.0);
        EXPECT_EQ(nodeCount(), 1);
    }
    // Nothing was collected inside the loop, so this covers all the cases: even unknown event
    // types are read without a message.
    EXPECT_TRUE(lines().empty());
}

TEST_F(MIDISequenceReader, NotesAndTemposKeepTheirFields) {
    const MIDINoteMessage note{9, 60, 100, 7, 0.5f};
    add(0, 7.5, kMusicEventType_MIDINoteMessage, bytesOf(note));
    add(0, 1.0, kMusicEventType_ExtendedTempo, bytesOf(96.0));
    // Differs from the 96.0 in the track: the read stores that value in a tempo node and leaves
    // the sequence's current tempo at 111.0.
    sequence->setCurrentTempo(111.0);
    read();
    // at() throws on an empty track node and the cast gives null for another class, so either
    // mistake fails the test instead of reading a wrong object.
    const auto n = std::dynamic_pointer_cast<MidiNoteEvent>(node(9)->events.at(0));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->channel, 9);
    EXPECT_EQ(n->number, 60);
    EXPECT_EQ(n->velocity, 100);
    EXPECT_EQ(n->releaseVelocity, 7);
    EXPECT_EQ(n->duration, 0.5f);
    // The note starts at 7.5 and lasts 0.5, yet the length is 7.5 and not 8.0.
    EXPECT_EQ(sequence->getLength(), 7.5);
    const auto t = std::dynamic_pointer_cast<TempoEvent>(sequence->getSequenceNode()->getTempoTrack()->events.at(0));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->value, 96.0);
    EXPECT_EQ(sequence->getTempo(), 111.0);
    // Music track 0 takes its channel assignment from the note it holds.
    EXPECT_EQ(sequence->getChannelAssignment(0), 9);
}

TEST_F(MIDISequenceReader, MetaTypesPickTheirClassAndTrackNode) {
    struct Case {
        std::uint8_t type;
        const char* report;
        // True if the node goes to the track node with the number of the music track being walked,
        // here 3; false if it goes to track node 0.
        bool walkedTrack;
    };
    const std::vector<Case> cases{
        {0x00, "foundMetaSequenceNumberEvent", false}, {0x01, "foundMetaTextEvent", false},
        {0x02, "foundMetaCopyrightEvent", false},      {0x03, "foundMetaTrackNameEvent", true},
        {0x04, "foundMetaInstrumentNameEvent", true},  {0x05, "foundMetaLyricsEvent", false},
        {0x06, "foundMetaMarkerEvent", false},         {0x07, "foundMetaCuePointEvent", false},
        {0x08, "foundMetaProgramNameEvent", true},     {0x09, "foundMetaDeviceNameEvent", true},
        {0x20, "foundMetaChannelPrefixEvent", true},   {0x21, "foundMetaMidiPortEvent", false},
        {0x2F, "foundMetaEndOfTrackEvent", true},      {0x51, "foundMetaSetTempoEvent", false},
        {0x54, "foundMetaSMTPOffsetEvent", false},     {0x58, "foundMetaTimeSignatureEvent", false},
        {0x59, "foundMetaKeySignatureEvent", false},   {0x7F, "foundMetaSequencerSpecificEvent", false},
        {0x0A, "foundMetaUnknownEvent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        sequence->create(16);
        delegate->reports.clear();
        // Three payload bytes for each type, whatever a file would hold for it: the node must keep
        // the bytes as they are.
        add(3, 4.0, kMusicEventType_Meta, countedMetaRecord(c.type, 3));
        // The tempo track has no track node of its own number: its metas go to track node 0.
        ASSERT_EQ(MusicTrackNewEventOfType(tempoTrackOf(sequence->getMusicSequence()), 5.0, kMusicEventType_Meta,
                                           countedMetaRecord(c.type, 0).data(), 8),
                  noErr);
        read();
        ASSERT_EQ(delegate->names(), (std::vector<std::string>{c.report, c.report}));
        // The tempo track is walked first, so its event at 5.0 is reported before the one at 4.0
        // on track 3. Reports follow the walk, not the time.
        const auto fromTempo = std::static_pointer_cast<MetaEvent>(delegate->reports[0].node);
        const auto fromTrack = std::static_pointer_cast<MetaEvent>(delegate->reports[1].node);
        EXPECT_EQ(fromTrack->type, c.type); // unknown types too, so that they are written back as read
        EXPECT_EQ(fromTrack->data, (std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_EQ(fromTrack->length, 3u);
        EXPECT_EQ(fromTempo->length, 0u);
        // When both events go to track node 0, the walk order makes the tempo track's event the
        // first and this one the last.
        EXPECT_EQ(node(c.walkedTrack ? 3 : 0)->events.back(), fromTrack);
        EXPECT_EQ(node(0)->events.front(), fromTempo);
        const auto printed = lines();
        // The unknown type prints one line for each of its two events. lines() clears, so the next
        // case starts its count at zero.
        EXPECT_EQ(printed.size(), c.type == 0x0A ? 2u : 0u) << ::testing::PrintToString(printed);
    }
}

TEST_F(MIDISequenceReader, ChannelMessagesFillNodesPatchesAndAssignments) {
    struct Case {
        std::vector<std::uint8_t> message;
        const char* report;  // none: skipped
        std::uint16_t trackNode;
    };
    // For the voice messages from 0xA0 up the low four bits pick the track node: 0xA5 goes to 5.
    // System messages go to track node 0, and a note-on or note-off stored as a channel message
    // becomes an unknown event, not a note.
    const std::vector<Case> cases{
        {{0xA5, 60, 0x85}, "foundPolyPressureEvent", 5}, {{0xB9, 7, 100}, "foundControllerEvent", 9},
        {{0xC3, 42, 9}, "foundProgramChangeEvent", 3},   {{0xD1, 40, 0}, "foundChannelPressureEvent", 1},
        {{0xE0, 0x00, 0x40}, "foundPitchBendEvent", 0},  {{0xF1, 5, 0}, "foundSystemTimeCodeEvent", 0},
        {{0xF2, 0x10, 0x20}, "foundSystemSongPositionPointerEvent", 0},
        {{0xF3, 2, 0}, "foundSystemSongSelectEvent", 0}, {{0xF6, 0, 0}, "foundSystemTuneRequestEvent", 0},
        {{0xF8, 0, 0}, "foundSystemClockEvent", 0},      {{0xFA, 0, 0}, "foundSystemStartEvent", 0},
        {{0xFB, 0, 0}, "foundSystemContinueEvent", 0},   {{0xFC, 0, 0}, "foundSystemStopEvent", 0},
        {{0xFE, 0, 0}, "foundSystemActiveSensingEvent", 0}, {{0xFF, 0, 0}, "foundSystemResetEvent", 0},
        {{0x90, 60, 100}, "foundUnknownEvent", 0},       {{0x80, 60, 0}, "foundUnknownEvent", 0},
        // undefined system bytes go back as the escaped bytes they were read from
        {{0xF4, 0, 0}, "foundSysExEvent", 0}, {{0xF5, 0, 0}, "foundSysExEvent", 0},
        {{0xF9, 0, 0}, "foundSysExEvent", 0}, {{0xFD, 0, 0}, "foundSysExEvent", 0},
        {{0xF0, 0, 0}, nullptr, 0}, {{0xF7, 0, 0}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.message[0]));
        sequence->create(16);
        delegate->reports.clear();
        // The fourth byte fills the record up to the size of a MIDIChannelMessage.
        add(0, 1.0, kMusicEventType_MIDIChannelMessage, {c.message[0], c.message[1], c.message[2], 0});
        read();
        if (!c.report) {
            EXPECT_EQ(nodeCount(), 0);
            EXPECT_TRUE(delegate->reports.empty());
            continue;
        }
        ASSERT_EQ(delegate->names(), std::vector<std::string>{c.report});
        EXPECT_EQ(node(c.trackNode)->events.at(0), delegate->reports[0].node);
        // System statuses must leave the assignment alone: 0xF6 may not turn into channel 6.
        const bool voice = c.message[0] >= 0xA0 && c.message[0] < 0xF0;
        EXPECT_EQ(sequence->getChannelAssignment(0), voice ? (c.message[0] & 0x0F) : 0);
    }
    // Two tracks set the program of channel 3, so the later one read must win. Track 1 then moves
    // from channel 3 to channel 0 by its pitch bend, and the system message after it must not make
    // that 2.
    sequence->create(16);
    add(0, 1.0, kMusicEventType_MIDIChannelMessage, {0xC3, 5, 0, 0});
    add(1, 2.0, kMusicEventType_MIDIChannelMessage, {0xC3, 7, 0, 0});
    add(1, 3.0, kMusicEventType_MIDIChannelMessage, {0xE0, 0x12, 0x34, 0});
    add(1, 4.0, kMusicEventType_MIDIChannelMessage, {0xF2, 0x56, 0x78, 0});
    read();
    EXPECT_EQ(sequence->getPatchForChannel(3), 7);
    EXPECT_EQ(sequence->getPatchForChannel(2), 0);
    // Channel 16 lies just past the last one, 15, and answers 0 instead of reading out of range.
    EXPECT_EQ(sequence->getPatchForChannel(16), 0);
    EXPECT_EQ(sequence->getChannelAssignment(0), 3);
    EXPECT_EQ(sequence->getChannelAssignment(1), 0);
    const auto bend = std::dynamic_pointer_cast<MidiPitchBendEvent>(node(0)->events.at(0));
    ASSERT_TRUE(bend);
    EXPECT_EQ(bend->bend->msb, 0x12);
    EXPECT_EQ(bend->bend->lsb, 0x34);
    const auto song = std::dynamic_pointer_cast<SystemSongPositionPointerEvent>(node(0)->events.at(1));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->msb, 0x56);
    EXPECT_EQ(song->lsb, 0x78);
}

TEST_F(MIDISequenceReader, PayloadsReachTheNodeWhole) {
    // Covers an empty payload, a short one, and one whose length does not fit in a byte.
    for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{2000}}) {
        SCOPED_TRACE(count);
        sequence->create(16);
        delegate->reports.clear();
        add(0, 1.0, kMusicEventType_MIDIRawData, counted(count));
        add(0, 2.0, kMusicEventType_User, counted(count));
        add(0, 3.0, kMusicEventType_Meta, countedMetaRecord(0x7F, count));
        read();
        ASSERT_EQ(delegate->reports.size(), 3u);
        for (const auto& report : delegate->reports) {
            // The cast is unchecked and relies on the system exclusive and meta nodes deriving
            // from UserEvent, whose length and data are compared for all three kinds.
            const auto user = std::static_pointer_cast<UserEvent>(report.node);
            EXPECT_EQ(user->length, count);
            ASSERT_EQ(user->data.size(), count);
            // back() on an empty vector is undefined, so count 0 stops at the size check.
            if (count > 0) {
                EXPECT_EQ(user->data.back(), static_cast<std::uint8_t>(count));
            }
        }
    }
    // A record whose length claims more than it holds gives what it holds.
    sequence->create(16);
    auto lying = counted(3);
    // Changes the lowest byte of the length on a little-endian host: the record claims 200 bytes
    // but carries 3.
    lying[0] = 200;
    add(0, 1.0, kMusicEventType_MIDIRawData, lying);
    read();
    const auto sysex = std::static_pointer_cast<SystemExclusiveEvent>(node(0)->events.at(0));
    // The node keeps the claimed length beside the shorter data, so length must not be used as a
    // bound for reading data.
    EXPECT_EQ(sysex->length, 200u);
    EXPECT_EQ(sysex->data, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(MIDISequenceReader, WalksTempoTrackThenTracksInOrderAndWarnsPastTheMaximum) {
    // Four tracks more than the 16 that the sequence keeps channel assignments for.
    sequence->create(20);
    for (std::int64_t i = 0; i < 20; ++i)
        add(i, static_cast<double>(i), kMusicEventType_MIDIChannelMessage,
            {static_cast<std::uint8_t>(0xB0 + i % 16), 1, 2, 0});
    // The tempo is the latest event but is reported first, and its position sets the length.
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrackOf(sequence->getMusicSequence()), 30.0, 90.0), noErr);
    const auto live = MusicEventIteratorLiveCount();
    // Drops what create(20) may have printed, so the warnings counted below come from the read
    // alone.
    forget();
    read();
    // The read must release each iterator it made, so the live count returns to its earlier value.
    EXPECT_EQ(MusicEventIteratorLiveCount(), live);
    ASSERT_EQ(delegate->reports.size(), 21u);
    EXPECT_EQ(delegate->reports[0].name, "foundTempoEvent");
    // Report 0 is the tempo, so report i belongs to music track i - 1, whose event stands at that
    // position. Tracks 16 to 19 are read in spite of the warning.
    for (std::size_t i = 1; i < 21; ++i)
        EXPECT_EQ(delegate->reports[i].node->position, static_cast<double>(i - 1));
    EXPECT_EQ(sequence->getLength(), 30.0);
    const auto printed = lines();
    // Four warnings match the four tracks beyond the maximum: 20 - 16.
    EXPECT_EQ(std::count(printed.begin(), printed.end(),
                         "MIDISequence::Warnung: Die Anzahl der Spuren (20) in der Sequenz ist größer als das Maximum: 16."),
              4);
    EXPECT_EQ(sequence->getChannelAssignment(15), 15);
    // Track 17 holds a message for channel 17 % 16 = 1, so 0 shows that no assignment is kept past
    // track 15.
    EXPECT_EQ(sequence->getChannelAssignment(17), 0);

    // A second reading starts over.
    sequence->create(2);
    read();
    // The first read left 15 here; the second finds no events and must not carry the old value
    // over.
    EXPECT_EQ(sequence->getChannelAssignment(15), 0);
    EXPECT_EQ(nodeCount(), 0);
}

TEST_F(MIDISequenceReader, FailuresEndTheWalkAndSkipEventsOnce) {
    for (int i = 0; i < 3; ++i)
        add(0, static_cast<double>(i), kMusicEventType_MIDIChannelMessage, {0xB0, 1, 2, 0});
    const auto live = MusicEventIteratorLiveCount();
    struct Case {
        const char* function;
        // Reports expected from the three events on the track.
        std::size_t nodes;
    };
    // A failed event info costs one event and the walk goes on, leaving 2 of 3. A failure to test
    // for or move to the next event ends the walk after the first, and without an iterator nothing
    // is read.
    for (const Case c : {Case{"MusicEventIteratorGetEventInfo", 2}, Case{"MusicEventIteratorHasNextEvent", 1},
                         Case{"MusicEventIteratorNextEvent", 1}, Case{"NewMusicEventIterator", 0}}) {
        SCOPED_TRACE(c.function);
        delegate->reports.clear();
        MusicSequenceInjectFault(c.function, kAudioToolboxErr_EndOfTrack);
        // Walks one track directly, without a full read, so nodes of earlier cases may still be in
        // the tree; the checks count the cleared reports instead.
        sequence->iterateEvents(sequence->getTrack(0), 0);
        drain();
        EXPECT_EQ(delegate->reports.size(), c.nodes);
        // Each way of failing must still dispose of the iterator.
        EXPECT_EQ(MusicEventIteratorLiveCount(), live);
        EXPECT_FALSE(lines().empty());
    }
}

TEST_F(MIDISequenceReader, MissingPiecesAreReportedWithoutResettingAnything) {
    add(0, 1.0, kMusicEventType_MIDIChannelMessage, {0xC3, 5, 0, 0});
    read();
    // Set apart from the 1.0 that the read found, so a failing read that reset or recomputed the
    // length would show.
    sequence->setSequenceLength(9.0);
    forget();

    // Holds the tree while the sequence is without it, so the same nodes can be put back and
    // counted later.
    const auto tree = sequence->getSequenceNode();
    sequence->setSequenceNode(nullptr);
    sequence->musicSequenceToSequenceNode();
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDISequence::Fehler: Die Quell Sequenz ist undefiniert."});
    sequence->setSequenceNode(tree);
    const auto music = sequence->getMusicSequence();
    sequence->setMusicSequence(MusicSequence{});
    sequence->musicSequenceToSequenceNode();
    EXPECT_EQ(lines().back(), "MIDISequence::Fehler: Die Sequenz ist undefiniert.");
    // Length, patch and nodes come from before the two failed reads: the check for missing pieces
    // has to come before any resetting.
    EXPECT_EQ(sequence->getLength(), 9.0);
    EXPECT_EQ(sequence->getPatchForChannel(3), 5);
    EXPECT_EQ(nodeCount(), 1);
    // The music sequence must be back before the checks below ask it for tracks.
    sequence->setMusicSequence(music);

    // An undefined track counts as empty, but the call reports it.
    EXPECT_TRUE(sequence->isEmpty(MusicTrack{}));
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDISequence::Fehler: Die Spur ist undefiniert."});
    EXPECT_FALSE(sequence->isEmpty(sequence->getTrack(0)));
    EXPECT_TRUE(sequence->isEmpty(sequence->getTrack(1)));
    MusicSequenceInjectFault("NewMusicEventIterator", kAudioToolboxErr_TrackNotFound);
    // Track 1 is empty, yet without an iterator that cannot be established, so the answer is
    // false: a failure must not pass for an empty track.
    EXPECT_FALSE(sequence->isEmpty(sequence->getTrack(1)));
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(MIDISequenceReader, ReportsArriveDuringTheReadEachWithANodeTheTreeHoldsAlready) {
    // Notes what the tree holds when each report comes, and that no report comes late.
    class Watching : public RecordingDelegate {
    public:
        // Four kinds of report are watched, the ones this test adds events for. Others would be
        // recorded by the base class without a look at the tree.
        void foundNoteEvent(std::shared_ptr<MidiNoteEvent> event) override { watch("foundNoteEvent", event); }
        void foundControllerEvent(std::shared_ptr<MidiControllerEvent> event) override {
            watch("foundControllerEvent", event);
        }
        void foundMetaLyricsEvent(std::shared_ptr<MetaLyricsEvent> event) override {
            watch("foundMetaLyricsEvent", event);
        }
        void foundUserEvent(std::shared_ptr<UserEvent> event) override { watch("foundUserEvent", event); }

        // Weak, so that the delegate does not keep the sequence alive in turn if the sequence
        // holds the delegate.
        std::weak_ptr<MIDISequence> sequence;
        // True just while the read call runs; a report that comes at another time counts as late.
        bool reading = false;
        std::vector<bool> inTreeWhenReported;
        std::size_t late = 0;

    private:
        // Looks for the node at the moment of the report, since a search after the read could not
        // tell whether the node was added before or after it. Only children() is searched, so an
        // event on the tempo track would count as not held.
        void watch(const char* name, const std::shared_ptr<EventNode>& event) {
            reports.push_back({name, event});
            late += reading ? 0 : 1;
            bool held = false;
            for (const auto& track : sequence.lock()->getSequenceNode()->children())
                for (const auto& node : track->events)
                    held = held || node == event;
            inTreeWhenReported.push_back(held);
        }
    };
    const auto watching = std::make_shared<Watching>();
    watching->sequence = sequence;
    sequence->setDelegate(watching);
    const MIDINoteMessage note{3, 60, 100, 0, 0.5f};
    add(3, 0.0, kMusicEventType_MIDINoteMessage, bytesOf(note));
    add(3, 1.0, kMusicEventType_MIDIChannelMessage, {0xB3, 7, 100, 0});
    add(3, 2.0, kMusicEventType_Meta, countedMetaRecord(0x05, 4));
    add(3, 3.0, kMusicEventType_User, counted(2));

    // Calls the sequence itself instead of read(), which would drain the queue while reading is
    // still true and so hide a report that came late.
    watching->reading = true;
    sequence->musicSequenceToSequenceNode();
    watching->reading = false;
    EXPECT_EQ(watching->names(), (std::vector<std::string>{"foundNoteEvent", "foundControllerEvent",
                                                           "foundMetaLyricsEvent", "foundUserEvent"}));
    EXPECT_EQ(watching->inTreeWhenReported, (std::vector<bool>{true, true, true, true}));
    // Runs whatever the read may have queued: a deferred report would now raise late and the
    // number of reports.
    drain();
    EXPECT_EQ(watching->late, 0u);
    EXPECT_EQ(watching->reports.size(), 4u);
}
