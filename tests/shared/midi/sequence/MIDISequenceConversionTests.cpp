/*
 * Checks how a MIDI sequence passes between its node tree, the tracks of its music sequence, and
 * lists of render events timed in samples. Tempo tests edit the tempo track directly, conversion
 * tests write nodes and read the tracks back, and render tests turn nodes into records. Sample
 * times take a beat as half a second whatever the tempo events say. Reading lines() clears the
 * printed output, so setup noise is dropped with forget() where a test compares exact lines.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "shared/MIDISequences/playback/MIDIRecorder.h"

#include "tests/shared/midi/playback/MidoMessages.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/TemporaryFolder.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace sequence_test;
using music_test::eventsOf;
using music_test::tempoTrackOf;

namespace {

class MIDISequenceTempo : public SequenceTest {
protected:
    std::shared_ptr<MIDISequence> sequence = MIDISequence::create();
    // Looked up on each call instead of being stored, so no old handle is kept if the sequence's
    // contents are replaced.
    MusicTrack tempoTrack() { return tempoTrackOf(sequence->getMusicSequence()); }
    // Reads the first eight bytes of each event as its tempo, which fits an ExtendedTempoEvent, a
    // struct of one Float64. The track must therefore hold tempo events only; tests that put
    // another event there count with eventsOf. The copy through memcpy avoids reading a double
    // from a byte buffer that may not be aligned for it.
    std::vector<double> tempos() {
        std::vector<double> out;
        for (const auto& event : eventsOf(tempoTrack())) {
            double bpm = 0;
            std::memcpy(&bpm, event.bytes.data(), sizeof bpm);
            out.push_back(bpm);
        }
        return out;
    }
};

class MIDISequenceConversion : public MIDISequenceTempo {};

// At 120 beats a minute a beat lasts half a second, so a rate of 48000 gives 24000 samples a beat.
// The cast drops the fraction toward zero.
std::int64_t sampleAt(double beats, double rate) { return static_cast<std::int64_t>(beats * (rate / 2.0)); }

} // namespace

TEST_F(MIDISequenceTempo, SetTempoLeavesOneEventEvenAfterRunsOfThem) {
    // Two of the four events share beat 1, so the removal has to cope with neighbours at the same
    // time. The first setTempo clears these four and the second clears the one left by the first,
    // hence two warnings below.
    for (const double at : {0.0, 1.0, 1.0, 2.0})
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrack(), at, 100.0 + at), noErr);
    sequence->setTempo(90.0);
    sequence->setTempo(140.5);
    EXPECT_EQ(tempos(), std::vector<double>{140.5});
    EXPECT_EQ(eventsOf(tempoTrack())[0].time, 0.0);
    EXPECT_EQ(sequence->getTempo(), 140.5);
    const auto printed = lines();
    EXPECT_EQ(std::count(printed.begin(), printed.end(),
                         "MIDISequence::Warnung: Alle Tempo Events werden aus der Spur gelöscht."),
              2);
    EXPECT_EQ(printed.back(), "Das Tempo der Sequenz wurde auf 140.5 gesetzt.");
    EXPECT_NE(std::find(printed.begin(), printed.end(),
                        "MIDISequence::Info: Lösche Extended Tempo Message: 101.0, Position = 1.0"),
              printed.end());

    // Given a position, setTempo inserts an event and clears nothing. The sequence's current tempo
    // stays at the value set for beat 0.
    sequence->setTempo(96.0, 8.0);
    EXPECT_EQ(tempos(), (std::vector<double>{140.5, 96.0}));
    EXPECT_EQ(sequence->getTempo(), 140.5);
    EXPECT_EQ(lines(),
              std::vector<std::string>{"MIDISequence::Info: Ein neues Tempo '96.0' wurde in die Tempo Spur eingefügt."});
}

TEST_F(MIDISequenceTempo, RefusesTemposAndTimesTheMapCannotUse) {
    sequence->setTempo(100.0);
    forget();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double tempo : {0.0, -5.0, nan, inf}) {
        sequence->setTempo(tempo);
        sequence->setTempo(tempo, 1.0);
    }
    sequence->setTempo(90.0, nan);
    sequence->setTempo(90.0, inf);
    // Four bad tempos through two overloads make eight calls, and two bad times make ten, matching
    // ten printed lines. None of them changes the track or the current tempo.
    EXPECT_EQ(lines().size(), 10u);
    EXPECT_EQ(tempos(), std::vector<double>{100.0});
    EXPECT_EQ(sequence->getTempo(), 100.0);
}

TEST_F(MIDISequenceTempo, TempoRecordsAreTimedAtOneHundredTwentyBeatsPerMinute) {
    sequence->setTempo(120.0);
    sequence->setTempo(300.0, 8.0);
    sequence->setTempo(60.5, 9.0);
    // Changes what getTempo returns but adds no event, so three records are still expected, each
    // with the tempo of its own event.
    sequence->setCurrentTempo(77.0);
    forget();
    const auto records = sequence->getTempoEvents(tempoTrack(), 44100.0);
    ASSERT_EQ(records.size(), 3u);
    // After 0xFD, the meta type 0x51 and the tempo as a single byte comes the standard set-tempo
    // meta event: 0xFF, 0x51, length 3, then microseconds a beat with the high byte first. For 120
    // that is 500,000, or 0x07A120.
    EXPECT_EQ(records[0]->array(), (std::vector<UInt8>{0xFD, 0x51, 120, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20}));
    // Beat 8 times 22050 samples a beat at 44100 Hz.
    EXPECT_EQ(records[1]->event().eventSampleTime, 176400);
    EXPECT_EQ(records[1]->array()[2], 120);  // 300 does not fit the byte
    EXPECT_EQ(records[2]->array()[2], 60);
    // 60,000,000 / 60.5 is cut to 991,735, or 0x0F21F7, so byte 6 is 0x0F and byte 8 is 0xF7. The
    // fraction lost in the single tempo byte, 60, survives here.
    const auto micros = static_cast<std::uint32_t>(60'000'000.0 / 60.5);
    EXPECT_EQ(records[2]->array()[6], (micros >> 16) & 0xFF);
    EXPECT_EQ(records[2]->array()[8], micros & 0xFF);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Records fetched this way count their ids from 1,000,000, while the merged render list
        // numbers its records from 0, the tempo record included.
        EXPECT_EQ(records[i]->id, 1'000'000 + static_cast<SInt64>(i));
        EXPECT_EQ(records[i]->event().eventType, AURenderEventMIDISysEx);
    }
    // The duration field of a tempo record carries the exact tempo, not a length of time.
    EXPECT_EQ(records[2]->duration, 60.5);
    EXPECT_EQ(sequence->getTempo(), 77.0);
    EXPECT_EQ(lines().size(), 3u);

    // Other events in the tempo track are reported and kept.
    const MIDIChannelMessage stray{0xB0, 1, 2, 0};
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(tempoTrack(), 1.0, &stray), noErr);
    sequence->removeTempoEvents(tempoTrack());
    EXPECT_EQ(eventsOf(tempoTrack()).size(), 1u);
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(),
                        "MIDISequence::Warnung: Anderes MIDI Event auf der Tempospur vom Type 7 gefunden."),
              printed.end());
}

// --- Node tree to music sequence ---------------------------------------------------------

TEST_F(MIDISequenceConversion, WritesTheWholeTreeAndTakesTheTempoAtBeatZero) {
    sequence->create(4);
    const auto tree = sequence->getSequenceNode();
    auto slow = std::make_shared<TempoEvent>();
    slow->position = 8.0;
    slow->value = 90.0;
    auto opening = std::make_shared<TempoEvent>();
    opening->value = 100.0;
    tree->getTempoTrack()->addEvent(opening);
    tree->getTempoTrack()->addEvent(slow);
    tree->getTrack(2)->addEvent(std::make_shared<MidiNoteEvent>(1.0, 2.0f, 2, 60, 100, 0));
    // This tempo event and the controller below go straight into the music sequence and are
    // unknown to the tree. Both must be gone after the write, which shows that it replaces the old
    // contents instead of adding to them.
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrack(), 3.0, 70.0), noErr);
    const MIDIChannelMessage old{0xB0, 1, 2, 0};
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(sequence->getTrack(0), 5.0, &old), noErr);
    forget();

    sequence->sequenceNodeToMusicSequence();
    EXPECT_EQ(tempos(), (std::vector<double>{100.0, 90.0}));
    EXPECT_EQ(sequence->getTempo(), 100.0);
    for (std::int64_t i = 0; i < 4; ++i)
        EXPECT_EQ(eventsOf(sequence->getTrack(i)).size(), i == 2 ? 1u : 0u) << i;
    // The note starts at beat 1 and lasts two beats, yet the length is its start. The tempo event
    // at beat 8 does not count either.
    EXPECT_EQ(sequence->getLength(), 1.0);
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(), "MIDISequence::Info: Eine Note wurde hinzugefügt."),
              printed.end());
}

TEST_F(MIDISequenceConversion, DispatchWritesOnlyNodesOfTheRowsClass) {
    const auto track = sequence->getTrack(0);
    auto noteOff = std::make_shared<MidiNoteEvent>();
    // The status masks and the meta type are set by hand so that a node reaches a branch that its
    // class alone would not lead to.
    noteOff->statusMask = 0x80;
    auto odd = std::make_shared<UnknownEvent>();
    odd->statusMask = 0xF7;
    auto plainMeta = std::make_shared<MetaEvent>();
    plainMeta->type = 0x01;
    plainMeta->setData(1, {65});
    auto unknownMeta = std::make_shared<MetaUnknownEvent>(0.0, 1, std::vector<std::uint8_t>{1});
    struct Case {
        std::shared_ptr<EventNode> node;
        std::vector<std::string> lines;
    };
    const std::string unassigned = "MIDISequence::Warnung: Ein Element konnte der Sequenz nicht zugeordnet werden.";
    const std::vector<Case> cases{
        {noteOff, {"MIDISequence::Info: Note Off nicht unterstützt."}},
        {std::make_shared<TempoEvent>(), {"MIDISequence::Warnung: Ein üngültiges META Element (0x00) wurde gefunden."}},
        {std::make_shared<AParameterEvent>(),
         {"MIDISequence::Warnung: Ein üngültiges META Element (0x00) wurde gefunden."}},
        {odd, {unassigned}},
        {std::make_shared<UserEvent>(), {unassigned}},
        {plainMeta, {unassigned}},
        {unknownMeta, {unassigned}}, // a type no file holds
        {std::make_shared<MidiControllerEvent>(0.0, 0, 7, 1), {"MIDISequence::Info: ."}},
    };
    for (const auto& c : cases) {
        sequence->eventsToMusicTrack(c.node, track);
        EXPECT_EQ(lines(), c.lines);
    }
    // Seven of the eight rows only print a line; the controller in the last one is the single
    // event written.
    EXPECT_EQ(eventsOf(track).size(), 1u);

    auto moved = std::make_shared<SystemStopEvent>(1.0);
    // The offset is added to the node's own position and stays there, so repeated calls add up: 1
    // becomes 3, then 5. The event at 0.0 in the expected times is the controller from the table.
    sequence->eventsToMusicTrack(moved, track, 2.0);
    sequence->eventsToMusicTrack(moved, track, 2.0);
    EXPECT_EQ(moved->position, 5.0);
    EXPECT_EQ(music_test::timesOf(track), (std::vector<double>{0.0, 3.0, 5.0}));
    forget();

    // An undefined target is refused before the offset is applied, so the node stays at 5. In the
    // two calls after it both arguments are empty and only one error appears: the pattern version
    // names its source, the track version its target.
    sequence->eventsToMusicTrack(moved, MusicTrack{}, 2.0);
    EXPECT_EQ(moved->position, 5.0);
    sequence->patternNodeToMusicTrack(nullptr, MusicTrack{});
    sequence->trackNodeToMusicTrack(nullptr, MusicTrack{});
    EXPECT_EQ(lines(), (std::vector<std::string>{"MIDISequence::Fehler: Die Ziel Spur ist undefiniert.",
                                                 "MIDISequence::Fehler: Das Quell Pattern ist undefiniert.",
                                                 "MIDISequence::Fehler: Die Ziel Spur ist undefiniert."}));
}

TEST_F(MIDISequenceConversion, TempoTrackTroubleIsReportedAndTheTracksAreStillWritten) {
    const auto tree = sequence->getSequenceNode();
    tree->getTempoTrack()->addEvent(std::make_shared<TempoEvent>());
    tree->getTempoTrack()->addEvent(std::make_shared<MidiControllerEvent>(0.0, 0, 1, 1));
    tree->getTrack(0)->addEvent(std::make_shared<MidiControllerEvent>(2.0, 0, 7, 1));
    // Makes the tempo insert fail, so that together with the controller misplaced in the tempo
    // track both kinds of trouble occur in one write.
    MusicSequenceInjectFault("MusicTrackNewExtendedTempoEvent", kAudioToolboxErr_InvalidEventType);
    sequence->sequenceNodeToMusicSequence();
    EXPECT_TRUE(tempos().empty());
    EXPECT_EQ(eventsOf(sequence->getTrack(0)).size(), 1u);
    const auto printed = lines();
    for (const auto* line : {"MIDISequence::Fehler: Das Tempo Event konnte nicht eingefügt werden.",
                             "MIDISequence::Warnung: Ein Element konnte der Sequenz nicht zugeordnet werden."})
        EXPECT_NE(std::find(printed.begin(), printed.end(), line), printed.end()) << line;
}

TEST_F(MIDISequenceConversion, TrackAndPatternNodesGoToTheirTracks) {
    sequence->create(3);
    auto trackNode = sequence->getSequenceNode()->getTrack(1);
    trackNode->addEvent(std::make_shared<MidiProgramChangeEvent>(0.0, 1, 5));
    auto pattern = std::make_shared<PatternNode>();
    pattern->addEvent(std::make_shared<MidiProgramChangeEvent>(1.0, 1, 6));
    trackNode->addPattern(pattern);
    const MIDIChannelMessage old{0xB0, 1, 2, 0};
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(sequence->getTrack(2), 5.0, &old), noErr);

    // Writes the track's own event at beat 0 and its pattern's event at beat 1. The other tracks
    // are emptied too: the old controller on track 2 does not survive although the node belongs to
    // track 1.
    sequence->trackNodeToMusicSequence(trackNode);
    EXPECT_EQ(music_test::timesOf(sequence->getTrack(1)), (std::vector<double>{0.0, 1.0}));
    EXPECT_TRUE(eventsOf(sequence->getTrack(2)).empty());

    // Again replaces what was there, so the event at beat 0 from the previous write is gone.
    sequence->patternNodeToMusicSequence(pattern);
    EXPECT_TRUE(eventsOf(sequence->getTrack(0)).empty());  // each event picks its channel's track
    EXPECT_EQ(music_test::timesOf(sequence->getTrack(1)), (std::vector<double>{1.0}));
}

// --- Render events ---------------------------------------------------------------------

TEST_F(MIDISequenceConversion, RenderListIsTimedAtTheFixedRateAndStablySorted) {
    // Supplies the seventh record: the two notes give an on and an off each, the program change
    // and the bend one each, and this tempo event the last.
    sequence->setTempo(120.0);
    const auto tree = sequence->getSequenceNode();
    const auto track = tree->getTrack(0);
    track->addEvent(std::make_shared<MidiNoteEvent>(1.0, 0.5f, 2, 60, 100, 9));
    track->addEvent(std::make_shared<MidiProgramChangeEvent>(1.5, 3, 7));  // at the note's end, after it
    track->addEvent(std::make_shared<MidiNoteEvent>(-0.5, 0.0f, 0, 61, 1, 0));
    // 0.00001 beats times 24000 is 0.24 samples, cut to 0, so the bend ties with the tempo record.
    track->addEvent(std::make_shared<MidiPitchBendEvent>(0.00001, 1, std::make_shared<PitchBend>()));
    forget();

    const double rate = 48000.0;
    const auto list = sequence->nodesToAUMIDIEvent(rate, 1);
    ASSERT_EQ(list.size(), 7u);
    std::vector<std::int64_t> times;
    std::vector<std::vector<UInt8>> bytes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->id, static_cast<SInt64>(i));
        times.push_back(list[i]->event().eventSampleTime);
        bytes.push_back(list[i]->array());
    }
    // The note-off time is the start plus the duration, each cut to whole samples by itself: 24000
    // + 12000 = 36000. The program change at beat 1.5 is also at 36000 and must stay behind the
    // note-off, since equal times keep their order.
    const auto noteOffAt = sampleAt(1.0, rate) + static_cast<std::int64_t>(static_cast<float>(rate / 2.0) * 0.5f);
    EXPECT_EQ(times, (std::vector<std::int64_t>{-12000, -12000, 0, 0, 24000, noteOffAt, noteOffAt}));
    EXPECT_EQ(bytes[0], (std::vector<UInt8>{0x90, 61, 1}));
    EXPECT_EQ(bytes[1], (std::vector<UInt8>{0x80, 61, 0}));
    EXPECT_EQ(bytes[2].size(), 9u);  // the tempo record comes before the bend at 0
    EXPECT_EQ(bytes[3], (std::vector<UInt8>{0xE1, 0, 0}));
    EXPECT_EQ(bytes[4], (std::vector<UInt8>{0x92, 60, 100}));
    // The third byte is 0 although the note was built with 9 as its last argument.
    EXPECT_EQ(bytes[5], (std::vector<UInt8>{0x82, 60, 0}));
    EXPECT_EQ(bytes[6], (std::vector<UInt8>{0xC3, 7}));
    EXPECT_EQ(list[4]->beats, 1.0);
    EXPECT_EQ(list[4]->duration, 0.5);
    EXPECT_EQ(list[5]->beats, 1.5);
    EXPECT_EQ(list[5]->duration, 0.0);
    EXPECT_EQ(list[5]->event().cable, 1);

    // Without the cable argument the result is plain AUMIDIEvent values, and the tempo record is
    // left out, giving six instead of seven. The unused third byte of the two-byte program change
    // is 0.
    const auto plain = sequence->nodesToAUMIDIEvent(rate);
    ASSERT_EQ(plain.size(), 6u);
    EXPECT_EQ(plain[5].length, 2);
    EXPECT_EQ(plain[5].data[2], 0);
}

TEST_F(MIDISequenceConversion, RenderListHoldsMetaSysExAndPlaceholders) {
    const auto track = sequence->getSequenceNode()->getTrack(0);
    track->addEvent(std::make_shared<MetaTextEvent>(1.0, "abc"));
    auto sysex = std::make_shared<SystemExclusiveEvent>();
    sysex->position = 2.0;
    sysex->setData(6, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    track->addEvent(sysex);
    track->addEvent(std::make_shared<SystemStartEvent>(3.0));
    // Channels run from 0 to 15, so 16 cannot be put in a status byte. The event becomes a
    // placeholder of three zero bytes.
    track->addEvent(std::make_shared<MidiControllerEvent>(4.0, 16, 7, 1));  // no status byte
    track->addEvent(std::make_shared<MetaChannelPrefixEvent>(5.0, 0));
    // An empty text and, below, a text whose length is set to 0 are both left out of the list,
    // each for a different reason and with its own error line.
    auto empty = std::make_shared<MetaTextEvent>(6.0, "");
    track->addEvent(empty);
    auto lengthless = std::make_shared<MetaTextEvent>(6.0, "x");
    lengthless->length = 0;
    track->addEvent(lengthless);
    track->addEvent(std::make_shared<MidiNoteEvent>(
        std::numeric_limits<double>::quiet_NaN(), 0.0f, 0, 1, 1, 0));
    forget();

    const auto list = sequence->nodesToAUMIDIEvent(48000.0, 0);
    // Eight nodes give seven records: the two texts at beat 6 drop out and the note adds its
    // note-off.
    ASSERT_EQ(list.size(), 7u);
    // The note of no time comes first, at 0, with its note-off.
    EXPECT_EQ(list[0]->event().eventSampleTime, 0);
    // Meta records start with 0xFD, the meta type and a zero byte, followed by the data without a
    // length.
    EXPECT_EQ(list[2]->array(), (std::vector<UInt8>{0xFD, 0x01, 0x00, 0x61, 0x62, 0x63}));
    EXPECT_EQ(list[2]->meta, 1);
    EXPECT_EQ(list[2]->event().eventType, AURenderEventMIDISysEx);
    EXPECT_EQ(list[3]->array(), (std::vector<UInt8>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(list[4]->array(), (std::vector<UInt8>{0, 0, 0}));
    // A placeholder keeps its place between its neighbours, but its beats field stays 0 instead of
    // taking the node's position.
    EXPECT_EQ(list[4]->beats, 0.0);
    EXPECT_EQ(list[5]->array(), (std::vector<UInt8>{0, 0, 0}));
    EXPECT_EQ(list[6]->array(), (std::vector<UInt8>{0xFD, 0x20, 0x00, 0x00}));
    const auto printed = lines();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "error: data count of meta is zero."), 1);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "error: meta length is smaller than 1."), 1);
    EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                             [](const std::string& l) { return l.starts_with("INVALID EVENT (status): "); }),
              2);

    const auto plain = sequence->nodesToAUMIDIEvent(48000.0);
    // The plain list keeps the two note events, the text and the system exclusive message, without
    // the placeholders and the channel prefix. Its text event has the ordinary MIDI type, where
    // the record above has the SysEx type.
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[2].eventType, AURenderEventMIDI);
    EXPECT_EQ(plain[2].data[0], 0xFD);
    EXPECT_EQ(plain[3].eventType, AURenderEventMIDISysEx);
    EXPECT_EQ(plain[3].data[0], 0xF0);

    // With no tree both overloads return an empty list.
    sequence->setSequenceNode(nullptr);
    EXPECT_TRUE(sequence->nodesToAUMIDIEvent(48000.0, 0).empty());
    EXPECT_TRUE(sequence->nodesToAUMIDIEvent(48000.0).empty());
}

// A render record holds a message whole however long: the header's 16-bit
// length stops at 0xFFFF, length() counts every byte. A take of such records
// saves them whole, as mido reads them.
TEST_F(MIDISequenceConversion, RenderRecordsHoldLongMessagesWhole) {
    const auto sysexBytes = mido_test::longSysEx(100000);
    const auto text = mido_test::longText(70000);
    const auto track = sequence->getSequenceNode()->getTrack(0);
    track->addEvent(std::make_shared<MetaTextEvent>(1.0, std::string(text.begin(), text.end())));
    auto sysex = std::make_shared<SystemExclusiveEvent>();
    sysex->position = 2.0;
    sysex->setData(static_cast<std::uint32_t>(sysexBytes.size()), sysexBytes);
    track->addEvent(sysex);
    forget();

    const auto list = sequence->nodesToAUMIDIEvent(48000.0, 0);
    ASSERT_EQ(list.size(), 2u);
    // The three leading bytes count toward the record's length, making 70,003, but the recorder
    // leaves them out of the file: the text read back is 70,000 bytes long.
    std::vector<UInt8> meta{0xFD, META_TEXT, 0x00};
    meta.insert(meta.end(), text.begin(), text.end());
    EXPECT_EQ(list[0]->length(), meta.size());
    EXPECT_TRUE(list[0]->array() == meta);
    EXPECT_EQ(list[0]->event().length, 0xFFFF);
    EXPECT_EQ(list[1]->length(), sysexBytes.size());
    EXPECT_TRUE(list[1]->array() == sysexBytes);
    EXPECT_EQ(list[1]->event().length, 0xFFFF);
    for (const auto& line : lines())
        EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;

    test_support::TemporaryFolder folder;
    const auto take = MIDIRecorder::create();
    take->start();
    take->addAUMIDIEvents(list);
    ASSERT_TRUE(take->saveToFile(folder / "take.mid"));
    // Beats 1 and 2 become ticks 480 and 960.
    EXPECT_THAT(mido_test::payloadsOf(folder / "take.mid", {{"sysex", sysexBytes}, {"text", text}}),
                ::testing::ElementsAre("1 480 text length=70000 equals text", "1 960 sysex length=100000 equals sysex"));
}

// Converting NaN or a double outside the integer's range is undefined in C++, so such positions
// need fixed answers: 0 for NaN and the nearest end of the range for the others. The second
// argument is samples a beat, so an ordinary position of -0.5 gives -12000.
TEST(MIDISequenceSampleTime, GuardsPositionsOutsideTheRange) {
    EXPECT_EQ(sampleTimeOf(std::numeric_limits<double>::quiet_NaN(), 24000.0), 0);
    EXPECT_EQ(sampleTimeOf(std::numeric_limits<double>::infinity(), 24000.0),
              std::numeric_limits<AUEventSampleTime>::max());
    EXPECT_EQ(sampleTimeOf(-1e300, 24000.0), std::numeric_limits<AUEventSampleTime>::min());
    EXPECT_EQ(sampleTimeOf(-0.5, 24000.0), -12000);
}

TEST(MIDISequenceSampleTime, TruncatesButTakesTickPositionsAsTheirWholeSample) {
    // Plain truncation would give 49399, one sample early, because the product falls just under
    // the whole number.
    EXPECT_EQ(sampleTimeOf(988.0 / 480.0, 24000.0), 49400);  // 49399.99999999999 in binary
    EXPECT_EQ(sampleTimeOf(1.0 / 3.0, 3.0), 1);
    EXPECT_EQ(sampleTimeOf(1.5, 1.0), 1);
    EXPECT_EQ(sampleTimeOf(-1.5, 1.0), -1);
    // Marks how narrow the tolerance is: a value 0.00001 below the next sample is still cut down,
    // while the product above, short by far less, is taken as whole.
    EXPECT_EQ(sampleTimeOf(0.99999, 1.0), 0);
}
