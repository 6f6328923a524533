#pragma once

#include "shared/MIDISequences/vocabulary/MIDIRawDataExtension.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Owning wrappers that hold one fixed-capacity record inside the object and lend
// it to the platform: the record pointer shows `ext` as the platform's record,
// `dataPtr()` its first payload byte. Both stay valid while the object lives,
// also after `ext` is replaced, so the objects are never copied: make them with
// std::make_shared and keep them alive until the platform call has returned.
//
// From a byte list: at most 1024 bytes are taken and the length field states the
// bytes held (a longer list is cut without a message). Header fields other than
// the length stay 0 for the caller to set through `ext`.
template <class Record, class PlatformRecord>
class OwningMIDIRecord {
public:
    OwningMIDIRecord() = default;
    explicit OwningMIDIRecord(std::span<const std::uint8_t> data) {
        const auto held = std::min(data.size(), MIDIRawDataExtension::capacity);
        std::copy_n(data.begin(), held, ext.data.bytes.begin());
        lengthField() = static_cast<std::uint32_t>(held);
    }
    OwningMIDIRecord(const OwningMIDIRecord&) = delete;
    OwningMIDIRecord& operator=(const OwningMIDIRecord&) = delete;

    Record ext;

    std::uint8_t* dataPtr() { return ext.data.bytes.data(); }

protected:
    // The platform reads lent records by byte copy, never through this type.
    PlatformRecord* platformRecord() { return reinterpret_cast<PlatformRecord*>(&ext); }

private:
    std::uint32_t& lengthField() {
        if constexpr (requires { ext.dataLength; })
            return ext.dataLength;
        else
            return ext.length;
    }
};

class MyMIDIMetaEvent final : public OwningMIDIRecord<MIDIMetaEventEx, MIDIMetaEvent> {
public:
    using OwningMIDIRecord::OwningMIDIRecord;
    MIDIMetaEvent* MIDIMetaEventPtr() { return platformRecord(); }
};

class MyMusicEventUserData final : public OwningMIDIRecord<MusicEventUserDataEx, MusicEventUserData> {
public:
    using OwningMIDIRecord::OwningMIDIRecord;
    MusicEventUserData* MusicEventUserDataPtr() { return platformRecord(); }
};

class MyMIDIRawData final : public OwningMIDIRecord<MIDIRawDataEx, MIDIRawData> {
public:
    using OwningMIDIRecord::OwningMIDIRecord;
    MIDIRawData* MIDIRawDataPtr() { return platformRecord(); }
};

// Calls `body` with each byte of a fixed byte array, in order.
template <std::size_t N, class Body>
void iterate(const std::array<std::uint8_t, N>& bytes, Body&& body) {
    for (const auto byte : bytes)
        body(byte);
}
