// A music sequence read into the node tree and written back from it keeps
// every event; what the tree shows is what the music sequence took.

#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "tests/shared/midi/sequence/MIDISequenceFixture.h"

#include <cstring>
#include <limits>

using namespace sequence_test;
using music_test::eventsOf;
using music_test::Record;
using music_test::StoredEvent;

namespace {

class MIDISequenceTreeRoundTrip : public SequenceTest {
protected:
    // The member sequence is initialised before this body runs, although it is declared further
    // down. Two tracks give the trips a second, empty track beside the one being tested.
    MIDISequenceTreeRoundTrip() { sequence->create(2); }

    // Reads the music sequence into the tree, then writes the tree back.
    void throughTheTree() {
        // The order matters: the tree has to take in the music first, because writing an outdated
        // tree back would replace events that were put straight into the tracks.
        sequence->musicSequenceToSequenceNode();
        sequence->sequenceNodeToMusicSequence();
        forget();
    }

    std::shared_ptr<MIDISequence> sequence = MIDISequence::create();
};

// Builds a meta event larger than the declared struct, whose data member is the start of a
// variable-length tail. Sizes and positions come from offsetof, and the length is copied in the
// machine's own byte order, as the struct holds it. The letters cycle from a to z, so a cut or
// misplaced payload differs in the comparison.
Record longMeta(std::uint8_t type, std::size_t count) {
    std::vector<std::uint8_t> bytes(offsetof(MIDIMetaEvent, data) + count);
    bytes[0] = type;
    const auto length = static_cast<std::uint32_t>(count);
    std::memcpy(bytes.data() + offsetof(MIDIMetaEvent, dataLength), &length, sizeof length);
    for (std::size_t i = 0; i < count; ++i)
        bytes[offsetof(MIDIMetaEvent, data) + i] = static_cast<std::uint8_t>('a' + i % 26);
    return Record::fromBytes(bytes);
}

} // namespace

TEST_F(MIDISequenceTreeRoundTrip, MetaTypesPayloadsAndSystemExclusivePacketsComeBackWhole) {
    const MusicTrack track = sequence->getTrack(0);
    Record unknown = Record::meta(0x60, {1, 2, 3}), text = longMeta(0x01, 1500), specific = longMeta(0x7F, 2000);
    // One SysEx message split over packets: a start without 0xF7, an empty packet, and an end
    // without 0xF0. The trip must not add, join or drop framing.
    Record first = Record::raw({0xF0, 0x43, 0x12}), empty = Record::raw({}), last = Record::raw({0x00, 0xF7});
    ASSERT_EQ(MusicTrackNewMetaEvent(track, 0.0, unknown.as<MIDIMetaEvent>()), noErr);
    ASSERT_EQ(MusicTrackNewMetaEvent(track, 0.5, text.as<MIDIMetaEvent>()), noErr);
    ASSERT_EQ(MusicTrackNewMetaEvent(track, 0.5, specific.as<MIDIMetaEvent>()), noErr);
    ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(track, 1.0, first.as<MIDIRawData>()), noErr);
    ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(track, 1.25, empty.as<MIDIRawData>()), noErr);
    ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(track, 1.5, last.as<MIDIRawData>()), noErr);
    // Three notes on one key: the first sounds from 2.0 to 4.0, the second from 2.5 to 3.0 inside
    // it, the third has no duration. Rebuilding durations by pairing note-ons with note-offs of
    // the same key would mix them up.
    const MIDINoteMessage longer{0, 60, 100, 0, 2.0f}, inner{0, 60, 90, 0, 0.5f}, zero{0, 60, 80, 0, 0.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 2.0, &longer), noErr);
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 2.5, &inner), noErr);
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 3.0, &zero), noErr);
    const auto before = eventsOf(track);

    throughTheTree();
    EXPECT_EQ(eventsOf(track), before);
    EXPECT_EQ(sequence->refusedWrites(), 0u);
}

TEST_F(MIDISequenceTreeRoundTrip, AWriteTheSequenceRefusesLeavesNoNode) {
    sequence->createNoteEvent(1.0, 0, 60, 0, 0, 1.0f);   // velocity 0 reads as a note-off
    sequence->createNoteEvent(1.0, 0, 200, 90, 0, 1.0f); // no key above 127
    sequence->createNoteEvent(2.0, 0, 62, 90, 0, 1.0f);
    forget();
    const auto notes = sequence->getSequenceNode()->getTrack(0)->getNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->number, 62);
    // Music and tree agree: the two refused notes are in neither, and they are counted instead.
    EXPECT_EQ(eventsOf(sequence->getTrack(0)).size(), 1u);
    EXPECT_EQ(sequence->refusedWrites(), 2u);
}

TEST_F(MIDISequenceTreeRoundTrip, TrackNodesGoToTheirOwnTracksBeyond256AndMissingOnesAreMade) {
    // A node's channel wraps at 256, so node 259 has channel 3 (259 - 256). If write-back picked
    // the track by channel, that empty node would clear the note on track 3.
    sequence->create(300);
    sequence->createNoteEvent(1.0, 3, 60, 90, 0, 1.0f);
    forget();
    sequence->sequenceNodeToMusicSequence();
    forget();
    EXPECT_EQ(eventsOf(sequence->getTrack(3)).size(), 1u); // not cleared by track node 259
    EXPECT_EQ(sequence->getNumberOfTracks(), 300);

    // A tree with more music than the music sequence has tracks: the tracks are made.
    MusicSequence fewer;
    // The replacement has one track while the tree's note sits on node 3, so write-back has to
    // create tracks before it can place it.
    ASSERT_EQ(NewMusicSequence(&fewer), noErr);
    MusicTrack only;
    ASSERT_EQ(MusicSequenceNewTrack(fewer, &only), noErr);
    sequence->setMusicSequence(fewer);
    sequence->sequenceNodeToMusicSequence();
    forget();
    EXPECT_EQ(eventsOf(sequence->getTrack(3)).size(), 1u);
    EXPECT_EQ(sequence->refusedWrites(), 0u);
}

TEST_F(MIDISequenceTreeRoundTrip, ARenderListOfHugeTimesSaturatesAndKeepsTheNoteOffLast) {
    const auto track = sequence->getSequenceNode()->getTrack(0);
    // Added to the tree alone, since the render list is made from nodes. Taken as beats at the
    // default tempo of 120, 1e17 is 5e16 seconds or 2.4e21 samples at 48000 Hz, far above the
    // 64-bit maximum of about 9.2e18.
    track->addEvent(std::make_shared<MidiNoteEvent>(1e17, 3e38f, 0, 60, 100, 0));
    forget();
    const auto list = sequence->nodesToAUMIDIEvent(48000.0, 0);
    forget();
    ASSERT_GE(list.size(), 2u);
    // Counted from the end, as other events may come first. The note-off must follow its note-on
    // even when huge times leave nothing to sort by.
    EXPECT_EQ(list[list.size() - 2]->array(), (std::vector<UInt8>{0x90, 60, 100}));
    EXPECT_EQ(list.back()->array(), (std::vector<UInt8>{0x80, 60, 0}));
    EXPECT_EQ(list.back()->event().eventSampleTime, std::numeric_limits<AUEventSampleTime>::max());
    // The overload without the second argument returns plain events and has to saturate in the
    // same way.
    const auto plain = sequence->nodesToAUMIDIEvent(48000.0);
    forget();
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain.back().eventSampleTime, std::numeric_limits<AUEventSampleTime>::max());
}
