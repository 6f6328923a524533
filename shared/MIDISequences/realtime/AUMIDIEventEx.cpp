/*
 * Keeps one MIDI event in a single block, its data bytes running on past the platform header. The
 * private constructor allocates the block, copies the data and sets the header's length; the
 * others delegate to it and then fill in the header fields they know. InitializeWith() refills a
 * block in place, and the readers go by the current data count, not by the header.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"

#include "shared/Common/PrintHelpers.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

} // namespace

AUMIDIEventEx::AUMIDIEventEx(std::size_t count, const UInt8* bytes)
    : size(static_cast<SInt64>(count + HEADERSIZE)),
      mem(std::make_unique<UInt8[]>(count + HEADERSIZE)),  // value-initialised: all zero
      _datacount(static_cast<UInt32>(count)) {
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (count > 0) {
        std::memcpy(data(), bytes, count);
    }
    pEvent()->length = static_cast<UInt16>(std::min(count, MAXRECORDBYTES));
}

AUMIDIEventEx::AUMIDIEventEx(AURenderEventType type, const std::vector<UInt8>& bytes, UInt32 length,
                             AUEventSampleTime time)
    : AUMIDIEventEx(bytes.size(), bytes.data()) {
    if (bytes.size() < length) {
        safeprint("WARNING: The length parameter " + std::to_string(length) + " is not equal to the data length " +
                  std::to_string(bytes.size()) + ".");
    }
    pEvent()->eventSampleTime = time;
    pEvent()->eventType = type;
}

AUMIDIEventEx::AUMIDIEventEx(AURenderEventType type, const UInt8* raw, UInt32 length, AUEventSampleTime time)
    : AUMIDIEventEx(length, raw) {
    pEvent()->eventSampleTime = time;
    pEvent()->eventType = type;
}

AUMIDIEventEx::AUMIDIEventEx(const AUMIDIEvent& ev, UInt16 length)
    : AUMIDIEventEx(length, reinterpret_cast<const UInt8*>(&ev) + DATAOFFSET) {
    AUMIDIEvent* header = pEvent();
    header->next = ev.next;
    header->eventSampleTime = ev.eventSampleTime;
    header->eventType = ev.eventType;
    header->reserved = ev.reserved;
    header->cable = ev.cable;
    // With a length of 1 the delegated constructor copies one data byte; this adds the other two,
    // for which the buffer has room at any length.
    std::memcpy(header->data, ev.data, sizeof ev.data);
}

// The copy is sized by the current count: a record of capacity 256 holding a 3-byte note gives a
// copy of capacity 3, which can't be refilled with anything longer.
AUMIDIEventEx::AUMIDIEventEx(const AUMIDIEventEx& e) : AUMIDIEventEx(e.length(), e.data()) {
    const AUMIDIEvent* source = e.pEvent();
    AUMIDIEvent* header = pEvent();
    header->next = source->next;
    header->eventSampleTime = source->eventSampleTime;
    header->eventType = source->eventType;
    header->reserved = source->reserved;
    header->cable = source->cable;
}

AUMIDIEventEx::AUMIDIEventEx(const std::vector<UInt8>& bytes)
    : AUMIDIEventEx(bytes.size(), bytes.data()) {
    pEvent()->eventType = AURenderEventMIDISysEx;
}

AUMIDIEvent AUMIDIEventEx::event() const noexcept {
    AUMIDIEvent header;
    std::memcpy(&header, mem.get(), HEADERSIZE);
    return header;
}

void AUMIDIEventEx::setEvent(const AUMIDIEvent& header) noexcept {
    std::memmove(mem.get(), &header, HEADERSIZE);
}

std::vector<UInt8> AUMIDIEventEx::array() const {
    return std::vector<UInt8>(data(), data() + _datacount);
}

bool AUMIDIEventEx::InitializeWith(const AUMIDIEvent& aumi) noexcept {
    const UInt32 count = aumi.length;
    if (count > MAXBYTES || count > capacity()) {
        return false;
    }
    // memmove: the source may be this record's own header.
    std::memmove(mem.get(), &aumi, HEADERSIZE);
    // The header copy already brought data bytes 0 to 2, so a 3-byte note needs no read past the
    // header.
    if (count > sizeof aumi.data) {
        std::memmove(data(), reinterpret_cast<const UInt8*>(&aumi) + DATAOFFSET, count);
    }
    // Bytes past the new count may still hold an earlier, longer event, so readers must stop at
    // length().
    _datacount = count;
    return true;
}

std::string AUMIDIEventEx::toHex() const {
    std::string text;
    text.reserve(2 * std::size_t(_datacount));
    for (UInt32 i = 0; i < _datacount; ++i) {
        const UInt8 byte = data()[i];
        // 0x05 becomes a space and 5, 0x90 becomes 90.
        text += byte < 16 ? ' ' : hexDigits[byte >> 4];
        text += hexDigits[byte & 0x0F];
    }
    return text;
}

std::string AUMIDIEventEx::toText() const {
    return std::string(reinterpret_cast<const char*>(data()), _datacount);
}
