#pragma once

// Standard MIDI Files written byte by byte for tests: format 1 at 480 ticks per
// quarter note, events given at absolute ticks.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

namespace midi_fixture {

using Bytes = std::vector<std::uint8_t>;

struct Event {
    std::uint32_t tick;
    Bytes bytes;
};

inline void variableLength(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = std::uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count-- > 0) out.push_back(std::uint8_t(groups[count] | (count > 0 ? 0x80 : 0)));
}

// One track chunk: the events (stably in tick order), then End of Track at `endTick`
// or right after the last event.
inline Bytes track(std::vector<Event> events, std::uint32_t endTick = 0) {
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    Bytes body;
    std::uint32_t now = 0;
    for (const Event& e : events) {
        variableLength(body, e.tick - now);
        now = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    variableLength(body, std::max(endTick, now) - now);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    Bytes chunk{'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(std::uint8_t(body.size() >> shift));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

inline Bytes file(const std::vector<Bytes>& tracks) {
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, std::uint8_t(tracks.size()), 0x01, 0xE0};
    for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}

inline Event note(std::uint32_t tick, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
    return {tick, {std::uint8_t((velocity ? 0x90 : 0x80) | channel), key, velocity}};
}
inline Event program(std::uint32_t tick, std::uint8_t channel, std::uint8_t value) {
    return {tick, {std::uint8_t(0xC0 | channel), value}};
}
// Microseconds per quarter note.
inline Event tempo(std::uint32_t tick, std::uint32_t microseconds) {
    return {tick, {0xFF, 0x51, 0x03, std::uint8_t(microseconds >> 16), std::uint8_t(microseconds >> 8),
                   std::uint8_t(microseconds)}};
}

inline void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace midi_fixture
