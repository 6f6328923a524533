/*
 * Covers the root of the tree: building tracks up to the limit, the event counter, index clamping,
 * clearing, the diagnostic print, use from two threads and release. A sequence owns its tracks
 * and, outside the track count, one tempo track; nodes below refer back weakly. The counter is
 * static and shared by all trees, and creating any sequence sets it back to 1. Expected uids
 * therefore depend on the order in which trees are created and nodes are added.
 */
#include "shared/MIDISequences/tree/SequenceNode.h"

#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "tests/shared/midi/tree/NodeDumpCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Printed both by create and by addTrack when they would exceed the limit.
const std::string kLimit = "Fehler: Die Anzahl der Spuren ist auf 1000 begrenzt";

std::shared_ptr<MidiNoteEvent> note() { return std::make_shared<MidiNoteEvent>(); }

} // namespace

TEST(SequenceNode, CounterRestartsWithEachSequenceAndSkipsOneForEachPattern) {
    auto first = SequenceNode::create(2);
    EXPECT_EQ(SequenceNode::counter.load(), 1);
    auto track = first->getTrack(0);
    auto pattern = std::make_shared<PatternNode>();
    EXPECT_EQ(track->addEvent(note()), 1);
    EXPECT_EQ(pattern->addEvent(note()), 2);
    // The tempo track, an ordinary track and a loose pattern all draw from the same counter, hence
    // 1, 2, 3 across three holders.
    EXPECT_EQ(first->getTempoTrack()->addEvent(std::make_shared<TempoEvent>()), 3);

    EXPECT_EQ(track->addPattern(pattern), 0);  // the pattern's id; draws 4
    EXPECT_EQ(first->getTrack(1)->addEvent(note()), 5);

    // Clearing removes the content but does not rewind the counter, so the next event gets 6.
    first->clear();
    EXPECT_EQ(track->addEvent(note()), 6);

    // Creating a second tree resets the counter for both. Uids are thus not unique across trees:
    // the first tree hands out 1 again and the second goes on with 2.
    auto second = SequenceNode::create();
    EXPECT_EQ(track->addEvent(note()), 1);  // the first tree restarts too
    EXPECT_EQ(second->getTrack(0)->addEvent(note()), 2);
}

TEST(SequenceNode, BuildsTracksOnTheirChannelsWithinTheLimit) {
    NodeDumpCapture console;
    auto fresh = SequenceNode::create();
    EXPECT_EQ(fresh->numberOfTracks, 1);
    EXPECT_EQ(fresh->text, "Song Beschreibung");
    const auto tempo = fresh->getTempoTrack();
    EXPECT_TRUE(tempo->isTempoTrack);
    EXPECT_EQ(tempo->channel, 255);
    EXPECT_EQ(tempo->sequence.lock(), fresh);
    EXPECT_EQ(fresh->getTrack(0)->sequence.lock(), fresh);

    auto sixteen = SequenceNode::create(16);
    ASSERT_EQ(sixteen->getTrackCount(), 16);
    EXPECT_EQ(sixteen->numberOfTracks, 16);
    // The channel follows the index, but the id stays 0 for each track, so an id does not identify
    // a track by itself.
    for (std::uint16_t i = 0; i < 16; ++i) {
        EXPECT_EQ(sixteen->children()[i]->channel, i);
        EXPECT_EQ(sixteen->children()[i]->id, 0);
        EXPECT_FALSE(sixteen->children()[i]->isTempoTrack);
    }

    // Asking for no tracks still gives one.
    EXPECT_EQ(SequenceNode::create(0)->getTrackCount(), 1);
    const auto wide = SequenceNode::create(300);
    // 257 modulo 256 is 1. Tracks from index 256 on therefore repeat the channels from 0.
    EXPECT_EQ(wide->getTrack(257)->channel, 1);  // channels are 8 bits wide
    // Checked before the next create, which is expected to print.
    EXPECT_TRUE(console.texts().empty());

    // Above the limit the sequence falls back to a single track rather than to 1000, and prints
    // one error line.
    auto tooMany = SequenceNode::create(1001);
    EXPECT_EQ(tooMany->getTrackCount(), 1);
    EXPECT_EQ(tooMany->numberOfTracks, 1);
    EXPECT_EQ(console.texts(), std::vector<std::string>{kLimit});
}

TEST(SequenceNode, AddTrackStopsAtOneThousand) {
    NodeDumpCapture console;
    // One below the limit, so that the first addTrack is the last to succeed.
    auto sequence = SequenceNode::create(999);
    EXPECT_EQ(sequence->addTrack(), 0);
    EXPECT_EQ(sequence->getTrackCount(), 1000);
    // An added track starts on channel 0 instead of taking its index; index 999 would have given
    // 231.
    EXPECT_EQ(sequence->children().back()->channel, 0);
    EXPECT_TRUE(console.texts().empty());

    // The refused call returns 0 just as the successful one did, so only the track count or the
    // error line tells them apart.
    EXPECT_EQ(sequence->addTrack(), 0);
    EXPECT_EQ(sequence->getTrackCount(), 1000);
    EXPECT_EQ(sequence->numberOfTracks, 1000);
    EXPECT_EQ(console.texts(), std::vector<std::string>{kLimit});
}

TEST(SequenceNode, ClampsATrackIndexWithAWarningAndFindsTracksById) {
    NodeDumpCapture console;
    auto sequence = SequenceNode::create(16);
    EXPECT_EQ(sequence->getTrack(15), sequence->tracks[15]);
    EXPECT_TRUE(console.texts().empty());
    // Indexes 20 and 16 both end at the last track, 15. The warning names the track count, 16, not
    // that last index, and child() clamps in the same way.
    EXPECT_EQ(sequence->getTrack(20), sequence->tracks[15]);
    EXPECT_EQ(sequence->child(16), sequence->tracks[15]);
    const std::string warning = "Warnung: Der Spur Index wurde auf das Maximum (16) gesetzt. ";
    EXPECT_EQ(console.texts(), (std::vector<std::string>{warning, warning}));

    // This lookup goes by id, not by index. All ids are 0, so 0 finds the first track and 1 finds
    // none, although index 1 exists.
    EXPECT_EQ(sequence->getrack(0), sequence->tracks[0]);
    EXPECT_EQ(sequence->getrack(1), nullptr);
    const auto first = sequence->tracks[0];
    sequence->removeTrack(0);
    EXPECT_EQ(sequence->numberOfTracks, 15);
    // Remaining tracks keep their channels when they move up; the channel no longer equals the
    // index.
    EXPECT_EQ(sequence->tracks[0]->channel, 1);
    EXPECT_EQ(first->sequence.lock(), sequence);  // the removed track keeps its back reference
    // Removal also goes by id: 7 would be a valid index among 15 tracks, but no track has that id,
    // so nothing happens.
    sequence->removeTrack(7);
    EXPECT_EQ(sequence->numberOfTracks, 15);
}

TEST(SequenceNode, AnEmptiedTreeAnswersNull) {
    NodeDumpCapture console;
    auto sequence = SequenceNode::create(2);
    sequence->removeTrack(0);
    // The second call finds the remaining track, since it has id 0 too.
    sequence->removeTrack(0);
    EXPECT_EQ(sequence->getTrackCount(), 0);
    // With no tracks there is no last one to clamp to, so the answer is null and no warning is
    // printed. Callers have to expect null here.
    EXPECT_EQ(sequence->getTrack(0), nullptr);
    EXPECT_EQ(sequence->child(3), nullptr);
    EXPECT_TRUE(console.texts().empty());
    EXPECT_EQ(sequence->addTrack(), 0);
    EXPECT_NE(sequence->getTrack(0), nullptr);
}

TEST(SequenceNode, ClearEmptiesTracksButKeepsThem) {
    auto sequence = SequenceNode::create(2);
    sequence->getTempoTrack()->addEvent(std::make_shared<TempoEvent>());
    sequence->getTempoTrack()->addPattern(std::make_shared<PatternNode>());
    sequence->getTrack(1)->addEvent(note());
    sequence->getTrack(1)->addPattern(std::make_shared<PatternNode>());
    // The tracks survive with their channels, so pointers to them stay usable after a clear.
    sequence->clear();
    EXPECT_TRUE(sequence->getTempoTrack()->isEmpty());
    EXPECT_EQ(sequence->getTempoTrack()->getPatternCount(), 1);  // the tempo track keeps its patterns
    EXPECT_TRUE(sequence->getTrack(1)->isEmpty());
    EXPECT_EQ(sequence->getTrack(1)->getPatternCount(), 0);
    EXPECT_EQ(sequence->getTrackCount(), 2);
    EXPECT_EQ(sequence->getTrack(1)->channel, 1);
}

TEST(SequenceNode, DiagnosticsPrintTheTreeLineByLine) {
    NodeDumpCapture console;
    auto sequence = SequenceNode::create();
    sequence->diagnostics();
    const std::string start =
        "\n\n+++++++++++++++++++++++++++++++++++++ Sequence +++++++++++++++++++++++++++++++++++++START\n\n";
    const std::string stop =
        "\n\n+++++++++++++++++++++++++++++++++++++ Sequence ++++++++++++++++++++++++++++++++++++++STOP\n\n";
    // The constants contain four line feeds each; without them both rules are 89 characters wide.
    EXPECT_EQ(start.size() - 4, 89u);
    EXPECT_EQ(stop.size() - 4, 89u);
    // The tempo track is printed first and is not part of the track count, which reads 1. The
    // ordinary track after it starts again with its own heading.
    const std::vector<std::string> expected{
        start,
        "<SequenceNode: 0x?>",
        "\n\tTrack 0 / Tempo Track:",
        "\tsequence: Optional(<SequenceNode: 0x?>).",
        "\tisTempoTrack: true.",
        "\tchannel: 255.",
        "\n\tDie Anzahl der Events ist 0.",
        "\tEvents:",
        "\n\tDie Anzahl der Patterns ist 0.",
        "\tPatterns:",
        "\nDie Anzahl der (Music) Tracks ist 1.",
        "Tracks:",
        "\n\tTrack <TrackNode: 0x?>:",
        "\tsequence: Optional(<SequenceNode: 0x?>).",
        "\tisTempoTrack: false.",
        "\tchannel: 0.",
        "\n\tDie Anzahl der Events ist 0.",
        "\tEvents:",
        "\n\tDie Anzahl der Patterns ist 0.",
        "\tPatterns:",
        stop,
    };
    EXPECT_EQ(console.texts(), expected);
}

// Two builders run at once, each creating four trees of its own, so the static counter is the
// state they share.
TEST(SequenceNode, TreesOnTwoThreadsShareTheCounterSafely) {
    constexpr int kEvents = 2000;
    auto build = [] {
        for (int round = 0; round < 4; ++round) {
            auto sequence = SequenceNode::create(16);
            for (int i = 0; i < kEvents; ++i) {
                const auto uid = sequence->getTrack(static_cast<std::uint16_t>(i % 16))->addEvent(note());
                // No exact number can be expected: a create on the other thread may set the
                // counter back to 1 at any moment, so numbers may also repeat.
                ASSERT_GE(uid, 1);
            }
            // 2000 events spread over 16 tracks give exactly 125 each.
            ASSERT_EQ(sequence->getTrack(3)->getEventCount(), kEvents / 16);
        }
    };
    std::thread other(build);
    build();
    // A std::thread destroyed while still joinable ends the program, so the join must come before
    // the end of the test.
    other.join();
}

TEST(SequenceNode, ADroppedTreeReleasesEveryNode) {
    std::weak_ptr<SequenceNode> sequenceLeft;
    std::weak_ptr<PatternNode> patternLeft;
    std::weak_ptr<EventNode> eventLeft;
    {
        // All owning pointers live in this inner block; only weak ones outlast it. If a child held
        // its parent strongly, the two would keep each other alive and the checks below would
        // fail.
        auto sequence = SequenceNode::create(2);
        auto pattern = std::make_shared<PatternNode>();
        auto event = note();
        pattern->addEvent(event);
        sequence->getTrack(1)->addPattern(pattern);
        sequence->getTrack(0)->addEvent(note());
        sequenceLeft = sequence;
        patternLeft = pattern;
        eventLeft = event;
    }
    EXPECT_TRUE(sequenceLeft.expired());
    EXPECT_TRUE(patternLeft.expired());
    EXPECT_TRUE(eventLeft.expired());
}
