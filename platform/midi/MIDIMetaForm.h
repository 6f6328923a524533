#pragma once

// The form a Standard MIDI File gives each meta type: made metas must keep it,
// read ones that break it are kept as read with a warning.

#include <cstdint>
#include <span>
#include <string>

// Why a meta event of `type` with `data` breaks its type's form, or empty.
inline std::string metaFormFault(std::uint8_t type, std::span<const std::uint8_t> data) {
    if (type >= 0x80) return "its type is not below 0x80";
    int required = -1;
    switch (type) {
    case 0x00:
        if (data.size() != 0 && data.size() != 2) return "a sequence number holds 0 or 2 bytes";
        break;
    case 0x20:
    case 0x21: required = 1; break; // channel prefix, port
    case 0x2F: required = 0; break; // end of track
    case 0x51: required = 3; break; // set tempo
    case 0x54: required = 5; break; // SMPTE offset
    case 0x58: required = 4; break; // time signature
    case 0x59: required = 2; break; // key signature
    default: break;
    }
    if (required >= 0 && data.size() != std::size_t(required))
        return "this type holds " + std::to_string(required) + (required == 1 ? " byte" : " bytes");
    if (type == 0x20 && data[0] > 15) return "a channel prefix above 15";
    if (type == 0x51 && data[0] == 0 && data[1] == 0 && data[2] == 0) return "a tempo of 0 microseconds";
    return {};
}
