/*
 * Reads pitch-class names from one table and builds key names on top of it: key 61 has pitch class
 * 1 and octave 61 / 12 - 2 = 3, giving "C#3".
 */
#include "shared/MIDISequences/vocabulary/EnumMIDINotes.h"

namespace {

constexpr std::array<const char*, 12> pitchClassNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

} // namespace

std::string EnumMIDINotes::getName(std::int64_t value) {
    if (value < 0 || value >= std::int64_t(pitchClassNames.size())) {
        return {};
    }
    return pitchClassNames[std::size_t(value)];
}

bool EnumMIDINotes::isBlackKey(std::string_view name) {
    return name.find('#') != std::string_view::npos;
}

std::string midiKeyName(int key) {
    return EnumMIDINotes::getName(key % 12) + std::to_string(key / 12 - 2);
}
