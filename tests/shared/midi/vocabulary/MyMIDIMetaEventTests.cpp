/*
 * Three owning classes copy a byte list into a fixed record and lend it out as a platform struct
 * with a variable payload. The helpers read the lent memory back byte by byte, splitting it at the
 * stored length into payload and remaining room. The tests check the cut at 1024 bytes, the zeros
 * after shorter data, and that pointers taken once keep showing later changes.
 */
#include "shared/MIDISequences/vocabulary/MyMIDIMetaEvent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Values run from 1 to 251 and start again, so index 251 holds 1. No byte is zero, which keeps
// data apart from zero fill, and a shift by 256 bytes would be noticed.
Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
    return bytes;
}

// What the platform sees: the header and `length` payload bytes, read by byte copy.
struct Lent {
    std::uint32_t length;
    Bytes payload;
    Bytes rest;  // the payload room after `length`
};

// Reads the type at 0, the length at 4 and the payload from 8. The length must not exceed 1024, or
// the range for `rest` would run backwards.
Lent lentMeta(MIDIMetaEvent* record, std::uint8_t* type) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
    Lent lent{};
    std::memcpy(type, bytes, 1);
    std::memcpy(&lent.length, bytes + 4, 4);
    lent.payload.assign(bytes + 8, bytes + 8 + lent.length);
    lent.rest.assign(bytes + 8 + lent.length, bytes + 8 + 1024);
    return lent;
}

// Same split for records without a type field: the length is at 0 and the payload starts at 4.
template <class PlatformRecord>
Lent lentLengthPrefixed(PlatformRecord* record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
    Lent lent{};
    std::memcpy(&lent.length, bytes, 4);
    lent.payload.assign(bytes + 4, bytes + 4 + lent.length);
    lent.rest.assign(bytes + 4 + lent.length, bytes + 4 + 1024);
    return lent;
}

} // namespace

TEST(MyMIDIMetaEvent, LendsAtMost1024BytesThroughThePlatformRecords) {
    for (const std::size_t count : {0u, 3u, 1024u, 1500u}) {
        SCOPED_TRACE(count);
        const auto bytes = counting(count);
        const Bytes held(bytes.begin(), bytes.begin() + std::min<std::size_t>(count, 1024));

        auto meta = std::make_shared<MyMIDIMetaEvent>(bytes);
        // The start value is not zero, so the check below proves that a zero was really read from
        // the record.
        std::uint8_t type = 0xEE;
        const auto lentMetaEvent = lentMeta(meta->MIDIMetaEventPtr(), &type);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(lentMetaEvent.length, held.size());
        EXPECT_EQ(lentMetaEvent.payload, held);
        EXPECT_EQ(lentMetaEvent.rest, Bytes(1024 - held.size(), 0));
        EXPECT_EQ(meta->dataPtr(), reinterpret_cast<std::uint8_t*>(meta->MIDIMetaEventPtr()) + 8);

        auto raw = std::make_shared<MyMIDIRawData>(bytes);
        const auto lentRaw = lentLengthPrefixed(raw->MIDIRawDataPtr());
        EXPECT_EQ(lentRaw.length, held.size());
        EXPECT_EQ(lentRaw.payload, held);
        EXPECT_EQ(lentRaw.rest, Bytes(1024 - held.size(), 0));
        EXPECT_EQ(raw->dataPtr(), reinterpret_cast<std::uint8_t*>(raw->MIDIRawDataPtr()) + 4);

        auto user = std::make_shared<MyMusicEventUserData>(bytes);
        const auto lentUser = lentLengthPrefixed(user->MusicEventUserDataPtr());
        EXPECT_EQ(lentUser.length, held.size());
        EXPECT_EQ(lentUser.payload, held);
    }
}

TEST(MyMIDIMetaEvent, ChangesToTheRecordShowThroughTheSamePointers) {
    auto meta = std::make_shared<MyMIDIMetaEvent>(Bytes{'a', 'b'});
    auto* record = meta->MIDIMetaEventPtr();
    auto* payload = meta->dataPtr();
    meta->ext.metaEventType = 0x03;
    std::uint8_t type = 0;
    EXPECT_EQ(lentMeta(record, &type).payload, (Bytes{'a', 'b'}));
    EXPECT_EQ(type, 0x03);

    auto copy = meta->ext;
    copy.data.bytes[0] = 'z';
    copy.dataLength = 1;
    // Assigning a whole record replaces the contents in place, so the pointers taken earlier must
    // stay valid and show the new bytes.
    meta->ext = copy;
    EXPECT_EQ(meta->MIDIMetaEventPtr(), record);
    EXPECT_EQ(meta->dataPtr(), payload);
    EXPECT_EQ(lentMeta(record, &type).payload, Bytes{'z'});

    const MyMIDIRawData empty;
    EXPECT_EQ(empty.ext.length, 0u);
    EXPECT_EQ(empty.ext.payload().size(), 0u);

    std::size_t visited = 0, sum = 0;
    // The walk covers the whole block and ignores dataLength. That is why 'b' still counts in the
    // sum, although a length of 1 has cut it from the payload.
    iterate(meta->ext.data.bytes, [&](std::uint8_t byte) {
        ++visited;
        sum += byte;
    });
    EXPECT_EQ(visited, 1024u);
    EXPECT_EQ(sum, std::size_t{'z'} + 'b');
}
