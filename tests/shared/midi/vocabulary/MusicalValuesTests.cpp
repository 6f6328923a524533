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

TEST(MusicalValues, PitchBendReadsMsbAsTheLowByte) {
    struct Case {
        std::uint8_t msb, lsb;
        std::uint16_t value;
    };
    const std::vector<Case> cases{
        {0x00, 0x40, 0x4000}, {0x12, 0x34, 0x3412}, {0x00, 0x20, 0x2000}, {0xFF, 0x00, 0x00FF}, {0xFF, 0xFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        PitchBend read;
        read.msb = c.msb;
        read.lsb = c.lsb;
        EXPECT_EQ(read.value, 0);  // not derived until asked
        EXPECT_EQ(read.getIntValue(), c.value);
        EXPECT_EQ(read.value, c.value);
        EXPECT_EQ(read.getIntValue(), c.msb + 256 * c.lsb);

        PitchBend written;
        written.setIntValue(c.value);
        EXPECT_EQ(written.msb, c.msb);
        EXPECT_EQ(written.lsb, c.lsb);
        EXPECT_EQ(written.getIntValue(), c.value);
    }
    PitchBend direct;
    direct.value = 5;
    EXPECT_EQ(direct.msb | direct.lsb, 0);
}
