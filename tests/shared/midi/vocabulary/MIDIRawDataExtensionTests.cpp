/*
 * Platform records end in a payload of variable length, while the records tested here hold a fixed
 * block of 1024 bytes. The tests build platform records on the heap, fill the fixed ones from them
 * and compare every byte, including the zeros after the payload. Further tests cover copying and
 * the byte positions of the meta event's fields.
 */
#include "shared/MIDISequences/vocabulary/MIDIRawDataExtension.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// A platform record in a heap block of exactly header + length bytes, so that
// the address sanitizer catches any read past it.
template <class PlatformRecord>
std::unique_ptr<std::uint8_t[]> platformRecord(std::size_t header, std::uint32_t length, std::uint8_t first) {
    auto block = std::make_unique<std::uint8_t[]>(header + length);
    std::memset(block.get(), 0xEE, header);
    // The length goes in after the filler, since it has to overwrite its own four header bytes.
    std::memcpy(block.get() + offsetof(PlatformRecord, length), &length, 4);
    for (std::uint32_t i = 0; i < length; ++i)
        block[header + i] = static_cast<std::uint8_t>(first + i);
    return block;
}

// Builds a meta event by hand: type at byte 0, three reserved bytes, the length at 4 and the
// payload from 8. Payload bytes are i * 7 cut to eight bits, so byte 37 is 259 - 256 = 3.
std::unique_ptr<std::uint8_t[]> metaRecord(std::uint8_t type, std::uint32_t length) {
    auto block = std::make_unique<std::uint8_t[]>(8 + length);
    block[0] = type;
    block[1] = block[2] = block[3] = 0xEE;  // reserved bytes are not taken
    std::memcpy(block.get() + 4, &length, 4);
    for (std::uint32_t i = 0; i < length; ++i)
        block[8 + i] = static_cast<std::uint8_t>(i * 7);
    return block;
}

// Checks all 1024 bytes of the block: the pattern up to the held count, zero after it. `byte` is a
// plain function pointer, so callers can only pass lambdas without captures. A failing ASSERT
// leaves this helper, not the calling test.
template <class Record>
void expectPayload(const Record& record, std::uint32_t length, std::uint8_t (*byte)(std::uint32_t)) {
    const std::size_t held = std::min<std::size_t>(length, 1024);
    for (std::size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(record.data.bytes[i], i < held ? byte(static_cast<std::uint32_t>(i)) : 0) << "byte " << i;
    const auto payload = record.payload();
    ASSERT_EQ(payload.size(), held);
}

} // namespace

TEST(MIDIRawDataExtension, MetaEventFillReadsOnlyTheRecordsOwnBytes) {
    // The lengths stand for an empty, a partly filled, an exactly full and an overlong payload.
    for (const std::uint32_t length : {0u, 5u, 1024u, 3000u}) {
        SCOPED_TRACE(length);
        const auto block = metaRecord(0x03, length);
        const auto record = MIDIMetaEventEx::filledFrom(reinterpret_cast<const MIDIMetaEvent*>(block.get()));
        EXPECT_EQ(record.metaEventType, 0x03);
        EXPECT_EQ(record.unused1 | record.unused2 | record.unused3, 0);
        // The claimed length is kept even when it exceeds the block: 3000 stays 3000, while
        // payload() stops at 1024.
        EXPECT_EQ(record.dataLength, length);
        expectPayload(record, length, [](std::uint32_t i) { return static_cast<std::uint8_t>(i * 7); });
    }
}

template <class Record>
class LengthPrefixedRecord : public ::testing::Test {};
using LengthPrefixedRecords = ::testing::Types<MIDIRawDataEx, MusicEventUserDataEx>;
// Both types start with a four-byte length followed directly by the payload, so each test below
// runs once per type.
TYPED_TEST_SUITE(LengthPrefixedRecord, LengthPrefixedRecords);

TYPED_TEST(LengthPrefixedRecord, FillReadsOnlyTheRecordsOwnBytes) {
    using Platform = std::conditional_t<std::is_same_v<TypeParam, MIDIRawDataEx>, MIDIRawData, MusicEventUserData>;
    for (const std::uint32_t length : {0u, 5u, 1024u, 3000u}) {
        SCOPED_TRACE(length);
        const auto block = platformRecord<Platform>(4, length, 1);
        const auto record = TypeParam::filledFrom(reinterpret_cast<const Platform*>(block.get()));
        EXPECT_EQ(record.length, length);
        expectPayload(record, length, [](std::uint32_t i) { return static_cast<std::uint8_t>(1 + i); });
    }
}

TYPED_TEST(LengthPrefixedRecord, CopiesAreIndependentAndPointAtThemselves) {
    TypeParam record;
    EXPECT_EQ(record.length, 0u);
    record.length = 2000;  // the payload stays as it is
    record.data.bytes[3] = 9;
    TypeParam copy = record;
    // A copy must hand out its own block. A stored pointer copied along with the fields would
    // still lead to the source.
    EXPECT_EQ(copy.ptr(), &copy.data);
    EXPECT_NE(copy.ptr(), record.ptr());
    copy.ptr()->bytes[3] = 4;
    EXPECT_EQ(record.data.bytes[3], 9);
    EXPECT_EQ(copy.payload().size(), 1024u);

    auto block = record.data;  // a copy of the block
    block.bytes[0] = 1;
    EXPECT_EQ(record.data.bytes[0], 0);
    record.data = block;
    EXPECT_EQ(record.length, 2000u);
    EXPECT_EQ(record.data.bytes[0], 1);
}

TEST(MIDIRawDataExtension, MetaEventFieldsTouchOnlyTheirBytes) {
    MIDIMetaEventEx record;
    std::uint8_t before[sizeof record];
    std::memcpy(before, &record, sizeof record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        ASSERT_EQ(before[i], 0) << i;

    // None of the four length bytes is zero, so each one shows up as touched in the comparison
    // below.
    record.dataLength = 0x01020304;
    record.unused2 = 0xAA;
    record.metaEventType = 0x51;
    std::uint8_t after[sizeof record];
    std::memcpy(after, &record, sizeof record);
    for (std::size_t i = 0; i < sizeof record; ++i) {
        // Byte 0 is the type, byte 2 the second reserved byte and bytes 4 to 7 the length;
        // everything else must still be zero.
        const bool touched = i == 0 || i == 2 || (i >= 4 && i < 8);
        EXPECT_EQ(after[i] != 0, touched) << i;
    }
    const MIDIMetaEventEx copy = record;
    EXPECT_EQ(copy.ptr(), &copy.data);
}
