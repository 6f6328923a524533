#pragma once

// Standard MIDI Files written byte by byte for tests: format 1 at 480 ticks per
// quarter note, events given at absolute ticks.

#include "tests/platform/midi/StandardMIDIFileBytes.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

namespace midi_fixture {

using smf::Bytes;

struct Event {
    std::uint32_t tick;
    Bytes bytes;
};

// One track chunk's body: the events (stably in tick order), then End of Track at
// `endTick` or right after the last event.
inline Bytes track(std::vector<Event> events, std::uint32_t endTick = 0) {
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    Bytes body;
    std::uint32_t now = 0;
    for (const Event& e : events) {
        smf::putVariableLength(body, e.tick - now);
        now = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    smf::putVariableLength(body, std::max(endTick, now) - now);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    return body;
}

inline Bytes file(const std::vector<Bytes>& tracks) { return smf::file(1, 480, tracks); }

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
