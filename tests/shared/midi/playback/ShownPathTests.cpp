// The platform's MIDI file lines show a path as the library's own lines do.
#include "platform/foundation/Console.h"
#include "shared/Presets/ConsoleValueText.h"

#include <gtest/gtest.h>

#include <cstdint>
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

} // namespace

// Every code point (surrogates written as bytes too), and bytes that are no
// UTF-8, come out of the platform's escaper as out of the library's.
TEST(ShownPath, ThePlatformEscapesEveryCharacterAsTheLibraryDoes) {
    std::size_t differing = 0;
    for (char32_t point = 0; point <= 0x10FFFF && differing < 5; ++point) {
        const std::string text = "a" + utf8Of(point) + "\\b";
        const std::string platformShown = platform::Console::shown(text);
        if (platformShown != shownText(text)) {
            ++differing;
            ADD_FAILURE() << std::hex << "U+" << std::uint32_t(point) << ": " << platformShown << " against "
                          << shownText(text);
        }
    }
    for (const std::string bytes : {"\xC3", "\xC3(", "\xC0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF", "x\xE2\x80"}) {
        EXPECT_EQ(platform::Console::shown(bytes), shownText(bytes));
    }
    EXPECT_EQ(platform::Console::shown("line\nfeed\x1B[2J\\x0A \xE2\x80\xAE.mid"),
              "line\\x0Afeed\\x1B[2J\\x5Cx0A \\u202E.mid");
}
