#pragma once

#include "platform/midi/MIDIRecords.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

// A MIDI packet with room for 4 data bytes, laid out as the platform's MIDIPacket
// up to its fifth data byte. `length` is stored as given; a record lent to the
// platform must have a length of at most 4.
struct MIDIPacketEx {
    static constexpr std::size_t capacity = 4;

    std::uint64_t timeStamp = 0;
    std::uint16_t length = 0;
    std::array<std::uint8_t, capacity> data{};

    MIDIPacketEx() = default;
    MIDIPacketEx(std::uint64_t timeStamp, std::uint16_t length, std::array<std::uint8_t, capacity> data)
        : timeStamp(timeStamp), length(length), data(data) {}
};

static_assert(std::is_trivially_copyable_v<MIDIPacketEx> && std::is_standard_layout_v<MIDIPacketEx>);
static_assert(offsetof(MIDIPacketEx, timeStamp) == offsetof(MIDIPacket, timeStamp));
static_assert(offsetof(MIDIPacketEx, length) == offsetof(MIDIPacket, length));
static_assert(offsetof(MIDIPacketEx, data) == offsetof(MIDIPacket, data));
static_assert(alignof(MIDIPacketEx) >= alignof(MIDIPacket));

// Owns one packet record and lends it out as a MIDIPacket; never copied, so the
// pointers stay valid while it lives. At most 4 bytes are taken from the list.
class MyMIDIPacket final {
public:
    explicit MyMIDIPacket(std::span<const std::uint8_t> data) {
        const auto held = std::min(data.size(), MIDIPacketEx::capacity);
        std::copy_n(data.begin(), held, ext.data.begin());
        ext.length = static_cast<std::uint16_t>(held);
    }
    MyMIDIPacket(const MyMIDIPacket&) = delete;
    MyMIDIPacket& operator=(const MyMIDIPacket&) = delete;

    MIDIPacketEx ext;

    // The platform reads lent records by byte copy, never through this type.
    MIDIPacket* MIDIPacketPtr() { return reinterpret_cast<MIDIPacket*>(&ext); }
    std::uint8_t* dataPtr() { return ext.data.data(); }
};
