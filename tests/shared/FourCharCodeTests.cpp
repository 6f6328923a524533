/*
 * Checks stringValue, which turns a 32-bit code into the UTF-8 text of its four bytes, against
 * written-out cases and then, for the bytes 128 to 255, against Python's codec.
 */
#include "shared/Common/FourCharCode.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint32_t code(char a, char b, char c, char d) {
    // Each character passes through uint8_t first: where char is signed, 0x8A would widen to
    // 0xFFFFFF8A and overwrite the bytes above it.
    return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
           std::uint32_t(std::uint8_t(c)) << 8 | std::uint32_t(std::uint8_t(d));
}

} // namespace

TEST(FourCharCode, ReadsMostSignificantByteFirstAsMacOSRoman) {
    const struct {
        std::uint32_t value;
        std::string text;
    } cases[] = {
        {code('a', 'u', 'm', 'f'), "aumf"},
        {code('B', 'R', 'M', 'L'), "BRML"},
        {code('k', 'Q', 'Z', 'f'), "kQZf"},
        {0, std::string(4, '\0')},
        {code('x', char(0x8A), 'y', 'z'), "x\xC3\xA4yz"},        // ä
        {code(char(0xDB), char(0xF0), ' ', '\n'), "\xE2\x82\xAC\xEF\xA3\xBF \n"},  // euro sign, maker's logo
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.value);
        EXPECT_EQ(stringValue(test.value), test.text);
    }
}

TEST(FourCharCode, HighHalfMatchesPythonsMacRomanCodec) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 is not installed";
    const auto expected = test_support::commandOutput(
        std::string(test_support::kSystemPython) + " -c \"import sys; sys.stdout.buffer.write(bytes(range(128, 256)).decode('mac_roman').encode())\"");
    ASSERT_TRUE(expected);
    std::string ours;
    // Four neighbouring bytes go into each call, the first being 0x80818283, so 32 calls cover the
    // 128 bytes in the order Python writes them.
    for (unsigned byte = 128; byte < 256; byte += 4) ours += stringValue(byte << 24 | (byte + 1) << 16 | (byte + 2) << 8 | (byte + 3));
    EXPECT_EQ(ours, *expected);
}
