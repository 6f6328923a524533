/*
 * Checks the chord table built by ChordRules::create and what is done with it: finding the rules
 * that fit held notes, folding notes into one octave, and spreading a rule over the keyboard. A
 * ChordRules object keeps state between calls: findMatches leaves a matching index and an octave
 * pattern behind, and transpose leaves key marks, so the getters are read right after the call
 * they report on. One test recomputes the matches from the table itself instead of using
 * hand-picked chords.
 */
#include "shared/MIDISequences/vocabulary/ChordRules.h"

#include "shared/MIDISequences/vocabulary/EnumMIDIChords.h"

#include "platform/foundation/Console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

using Keys = std::vector<std::int64_t>;

namespace {

std::vector<std::string> shortNames(const std::vector<std::shared_ptr<ChordRule>>& rules) {
    std::vector<std::string> names;
    for (const auto& rule : rules) {
        names.push_back(rule->shortName);
    }
    return names;
}

} // namespace

TEST(ChordRules, TheRuleListAndItsDump) {
    platform::ScopedConsoleCapture capture;
    const auto chords = ChordRules::create();
    ASSERT_EQ(chords->rules.size(), 168u);
    struct Row {
        std::size_t position;
        const char* shortName;
        const char* longName;
        Keys tones;
    };
    // A position is 12 times the chord type plus the root, with C as 0: 91 is 7 * 12 + 7, type 7
    // (sus4) on G. Tones are pitch classes with the root first and are not sorted, so A major is
    // 9, 13 - 12 = 1 and 16 - 12 = 4.
    const std::vector<Row> rows{
        {0, "C8", "C key", {0}},
        {24, "CM", "C Major", {0, 4, 7}},
        {33, "AM", "A Major", {9, 1, 4}},
        {37, "C#m", "C# Minor", {1, 4, 8}},
        {91, "Gsus4", "G Suspended 4th", {7, 0, 2}},
        {167, "Bo7", "B Diminished 7th", {11, 2, 5, 8}},
    };
    for (const Row& row : rows) {
        const ChordRule& rule = *chords->rules[row.position];
        EXPECT_EQ(rule.index, std::int64_t(row.position));
        EXPECT_EQ(rule.shortName, row.shortName);
        EXPECT_EQ(rule.longName, row.longName);
        EXPECT_EQ(rule.rule, row.tones);
        EXPECT_EQ(rule.inversion, 0);
    }
    EXPECT_EQ(chords->getMatchingIndex(), -1);
    EXPECT_EQ(chords->getOctavePattern(), (std::array<std::int64_t, 12>{}));

    chords->dumpout();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 169u);
    EXPECT_EQ(lines[0], "The count of chord rules is: 168");
    EXPECT_EQ(lines[1], "0: C8, C key");
    EXPECT_EQ(lines[25], "24: CM, C Major");
    EXPECT_EQ(lines[168], "167: Bo7, B Diminished 7th");
}

TEST(ChordRules, MatchesAndTranspositions) {
    const auto chords = ChordRules::create();
    struct Match {
        Keys notes;
        std::vector<std::string> matches;
        // Position of the exact match within the returned list, not in the rule table; -1 when no
        // returned rule has just as many tones as there are held pitch classes.
        std::int64_t exact;
    };
    // Only pitch classes count, so octave doublings and inversions of C major give the same three
    // rules. Two notes can match longer chords: 60 and 67 are classes 0 and 7, the whole of C5 and
    // the first two tones of Gsus4 {7, 0, 2}. When several rules fit exactly the last wins, as
    // with Csus2 and Gsus4, which share all three classes.
    const std::vector<Match> matches{
        {{60, 64, 67}, {"CM", "C6", "C7"}, 0},
        {{48, 60, 64, 67, 72}, {"CM", "C6", "C7"}, 0},
        {{64, 67, 72}, {"CM", "C6", "C7"}, 0},
        {{60, 67}, {"C5", "Gsus4"}, 0},
        {{60, 62, 67}, {"Csus2", "Gsus4"}, 1},
        {{60, 64, 68}, {"C+", "E+", "G#+"}, 2},
        {{57, 60, 64, 67}, {"C6", "Am7"}, 1},
        {{60, 63, 66, 69}, {"Co7", "D#o7", "F#o7", "Ao7"}, 3},
        {{62, 65}, {"Dm", "Do", "Dm6", "Dm7", "Do7"}, -1},
        {{60, 61, 62, 63, 64}, {}, -1},
        {{}, {}, -1},
    };
    for (const Match& m : matches) {
        SCOPED_TRACE(testing::PrintToString(m.notes));
        const auto found = chords->findMatches(m.notes);
        EXPECT_EQ(shortNames(found), m.matches);
        EXPECT_EQ(chords->getMatchingIndex(), m.exact);
        const auto exact = chords->getExactMatch(found);
        EXPECT_EQ(exact != nullptr, m.exact >= 0);
        for (const auto& rule : found) {
            // The table's own rules, not copies.
            EXPECT_EQ(rule, chords->rules[std::size_t(rule->index)]);
        }
    }
    // A single C is the first tone of all fourteen chord types on C, but only the one-tone key
    // rule, first in the list, is exact.
    EXPECT_EQ(chords->findMatches({60}).size(), 14u);
    EXPECT_EQ(chords->getMatchingIndex(), 0);
    chords->findMatches({48, 60, 64, 67, 72});
    EXPECT_EQ(chords->getOctavePattern(), (std::array<std::int64_t, 12>{3, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}));

    struct Transposition {
        std::size_t rule;
        Keys notes;
        Keys keys;
    };
    // Keys are taken upwards from the lowest note, and only as many of the rule's first tones are
    // used as there are notes. CM onto {62, 65, 69} starts at 62 and takes 64, 67 and 72. Repeated
    // notes count, so {60, 60} takes two keys. The last row has one usable note, 64, so only the
    // tone C is open and the first C from there is 72.
    const std::vector<Transposition> transpositions{
        {24, {62, 65, 69}, {64, 67, 72}},
        {24, {60, 60}, {60, 64}},
        {24, {60, 64, 67, 71}, {60, 64, 67, 72}},
        {139, {60, 64, 67}, {62, 67, 71}},   // G7 with three notes marks G, B and D only
        {26, {127}, {}},                      // DM: no tone at or above 127
        {24, {}, {}},
        // Keys from outside 0 to 127 neither take a key nor count as notes.
        {24, {-5, 60, 200}, {60}},
        {24, {std::numeric_limits<std::int64_t>::max(), 64}, {72}},
    };
    for (const Transposition& t : transpositions) {
        SCOPED_TRACE(chords->rules[t.rule]->shortName + " onto " + testing::PrintToString(t.notes));
        EXPECT_EQ(chords->transpose(*chords->rules[t.rule], t.notes), t.keys);
        const auto marks = chords->getCurrentKeys();
        for (std::int64_t key = 0; key < 128; ++key) {
            const bool taken = std::count(t.keys.begin(), t.keys.end(), key) > 0;
            EXPECT_EQ(marks[std::size_t(key)] == 2, taken) << key;
        }
    }
}

// For every set of one to four pitch classes, in any octave, the matches and the
// exact match follow the definition: a rule matches when its first n tones are
// the n held pitch classes; the last rule with exactly n tones is the exact one.
TEST(ChordRules, MatchingFollowsTheDefinitionForEverySmallSetOfPitchClasses) {
    const auto chords = ChordRules::create();
    for (unsigned mask = 1; mask < (1u << 12); ++mask) {
        const int held = __builtin_popcount(mask);
        if (held > 4) {
            continue;
        }
        Keys notes;
        std::set<std::int64_t> pitchClasses;
        for (std::int64_t pitchClass = 0; pitchClass < 12; ++pitchClass) {
            if (mask & (1u << pitchClass)) {
                pitchClasses.insert(pitchClass);
                notes.push_back(36 + 12 * (pitchClass % 3) + pitchClass);  // spread over octaves
            }
        }
        std::vector<std::shared_ptr<ChordRule>> expected;
        std::int64_t exact = -1;
        for (const auto& rule : chords->rules) {
            if (rule->rule.size() < std::size_t(held)) {
                continue;
            }
            const std::set<std::int64_t> first(rule->rule.begin(), rule->rule.begin() + held);
            if (first == pitchClasses) {
                if (rule->rule.size() == std::size_t(held)) {
                    // Taken before the push_back, so the size is the position this rule is about
                    // to get. A later exact rule overwrites it, which makes the last one win.
                    exact = std::int64_t(expected.size());
                }
                expected.push_back(rule);
            }
        }
        ASSERT_EQ(chords->findMatches(notes), expected) << mask;
        ASSERT_EQ(chords->getMatchingIndex(), exact) << mask;
    }
}

TEST(ChordRules, EmptyAndOutlandishNotesDoNotCrash) {
    platform::ScopedConsoleCapture capture;
    const auto chords = ChordRules::create();
    chords->findMatches({60, 64, 67});
    const auto pattern = chords->getOctavePattern();

    // An empty findMatches keeps the pattern of the previous call and prints nothing; an empty
    // reduceToOctave does print a warning.
    EXPECT_TRUE(chords->findMatches({}).empty());
    EXPECT_EQ(chords->getOctavePattern(), pattern);
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_TRUE(chords->reduceToOctave({}).empty());
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Warning: The notes array is empty."});

    // Folding by steps of 127: 128 -> 1, 254 -> 127, -1 -> 126, -128 -> 126.
    EXPECT_EQ(chords->reduceToOctave({128}), Keys{1});
    EXPECT_EQ(chords->reduceToOctave({254}), Keys{7});
    // Both notes fold to 126, class 6, so the result lists the class once while the pattern counts
    // it twice.
    EXPECT_EQ(chords->reduceToOctave({-1, -128}), Keys{6});
    EXPECT_EQ(chords->getOctavePattern()[6], 2);
    // The loops would run for ages on these; 2^63 - 1 folds to 127 and -2^63 to 126.
    const Keys huge{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
    EXPECT_EQ(chords->reduceToOctave(huge), (Keys{6, 7}));

    ChordRule empty;
    EXPECT_TRUE(chords->transpose(empty, {60, 64}).empty());
    EXPECT_EQ(chords->getCurrentKeys(), (std::array<std::int64_t, 128>{}));
    // Tones outside 0 to 11 mark nothing.
    ChordRule odd;
    odd.rule = {-4, 12, 7};
    // Three notes ask for three keys, and with 7 the only usable tone they are 67, 79 and 91, an
    // octave apart.
    EXPECT_EQ(chords->transpose(odd, {60, 60, 60}), (Keys{67, 79, 91}));
}
