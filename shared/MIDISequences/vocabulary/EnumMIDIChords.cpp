/*
 * Keeps the chord catalogue in one constant table and answers lookups from it. A chord-type number
 * goes through a single range check, which yields a table entry or null, and the public functions
 * turn that entry into a name or a tone list, or null into an empty result. limitToOctave stands
 * apart: it reads no table and works on whatever list it is given, for instance one from getRule.
 * Nothing here changes after start-up, so the functions share no mutable state.
 */
#include "shared/MIDISequences/vocabulary/EnumMIDIChords.h"

#include <iterator>

namespace {

// One catalogue entry. Its position in the table is its type number, so inserting or moving an
// entry renumbers those behind it, and with them the types that chord rules are made from.
// Different entries may hold the same tones, as "9" and "97" do, so a tone list does not identify
// a type.
struct ChordType {
    const char* shortName;
    const char* longName;
    // How many leading values of semitones belong to the chord. It must match the values written
    // in the entry, since nothing derives or checks it.
    std::size_t count;
    // Sized for the longest chords, the seven-tone 13ths. Shorter entries are filled up with 0,
    // which is also the root's value, so only count tells a tone from filling: {0, 7} is stored as
    // 0, 7 and five zeros.
    std::array<std::int64_t, 7> semitones;
};

// Indexed by chord type.
const ChordType chordTypes[] = {
    {"8", "key", 1, {0}},
    {"5", "5th", 2, {0, 7}},
    {"M", "Major", 3, {0, 4, 7}},
    {"m", "Minor", 3, {0, 3, 7}},
    {"o", "Diminished", 3, {0, 3, 6}},
    {"+", "Augmented", 3, {0, 4, 8}},
    {"sus2", "Suspended 2nd", 3, {0, 2, 7}},
    {"sus4", "Suspended 4th", 3, {0, 5, 7}},
    {"-5", "Flat 5th", 3, {0, 4, 6}},
    {"6", "6th", 4, {0, 4, 7, 9}},
    {"m6", "Minor 6th", 4, {0, 3, 7, 9}},
    {"7", "7th", 4, {0, 4, 7, 10}},
    {"m7", "Minor 7th", 4, {0, 3, 7, 10}},
    {"o7", "Diminished 7th", 4, {0, 3, 6, 9}},
    {"M7", "Major 7th", 4, {0, 4, 7, 11}},
    {"m,M7", "Minor, Major 7th", 4, {0, 3, 7, 11}},
    {"add9", "Added 9th", 4, {0, 4, 7, 14}},
    {"madd9", "Minor Added 9th", 4, {0, 3, 7, 14}},
    {"add11", "Added 11th", 4, {0, 4, 7, 17}},
    {"madd11", "Minor Added 11th", 4, {0, 3, 7, 17}},
    {"add13", "Added 13th", 4, {0, 4, 7, 21}},
    {"madd13", "Minor Added 13th", 4, {0, 3, 7, 21}},
    {"7sus2", "7th Suspended 2nd", 4, {0, 2, 7, 10}},
    {"7sus4", "7th Suspended 4th", 4, {0, 5, 7, 10}},
    {"7-5", "7th -5", 4, {0, 4, 6, 10}},
    {"7+5", "7th +5", 4, {0, 4, 8, 10}},
    {"m7-5", "Minor 7th -5", 4, {0, 3, 6, 10}},
    {"m7+5", "Minor 7th +5", 4, {0, 3, 8, 10}},
    {"M7sus2", "Major 7th Suspended 2nd", 4, {0, 2, 7, 11}},
    {"M7sus4", "Major 7th Suspended 4th", 4, {0, 5, 7, 11}},
    {"M7-5", "Major 7th -5", 4, {0, 4, 6, 11}},
    {"M7+5", "Major 7th +5", 4, {0, 4, 8, 11}},
    {"m,M7-5", "Minor, Major 7th -5", 4, {0, 3, 6, 11}},
    {"m,M7+5", "Minor, Major 7th +5", 4, {0, 3, 8, 11}},
    {"7/6", "Seven-Six", 5, {0, 4, 7, 9, 10}},
    {"9", "9th", 5, {0, 4, 7, 10, 14}},
    {"m9", "Minor 9th", 5, {0, 3, 7, 10, 14}},
    {"-9", "Flat 9th", 5, {0, 4, 7, 10, 13}},
    {"m-9", "Minor Flat 9th", 5, {0, 3, 7, 10, 13}},
    {"+9", "Augmented 9th", 5, {0, 4, 7, 10, 15}},
    {"9/6", "Nine-Six", 5, {0, 4, 7, 9, 14}},
    {"m9/6", "Minor Nine Six", 5, {0, 3, 7, 9, 14}},
    {"M9", "Major 9th", 5, {0, 4, 7, 11, 14}},
    {"9sus4", "9th Suspended 4th", 5, {0, 5, 7, 10, 14}},
    {"9-5", "9th -5", 5, {0, 4, 6, 10, 14}},
    {"9+5", "9th +5", 5, {0, 4, 8, 10, 14}},
    {"97", "9th 7", 5, {0, 4, 7, 10, 14}},
    {"m9-5", "Minor 9th -5", 5, {0, 3, 6, 10, 14}},
    {"m9+5", "Minor 9th +5", 5, {0, 3, 8, 10, 14}},
    {"m97", "Minor 9th", 5, {0, 3, 7, 10, 14}},
    {"-9sus4", "Flat 9th Suspended 4th", 5, {0, 5, 7, 10, 13}},
    {"-9-5", "Flat 9th -5", 5, {0, 4, 6, 10, 13}},
    {"-9+5", "Flat 9th +5", 5, {0, 4, 8, 10, 13}},
    {"-97", "Flat 9th 7", 5, {0, 4, 7, 10, 13}},
    {"m-9-5", "Minor Flat 9th -5", 5, {0, 3, 6, 10, 13}},
    {"m-9+5", "Minor Flat 9th +5", 5, {0, 3, 8, 10, 13}},
    {"m-97", "Minor Flat 9th 7", 5, {0, 3, 7, 10, 13}},
    {"9sus4", "Augmented 9th sus4", 5, {0, 5, 7, 10, 15}},
    {"9+-5", "Augmented 9th -5", 5, {0, 4, 6, 10, 15}},
    {"9++5", "Augmented 9th +5", 5, {0, 4, 8, 10, 15}},
    {"9+7", "Augmented 9th 7", 5, {0, 4, 7, 10, 15}},
    {"11", "11th", 6, {0, 4, 7, 10, 14, 17}},
    {"n11", "Minor 11th", 6, {0, 3, 7, 10, 14, 17}},
    {"11+", "Augmented 11th", 6, {0, 4, 7, 10, 14, 18}},
    {"m11+", "Minor Augmented 11th", 6, {0, 3, 7, 10, 14, 18}},
    {"M11", "Major 11th", 6, {0, 4, 7, 11, 14, 17}},
    {"11-5", "11th -5", 6, {0, 4, 6, 10, 14, 17}},
    {"11+5", "11th +5", 6, {0, 4, 8, 10, 14, 17}},
    {"117", "11th 7", 6, {0, 4, 7, 10, 14, 17}},
    {"11-9", "11th -9", 6, {0, 4, 7, 10, 13, 17}},
    {"11+9", "11th +9", 6, {0, 4, 7, 10, 15, 17}},
    {"m11-5", "Minor 11th -5", 6, {0, 3, 6, 10, 14, 17}},
    {"m11+5", "Minor 11th +5", 6, {0, 3, 8, 10, 14, 17}},
    {"m117", "Minor 11th 7", 6, {0, 3, 7, 10, 14, 17}},
    {"m11-9", "Minor 11th -9", 6, {0, 3, 7, 10, 13, 17}},
    {"11++5", "Augmented 11th +5", 6, {0, 4, 8, 10, 14, 18}},
    {"11+7", "Augmented 11th 7", 6, {0, 4, 7, 10, 14, 18}},
    {"11+-9", "Augmented 11th -9", 6, {0, 4, 7, 10, 13, 18}},
    {"11++9", "Augmented 11th +9", 6, {0, 4, 7, 10, 15, 18}},
    {"m11++5", "Minor Augmented 11th +5", 6, {0, 3, 8, 10, 14, 18}},
    {"m11+7", "Minor Augmented 11th 7", 6, {0, 3, 7, 10, 14, 18}},
    {"m11+-9", "Minor Augmented 11th -9", 6, {0, 3, 7, 10, 13, 18}},
    {"13", "13th", 7, {0, 4, 7, 10, 14, 17, 21}},
    {"m13", "Minor 13th", 7, {0, 3, 7, 10, 14, 17, 21}},
    {"13#11", "13th Augmented 11th", 7, {0, 4, 7, 10, 14, 18, 21}},
    {"m13#11", "Minor 13th Augmented 11th", 7, {0, 3, 7, 10, 14, 18, 21}},
    {"M13", "Major 13th", 7, {0, 4, 7, 11, 14, 17, 21}},
    {"13-5", "13th -5", 7, {0, 4, 6, 10, 14, 17, 21}},
    {"13+5", "13th +5", 7, {0, 4, 8, 10, 14, 17, 21}},
    {"137", "13th 7", 7, {0, 4, 7, 10, 14, 17, 21}},
    {"13-9", "13th -9", 7, {0, 4, 7, 10, 13, 17, 21}},
    {"13+9", "13th +9", 7, {0, 4, 7, 10, 15, 17, 21}},
    {"m13-5", "Minor 13th -5", 7, {0, 3, 6, 10, 14, 17, 21}},
    {"m13+5", "Minor 13th +5", 7, {0, 3, 8, 10, 14, 17, 21}},
    {"m137", "Minor 13th 7", 7, {0, 3, 7, 10, 14, 17, 21}},
    {"m13-9", "Minor 13th -9", 7, {0, 3, 7, 10, 13, 17, 21}},
    {"13#11+5", "13th Augmented 11th +5", 7, {0, 4, 8, 10, 14, 18, 21}},
    {"13#117", "13th Augmented 11th 7", 7, {0, 4, 7, 10, 14, 18, 21}},
    {"13#11-9", "13th Augmented 11th -9", 7, {0, 4, 7, 10, 13, 18, 21}},
    {"13#11+9", "13th Augmented 11th +9", 7, {0, 4, 7, 10, 15, 18, 21}},
    {"m13#11-5", "Minor 13th Augmented 11th -5", 7, {0, 3, 6, 10, 14, 18, 21}},
    {"m13#117", "Minor 13th Augmented 11th 7", 7, {0, 3, 7, 10, 14, 18, 21}},
    {"m13#11-9", "Minor 13th Augmented 11th -9", 7, {0, 3, 7, 10, 13, 18, 21}},
};

// The one bounds check that the three lookups rely on. The pointer leads into the static table, so
// it stays valid for the whole run and the caller must not free it.
const ChordType* chordType(std::int64_t type) {
    // The type is signed, so negative numbers need their own test. The cast keeps the second
    // comparison signed as well.
    if (type < 0 || type >= std::int64_t(std::size(chordTypes))) {
        return nullptr;
    }
    return &chordTypes[type];
}

} // namespace

// Copies the text into a new string, so the result does not depend on the table. Type 2 gives "M".
std::string EnumMIDIChords::getShortName(std::int64_t type) {
    const ChordType* chord = chordType(type);
    // An unknown type must become "" here and not a null pointer, because a std::string cannot be
    // built from null.
    return chord ? chord->shortName : "";
}

std::string EnumMIDIChords::getLongName(std::int64_t type) {
    const ChordType* chord = chordType(type);
    return chord ? chord->longName : "";
}

// Returns the tones as a fresh list that the caller may change. Type 16 gives {0, 4, 7, 14}: the
// 14 is kept, so the added ninth stays distinct from a second.
std::vector<std::int64_t> EnumMIDIChords::getRule(std::int64_t type) {
    const ChordType* chord = chordType(type);
    if (!chord) {
        return {};
    }
    // Copies only the first count values. Copying the whole array would add the filling zeros as
    // extra roots.
    return std::vector<std::int64_t>(chord->semitones.begin(), chord->semitones.begin() + chord->count);
}

// Keeps the order of the input and does not sort or remove duplicates: {0, 4, 7, 14} becomes {0,
// 4, 7, 2}. The result is shorter than the input when negative values are left out, so positions
// in the two lists need not correspond.
std::vector<std::int64_t> EnumMIDIChords::limitToOctave(const std::vector<std::int64_t>& array) {
    std::vector<std::int64_t> result;
    result.reserve(array.size());
    for (const std::int64_t value : array) {
        if (value >= 0) {
            // One subtraction is enough for the catalogue, whose highest tone is 21 and becomes 9.
            // A value of 24 or more from elsewhere stays at 12 or above, as 24 becomes 12.
            result.push_back(value >= 12 ? value - 12 : value);
        }
    }
    return result;
}
