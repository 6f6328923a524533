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

// The two data bytes of a pitch-bend message, `msb` the first and `lsb` the second, as
// the message carries them. Pitch-bend nodes share their record. As one number they
// are 14 bits, 7 from each byte: msb + 128 * lsb, centre 8192 (00 40), top 16383.
struct PitchBend {
    static constexpr std::uint16_t kMaxValue = 0x3FFF;

    std::uint8_t msb = 0;
    std::uint8_t lsb = 0;
    std::uint16_t value = 0;

    // Also left in `value`; a stray bit 7 in a byte is not part of the number.
    std::uint16_t getIntValue() {
        value = static_cast<std::uint16_t>((msb & 0x7F) | ((lsb & 0x7F) << 7));
        return value;
    }
    // A number beyond 14 bits is written as the top value: no data byte carries bit 7.
    void setIntValue(std::uint16_t number) {
        value = number < kMaxValue ? number : kMaxValue;
        msb = static_cast<std::uint8_t>(value & 0x7F);
        lsb = static_cast<std::uint8_t>(value >> 7);
    }
};
