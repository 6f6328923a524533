/*
 * Checks a MIDI event record byte by byte, then the pool that hands such records out. Expected
 * buffers are assembled by hand from fixed offsets and compared with the memory a record exposes,
 * while a host-style event, whose data runs past the end of the platform struct, is the input for
 * refilling a record. Console output is part of the result: a capture has to be open before a
 * record is built, and the main run loop is drained before the captured lines are read. The pool
 * tests rely on records being reused in a fixed cycle and refilled in place.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"
#include "shared/MIDISequences/realtime/AUMIDIEventStack.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using platform::RunLoop;
using platform::ScopedConsoleCapture;
using Bytes = std::vector<UInt8>;

// The record's buffer is the platform event with its data running on.
static_assert(sizeof(AUMIDIEvent) == 24);
// The helpers below write to these offsets as plain numbers, so a different layout has to stop the
// build here before it can give misleading buffer mismatches.
static_assert(offsetof(AUMIDIEvent, next) == 0);
static_assert(offsetof(AUMIDIEvent, eventSampleTime) == 8);
static_assert(offsetof(AUMIDIEvent, eventType) == 16);
static_assert(offsetof(AUMIDIEvent, reserved) == 17);
static_assert(offsetof(AUMIDIEvent, length) == 18);
static_assert(offsetof(AUMIDIEvent, cable) == 20);
// Three inline data bytes from offset 21 end exactly at 24, the struct's size; longer data
// continues straight on from there.
static_assert(offsetof(AUMIDIEvent, data) == 21);
static_assert(AUMIDIEventEx::MAXBYTES == 256);
static_assert(AUMIDIEventStack::MAXEVENTS == 512);

namespace {

// The buffer a record must hold, written byte by byte (little-endian).
Bytes expectedBuffer(std::uint64_t next, std::int64_t time, UInt8 type, UInt8 reserved, UInt16 length, UInt8 cable,
                     const Bytes& data) {
    // Data starts at 21 but the size counts from 24, so three zero bytes always follow the data: a
    // three-byte note gives 27 bytes, with the note in 21..23 and zeros in 24..26.
    Bytes buffer(24 + data.size(), 0);
    // Shifting the unsigned form gives the two's complement bytes of a negative time: -1 becomes
    // eight 0xFF bytes.
    const auto time64 = static_cast<std::uint64_t>(time);
    for (int i = 0; i < 8; ++i) {
        buffer[i] = UInt8(next >> (8 * i));
        buffer[8 + i] = UInt8(time64 >> (8 * i));
    }
    buffer[16] = type;
    buffer[17] = reserved;
    buffer[18] = UInt8(length & 0xFF);
    buffer[19] = UInt8(length >> 8);
    buffer[20] = cable;
    std::copy(data.begin(), data.end(), buffer.begin() + 21);
    return buffer;
}

// Copies `size` bytes from the header on, so the bytes after the data are compared as well.
Bytes bufferOf(const AUMIDIEventEx& record) {
    const auto* start = reinterpret_cast<const UInt8*>(record.pEvent());
    return Bytes(start, start + record.size);
}

// Values wrap after 0xFF, so a long list repeats every 256 bytes; ten bytes from 0xF0 run F0 to
// F9.
Bytes counting(std::size_t count, UInt8 first) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = UInt8(first + i);
    return bytes;
}

// An event as a host lays it out: header, then the data running on.
class HostEvent {
public:
    // Storage is in 64-bit words so that the struct cast onto it is aligned. The byte count is
    // rounded up and one word added: three data bytes give (24 + 3 + 7) / 8 + 1 = 5 words, 40
    // bytes. The length field has 16 bits, so data must stay below 65536 bytes.
    HostEvent(const Bytes& data, std::int64_t time, AURenderEvent* next = nullptr, UInt8 cable = 0)
        : storage_((24 + data.size() + 7) / 8 + 1, 0) {
        auto* bytes = reinterpret_cast<UInt8*>(storage_.data());
        AUMIDIEvent header{};
        header.next = next;
        header.eventSampleTime = time;
        header.eventType = AURenderEventMIDI;
        header.length = UInt16(data.size());
        header.cable = cable;
        std::memcpy(bytes, &header, sizeof header);
        // Must come after the header copy, whose last three bytes are the zeroed inline data and
        // would otherwise wipe the first three data bytes.
        std::memcpy(bytes + 21, data.data(), data.size());
    }
    // The reference points into this object's storage, so the event must not be used after the
    // HostEvent is gone.
    const AUMIDIEvent& event() const { return *reinterpret_cast<const AUMIDIEvent*>(storage_.data()); }

private:
    std::vector<std::uint64_t> storage_;
};

std::vector<std::string> drainedLines(ScopedConsoleCapture& capture) {
    RunLoop::main().drain();
    return capture.lines();
}

} // namespace

TEST(AUMIDIEventEx, ConstructorsWriteTheExactBuffer) {
    const Bytes note{0x90, 0x3C, 0x64};
    const Bytes sysex = counting(10, 0xF0);
    AUMIDIEvent source{};
    // Not a real address: eight different bytes make a misplaced or swapped one show up in the
    // buffer.
    source.next = reinterpret_cast<AURenderEvent*>(std::uintptr_t(0x1122334455667788));
    source.eventSampleTime = 7;
    source.eventType = AURenderEventMIDI;
    source.reserved = 5;
    source.length = 3;
    source.cable = 2;
    source.data[0] = 0xB1;
    source.data[1] = 0x40;
    source.data[2] = 0x7F;
    const std::string warning53 = "WARNING: The length parameter 5 is not equal to the data length 3.";

    const AUMIDIEventEx sysexRecord(sysex);
    // A record built from a platform event keeps all three inline bytes even
    // when its length is shorter: 25 bytes, of which 21..23 are the event's.
    Bytes fromEvent = expectedBuffer(0x1122334455667788, 7, 8, 5, 1, 2, {0xB1, 0x40, 0x7F});
    // Three data bytes make 27; dropping two of the trailing zeros leaves 24 + 1 for the requested
    // length of 1. The header length is that 1 as well, not the source's 3.
    fromEvent.pop_back();
    fromEvent.pop_back();

    struct Case {
        const char* name;
        // Construction is deferred so that it runs inside the capture opened for its own case.
        std::function<std::shared_ptr<AUMIDIEventEx>()> make;
        Bytes buffer;
        UInt32 length;
        std::string hex;
        std::vector<std::string> lines;
    };
    // The data decides the stored length: asking for 5 or 2 with three bytes stores 3 both times,
    // and only the 5 prints a warning. Hex digits are padded with a space, not a zero, so 0x05
    // reads " 5".
    const std::vector<Case> cases{
        {"note, length 3", [&] { return std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, note, 3, 100); },
         expectedBuffer(0, 100, 8, 0, 3, 0, note), 3, "903C64", {}},
        {"note, length 5", [&] { return std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, note, 5, 100); },
         expectedBuffer(0, 100, 8, 0, 3, 0, note), 3, "903C64", {warning53}},
        {"note, length 2", [&] { return std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, note, 2, 100); },
         expectedBuffer(0, 100, 8, 0, 3, 0, note), 3, "903C64", {}},
        {"empty", [&] { return std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, Bytes{}, 0, 0); },
         expectedBuffer(0, 0, 8, 0, 0, 0, {}), 0, "", {}},
        {"system exclusive", [&] { return std::make_shared<AUMIDIEventEx>(sysex); },
         expectedBuffer(0, 0, 9, 0, 10, 0, sysex), 10, "F0F1F2F3F4F5F6F7F8F9", {}},
        {"raw, negative time",
         [&] { return std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, Bytes{0x05, 0xF0}.data(), 2, -1); },
         expectedBuffer(0, -1, 8, 0, 2, 0, {0x05, 0xF0}), 2, " 5F0", {}},
        {"platform event, length 1", [&] { return std::make_shared<AUMIDIEventEx>(source, 1); }, fromEvent, 1, "B1",
         {}},
        {"copy of a record", [&] { return std::make_shared<AUMIDIEventEx>(sysexRecord); },
         expectedBuffer(0, 0, 9, 0, 10, 0, sysex), 10, "F0F1F2F3F4F5F6F7F8F9", {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConsoleCapture capture;
        const auto record = c.make();
        EXPECT_EQ(drainedLines(capture), c.lines);
        EXPECT_EQ(bufferOf(*record), c.buffer);
        EXPECT_EQ(record->size, SInt64(c.buffer.size()));
        EXPECT_EQ(record->length(), c.length);
        // Only the counted bytes are returned: the platform event of length 1 yields B1, although
        // its buffer still holds 40 and 7F.
        EXPECT_EQ(record->array(), Bytes(c.buffer.begin() + 21, c.buffer.begin() + 21 + c.length));
        EXPECT_EQ(record->toHex(), c.hex);
        EXPECT_EQ(record->id, 0);
        EXPECT_EQ(record->beats, 0.0);
        EXPECT_EQ(record->duration, 0.0);
        EXPECT_EQ(record->meta, 127);
    }
}

TEST(AUMIDIEventEx, TextAndHeaderAccessors) {
    AUMIDIEventEx record(AURenderEventMIDISysEx, Bytes{'H', 'i', '!'}, 3, 0);
    EXPECT_EQ(record.toText(), "Hi!");

    // Writing the header replaces the inline data bytes too, not the count.
    record.updateEvent([](AUMIDIEvent& header) {
        // Only the first data byte is changed; "i!" survives because the callback receives the
        // current header, not a blank one.
        header.eventSampleTime = 42;
        header.data[0] = 'h';
        header.cable = 3;
    });
    EXPECT_EQ(record.toText(), "hi!");
    EXPECT_EQ(record.event().eventSampleTime, 42);
    EXPECT_EQ(record.event().cable, 3);
    EXPECT_EQ(record.length(), 3u);
    const AUMIDIEvent* seen = nullptr;
    record.with([&](const AUMIDIEvent* header) { seen = header; });
    // The callback sees the record's own header, not a copy.
    EXPECT_EQ(seen, record.pEvent());
    EXPECT_EQ(record.data(), reinterpret_cast<const UInt8*>(record.pEvent()) + 21);
}

// A file's message may run past what the header's 16 bits say: the record keeps
// it whole (a save writes it so), the header says 0xFFFF.
TEST(AUMIDIEventEx, ByteListsBeyondTheSixteenBitLengthAreKeptWhole) {
    ScopedConsoleCapture capture;
    const Bytes bytes = counting(70000, 0xF0);
    const AUMIDIEventEx record(bytes);
    // The full count cannot come from the 16-bit header field, which stops at 65535.
    EXPECT_EQ(record.length(), 70000u);
    EXPECT_EQ(record.event().length, 65535u);
    EXPECT_EQ(record.size, 70000 + 24);
    EXPECT_TRUE(record.array() == bytes);
    const AUMIDIEventEx copy(record);
    // A copy has to carry the full count over; taking it from the header would lose 4465 bytes.
    EXPECT_EQ(copy.length(), 70000u);
    EXPECT_TRUE(copy.array() == bytes);
    EXPECT_TRUE(drainedLines(capture).empty());
}

TEST(AUMIDIEventEx, InitializeWithCopiesWholeEventsAndRefusesLongerOnes) {
    AUMIDIEventStack pool;
    // The reference outlives the pointer returned by `next()`, so it depends on the pool keeping
    // the record alive.
    AUMIDIEventEx& record = *pool.next();
    AURenderEvent other{};

    // A three-byte event replaces the whole header, `next` included.
    const HostEvent note({0x90, 0x3C, 0x64}, 12, &other, 1);
    ASSERT_TRUE(record.InitializeWith(note.event()));
    EXPECT_EQ(record.pEvent()->next, &other);
    EXPECT_EQ(record.event().eventSampleTime, 12);
    EXPECT_EQ(record.event().cable, 1);
    EXPECT_EQ(record.array(), (Bytes{0x90, 0x3C, 0x64}));

    // Long, then shorter: each is copied whole and the count follows it.
    const Bytes full = counting(256, 0);
    const Bytes ten = counting(10, 0x40);
    const Bytes twenty = counting(20, 0x80);
    const Bytes five = counting(5, 0xC0);
    // Going from 10 up to 20 and from 5 back to 256 shows that the limit is the capacity, not the
    // length last stored.
    for (const Bytes* bytes : {&full, &ten, &twenty, &five, &full}) {
        SCOPED_TRACE(bytes->size());
        const HostEvent event(*bytes, SInt64(bytes->size()));
        ASSERT_TRUE(record.InitializeWith(event.event()));
        EXPECT_EQ(record.length(), bytes->size());
        EXPECT_EQ(record.event().length, bytes->size());
        EXPECT_EQ(record.array(), *bytes);
    }

    // Longer than the capacity: refused, the record stays exactly as it was.
    const HostEvent fiveAgain(five, 5);
    ASSERT_TRUE(record.InitializeWith(fiveAgain.event()));
    const Bytes before = bufferOf(record);
    // 257 is the first size over the capacity. The different time, 99, would show in the buffer if
    // the header were written before the refusal.
    for (std::size_t tooLong : {257u, 300u}) {
        const HostEvent event(counting(tooLong, 1), 99);
        EXPECT_FALSE(record.InitializeWith(event.event()));
        EXPECT_EQ(bufferOf(record), before);
        EXPECT_EQ(record.length(), 5u);
    }

    // A record's capacity is what it was built with.
    AUMIDIEventEx small(AURenderEventMIDI, Bytes{1, 2, 3, 4}, 4, 0);
    // Ten bytes exceed the capacity of four, while two fit. Each temporary event lives until its
    // whole expression ends, so the reference stays valid during the call.
    EXPECT_FALSE(small.InitializeWith(HostEvent(ten, 0).event()));
    EXPECT_TRUE(small.InitializeWith(HostEvent({0x80, 0x3C}, 0).event()));
    EXPECT_EQ(small.array(), (Bytes{0x80, 0x3C}));
}

TEST(AUMIDIEventStack, HandsOutFiveHundredTwelveRecordsInTurn) {
    AUMIDIEventStack pool;
    std::vector<AUMIDIEventEx*> seen;
    for (int call = 0; call < 512; ++call) {
        AUMIDIEventEx& record = *pool.next();
        EXPECT_EQ(record.capacity(), 256u);
        // An unused record counts its full capacity as its length until it is filled.
        EXPECT_EQ(record.length(), 256u);
        EXPECT_EQ(record.event().eventType, AURenderEventMIDI);
        EXPECT_EQ(record.event().eventSampleTime, 0);
        seen.push_back(&record);
    }
    EXPECT_EQ(std::set<AUMIDIEventEx*>(seen.begin(), seen.end()).size(), 512u);
    // Call 513 returns the first record again, so whoever takes a record must be done with it
    // before 512 further calls.
    EXPECT_EQ(pool.next().get(), seen[0]);
    EXPECT_EQ(pool.next().get(), seen[1]);
}

TEST(AUMIDIEventStack, TakingAndFillingARecordDoesNotAllocate) {
    AUMIDIEventStack pool;
    const HostEvent sysex(counting(200, 0), 0);
    const HostEvent note({0x90, 0x3C, 0x64}, 0);
    // Counting starts after the pool and both events exist, since building them allocates.
    test_support::AllocationCounter counter;
    bool accepted = true;
    // 1100 calls go round the 512 records twice and 76 into a third lap, so refilling used records
    // is covered too.
    for (int call = 0; call < 1100; ++call)
        accepted &= pool.next()->InitializeWith((call % 2 ? sysex : note).event());
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(accepted);
}
