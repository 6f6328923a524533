/*
 * Builds the 128 key names once and answers both questions from the list as it stands at the time
 * of the call.
 */
#include "shared/MIDISequences/vocabulary/NoteNames.h"

#include "shared/MIDISequences/vocabulary/EnumMIDINotes.h"

#include <algorithm>

NoteNames::NoteNames() {
    values.reserve(128);
    for (int key = 0; key < 128; ++key) {
        values.push_back(midiKeyName(key));
    }
}

std::int64_t NoteNames::getKeyNumber(std::string_view key) const {
    const auto found = std::find(values.begin(), values.end(), key);
    // A miss is -1 because 0 is a real key; of equal names the lowest index wins.
    return found == values.end() ? -1 : std::int64_t(found - values.begin());
}

bool NoteNames::isBlackKey(std::int64_t key) const {
    if (key < 0 || key > 127 || key >= std::int64_t(values.size())) {
        return false;
    }
    return EnumMIDINotes::isBlackKey(values[std::size_t(key)]);
}

NoteNames& noteNames() {
    static NoteNames shared;
    return shared;
}
