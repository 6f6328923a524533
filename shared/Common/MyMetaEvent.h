#pragma once

#include "platform/midi/MIDIRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One meta event in the platform's variable-length MIDIMetaEvent layout, in a
// zeroed buffer of the data size + 12 bytes that the object owns, lent out for
// the duration of a call.
class MyMetaEvent {
public:
    MyMetaEvent(std::uint8_t type, const std::vector<std::uint8_t>& data);
    MyMetaEvent(const MyMetaEvent&) = delete;
    MyMetaEvent& operator=(const MyMetaEvent&) = delete;

    // Calls `body` once with the record; the pointer is valid during the call only.
    template <class Body>
    void withMIDIMetaEventPtr(Body&& body) const {
        body(static_cast<const MIDIMetaEvent*>(record()));
    }

    // Buffer length in bytes: data bytes + 12.
    const std::int64_t size;
    // The buffer: `size` bytes.
    const std::uint8_t* mem() const noexcept { return reinterpret_cast<const std::uint8_t*>(storage.get()); }

private:
    const MIDIMetaEvent* record() const noexcept { return reinterpret_cast<const MIDIMetaEvent*>(storage.get()); }

    // In 32-bit words: aligned for the record and, having no padding, zeroed whole
    // by value-initialisation.
    const std::unique_ptr<std::uint32_t[]> storage;
};

// Builds a sequencer-specific event with three zero bytes, lends its record to a
// body that does nothing and releases it.
void test_MyMetaEvent();
