/*
 * A packet object copies up to four bytes into its record and lends that record to the platform by
 * pointer. The tests read the lent memory back at the platform's own field offsets, then check
 * that the plain record stores its constructor arguments unchanged.
 */
#include "shared/MIDISequences/vocabulary/MIDIPacketEx.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

TEST(MIDIPacketEx, PacketLendsAtMostFourBytes) {
    struct Case {
        Bytes given;
        std::uint16_t length;
        std::array<std::uint8_t, 4> data;
    };
    // The last row gives ten bytes: the length must drop to 4 together with the data, or a reader
    // would run past the four held bytes.
    const std::vector<Case> cases{
        {{}, 0, {0, 0, 0, 0}},
        {{0x90, 60, 100}, 3, {0x90, 60, 100, 0}},
        {{1, 2, 3, 4}, 4, {1, 2, 3, 4}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.size());
        auto packet = std::make_shared<MyMIDIPacket>(c.given);
        // The stamp is set after construction, so it must show through the lent pointer.
        packet->ext.timeStamp = 1234;
        // Read back as the platform would: by byte copy from the lent record.
        const auto* lent = reinterpret_cast<const std::uint8_t*>(packet->MIDIPacketPtr());
        std::uint64_t timeStamp = 0;
        std::uint16_t length = 0;
        std::array<std::uint8_t, 4> data{};
        // Copying bytes at offsetof positions checks the layout without reading the record through
        // an unrelated type.
        std::memcpy(&timeStamp, lent + offsetof(MIDIPacket, timeStamp), 8);
        std::memcpy(&length, lent + offsetof(MIDIPacket, length), 2);
        std::memcpy(data.data(), lent + offsetof(MIDIPacket, data), 4);
        EXPECT_EQ(timeStamp, 1234u);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(packet->dataPtr(), lent + offsetof(MIDIPacket, data));
    }
}

TEST(MIDIPacketEx, RecordKeepsTheValuesItIsGiven) {
    const MIDIPacketEx empty;
    EXPECT_EQ(empty.timeStamp, 0u);
    EXPECT_EQ(empty.length, 0);
    const MIDIPacketEx given(1000, 2, {1, 2, 3, 4});
    EXPECT_EQ(given.timeStamp, 1000u);
    EXPECT_EQ(given.length, 2);  // not compared with the data
    EXPECT_EQ(given.data, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}
