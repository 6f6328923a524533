#pragma once

// Hand-made Standard MIDI Files for tests.

#include <cstdint>
#include <vector>

namespace smf {

using Bytes = std::vector<std::uint8_t>;

inline void putBigEndian(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// A delta time or length as a variable-length quantity, seven bits per byte.
inline void putVariableLength(Bytes& out, std::uint32_t value) {
    Bytes groups{std::uint8_t(value & 0x7F)};
    while ((value >>= 7) != 0) groups.insert(groups.begin(), std::uint8_t(0x80 | (value & 0x7F)));
    out.insert(out.end(), groups.begin(), groups.end());
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One event with its delta time.
inline Bytes at(std::uint32_t delta, const Bytes& event) {
    Bytes out;
    putVariableLength(out, delta);
    return out + event;
}

inline Bytes meta(std::uint8_t type, const Bytes& data) {
    Bytes out{0xFF, type};
    putVariableLength(out, std::uint32_t(data.size()));
    return out + data;
}

// A header declaring as many tracks as there are chunk bodies, then an MTrk chunk for each.
inline Bytes file(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& chunks) {
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBigEndian(out, format, 2);
    putBigEndian(out, std::uint32_t(chunks.size()), 2);
    putBigEndian(out, division, 2);
    for (const Bytes& body : chunks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBigEndian(out, std::uint32_t(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

} // namespace smf
