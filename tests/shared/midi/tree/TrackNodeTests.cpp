/*
 * Checks a track as the holder of both events and patterns: the back references set on adding,
 * lookup and removal, clearing and the dump. A track can itself be added where a pattern is
 * expected, so tracks can nest, and addPattern has to refuse any nesting that would close a
 * circle. The fixture takes the second of two tracks, on channel 1. Creating its tree resets the
 * shared counter, which some tests then set by hand to make the numbers drawn visible.
 */
#include "shared/MIDISequences/tree/TrackNode.h"

#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "tests/shared/midi/tree/NodeDumpCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class TrackNodeTest : public ::testing::Test {
protected:
    // Declared before track, whose initializer uses it. It must also stay alive, because the track
    // refers to its sequence only weakly.
    std::shared_ptr<SequenceNode> tree = SequenceNode::create(2);
    std::shared_ptr<TrackNode> track = tree->getTrack(1);
};

} // namespace

TEST_F(TrackNodeTest, ANewTrackHoldsItsDefaults) {
    // Made without a tree, so it has no sequence to refer to.
    const auto fresh = std::make_shared<TrackNode>();
    EXPECT_FALSE(fresh->isTempoTrack);
    EXPECT_EQ(fresh->getPatternCount(), 0);
    EXPECT_TRUE(fresh->isEmpty());
    EXPECT_EQ(fresh->text, "Spur Beschreibung");
    EXPECT_EQ(fresh->name, "Spur Name");
    EXPECT_EQ(fresh->deviceName, "Geraete Name");
    EXPECT_EQ(fresh->channel, 0);
    EXPECT_TRUE(fresh->sequence.expired());
}

TEST_F(TrackNodeTest, AddingAnEventSetsOnlyItsTrack) {
    // The event takes the current value, 5, and leaves the counter one higher.
    SequenceNode::counter = 5;
    auto event = std::make_shared<MidiNoteEvent>();
    EXPECT_EQ(track->addEvent(event), 5);
    EXPECT_EQ(SequenceNode::counter.load(), 6);
    EXPECT_EQ(event->track.lock(), track);
    // An event added straight to a track belongs to no pattern.
    EXPECT_TRUE(event->pattern.expired());
}

TEST_F(TrackNodeTest, AddingAPatternSetsItsParentsAndItsEventsTrack) {
    auto pattern = std::make_shared<PatternNode>();
    auto before = std::make_shared<MidiNoteEvent>();
    // Added before the pattern has a track, so addPattern must later reach down and set the track
    // on events already present.
    pattern->addEvent(before);  // uid 1
    SequenceNode::counter = 5;
    // Returns the pattern's id, 0, and not the number it draws; the draw shows only in the
    // counter, which moves from 5 to 6.
    EXPECT_EQ(track->addPattern(pattern), 0);
    EXPECT_EQ(SequenceNode::counter.load(), 6);
    EXPECT_EQ(pattern->sequence.lock(), tree);
    EXPECT_EQ(pattern->track.lock(), track);
    EXPECT_EQ(before->track.lock(), track);
    EXPECT_EQ(before->pattern.lock(), pattern);
    // Events keep the uid from their first adding; joining a track does not renumber them.
    EXPECT_EQ(before->uid, 1);
    EXPECT_EQ(tree->getTrack(0)->addEvent(std::make_shared<MidiNoteEvent>()), 6);
}

TEST_F(TrackNodeTest, FindsAndRemovesPatterns) {
    auto first = std::make_shared<PatternNode>();
    auto second = std::make_shared<PatternNode>();
    auto third = std::make_shared<PatternNode>();
    // Ids are set by the caller; addPattern leaves them as they are.
    third->id = 3;
    for (const auto& pattern : {first, second, third})
        track->addPattern(pattern);

    // With equal ids the first match in list order wins.
    EXPECT_EQ(track->getPattern(0), first);  // unnumbered patterns share id 0
    EXPECT_EQ(track->getPattern(3), third);
    // As with events, an unknown id yields a new blank pattern rather than null. The unchanged
    // count and the missing track show that it was not added.
    const auto blank = track->patternChildWithUID(1);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(track->getPatternCount(), 3);
    EXPECT_TRUE(blank->track.expired());

    // Three patterns make 0 to 2 valid; -1 and 3 lie just outside. Removal ignores such an index
    // and lookup returns null.
    for (const std::int64_t outside : {-1, 3, 99}) {
        track->removePatternAtIndex(outside);
        EXPECT_EQ(track->patternChildAtIndex(outside), nullptr);
    }
    EXPECT_EQ(track->patternChildAtIndex(1), second);
    EXPECT_FALSE(track->removePattern(std::make_shared<PatternNode>()));
    EXPECT_TRUE(track->removePattern(second));
    // The std::uint16_t argument selects removal by id, where a shared pointer selects removal by
    // identity.
    EXPECT_FALSE(track->removePattern(std::uint16_t{7}));
    EXPECT_TRUE(track->removePattern(std::uint16_t{3}));
    EXPECT_EQ(track->patternChildren(), std::vector<std::shared_ptr<PatternNode>>{first});
    EXPECT_EQ(third->track.lock(), track);  // removal keeps back references
    track->removePatternAtIndex(0);
    EXPECT_EQ(track->getPatternCount(), 0);
}

TEST_F(TrackNodeTest, RefusesToHoldItself) {
    NodeDumpCapture console;
    // Builds the chain outer, middle, track, in which each holds the next. Adding either holder to
    // track would close a circle, and ownership through shared pointers would then never be
    // released.
    auto outer = std::make_shared<TrackNode>();
    auto middle = std::make_shared<TrackNode>();
    outer->addPattern(middle);
    middle->addPattern(track);
    // Discards whatever the setup printed, so that only refusals are counted.
    console.clear();
    const auto counter = SequenceNode::counter.load();

    struct Case {
        const char* name;
        std::shared_ptr<TrackNode> holder;
        std::shared_ptr<PatternNode> added;
    };
    // The check has to look through all levels: track may not take outer, two levels up, and
    // middle may not take its direct holder.
    for (const auto& refused : {Case{"itself", track, track}, Case{"its holder", track, middle},
                                Case{"a holder two levels up", track, outer}, Case{"a holder's holder", middle, outer}}) {
        SCOPED_TRACE(refused.name);
        // auto makes a copy of the list, so the comparison is against the state before the call.
        const auto before = refused.holder->patternChildren();
        refused.holder->addPattern(refused.added);
        EXPECT_EQ(refused.holder->patternChildren(), before);
    }
    // A refusal comes before a number is drawn, so rejected patterns leave no gap in the uids.
    EXPECT_EQ(SequenceNode::counter.load(), counter);
    EXPECT_EQ(console.texts(), std::vector<std::string>(4, "Fehler: Die Spur kann sich nicht selbst enthalten."));

    track->addPattern(std::make_shared<TrackNode>());  // another track is fine
    EXPECT_EQ(track->getPatternCount(), 1);
}

TEST_F(TrackNodeTest, ClearEmptiesBothListsOnly) {
    track->addEvent(std::make_shared<MidiNoteEvent>());
    track->addPattern(std::make_shared<PatternNode>());
    track->clear();
    EXPECT_TRUE(track->isEmpty());
    EXPECT_EQ(track->getPatternCount(), 0);
    // The track's own fields and its place in the tree are not content and survive the clear.
    EXPECT_EQ(track->channel, 1);
    EXPECT_EQ(track->text, "Spur Beschreibung");
    EXPECT_EQ(track->sequence.lock(), tree);
}

TEST_F(TrackNodeTest, DumpsItsEventsAndPatterns) {
    NodeDumpCapture console;
    auto pattern = std::make_shared<PatternNode>();
    track->addPattern(pattern);
    track->dumpout();
    // The pattern's sequence and track lines are filled because addPattern set both references.
    // Its channel stays 0 although the track is on 1: adding does not pass the channel on.
    const std::vector<std::string> expected{
        "\tsequence: Optional(<SequenceNode: 0x?>).",
        "\tisTempoTrack: false.",
        "\tchannel: 1.",
        "\n\tDie Anzahl der Events ist 0.",
        "\tEvents:",
        "\n\tDie Anzahl der Patterns ist 1.",
        "\tPatterns:",
        "\n\t\tPattern <PatternNode: 0x?>:",
        "\tsequence: Optional(<SequenceNode: 0x?>).",
        "\ttrack: Optional(<TrackNode: 0x?>).",
        "\tid: 0.",
        "\tchannel: 0.",
        "\toffset: 0.0.",
        "\tbars: 1.",
        "\tbeats: 4.",
        "\tloop: false.",
        "\tmute: false.",
        "\tsolo: false.",
        "\n\tDie Anzahl der Events ist 0.",
        "\tEvents:",
    };
    EXPECT_EQ(console.texts(), expected);
}
