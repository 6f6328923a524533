#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One MIDI key with its octave, pitch class and name.
class MIDINote {
public:
    virtual ~MIDINote() = default;

    std::int64_t index = -1;
    std::int64_t octaveIndex = -3;
    std::int64_t noteIndex = 0;
    std::string name = "C";

    virtual bool isSharp() const;
    // Moves the note by `value` semitones, wrapping once into 0 to 127; a move of
    // 128 or more either way (or one that would overflow a key set far out of
    // range) changes nothing. The octave is then key / 12 (0 to 10)
    // and the name the pitch class alone.
    virtual void transpose(std::int64_t value);
};

// The twelve notes of one octave, named "C" to "B", each with octave 2.
class MIDIOctave {
public:
    MIDIOctave();
    virtual ~MIDIOctave() = default;

    std::vector<std::shared_ptr<MIDINote>> notes;
};

// All 128 MIDI keys; the note at position i is key i, named as in NoteNames
// ("C-2" to "G8") with its octave numbered from -2.
class MIDINotes {
public:
    MIDINotes();
    virtual ~MIDINotes() = default;

    // One table for the whole process, built on first access.
    static const std::shared_ptr<MIDINotes>& sharedInstance();

    std::vector<std::shared_ptr<MIDINote>> notes;
};
