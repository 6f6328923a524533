#pragma once

#include "platform/midi/MIDIRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// Fixed-capacity copies of the platform's variable-length MIDI records: the
// platform header followed by 1024 payload bytes, so that a record can live on
// the stack, be copied by value without allocating, and have its address lent
// to the platform as the platform record (with a length of at most 1024).
//
// The length field keeps the platform's value even above 1024; whoever reads the
// payload takes min(length, 1024) bytes. `ptr()` is worked out when read, so a
// copy's `ptr()` is its own payload.

struct MIDIRawDataExtension {
    static constexpr std::size_t capacity = 1024;
    std::array<std::uint8_t, capacity> bytes{};
};

namespace midi_records {

// Copies `count` bytes of a lent platform record starting at `offset`. Byte
// copies, so the lent storage is never read through a record type it is not.
inline void copyOut(const void* source, std::size_t offset, void* destination, std::size_t count) {
    std::memcpy(destination, static_cast<const unsigned char*>(source) + offset, count);
}

inline std::size_t heldBytes(std::uint32_t length) {
    return length < MIDIRawDataExtension::capacity ? length : MIDIRawDataExtension::capacity;
}

} // namespace midi_records

struct MIDIMetaEventEx {
    std::uint8_t metaEventType = 0;
    std::uint8_t unused1 = 0;
    std::uint8_t unused2 = 0;
    std::uint8_t unused3 = 0;
    std::uint32_t dataLength = 0;
    MIDIRawDataExtension data;

    MIDIRawDataExtension* ptr() { return &data; }
    const MIDIRawDataExtension* ptr() const { return &data; }

    // Reads the type, the length and min(length, 1024) data bytes of a platform
    // record of 8 + length bytes, nothing else; the reserved bytes stay 0.
    static MIDIMetaEventEx filledFrom(const MIDIMetaEvent* platformRecord) {
        MIDIMetaEventEx record;
        if (!platformRecord)
            return record;
        midi_records::copyOut(platformRecord, offsetof(MIDIMetaEvent, metaEventType), &record.metaEventType, 1);
        midi_records::copyOut(platformRecord, offsetof(MIDIMetaEvent, dataLength), &record.dataLength, 4);
        midi_records::copyOut(platformRecord, offsetof(MIDIMetaEvent, data), record.data.bytes.data(),
                              midi_records::heldBytes(record.dataLength));
        return record;
    }

    // The first min(dataLength, 1024) payload bytes.
    std::vector<std::uint8_t> payload() const {
        return {data.bytes.begin(), data.bytes.begin() + midi_records::heldBytes(dataLength)};
    }
};

// A 32-bit length and the payload: the shape of both MIDIRawData and
// MusicEventUserData, one record type for each.
template <class PlatformRecord>
struct LengthPrefixedRecordEx {
    std::uint32_t length = 0;
    MIDIRawDataExtension data;

    MIDIRawDataExtension* ptr() { return &data; }
    const MIDIRawDataExtension* ptr() const { return &data; }

    // Reads the length and min(length, 1024) data bytes of a platform record of
    // 4 + length bytes, nothing else.
    static LengthPrefixedRecordEx filledFrom(const PlatformRecord* platformRecord) {
        LengthPrefixedRecordEx record;
        if (!platformRecord)
            return record;
        midi_records::copyOut(platformRecord, offsetof(PlatformRecord, length), &record.length, 4);
        midi_records::copyOut(platformRecord, offsetof(PlatformRecord, data), record.data.bytes.data(),
                              midi_records::heldBytes(record.length));
        return record;
    }

    std::vector<std::uint8_t> payload() const {
        return {data.bytes.begin(), data.bytes.begin() + midi_records::heldBytes(length)};
    }
};

using MIDIRawDataEx = LengthPrefixedRecordEx<MIDIRawData>;
using MusicEventUserDataEx = LengthPrefixedRecordEx<MusicEventUserData>;

static_assert(sizeof(MIDIRawDataExtension) == 1024 && alignof(MIDIRawDataExtension) == 1);

static_assert(std::is_trivially_copyable_v<MIDIMetaEventEx> && std::is_standard_layout_v<MIDIMetaEventEx>);
static_assert(offsetof(MIDIMetaEventEx, metaEventType) == offsetof(MIDIMetaEvent, metaEventType));
static_assert(offsetof(MIDIMetaEventEx, unused1) == offsetof(MIDIMetaEvent, unused1));
static_assert(offsetof(MIDIMetaEventEx, unused2) == offsetof(MIDIMetaEvent, unused2));
static_assert(offsetof(MIDIMetaEventEx, unused3) == offsetof(MIDIMetaEvent, unused3));
static_assert(offsetof(MIDIMetaEventEx, dataLength) == offsetof(MIDIMetaEvent, dataLength));
static_assert(offsetof(MIDIMetaEventEx, data) == offsetof(MIDIMetaEvent, data));
static_assert(sizeof(MIDIMetaEventEx) == 8 + 1024 && alignof(MIDIMetaEventEx) >= alignof(MIDIMetaEvent));

namespace midi_records {
template <class Record, class PlatformRecord>
constexpr bool matchesLengthPrefixed() {
    return std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record> &&
           offsetof(Record, length) == offsetof(PlatformRecord, length) &&
           offsetof(Record, data) == offsetof(PlatformRecord, data) && sizeof(Record) == 4 + 1024 &&
           alignof(Record) >= alignof(PlatformRecord);
}
} // namespace midi_records
static_assert(midi_records::matchesLengthPrefixed<MIDIRawDataEx, MIDIRawData>());
static_assert(midi_records::matchesLengthPrefixed<MusicEventUserDataEx, MusicEventUserData>());
