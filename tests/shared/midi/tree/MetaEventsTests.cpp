/*
 * Checks the meta events of the MIDI tree: how getters decode raw payload bytes, what they return
 * and print when the payload is too short, and how constructors and setters fill payload, length
 * and type. The getter test is driven by two tables, one pairing a getter with its fallback value
 * and error line, the other listing payloads and expected texts; a loop joins them by name.
 * Printed lines are read back through NodeDumpCapture, which has to exist before the call whose
 * output it should hold.
 */
#include "shared/MIDISequences/tree/MetaEvents.h"

#include "tests/shared/midi/tree/NodeDumpCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// One getter read as text, so that every meta getter fits one table.
struct Getter {
    const char* name;
    // Takes only the payload, so the event's class stays hidden and getters of different classes
    // fit in one vector.
    std::function<std::string(const Bytes&)> read;
    // Returned together with the error line when the payload cannot be read. It need not be zero:
    // the time signature falls back to 4 4 24 8.
    std::string neutral;
    std::string error;
};

// Turns a reader for one event class into a function of bytes alone. Each call builds a new Node
// and writes its data field directly, so length is not touched and nothing carries over from one
// row to the next. Node has to be named by the caller, because it cannot be deduced from a lambda
// passed as std::function.
template <class Node>
std::function<std::string(const Bytes&)> reading(std::function<std::string(const Node&)> read) {
    return [read](const Bytes& payload) {
        Node node;
        node.data = payload;
        return read(node);
    };
}

std::string tempoText(const Tempo& t) { return std::to_string(t.b1) + " " + std::to_string(t.b2) + " " + std::to_string(t.b3); }
std::string offsetText(const SMTPOffset& o) {
    return std::to_string(o.hours) + " " + std::to_string(o.minutes) + " " + std::to_string(o.seconds) + " " +
           std::to_string(o.frames) + " " + std::to_string(o.fract);
}
std::string timeText(const TimeSignature& s) {
    return std::to_string(s.numerator) + " " + std::to_string(s.denumerator) + " " + std::to_string(s._8th) + " " +
           std::to_string(s._32nd);
}
std::string keyText(const KeySignature& s) { return std::to_string(s.sf) + " " + std::to_string(s.mi); }

const std::string kNumberError = "Fehler: Das Sequenznummer Event ist nicht initialisiert.";
// The port getter reports this same line, and the time and key signatures share kSignatureError;
// the texts must match character for character.
const std::string kPrefixError = "Fehler: Das Prefix Event ist nicht initialisiert.";
const std::string kTempoError = "Fehler: Das Tempo Event ist nicht initialisiert.";
const std::string kOffsetError = "Fehler: Das SMTP Event ist nicht initialisiert.";
const std::string kSignatureError = "Fehler: Das Signatur Event ist nicht initialisiert.";

} // namespace

TEST(MetaEvents, GettersReadTheirBytesOrReportAShortPayload) {
    const std::vector<Getter> getters{
        {"sequence number", reading<MetaSequenceNumberEvent>([](auto& n) { return std::to_string(n.getSequenceNumber()); }),
         "0", kNumberError},
        {"prefix", reading<MetaChannelPrefixEvent>([](auto& n) { return std::to_string(n.getPrefix()); }), "0",
         kPrefixError},
        {"port", reading<MetaMidiPortEvent>([](auto& n) { return std::to_string(n.getPort()); }), "0", kPrefixError},
        {"tempo", reading<MetaSetTempoEvent>([](auto& n) { return tempoText(n.getTempo()); }), "0 0 0", kTempoError},
        {"tempo text", reading<MetaSetTempoEvent>([](auto& n) { return n.getTempoV(); }), "", kTempoError},
        {"offset", reading<MetaSMTPOffsetEvent>([](auto& n) { return offsetText(n.getOffset()); }), "0 0 0 0 0",
         kOffsetError},
        {"offset text", reading<MetaSMTPOffsetEvent>([](auto& n) { return n.getOffsetV(); }), "", kOffsetError},
        {"time signature", reading<MetaTimeSignatureEvent>([](auto& n) { return timeText(n.getSignature()); }),
         "4 4 24 8", kSignatureError},
        {"time signature text", reading<MetaTimeSignatureEvent>([](auto& n) { return n.getSignatureV(); }), "",
         kSignatureError},
        {"key signature", reading<MetaKeySignatureEvent>([](auto& n) { return keyText(n.getSignature()); }), "0 0",
         kSignatureError},
        {"key signature text", reading<MetaKeySignatureEvent>([](auto& n) { return n.getSignatureV(); }), "",
         kSignatureError},
    };
    // A row refers to its getter by name, and several rows may use the same one.
    struct Read {
        const char* getter;
        Bytes payload;
        std::string value;  // empty: the neutral value and the error line
    };
    // Sequence numbers are stored low byte first: 0x34, 0x12 gives 0x12 * 256 + 0x34 = 4660.
    // Surplus bytes are ignored, while one byte too few gives the error. The second byte of a time
    // signature is an exponent, so 3 reads as 2^3 = 8 and 7 as 128, the largest accepted. The key
    // signature's first byte is read unsigned, 0xFF as 255, and its text puts the second byte
    // first: {2, 0} becomes "0, 2".
    const std::vector<Read> reads{
        {"sequence number", {0x34, 0x12}, "4660"},
        {"sequence number", {0x34, 0x12, 0x99}, "4660"},
        {"sequence number", {0x34}, ""},
        {"prefix", {9}, "9"},
        {"prefix", {9, 1, 2}, "9"},
        {"prefix", {}, ""},
        {"port", {3}, "3"},
        {"port", {}, ""},
        {"tempo", {7, 161, 32}, "7 161 32"},
        {"tempo", {7, 161}, ""},
        {"tempo text", {7, 161, 32, 0}, "7, 161, 32"},
        {"tempo text", {}, ""},
        {"offset", {1, 2, 3, 4, 5}, "1 2 3 4 5"},
        {"offset", {1, 2, 3, 4}, ""},
        {"offset text", {1, 2, 3, 4, 5}, "1:2:3:4:5"},
        {"offset text", {1}, ""},
        {"time signature", {4, 2, 24, 8}, "4 4 24 8"},
        {"time signature", {6, 3, 24, 8}, "6 8 24 8"},
        {"time signature", {6, 7, 24, 8, 0}, "6 128 24 8"},
        {"time signature", {6, 8, 24, 8}, ""},  // 2^8 does not fit the denominator
        {"time signature", {6, 3, 24}, ""},
        {"time signature text", {6, 3, 24, 8}, "6/8, 24, 8"},
        {"time signature text", {6, 200, 24, 8}, ""},
        {"key signature", {0xFF, 1}, "255 1"},
        {"key signature", {2}, ""},
        {"key signature text", {2, 0}, "0, 2"},
        {"key signature text", {}, ""},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(std::string(read.getter) + " of " + std::to_string(read.payload.size()) + " bytes");
        // Compared as std::string, since == on two const char* would compare addresses.
        const auto getter = std::find_if(getters.begin(), getters.end(),
                                         [&](const Getter& g) { return std::string(g.name) == read.getter; });
        // Stops at a row whose name is not in the getter table; going on would dereference end().
        ASSERT_NE(getter, getters.end());
        NodeDumpCapture console;
        const auto value = getter->read(read.payload);
        if (read.value.empty()) {
            EXPECT_EQ(value, getter->neutral);
            // Exactly one line is expected, so a getter that reports twice fails too. For the text
            // getters, whose neutral value is empty, this line is what tells a short payload
            // apart.
            EXPECT_EQ(console.texts(), std::vector<std::string>{getter->error});
        } else {
            EXPECT_EQ(value, read.value);
            EXPECT_TRUE(console.texts().empty());
        }
    }
}

// Values given to a constructor or setter must end up as the exact payload bytes, with length
// following the payload.
TEST(MetaEvents, SettersReplaceThePayloadAndItsLength) {
    MetaSequenceNumberEvent number;
    // A default event announces two bytes although its payload is still empty; this is the state
    // in which the getter reports its error.
    EXPECT_EQ(number.length, 2u);
    EXPECT_TRUE(number.data.empty());
    number.data = {1, 2, 3, 4, 5};  // as a reader left it
    // The setter replaces all five bytes with two instead of appending or overwriting just the
    // front.
    number.setSequenceNumber(0x1234);
    EXPECT_EQ(number.data, (Bytes{0x34, 0x12}));
    EXPECT_EQ(number.length, 2u);

    // The three tempo bytes are stored in the order given, high byte first as in a MIDI file: 7 *
    // 65536 + 161 * 256 + 32 = 500000 microseconds per quarter note.
    const MetaSetTempoEvent tempo(1.5, 7, 161, 32);
    EXPECT_EQ(tempo.position, 1.5);
    EXPECT_EQ(tempo.data, (Bytes{7, 161, 32}));
    EXPECT_EQ(tempo.type, META_SETTEMPO);
    const MetaTimeSignatureEvent signature(0.0, 6, 3, 24, 8);
    // The payload keeps the exponent 3, not the denominator 8 that the getter derives from it.
    EXPECT_EQ(signature.data, (Bytes{6, 3, 24, 8}));
    EXPECT_EQ(MetaKeySignatureEvent(0.0, 2, 1).data, (Bytes{2, 1}));
    EXPECT_EQ(MetaSMTPOffsetEvent(0.0, 1, 2, 3, 4, 5).length, 5u);
    const MetaChannelPrefixEvent prefix(0.0, 9);
    EXPECT_EQ(prefix.data, Bytes{9});
    // The prefix value lives in the payload only; the event's own channel field stays 0.
    EXPECT_EQ(prefix.channel, 0);

    const MetaUnknownEvent unknown(2.0, 99, {1, 2});
    EXPECT_EQ(unknown.type, META_UNKNOWN);
    // The length is counted from the byte list handed over.
    EXPECT_EQ(unknown.length, 2u);
    EXPECT_EQ(MetaSequencerSpecificEvent(0.0, 0, {7}).type, META_SPECIFIC);
    const MetaEndOfTrackEvent end(3.0);
    EXPECT_EQ(end.length, 0u);
    EXPECT_TRUE(end.data.empty());
    EXPECT_EQ(MetaEvent().type, META_SPECIFIC);
    EXPECT_EQ(MetaEvent().getStausByte(), 0);
}

TEST(MetaEvents, TextsRoundTripTheirBytes) {
    struct Case {
        const char* name;
        std::string text;
        Bytes bytes;
    };
    // Length counts bytes, not characters: the umlaut takes two bytes in UTF-8, so a word of four
    // characters has length 5.
    const std::vector<Case> cases{
        {"empty", "", {}},
        {"ascii", "Track 1", {'T', 'r', 'a', 'c', 'k', ' ', '1'}},
        {"umlaut", "K\u00e4se", {'K', 0xC3, 0xA4, 's', 'e'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MetaTrackNameEvent name(0.0, c.text);
        EXPECT_EQ(name.data, c.bytes);
        EXPECT_EQ(name.length, c.bytes.size());
        EXPECT_EQ(name.getText(), c.text);
    }
    MetaLyricsEvent lyrics;
    // 0xE4 followed by 's' is not valid UTF-8, so getText falls back to reading it as U+00E4.
    // Writing the field directly bypasses the constructor, which would have stored UTF-8.
    lyrics.data = {'K', 0xE4, 's', 'e'};  // ISO 8859-1 from an older file
    EXPECT_EQ(lyrics.getText(), "K\u00e4se");
    EXPECT_EQ(lyrics.type, META_LYRICS);
    EXPECT_EQ(MetaDeviceNameEvent().type, META_DEVICENAME);
}

TEST(MetaEvents, SequenceNumberDumpEndsWithTheNumber) {
    NodeDumpCapture console;
    MetaSequenceNumberEvent(0.0, 0x0102).dumpout();
    MetaSequenceNumberEvent().dumpout();
    const auto texts = console.texts();
    // The first dump has 12 lines. The second has 13, because the default event has no payload and
    // its getter adds an error line. The assertion also protects the indexes below.
    ASSERT_EQ(texts.size(), 12u + 13u);
    // 0x0102 is stored low byte first as 2, 1 and reads back as 1 * 256 + 2 = 258.
    EXPECT_EQ(texts[8], "\t\tdata: [2, 1].");
    EXPECT_EQ(texts[11], "\t\tnumber: 258.");
    EXPECT_EQ(texts[12 + 11], kNumberError);  // the getter's line comes first
    EXPECT_EQ(texts[12 + 12], "\t\tnumber: 0.");
}
