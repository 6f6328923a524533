/*
 * The tests look up key numbers by name and black keys by number, and check that noteNames() gives
 * every thread the same object. Lookups go by the list in `values`, which a caller may replace.
 */
#include "shared/MIDISequences/vocabulary/NoteNames.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(NoteNames, KeyNumbersOfNames) {
    const NoteNames names;
    ASSERT_EQ(names.values.size(), 128u);
    // "C#1" is pitch class 1 in octave 1, so 1 + 12 * (1 + 2) = 37. Matching is exact: lower case,
    // flats and a trailing space give -1.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"C-2", 0}, {"B-2", 11}, {"C-1", 12}, {"C0", 24}, {"C#1", 37}, {"C3", 60}, {"A3", 69}, {"G8", 127},
        {"c3", -1}, {"Db3", -1}, {"A8", -1}, {"", -1},    {"C3 ", -1},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(names.getKeyNumber(name), key) << name;
    }
}

TEST(NoteNames, BlackKeysArePitchClassesOneThreeSixEightAndTen) {
    const NoteNames names;
    for (std::int64_t key = -1; key <= 128; ++key) {
        // In C++ -1 % 12 is -1; adding 12 and reducing again gives 11.
        const std::int64_t pitchClass = ((key % 12) + 12) % 12;
        const bool black = key >= 0 && key <= 127 &&
                           (pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10);
        EXPECT_EQ(names.isBlackKey(key), black) << key;
    }
}

TEST(NoteNames, AShorterReplacementListHasNoBlackKeysPastItsEnd) {
    NoteNames names;
    names.values = {"C", "C#"};
    EXPECT_TRUE(names.isBlackKey(1));
    // 61 % 12 is 1, a black pitch class, but the list ends at 1, so the answer is false.
    EXPECT_FALSE(names.isBlackKey(61));
    EXPECT_EQ(names.getKeyNumber("C3"), -1);
}

TEST(NoteNames, TheSharedInstanceIsOneObjectFromEveryThread) {
    // The vector has its full size before any thread starts, so each thread writes to its own slot
    // that never moves.
    std::vector<const NoteNames*> seen(4);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&slot] { slot = &noteNames(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const NoteNames* names : seen) {
        EXPECT_EQ(names, &noteNames());
    }
    EXPECT_EQ(noteNames().getKeyNumber("C3"), 60);
}
