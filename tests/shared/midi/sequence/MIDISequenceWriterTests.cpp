/*
 * Checks the event writers of MIDISequence from the call to the delegate's report. A successful
 * write puts bytes into a track of the music, adds a node to the tree, raises the length for some
 * kinds, and queues a report that arrives when the main queue runs, which drain() and lines()
 * bring about. A write that is refused leaves no event, node or report, but is counted in
 * refusedWrites(), and a later save then fails. One table covers the normal result of the writers;
 * the other tests cover lengths that don't match the data, missing tracks, bad channels and
 * injected platform errors.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "platform/foundation/FileManager.h"
#include "tests/shared/midi/playback/MidoMessages.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/TemporaryFolder.h"

#include <cstring>
#include <functional>
#include <string>

using namespace sequence_test;
using music_test::eventsOf;

namespace {

// Sixteen tracks let a channel event land on the track whose index is its channel. The fixture
// itself holds the delegate, because the sequence does not keep it alive.
class MIDISequenceWriters : public SequenceTest {
protected:
    MIDISequenceWriters() {
        sequence->create(16);
        sequence->setDelegate(delegate);
    }
    std::shared_ptr<MIDISequence> sequence = MIDISequence::create();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// Expected bytes of a stored channel message: status, two data bytes and a reserved fourth byte
// that stays 0, also for messages with fewer data bytes.
std::vector<std::uint8_t> channel(std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0) {
    return {status, data1, data2, 0};
}

// A meta event as the sequence stores it: type, three bytes of padding, the length, the data.
std::vector<std::uint8_t> metaRecord(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> bytes{type, 0, 0, 0};
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Growing to 8 zero-fills the length field at offset 4, which the copy then overwrites in the
    // machine's byte order. An empty payload gives just these 8 bytes.
    bytes.resize(8);
    std::memcpy(bytes.data() + 4, &length, 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<std::uint8_t> abcd{'a', 'b', 'c', 'd'};

// One row of the table: the call to make, and the track, event type, stored bytes and delegate
// method it should lead to. The type numbers are the platform's: 5 meta, 6 note, 7 channel
// message, 8 raw data. raisesLength says whether the write moves the sequence's length to the
// event's position.
struct WriterCase {
    const char* name;
    std::function<void(MIDISequence&)> write;
    std::int64_t track;
    MusicEventType type;
    std::vector<std::uint8_t> bytes;
    const char* report;
    bool raisesLength;
};

// Notes and channel messages are expected on the track of their channel, while SysEx, system and
// meta events go to track 0. The typed meta writers leave the length alone; the generic meta
// writer raises it.
std::vector<WriterCase> writerCases() {
    const MIDINoteMessage note{2, 60, 100, 0, 1.5f};
    // The raw record starts with a four-byte length. The call passes length 4 with three bytes of
    // data, and 3 is what must be stored.
    std::vector<std::uint8_t> sysex{3, 0, 0, 0, 0xF0, 0x7E, 0xF7};
    // Rows worth a closer look: the generic meta drops its three header bytes (6 - 3 = 3 payload
    // bytes); the sequence number 0x1234 is stored low byte first as 0x34, 0x12; the program name
    // ä takes two bytes in UTF-8; the sequencer specific row claims 10 bytes but stores the 3 it
    // has.
    return {
        {"note", [](MIDISequence& s) { s.createNoteEvent(4.0, 2, 60, 100, 0, 1.5f); }, 2, 6, bytesOf(note),
         "foundNoteEvent", true},
        {"poly pressure", [](MIDISequence& s) { s.createPolyphonicPressureEvent(4.0, 1, 60, 70); }, 1, 7,
         channel(0xA1, 60, 70), "foundPolyPressureEvent", true},
        {"controller", [](MIDISequence& s) { s.createControllerEvent(4.0, 1, 7, 100); }, 1, 7, channel(0xB1, 7, 100),
         "foundControllerEvent", true},
        {"program", [](MIDISequence& s) { s.createProgramChangeEvent(4.0, 9, 5); }, 9, 7, channel(0xC9, 5),
         "foundProgramChangeEvent", true},
        {"after touch", [](MIDISequence& s) { s.createAfterTouchEvent(4.0, 3, 40); }, 3, 7, channel(0xD3, 40),
         "foundChannelPressureEvent", true},
        {"pitch wheel", [](MIDISequence& s) { s.createPitchWheelEvent(4.0, 15, 0x40, 0x00); }, 15, 7,
         channel(0xEF, 0x40, 0), "foundPitchBendEvent", true},
        {"sysex, length past data", [](MIDISequence& s) { s.createSysExEvent(4.0, 4, {0xF0, 0x7E, 0xF7}); }, 0, 8,
         sysex, "foundSysExEvent", true},
        {"time code", [](MIDISequence& s) { s.createSystemTimeCodeEvent(4.0, 0x48); }, 0, 7, channel(0xF1, 0x48),
         "foundSystemTimeCodeEvent", true},
        {"song position", [](MIDISequence& s) { s.createSystemSongPositionPointerEvent(4.0, 0x12, 0x34); }, 0, 7,
         channel(0xF2, 0x12, 0x34), "foundSystemSongPositionPointerEvent", true},
        {"song select", [](MIDISequence& s) { s.createSystemSongSelectEvent(4.0, 3); }, 0, 7, channel(0xF3, 3),
         "foundSystemSongSelectEvent", true},
        {"tune request", [](MIDISequence& s) { s.createSystemTuneRequestEvent(4.0); }, 0, 7, channel(0xF6),
         "foundSystemTuneRequestEvent", true},
        {"clock", [](MIDISequence& s) { s.createSystemTimingClockEvent(4.0); }, 0, 7, channel(0xF8),
         "foundSystemClockEvent", true},
        {"start", [](MIDISequence& s) { s.createSystemStartEvent(4.0); }, 0, 7, channel(0xFA), "foundSystemStartEvent",
         true},
        {"continue", [](MIDISequence& s) { s.createSystemContinueEvent(4.0); }, 0, 7, channel(0xFB),
         "foundSystemContinueEvent", true},
        {"stop", [](MIDISequence& s) { s.createSystemStopEvent(4.0); }, 0, 7, channel(0xFC), "foundSystemStopEvent",
         true},
        {"active sensing", [](MIDISequence& s) { s.createSystemActiveSensingEvent(4.0); }, 0, 7, channel(0xFE),
         "foundSystemActiveSensingEvent", true},
        {"reset", [](MIDISequence& s) { s.createSystemResetEvent(4.0); }, 0, 7, channel(0xFF), "foundSystemResetEvent",
         true},
        {"generic meta", [](MIDISequence& s) { s.createMetaEvent(4.0, 6, {0xFF, 0x01, 0x03, 0x41, 0x42, 0x43}, 1); },
         0, 5, metaRecord(0x01, {0x41, 0x42, 0x43}), "foundMetaEvent", true},
        {"sequence number", [](MIDISequence& s) { s.createMetaSequenceNumberEvent(4.0, 0x1234); }, 0, 5,
         metaRecord(0x00, {0x34, 0x12}), "foundMetaSequenceNumberEvent", false},
        {"text", [](MIDISequence& s) { s.createMetaTextEvent(4.0, "abcd"); }, 0, 5, metaRecord(0x01, abcd),
         "foundMetaTextEvent", false},
        {"copyright", [](MIDISequence& s) { s.createMetaCopyrightEvent(4.0, "abcd"); }, 0, 5, metaRecord(0x02, abcd),
         "foundMetaCopyrightEvent", false},
        {"track name", [](MIDISequence& s) { s.createMetaTrackNameEvent(4.0, "abcd"); }, 0, 5, metaRecord(0x03, abcd),
         "foundMetaTrackNameEvent", false},
        {"instrument", [](MIDISequence& s) { s.createMetaInstrumentNameEvent(4.0, "abcd"); }, 0, 5, metaRecord(0x04, abcd),
         "foundMetaInstrumentNameEvent", false},
        {"lyrics", [](MIDISequence& s) { s.createMetaLyricsEvent(4.0, "abcd"); }, 0, 5, metaRecord(0x05, abcd),
         "foundMetaLyricsEvent", false},
        {"marker", [](MIDISequence& s) { s.createMetaMarkerEvent(4.0, "abcd"); }, 0, 5, metaRecord(0x06, abcd),
         "foundMetaMarkerEvent", false},
        {"cue point", [](MIDISequence& s) { s.createMetaCuePointEvent(4.0, "abcd"); }, 0, 5, metaRecord(0x07, abcd),
         "foundMetaCuePointEvent", false},
        {"program name", [](MIDISequence& s) { s.createMetaProgramNameEvent(4.0, "ä"); }, 0, 5,
         metaRecord(0x08, {0xC3, 0xA4}), "foundMetaProgramNameEvent", false},
        {"device name", [](MIDISequence& s) { s.createMetaDeviceNameEvent(4.0, ""); }, 0, 5, metaRecord(0x09, {}),
         "foundMetaDeviceNameEvent", false},
        {"channel prefix", [](MIDISequence& s) { s.createMetaChannelPrefixEvent(4.0, 9); }, 0, 5, metaRecord(0x20, {9}),
         "foundMetaChannelPrefixEvent", false},
        {"port", [](MIDISequence& s) { s.createMetaMidiPortEvent(4.0, 2); }, 0, 5, metaRecord(0x21, {2}),
         "foundMetaMidiPortEvent", false},
        {"end of track", [](MIDISequence& s) { s.createMetaEndOfTrackEvent(4.0); }, 0, 5, metaRecord(0x2F, {}),
         "foundMetaEndOfTrackEvent", false},
        {"set tempo", [](MIDISequence& s) { s.createMetaSetTempoEvent(4.0, 0x07, 0xA1, 0x20); }, 0, 5,
         metaRecord(0x51, {0x07, 0xA1, 0x20}), "foundMetaSetTempoEvent", false},
        {"smpte offset", [](MIDISequence& s) { s.createMetaSMTPOffsetEvent(4.0, 1, 2, 3, 4, 5); }, 0, 5,
         metaRecord(0x54, {1, 2, 3, 4, 5}), "foundMetaSMTPOffsetEvent", false},
        {"time signature", [](MIDISequence& s) { s.createMetaTimeSignatureEvent(4.0, 4, 2, 24, 8); }, 0, 5,
         metaRecord(0x58, {4, 2, 24, 8}), "foundMetaTimeSignatureEvent", false},
        {"key signature", [](MIDISequence& s) { s.createMetaKeySignatureEvent(4.0, 0xFF, 1); }, 0, 5,
         metaRecord(0x59, {0xFF, 1}), "foundMetaKeySignatureEvent", false},
        {"sequencer specific", [](MIDISequence& s) { s.createMetaSequencerSpecificEvent(4.0, 10, {7, 8, 9}); }, 0, 5,
         metaRecord(0x7F, {7, 8, 9}), "foundMetaSequencerSpecificEvent", false},
    };
}

// Sums over all sixteen tracks, so an event that landed on the wrong track is noticed too. It
// expects a sequence that has these sixteen tracks.
std::int64_t eventCount(MIDISequence& sequence) {
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < 16; ++i)
        count += static_cast<std::int64_t>(eventsOf(sequence.getTrack(i)).size());
    return count;
}

} // namespace

TEST_F(MIDISequenceWriters, EveryKindWritesItsBytesIntoItsTrackAndReportsOnceLater) {
    for (const auto& c : writerCases()) {
        SCOPED_TRACE(c.name);
        // Each row starts from fresh music and tree. The length is set back as well, since a
        // previous row may have raised it to 4.0, which would spoil the check for kinds that must
        // leave it at 0.0.
        sequence->create(16);
        sequence->setSequenceLength(0.0);
        delegate->reports.clear();
        forget();

        c.write(*sequence);
        EXPECT_TRUE(delegate->reports.empty());  // not before the main queue runs
        const auto events = eventsOf(sequence->getTrack(c.track));
        ASSERT_EQ(events.size(), 1u);
        // Together with the check above, this shows that no other track received a copy.
        EXPECT_EQ(eventCount(*sequence), 1);
        EXPECT_EQ(events[0].time, 4.0);
        EXPECT_EQ(events[0].type, c.type);
        EXPECT_EQ(events[0].bytes, c.bytes);
        // The length follows the start position: the note at 4.0 lasts 1.5, yet the length becomes
        // 4.0 and not 5.5.
        EXPECT_EQ(sequence->getLength(), c.raisesLength ? 4.0 : 0.0);

        // Must come before the reports are looked at, because fetching the lines also runs the
        // queue that delivers them.
        const auto printed = lines();
        ASSERT_EQ(delegate->names(), std::vector<std::string>{c.report});
        const auto node = delegate->reports[0].node;
        const auto treeTrack = sequence->getSequenceNode()->getTrack(static_cast<std::uint16_t>(c.track));
        ASSERT_EQ(treeTrack->getEventCount(), 1);
        // Compares pointers: the delegate gets the very node that is in the tree, not a copy of
        // it.
        EXPECT_EQ(treeTrack->events[0], node);
        EXPECT_EQ(node->position, 4.0);
        // The generic meta writer prints the data it was given even on success, so it alone is
        // exempt from the silence check.
        if (std::string(c.name) != "generic meta") {
            EXPECT_TRUE(printed.empty()) << ::testing::PrintToString(printed);
        }
    }
}

TEST_F(MIDISequenceWriters, NodesAndTracksKeepLongPayloadsWhole) {
    const std::string long1500(1500, 'x');
    sequence->createMetaTextEvent(0.0, long1500);
    sequence->createMetaEvent(2.0, 6, {0xFF, 0x01, 0x03, 0x41, 0x42, 0x43}, 0x01);
    drain();
    ASSERT_EQ(delegate->reports.size(), 2u);
    // The cast is unchecked and relies on reports arriving in the order of the writes: text first,
    // generic meta second.
    const auto text = std::static_pointer_cast<MetaTextEvent>(delegate->reports[0].node);
    EXPECT_EQ(text->length, 1500u);
    EXPECT_EQ(text->data.size(), 1500u);
    const auto events = eventsOf(sequence->getTrack(0));
    ASSERT_EQ(events.size(), 2u);
    // Eight bytes of type, padding and length, then the 1500 bytes of text.
    EXPECT_EQ(events[0].bytes.size(), 8u + 1500u);

    // The generic writer's node holds the payload alone, so renders do not repeat the header.
    const auto generic = std::static_pointer_cast<MetaEvent>(delegate->reports[1].node);
    EXPECT_EQ(generic->type, 0x01);
    EXPECT_EQ(generic->data, (std::vector<std::uint8_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(generic->length, 3u);
    EXPECT_EQ(lines(), std::vector<std::string>{"META: length: 6, data : [255, 1, 3, 65, 66, 67]"});
}

// A meta of a megabyte: its line gives the true length and the first bytes in
// the form short ones have, and stays short; the saved file holds all of it, as
// mido reads it.
TEST_F(MIDISequenceWriters, TheLineOfALongMetaIsShortAndTheFileHoldsItWhole) {
    const auto text = mido_test::longText(1'000'000);
    // The header's own length byte says 0 although a million bytes follow. The payload size
    // therefore has to come from the length argument and the data, 1000003 - 3, and not from this
    // byte.
    std::vector<std::uint8_t> data{0xFF, 0x01, 0x00};
    data.insert(data.end(), text.begin(), text.end());
    sequence->createMetaEvent(1.0, std::int64_t(data.size()), data, 0x01);
    std::string firstBytes = "[255, 1, 0";
    // Three header bytes plus these 61 make the 64 bytes that the printed line shows before it is
    // cut.
    for (std::size_t i = 0; i < 61; ++i) firstBytes += ", " + std::to_string(text[i]);
    EXPECT_EQ(lines(), std::vector<std::string>{"META: length: 1000003, data : " + firstBytes + "] … (1000003 bytes)"});

    test_support::TemporaryFolder folder;
    ASSERT_TRUE(sequence->saveToFile(folder / "long.mid"));
    // The event at beat 1.0 appears at tick 480, given 480 ticks per beat.
    EXPECT_EQ(mido_test::payloadsOf(folder / "long.mid", {{"text", text}}),
              std::vector<std::string>{"1 480 text length=1000000 equals text"});
}

TEST_F(MIDISequenceWriters, GenericMetaWriterReadsNothingPastItsData) {
    sequence->createMetaEvent(1.0, 5, {}, 0x01);
    // A claimed length of 50 promises 47 payload bytes, but none are there, so the write is
    // refused. The same three bytes with a length of 3 are a valid empty meta.
    sequence->createMetaEvent(1.0, 50, {0xFF, 0x01, 0x03}, 0x01);  // a header and no payload
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "META: length: 5, data : []",
                           "MIDISequence::Warnung: Es befinden sich keine Einträge im übergebenen Daten Objekt.",
                           "META: length: 50, data : [255, 1, 3]",
                           "MIDISequence::Warnung: Es befinden sich keine Einträge im übergebenen Daten Objekt.",
                       }));
    EXPECT_EQ(sequence->getSequenceNode()->getTrack(0)->getEventCount(), 0); // nothing written, no node
    EXPECT_TRUE(eventsOf(sequence->getTrack(0)).empty());
    EXPECT_TRUE(delegate->reports.empty());
    EXPECT_EQ(sequence->getLength(), 0.0);
    EXPECT_EQ(sequence->refusedWrites(), 2u);  // so a save fails rather than leave them out

    // Here some payload exists, so the write goes ahead with the two bytes present instead of the
    // 47 claimed.
    sequence->createMetaEvent(1.0, 50, {0xFF, 0x7F, 0x02, 9, 8}, 0x7F);
    const auto events = eventsOf(sequence->getTrack(0));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, metaRecord(0x7F, {9, 8}));
}

// Three bytes are a whole meta of no payload, as a file holds an empty text
// (FF 01 00); fewer hold no meta and are counted, and so is every payload the
// platform refuses, each with its line.
TEST_F(MIDISequenceWriters, GenericMetaWriterWritesEmptyPayloadsAndCountsWhatItCannotWrite) {
    sequence->createMetaEvent(1.0, 3, {0xFF, 0x01, 0x00}, 0x01);
    sequence->createMetaEvent(2.0, 3, {0xFF, 0x2F, 0x00}, 0x2F);
    // The line prints bytes in decimal, so 0x2F shows as 47.
    EXPECT_EQ(lines(), (std::vector<std::string>{"META: length: 3, data : [255, 1, 0]",
                                                 "META: length: 3, data : [255, 47, 0]"}));
    auto events = eventsOf(sequence->getTrack(0));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, metaRecord(0x01, {}));
    EXPECT_EQ(events[1].bytes, metaRecord(0x2F, {}));
    EXPECT_EQ(sequence->getSequenceNode()->getTrack(0)->getEventCount(), 2);
    EXPECT_EQ(sequence->getLength(), 2.0);
    EXPECT_EQ(delegate->names(), (std::vector<std::string>{"foundMetaEvent", "foundMetaEvent"}));
    EXPECT_EQ(sequence->refusedWrites(), 0u);

    struct Refused {
        std::int64_t length;
        std::vector<std::uint8_t> data;
        std::uint8_t type;
        std::string line;
    };
    // The first two rows are stopped by the writer's own check for fewer than three bytes. The
    // other three reach the platform, which answers -50: a tempo of two bytes where three are
    // needed, a key signature without its two bytes, and a type above 0x7F.
    const Refused refused[] = {
        {2, {0xFF, 0x01}, 0x01, "MIDISequence::Fehler: Ein META Event von 2 Bytes ist kürzer als sein Kopf; es wurde nicht erzeugt."},
        {-1, {}, 0x01, "MIDISequence::Fehler: Ein META Event von -1 Bytes ist kürzer als sein Kopf; es wurde nicht erzeugt."},
        {5, {0xFF, 0x51, 0x02, 0x07, 0xA1}, 0x51, "MIDISequence::Fehler: -50. \nEs konnte kein META Event erzeugt werden."},
        {3, {0xFF, 0x59, 0x00}, 0x59, "MIDISequence::Fehler: -50. \nEs konnte kein META Event erzeugt werden."},
        {4, {0xFF, 0x90, 0x01, 0x00}, 0x90, "MIDISequence::Fehler: -50. \nEs konnte kein META Event erzeugt werden."},
    };
    std::size_t count = 0;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.line);
        sequence->createMetaEvent(3.0, r.length, r.data, r.type);
        // The counter stood at 0 before the loop and is not reset between rows, so the expected
        // total grows by one each time.
        EXPECT_EQ(sequence->refusedWrites(), ++count);
        const auto printed = lines();
        // Searched for anywhere, because the data line and, after a platform error, the status
        // lines are printed as well.
        EXPECT_NE(std::find(printed.begin(), printed.end(), r.line), printed.end()) << ::testing::PrintToString(printed);
    }
    EXPECT_EQ(eventsOf(sequence->getTrack(0)).size(), 2u);
    EXPECT_EQ(sequence->getSequenceNode()->getTrack(0)->getEventCount(), 2);
    // The refused writes were at 3.0, so a length still at 2.0 shows that a failed write does not
    // move it.
    EXPECT_EQ(sequence->getLength(), 2.0);

    // Without a first track nothing is written, and that is counted too.
    const auto none = MIDISequence::create();
    // Zero tracks leaves the writer without the first track that it needs for meta events.
    none->create(0);
    forget();
    none->createMetaEvent(1.0, 4, {0xFF, 0x01, 0x01, 'a'}, 0x01);
    EXPECT_EQ(lines().back(), "Fehler: Die Spur ist undefiniert.");
    EXPECT_EQ(none->refusedWrites(), 1u);
}

TEST_F(MIDISequenceWriters, MissingTracksAndRefusedWritesLeaveNoNodeAndReportNothing) {
    // This sequence has one track, so channel 3 is a valid channel without a track. It shares the
    // fixture's delegate, which lets the last check of this test cover it too.
    const auto one = MIDISequence::create();
    one->setDelegate(delegate);
    forget();
    one->createNoteEvent(2.0, 3, 60, 100, 0, 1.0f);
    one->createControllerEvent(2.0, 3, 7, 100);
    auto printed = lines();
    ASSERT_FALSE(printed.empty());
    // The note and controller writers word the same problem differently, which is why one text is
    // counted and the other is looked for at the end.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "MIDISequence::Fehler: Die Spur ist undefiniert."), 1);
    EXPECT_EQ(printed.back(), "MIDISequence::Die Spur ist undefiniert.");
    EXPECT_EQ(one->getSequenceNode()->getTrack(0)->getEventCount(), 0);
    EXPECT_EQ(one->refusedWrites(), 2u);
    EXPECT_EQ(one->getLength(), 0.0);

    // function names the platform call that is made to fail, write must be a writer that uses it,
    // and line is the message expected for that writer.
    struct Refusal {
        const char* function;
        std::function<void(MIDISequence&)> write;
        std::string line;
    };
    // The texts are matched in full, including the leading number in the first and the missing
    // space in the controller line. Changing a message in the writer means changing it here.
    const std::vector<Refusal> refusals{
        {"MusicTrackNewMIDIChannelEvent", [](MIDISequence& s) { s.createSystemStartEvent(4.0); },
         "1662 Fehler: -10853. \nEs konnte kein START Event erzeugt werden."},
        {"MusicTrackNewMIDIChannelEvent", [](MIDISequence& s) { s.createProgramChangeEvent(4.0, 4, 1); },
         "MIDISequence::Fehler: -10853. \nEs konnte kein PROGRAM CHANGE Event für Kanal 4 erzeugt werden."},
        {"MusicTrackNewMIDIChannelEvent", [](MIDISequence& s) { s.createControllerEvent(4.0, 4, 1, 2); },
         "MIDISequence::Fehler: -10853. \nEs konnte kein CONTROLLER Eventfür Kanal 4 erzeugt werden."},
        {"MusicTrackNewMIDINoteEvent", [](MIDISequence& s) { s.createNoteEvent(4.0, 5, 1, 2, 3, 1.0f); },
         "MIDISequence::Fehler: -10853. \nEs konnte keine neue Note für Kanal 5 erzeugt werden."},
        {"MusicTrackNewMIDIRawDataEvent", [](MIDISequence& s) { s.createSysExEvent(4.0, 1, {0xF0}); },
         "MIDISequence::Fehler: -10853. \nEs konnte kein SYSEX Event erzeugt werden."},
        {"MusicTrackNewMetaEvent", [](MIDISequence& s) { s.createMetaChannelPrefixEvent(4.0, 1); },
         "MIDISequence::Fehler: -10853. \nEs konnte kein META CANNELPREFIX Event erzeugt werden."},
        {"MusicTrackNewMetaEvent", [](MIDISequence& s) { s.createMetaEvent(4.0, 4, {0xFF, 1, 1, 65}, 1); },
         "MIDISequence::Fehler: -10853. \nEs konnte kein META Event erzeugt werden."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.line);
        sequence->create(16);
        forget();
        MusicSequenceInjectFault(r.function, kAudioToolboxErr_InvalidEventType);
        r.write(*sequence);
        printed = lines();
        ASSERT_GE(printed.size(), 4u);
        // The writer's message is followed by the three lines of checkStatus, so it is fourth from
        // the end. Counting from the end also allows for the data line that the generic meta
        // writer prints first.
        EXPECT_EQ(printed[printed.size() - 4], r.line);
        EXPECT_EQ(printed.back(), "Ungültiger Event Typ.");
        EXPECT_EQ(eventCount(*sequence), 0);
        EXPECT_EQ(sequence->getLength(), 0.0);
        // Adds up the nodes of all tree tracks, so that a node left on an unexpected track is
        // found as well.
        std::int64_t nodes = 0;
        for (const auto& track : sequence->getSequenceNode()->children())
            nodes += track->getEventCount();
        EXPECT_EQ(nodes, 0);
    }
    EXPECT_TRUE(delegate->reports.empty());
}

TEST_F(MIDISequenceWriters, ReportsReachTheDelegateSetWhenTheyRun) {
    // The report is queued while the first delegate is set, but the delegate is looked up when the
    // report runs, so the replacement receives it.
    sequence->createSystemTimingClockEvent(1.0);
    const auto replacement = std::make_shared<RecordingDelegate>();
    sequence->setDelegate(replacement);
    drain();
    EXPECT_TRUE(delegate->reports.empty());
    EXPECT_EQ(replacement->names(), std::vector<std::string>{"foundSystemClockEvent"});

    sequence->createSystemTimingClockEvent(2.0);
    sequence->setDelegate(nullptr);
    // The temporary shared pointer is the last owner and dies with this statement. The sequence
    // does not extend its life, so the queued report finds no delegate and is dropped without
    // harm.
    sequence->setDelegate(std::make_shared<RecordingDelegate>());  // dropped at once
    drain();
    EXPECT_EQ(replacement->reports.size(), 1u);
    EXPECT_FALSE(sequence->delegate());
}

TEST_F(MIDISequenceWriters, ChannelsAboveFifteenMakeNoStatusByte) {
    // 16 needs a fifth bit: 0xB0 + 16 would be 0xC0, a program change on channel 0. The writer
    // must refuse it rather than build that status byte.
    sequence->createControllerEvent(1.0, 16, 7, 100);
    sequence->createNoteEvent(1.0, 200, 60, 100, 0, 1.0f);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "MIDISequence::Fehler: Kanal 16 ist kein MIDI Kanal; es wurde kein Event erzeugt.",
                           "MIDISequence::Fehler: Kanal 200 ist kein MIDI Kanal; es wurde kein Event erzeugt.",
                       }));
    EXPECT_EQ(eventCount(*sequence), 0);
    for (const auto& track : sequence->getSequenceNode()->children())
        EXPECT_EQ(track->getEventCount(), 0);

    // Passing a ready-made node takes another way in, and the channel check has to hold there too.
    auto controller = std::make_shared<MidiControllerEvent>(1.0, 16, 7, 100);
    sequence->createControllerMessage(controller);
    EXPECT_EQ(eventCount(*sequence), 0);
    EXPECT_EQ(lines().size(), 1u);

    // A system node keeps its status whatever track its channel picks.
    auto start = std::make_shared<SystemStartEvent>(2.0);
    // Channel 3 selects track 3 but must not be mixed into the status: 0xFA | 3 would be 0xFB, the
    // continue message.
    start->channel = 3;
    sequence->createSystemStartMessage(start);
    const auto events = eventsOf(sequence->getTrack(3));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, channel(0xFA));
}

// A builder that writes nothing counts the write as refused, so that a save
// fails rather than leave the event out, and the old file stays.
TEST_F(MIDISequenceWriters, ABuilderThatWritesNothingCountsItAndTheSaveKeepsTheOldFile) {
    // tracks matters for the last row: channel 9 is valid, but with four tracks there is nowhere
    // to put the note. That counts as a refusal just like channel 16.
    struct Case {
        const char* name;
        std::uint16_t tracks;
        std::function<void(MIDISequence&)> build;
    };
    const Case cases[] = {
        {"note on channel 16", 16, [](MIDISequence& s) { s.createNoteEvent(0.0, 16, 36, 100, 0, 1.0f); }},
        {"poly pressure on channel 16", 16, [](MIDISequence& s) { s.createPolyphonicPressureEvent(0.0, 16, 36, 9); }},
        {"controller on channel 16", 16, [](MIDISequence& s) { s.createControllerEvent(0.0, 16, 7, 100); }},
        {"program on channel 16", 16, [](MIDISequence& s) { s.createProgramChangeEvent(0.0, 16, 5); }},
        {"pressure on channel 16", 16, [](MIDISequence& s) { s.createAfterTouchEvent(0.0, 16, 5); }},
        {"pitch bend on channel 16", 16, [](MIDISequence& s) { s.createPitchWheelEvent(0.0, 16, 64, 0); }},
        {"note on a channel the tree has no track for", 4,
         [](MIDISequence& s) { s.createNoteEvent(0.0, 9, 36, 100, 0, 1.0f); }},
    };
    test_support::TemporaryFolder folder;
    const auto file = folder / "song.mid";
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, so the comparison at the end does not depend on what the row
        // before did to the file.
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(file, old));
        const auto built = MIDISequence::create();
        built->create(c.tracks);
        // One good note goes in first, so the sequence has something to save and the refused event
        // is what makes the save fail.
        built->createNoteEvent(0.0, 0, 60, 100, 0, 1.0f);
        c.build(*built);
        EXPECT_EQ(built->refusedWrites(), 1u);
        // Drops the builder's own messages, leaving those of the save for the search below.
        forget();
        EXPECT_FALSE(built->saveToFile(file));
        const auto printed = lines();
        EXPECT_NE(std::find(printed.begin(), printed.end(), "MIDISequence::Fehler: 1 Events wurden nicht gespeichert."),
                  printed.end());
        const auto text = test_support::readText(file);
        EXPECT_EQ(std::vector<std::uint8_t>(text.begin(), text.end()), old);
    }
}

TEST_F(MIDISequenceWriters, SysExWithoutDataAndUserEventsOnlyTouchTheLength) {
    sequence->createSysExEvent(1.0, 4, {});
    EXPECT_EQ(lines(),
              std::vector<std::string>{"MIDISequence::Warnung: Es befinden sich keine Einträge im übergebenen Daten Objekt."});
    EXPECT_EQ(sequence->getSequenceNode()->getTrack(0)->getEventCount(), 0);

    auto sysex = std::make_shared<SystemExclusiveEvent>();
    // SysEx goes to track 0 whatever the node's channel says, unlike the system start node, which
    // follows its channel.
    sysex->channel = 5;
    sysex->setData(2, {0xF0, 0xF7});
    sequence->createSysExMessage(sysex);
    EXPECT_EQ(eventsOf(sequence->getTrack(0)).size(), 1u);

    sequence->createUserEvent(12.0);
    // The length only rises: after 12.0, an extra event at 6.0 leaves it where it is.
    sequence->createExtraEvent(6.0);
    EXPECT_EQ(sequence->getLength(), 12.0);
    EXPECT_EQ(eventCount(*sequence), 1);
    drain();
    // A single report: the SysEx without data, the user event and the extra event reach no
    // delegate method.
    EXPECT_EQ(delegate->names(), std::vector<std::string>{"foundSysExEvent"});
}
