/*
 * Checks the conversions between beats per minute, microseconds per quarter note and the
 * three-byte Set Tempo payload, most significant byte first. Numbers that don't fit the payload
 * are clamped, meaningless tempos become 120 BPM, and the composite conversion is expected to go
 * through the overridable steps.
 */
#include "shared/MIDISequences/vocabulary/ConvertTempo.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Payload = std::array<std::uint8_t, 3>;

namespace {

// The Set Tempo payload of a number, worked out by hand.
Payload tempoBytes(std::uint32_t number) {
    return {static_cast<std::uint8_t>(number / 65536), static_cast<std::uint8_t>(number / 256 % 256),
            static_cast<std::uint8_t>(number % 256)};
}

} // namespace

TEST(ConvertTempo, ConvertsThroughMicrosecondsPerQuarterNote) {
    ConvertTempo convert;
    for (const double tempo : {120.0, 90.0, 140.0, 60.0, 100.0, 4.0}) {
        SCOPED_TRACE(tempo);
        // The fraction is cut off, not rounded: 90 BPM gives 666,666.67, stored as 666,666, so the
        // way back yields about 90.00009.
        const auto number = static_cast<std::uint32_t>(std::trunc(60'000'000.0 / tempo));
        EXPECT_EQ(convert.tempoToNumber(tempo), number);
        EXPECT_EQ(convert.tempoToBytes(tempo), tempoBytes(number));
        EXPECT_DOUBLE_EQ(convert.bytesToTempo(tempoBytes(number)), 60'000'000.0 / number);
    }
    EXPECT_EQ(convert.tempoToBytes(120.0), (Payload{0x07, 0xA1, 0x20}));
    EXPECT_EQ(convert.bytesToTempo(Payload{0x07, 0xA1, 0x20}), 120.0);
    EXPECT_EQ(convert.tempoToNumber(90.0), 666'666u);
    EXPECT_NEAR(convert.bytesToTempo(convert.tempoToBytes(90.0)), 90.00009, 1e-5);
    EXPECT_EQ(convert.tempoToNumber(140.0), 428'571u);
    EXPECT_EQ(convert.numberToTempo(1'000'000), 60.0);
    // Only the first three bytes count; the fourth is ignored.
    EXPECT_EQ(convert.bytesToNumber(Bytes{0x07, 0xA1, 0x20, 0xFF}), 500'000u);
}

TEST(ConvertTempo, OutOfRangeInputNeverWrapsIntoAnotherTempo) {
    ConvertTempo convert;
    // Tempos that are not positive finite numbers fall back to 500,000, which is 120 BPM.
    for (const double tempo : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0,
                               -5.0, -0.0}) {
        SCOPED_TRACE(tempo);
        EXPECT_EQ(convert.tempoToNumber(tempo), 500'000u);
    }
    EXPECT_EQ(convert.tempoToNumber(1e-9), 0xFFFFFFu); // the slowest tempo a payload holds
    for (const double tempo : {1e8, 1e12, std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(tempo);
        EXPECT_EQ(convert.tempoToNumber(tempo), 1u); // the fastest, never 0
        EXPECT_EQ(convert.tempoToBytes(tempo), (Payload{0x00, 0x00, 0x01}));
    }
    EXPECT_EQ(convert.tempoToBytes(1e-9), (Payload{0xFF, 0xFF, 0xFF}));
    // 3 BPM needs 20,000,000, above the 24-bit limit of 16,777,215; cutting off the high bits
    // would leave 3,222,784, about 18.6 BPM.
    EXPECT_EQ(convert.tempoToBytes(3.0), (Payload{0xFF, 0xFF, 0xFF}));  // not 18.6 BPM
    EXPECT_EQ(convert.numberToBytes((1u << 24) + 5), (Payload{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(convert.numberToBytes(0xFFFFFF), (Payload{0xFF, 0xFF, 0xFF}));
    // Missing low bytes read as zero.
    EXPECT_EQ(convert.bytesToNumber(Bytes{0x07, 0xA1}), 0x07A100u);
    EXPECT_EQ(convert.bytesToNumber(Bytes{}), 0u);
    EXPECT_EQ(convert.numberToTempo(0), 120.0);
}

TEST(ConvertTempo, CompositesGoThroughTheSteps) {
    // Doubling 500,000 to 1,000,000 shows whether tempoToBytes calls the virtual tempoToNumber; a
    // direct calculation would ignore the override.
    struct Doubled : ConvertTempo {
        std::uint32_t tempoToNumber(double tempo) override { return 2 * ConvertTempo::tempoToNumber(tempo); }
    } doubled;
    EXPECT_EQ(doubled.tempoToBytes(120.0), tempoBytes(1'000'000));
}
