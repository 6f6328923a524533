/*
 * Exercises a pattern as a container of events: numbering on adding, lookup and removal by number,
 * identity or index, typed queries and the text dump. Each test gets a new sequence tree and a
 * pattern that is not attached to it. Creating the tree sets the shared counter to 1, and addEvent
 * draws uids from that counter, so expected numbers follow from the order of the adds. The pattern
 * owns its events through shared pointers, while an event refers back to it only weakly.
 */
#include "shared/MIDISequences/tree/PatternNode.h"

#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/UserEvent.h"
#include "tests/shared/midi/tree/NodeDumpCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Keeps list order and duplicates, so one comparison checks content, order and numbering together.
std::vector<std::int64_t> uids(const std::vector<std::shared_ptr<EventNode>>& events) {
    std::vector<std::int64_t> out;
    for (const auto& event : events)
        out.push_back(event->uid);
    return out;
}

// Works for any event class with a number field; Kind is deduced from the vector that a query
// returns.
template <class Kind>
std::vector<std::uint8_t> numbers(const std::vector<std::shared_ptr<Kind>>& events) {
    std::vector<std::uint8_t> out;
    for (const auto& event : events)
        out.push_back(event->number);
    return out;
}

class PatternNodeTest : public ::testing::Test {
protected:
    // Needed for its side effect even where a test never touches it: without it, uids would go on
    // from whatever the previous test left in the counter.
    std::shared_ptr<SequenceNode> tree = SequenceNode::create();  // counter at 1
    std::shared_ptr<PatternNode> pattern = std::make_shared<PatternNode>();
};

} // namespace

TEST_F(PatternNodeTest, ANewPatternHoldsItsDefaults) {
    EXPECT_EQ(pattern->id, 0);
    EXPECT_EQ(pattern->channel, 0);
    EXPECT_EQ(pattern->offset, 0.0);
    EXPECT_EQ(pattern->bars, 1);
    EXPECT_EQ(pattern->beats, 4);
    EXPECT_FALSE(pattern->loop || pattern->mute || pattern->solo);
    EXPECT_TRUE(pattern->isEmpty());
    EXPECT_EQ(pattern->getEventCount(), 0);
    EXPECT_FALSE(pattern->link);
    EXPECT_EQ(pattern->text, "Pattern Beschreibung");
    EXPECT_EQ(pattern->name, "Pattern Name");
    EXPECT_EQ(pattern->deviceName, "Geraete Name");
    EXPECT_EQ(pattern->programName, "Programm Name");
    EXPECT_EQ(pattern->cue, "Abspielmarke");
}

// The link turns false once the platform sequence that owns the track is disposed, so it neither
// keeps the track alive nor goes on naming a dead one.
TEST_F(PatternNodeTest, LinkNamesAPlatformTrackWithoutKeepingIt) {
    MusicSequence platformSequence;
    ASSERT_EQ(NewMusicSequence(&platformSequence), noErr);
    MusicTrack written;
    ASSERT_EQ(MusicSequenceNewTrack(platformSequence, &written), noErr);
    pattern->link = written;
    EXPECT_TRUE(pattern->link == written);
    ASSERT_EQ(DisposeMusicSequence(platformSequence), noErr);
    // Only the link may be asked here; the raw handle in written is no longer valid after the
    // disposal.
    EXPECT_FALSE(pattern->link);
}

TEST_F(PatternNodeTest, AddingNumbersTheEventAndSetsOnlyItsPattern) {
    // Three different classes, to show that numbering does not depend on the kind of event.
    std::vector<std::shared_ptr<EventNode>> added{std::make_shared<MidiNoteEvent>(), std::make_shared<UserEvent>(),
                                                  std::make_shared<EventNode>()};
    added[1]->uid = 77;  // replaced
    for (std::size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(i);
        // The return value is the uid just assigned: 1, 2, 3 for i = 0, 1, 2.
        EXPECT_EQ(pattern->addEvent(added[i]), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(added[i]->uid, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(added[i]->pattern.lock(), pattern);
        // The pattern itself has no track here, so there is none to hand on to the event.
        EXPECT_TRUE(added[i]->track.expired());
    }
    // Started at 1 and drawn from three times.
    EXPECT_EQ(SequenceNode::counter.load(), 4);
    EXPECT_EQ(pattern->eventChildren(), added);

    pattern->addEvent(added[0]);  // twice: listed twice, under the newer number
    // Both entries point to one object with one uid field, so the first entry changes from 1 to 4
    // as well.
    EXPECT_EQ(uids(pattern->events), (std::vector<std::int64_t>{4, 2, 3, 4}));
}

TEST_F(PatternNodeTest, LooksUpAndRemovesByNumberIdentityAndIndex) {
    for (int i = 0; i < 4; ++i)
        pattern->addEvent(std::make_shared<MidiNoteEvent>());
    const auto second = pattern->events[1];

    // A failed lookup by number returns a blank node with uid -1, not null, and does not insert
    // it. Callers have to test the uid; a null check would pass for a missing event.
    const auto missing = pattern->getEvent(99);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->uid, -1);
    EXPECT_EQ(pattern->eventChildWithUID(99)->uid, -1);
    EXPECT_NE(pattern->getEvent(99), missing);  // a new blank node each time
    EXPECT_EQ(pattern->getEventCount(), 4);
    EXPECT_EQ(pattern->getEvent(2), second);

    EXPECT_FALSE(pattern->removeEvent(std::make_shared<MidiNoteEvent>()));  // same fields, other object
    EXPECT_TRUE(pattern->removeEvent(second));
    EXPECT_FALSE(pattern->removeEvent(second));
    EXPECT_EQ(second->pattern.lock(), pattern);  // back references are never cleared
    // The std::int64_t argument picks the overload that removes by number.
    EXPECT_TRUE(pattern->removeEvent(std::int64_t{3}));
    EXPECT_FALSE(pattern->removeEvent(std::int64_t{3}));
    // Number 2 went by identity and number 3 by uid. The others keep their numbers, so gaps
    // remain.
    EXPECT_EQ(uids(pattern->events), (std::vector<std::int64_t>{1, 4}));

    // Two events are left, so valid indexes are 0 and 1, and 2 is the first one past the end.
    // Lookup by index does answer null, unlike lookup by number.
    for (const std::int64_t outside : {-1, 2, 1000}) {
        pattern->removeEventAtIndex(outside);
        EXPECT_EQ(pattern->eventChildAtIndex(outside), nullptr);
    }
    EXPECT_EQ(pattern->getEventCount(), 2);
    EXPECT_EQ(pattern->eventChildAtIndex(1)->uid, 4);
    pattern->removeEventAtIndex(0);
    EXPECT_EQ(uids(pattern->events), (std::vector<std::int64_t>{4}));

    // Clearing empties the list only. An event held elsewhere survives with its uid and back
    // reference unchanged.
    const auto kept = pattern->events[0];
    pattern->clearEvents();
    EXPECT_TRUE(pattern->isEmpty());
    EXPECT_EQ(kept->uid, 4);
    EXPECT_EQ(kept->pattern.lock(), pattern);
}

TEST_F(PatternNodeTest, QueriesSelectByClassKeyAndControllerIgnoringPositions) {
    // The position equals the key, 59.0 to 61.0, which puts every note outside the time span asked
    // for further down.
    for (const std::uint8_t key : {59, 60, 61}) {
        auto note = std::make_shared<MidiNoteEvent>(key * 1.0, 0.5f, 0, key, 100, 0);
        pattern->addEvent(note);
    }
    pattern->addEvent(std::make_shared<MidiControllerEvent>(1.0, 0, 7, 100));
    pattern->addEvent(std::make_shared<MidiControllerEvent>(2.0, 0, 10, 64));
    pattern->addEvent(std::make_shared<MidiControllerEvent>(3.0, 1, 7, 90));
    pattern->addEvent(std::make_shared<MetaTextEvent>(0.0, "Text"));
    pattern->addEvent(std::make_shared<MetaCopyrightEvent>(0.0, "(c)"));

    // Three notes, three controllers and two meta events make 8. The two meta events also count as
    // UserEvent, so a query for a base class includes derived classes.
    EXPECT_EQ(pattern->getElementsOfClass<EventNode>().size(), 8u);
    EXPECT_EQ(pattern->getElementsOfClass<MetaEvent>().size(), 2u);
    EXPECT_EQ(pattern->getElementsOfClass<UserEvent>().size(), 2u);
    EXPECT_EQ(pattern->getElementsOfClass<MetaTextEvent>().size(), 1u);  // not the copyright

    EXPECT_EQ(numbers(pattern->getNotes()), (std::vector<std::uint8_t>{59, 60, 61}));
    // Floating-point arguments select the overload that takes positions; all three notes come back
    // although none lies between 10 and 20.
    EXPECT_EQ(numbers(pattern->getNotes(10.0, 20.0)), (std::vector<std::uint8_t>{59, 60, 61}));
    struct Range {
        std::uint8_t high, low;
        std::vector<std::uint8_t> keys;
    };
    // The upper bound comes first and both bounds are inclusive: 61/60 yields 60 and 61. With
    // 59/61 the upper bound lies below the lower one and nothing matches.
    for (const auto& range : std::vector<Range>{{60, 60, {60}}, {59, 61, {}}, {61, 60, {60, 61}}, {255, 0, {59, 60, 61}}}) {
        SCOPED_TRACE(std::to_string(range.high) + "/" + std::to_string(range.low));
        EXPECT_EQ(numbers(pattern->getNotes(range.high, range.low)), range.keys);
    }
    // The query compares only the controller number, so it finds 100 on channel 0 and 90 on
    // channel 1, in list order.
    const auto volume = pattern->getControllers(7);
    ASSERT_EQ(volume.size(), 2u);
    EXPECT_EQ(volume[0]->value, 100);
    EXPECT_EQ(volume[1]->value, 90);
    EXPECT_TRUE(pattern->getControllers(11).empty());
}

// The pattern writes its own lines directly while its events' dumps pass through the main queue,
// so the event block comes last. The capture drains that queue before it hands out the texts.
TEST_F(PatternNodeTest, DumpsFieldsAtOnceAndEventsThroughTheQueue) {
    NodeDumpCapture console;
    pattern->offset = 2.5;
    pattern->loop = true;
    pattern->addEvent(std::make_shared<EventNode>());
    pattern->dumpout();
    const std::vector<std::string> expected{
        "\tsequence: nil.",
        "\ttrack: nil.",
        "\tid: 0.",
        "\tchannel: 0.",
        "\toffset: 2.5.",
        "\tbars: 1.",
        "\tbeats: 4.",
        "\tloop: true.",
        "\tmute: false.",
        "\tsolo: false.",
        "\n\tDie Anzahl der Events ist 1.",
        "\tEvents:",
        "\n\t\tEvent <EventNode: 0x?>:",
        "\t\tpattern: Optional(<PatternNode: 0x?>).",
        "\t\ttrack: nil.",
        "\t\tuid: 1.",
        "\t\tstatus mask: 0.",
        "\t\tstatus byte: 0.",
        "\t\tposition: 0.0.",
        "\t\tchannel: 0.",
    };
    EXPECT_EQ(console.texts(), expected);
}

TEST_F(PatternNodeTest, AnEventOutlivingItsPatternDumpsNil) {
    NodeDumpCapture console;
    auto event = std::make_shared<MidiControllerEvent>();
    pattern->addEvent(event);
    // Drops the only owner of the pattern. The event's weak reference expires, and its dump has to
    // notice that instead of following a dead pointer.
    pattern.reset();
    event->dumpout();
    const auto texts = console.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "\t\tpattern: nil.");
}
