// The console escaper, against the Unicode tables that preset names are held to.
#include "platform/foundation/Console.h"
#include "shared/Presets/PresetName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>

namespace {

std::string utf8Of(char32_t point) {
    std::string bytes;
    if (point < 0x80) {
        bytes += char(point);
    } else if (point < 0x800) {
        bytes += char(0xC0 | (point >> 6));
        bytes += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        bytes += char(0xE0 | (point >> 12));
        bytes += char(0x80 | ((point >> 6) & 0x3F));
        bytes += char(0x80 | (point & 0x3F));
    } else {
        bytes += char(0xF0 | (point >> 18));
        bytes += char(0x80 | ((point >> 12) & 0x3F));
        bytes += char(0x80 | ((point >> 6) & 0x3F));
        bytes += char(0x80 | (point & 0x3F));
    }
    return bytes;
}

// What a line shows of one code point: escaped when it is a control, one that
// breaks a line or one that reorders text, by ICU's tables; itself otherwise.
std::string expectedShown(char32_t point) {
    char escaped[16];
    if (point < 0x20 || point == 0x7F || point == '\\' || (point >= 0xD800 && point <= 0xDFFF)) {
        std::string bytes;
        for (const char byte : utf8Of(point)) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(static_cast<unsigned char>(byte)));
            bytes += escaped;
        }
        return bytes;
    }
    const auto kind = preset_name::kind(point);
    if (point >= 0x80 && (kind == preset_name::Kind::control || kind == preset_name::Kind::blankControl ||
                          kind == preset_name::Kind::bidiControl)) {
        std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(point));
        return escaped;
    }
    return utf8Of(point);
}

} // namespace

// Every code point (surrogates written as bytes too), and bytes that are no UTF-8.
TEST(ShownPath, TheEscaperShowsEveryCharacterThatCouldForgeALineEscaped) {
    std::size_t differing = 0;
    for (char32_t point = 0; point <= 0x10FFFF && differing < 5; ++point) {
        const std::string shown = platform::Console::shown("a" + utf8Of(point) + "b");
        if (shown != "a" + expectedShown(point) + "b") {
            ++differing;
            ADD_FAILURE() << std::hex << "U+" << std::uint32_t(point) << ": " << shown;
        }
    }
    const std::pair<std::string, std::string> notUtf8[] = {
        {"\xC3", "\\xC3"}, {"\xC3(", "\\xC3("}, {"\xC0\x80", "\\xC0\\x80"}, {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"\x80", "\\x80"}, {"\xFF", "\\xFF"}, {"x\xE2\x80", "x\\xE2\\x80"}};
    for (const auto& [bytes, shown] : notUtf8)
        EXPECT_EQ(platform::Console::shown(bytes), shown);
    EXPECT_EQ(platform::Console::shown("line\nfeed\x1B[2J\\x0A \xE2\x80\xAE.mid"),
              "line\\x0Afeed\\x1B[2J\\x5Cx0A \\u202E.mid");
}

// A quoted name, however long and whatever it holds, stays within its bound,
// cannot be closed from inside, and says its whole length when it is cut: a
// line that quotes it says what it is in a few hundred bytes.
TEST(ShownPath, AQuotedNameIsBoundedAndSaysItsLength) {
    using platform::Console;
    const std::string longKey(1000000, 'k');
    const std::string longPath = "/tmp/" + std::string(3995, 'p');
    const std::string controls(4000, '\x01');
    const std::string umlauts = std::string(255, 'a') + "\xC3\xA4\xC3\xA4";  // the first ä passes the bound
    const struct {
        const char* what;
        std::string name;
        std::string shown;  // without the length
        bool cut;
    } cases[] = {
        {"a 1 MB key", longKey, "'" + std::string(Console::kQuotedBytes, 'k') + "\u2026'", true},
        {"a 4000-byte path", longPath, "'/tmp/" + std::string(Console::kQuotedBytes - 5, 'p') + "\u2026'", true},
        {"4000 control bytes", controls, [] {
             std::string head = "'";
             for (std::size_t i = 0; i < Console::kQuotedBytes / 4; ++i) head += "\\x01";
             return head + "\u2026'";
         }(), true},
        {"a character cut whole", umlauts, "'" + std::string(255, 'a') + "\u2026'", true},
        {"quotes and a parenthesis", "it's \"x\").mid", "'it\\x27s \\x22x\\x22).mid'", false},
        {"exactly the bound", std::string(Console::kQuotedBytes, 'b'), "'" + std::string(Console::kQuotedBytes, 'b') + "'",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string quoted = Console::quoted(c.name, '\'');
        const std::string length = " (" + std::to_string(c.name.size()) + " bytes)";
        EXPECT_EQ(quoted, c.shown + (c.cut ? length : ""));
        EXPECT_LE(quoted.size(), Console::kQuotedBytes + 2 + std::string("\u2026").size() + length.size());
        EXPECT_EQ(std::count(quoted.begin(), quoted.end(), '\''), 2) << "no quote of the name closes it";
    }
}
