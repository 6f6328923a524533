/*
 * These tests pin down how keys are numbered and named, from the twelve pitch classes through one
 * transposed note to the table of all 128 keys. Expected values are mostly literals or plain
 * arithmetic on the key number. The full table is also compared with noteNames() and
 * MIDIKeyNames(), so a change to one naming rule fails here until the others follow.
 */
#include "shared/MIDISequences/vocabulary/MIDINotes.h"

#include "shared/MIDISequences/vocabulary/EnumMIDINotes.h"
#include "shared/MIDISequences/vocabulary/MIDINameTables.h"
#include "shared/MIDISequences/vocabulary/NoteNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(EnumMIDINotes, PitchClassNamesCasesAndBlackKeys) {
    const std::vector<std::string> names{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const std::vector<EnumMIDINotes> cases{EnumMIDINotes::C,  EnumMIDINotes::C_, EnumMIDINotes::D,  EnumMIDINotes::D_,
                                           EnumMIDINotes::E,  EnumMIDINotes::F,  EnumMIDINotes::F_, EnumMIDINotes::G,
                                           EnumMIDINotes::G_, EnumMIDINotes::A,  EnumMIDINotes::A_, EnumMIDINotes::B};
    // The loop runs two past each end, so -2, -1, 12 and 13 must give an empty name and no value.
    for (int raw = -2; raw <= 13; ++raw) {
        const bool inRange = raw >= 0 && raw < 12;
        EXPECT_EQ(EnumMIDINotes::getName(raw), inRange ? names[std::size_t(raw)] : "") << raw;
        // The assertion ends the test on a mismatch, so the dereference below never meets an empty
        // optional.
        ASSERT_EQ(EnumMIDINotes::init(raw).has_value(), inRange) << raw;
        if (inRange) {
            EXPECT_EQ(cases[std::size_t(raw)].rawValue, raw);
            EXPECT_EQ(*EnumMIDINotes::init(raw), cases[std::size_t(raw)]);
        }
    }
    EXPECT_TRUE(EnumMIDINotes::isBlackKey("A#"));
    // A '#' at any position counts, even in a text that is no note name.
    EXPECT_TRUE(EnumMIDINotes::isBlackKey("x#y"));
    EXPECT_FALSE(EnumMIDINotes::isBlackKey("A"));
    EXPECT_FALSE(EnumMIDINotes::isBlackKey(""));
}

TEST(MIDINote, TransposeWrapsOnceAndNamesThePitchClass) {
    struct Case {
        std::int64_t from;
        std::int64_t by;
        std::int64_t index;
        std::int64_t noteIndex;
        std::int64_t octaveIndex;
        const char* name;
    };
    // Row 5 by -10: the sum -5 is below 0, one wrap adds 128 and gives 123, then 123 % 12 = 3 and
    // 123 / 12 = 10, hence D#. The octave here is the plain quotient, without the -2 that the full
    // table applies.
    const std::vector<Case> cases{
        {-1, 1, 0, 0, 0, "C"},        // a new note
        {127, 1, 0, 0, 0, "C"},
        {5, -10, 123, 3, 10, "D#"},
        {127, 127, 126, 6, 10, "F#"},
        {60, 1, 61, 1, 5, "C#"},
        {60, 128, 60, 0, -3, "C"},     // ignored: the note keeps its start values
        {60, -128, 60, 0, -3, "C"},
        {0, -1, 127, 7, 10, "G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.by));
        MIDINote note;
        // A negative `from` is a marker: the index is left unassigned, so that row tests a note
        // just as it was constructed.
        if (c.from >= 0) {
            note.index = c.from;
        }
        note.transpose(c.by);
        EXPECT_EQ(note.index, c.index);
        EXPECT_EQ(note.noteIndex, c.noteIndex);
        EXPECT_EQ(note.octaveIndex, c.octaveIndex);
        EXPECT_EQ(note.name, c.name);
    }
    MIDINote note;
    EXPECT_FALSE(note.isSharp());
    note.index = 60;
    note.transpose(1);
    EXPECT_TRUE(note.isSharp());
}

TEST(MIDINotes, OctaveAndTheTableOfAllKeys) {
    const MIDIOctave octave;
    ASSERT_EQ(octave.notes.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(octave.notes[i]->index, std::int64_t(i));
        EXPECT_EQ(octave.notes[i]->noteIndex, std::int64_t(i));
        // A lone octave has one fixed octave number, and its names carry no octave suffix, unlike
        // those of the full table.
        EXPECT_EQ(octave.notes[i]->octaveIndex, 2);
        EXPECT_EQ(octave.notes[i]->name, EnumMIDINotes::getName(std::int64_t(i)));
    }

    const MIDINotes table;
    ASSERT_EQ(table.notes.size(), 128u);
    const char* const pitchClasses[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (int key = 0; key < 128; ++key) {
        const MIDINote& note = *table.notes[std::size_t(key)];
        EXPECT_EQ(note.index, key);
        EXPECT_EQ(note.noteIndex, key % 12);
        // Key 61 gives 61 % 12 = 1 and 61 / 12 - 2 = 3, so its name is "C#3".
        EXPECT_EQ(note.octaveIndex, key / 12 - 2);
        EXPECT_EQ(note.name, pitchClasses[key % 12] + std::to_string(key / 12 - 2));
        // One rule names keys everywhere in the library.
        EXPECT_EQ(note.name, noteNames().values[std::size_t(key)]);
        EXPECT_EQ(note.name, MIDIKeyNames()[std::size_t(key)]);
    }
    EXPECT_EQ(table.notes[0]->name, "C-2");
    EXPECT_EQ(table.notes[59]->name, "B2");
    EXPECT_EQ(table.notes[127]->name, "G8");
}

TEST(MIDINotes, OneSharedInstance) {
    const auto& first = MIDINotes::sharedInstance();
    EXPECT_EQ(first.get(), MIDINotes::sharedInstance().get());
    EXPECT_EQ(first->notes[60]->name, "C3");
}
