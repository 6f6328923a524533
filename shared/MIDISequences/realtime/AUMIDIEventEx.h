#pragma once

#include "platform/audio/AudioTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One MIDI render event in a buffer the record owns, laid out as the platform's
// AUMIDIEvent whose data bytes run on past the header's three-byte `data` array:
//
//   0 next | 8 eventSampleTime | 16 eventType | 17 reserved | 18 length | 20 cable
//   21 data[0 .. count-1] | 21+count three zero bytes      (size = count + 24)
//
// so pEvent() can be read as a platform MIDI event and data() handed straight to
// a host's MIDI output. Every constructor allocates exactly one zeroed buffer;
// the buffer and its addresses never change afterwards.
//
// A record has a fixed capacity (the data count it was built with) and a current
// count, length(). InitializeWith() refills an existing record without
// allocating, which is what the render thread does with pooled records.
class AUMIDIEventEx {
public:
    // The longest event InitializeWith() accepts and the data size of pooled records.
    static constexpr UInt32 MAXBYTES = 256;
    // The most the header's 16-bit `length` can say. A record holds a longer
    // message whole (a file's system-exclusive and meta events run to 0x0FFFFFFF
    // bytes): its header says MAXRECORDBYTES, length() the whole count, and every
    // render path refuses it as longer than MAXBYTES.
    static constexpr std::size_t MAXRECORDBYTES = 0xFFFF;
    static constexpr std::size_t HEADERSIZE = sizeof(AUMIDIEvent);
    static constexpr std::size_t DATAOFFSET = offsetof(AUMIDIEvent, data);

    // From a byte list: header `length` = number of bytes, next 0, cable 0.
    // `length` does not size the record: when the list holds fewer bytes a warning
    // is printed and the record is built from the list all the same.
    AUMIDIEventEx(AURenderEventType type, const std::vector<UInt8>& bytes, UInt32 length, AUEventSampleTime time);
    // From `length` bytes at `raw` (readable by the caller's guarantee).
    AUMIDIEventEx(AURenderEventType type, const UInt8* raw, UInt32 length, AUEventSampleTime time);
    // A copy of a platform event: header fields as in `ev`, `length` data bytes
    // read from ev.data onwards; the first three always equal ev.data.
    explicit AUMIDIEventEx(const AUMIDIEvent& ev, UInt16 length = 3);
    // A copy of another record's event (its length() data bytes). Like every
    // constructor it starts id, beats, duration and meta at their defaults.
    explicit AUMIDIEventEx(const AUMIDIEventEx& e);
    // A system-exclusive payload at sample time 0.
    explicit AUMIDIEventEx(const std::vector<UInt8>& bytes);

    AUMIDIEventEx& operator=(const AUMIDIEventEx&) = delete;

    // The header as a value; writing replaces all 24 header bytes, which include
    // the first three data bytes. The data count is not touched.
    AUMIDIEvent event() const noexcept;
    void setEvent(const AUMIDIEvent& header) noexcept;
    template <class F>
    void updateEvent(F&& change) {
        AUMIDIEvent header = event();
        change(header);
        setEvent(header);
    }

    AUMIDIEvent* pEvent() noexcept { return reinterpret_cast<AUMIDIEvent*>(mem.get()); }
    const AUMIDIEvent* pEvent() const noexcept { return reinterpret_cast<const AUMIDIEvent*>(mem.get()); }
    UInt8* data() noexcept { return mem.get() + DATAOFFSET; }
    const UInt8* data() const noexcept { return mem.get() + DATAOFFSET; }
    // The current data count; equal to the header's `length` unless it is
    // longer than MAXRECORDBYTES or a caller wrote another header with setEvent().
    UInt32 length() const noexcept { return _datacount; }
    // The data bytes the buffer can hold.
    UInt32 capacity() const noexcept { return static_cast<UInt32>(size - static_cast<SInt64>(HEADERSIZE)); }
    // The first length() data bytes.
    std::vector<UInt8> array() const;

    template <class F>
    void with(F&& body) const {
        body(pEvent());
    }

    // Copies an incoming event into this record without allocating or locking.
    // Every event up to the capacity (at most MAXBYTES) is copied whole, header
    // and data, and the count becomes its length. A longer event is refused:
    // the record is left as it was and the result is false, so the caller never
    // sends stale bytes. The caller guarantees that `length` bytes are readable
    // from aumi.data onwards, as they are inside a host's render-event list.
    [[nodiscard]] bool InitializeWith(const AUMIDIEvent& aumi) noexcept;

    // The data bytes as "%2X" each (a space before a single digit), no separator.
    std::string toHex() const;
    // The data bytes as one character each.
    std::string toText() const;

    // Byte size of the buffer: capacity + 24.
    const SInt64 size;

    SInt64 id = 0;
    double beats = 0.0;
    double duration = 0.0;
    UInt8 meta = 127;

private:
    AUMIDIEventEx(std::size_t count, const UInt8* bytes);

    const std::unique_ptr<UInt8[]> mem;
    UInt32 _datacount = 0;
};

using AUMIDIEventExPtr = std::shared_ptr<AUMIDIEventEx>;

static_assert(AUMIDIEventEx::HEADERSIZE == 24);
static_assert(AUMIDIEventEx::DATAOFFSET == 21);
static_assert(AUMIDIEventEx::DATAOFFSET + 3 == AUMIDIEventEx::HEADERSIZE,
              "the inline data array ends the header, so data runs on into the buffer");
