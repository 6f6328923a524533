/*
 * Writes small MIDI files, loads them as MIDIChordPhrase objects and checks the chords found, the
 * events made from them and the log lines. Loading runs the whole path: notes are read, gathered
 * into chords, filtered by position and, for a master, by repetition, and events1() then holds the
 * events generated from the chords. The later tests change the base or transpose a follower by a
 * master, which generates the events anew. Each call of lines() hands over the log since the
 * previous call, so a bare call discards what came before.
 */
#include "shared/Common/NumberText.h"
#include "shared/MIDISequences/patterns/MIDIChordPhrase.h"
#include "tests/shared/midi/patterns/PhraseFixture.h"

#include <initializer_list>

using namespace phrase_test;

namespace {

using Keys = std::vector<std::int64_t>;

class MIDIChordPhraseTest : public PhraseTest {
protected:
    // The flags are set before loadPhrase because chords are detected and filtered during the
    // load.
    std::shared_ptr<MIDIChordPhrase> load(const Track& track, bool master = false, bool quantize = true) {
        auto phrase = MIDIChordPhrase::create();
        phrase->setIsMasterTrack(master);
        phrase->setQuantizeEvents(quantize);
        // A new number for each load keeps a second phrase in the same test from overwriting the
        // file of the first.
        phrase->loadPhrase(write("phrase" + std::to_string(++files_) + ".mid", track));
        return phrase;
    }

    int files_ = 0;
};

// Keys struck one after another at one beat, all held for `length`.
Track& strike(Track& track, double beat, double length, std::initializer_list<std::uint8_t> keys) {
    // The order of the keys matters: notes at one beat are taken in turn, and each may complete a
    // chord that displaces the one before.
    for (const auto key : keys) track.note(beat, length, key);
    return track;
}

// A chord without a rule gives an empty list, so a comparison fails instead of dereferencing null.
Keys ruleOf(const MIDIChordPhrase::ChordPtr& chord) { return chord->nrule ? chord->nrule->rule : Keys{}; }

// Expects every chord to have a rule, since nrule is followed without a check.
std::vector<std::string> namesOf(const MIDIChordPhrase& phrase) {
    std::vector<std::string> names;
    for (const auto& chord : phrase.chords()) names.push_back(chord->nrule->longName);
    return names;
}

std::vector<double> positionsOf(const MIDIChordPhrase& phrase) {
    std::vector<double> positions;
    for (const auto& chord : phrase.chords()) positions.push_back(chord->position);
    return positions;
}

Keys numbersOf(const std::vector<PhraseEventPtr>& events) {
    Keys numbers;
    for (const auto& e : events) numbers.push_back(e->number);
    return numbers;
}

} // namespace

TEST_F(MIDIChordPhraseTest, ChordsStruckInTurnEndAsTheFullestChordWithTheNotesOfTheOneItDisplaced) {
    Track track;
    // The three lengths differ so that each generated event shows which note its duration came
    // from.
    track.note(0.0, 4.0, 60).note(0.0, 3.0, 64).note(0.0, 2.0, 67);
    const auto phrase = load(track);

    ASSERT_EQ(phrase->chords().size(), 1u);
    const auto chord = phrase->chords()[0];
    EXPECT_EQ(chord->nrule->longName, "C Major");
    EXPECT_EQ(ruleOf(chord), (Keys{0, 4, 7}));
    // G completed it; C's lone chord was displaced; E belongs to no chord.
    EXPECT_EQ(numbersOf(chord->notes), (Keys{67, 60}));
    // Compares pointers: the chord refers to the loaded event itself and not to a copy.
    EXPECT_EQ(chord->notes[1], phrase->events()[0]);
    EXPECT_EQ(phrase->baseC(), 60);

    // Entries take the lengths of the chord's notes in order, surplus ones the last.
    const auto events = phrase->events1();
    // The chord's notes are 67 and 60, with lengths 2.0 and 4.0. The first entry, key 60, thus
    // gets 2.0, the second gets 4.0, and the third has no note left and repeats 4.0.
    EXPECT_EQ(seen(events), (std::vector<Seen>{{0, PhraseEvent::NOTEON, 0, 60, 0.0, 2.0},
                                               {1, PhraseEvent::NOTEON, 0, 64, 0.0, 4.0},
                                               {2, PhraseEvent::NOTEON, 0, 67, 0.0, 4.0}}));
    EXPECT_EQ(events[0]->value, 100);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "MIDIPhrase: Sequence length is: 0.0",
                           "MIDIChordPhrase: Warning: No exact chord match (possibly precalculation).",
                           "MIDIChordPhrase: Following chord sequence was detected: ",
                           "0 : C Major at 0.0 (1.0)",
                           "lowest note is: 60",
                           "lowest octave start is: 60",
                           "Following events on channel 0 were (re)generated: ",
                           "0 (60) position: 0.0, duration: 2.0",
                           "1 (64) position: 0.0, duration: 4.0",
                           "2 (67) position: 0.0, duration: 4.0",
                       }));
}

TEST_F(MIDIChordPhraseTest, DoublingsAddAtMostTwoOctavesPerTone) {
    struct Case {
        std::initializer_list<std::uint8_t> keys;
        std::string name;
        Keys rule;
    };
    // A doubled tone adds its rule number plus 12, then plus 24. Keys 48 and 60 give 0 and 12; a
    // third C adds 24, and a fourth adds nothing. 76 and 79 over C major give 4 + 12 = 16 and 7 +
    // 12 = 19. The rule of A minor 7th starts at its root, 9, and continues with 0, 4 and 7.
    const Case cases[] = {
        {{48, 60, 64, 67}, "C Major", {0, 4, 7, 12}},
        {{60, 72, 64, 67}, "C Major", {0, 4, 7, 12}},
        {{48, 60, 72, 64, 67}, "C Major", {0, 4, 7, 12, 24}},
        {{36, 48, 60, 72, 64, 67}, "C Major", {0, 4, 7, 12, 24}},
        {{60, 64, 67, 76, 79}, "C Major", {0, 4, 7, 16, 19}},
        {{57, 60, 64, 67}, "A Minor 7th", {9, 0, 4, 7}},
        {{60, 76}, "C key", {0}},
    };
    for (const Case& c : cases) {
        // Several cases share the name C Major, so the size of the rule is added to tell them
        // apart.
        SCOPED_TRACE(c.name + " " + std::to_string(c.rule.size()));
        Track track;
        strike(track, 0.0, 1.0, c.keys);
        const auto phrase = load(track);
        ASSERT_FALSE(phrase->chords().empty());
        // Keys are added in turn, so the chord to check is the last one, when all of them have
        // sounded.
        const auto last = phrase->chords().back();
        EXPECT_EQ(last->nrule->longName, c.name);
        EXPECT_EQ(ruleOf(last), c.rule);
        // The table's own rule is never changed.
        EXPECT_EQ(MIDIChordPhrase::chordRules()->rules[std::size_t(last->nrule->index)]->rule.size(),
                  c.name == "A Minor 7th" ? 4u : c.name == "C key" ? 1u : 3u);
    }
}

TEST_F(MIDIChordPhraseTest, QuantisingMovesChordsOntoTheGridWhereTheFirstOfEqualLengthStays) {
    // C major at 0.98, then F major at 1.0: both land on 1.0 when quantised.
    Track track(100);
    strike(track, 0.98, 0.01, {60, 64, 67});
    strike(track, 1.0, 1.0, {65, 69, 72});

    const auto quantised = load(track);
    // Only the position on the grid remains: 0.98 has become 1.0. C major and F major have three
    // tones each, so the later one does not displace the earlier.
    EXPECT_EQ(positionsOf(*quantised), (std::vector<double>{1.0}));
    EXPECT_EQ(namesOf(*quantised), (std::vector<std::string>{"C Major"}));
    // F alone and F major both meet C major at 1.0 and are filtered out.
    EXPECT_EQ(count(lines(), "Warning: Multiple chords at position 1.0 were filtered out."), 2u);

    // Without quantising the two positions stay 0.02 apart and never meet, so both chords survive.
    const auto asPlayed = load(track, false, false);
    EXPECT_EQ(positionsOf(*asPlayed), (std::vector<double>{0.98, 1.0}));
    EXPECT_EQ(namesOf(*asPlayed), (std::vector<std::string>{"C Major", "F Major"}));
}

TEST_F(MIDIChordPhraseTest, AMasterKeepsOnlyTheFirstOfRepeatedChords) {
    Track track;
    strike(track, 0.0, 1.0, {60, 64, 67});
    strike(track, 2.0, 1.0, {48, 52, 55});
    strike(track, 4.0, 1.0, {65, 69, 72});
    strike(track, 6.0, 1.0, {60, 64, 67});
    for (const bool master : {false, true}) {
        SCOPED_TRACE(master);
        const auto phrase = load(track, master);
        // Repeated means equal to the chord kept just before, whatever the octave: the C major at
        // 2.0 goes although it lies lower, while the one at 6.0 stays because F major comes
        // between.
        EXPECT_EQ(positionsOf(*phrase), master ? (std::vector<double>{0.0, 4.0, 6.0})
                                               : (std::vector<double>{0.0, 2.0, 4.0, 6.0}));
        const auto texts = lines();
        EXPECT_EQ(count(texts, master ? "MIDIChordPhrase: Following chord sequence (reduced) was detected: "
                                      : "MIDIChordPhrase: Following chord sequence was detected: "),
                  1u);
        // Numbering follows the reduced list, so F major moves from 2 to 1 once the chord at 2.0
        // is gone.
        EXPECT_EQ(count(texts, master ? "1 : F Major at 4.0 (2.0)" : "2 : F Major at 4.0 (2.0)"), 1u);
        // The base octave comes from the chords' notes: the C3 chord only counts when kept.
        EXPECT_EQ(phrase->baseC(), master ? 60 : 48);
    }
}

TEST_F(MIDIChordPhraseTest, WithoutChordsTheBaseIsTwoHundredFiftyTwoAndNothingIsGenerated) {
    Track track;
    track.controller(1.0, 7, 100);
    const auto phrase = load(track, true);
    EXPECT_TRUE(phrase->chords().empty());
    EXPECT_TRUE(phrase->events1().empty());
    // With no notes the lowest note stays at 255, and its octave start is the multiple of 12 below
    // it: 21 * 12 = 252.
    EXPECT_EQ(phrase->baseC(), 252);
    const auto texts = lines();
    EXPECT_EQ(count(texts, "lowest note is: 255"), 1u);
    EXPECT_EQ(count(texts, "lowest octave start is: 252"), 1u);
    EXPECT_EQ(count(texts, "Following chord events (reduced) were (re)generated: "), 1u);
}

TEST_F(MIDIChordPhraseTest, AMissingFileKeepsChordsAndEvents) {
    Track track;
    strike(track, 0.0, 1.0, {60, 64, 67});
    const auto phrase = load(track);
    // Copies of the lists from before the failed load. The chord comparison below is by pointer,
    // so even an equal chord built anew would fail it.
    const auto chords = phrase->chords();
    const auto events = phrase->events1();
    lines();
    phrase->loadPhrase(folder_ / "missing.mid");
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDIPhrase: Error: The pattern file does not exist."});
    EXPECT_EQ(phrase->chords(), chords);
    EXPECT_EQ(phrase->events1(), events);
}

// --- Regeneration ---------------------------------------------------------------

TEST_F(MIDIChordPhraseTest, MasterChordsLastUntilJustBeforeTheNextChord) {
    Track track;
    strike(track, 0.0, 1.0, {60, 64, 67});
    strike(track, 2.0, 1.0, {65, 69, 72});
    strike(track, 3.0, 1.0, {67, 71, 74});
    const auto master = load(track, true);
    // A chord lasts until the next one less 0.0001: 2 - 0 and 3 - 2 beats. The last has no
    // successor and runs to beat 16, which gives 16 - 3 = 13.
    const std::vector<double> lengths = {2.0 - 0.0001, 1.0 - 0.0001, 13.0 - 0.0001};
    const auto events = master->events1();
    ASSERT_EQ(events.size(), 9u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]->id, std::int64_t(i));
        // Each chord makes three events, so i / 3 is the number of the chord: events 3 to 5 take
        // the second length.
        EXPECT_DOUBLE_EQ(events[i]->duration, lengths[i / 3]);
    }
    const auto texts = lines();
    EXPECT_EQ(count(texts, "0 (60) position: 0.0, duration: 1.9999"), 1u);
    EXPECT_EQ(count(texts, "3 (65) position: 2.0, duration: 0.9999"), 1u);
    EXPECT_EQ(count(texts, "6 (67) position: 3.0, duration: 12.9999"), 1u);
}

TEST_F(MIDIChordPhraseTest, TooShortAndUnplaceableMasterChordsMakeNoEvents) {
    Track track(1000);
    strike(track, 0.0, 0.01, {60, 64, 67});
    strike(track, 0.03, 1.0, {65, 69, 72});
    strike(track, 16.0, 1.0, {67, 71, 74});
    // Quantising is off so that the chord at 0.03 keeps its place and leaves the first one a
    // length of only 0.03 - 0.0001 = 0.0299.
    const auto master = load(track, true, false);
    ASSERT_EQ(master->chords().size(), 3u);
    // The first chord's events are dropped but use up their numbers; the chord
    // at beat 16 has no room and makes nothing, silently.
    const auto events = master->events1();
    std::vector<std::int64_t> ids;
    for (const auto& e : events) ids.push_back(e->id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_DOUBLE_EQ(events[0]->duration, 16.0 - 0.03 - 0.0001);
    const auto texts = lines();
    // The warning comes once for each dropped event, hence three times for one chord of three
    // keys.
    EXPECT_EQ(count(texts, "Warning: A chord event is too short " + text(0.03 - 0.0001) + " and filtered out."), 3u);
}

TEST_F(MIDIChordPhraseTest, RegeneratedKeysAboveTheRangeDropByOctaves) {
    Track track;
    strike(track, 0.0, 1.0, {47, 59, 71});
    const auto phrase = load(track);
    ASSERT_EQ(ruleOf(phrase->chords()[0]), (Keys{11, 23, 35}));
    // Base 120 plus 11, 23 and 35 gives keys above the MIDI limit of 127. Each drops by as many
    // octaves as it needs: 131 - 12, 143 - 24 and 155 - 36 are all 119.
    phrase->setBaseC(120);
    phrase->regenerateEvents();
    // 131, 143 and 155 keep their pitch class B.
    EXPECT_EQ(numbersOf(phrase->events1()), (Keys{119, 119, 119}));
    // The keys are worked out again from the rule and not from the lowered ones: 96 + 11 = 107 and
    // 96 + 23 = 119 fit, and only 131 drops to 119.
    phrase->setBaseC(96);
    phrase->regenerateEvents();
    EXPECT_EQ(numbersOf(phrase->events1()), (Keys{107, 119, 119}));
}

// --- Transposition ------------------------------------------------------------------

TEST_F(MIDIChordPhraseTest, ATrackChordTakesTheMasterChordAndMovesToItsNearestTones) {
    Track master;
    strike(master, 0.0, 4.0, {60, 64, 67});
    Track follower;
    strike(follower, 0.0, 1.0, {57, 60, 64});
    const auto chords = load(master, true);
    const auto track = load(follower);
    // Set after loading and before transposing, so the events on channel 13 below must come from
    // the regeneration.
    track->setChannel(13);
    ASSERT_EQ(namesOf(*track), std::vector<std::string>{"A Minor"});
    ASSERT_EQ(track->baseC(), 48);
    lines();

    // The second pass starts from a chord already moved. It must give the same tones, and the name
    // must not gain a second " (*)".
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        chords->transposeTrack(*track);
        ASSERT_EQ(track->chords().size(), 1u);
        const auto moved = track->chords()[0]->nrule;
        EXPECT_EQ(moved->rule, (Keys{0, 4, 12}));
        EXPECT_EQ(moved->longName, "C Major (*)");
        EXPECT_EQ(moved->shortName, chords->chords()[0]->nrule->shortName + " (*)");
        EXPECT_EQ(moved->index, chords->chords()[0]->nrule->index);
        // The follower keeps its own base of 48 and takes only the rule: 48 + 0, 48 + 4 and 48 +
        // 12.
        EXPECT_EQ(numbersOf(track->events1()), (Keys{48, 52, 60}));
        EXPECT_EQ(track->events1()[0]->channel, 13);
        EXPECT_EQ(count(lines(), "Following events on channel 13 were (re)generated: "), 1u);
    }
    // The master is never changed.
    EXPECT_EQ(namesOf(*chords), std::vector<std::string>{"C Major"});
}

TEST_F(MIDIChordPhraseTest, EachMasterChordGovernsTheChordsFromItsPositionUpToTheNext) {
    Track master;
    strike(master, 2.0, 1.0, {60, 64, 67});
    strike(master, 8.0, 1.0, {57, 60, 64});
    Track follower;
    strike(follower, 0.0, 1.0, {50, 53, 57});
    strike(follower, 2.0, 1.0, {50, 53, 57});
    // Just before the change at 8.0. It has to stay a chord of its own after quantising, or it
    // would meet the next one at 8.0.
    strike(follower, 7.875, 0.1, {50, 53, 57});
    strike(follower, 8.0, 1.0, {48, 55});
    const auto chords = load(master, true);
    const auto track = load(follower);
    ASSERT_EQ(namesOf(*track), (std::vector<std::string>{"D Minor", "D Minor", "D Minor", "C 5th"}));
    chords->transposeTrack(*track);
    // The chord at 0.0 lies before the first master chord and is left alone. Position 2.0 already
    // belongs to C major and 8.0 to A minor, so a master chord's own position counts as its start.
    EXPECT_EQ(namesOf(*track), (std::vector<std::string>{"D Minor", "C Major (*)", "C Major (*)", "A Minor (*)"}));
    // Two tones under a three-tone chord aim only at its root and next tone.
    EXPECT_EQ(ruleOf(track->chords()[3]), (Keys{0, 9}));
    EXPECT_EQ(ruleOf(track->chords()[0]), (Keys{2, 5, 9}));
}

TEST_F(MIDIChordPhraseTest, OnlyAMasterTransposesAndAMasterWithoutChordsOnlyRegenerates) {
    Track chordsTrack;
    strike(chordsTrack, 0.0, 1.0, {60, 64, 67});
    Track follower;
    strike(follower, 0.0, 1.0, {57, 60, 64});
    const auto notMaster = load(chordsTrack);
    const auto track = load(follower);
    lines();
    // The call on a phrase that is not a master only logs the error; the follower keeps its
    // chords.
    notMaster->transposeTrack(*track);
    EXPECT_EQ(lines(), std::vector<std::string>{"Error: Only a master track can transpose other tracks."});
    EXPECT_EQ(namesOf(*track), std::vector<std::string>{"A Minor"});

    Track empty;
    // A controller alone makes a track that loads but contains no chord.
    empty.controller(0.0, 1, 1);
    const auto silent = load(empty, true);
    const auto before = track->events1();
    lines();
    silent->transposeTrack(*track);
    EXPECT_EQ(namesOf(*track), std::vector<std::string>{"A Minor"});
    EXPECT_EQ(seen(track->events1()), seen(before));
    // The values are equal but the object is another one, which shows that the events were made
    // again and not just left in place.
    EXPECT_NE(track->events1()[0], before[0]);
    EXPECT_EQ(count(lines(), "Following events on channel 0 were (re)generated: "), 1u);
}
