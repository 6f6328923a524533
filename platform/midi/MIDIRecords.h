#pragma once

// The platform's variable-length MIDI records. Each ends in a one-element
// array that really runs on for the record's length: they are only ever read
// and written through storage the owner sized for the whole payload.

#include <cstddef>
#include <cstdint>

struct MIDIMetaEvent {
    std::uint8_t metaEventType;
    std::uint8_t unused1;
    std::uint8_t unused2;
    std::uint8_t unused3;
    std::uint32_t dataLength;
    std::uint8_t data[1];
};

struct MIDIRawData {
    std::uint32_t length;
    std::uint8_t data[1];
};

struct MusicEventUserData {
    std::uint32_t length;
    std::uint8_t data[1];
};

struct MIDIPacket {
    std::uint64_t timeStamp;
    std::uint16_t length;
    std::uint8_t data[256];
};

static_assert(offsetof(MIDIMetaEvent, metaEventType) == 0);
static_assert(offsetof(MIDIMetaEvent, dataLength) == 4);
static_assert(offsetof(MIDIMetaEvent, data) == 8);
static_assert(sizeof(MIDIMetaEvent) == 12);

static_assert(offsetof(MIDIRawData, length) == 0);
static_assert(offsetof(MIDIRawData, data) == 4);
static_assert(sizeof(MIDIRawData) == 8);

static_assert(offsetof(MusicEventUserData, length) == 0);
static_assert(offsetof(MusicEventUserData, data) == 4);
static_assert(sizeof(MusicEventUserData) == 8);

static_assert(offsetof(MIDIPacket, timeStamp) == 0);
static_assert(offsetof(MIDIPacket, length) == 8);
static_assert(offsetof(MIDIPacket, data) == 10);
