/*
 * Covers the event that carries a raw byte payload: filling it, reading it as hex or text, and
 * dumping it in bounded, escaped lines. The payload and the length field are separate: setData
 * updates both, a direct write to data leaves length behind, and getLength counts the bytes
 * present. Reading as text prefers UTF-8 and takes bytes that do not form it as Latin-1. The dump
 * tests rely on fixed line positions, so a new line in the dump shifts their indexes.
 */
#include "shared/MIDISequences/tree/UserEvent.h"

#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"
#include "tests/shared/midi/tree/NodeDumpCapture.h"
#include "tests/support/QuotedNames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

TEST(UserEvent, SetDataAppendsAndCountsTheList) {
    UserEvent event;
    EXPECT_EQ(event.getLength(), 0);
    EXPECT_EQ(event.toHex(), "");
    EXPECT_EQ(event.toText(), "");

    // The first argument does not determine the length: 99 is passed, but the list has two bytes
    // and length becomes 2.
    event.setData(99, {0x48, 0x69});
    EXPECT_EQ(event.data, (Bytes{72, 105}));
    EXPECT_EQ(event.length, 2u);
    EXPECT_EQ(event.toHex(), "48 69 ");
    EXPECT_EQ(event.toText(), "Hi");

    event.setData(0, {1});
    EXPECT_EQ(event.data, (Bytes{72, 105, 1}));
    EXPECT_EQ(event.length, 3u);
    // Each byte takes two places, padded with a space rather than a zero, plus a trailing space,
    // so 1 becomes " 1 ".
    EXPECT_EQ(event.toHex(), "48 69  1 ");

    // The source is the very list being appended to. Growing it may move its storage, so setData
    // must not read through stale references; three bytes become six.
    event.setData(0, event.data);  // its own list
    EXPECT_EQ(event.data, (Bytes{72, 105, 1, 72, 105, 1}));

    auto copy = event.getData();
    copy.push_back(7);
    EXPECT_EQ(event.getLength(), 6);

    event.data = {1, 2, 3};  // the field alone
    EXPECT_EQ(event.length, 6u);
    EXPECT_EQ(event.getLength(), 3);
}

TEST(UserEvent, TextKeepsValidUTF8AndReadsOtherBytesAsLatin1) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
    };
    // 0xC3 alone lacks its second byte. C0 AF is a needlessly long form of '/', and ED A0 80 would
    // encode the surrogate U+D800; UTF-8 forbids both. In these cases each byte becomes the code
    // point of the same value, such as 0xC3 to U+00C3.
    const std::vector<Case> cases{
        {"ascii", {'K', 'a', 's', 'e'}, "Kase"},
        {"utf-8", {'K', 0xC3, 0xA4, 's', 'e'}, "K\u00e4se"},
        {"latin-1", {'K', 0xE4, 's', 'e'}, "K\u00e4se"},
        {"four-byte utf-8", {0xF0, 0x9F, 0x8E, 0xB5}, "\U0001F3B5"},
        {"cut sequence", {0xC3}, "\u00c3"},
        {"overlong", {0xC0, 0xAF}, "\u00c0\u00af"},
        {"surrogate", {0xED, 0xA0, 0x80}, "\u00ed\u00a0\u0080"},
        {"lone continuation", {0x80, 'a'}, "\u0080a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserEvent event;
        event.data = c.bytes;
        EXPECT_EQ(event.toText(), c.text);
    }
}

TEST(UserEvent, DumpsLengthFieldBytesHexAndText) {
    NodeDumpCapture console;
    UserEvent event;
    event.setData(0, {72, 105});
    // Deliberately different from the two bytes present, to show that the dump prints the field
    // and not the count.
    event.length = 9;
    event.dumpout();
    SystemExclusiveEvent sysex;
    sysex.data = {0xF0, 0x7E, 0xF7};
    sysex.length = 3;
    sysex.dumpout();
    const std::vector<std::string> expected{
        "\t\tpattern: nil.", "\t\ttrack: nil.", "\t\tuid: -1.", "\t\tstatus mask: 255.", "\t\tstatus byte: 255.",
        "\t\tposition: 0.0.", "\t\tchannel: 0.", "\t\tlength: 9.", "\t\tdata: [72, 105].", "\t\thexadecimal: 48 69 .",
        "\t\tverbose: 'Hi'.",
        // system exclusive: its own four lines only
        "\t\ttype: 240.", "\t\tlength: 3.", "\t\tdata: [240, 126, 247].", "\t\thexadecimal: F0 7E F7 .",
    };
    EXPECT_EQ(console.texts(), expected);
    EXPECT_EQ(sysex.start, 0xF0);
    EXPECT_EQ(sysex.stop, 0xF7);
}

// A payload of a megabyte: each line of the dump gives the true length and the
// first bytes in the form short ones have, and stays short. A text's line feed
// shows escaped, so that it cannot start a line of its own.
TEST(UserEvent, DumpsOfLongPayloadsAndOfLineFeedsStayOneShortLine) {
    NodeDumpCapture console;
    SystemExclusiveEvent sysex;
    sysex.data.resize(1'000'000);
    // Values run from 0 to 250 and repeat, so the first 64 bytes are simply 0 to 63, which the
    // expected strings below rely on.
    for (std::size_t i = 0; i < sysex.data.size(); ++i) sysex.data[i] = std::uint8_t(i % 251);
    sysex.length = std::uint32_t(sysex.data.size());
    sysex.dumpout();
    UserEvent text;
    text.setData(0, {'a', '\n', 'b'});
    text.dumpout();

    // The first byte is written by hand, so the loop can put a separator before each further
    // number.
    std::string decimal = "[0", hex = " 0 ";
    for (int i = 1; i < 64; ++i) {
        decimal += ", " + std::to_string(i);
        // Room for two hex digits, a space and the terminating zero; values below 64 never need
        // more.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%2X ", unsigned(i));
        hex += digits;
    }
    const auto texts = console.texts();
    // Four lines from the system exclusive event and eleven from the user event, whose data line
    // is therefore 4 + 8 = 12 and whose text line is 4 + 10 = 14.
    ASSERT_EQ(texts.size(), 4u + 11u);
    EXPECT_EQ(texts[1], "\t\tlength: 1000000.");
    EXPECT_EQ(texts[2], "\t\tdata: " + decimal + "] … (1000000 bytes).");
    EXPECT_EQ(texts[3], "\t\thexadecimal: " + hex + " … (1000000 bytes).");
    EXPECT_EQ(texts[12], "\t\tdata: [97, 10, 98].");
    // The line feed, byte 10, appears as the four characters \x0A.
    EXPECT_EQ(texts[14], "\t\tverbose: 'a\\x0Ab'.");
}

// A text of a file (a track's name, a lyric, a marker) is quoted once in the
// dump, escaped, and no longer than a payload is shown, with its true length.
TEST(UserEvent, TheDumpQuotesAFilesTextOnceEscapedAndBounded) {
    for (const auto& hostile : test_support::hostileFileNames()) {
        SCOPED_TRACE(hostile.what);
        NodeDumpCapture console;
        UserEvent event;
        event.setData(0, Bytes(hostile.name.begin(), hostile.name.end()));
        event.dumpout();
        const auto texts = console.texts();
        ASSERT_EQ(texts.size(), 11u);
        // Must hold before the next line, where substr(2) throws if the text is shorter than two
        // characters.
        ASSERT_TRUE(texts[10].starts_with("\t\tverbose: "));
        EXPECT_TRUE(test_support::quotesOnce(texts[10].substr(2), hostile.name));  // after the dump's own indent
    }
    const std::string key = test_support::megabyteKey();
    NodeDumpCapture console;
    UserEvent event;
    event.setData(0, Bytes(key.begin(), key.end()));
    event.dumpout();
    const auto texts = console.texts();
    ASSERT_EQ(texts.size(), 11u);
    // Only the first 64 bytes are quoted. The closing quote comes before the ellipsis, so the size
    // note cannot be taken for part of the text.
    EXPECT_EQ(texts[10], "\t\tverbose: " + test_support::shownQuoted(key.substr(0, 64), '\'') + " … (" +
                             std::to_string(key.size()) + " bytes).");
}
