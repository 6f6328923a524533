#pragma once

#include <cstdint>

// The decoded content of a few event kinds. Each field holds its payload byte
// unchanged; nothing is range-checked or decoded further.

// Time signature (meta 0x58). `denumerator` is the musical value (4, 8), not
// the file's power-of-two exponent.
struct TimeSignature {
    std::uint8_t numerator = 4;
    std::uint8_t denumerator = 4;
    std::uint8_t _8th = 24;   // MIDI clocks per metronome click
    std::uint8_t _32nd = 8;   // notated 32nd notes per MIDI quarter note
};

// Key signature (meta 0x59): sharps, or flats as a negative count (0xFF: one flat),
// and the mode (0 major, 1 minor).
struct KeySignature {
    std::uint8_t sf = 0;
    std::uint8_t mi = 0;
};

// SMPTE offset (meta 0x54); the frame-rate bits stay in `hours`.
struct SMTPOffset {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;
    std::uint8_t fract = 0;
};

// Set Tempo (meta 0x51): microseconds per quarter note, high byte first.
// Nothing derives `value` from the bytes.
struct Tempo {
    std::uint8_t b1 = 0;
    std::uint8_t b2 = 0;
    std::uint8_t b3 = 0;
    std::uint32_t value = 0;
};

// The two data bytes of a pitch-bend message. Pitch-bend nodes share their record.
// As one number `msb` is the LOW byte and `lsb` the high one (msb + 256 * lsb),
// the order stored files and the sequence writers rely on.
struct PitchBend {
    std::uint8_t msb = 0;
    std::uint8_t lsb = 0;
    std::uint16_t value = 0;

    // msb + 256 * lsb, also left in `value`.
    std::uint16_t getIntValue() {
        value = static_cast<std::uint16_t>(msb | (lsb << 8));
        return value;
    }
    void setIntValue(std::uint16_t number) {
        value = number;
        msb = static_cast<std::uint8_t>(number & 0xFF);
        lsb = static_cast<std::uint8_t>(number >> 8);
    }
};
