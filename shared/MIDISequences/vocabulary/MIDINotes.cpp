/*
 * Builds note objects for one octave or for the whole key range, and moves single notes by
 * semitones while keeping index, octave, pitch class and name in step.
 */
#include "shared/MIDISequences/vocabulary/MIDINotes.h"

#include "shared/MIDISequences/vocabulary/EnumMIDINotes.h"

bool MIDINote::isSharp() const {
    return EnumMIDINotes::isBlackKey(name);
}

void MIDINote::transpose(std::int64_t value) {
    std::int64_t moved = 0;
    // The range test guarantees that a single wrap is enough for a key within 0 to 127.
    if (value >= 128 || value <= -128 || __builtin_add_overflow(index, value, &moved)) {
        return;
    }
    index = moved;
    // Key 5 moved by -10 gives -5, wrapped to 123: pitch class 3, octave 10.
    if (index < 0) {
        index += 128;
    } else if (index >= 128) {
        index -= 128;
    }
    noteIndex = index % 12;
    octaveIndex = index / 12;
    name = EnumMIDINotes::getName(noteIndex);
}

MIDIOctave::MIDIOctave() {
    notes.reserve(12);
    for (int i = 0; i < 12; ++i) {
        auto note = std::make_shared<MIDINote>();
        note->index = i;
        note->name = EnumMIDINotes::getName(i);
        note->octaveIndex = 2;
        note->noteIndex = i;
        notes.push_back(std::move(note));
    }
}

MIDINotes::MIDINotes() {
    notes.reserve(128);
    for (int key = 0; key < 128; ++key) {
        auto note = std::make_shared<MIDINote>();
        note->index = key;
        // Key 60 gives 60 / 12 - 2 = 3, pitch class 0.
        note->octaveIndex = key / 12 - 2;
        note->noteIndex = key % 12;
        note->name = midiKeyName(key);
        notes.push_back(std::move(note));
    }
}

const std::shared_ptr<MIDINotes>& MIDINotes::sharedInstance() {
    static const std::shared_ptr<MIDINotes> shared = std::make_shared<MIDINotes>();
    return shared;
}
