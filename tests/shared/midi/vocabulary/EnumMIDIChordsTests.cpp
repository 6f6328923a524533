/*
 * Checks the chord catalogue, which gives a type number a short name, a long name and a list of
 * tones in semitones above the root, and the folding of tones into an octave. Numbers outside the
 * catalogue give empty values instead of failing, while init gives no value for numbers without a
 * case.
 */
#include "shared/MIDISequences/vocabulary/EnumMIDIChords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tones = std::vector<std::int64_t>;

TEST(EnumMIDIChords, CatalogueRows) {
    struct Row {
        std::int64_t type;
        const char* shortName;
        const char* longName;
        Tones rule;
    };
    // Short names are no unique key: 43 and 57 are both "9sus4" but differ in the last tone, 14
    // against 15. Types 36 and 49 have equal tones and long names under different short names.
    const std::vector<Row> rows{
        {0, "8", "key", {0}},
        {2, "M", "Major", {0, 4, 7}},
        {6, "sus2", "Suspended 2nd", {0, 2, 7}},
        {11, "7", "7th", {0, 4, 7, 10}},
        {13, "o7", "Diminished 7th", {0, 3, 6, 9}},
        {14, "M7", "Major 7th", {0, 4, 7, 11}},
        {36, "m9", "Minor 9th", {0, 3, 7, 10, 14}},
        {43, "9sus4", "9th Suspended 4th", {0, 5, 7, 10, 14}},
        {49, "m97", "Minor 9th", {0, 3, 7, 10, 14}},
        {57, "9sus4", "Augmented 9th sus4", {0, 5, 7, 10, 15}},
        {62, "n11", "Minor 11th", {0, 3, 7, 10, 14, 17}},
        {100, "m13#11-5", "Minor 13th Augmented 11th -5", {0, 3, 6, 10, 14, 18, 21}},
        {102, "m13#11-9", "Minor 13th Augmented 11th -9", {0, 3, 7, 10, 13, 18, 21}},
        {103, "", "", {}},
        {-1, "", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(EnumMIDIChords::getShortName(row.type), row.shortName);
        EXPECT_EQ(EnumMIDIChords::getLongName(row.type), row.longName);
        EXPECT_EQ(EnumMIDIChords::getRule(row.type), row.rule);
    }
    // Rules are made from the first fourteen types: one to four tones, all below 12,
    // distinct and rooted.
    for (std::int64_t type = 0; type < EnumMIDIChords::NUMBEROFCHORDSINKEY.rawValue; ++type) {
        const Tones rule = EnumMIDIChords::getRule(type);
        ASSERT_GE(rule.size(), 1u);
        ASSERT_LE(rule.size(), 4u);
        EXPECT_EQ(rule.front(), 0);
        for (std::size_t i = 1; i < rule.size(); ++i) {
            EXPECT_GT(rule[i], rule[i - 1]);
            EXPECT_LT(rule[i], 12);
        }
    }
    EXPECT_EQ(EnumMIDIChords::NUMBEROFCHORDSINKEY.rawValue, 14);
    // The count is itself a case, so init accepts 14 and the first number refused above it is 15.
    EXPECT_EQ(EnumMIDIChords::init(14), EnumMIDIChords::NUMBEROFCHORDSINKEY);
    EXPECT_EQ(EnumMIDIChords::init(6), EnumMIDIChords::C7);
    EXPECT_FALSE(EnumMIDIChords::init(15));
    EXPECT_FALSE(EnumMIDIChords::init(-1));
}

TEST(EnumMIDIChords, LimitToOctaveLowersOnceAndDropsNegatives) {
    // Twelve is subtracted at most once from a tone of 12 or more: 26 stops at 14 and 24 at 12.
    // Order and duplicates stay.
    const std::vector<std::pair<Tones, Tones>> cases{
        {{0, 4, 7, 14}, {0, 4, 7, 2}},
        {{-3, 5, 19}, {5, 7}},
        {{26}, {14}},
        {{11, 12, 23, 24}, {11, 0, 11, 12}},
        {{}, {}},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(EnumMIDIChords::limitToOctave(in), out);
    }
}
