/*
 * Builds a table of chords on all twelve roots and compares held notes with it. makeRules() fills
 * the table; findMatches() reduces the notes to pitch classes, returns the chords that begin with
 * them and remembers where in that list the exact one stands, for getExactMatch(). transpose()
 * goes the other way and moves played notes up onto the tones of a chosen chord. The octave
 * counts, the exact match and the key map are kept from the latest call, so a later call
 * overwrites what the getters return.
 */
#include "shared/MIDISequences/vocabulary/ChordRules.h"

#include "shared/MIDISequences/vocabulary/EnumMIDIChords.h"
#include "shared/MIDISequences/vocabulary/EnumMIDINotes.h"

#include "platform/foundation/Console.h"

#include <algorithm>

namespace {

// Folds a key into 0 to 127 the way the library always has (subtract 127 while
// above 127, add 127 while below 0), by division so that no key can make it loop.
std::int64_t foldedKey(std::int64_t key) {
    // 128 gives 127 % 127 + 1 = 1, and 254 gives 127, not 0, just as repeated subtraction would.
    if (key > 127) {
        return (key - 1) % 127 + 1;
    }
    if (key < 0) {
        // The remainder of a negative key is negative or 0 in C++: -1 gives -1 + 127 = 126, and
        // -127 gives 0.
        const std::int64_t rest = key % 127;
        return rest < 0 ? rest + 127 : rest;
    }
    return key;
}

bool isKey(std::int64_t note) {
    return note >= 0 && note <= 127;
}

} // namespace

std::shared_ptr<ChordRules> ChordRules::create() {
    return finishCreation(std::shared_ptr<ChordRules>(new ChordRules()));
}

void ChordRules::makeRules() {
    std::int64_t number = 0;
    for (int type = 0; type < EnumMIDIChords::NUMBEROFCHORDSINKEY.rawValue; ++type) {
        const std::vector<std::int64_t> semitones = EnumMIDIChords::getRule(type);
        if (semitones.empty()) {
            continue;
        }
        for (int root = 0; root < 12; ++root) {
            auto chord = std::make_shared<ChordRule>();
            // Counts only the chords really made, so types without a rule leave no gap in the
            // numbers.
            chord->index = number++;
            chord->rule.reserve(semitones.size());
            for (const std::int64_t tone : semitones) {
                // The order of the rule is kept, not sorted: tones 0, 4, 7 on root 7 become 7, 11,
                // 2. findMatches() and transpose() both work on the first tones, so this order
                // matters.
                chord->rule.push_back((root + tone) % 12);
            }
            const std::string rootName = EnumMIDINotes::getName(root);
            chord->shortName = rootName + EnumMIDIChords::getShortName(type);
            chord->longName = rootName + " " + EnumMIDIChords::getLongName(type);
            rules.push_back(std::move(chord));
        }
    }
}

std::vector<std::int64_t> ChordRules::reduceToOctave(const std::vector<std::int64_t>& notes) {
    if (notes.empty()) {
        platform::Console::writeLine("Warning: The notes array is empty.");
        return notes;
    }
    // Holds the number of notes per pitch class. Notes 60, 64, 67, 72 count 2 for class 0 and 1
    // each for 4 and 7, and the result is 0, 4, 7. Empty input returns earlier and leaves the old
    // counts.
    opattern.fill(0);
    for (const std::int64_t note : notes) {
        ++opattern[std::size_t(foldedKey(note) % 12)];
    }
    std::vector<std::int64_t> pattern;
    // Going upwards yields a sorted list, which the binary search in findMatches() requires.
    for (std::int64_t pitchClass = 0; pitchClass < 12; ++pitchClass) {
        if (opattern[std::size_t(pitchClass)] > 0) {
            pattern.push_back(pitchClass);
        }
    }
    return pattern;
}

std::vector<std::shared_ptr<ChordRule>> ChordRules::findMatches(const std::vector<std::int64_t>& notes) {
    exactMatch = -1;
    std::vector<std::shared_ptr<ChordRule>> matches;
    if (notes.empty()) {
        return matches;
    }
    const std::vector<std::int64_t> pattern = reduceToOctave(notes);
    if (pattern.empty()) {
        return matches;
    }
    const std::size_t held = pattern.size();
    for (const auto& chord : rules) {
        if (chord->rule.size() < held) {
            continue;
        }
        // Tones of a rule are distinct, so this means the first `held` tones are
        // exactly the held pitch classes.
        const bool matches_ = std::all_of(chord->rule.begin(), chord->rule.begin() + std::ptrdiff_t(held),
                                          [&](std::int64_t tone) {
                                              return std::binary_search(pattern.begin(), pattern.end(), tone);
                                          });
        if (!matches_) {
            continue;
        }
        if (chord->rule.size() == held) {
            // A position in `matches`, not in `rules`. If several chords fit exactly, the last one
            // stands: tones 0, 4, 8 give the same set on roots 0, 4 and 8.
            exactMatch = std::int64_t(matches.size());
        }
        matches.push_back(chord);
    }
    return matches;
}

std::int64_t ChordRules::getMatchingIndex() const {
    return exactMatch;
}

std::shared_ptr<ChordRule> ChordRules::getExactMatch(const std::vector<std::shared_ptr<ChordRule>>& values) const {
    // `values` should be the list from the latest findMatches(); the check guards the range but
    // cannot tell one list from another.
    if (exactMatch < 0 || exactMatch >= std::int64_t(values.size())) {
        return nullptr;
    }
    return values[std::size_t(exactMatch)];
}

std::array<std::int64_t, 12> ChordRules::getOctavePattern() const {
    return opattern;
}

std::vector<std::int64_t> ChordRules::transpose(const ChordRule& rule, const std::vector<std::int64_t>& notes) {
    keys.fill(0);
    std::vector<std::int64_t> taken;
    if (rule.rule.empty()) {
        return taken;
    }
    // With n notes and an m-tone chord the first min(n, m) tones are marked.
    const auto playable = std::size_t(std::count_if(notes.begin(), notes.end(), isKey));
    // Rule 0, 4, 7 with notes 60 and 62 marks classes 0 and 4 in all octaves. Note 60 takes key
    // 60, note 62 moves up to 64, and the result is 60, 64.
    const std::size_t marked = std::min(playable, rule.rule.size());
    for (std::size_t tone = 0; tone < marked; ++tone) {
        const std::int64_t pitchClass = rule.rule[tone];
        // The rule comes from the caller, and a negative tone would index before the start of
        // `keys`.
        if (pitchClass < 0 || pitchClass > 11) {
            continue;
        }
        for (std::int64_t key = pitchClass; key < 128; key += 12) {
            keys[std::size_t(key)] = 1;
        }
    }
    for (const std::int64_t note : notes) {
        if (!isKey(note)) {
            continue;
        }
        // Searches upwards only, and a taken key is 2 and no longer fits, so a repeated note moves
        // on to the next free tone. A note with no free tone above it is dropped.
        for (std::int64_t key = note; key < 128; ++key) {
            if (keys[std::size_t(key)] == 1) {
                keys[std::size_t(key)] = 2;
                break;
            }
        }
    }
    // Collects in key order, not in the order of `notes`.
    for (std::int64_t key = 0; key < 128; ++key) {
        if (keys[std::size_t(key)] == 2) {
            taken.push_back(key);
        }
    }
    return taken;
}

// After transpose() a key is 0 outside the marked tones, 1 when marked but free, and 2 when a note
// took it.
std::array<std::int64_t, 128> ChordRules::getCurrentKeys() const {
    return keys;
}

void ChordRules::dumpout() const {
    platform::Console::writeLine("The count of chord rules is: " + std::to_string(rules.size()));
    for (const auto& chord : rules) {
        platform::Console::writeLine(std::to_string(chord->index) + ": " + chord->shortName + ", " + chord->longName);
    }
}
