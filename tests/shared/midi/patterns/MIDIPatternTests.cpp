/*
 * Checks a pattern that keeps its events in one music track, by editing it and then reading the
 * track back. Settings and events reach the track from pattern and track nodes, from a saved file,
 * or from range edits between two patterns. Most checks compare the note times left in the track.
 * The messages collected by the fixture are a second result, so forget() has to drop the expected
 * ones before a test ends or before the edit under test runs.
 */
#include "shared/MIDISequences/patterns/MIDIPattern.h"

#include "shared/MIDISequences/tree/PatternNode.h"
#include "shared/MIDISequences/tree/TrackNode.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/TemporaryFolder.h"

#include <functional>

using namespace sequence_test;

namespace {

class MIDIPatternTest : public SequenceTest {
protected:
    // The note lasts 0.5 beats at velocity 100 on channel 0. ASSERT_EQ needs a function returning
    // void, and on failure it leaves only this helper, so the calling test carries on.
    static void addNote(const MusicTrack& track, double at, std::uint8_t key = 60) {
        const MIDINoteMessage note{0, key, 100, 0, 0.5f};
        ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, at, &note), noErr);
    }
    // A pattern of `length` beats holding one note at each of `times`.
    static std::shared_ptr<MIDIPattern> patternWith(double length, std::initializer_list<double> times) {
        auto pattern = MIDIPattern::create();
        for (double at : times)
            addNote(pattern->musicTrack(), at);
        // The length is set outright because a track would otherwise take it from its last event,
        // and the range edits clamp against it. EXPECT_EQ is used since ASSERT_EQ cannot stand in
        // a function that returns a value.
        EXPECT_EQ(MusicTrackSetProperty(pattern->musicTrack(), kSequenceTrackProperty_TrackLength, &length,
                                        sizeof length),
                  noErr);
        return pattern;
    }
    static std::shared_ptr<PatternNode> node(std::uint8_t beats, std::uint8_t bars, bool loop, bool mute, bool solo,
                                             double offset) {
        auto pattern = std::make_shared<PatternNode>();
        pattern->beats = beats;
        pattern->bars = bars;
        pattern->loop = loop;
        pattern->mute = mute;
        pattern->solo = solo;
        pattern->offset = offset;
        return pattern;
    }
};

} // namespace

TEST_F(MIDIPatternTest, ANewPatternIsOneTrackAnsweringEveryIndex) {
    const auto pattern = MIDIPattern::create();
    EXPECT_EQ(pattern->maxTracks(), 1);
    EXPECT_EQ(pattern->loadFlag(), 0u);
    EXPECT_EQ(pattern->getNumberOfTracks(), 1);
    EXPECT_EQ(pattern->musicTrack(), music_test::trackAt(pattern->musicSequence(), 0));
    EXPECT_EQ(pattern->getSequenceNode(), nullptr);
    // With a single track the index picks nothing, so one past the end and a negative one must
    // give that track too, not null.
    for (std::int64_t index : {0, 5, -1})
        EXPECT_EQ(pattern->getTrack(index), pattern->musicTrack());
    EXPECT_TRUE(lines().empty());
}

// The length comes from beats times bars, so 4 beats and 2 bars give 8.0. A looping pattern loops
// over that whole length, and one that does not loop gets a loop duration of 0.
TEST_F(MIDIPatternTest, PatternSettingsAreAllWrittenFalseOnesToo) {
    struct Case {
        std::shared_ptr<PatternNode> pattern;
        double length, loopDuration;
        bool mute, solo;
        double offset;
    };
    const Case cases[] = {
        {node(4, 2, true, false, true, 0.0), 8.0, 8.0, false, true, 0.0},
        {node(3, 1, false, true, false, 1.5), 3.0, 0.0, true, false, 1.5},
        {node(4, 1, false, false, false, -1.0), 4.0, 0.0, false, false, 2.0},  // negative offset: kept
    };
    for (const Case& c : cases) {
        const auto pattern = MIDIPattern::create();
        const auto track = pattern->musicTrack();
        // Each setting starts at a value the cases must overwrite. Were a false mute or a missing
        // loop skipped instead of written, the 6.0 or the true set here would still be there. The
        // offset of 2.0 is what the case with -1.0 must find untouched.
        pattern->setLoopInfo(track, 0.0, 6.0);
        pattern->setMuteStatus(track, true);
        pattern->setSoloStatus(track, true);
        pattern->setOfssetTime(track, 2.0);
        // The target track is null, yet the settings are read back from the pattern's own track,
        // so the argument does not decide where they go.
        pattern->patternNodeToMusicTrack(c.pattern, MusicTrack{});
        EXPECT_EQ(pattern->getLength(), c.length);
        EXPECT_EQ(pattern->getTrackLoopInfo(track).loopDuration, c.loopDuration);
        EXPECT_EQ(pattern->getTrackLoopInfo(track).numberOfLoops, 0);
        EXPECT_EQ(pattern->getTrackMuteStaus(track), c.mute);
        EXPECT_EQ(pattern->getTrackSoloStatus(track), c.solo);
        EXPECT_EQ(pattern->getTrackOffsetTime(track), c.offset);
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(MIDIPatternTest, EventsOfAnyChannelAndEveryChildPatternLandInTheOneTrack) {
    const auto pattern = MIDIPattern::create();
    const auto single = node(4, 1, false, false, false, 0.0);
    single->addEvent(std::make_shared<MidiNoteEvent>(1.0, 0.5f, 9, 36, 100, 0));
    pattern->patternNodeToMusicSequence(single);
    ASSERT_EQ(music_test::timesOf(pattern->musicTrack()), (std::vector<double>{1.0}));
    // The first byte of a note message is its channel. Channel 9 is kept in the event although no
    // separate track exists for it.
    EXPECT_EQ(music_test::eventsOf(pattern->musicTrack())[0].bytes[0], 0x09);

    // Old events past the length property go too; each child's events stay.
    addNote(pattern->musicTrack(), 30.0);
    const auto track = std::make_shared<TrackNode>();
    track->addEvent(std::make_shared<MidiNoteEvent>(0.0, 0.5f, 0, 60, 100, 0));
    track->addEvent(std::make_shared<MidiControllerEvent>(0.5, 0, 7, 90));
    const auto first = node(4, 1, true, true, false, 0.0);
    first->addEvent(std::make_shared<MidiNoteEvent>(2.0, 0.5f, 3, 62, 100, 0));
    const auto second = node(4, 2, false, false, true, 1.0);
    second->addEvent(std::make_shared<MidiNoteEvent>(3.0, 0.5f, 5, 64, 100, 0));
    track->addPattern(first);
    track->addPattern(second);
    // Writing the tree replaces what was there: the notes at 1.0 and 30.0 disappear. The track's
    // own events at 0.0 and 0.5 are joined by those of both children, and the second child's
    // offset of 1.0 does not move its note from 3.0.
    pattern->trackNodeToMusicSequence(track);
    EXPECT_EQ(music_test::timesOf(pattern->musicTrack()), (std::vector<double>{0.0, 0.5, 2.0, 3.0}));
    EXPECT_EQ(pattern->getLength(), 8.0);  // the last child's settings
    EXPECT_FALSE(pattern->getTrackMuteStaus(pattern->musicTrack()));
    EXPECT_TRUE(pattern->getTrackSoloStatus(pattern->musicTrack()));
    forget();  // the base writers report each event

    // A null node must be reported and leave the track as it was, so the four events are still
    // counted below.
    pattern->patternNodeToMusicTrack(nullptr, MusicTrack{});
    pattern->trackNodeToMusicTrack(nullptr, MusicTrack{});
    EXPECT_EQ(lines(), (std::vector<std::string>{"Fehler: Das Quell Pattern ist undefiniert.",
                                                 "Fehler: Die Quell Spur ist undefiniert."}));
    EXPECT_EQ(music_test::timesOf(pattern->musicTrack()).size(), 4u);
}

TEST_F(MIDIPatternTest, LoadEditSaveLoadKeepsTheEdit) {
    test_support::TemporaryFolder folder;
    const auto file = (folder / "pattern.mid").string();

    // Without a tree a save writes the track as it stands.
    const auto source = patternWith(4.0, {0.0, 1.0, 2.0});
    ASSERT_TRUE(source->saveToFile(file));

    const auto loaded = MIDIPattern::create();
    const auto before = loaded->musicTrack();
    ASSERT_TRUE(loaded->loadFromFile(file));
    // Loading puts another track in place, so a handle fetched before the load must not be used
    // afterwards.
    EXPECT_NE(loaded->musicTrack(), before);
    EXPECT_EQ(loaded->musicTrack(), music_test::trackAt(loaded->musicSequence(), 0));
    ASSERT_NE(loaded->getSequenceNode(), nullptr);
    const auto tree = loaded->getSequenceNode()->getTrack(0);
    ASSERT_EQ(tree->getNotes().size(), 3u);

    // The edit touches only the tree, not the music track. The save has to write the tree back for
    // it to last: without the note at 1.0 and with one at 3.5, the reloaded times are 0.0, 2.0 and
    // 3.5.
    tree->removeEvent(tree->getNotes()[1]);
    tree->addEvent(std::make_shared<MidiNoteEvent>(3.5, 0.25f, 0, 67, 80, 0));
    ASSERT_TRUE(loaded->saveToFile(file));

    const auto again = MIDIPattern::create();
    ASSERT_TRUE(again->loadFromFile(file));
    EXPECT_EQ(music_test::timesOf(again->musicTrack()), (std::vector<double>{0.0, 2.0, 3.5}));
    forget();  // the base writers report each event
}

// Positions are clamped first and swapped second. clearRange(8, 2) brings 8 down to the length 4,
// swaps to 2..4 and leaves the notes at 0 and 1. The end is exclusive: cut(1, 2) removes the note
// at 1 and pulls those at 2 and 3 back by one beat.
TEST_F(MIDIPatternTest, RangeEditsClampTheirRangesAndEditTheTracks) {
    using Edit = std::function<void(MIDIPattern&, const std::shared_ptr<MIDIPattern>&)>;
    // Merging lays notes over the target, while copying makes room first. copyTo(o, 0, 2, 0.25)
    // puts notes at 0.25 and 1.25 and pushes the other's note from 0.5 to 2.5. Moving 0..2 to 10
    // clamps the target to 4, so the notes land at 4 and 5 and the gap stays open.
    struct Case {
        const char* name;
        double otherLength;
        Edit edit;
        std::vector<std::string> lines;
        std::vector<double> thisTimes, otherTimes;
    };
    const std::string longer = "Warnung: Die Anfangsposition ist größer als die Länge 4.0.";
    const std::string swapped = "Warnung: Die Anfangsposition ist größer als die Endposition.";
    const std::string empty = "Fehler: Die Anfangsposition ist gleich der Endposition.";
    const std::string target = "Warnung: Die Zielposition ist kleiner die Länge 4.0.";
    const std::string noOther = "Fehler: Die Quell Spur ist undefiniert.";
    const std::string notANumber = "Fehler: Die Position ist keine endliche Zahl.";
    // Comparisons with NaN are false, so clamping and swapping would let it through. It has to be
    // refused on its own, with one message and no change.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> four{0.0, 1.0, 2.0, 3.0};
    const std::vector<double> half{0.5};

    // This pattern: 4 beats, notes at 0, 1, 2, 3. The other: notes at 0.5, length as given.
    const Case cases[] = {
        {"clear swapped", 2.0, [](MIDIPattern& p, auto&) { p.clearRange(8, 2); }, {longer, swapped}, {0, 1}, half},
        {"clear whole", 2.0, [](MIDIPattern& p, auto&) { p.clearRange(0, 4); }, {}, {}, half},
        {"clear empty", 2.0, [](MIDIPattern& p, auto&) { p.clearRange(-1, 0); },
         {"Warnung: Die Anfangsposition ist kleiner als 0.0.", empty}, four, half},
        {"cut", 2.0, [](MIDIPattern& p, auto&) { p.cut(1, 2); }, {}, {0, 1, 2}, half},
        {"cut nothing", 2.0, [](MIDIPattern& p, auto&) { p.cut(1, 1); }, {empty}, four, half},
        {"move past the end", 2.0, [](MIDIPattern& p, auto&) { p.move(0, 2, 10); }, {target}, {2, 3, 4, 5}, half},
        {"move before 0", 2.0, [](MIDIPattern& p, auto&) { p.move(2, 4, -3); },
         {"Warnung: Die Zielposition ist 0.0."}, {0, 0, 1, 1}, half},
        {"merge from", 2.0, [](MIDIPattern& p, auto& o) { p.mergeFrom(o); }, {}, {0, 0.5, 1, 2, 3}, half},
        {"merge to a longer one", 8.0, [](MIDIPattern& p, auto& o) { p.mergeTo(o); }, {}, four,
         {0, 0.5, 1, 2, 3}},
        {"merge all to a shorter one", 2.0, [](MIDIPattern& p, auto& o) { p.mergeTo(o); }, {}, four,
         {0, 0.5, 1, 2, 3}},
        {"merge to a shorter one", 2.0, [](MIDIPattern& p, auto& o) { p.mergeTo(o, 0, 4, 5); },
         {"Warnung: Die Zielposition ist kleiner die Länge 2.0."}, four, {0.5, 2, 3, 4, 5}},
        {"merge range from", 2.0, [](MIDIPattern& p, auto& o) { p.mergeFrom(o, 0, 1, 3.5); }, {}, {0, 1, 2, 3, 4},
         half},
        {"copy from", 2.0, [](MIDIPattern& p, auto& o) { p.copyFrom(o, 0, 2, 100); }, {target}, {0, 1, 2, 3, 4.5},
         half},
        {"copy to", 2.0, [](MIDIPattern& p, auto& o) { p.copyTo(o, 0, 2, 0.25); }, {}, four, {0.25, 1.25, 2.5}},
        {"NaN range", 2.0, [&](MIDIPattern& p, auto&) { p.clearRange(nan, 2); }, {notANumber}, four, half},
        {"NaN target", 2.0, [&](MIDIPattern& p, auto&) { p.move(0, 1, nan); }, {notANumber}, four, half},
        {"no other", 2.0,
         [](MIDIPattern& p, auto&) {
             // Each of the four calls must report the missing pattern once and change nothing.
             p.mergeFrom(nullptr);
             p.mergeTo(nullptr, 0, 1, 0);
             p.copyFrom(nullptr, 0, 1, 0);
             p.copyTo(nullptr, 0, 1, 0);
         },
         {noOther, noOther, noOther, noOther}, four, half},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pattern = patternWith(4.0, {0.0, 1.0, 2.0, 3.0});
        const auto other = patternWith(c.otherLength, {0.5});
        // Drops whatever building the two patterns reported, so that the comparison sees the
        // edit's messages alone.
        forget();
        c.edit(*pattern, other);
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(music_test::timesOf(pattern->musicTrack()), c.thisTimes);
        // The other pattern is checked in every case, which catches an edit that reads from it but
        // also alters it.
        EXPECT_EQ(music_test::timesOf(other->musicTrack()), c.otherTimes);
    }
}
