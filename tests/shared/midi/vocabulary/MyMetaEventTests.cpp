/*
 * An event is built from a type and its data, then read through the platform's meta event layout
 * inside a callback. The bytes are compared with an image assembled by hand.
 */
#include "shared/Common/MyMetaEvent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

TEST(MyMetaEvent, RecordBytesReadThroughTheMetaEventLayout) {
    struct Case {
        std::uint8_t type;
        Bytes data;
        std::int64_t size;
    };
    // The size is 12 plus the data: 12 + 0 = 12 and 12 + 3 = 15.
    const std::vector<Case> cases{
        {0x2F, {}, 12},
        {0x51, {0x07, 0xA1, 0x20}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        const MyMetaEvent event(c.type, c.data);
        EXPECT_EQ(event.size, c.size);
        int calls = 0;
        event.withMIDIMetaEventPtr([&](const MIDIMetaEvent* record) {
            ++calls;
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(record) % alignof(MIDIMetaEvent), 0u);
            EXPECT_EQ(record->metaEventType, c.type);
            EXPECT_EQ(record->dataLength, c.data.size());
            EXPECT_EQ(record->unused1 | record->unused2 | record->unused3, 0);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
            EXPECT_EQ(bytes, event.mem());
            // The image starts as zeros, so the four bytes after the data must be zero as well.
            Bytes expected(std::size_t(c.size), 0);
            expected[0] = c.type;
            expected[4] = std::uint8_t(c.data.size());  // little-endian length
            std::copy(c.data.begin(), c.data.end(), expected.begin() + 8);
            EXPECT_EQ(Bytes(bytes, bytes + c.size), expected);
        });
        // Without this count, a callback that never ran would pass unnoticed.
        EXPECT_EQ(calls, 1);
    }
    test_MyMetaEvent();
}
