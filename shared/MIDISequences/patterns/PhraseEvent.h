#pragma once

#include <cstdint>
#include <memory>

// One event of a phrase. Events are shared: a phrase's list, the chords of a
// chord phrase and the arranger's merged list hold the same objects, so a
// change made through one holder shows in all.
class PhraseEvent {
public:
    // Kinds of `type`. Phrase loading makes the first three; the arranger's
    // writers understand them all.
    static constexpr std::int64_t NONE = 0;
    static constexpr std::int64_t NOTEON = 1;
    static constexpr std::int64_t NOTEOFF = 2;
    static constexpr std::int64_t CONTROLLER = 3;
    static constexpr std::int64_t PROGRAM = 4;
    static constexpr std::int64_t PITCHBEND = 5;
    static constexpr std::int64_t CPRESSURE = 6;

    virtual ~PhraseEvent() = default;

    // The note-on and note-off of one note share it; each control change has its own.
    std::int64_t id = -1;
    std::int64_t type = NONE;
    std::uint8_t channel = 0;
    // Key of a note, controller number, program, pressure, or a pitch bend's first
    // data byte: the low seven bits of its value.
    std::uint8_t number = 0;
    // Beats from the start of the phrase; a note-off's is the note's end.
    double position = 0.0;
    // Length of the note in beats (notes only).
    double duration = 0.0;
    // Velocity of a note, value of a control change, or a pitch bend's second data
    // byte: the high seven bits of its value.
    std::uint8_t value = 100;
    // Release velocity of a note.
    std::uint8_t value2 = 0;
};

using PhraseEventPtr = std::shared_ptr<PhraseEvent>;
