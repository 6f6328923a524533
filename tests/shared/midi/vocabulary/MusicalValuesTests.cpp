#include "shared/MIDISequences/vocabulary/MusicalValues.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MusicalValues, NewRecordsHoldTheirDefaults) {
    const TimeSignature time;
    EXPECT_EQ(time.numerator, 4);
    EXPECT_EQ(time.denumerator, 4);
    EXPECT_EQ(time._8th, 24);
    EXPECT_EQ(time._32nd, 8);
    const Tempo tempo;
    EXPECT_EQ(tempo.b1 | tempo.b2 | tempo.b3, 0);
    EXPECT_EQ(tempo.value, 0u);
}

TEST(MusicalValues, PitchBendPacksFourteenBitsFromTheTwoDataBytes) {
    // A pitch-bend value is the first data byte plus 128 times the second (7 bits
    // each): the centre E0 00 40 is 8192, the top E0 7F 7F is 16383.
    struct Case {
        std::uint8_t msb, lsb;  // first and second data byte
        std::uint16_t value;
    };
    const std::vector<Case> cases{
        {0x00, 0x40, 8192}, {0x7F, 0x7F, 16383}, {0x00, 0x00, 0}, {0x01, 0x00, 1},
        {0x00, 0x01, 128},  {0x12, 0x34, 0x12 + 128 * 0x34},  {0x7F, 0x3F, 8191},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        PitchBend read;
        read.msb = c.msb;
        read.lsb = c.lsb;
        EXPECT_EQ(read.value, 0);  // not derived until asked
        EXPECT_EQ(read.getIntValue(), c.value);
        EXPECT_EQ(read.value, c.value);

        PitchBend written;
        written.setIntValue(c.value);
        EXPECT_EQ(written.msb, c.msb);
        EXPECT_EQ(written.lsb, c.lsb);
        EXPECT_EQ(written.value, c.value);
        EXPECT_EQ(written.getIntValue(), c.value);
    }
    // No data byte may carry bit 7: a number beyond 14 bits is written as the top
    // value, and a stray bit 7 in a byte read is not part of the number.
    PitchBend beyond;
    beyond.setIntValue(0xFFFF);
    EXPECT_EQ(beyond.msb, 0x7F);
    EXPECT_EQ(beyond.lsb, 0x7F);
    EXPECT_EQ(beyond.value, 16383);
    PitchBend stray;
    stray.msb = 0x80;
    stray.lsb = 0xC0;
    EXPECT_EQ(stray.getIntValue(), 128 * 0x40);

    PitchBend direct;
    direct.value = 5;
    EXPECT_EQ(direct.msb | direct.lsb, 0);
}
