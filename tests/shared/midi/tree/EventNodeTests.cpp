/*
 * Checks the event node types through their public fields, status byte, hex text and dumped lines.
 * A table of factories lets one loop build each listed kind by default construction and compare it
 * with the status mask and channel expected of it. The other tests set fields directly or through
 * constructors, then read back the status byte derived from them. The last one captures the dumped
 * text and compares it line by line, so wording and order both count.
 */
#include "shared/MIDISequences/tree/EventNode.h"

#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SystemEvents.h"
#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"
#include "shared/MIDISequences/tree/UserEvent.h"
#include "tests/shared/midi/tree/NodeDumpCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

struct Kind {
    // Only the pointer is kept, so the text must outlive the table; the string literals passed
    // below do.
    const char* name;
    // Type-erased so that factories for different node classes fit in one vector; each call makes
    // a fresh node.
    std::function<std::shared_ptr<EventNode>()> make;
    std::uint8_t statusMask;
    std::uint8_t channel;
};

// Node appears only inside the lambda, so callers must spell it out. It has to be
// default-constructible, and its shared_ptr must convert to one of EventNode.
template <class Node>
Kind kind(const char* name, std::uint8_t statusMask, std::uint8_t channel = 0) {
    return {name, [] { return std::make_shared<Node>(); }, statusMask, channel};
}

} // namespace

TEST(EventNode, EveryKindStartsWithItsStatusAndChannel) {
    const std::vector<Kind> kinds{
        kind<EventNode>("EventNode", 0),
        kind<UnknownEvent>("UnknownEvent", 0),
        kind<TempoEvent>("TempoEvent", 0, 255),
        kind<MidiNoteEvent>("MidiNoteEvent", 0x90),
        kind<MidiPolyPressureEvent>("MidiPolyPressureEvent", 0xA0),
        kind<MidiControllerEvent>("MidiControllerEvent", 0xB0),
        kind<MidiProgramChangeEvent>("MidiProgramChangeEvent", 0xC0),
        kind<MidiChannelPressureEvent>("MidiChannelPressureEvent", 0xD0),
        kind<MidiPitchBendEvent>("MidiPitchBendEvent", 0xE0),
        kind<SystemExclusiveEvent>("SystemExclusiveEvent", 0xF0),
        kind<SystemTimeCodeEvent>("SystemTimeCodeEvent", 0xF1),
        kind<SystemSongPositionPointerEvent>("SystemSongPositionPointerEvent", 0xF2),
        kind<SystemSongSelectEvent>("SystemSongSelectEvent", 0xF3),
        kind<SystemTuneRequestEvent>("SystemTuneRequestEvent", 0xF6),
        kind<SystemClockEvent>("SystemClockEvent", 0xF8),
        kind<SystemStartEvent>("SystemStartEvent", 0xFA),
        kind<SystemContinueEvent>("SystemContinueEvent", 0xFB),
        kind<SystemStopEvent>("SystemStopEvent", 0xFC),
        kind<SystemActiveSensingEvent>("SystemActiveSensingEvent", 0xFE),
        kind<SystemResetEvent>("SystemResetEvent", 0xFF),
        kind<UserEvent>("UserEvent", 0xFF),
        kind<MetaEvent>("MetaEvent", 0),
        kind<MetaSetTempoEvent>("MetaSetTempoEvent", 0),
        kind<MetaTextEvent>("MetaTextEvent", 0),
        kind<MetaUnknownEvent>("MetaUnknownEvent", 0),
        kind<AExtendedNoteOnEvent>("AExtendedNoteOnEvent", 0),
        kind<AParameterEvent>("AParameterEvent", 0),
        kind<AAUPresetEvent>("AAUPresetEvent", 0),
    };
    for (const auto& expected : kinds) {
        // All kinds share the same assertion lines, so the trace is what tells which one failed.
        SCOPED_TRACE(expected.name);
        const auto node = expected.make();
        EXPECT_EQ(node->statusMask, expected.statusMask);
        EXPECT_EQ(node->channel, expected.channel);
        // The plain sum is enough here because the table's only nonzero channel is the tempo's: 0
        // + 255 = 255. Channels that do not fit a channel message are covered by the next test.
        EXPECT_EQ(node->getStausByte(), static_cast<std::uint8_t>(expected.statusMask + expected.channel));
        EXPECT_EQ(node->uid, -1);
        EXPECT_EQ(node->position, 0.0);
        EXPECT_TRUE(node->track.expired() && node->pattern.expired());
    }
}

TEST(EventNode, StatusByteFollowsMaskAndChannel) {
    struct Case {
        std::uint8_t statusMask, channel, status;
    };
    // For masks 0x90 to 0xE0 only the low four bits of the channel count: 16 is 0x10, whose low
    // bits are 0, so 0x90 stays 0x90. The other masks take the whole sum modulo 256: 0xFF + 1 =
    // 0x100, which leaves 0x00.
    const std::vector<Case> cases{
        {0x90, 9, 0x99}, {0xB0, 15, 0xBF}, {0xE0, 3, 0xE3},
        {0x90, 16, 0x90},   // a note stays a note
        {0xE0, 0x20, 0xE0}, // a pitch bend does not become a system message
        {0xF8, 0, 0xF8},    {0x00, 255, 0xFF}, {0xFF, 1, 0x00},  // other kinds wrap at 8 bits
    };
    for (const auto& c : cases) {
        // to_string promotes the bytes to int, so the first case is traced in decimal as "144+9".
        SCOPED_TRACE(std::to_string(c.statusMask) + "+" + std::to_string(c.channel));
        // A plain base node is used, so the result has to depend on the mask's value and not on
        // the node's class.
        EventNode node;
        node.statusMask = c.statusMask;
        node.channel = c.channel;
        EXPECT_EQ(node.getStausByte(), c.status);
    }
    MidiControllerEvent controller;
    controller.channel = 2;
    controller.statusMask = 0xC0;  // nothing is cached
    EXPECT_EQ(controller.getStausByte(), 0xC2);
}

// The digits are upper case and fill a width of two, with a blank where a leading zero might be
// expected: 5 gives "0x 5", while 16 already fills both places.
TEST(EventNode, HexPadsWithABlank) {
    EXPECT_EQ(EventNode::toHex(0), "0x 0");
    EXPECT_EQ(EventNode::toHex(5), "0x 5");
    EXPECT_EQ(EventNode::toHex(16), "0x10");
    EXPECT_EQ(EventNode::toHex(0x9F), "0x9F");
    EXPECT_EQ(EventNode::toHex(255), "0xFF");
}

TEST(EventNode, ConvenienceConstructorsFillTheirFields) {
    const MidiNoteEvent note(4.0, 0.5f, 2, 60, 100, 64);
    EXPECT_EQ(note.position, 4.0);
    // Exact comparison works because 0.5 has an exact binary form.
    EXPECT_EQ(note.duration, 0.5f);
    EXPECT_EQ(note.channel, 2);
    EXPECT_EQ(note.number, 60);
    EXPECT_EQ(note.velocity, 100);
    EXPECT_EQ(note.releaseVelocity, 64);
    EXPECT_EQ(note.getStausByte(), 0x92);

    const SystemSongPositionPointerEvent song(1.5, 3, 4);
    EXPECT_EQ(song.position, 1.5);
    EXPECT_EQ(song.msb, 3);
    EXPECT_EQ(song.lsb, 4);
    EXPECT_EQ(song.channel, 0);
    EXPECT_EQ(SystemStopEvent(2.0).position, 2.0);
    EXPECT_EQ(MidiProgramChangeEvent(1.0, 5, 42).getStausByte(), 0xC5);

    auto bend = std::make_shared<PitchBend>();
    const MidiPitchBendEvent first(0.0, 1, bend), second(1.0, 1, bend);
    // The event is const, but that fixes only the pointer, not the PitchBend it points to, so the
    // write is allowed.
    first.bend->msb = 0x12;
    EXPECT_EQ(second.bend->msb, 0x12);  // shared, not copied
    // Both temporaries live until the end of the statement, so their addresses cannot coincide by
    // reuse. Two null pointers would compare equal and fail as well.
    EXPECT_NE(MidiPitchBendEvent().bend, MidiPitchBendEvent().bend);
}

TEST(EventNode, NoteAndTempoDumpTheirOwnLinesAfterTheBase) {
    // Has to exist before the first dump, since it collects the lines of all three nodes in one
    // list.
    NodeDumpCapture console;
    MidiNoteEvent(4.0, 0.1f, 2, 60, 100, 64).dumpout();
    TempoEvent().dumpout();
    MidiPolyPressureEvent(1.0, 0, 60, 20).dumpout();
    // The status byte line is the computed value, 144 + 2 = 146 for the note. The float 0.1f must
    // print as 0.1, without the extra digits that widening it to double would show.
    const std::vector<std::string> expected{
        "\t\tpattern: nil.", "\t\ttrack: nil.", "\t\tuid: -1.", "\t\tstatus mask: 144.", "\t\tstatus byte: 146.",
        "\t\tposition: 4.0.", "\t\tchannel: 2.", "\t\tduration: 0.1.", "\t\tnumber: 60.", "\t\tvelocity: 100.",
        "\t\treleaseVelocity: 64.",
        // tempo
        "\t\tpattern: nil.", "\t\ttrack: nil.", "\t\tuid: -1.", "\t\tstatus mask: 0.", "\t\tstatus byte: 255.",
        "\t\tposition: 0.0.", "\t\tchannel: 255.", "\t\tvalue: 120.0.",
        // poly pressure: the base lines only
        "\t\tpattern: nil.", "\t\ttrack: nil.", "\t\tuid: -1.", "\t\tstatus mask: 160.", "\t\tstatus byte: 160.",
        "\t\tposition: 1.0.", "\t\tchannel: 0.",
    };
    EXPECT_EQ(console.texts(), expected);
}
