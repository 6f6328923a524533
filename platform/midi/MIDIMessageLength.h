#pragma once

// How many data bytes follow a MIDI status byte.

#include <cstddef>
#include <cstdint>

// Channel voice messages (0x80-0xEF): one for program change and channel pressure, else two.
constexpr std::size_t channelMessageDataLength(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// System common and real-time messages (0xF1-0xFF); undefined ones carry none.
constexpr std::size_t systemMessageDataLength(std::uint8_t status) {
    switch (status) {
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;
    }
}

// The data bytes of any status from 0x80.
constexpr std::size_t midiMessageDataLength(std::uint8_t status) {
    return status >= 0xF0 ? systemMessageDataLength(status) : channelMessageDataLength(status);
}
