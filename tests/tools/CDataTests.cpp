/*
 * Checks how a block of bytes is rendered as hex text, colour and XML, how its buffer is sized and
 * its objects counted, and what two lookup tables hold. A small subclass fills the inherited
 * length and buffer, and the tests compare exact text. Rendered text lives in storage shared
 * between objects, so a result is compared before the next rendering replaces it.
 */
#include "tools/CData.h"
#include "tools/Utility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// CData has no public way to take bytes; a subclass hands them over.
class Bytes : public ZUL::CData {
public:
    Bytes(std::initializer_list<unsigned char> bytes) {
        if (bytes.size() == 0) return;
        len = static_cast<int>(bytes.size());
        // Padding goes past the length to the next multiple of four, so 3 bytes take 4 and 4 bytes
        // take 8; at least one spare byte follows the data.
        data = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(len)), 1));
        std::memcpy(data, bytes.begin(), bytes.size());
    }
};

TEST(CData, RendersBytesInEveryLayout) {
    Bytes three{0x0A, 0x1B, 0xFF};
    EXPECT_STREQ(three.Hex2(), "0A1BFF");
    EXPECT_STREQ(three.Hex3(), "0A 1B FF");
    EXPECT_STREQ(three.Hex4(), "#0A #1B #FF");
    EXPECT_STREQ(three.Hex5(), "0x0A 0x1B 0xFF");
    EXPECT_STREQ(three.String(), "0x0A 0x1B 0xFF");
    EXPECT_STREQ(three.ColorRGB(), "#0A1BFF");

    Bytes five{1, 2, 3, 4, 5};
    // Only the first three bytes make the colour. With fewer, just those present are written, so
    // one byte gives the short "#05".
    EXPECT_STREQ(five.ColorRGB(), "#010203");
    Bytes one{0x05};
    EXPECT_STREQ(one.ColorRGB(), "#05");

    Bytes none{};
    EXPECT_STREQ(none.Hex2(), "00");
    EXPECT_STREQ(none.Hex3(), "00");
    EXPECT_STREQ(none.Hex4(), "#00");
    EXPECT_STREQ(none.Hex5(), "0x00");
    EXPECT_STREQ(none.ColorRGB(), "#000000");
    EXPECT_STREQ(none.XML(1), "<CData>\n\tundefined</CData>");
}

TEST(CData, XmlIndentsByTabs) {
    Bytes three{0x0A, 0x1B, 0xFF};
    EXPECT_STREQ(three.XML(1), "\t<CData encoding='HEX5'>\n\t\t0x0A 0x1B 0xFF\n\t</CData>\n");
    EXPECT_STREQ(three.XML(0), "<CData encoding='HEX5'>\n\t0x0A 0x1B 0xFF\n</CData>\n");
}

TEST(CData, SizesAndCounts) {
    // Negative lengths count as none, and a multiple of four still grows: 7 gives 8, but 8 gives
    // 12.
    for (auto [n, padded] : {std::pair{0, 0}, {-3, 0}, {1, 4}, {3, 4}, {4, 8}, {7, 8}, {8, 12}})
        EXPECT_EQ(ZUL::CData::Padding(n), padded) << n;
    EXPECT_EQ(ZUL::CData::StrLen(nullptr), 0);
    EXPECT_EQ(ZUL::CData::StrLen("abc"), 3);
    EXPECT_EQ(ZUL::CData::CAlloc(0, 4), nullptr);
    EXPECT_EQ(ZUL::CData::CAlloc(4, 0), nullptr);

    Bytes first{1};
    const int before = first.ClassCount();
    {
        Bytes second{2, 3};
        EXPECT_EQ(second.ClassCount(), before + 1);
        // The padded size, not the two bytes held.
        EXPECT_EQ(second.DataSize(), 4);
        EXPECT_STREQ(second.ClassName(), "CData");
    }
    EXPECT_EQ(first.ClassCount(), before);
}

TEST(CData, RenderingIsSharedUntilTheNext) {
    Bytes a{0x01};
    Bytes b{0x02};
    const char* first = a.Hex2();
    EXPECT_STREQ(first, "01");
    const char* second = b.Hex3();
    EXPECT_STREQ(second, "02");  // the first text is gone; only the newest stays valid
}

TEST(UtilityTables, HexTableAndPrintableNames) {
    EXPECT_EQ(std::string(ZUL::hextable.data(), 6), "000102");
    // Two characters per value: 254 starts at 2 * 254 = 508.
    EXPECT_EQ(std::string(ZUL::hextable.data() + 508, 4), "FEFF");
    EXPECT_EQ(std::string(ZUL::hextable.data() + 2 * 0xA7, 2), "A7");

    const ZUL::CPrinTable& table = ZUL::PrinTable;
    EXPECT_STREQ(table.names[65], "A");
    EXPECT_STREQ(table.names[9], "\t");
    EXPECT_STREQ(table.names[10], "\n");
    EXPECT_STREQ(table.names[13], "\r");
    EXPECT_STREQ(table.names[0], "<NUL>");
    EXPECT_STREQ(table.names[27], "<ESC>");
    EXPECT_STREQ(table.names[127], "<DEL>");
    for (int code = 32; code < 127; ++code) {
        const char expected[2] = {static_cast<char>(code), '\0'};
        EXPECT_STREQ(table.names[code], expected) << code;
        // Compares pointers, not text: the index must lead to the very same name.
        EXPECT_EQ(*table.index[code], table.names[code]);
    }
}

} // namespace
