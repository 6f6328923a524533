#include "platform/foundation/FileManager.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyList.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/BinaryPropertyList.h"
#include "tests/support/MidoScript.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/RefusedAllocation.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using platform::Date;
using platform::FileManager;
using platform::PropertyList;
using platform::Value;
using test_support::TemporaryFolder;

namespace {

// One value of every kind, with the edges each format must carry.
Value everyKind() {
    return Value(Value::Dictionary{
        {"text", "Grüße <&> \"quoted\" 'single'\ttab\nline"},
        {"carriage returns", "a\r\nb\rc"},
        {"empty text", ""},
        {"key with <&>", "x"},
        {"zero", 0},
        {"negative", -5},
        {"int64 min", std::numeric_limits<std::int64_t>::min()},
        {"int64 max", std::numeric_limits<std::int64_t>::max()},
        {"real", 0.1},
        {"tiny real", -2.5e-310},
        {"huge real", 1e300},
        {"true", true},
        {"false", false},
        {"data", Value::Bytes{0x00, 0x01, 0xFF, 0x80}},
        {"empty data", Value::Bytes{}},
        {"reference date", Date{0}},
        {"before 1970", Date::fromUnixTime(-86400.0)},
        {"array", Value::Array{1, "two", Value::Array{}, Value::Dictionary{}}},
        {"nested", Value::Dictionary{{"group 0", Value::Dictionary{{"param 0", 0.75}}}}},
    });
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace

class PropertyListFormat : public testing::TestWithParam<PropertyList::Format> {};

TEST_P(PropertyListFormat, EveryKindRoundTrips) {
    const Value original = everyKind();
    std::string error;
    const auto bytes = PropertyList::serialize(original, GetParam(), &error);
    ASSERT_TRUE(bytes) << error;
    const auto back = PropertyList::parse(*bytes, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, original) << back->description();
}

TEST_P(PropertyListFormat, EveryTruncationIsRefusedWithAReason) {
    const auto bytes = PropertyList::serialize(everyKind(), GetParam());
    ASSERT_TRUE(bytes);
    for (std::size_t length = 0; length < bytes->size(); ++length) {
        // Trailing white space after </plist> is no truncation.
        if (GetParam() == PropertyList::Format::XML && text(*bytes).find_first_not_of(" \n", length) == std::string::npos) break;
        std::string error;
        const auto value = PropertyList::parse(std::span(bytes->data(), length), &error);
        EXPECT_FALSE(value) << "length " << length;
        EXPECT_FALSE(error.empty()) << "length " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(, PropertyListFormat, testing::Values(PropertyList::Format::XML, PropertyList::Format::Binary),
                         [](const auto& info) { return info.param == PropertyList::Format::XML ? "XML" : "Binary"; });

// A binary date keeps its fraction and its sign, read from another writer's
// bytes and written back as plistlib reads them; XML keeps whole seconds.
TEST(PropertyList, BinaryKeepsFractionsOfDatesAndXMLWholeSeconds) {
    struct Case {
        double seconds;
        double wholeSeconds;
        const char* plistlib;
    };
    const Case cases[] = {
        {1.5, 1, "2001-01-01 00:00:01.500000"},
        {-99.25, -100, "2000-12-31 23:58:20.750000"},
        {-0.25, -1, "2000-12-31 23:59:59.750000"},
        {-0.999999, -1, "2000-12-31 23:59:59.000001"},
    };
    TemporaryFolder folder;
    std::string files;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const Value value(Value::Dictionary{{"k", Date{c.seconds}}});
        const auto binary = PropertyList::parse(*PropertyList::serialize(value, PropertyList::Format::Binary));
        ASSERT_TRUE(binary);
        EXPECT_EQ(*binary, value) << binary->find("k")->date()->secondsSinceReferenceDate;
        test_support::BinaryPropertyList written;
        std::string error;
        const auto read = PropertyList::parse(written.bytes(written.dictionary({written.text("k")}, {written.date(c.seconds)})),
                                              &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(*read, value) << read->find("k")->date()->secondsSinceReferenceDate;
        const auto file = folder / (std::to_string(expected.size()) + ".plist");
        ASSERT_TRUE(PropertyList::writeFile(*read, file, PropertyList::Format::Binary, &error)) << error;
        files += " '" + file.string() + "'";
        expected.push_back(c.plistlib);
        const auto xml = PropertyList::parse(*PropertyList::serialize(value, PropertyList::Format::XML));
        ASSERT_TRUE(xml);
        EXPECT_EQ(*xml, Value(Value::Dictionary{{"k", Date{c.wholeSeconds}}}));
    }
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "value k" + files), expected);
}

// An XML date reads as plistlib reads it: "YYYY-MM-DD", then optionally "THH",
// ":MM" and ":SS", then "Z"; a field beyond its range (hour 24, second 60,
// 29 February of a common year), an offset or no "Z" refuses the list naming
// the key. Any year from 1 to 9999 is read and written back.
TEST(PropertyList, XMLDatesReadAsPlistlibReadsThem) {
    struct Case {
        const char* written;
        std::optional<double> seconds;  // since 2001-01-01; none: refused
        const char* plistlib;
    };
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", 0.0, "2001-01-01 00:00:00"},
        {"2004-02-29T23:59:59Z", 99791999.0, "2004-02-29 23:59:59"},
        {"2001-01-02Z", 86400.0, "2001-01-02 00:00:00"},
        {"2001-01-01T12:30Z", 45000.0, "2001-01-01 12:30:00"},
        {"1900-01-01T00:00:00Z", -3187296000.0, "1900-01-01 00:00:00"},
        {"2100-01-01T00:00:00Z", 3124137600.0, "2100-01-01 00:00:00"},
        {"0001-01-01T00:00:00Z", -63113904000.0, "0001-01-01 00:00:00"},
        {"2001-01-01", std::nullopt, "refused"},
        {"2001-01-01T24:00:00Z", std::nullopt, "refused"},
        {"2001-01-01T12:00:00+01:00", std::nullopt, "refused"},
        {"2001-02-29T00:00:00Z", std::nullopt, "refused"},
        {"1900-02-29T00:00:00Z", std::nullopt, "refused"},
        {"2000-02-29T00:00:00Z", -26524800.0, "2000-02-29 00:00:00"},
        {"2001-01-01T12:00:60Z", std::nullopt, "refused"},
        {"2001-13-01T00:00:00Z", std::nullopt, "refused"},
        {"2001Z", std::nullopt, "refused"},
        {" 2001-01-01T00:00:00Z", std::nullopt, "refused"},
        {"0000-01-01T00:00:00Z", std::nullopt, "refused"},
    };
    TemporaryFolder folder;
    std::string files, again;
    std::vector<std::string> expected, expectedAgain;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string text = std::string("<?xml version=\"1.0\"?><plist><dict><key>k</key><date>") + c.written +
                                 "</date></dict></plist>";
        const auto file = folder / (std::to_string(expected.size()) + ".plist");
        test_support::writeText(file, text);
        files += " '" + file.string() + "'";
        expected.push_back(c.plistlib);
        std::string error;
        const auto read = PropertyList::parse(text, &error);
        if (!c.seconds) {
            EXPECT_FALSE(read) << read->description();
            EXPECT_NE(error.find("'k'"), std::string::npos) << error;
            EXPECT_NE(error.find(c.written), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(read) << error;
        ASSERT_TRUE(read->find("k")->date()) << read->description();
        EXPECT_EQ(read->find("k")->date()->secondsSinceReferenceDate, *c.seconds);
        for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
            const auto written = folder / ("again " + std::to_string(expectedAgain.size()) + ".plist");
            ASSERT_TRUE(PropertyList::writeFile(*read, written, format, &error)) << error;
            again += " '" + written.string() + "'";
            expectedAgain.push_back(c.plistlib);
            const auto back = PropertyList::readFile(written, &error);
            ASSERT_TRUE(back) << error;
            EXPECT_EQ(*back, *read);
        }
    }
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "value k" + files), expected);
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "value k" + again), expectedAgain);
}

// A binary date is written to the nearest microsecond, a fraction that rounds to
// a whole second carrying into the seconds, so that plistlib reads what we write
// as it reads the file we read.
TEST(PropertyList, ABinaryDateRoundsToTheNearestMicrosecondCarryingIntoTheSeconds) {
    struct Case {
        double seconds;
        const char* plistlib;
    };
    const Case cases[] = {
        {0.9999999, "2001-01-01 00:00:01"},
        {59.9999996, "2001-01-01 00:01:00"},
        {-0.0000001, "2001-01-01 00:00:00"},
        {1.0000004, "2001-01-01 00:00:01"},
        {0.2500004, "2001-01-01 00:00:00.250000"},
        {2147483647.9999996, "2069-01-19 03:14:08"},
    };
    TemporaryFolder folder;
    std::string sources, written;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        test_support::BinaryPropertyList list;
        const auto source = folder / ("source" + std::to_string(expected.size()) + ".plist");
        test_support::writeText(source, list.bytes(list.dictionary({list.text("k")}, {list.date(c.seconds)})));
        std::string error;
        const auto read = PropertyList::readFile(source, &error);
        ASSERT_TRUE(read) << error;
        const auto ours = folder / ("ours" + std::to_string(expected.size()) + ".plist");
        ASSERT_TRUE(PropertyList::writeFile(*read, ours, PropertyList::Format::Binary, &error)) << error;
        sources += " '" + source.string() + "'";
        written += " '" + ours.string() + "'";
        expected.push_back(c.plistlib);
    }
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "value k" + sources), expected);
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "value k" + written), expected);
}

// -0.0 keeps its sign in both formats, among reals of either sign, as plistlib
// reads it back.
TEST(PropertyList, NegativeZeroKeepsItsSign) {
    const Value value(Value::Dictionary{
        {"a", 0.0}, {"k", Value::Array{-0.0, 0.0, 1.0, -0.0, -2.5, Value::Dictionary{{"z", -0.0}}}}, {"m", -0.0}});
    const char* judged = "[-0.0, 0.0, 1.0, -0.0, -2.5, {\"z\": -0.0}]";
    TemporaryFolder folder;
    std::string files;
    for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        SCOPED_TRACE(format == PropertyList::Format::XML ? "XML" : "binary");
        const auto file = folder / (format == PropertyList::Format::XML ? "zero.xml" : "zero.bin");
        std::string error;
        ASSERT_TRUE(PropertyList::writeFile(value, file, format, &error)) << error;
        const auto back = PropertyList::readFile(file, &error);
        ASSERT_TRUE(back) << error;
        const auto& array = *back->find("k")->array();
        EXPECT_TRUE(std::signbit(*array[0].real()));
        EXPECT_FALSE(std::signbit(*array[1].real()));
        EXPECT_TRUE(std::signbit(*array[3].real()));
        EXPECT_TRUE(std::signbit(*array[5].find("z")->real()));
        EXPECT_FALSE(std::signbit(*back->find("a")->real()));
        EXPECT_TRUE(std::signbit(*back->find("m")->real()));
        files += " '" + file.string() + "'";
    }
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "json k" + files),
              std::vector<std::string>(2, judged));
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "json m" + files),
              std::vector<std::string>(2, "-0.0"));
}

TEST(PropertyList, NegativeIntegersAreWrittenAsSignedText) {
    // Stored as unsigned 64-bit patterns, they must still read as negative numbers in XML.
    const auto xml = PropertyList::xmlText(Value(Value::Array{-1, std::numeric_limits<std::int64_t>::min()}));
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<integer>-1</integer>"), std::string::npos) << *xml;
    EXPECT_NE(xml->find("<integer>-9223372036854775808</integer>"), std::string::npos) << *xml;
}

TEST(PropertyList, ValuesTheFormatsCannotHoldAreRefused) {
    struct Case {
        const char* name;
        Value value;
        PropertyList::Format format;
    };
    const Case cases[] = {
        {"control character in XML", Value("bell\a"), PropertyList::Format::XML},
        {"control character in a key", Value(Value::Dictionary{{"a\x01", 1}}), PropertyList::Format::XML},
        {"U+FFFF, no character of XML", Value("a\xEF\xBF\xBF"), PropertyList::Format::XML},
        {"U+FFFE in a key", Value(Value::Dictionary{{"\xEF\xBF\xBE", 1}}), PropertyList::Format::XML},
        {"NUL in text", Value(std::string("a\0b", 3)), PropertyList::Format::Binary},
        {"invalid UTF-8", Value("\xC3\x28"), PropertyList::Format::Binary},
        {"date after 9999", Value(Date{2.6e11}), PropertyList::Format::Binary},
        {"date before year 1", Value(Date{-6.4e10}), PropertyList::Format::XML},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        EXPECT_FALSE(PropertyList::serialize(test.value, test.format, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(PropertyList, MalformedInputIsRefusedWithAReason) {
    const char* prologue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    const std::string cases[] = {
        "",
        "not a property list",
        std::string(prologue) + "<dict><key>a</key><string>x</dict></plist>",
        std::string(prologue) + "<dict><key>a</key><key>b</key><string>x</string></dict></plist>",
        std::string(prologue) + "<string>a &undefined; b</string></plist>",
        std::string(prologue) + "<string>unterminated </plist>",
        "bplist00 followed by nothing sensible at all, padded out to look long enough",
        std::string("bplist00\x00", 9),
    };
    for (const auto& input : cases) {
        SCOPED_TRACE(input);
        std::string error;
        EXPECT_FALSE(PropertyList::parse(input, &error));
        EXPECT_FALSE(error.empty());
    }
}

namespace {

// A binary list whose one object is a string of the given marker and bytes.
std::vector<std::uint8_t> binaryString(std::uint8_t marker, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0', marker};
    bytes.insert(bytes.end(), body.begin(), body.end());
    const auto offsetTable = static_cast<std::uint8_t>(bytes.size());
    bytes.push_back(8);  // object 0 starts after the header
    const std::uint8_t trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, offsetTable};
    bytes.insert(bytes.end(), std::begin(trailer), std::end(trailer));
    return bytes;
}

} // namespace

// Text that is no UTF-8 (an ASCII string with high bytes, a UTF-16 string with a
// lone surrogate) or holds NUL is refused when read, as it is in XML: read, it
// could never be written again, and a preset read from it could never be saved.
TEST(PropertyList, BinaryTextThatCouldNotBeWrittenIsRefusedWhenRead) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"ASCII string with a high byte", binaryString(0x53, {'K', 0xDF, 'V'})},
        {"UTF-16 string with a lone surrogate", binaryString(0x61, {0xD8, 0x00})},
        {"ASCII string holding NUL", binaryString(0x53, {'K', 0x00, 'V'})},
        {"UTF-16 string holding NUL", binaryString(0x62, {0x00, 'a', 0x00, 0x00})},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::string error;
        const auto value = PropertyList::parse(std::span<const std::uint8_t>(entry.bytes), &error);
        if (value) {
            EXPECT_TRUE(PropertyList::serialize(*value, PropertyList::Format::XML, &error)) << error;
        } else {
            EXPECT_TRUE(error.starts_with("A text in the property list ")) << error;
        }
    }
    const auto plain = binaryString(0x53, {'K', 'O', 'V'});
    EXPECT_EQ(PropertyList::parse(std::span<const std::uint8_t>(plain)), Value("KOV"));
}

namespace {

// A binary list of one dictionary whose one key is the object `key`, its value 7.
std::vector<std::uint8_t> dictionaryWithKey(const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD1, 1, 2};
    const auto keyAt = static_cast<std::uint8_t>(bytes.size());
    bytes.insert(bytes.end(), key.begin(), key.end());
    const auto valueAt = static_cast<std::uint8_t>(bytes.size());
    bytes.insert(bytes.end(), {0x10, 7});
    const auto tableAt = static_cast<std::uint8_t>(bytes.size());
    bytes.insert(bytes.end(), {8, keyAt, valueAt});
    const std::uint8_t trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, tableAt};
    bytes.insert(bytes.end(), std::begin(trailer), std::end(trailer));
    return bytes;
}

} // namespace

// The library reading a binary list asserts that every dictionary key is a
// string: a key of another kind stops the program unless it is refused before.
TEST(PropertyList, BinaryDictionaryKeysThatAreNoTextAreRefused) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> key;
    } cases[] = {
        {"an integer", {0x10, 5}},
        {"UTF-16 holding NUL", {0x62, 0x00, 'a', 0x00, 0x00}},
        {"ASCII with a high byte", {0x52, 'a', 0xE2}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto bytes = dictionaryWithKey(entry.key);
        std::string error;
        EXPECT_FALSE(PropertyList::parse(std::span<const std::uint8_t>(bytes), &error));
        EXPECT_FALSE(error.empty());
    }
    const auto plain = dictionaryWithKey({0x52, 'a', 'b'});
    EXPECT_EQ(PropertyList::parse(std::span<const std::uint8_t>(plain)), Value(Value::Dictionary{{"ab", 7}}));
}

// A key that is no string is damage; a key holding NUL is a text no list holds,
// refused as a key of any other such text is, each saying which it is.
TEST(PropertyList, ABinaryKeyThatIsNoStringAndOneHoldingNulAreToldApart) {
    const std::string holdsNul = "A dictionary holds a key with a NUL character, which no property-list text holds.";
    const struct {
        const char* name;
        std::vector<std::uint8_t> key;
        std::string reason;
    } cases[] = {
        {"an integer", {0x10, 5}, "The binary property list is damaged: a dictionary key is no string."},
        {"data", {0x42, 'a', 'b'}, "The binary property list is damaged: a dictionary key is no string."},
        {"ASCII holding NUL", {0x53, 'a', 0x00, 'b'}, holdsNul},
        {"UTF-16 holding NUL", {0x62, 0x00, 'a', 0x00, 0x00}, holdsNul},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto bytes = dictionaryWithKey(entry.key);
        std::string error;
        EXPECT_FALSE(PropertyList::parse(std::span<const std::uint8_t>(bytes), &error));
        EXPECT_EQ(error, entry.reason);
    }
}

TEST(PropertyList, DocumentTypeEntitiesAreNeverExpanded) {
    // An internal subset is skipped: its entities are not defined, so referring to
    // one refuses the document, whether it names a text or an external resource.
    const std::string withSubset =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE plist [ <!ENTITY inner \"EXPANDED\"> <!ENTITY outer SYSTEM \"file:///etc/hostname\"> ]>\n"
        "<plist version=\"1.0\"><array><string>plain</string>%s</array></plist>";
    const auto document = [&](const std::string& body) {
        std::string text = withSubset;
        return text.replace(text.find("%s"), 2, body);
    };
    const auto plain = PropertyList::parse(document(""));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, Value(Value::Array{"plain"}));
    EXPECT_FALSE(PropertyList::parse(document("<string>&inner;</string>")));
    EXPECT_FALSE(PropertyList::parse(document("<string>&outer;</string>")));

    // A document type that names a remote definition parses without fetching it.
    const auto remote = PropertyList::parse(
        "<!DOCTYPE plist SYSTEM \"http://unreachable.invalid/plist.dtd\">\n<plist><integer>7</integer></plist>");
    ASSERT_TRUE(remote);
    EXPECT_EQ(*remote, Value(7));

    // The predefined and numeric entities still work.
    const auto escaped = PropertyList::parse("<plist><string>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</string></plist>");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(*escaped, Value("&<>\"'AB"));
}

TEST(PropertyList, DeepNestingIsRefusedBeforeItReachesTheParser) {
    // Deep enough to overflow a recursive parser's stack.
    constexpr int depth = 200000;
    std::string deep = "<plist>";
    for (int level = 0; level < depth; ++level) deep += "<array>";
    for (int level = 0; level < depth; ++level) deep += "</array>";
    deep += "</plist>";
    std::string error;
    EXPECT_FALSE(PropertyList::parse(deep, &error));
    EXPECT_NE(error.find("deep"), std::string::npos) << error;

    // The same as a binary list: object n is an array holding object n + 1.
    std::vector<std::uint8_t> binary = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t object = 0; object < depth; ++object) {
        offsets.push_back(binary.size());
        if (object + 1 < depth) {
            const std::uint32_t child = object + 1;
            binary.insert(binary.end(), {0xA1, std::uint8_t(child >> 24), std::uint8_t(child >> 16),
                                         std::uint8_t(child >> 8), std::uint8_t(child)});
        } else {
            binary.push_back(0xA0);
        }
    }
    const std::uint64_t table = binary.size();
    for (const auto offset : offsets) {
        for (int shift = 24; shift >= 0; shift -= 8) binary.push_back(std::uint8_t(offset >> shift));
    }
    const std::uint64_t trailer[] = {depth, 0, table};
    binary.insert(binary.end(), {0, 0, 0, 0, 0, 0, 4, 4});
    for (const auto field : trailer) {
        for (int shift = 56; shift >= 0; shift -= 8) binary.push_back(std::uint8_t(field >> shift));
    }
    error.clear();
    EXPECT_FALSE(PropertyList::parse(binary, &error));
    EXPECT_NE(error.find("deep"), std::string::npos) << error;

    // Nesting the value itself too deeply is refused on writing.
    Value nested(Value::Array{});
    for (std::size_t level = 0; level < PropertyList::maximumDepth + 1; ++level) nested = Value(Value::Array{nested});
    EXPECT_FALSE(PropertyList::serialize(nested, PropertyList::Format::XML));
}

// A cycle is refused; a list that would explode were every reference followed
// reads, each object made once and shared.
TEST(PropertyList, BinaryReferenceCyclesAreRefusedAndExplosionsShareTheirObjects) {
    const auto binaryList = [](const std::vector<std::vector<std::uint8_t>>& objects) {
        std::vector<std::uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint8_t> offsets;
        for (const auto& object : objects) {
            offsets.push_back(std::uint8_t(bytes.size() >> 8));
            offsets.push_back(std::uint8_t(bytes.size()));
            bytes.insert(bytes.end(), object.begin(), object.end());
        }
        const std::uint16_t table = std::uint16_t(bytes.size());
        bytes.insert(bytes.end(), offsets.begin(), offsets.end());
        bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 2, 1});
        const std::uint64_t fields[] = {objects.size(), 0, table};
        for (const auto field : fields) {
            for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(field >> shift));
        }
        return bytes;
    };
    // An array that holds itself.
    EXPECT_FALSE(PropertyList::parse(binaryList({{0xA1, 0x00}})));
    // An array referring to an object that does not exist.
    EXPECT_FALSE(PropertyList::parse(binaryList({{0xA1, 0x05}})));
    // Levels of arrays that each hold the next level twice: 40 would expand to
    // 2^41 - 1 values, far beyond the bound, and are refused; 20 expand to
    // 2^21 - 1 and read, 21 objects made, each level's two elements one array.
    const auto doublingLevels = [](std::uint8_t levels) {
        std::vector<std::vector<std::uint8_t>> objects;
        for (std::uint8_t level = 0; level < levels; ++level)
            objects.push_back({0xA2, std::uint8_t(level + 1), std::uint8_t(level + 1)});
        objects.push_back({0x10, 0x01});  // the integer 1
        return objects;
    };
    std::string error;
    EXPECT_FALSE(PropertyList::parse(binaryList(doublingLevels(40)), &error));
    EXPECT_EQ(error, "The property list holds more than " + std::to_string(PropertyList::maximumObjects) +
                         " values, more than a property list may hold.");
    const auto doubling = doublingLevels(20);
    const auto exploding = PropertyList::parse(binaryList(doubling), &error);
    ASSERT_TRUE(exploding) << error;
    const Value* level = &*exploding;
    for (int index = 0; index < 20; ++index) {
        ASSERT_EQ(level->count(), 2u) << index;
        EXPECT_EQ(level->array()->front().sharedIdentity(), level->array()->back().sharedIdentity()) << index;
        level = &level->array()->front();
    }
    EXPECT_EQ(*level, Value(1));
    // Shared objects in moderation are fine: 3 levels give 8 copies of the integer.
    std::vector<std::vector<std::uint8_t>> small(doubling.end() - 4, doubling.end());
    for (std::uint8_t index = 0; index < 3; ++index) small[index] = {0xA2, std::uint8_t(index + 1), std::uint8_t(index + 1)};
    const auto parsed = PropertyList::parse(binaryList(small));
    ASSERT_TRUE(parsed);
    const Value two(Value::Array{1, 1});
    const Value four(Value::Array{two, two});
    EXPECT_EQ(*parsed, Value(Value::Array{four, four}));
}

TEST(PropertyList, OurXMLReadsBackInPythonsPlistlib) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TemporaryFolder folder;
    const auto file = folder / "every kind.plist";
    ASSERT_TRUE(PropertyList::writeFile(everyKind(), file));
    const std::string script =
        "import plistlib, sys, json, datetime\n"
        "def plain(v):\n"
        "    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}\n"
        "    if isinstance(v, list): return [plain(x) for x in v]\n"
        "    if isinstance(v, bytes): return 'bytes:' + v.hex()\n"
        "    if isinstance(v, datetime.datetime): return 'date:' + v.isoformat()\n"
        "    if isinstance(v, bool): return 'bool:' + str(v)\n"
        "    if isinstance(v, float): return 'real:' + repr(v)\n"
        "    return v\n"
        "print(json.dumps(plain(plistlib.load(open(sys.argv[1], 'rb'))), sort_keys=True, ensure_ascii=True))\n";
    test_support::writeText(folder / "read.py", script);
    const auto output = test_support::pythonOutput(folder / "read.py", "'" + file.string() + "'");
    ASSERT_TRUE(output);
    EXPECT_EQ(*output,
              "{\"array\": [1, \"two\", [], {}], \"before 1970\": \"date:1969-12-31T00:00:00\", "
              "\"carriage returns\": \"a\\r\\nb\\rc\", "
              "\"data\": \"bytes:0001ff80\", \"empty data\": \"bytes:\", \"empty text\": \"\", "
              "\"false\": \"bool:False\", \"huge real\": \"real:1e+300\", "
              "\"int64 max\": 9223372036854775807, \"int64 min\": -9223372036854775808, "
              "\"key with <&>\": \"x\", \"negative\": -5, "
              "\"nested\": {\"group 0\": {\"param 0\": \"real:0.75\"}}, \"real\": \"real:0.1\", "
              "\"reference date\": \"date:2001-01-01T00:00:00\", "
              "\"text\": \"Gr\\u00fc\\u00dfe <&> \\\"quoted\\\" 'single'\\ttab\\nline\", "
              "\"tiny real\": \"real:-2.5e-310\", \"true\": \"bool:True\", \"zero\": 0}\n");
}

TEST(PropertyList, ReadsWhatPythonsPlistlibWrites) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TemporaryFolder folder;
    const std::string script =
        "import plistlib, sys, datetime\n"
        "value = {'name': 'Grüße', 'n': -42, 'r': 2.5, 'b': True, 'd': b'\\x00\\xff',\n"
        "         'when': datetime.datetime(2001, 1, 2, 0, 0, 0), 'list': [1, [2]]}\n"
        "open(sys.argv[1] + '/x.plist', 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_XML))\n"
        "open(sys.argv[1] + '/b.plist', 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))\n";
    test_support::writeText(folder / "write.py", script);
    ASSERT_TRUE(test_support::pythonOutput(folder / "write.py", "'" + folder.path().string() + "'"));
    const Value expected(Value::Dictionary{{"name", "Grüße"},
                                           {"n", -42},
                                           {"r", 2.5},
                                           {"b", true},
                                           {"d", Value::Bytes{0x00, 0xFF}},
                                           {"when", Date{86400}},
                                           {"list", Value::Array{1, Value::Array{2}}}});
    for (const char* name : {"x.plist", "b.plist"}) {
        SCOPED_TRACE(name);
        std::string error;
        const auto value = PropertyList::readFile(folder / name, &error);
        ASSERT_TRUE(value) << error;
        EXPECT_EQ(*value, expected) << value->description();
    }
}

TEST(PropertyList, AFailedWriteLeavesTheOldFileAndNoLeftovers) {
    TemporaryFolder folder;
    const auto file = folder / "settings.plist";
    const Value old(Value::Dictionary{{"version", 1}});
    ASSERT_TRUE(PropertyList::writeFile(old, file));
    const std::string before = test_support::readText(file);

    std::string error;
    // A value XML cannot hold fails before anything is written.
    EXPECT_FALSE(PropertyList::writeFile(Value("bell\a"), file, PropertyList::Format::XML, &error));
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_EQ(test_support::readText(file), before);

    // A folder in the way fails at the rename, after the temporary file was written.
    const auto blocked = folder / "blocked.plist";
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(PropertyList::writeFile(old, blocked, PropertyList::Format::XML, &error));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));

    const auto entries = FileManager::defaultManager().contentsOfDirectory(folder.path());
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<platform::URL>{blocked, file}));

    // A successful write replaces the content.
    ASSERT_TRUE(PropertyList::writeFile(Value(Value::Dictionary{{"version", 2}}), file));
    EXPECT_EQ(PropertyList::readFile(file)->find("version")->integer(), 2);
}

TEST(PropertyList, ReadingAMissingOrDamagedFileNamesTheFile) {
    TemporaryFolder folder;
    std::string error;
    EXPECT_FALSE(PropertyList::readFile(folder / "missing.plist", &error));
    EXPECT_NE(error.find("missing.plist"), std::string::npos) << error;

    test_support::writeText(folder / "damaged.plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    EXPECT_FALSE(PropertyList::readFile(folder / "damaged.plist", &error));
    EXPECT_NE(error.find("damaged.plist"), std::string::npos) << error;
}

TEST(PropertyList, NumbersThatAreNotWholeNumbersAreRefusedNamingTheirKey) {
    const std::string head = "<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE plist [ <!ENTITY zero \"0\"> ]>\n"
                             "<plist version=\"1.0\"><dict><key>version</key><integer>1</integer><key>";
    const std::string cases[] = {
        "value</key><real>&zero;</real>",
        "value</key><integer>&zero;</integer>",
        "value</key><real></real>",
        "value</key><real/>",
        "value</key><real>   </real>",
        "value</key><real>0.5abc</real>",
        "value</key><real>1.5 2.5</real>",
        "value</key><real>0x1p3</real>",
        "value</key><array><real>1</real><real>--1</real></array>",
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry);
        std::string error;
        EXPECT_FALSE(PropertyList::parse(head + entry + "</dict></plist>", &error));
        EXPECT_NE(error.find("'value'"), std::string::npos) << error;
    }
    // What a real may be: decimal with an exponent, and the infinities and NaN
    // that writers put out.
    const std::pair<const char*, double> reals[] = {
        {"0.5", 0.5}, {" -2.5e3 ", -2500.0}, {"+.25", 0.25}, {"7.", 7.0}, {"1e39", 1e39}, {"-inf", -INFINITY},
    };
    for (const auto& [written, expected] : reals) {
        SCOPED_TRACE(written);
        std::string error;
        const auto value = PropertyList::parse(head + "value</key><real>" + written + "</real></dict></plist>", &error);
        ASSERT_TRUE(value) << error;
        EXPECT_EQ(value->find("value")->real(), expected);
    }
    const auto nan = PropertyList::parse(head + "value</key><real>nan</real></dict></plist>");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan->find("value")->real()));
    // Whatever real we write reads back.
    for (const double real : {double(INFINITY), -double(INFINITY), -0.0, 4.9e-324, -1.7976931348623157e308}) {
        SCOPED_TRACE(real);
        const auto text = PropertyList::xmlText(Value(Value::Dictionary{{"value", real}}));
        ASSERT_TRUE(text);
        std::string error;
        const auto back = PropertyList::parse(*text, &error);
        ASSERT_TRUE(back) << error << "\n" << *text;
        EXPECT_EQ(back->find("value")->real(), real);
    }
    const auto text = PropertyList::xmlText(Value(Value::Dictionary{{"value", NAN}}));
    ASSERT_TRUE(text);
    EXPECT_TRUE(PropertyList::parse(*text)) << *text;
}

namespace property_list_sizes {

std::string xmlDictionary(std::size_t keys) {
    std::string text = "<dict>";
    text.reserve(48 * keys);
    for (std::size_t key = 0; key < keys; ++key)
        text += "<key>k" + std::to_string(key) + "</key><integer>" + std::to_string(key) + "</integer>";
    return text + "</dict>";
}

std::string xmlDictionaries(std::size_t count, std::size_t keys) {
    std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array>";
    const std::string dictionary = xmlDictionary(keys);
    for (std::size_t index = 0; index < count; ++index) text += dictionary;
    return text + "</array></plist>";
}

// `count` dictionaries of `keys` keys, "k0" to 0 and so on, in an array; or the
// one dictionary alone.
std::string binaryDictionaries(std::size_t count, std::size_t keys, bool alone = false) {
    test_support::BinaryPropertyList list;
    std::vector<std::uint32_t> names, values;
    for (std::size_t key = 0; key < keys; ++key) {
        names.push_back(list.text("k" + std::to_string(key)));
        values.push_back(list.integer(std::int64_t(key)));
    }
    const std::vector<std::uint32_t> dictionaries(count, list.dictionary(names, values));
    return list.bytes(alone ? dictionaries.front() : list.array(dictionaries));
}

Value dictionaries(std::size_t count, std::size_t keys) {
    Value::Dictionary entries;
    for (std::size_t key = 0; key < keys; ++key) entries.emplace("k" + std::to_string(key), std::int64_t(key));
    return Value(Value::Array(count, Value(entries)));
}

} // namespace property_list_sizes

// Every shape reads in time that grows with its size (a reader that walks a
// binary array by index, or a dictionary's keys one by one for each key, would
// take minutes here), or is refused at once saying why.
TEST(PropertyList, ManyElementsAndKeysAreReadOrRefusedWithTheReason) {
    using namespace property_list_sizes;
    Value::Array integers, texts;
    test_support::BinaryPropertyList binaryIntegers, binaryTexts;
    std::vector<std::uint32_t> integerObjects, textObjects;
    for (std::int64_t index = 0; index < 320'000; ++index) {
        integers.emplace_back(index * 37);
        integerObjects.push_back(binaryIntegers.integer(index * 37));
    }
    for (std::int64_t index = 0; index < 80'000; ++index) {
        texts.emplace_back("t" + std::to_string(index));
        textObjects.push_back(binaryTexts.text("t" + std::to_string(index)));
    }
    std::string integerXML = "<plist><array>";
    integerXML.reserve(32 * integers.size());
    for (const auto& integer : integers) integerXML += "<integer>" + std::to_string(*integer.integer()) + "</integer>";
    integerXML += "</array></plist>";
    const std::size_t most = 10'000;
    const Value integerArray(std::move(integers)), textArray(std::move(texts)), fourDictionaries = dictionaries(4, most);
    struct Case {
        const char* what;
        std::string bytes;
        const Value* expected;  // null: refused
        std::string reason;
    };
    std::vector<Case> cases;
    cases.push_back({"320 000 integers, XML", std::move(integerXML), &integerArray, ""});
    cases.push_back({"320 000 integers, binary", binaryIntegers.bytes(binaryIntegers.array(integerObjects)),
                     &integerArray, ""});
    cases.push_back({"80 000 texts, binary", binaryTexts.bytes(binaryTexts.array(textObjects)), &textArray, ""});
    cases.push_back({"4 dictionaries of the most keys, XML", xmlDictionaries(4, most), &fourDictionaries, ""});
    cases.push_back({"4 dictionaries of the most keys, binary", binaryDictionaries(4, most), &fourDictionaries, ""});
    // How many keys one dictionary holds is no bound of its own: reading them is linear.
    const Value tenTimesAsMany = dictionaries(1, 10 * most);
    cases.push_back({"ten times as many in one, XML", xmlDictionaries(1, 10 * most), &tenTimesAsMany, ""});
    cases.push_back({"ten times as many in one, binary", binaryDictionaries(1, 10 * most), &tenTimesAsMany, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto value = PropertyList::parse(c.bytes, &error);
        if (c.expected) {
            ASSERT_TRUE(value) << error;
            EXPECT_TRUE(*value == *c.expected);
        } else {
            EXPECT_FALSE(value);
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

namespace property_list_spellings {

// What a reader made of `<plist><dict><key>value</key>ELEMENT</dict></plist>`:
// "integer:10", "real:0.25", "string:A&" or "refused".
std::string outcome(const std::optional<Value>& read) {
    if (!read) return "refused";
    const Value* value = read->find("value");
    if (value == nullptr) return "no value";
    if (value->isInteger()) return "integer:" + value->description();
    if (const auto real = value->real(); real && value->isReal()) {
        std::ostringstream text;
        text << *real;
        return "real:" + text.str();
    }
    if (const auto* string = value->string()) return "string:" + *string;
    return "other";
}

} // namespace property_list_spellings

// Every spelling XML allows for a number element (attributes, blanks in either
// tag) meets the one rule for numbers, and a reference XML does not define is
// refused naming its key and itself. Python's plistlib, reading the same text,
// agrees wherever the value fits 64 bits.
TEST(PropertyList, EverySpellingOfANumberOrReferenceMeetsOneRule) {
    using property_list_spellings::outcome;
    struct Case {
        const char* element;
        std::string expected;   // outcome()
        std::string reason;     // in the refusal, beside the key
        bool plistlibReads = true;  // false: a value plistlib reads but a Value cannot hold
    };
    const std::vector<Case> cases{
        {"<integer a=\"b\">010</integer>", "integer:10", ""},
        {"<integer >010</integer>", "integer:10", ""},
        {"<integer\t>-5</integer\t>", "integer:-5", ""},
        {"<integer\n>0x10</integer >", "integer:16", ""},
        {"<integer>0x10 </integer>", "integer:16", ""},
        {"<integer> 0x10</integer>", "refused", "behind a blank"},
        {"<integer>\n0x10</integer>", "refused", "behind a blank"},
        {"<integer>-0x10</integer>", "refused", "'-0x10'"},
        {"<integer>+0x10</integer>", "refused", "'+0x10'"},
        {"<integer>12abc</integer>", "refused", "'12abc'"},
        {"<integer a=\"b\">12abc</integer>", "refused", "'12abc'"},
        {"<integer x='1'>18446744073709551616</integer>", "refused",
         "lies outside the range of a property-list integer", false},
        {"<integer >9223372036854775808</integer>", "integer:9223372036854775808", ""},
        {"<integer>-9223372036854775809</integer>", "refused", "lies outside the range of a property-list integer",
         false},
        {"<integer />", "refused", "is empty"},
        {"<integer a=\"1\"/>", "refused", "is empty"},
        {"<real x=\"1\">0.5abc</real>", "refused", "'0.5abc'"},
        {"<real\t></real>", "refused", "is empty"},
        {"<real x=\"1\"> 0.25 </real>", "real:0.25", ""},
        {"<real\n>-2.5e3</real\n>", "real:-2500", ""},
        {"<real/>", "refused", "is empty"},
        {"<real>+-1</real>", "refused", "'+-1'"},
        {"<real>-+1</real>", "refused", "'-+1'"},
        {"<real>nan(123)</real>", "refused", "'nan(123)'"},
        {"<real>infinity</real>", "real:inf", ""},
        {"<string>&foo;</string>", "refused", "'&foo;'"},
        {"<string>fish & chips</string>", "refused", "'&'"},
        {"<string>&amp</string>", "refused", "'&amp'"},
        {"<string>&#1;</string>", "refused", "'&#1;'"},
        {"<string>&#xD800;</string>", "refused", "'&#xD800;'"},
        {"<string>&#X41;</string>", "refused", "'&#X41;'"},
        {"<string>&#x41;&#66;&amp;&lt;&gt;&quot;&apos;</string>", "string:AB&<>\"'", ""},
        {"<integer>&#50;</integer>", "integer:2", ""},
        {"<integer>&#x31;&#50;</integer>", "integer:12", ""},
        {"<integer><![CDATA[2]]></integer>", "integer:2", ""},
        {"<integer> <![CDATA[1]]>2<!-- three -->3 </integer>", "integer:123", ""},
        {"<real><![CDATA[0.5]]></real>", "real:0.5", ""},
        {"<real>&#45;2.5</real>", "real:-2.5", ""},
        {"<integer><![CDATA[2x]]></integer>", "refused", "'2x'"},
        {"<integer>&#50;&foo;</integer>", "refused", "'&foo;'"},
    };
    TemporaryFolder folder;
    std::string files;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].element);
        const std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                                             "<dict><key>value</key>") + cases[index].element + "</dict></plist>\n";
        std::string error;
        const auto read = PropertyList::parse(text, &error);
        EXPECT_EQ(outcome(read), cases[index].expected) << error;
        if (!read) {
            EXPECT_NE(error.find("'value'"), std::string::npos) << error;
            EXPECT_NE(error.find(cases[index].reason), std::string::npos) << error;
        }
        const auto file = folder / (std::to_string(index) + ".plist");
        test_support::writeText(file, text);
        files += " '" + file.string() + "'";
    }
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    test_support::writeText(folder / "read.py",
                            "import plistlib, sys\n"
                            "for name in sys.argv[1:]:\n"
                            "    try:\n"
                            "        v = plistlib.load(open(name, 'rb'))['value']\n"
                            "        kind = {int: 'integer', float: 'real', str: 'string'}[type(v)]\n"
                            "        print(kind + ':' + ('%g' % v if kind == 'real' else str(v)))\n"
                            "    except Exception:\n"
                            "        print('refused')\n");
    const auto output = test_support::pythonOutput(folder / "read.py", files);
    ASSERT_TRUE(output);
    std::istringstream lines(*output);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::string line;
        std::getline(lines, line);
        if (c.plistlibReads) EXPECT_EQ(line, c.expected);
        else EXPECT_TRUE(line.starts_with("integer:")) << line;
    }
}

namespace property_list_wide_integers {

// An integer written in 16 or 32 bytes, two's complement, as the writers of
// other tools store values beyond the signed 64-bit range (its 64-bit words,
// most significant first), or an archive's object reference (no words).
struct WideInteger {
    const char* name;
    std::vector<std::uint64_t> words;
    std::uint64_t uid = 0;
};

std::string listHolding(const WideInteger& integer) {
    test_support::BinaryPropertyList list;
    const auto key = list.text("k");
    const auto value = integer.words.empty() ? list.uid(integer.uid) : list.wideInteger(integer.words);
    return list.bytes(list.dictionary({key}, {value}));
}

// plistlib's decimal text of a number within -2^63 ... 2^64 - 1, the values a
// property-list value holds.
bool heldByAValue(const std::string& decimal) {
    const char* end = decimal.data() + decimal.size();
    const auto whole = [end](std::from_chars_result result) { return result.ptr == end && result.ec == std::errc(); };
    if (decimal.starts_with('-')) {
        std::int64_t value = 0;
        return whole(std::from_chars(decimal.data(), end, value));
    }
    std::uint64_t value = 0;
    return whole(std::from_chars(decimal.data(), end, value));
}

} // namespace property_list_wide_integers

// A 16- or 32-byte integer reads as Python's plistlib reads it wherever a value
// can hold it (up to 2^64 - 1 unsigned) and writes back so, in either format;
// beyond, the list is refused naming the key and the value, never read as
// another number. A reference of an archive, which no value holds, is refused so.
TEST(PropertyList, WideIntegersAndUIDsReadAsPlistlibReadsThemOrAreRefusedNamingTheirKey) {
    using namespace property_list_wide_integers;
    constexpr std::uint64_t ones = ~std::uint64_t(0);
    const WideInteger cases[] = {
        {"2^63", {0, std::uint64_t(1) << 63}},
        {"2^64 - 1", {0, ones}},
        {"2^64", {1, 0}},
        {"2^64 + 5", {1, 5}},
        {"-1", {ones, ones}},
        {"-2^64", {ones, 0}},
        {"5 in 32 bytes", {0, 0, 0, 5}},
        {"-5 in 32 bytes", {ones, ones, ones, ones - 4}},
        {"2^64 - 1 in 32 bytes", {0, 0, 0, ones}},
        {"2^64 in 32 bytes", {0, 0, 1, 0}},
        {"2^192 in 32 bytes", {1, 0, 0, 0}},
        {"-2^63 - 1 in 32 bytes", {ones, ones, ones, (std::uint64_t(1) << 63) - 1}},
        {"UID 5", {}, 5},
        {"UID 2^32", {}, std::uint64_t(1) << 32},
    };
    TemporaryFolder folder;
    std::string files;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto file = folder / (std::to_string(index) + ".plist");
        test_support::writeText(file, listHolding(cases[index]));
        files += " '" + file.string() + "'";
    }
    const auto judged = test_support::runMidoScript("tests/platform/read_with_plistlib.py", "value k" + files);
    ASSERT_EQ(judged.size(), std::size(cases));

    std::string written;
    std::vector<std::string> expectedAgain;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        const std::string& expected = judged[index];
        std::string error;
        const auto read = PropertyList::parse(listHolding(cases[index]), &error);
        if (!heldByAValue(expected)) {
            EXPECT_FALSE(read) << read->description();
            EXPECT_NE(error.find("'k'"), std::string::npos) << error;
            EXPECT_NE(error.find(expected), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(read) << error;
        ASSERT_TRUE(read->find("k"));
        EXPECT_EQ(read->find("k")->description(), expected);
        for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
            const auto file = folder / ("again " + std::to_string(written.size()) + ".plist");
            ASSERT_TRUE(PropertyList::writeFile(*read, file, format, &error)) << error;
            written += " '" + file.string() + "'";
            expectedAgain.push_back(expected);
            const auto back = PropertyList::readFile(file, &error);
            ASSERT_TRUE(back) << error;
            EXPECT_EQ(*back, *read);
        }
    }
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "value k" + written), expectedAgain);
}

// An integer of more bytes than any writer gives a value a property list holds
// is refused naming its key and its size, never all its digits: the refusal
// costs what reading the bytes does (bench/PropertyListBench.cpp times it).
// Leading zeros or sign bytes alone still read as the value they hold.
TEST(PropertyList, AnIntegerOfManyBytesOrDigitsIsRefusedNamingItsSize) {
    using namespace property_list_wide_integers;
    std::vector<std::uint64_t> sixtyFourBytes(8, 0), kibibytes(4096, 0), five(4096, 0);
    sixtyFourBytes[0] = 1;
    kibibytes[0] = 0x0123456789ABCDEFull;
    five.back() = 5;
    const std::pair<WideInteger, std::string> binary[] = {
        {{"2^448 in 64 bytes", sixtyFourBytes},
         "The entry 'k' holds an integer of 64 bytes, which lies outside the range of a property-list integer"},
        {{"32 KiB", kibibytes},
         "The entry 'k' holds an integer of 32768 bytes, which lies outside the range of a property-list integer"},
        {{"5 in 32 KiB", five}, ""},
    };
    for (const auto& [integer, reason] : binary) {
        SCOPED_TRACE(integer.name);
        std::string error;
        const auto read = PropertyList::parse(listHolding(integer), &error);
        if (reason.empty()) {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(read->find("k")->integer(), 5);
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_LT(error.size(), 250u) << error;
    }
    const std::string digits(79'181, '7');
    std::string error;
    EXPECT_FALSE(PropertyList::parse("<?xml version=\"1.0\"?><plist><dict><key>k</key><integer>" + digits +
                                     "</integer></dict></plist>",
                                     &error));
    EXPECT_NE(error.find("The entry 'k' holds the integer '" + std::string(256, '7') +
                         "…' (79181 bytes), which lies outside the range"),
              std::string::npos)
        << error;
    // Its line and column besides.
    EXPECT_LT(error.size(), 450u) << error;
}

namespace property_list_limits {

// {"outer": [[...[0]...]]}: `containers` containers in all, the top dictionary
// among them.
Value nestedUnder(const std::string& key, std::size_t containers) {
    Value inner(Value::Array{0});
    for (std::size_t level = 2; level < containers; ++level) inner = Value(Value::Array{inner});
    return Value(Value::Dictionary{{key, inner}});
}

std::string nestedXML(const std::string& key, std::size_t containers) {
    std::string text = "<plist><dict><key>" + key + "</key>";
    for (std::size_t level = 1; level < containers; ++level) text += "<array>";
    text += "<integer>0</integer>";
    for (std::size_t level = 1; level < containers; ++level) text += "</array>";
    return text + "</dict></plist>";
}

std::string nestedBinary(const std::string& key, std::size_t containers) {
    test_support::BinaryPropertyList list;
    std::uint32_t inner = list.integer(0);
    for (std::size_t level = 1; level < containers; ++level) inner = list.array({inner});
    return list.bytes(list.dictionary({list.text(key)}, {inner}));
}

} // namespace property_list_limits

// One rule for how deep containers nest, whether the list is read from XML,
// read from binary or written in either format: at the limit it is taken, one
// beyond it is refused naming the key whose value breaks the rule.
TEST(PropertyList, OneDepthRuleForBothReadersAndTheWriter) {
    using namespace property_list_limits;
    const std::size_t deepest = PropertyList::maximumDepth;
    struct Case {
        std::string what;
        Value value;
        std::string xml;
        std::string binary;
        std::string reason;  // empty: taken
    };
    const std::string deepReason = "The value of 'deep' nests containers more than " + std::to_string(deepest);
    const std::vector<Case> cases{
        {"as deep as may be", nestedUnder("deep", deepest), nestedXML("deep", deepest), nestedBinary("deep", deepest), ""},
        {"one level deeper", nestedUnder("deep", deepest + 1), nestedXML("deep", deepest + 1),
         nestedBinary("deep", deepest + 1), deepReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
            SCOPED_TRACE(format == PropertyList::Format::XML ? "XML" : "binary");
            std::string error;
            const auto bytes = PropertyList::serialize(c.value, format, &error);
            const std::string& given = format == PropertyList::Format::XML ? c.xml : c.binary;
            const auto read = PropertyList::parse(given, &error);
            if (c.reason.empty()) {
                EXPECT_TRUE(bytes) << error;
                ASSERT_TRUE(read) << error;
                EXPECT_TRUE(*read == c.value);
                continue;
            }
            std::string writeError;
            EXPECT_FALSE(PropertyList::serialize(c.value, format, &writeError));
            EXPECT_NE(writeError.find(c.reason), std::string::npos) << writeError;
            EXPECT_FALSE(read);
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

// An element that is no number element at all is quoted as written, not what
// follows it.
TEST(PropertyList, AMalformedNumberElementIsQuotedAsWritten) {
    for (const std::string element : {"<integer/ >", "<real/ >", "<integer / >"}) {
        SCOPED_TRACE(element);
        std::string error;
        EXPECT_FALSE(PropertyList::parse("<plist><dict><key>n</key>" + element + "</dict></plist>", &error));
        EXPECT_NE(error.find("'n'"), std::string::npos) << error;
        EXPECT_NE(error.find("'" + element + "'"), std::string::npos) << error;
        EXPECT_EQ(error.find("</dict>"), std::string::npos) << error;
    }
}

namespace property_list_texts {

// plistlib's reading of `files`, one line a file: the value at "value" as JSON
// (data as "hex:" and its bytes), or "refused".
std::vector<std::string> plistlibValues(TemporaryFolder& folder, const std::string& files) {
    test_support::writeText(folder / "values.py",
                            "import plistlib, sys, json\n"
                            "for name in sys.argv[1:]:\n"
                            "    try:\n"
                            "        v = plistlib.load(open(name, 'rb'))['value']\n"
                            "        print('hex:' + v.hex() if isinstance(v, bytes) else json.dumps(v))\n"
                            "    except Exception:\n"
                            "        print('refused')\n");
    const auto output = test_support::pythonOutput(folder / "values.py", files);
    EXPECT_TRUE(output);
    std::vector<std::string> lines;
    std::istringstream stream(output.value_or(""));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Ours in the form plistlibValues prints, for the texts and data these tests hold.
std::string asPlistlibPrints(const std::optional<Value>& read) {
    if (!read || !read->find("value")) return "refused";
    const Value& value = *read->find("value");
    if (const auto* bytes = value.data()) {
        std::string hex = "hex:";
        for (const auto byte : *bytes) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
        return hex;
    }
    if (const auto* text = value.string()) {
        std::string json = "\"";
        for (const char c : *text) {
            const auto code = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') json += std::string("\\") + c;
            else if (c == '\n') json += "\\n";
            else if (c == '\t') json += "\\t";
            else if (code < 0x20 || code >= 0x80) json += "?";  // no case below holds one
            else json += c;
        }
        return json + "\"";
    }
    return value.description();
}

} // namespace property_list_texts

// Data is decoded as the parser hands its text over, a piece at a time: groups
// of four split by line ends, by blanks, by a character reference, a comment and
// a CDATA section, or run on in one line longer than a piece the parser is
// given (1 MiB), behind a blank that shifts every group, read as plistlib reads
// them, at lengths around a group and of over a megabyte.
TEST(PropertyList, DataSplitAnywhereReadsAsPlistlibReadsIt) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TemporaryFolder folder;
    const std::string script =
        "import base64, plistlib, random, sys\n"
        "folder = sys.argv[1]\n"
        "random = random.Random(64)\n"
        "def within(text):\n"
        "    return ('<plist><dict><key>d</key><data>' + text + '</data></dict></plist>').encode()\n"
        "def split(text):\n"
        "    a, b, c = len(text) // 4 + 1, len(text) // 2 + 1, 3 * len(text) // 4\n"
        "    return (text[:a] + '<!-- c -->' + text[a:b] + '<![CDATA[' + text[b:c] + ']]>&#%d;' % ord(text[c]) +\n"
        "            text[c + 1:])\n"
        "index = 0\n"
        "for length in (0, 1, 2, 3, 4, 5, 1021, 1022, 1023, 1024, (1 << 20) + 1):\n"
        "    data = random.randbytes(length)\n"
        "    text = base64.b64encode(data).decode()\n"
        "    lists = {'in lines': plistlib.dumps({'d': data}, fmt=plistlib.FMT_XML), 'in one line': within(text),\n"
        "             'behind a blank': within(' ' + text),\n"
        "             'blanks between': within(' '.join(text[at:at + 7] for at in range(0, len(text), 7)))}\n"
        "    if len(text) >= 8:\n"
        "        lists['split by markup'] = within(split(text))\n"
        "    for name, xml in lists.items():\n"
        "        open(f'{folder}/{index}.plist', 'wb').write(xml)\n"
        "        open(f'{folder}/{index}.bin', 'wb').write(plistlib.loads(xml)['d'])\n"
        "        print(f'{length} bytes {name}')\n"
        "        index += 1\n";
    test_support::writeText(folder / "lists.py", script);
    const auto output = test_support::pythonOutput(folder / "lists.py", "'" + folder.path().string() + "'");
    ASSERT_TRUE(output);
    std::istringstream names(*output);
    std::size_t index = 0;
    for (std::string name; std::getline(names, name); ++index) {
        SCOPED_TRACE(name);
        std::string error;
        const auto read = PropertyList::readFile(folder / (std::to_string(index) + ".plist"), &error);
        ASSERT_TRUE(read) << error;
        ASSERT_TRUE(read->find("d") && read->find("d")->data());
        EXPECT_TRUE(text(*read->find("d")->data()) == test_support::readText(folder / (std::to_string(index) + ".bin")));
    }
}

// Character references in every element that holds text (a text, a key, data) read
// as plistlib reads them, beside CDATA sections and comments, a reference that
// gives "]]>" too; text written in them is read back the same.
TEST(PropertyList, ReferencesInTextKeysAndDataReadAsPlistlibReadsThem) {
    using namespace property_list_texts;
    const std::vector<std::string> bodies{
        "<key>value</key><string>&amp;&lt;x&gt;&quot;&apos;</string>",
        "<key>value</key><string>]]&gt;&#93;]&gt;</string>",
        "<key>value</key><string>a<![CDATA[&]]>&amp;<!-- c -->b&#x41;</string>",
        "<key>va&#108;ue</key><string>key resolved</string>",
        "<key>value</key><data>QU&#74;D</data>",
        "<key>value</key><data>&#x51;UJ&#x44;\n</data>",
        "<key>value</key><string>&#10;line&#9;tab</string>",
    };
    TemporaryFolder folder;
    std::string files;
    std::vector<std::string> ours;
    for (std::size_t index = 0; index < bodies.size(); ++index) {
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                 bodies[index] + "</dict></plist>\n";
        std::string error;
        const auto read = PropertyList::parse(text, &error);
        EXPECT_TRUE(read) << bodies[index] << ": " << error;
        ours.push_back(asPlistlibPrints(read));
        const auto file = folder / ("texts" + std::to_string(index) + ".plist");
        test_support::writeText(file, text);
        files += " '" + file.string() + "'";
    }
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const auto judged = plistlibValues(folder, files);
    ASSERT_EQ(judged.size(), bodies.size());
    for (std::size_t index = 0; index < bodies.size(); ++index) EXPECT_EQ(ours[index], judged[index]) << bodies[index];
}

// A binary text holding NUL (as plistlib writes one) is refused naming its key, as in
// XML, never cut at the NUL: in a dictionary and in an array, inside a text and as
// its last character.
TEST(PropertyList, ABinaryTextHoldingNulIsRefusedNamingItsKey) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TemporaryFolder folder;
    test_support::writeText(folder / "write.py",
                            "import plistlib, sys\n"
                            "for name, value in [('name', {'name': 'Slow\\0Sweep', 'version': 1}),\n"
                            "                    ('list', {'list': ['a', 'q\\0r']}),\n"
                            "                    ('wide', {'wide': 'Gr\\u00fc\\0\\u00dfe'}),\n"
                            "                    ('last', {'last': 'Slow Sweep\\0'}),\n"
                            "                    ('wide last', {'wide last': 'Gr\\u00fc\\u00dfe\\0'}),\n"
                            "                    ('plain', {'plain': 'Slow Sweep'})]:\n"
                            "    open(sys.argv[1] + '/' + name + '.plist', 'wb').write(\n"
                            "        plistlib.dumps(value, fmt=plistlib.FMT_BINARY))\n");
    ASSERT_TRUE(test_support::pythonOutput(folder / "write.py", "'" + folder.path().string() + "'"));
    for (const std::string key : {"name", "list", "wide", "last", "wide last"}) {
        SCOPED_TRACE(key);
        std::string error;
        EXPECT_FALSE(PropertyList::readFile(folder / (key + ".plist"), &error));
        EXPECT_NE(error.find("'" + key + "'"), std::string::npos) << error;
        EXPECT_NE(error.find("NUL"), std::string::npos) << error;
    }
    const auto plain = PropertyList::readFile(folder / "plain.plist");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain->find("plain"), Value("Slow Sweep"));
}

// A number too long to quote whole is quoted as every text of a list is: its
// head of at most 256 bytes, never cut inside a character, and its length said.
TEST(PropertyList, ALongNumberIsQuotedByItsHeadNeverCutInsideACharacter) {
    struct Case {
        std::string number;
        std::size_t headBytes;  // of the number, shown in the quotes
    };
    std::string twoBytes = "1", threeBytes = "12";
    for (int i = 0; i < 200; ++i) twoBytes += "\u00e9";
    for (int i = 0; i < 100; ++i) threeBytes += "\u20ac";
    const Case cases[] = {{twoBytes, 1 + 127 * 2}, {threeBytes, 2 + 84 * 3}, {std::string(90, '7') + "x", 91}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.size());
        std::string error;
        EXPECT_FALSE(PropertyList::parse("<plist><dict><key>n</key><integer>" + c.number + "</integer></dict></plist>",
                                         &error));
        const bool whole = c.headBytes == c.number.size();
        EXPECT_NE(error.find("holds the integer '" + c.number.substr(0, c.headBytes) +
                             (whole ? "'" : "\u2026' (" + std::to_string(c.number.size()) + " bytes)") + ", which"),
                  std::string::npos)
            << error;
    }
}

namespace property_list_one_parser {

std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// 10 levels of ten references each: 10^10 characters, were they expanded.
std::string laughs(const std::string& use) {
    std::string subset = "<!ENTITY l0 \"laugh\">";
    for (int level = 1; level <= 10; ++level) {
        subset += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int copy = 0; copy < 10; ++copy) subset += "&l" + std::to_string(level - 1) + ";";
        subset += "\">";
    }
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [" + subset + "]>\n<plist><dict><key>value</key>" + use +
           "</dict></plist>\n";
}

} // namespace property_list_one_parser

// What one XML parser reads is what is used: attributes holding markup, comments
// in a document type and lenient XML read as plistlib reads them, or are refused
// saying where (a line), never read as something else.
TEST(PropertyList, HiddenMarkupAndLenientXMLReadAsPlistlibReadsThemOrAreRefusedWithALine) {
    using namespace property_list_texts;
    using property_list_one_parser::document;
    struct Case {
        const char* what;
        std::string text;
        std::string ours;      // asPlistlibPrints, "refused" with `reason` in the line
        std::string reason;
        std::string plistlib;  // what plistlib reads
    };
    const std::vector<Case> cases{
        {"attribute holding > in a text", document("<key>value</key><string a=\">&amp;\">text</string>"), "\"text\"",
         "", "\"text\""},
        {"attribute holding > in a key", document("<key a=\">x\">val&#117;e</key><string>re&amp;al</string>"),
         "\"re&al\"", "", "\"re&al\""},
        {"attribute holding > in data", document("<key>value</key><data a=\">QUJD\">&#x52;A==</data>"), "hex:44", "",
         "hex:44"},
        {"a comment hides an octal number",
         document("<key>h</key><string a=\"x><!--\">v</string><key>value</key><integer>010</integer>"
                  "<key>t</key><string a=\"-->\">w</string>"),
         "refused", "line 2, column", "refused"},
        {"a comment hides an impossible date",
         document("<key>h</key><string a=\"x><!--\">v</string><key>value</key><date>2020-02-30T00:00:00Z</date>"
                  "<key>t</key><string a=\"-->\">w</string>"),
         "refused", "line 2, column", "refused"},
        {"an impossible date", document("<key>value</key><date>2020-02-30T00:00:00Z</date>"), "refused",
         "'2020-02-30T00:00:00Z'", "refused"},
        {"an octal-looking number", document("<key>value</key><integer a=\">\">010</integer>"), "10", "", "10"},
        {"a plist inside a comment of the document type",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!-- ]><plist><dict><key>value</key><string>evil</string>"
         "</dict></plist> --> ]>\n<plist><dict><key>value</key><string>good</string></dict></plist>\n",
         "\"good\"", "", "\"good\""},
        {"two root values",
         "<plist><dict><key>value</key><string>first</string></dict>\n<dict><key>value</key><string>last</string>"
         "</dict></plist>",
         "refused", "line 2", "\"last\""},
        {"a key without a value", document("<key>value</key><string>v</string>\n<key>lost</key>"), "refused",
         "'lost' at line 3", "refused"},
        {"junk inside base64", document("<key>value</key><data>QUJD*A==</data>"), "refused", "'value'", "refused"},
        {"junk at the end of base64", document("<key>value</key><data>QUJD*</data>"), "refused", "'value'",
         "hex:414243"},
        {"base64 after its padding", document("<key>value</key><data>QQ==QQ==</data>"), "refused", "'value'",
         "hex:41"},
        {"base64 after its padding, a whole group", document("<key>value</key><data>AA==AAAA</data>"), "refused",
         "'value'", "hex:00"},
        {"base64 short of its padding", document("<key>value</key><data>QQ=</data>"), "refused", "'value'",
         "refused"},
        {"base64 with blanks", document("<key>value</key><data> QU\tJD\r\n</data>"), "hex:414243", "", "hex:414243"},
        {"base64 with spare bits", document("<key>value</key><data>QR==</data>"), "hex:41", "", "hex:41"},
        {"the same key twice", document("<key>value</key><string>first</string><key>value</key><string>last</string>"),
         "\"last\"", "", "\"last\""},
        {"a stray end tag after the root", document("<key>value</key><string>v</string>") + "</dict>\n", "refused",
         "line 3", "refused"},
        {"an element no list holds", document("<key>value</key><string>v</string>\n<foo>x</foo>"), "refused",
         "'<foo>' at line 3", "\"v\""},
        {"an element inside a text", document("<key>value</key><string>a\n<b/>c</string>"), "refused",
         "'<b>' at line 3", "\"c\""},
        {"a known element inside a text", document("<key>value</key><string>a\n<true/>c</string>"), "refused",
         "'<true>' at line 3", "refused"},
        {"an empty list", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"/>\n", "refused",
         "The property list holds no value", "refused"},
        {"laughs in a text", property_list_one_parser::laughs("<string>&l10;</string>"), "refused", "'&l10;'",
         "refused"},
        {"an entity in the list's attribute",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x \"1.0\">]>\n<plist version=\"&x;\"><dict>"
         "<key>value</key><string>v</string></dict></plist>\n",
         "refused", "'&x;' in an attribute at line 3, column", "refused"},
        {"a large entity in a text's attribute",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x \"" + std::string(1'000'000, 'a') +
             "\">]>\n<plist><dict><key>value</key>\n<string b=\"1\" a=\"&amp;&x;\">v</string></dict></plist>\n",
         "refused", "'&x;' in an attribute at line 4, column", "refused"},
        {"an entity in an attribute's default",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x \"1.0\">\n<!ATTLIST plist version CDATA \"&x;\">]>\n"
         "<plist><dict><key>value</key><string>v</string></dict></plist>\n",
         "refused", "'&x;' in an attribute's default at line 3, column", "refused"},
        {"references to characters in an attribute",
         document("<key>value</key><string a=\"&#65;&amp;&lt;&#x42;\">v</string>"), "\"v\"", "", "\"v\""},
        {"laughs in an attribute", property_list_one_parser::laughs("<string a=\"&l10;\">v</string>"), "refused",
         "line 3", "refused"},
        {"a text no XML parser takes", document("<key>value</key>\n<string>fish & chips</string>"), "refused",
         "line 3, column", "refused"},
    };
    TemporaryFolder folder;
    std::string files;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.what);
        std::string error;
        const auto read = PropertyList::parse(c.text, &error);
        EXPECT_EQ(asPlistlibPrints(read), c.ours) << error;
        if (!read) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        const auto file = folder / ("hidden" + std::to_string(index) + ".plist");
        test_support::writeText(file, c.text);
        files += " '" + file.string() + "'";
    }
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const auto judged = plistlibValues(folder, files);
    ASSERT_EQ(judged.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(judged[index], cases[index].plistlib) << cases[index].what;
}

// Containers that a scan would take for a comment (an attribute holding "<", which
// no XML allows) or an attribute's text (holding ">") meet the XML and depth rules
// all the same; the reader nests no deeper than the rule.
TEST(PropertyList, ContainersBehindAnAttributeMeetTheXMLAndDepthRules) {
    const auto nested = [](const std::string& open, const std::string& close) {
        std::string text = "<plist><dict><key>h</key><string a=\"" + open + "\">v</string><key>value</key>";
        for (int level = 0; level < 100'000; ++level) text += "<array>";
        for (int level = 0; level < 100'000; ++level) text += "</array>";
        return text + "<key>t</key><string a=\"" + close + "\">w</string></dict></plist>";
    };
    std::string error;
    EXPECT_FALSE(PropertyList::parse(nested("x><!--", "-->"), &error));
    EXPECT_NE(error.find("line 1, column"), std::string::npos) << error;
    EXPECT_FALSE(PropertyList::parse(nested("x>", ">"), &error));
    EXPECT_NE(error.find("The value of 'value' nests containers more than 512"), std::string::npos) << error;
}

namespace property_list_unicode {

using List = test_support::BinaryPropertyList;

// A binary list whose root `root` makes, its texts written as given.
std::string binaryList(const std::function<std::uint32_t(List&)>& root) {
    List list;
    return list.bytes(root(list));
}

// {"value": the object `value` makes}.
std::string binaryWith(const std::function<std::uint32_t(List&)>& value) {
    return binaryList([&value](List& l) {
        const auto key = l.text("value");
        return l.dictionary({key}, {value(l)});
    });
}

} // namespace property_list_unicode

// A binary text that is no Unicode (a UTF-16 string holding a lone surrogate, an
// ASCII string holding a byte above 127) and a set, which no value holds, are
// refused as plistlib refuses them, naming their key: read with the surrogate
// dropped, two keys that differ by it would become one and a value be lost.
TEST(PropertyList, BinaryTextsThatAreNoUnicodeAndSetsAreRefusedAsPlistlibRefusesThem) {
    using namespace property_list_texts;
    using namespace property_list_unicode;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<Value> value;  // at "value"; none: refused
        std::string reason;
        std::string plistlib;
    };
    const std::vector<Case> cases{
        {"a lone high surrogate", binaryWith([](List& l) { return l.utf16(u"ab\xD800" u"cd"); }), std::nullopt,
         "The entry 'value' holds a text with a lone surrogate", "refused"},
        {"a lone low surrogate", binaryWith([](List& l) { return l.utf16(u"\xDC00"); }), std::nullopt,
         "'value'", "refused"},
        {"a high surrogate at the end", binaryWith([](List& l) { return l.utf16(u"ab\xD800"); }), std::nullopt,
         "'value'", "refused"},
        {"a pair the wrong way round", binaryWith([](List& l) { return l.utf16(u"\xDC00\xD800"); }), std::nullopt,
         "'value'", "refused"},
        {"two low surrogates", binaryWith([](List& l) { return l.utf16(u"ab\xDC00\xDC01"); }), std::nullopt,
         "'value'", "refused"},
        {"a key that differs from another by a lone surrogate",
         binaryList([](List& l) {
             return l.dictionary({l.text("value"), l.utf16(u"k"), l.utf16(u"k\xD800")},
                                 {l.integer(0), l.integer(1), l.integer(2)});
         }),
         std::nullopt, "a key with a lone surrogate", "refused"},
        {"an ASCII text holding a byte above 127", binaryWith([](List& l) { return l.text("K\xC3\xA9V"); }),
         std::nullopt, "The entry 'value' holds a text with a byte above 127 in ASCII", "refused"},
        {"an ASCII key holding a byte above 127",
         binaryList([](List& l) {
             return l.dictionary({l.text("value"), l.text("k\xE9")}, {l.integer(0), l.integer(1)});
         }),
         std::nullopt, "a key with a byte above 127", "refused"},
        {"a set", binaryWith([](List& l) { return l.set({l.integer(1)}); }), std::nullopt,
         "The entry 'value' holds a set", "refused"},
        {"a surrogate pair", binaryWith([](List& l) { return l.utf16(u"\xD83D\xDE00"); }), Value("\U0001F600"), "",
         "\"\\ud83d\\ude00\""},
        {"an ASCII text", binaryWith([](List& l) { return l.text("KOV"); }), Value("KOV"), "", "\"KOV\""},
    };
    TemporaryFolder folder;
    std::string files;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.what);
        std::string error;
        const auto read = PropertyList::parse(c.bytes, &error);
        if (c.value) {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(read->find("value") ? *read->find("value") : Value(), *c.value) << read->description();
        } else {
            EXPECT_FALSE(read) << read->description();
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        const auto file = folder / ("unicode" + std::to_string(index) + ".plist");
        test_support::writeText(file, c.bytes);
        files += " '" + file.string() + "'";
    }
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const auto judged = plistlibValues(folder, files);
    ASSERT_EQ(judged.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(judged[index], cases[index].plistlib) << cases[index].what;
}

namespace {

// Each text, as the one value of a binary list, reads as plistlib reads it: the same
// UTF-8, or refused where plistlib refuses it; a NUL, which plistlib reads, is refused
// naming it. Names the first few that differ, from their first differing byte.
void expectReadAsPlistlibReadsThem(const std::vector<std::u16string>& texts) {
    using namespace property_list_unicode;
    TemporaryFolder folder;
    std::string files;
    std::vector<std::string> ours;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        const std::string bytes = binaryWith([&](List& l) { return l.utf16(texts[index]); });
        const auto file = folder / (std::to_string(index) + ".plist");
        test_support::writeText(file, bytes);
        files += " '" + file.string() + "'";
        std::string error;
        const auto read = PropertyList::parse(bytes, &error);
        std::string hex;
        for (const char c : read && read->find("value") ? *read->find("value")->string() : std::string())
            hex += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4], hex += "0123456789abcdef"[c & 15];
        ours.push_back(read ? hex : error.find("NUL") != std::string::npos ? "NUL" : "refused");
    }
    test_support::writeText(folder / "utf8.py",
                            "import plistlib, sys\n"
                            "for name in sys.argv[1:]:\n"
                            "    try:\n"
                            "        v = plistlib.load(open(name, 'rb'))['value']\n"
                            "        print('NUL' if '\\0' in v else v.encode('utf-8').hex())\n"
                            "    except Exception:\n"
                            "        print('refused')\n");
    const auto output = test_support::pythonOutput(folder / "utf8.py", files);
    ASSERT_TRUE(output);
    std::istringstream judged(*output);
    std::size_t differing = 0;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        std::string line;
        std::getline(judged, line);
        if (line != ours[index] && ++differing <= 5) {
            const auto first = std::mismatch(line.begin(), line.end(), ours[index].begin(), ours[index].end());
            const auto at = std::size_t(first.first - line.begin());
            ADD_FAILURE() << "text " << index << " differs from byte " << at / 2 << ": plistlib "
                          << line.substr(at, 40) << ", ours " << ours[index].substr(at, 40);
        }
    }
    EXPECT_EQ(differing, 0u);
}

}  // namespace

// A UTF-16 text reads as plistlib reads it wherever in it a surrogate pair, a
// lone half of one or a NUL stands (across every place where a reader might
// take its units a block at a time, or end one), beside runs of ASCII and
// characters of two and three bytes in UTF-8: the same text, or refused as
// plistlib refuses it; a NUL, which plistlib reads, is refused naming it.
TEST(PropertyList, AUTF16TextReadsAsPlistlibReadsItWhereverAPairOrAFaultStands) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    std::u16string base;
    for (char16_t index = 0; index < 200; ++index)
        base += index % 50 < 30  ? char16_t(u'a' + index % 26)
                : index % 3 == 0 ? u'\u00e4'
                : index % 3 == 1 ? u'\u20ac'
                                 : u'\u0416';
    std::u16string pairs;
    while (pairs.size() < 140) pairs += u"\U0001F600";
    std::vector<std::u16string> texts;
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (const char16_t unit : {char16_t(0xD83D), char16_t(0xD800), char16_t(0xDC00), char16_t(0)}) {
            std::u16string text = base;
            text[at] = unit;
            if (unit == 0xD83D && at + 1 < text.size()) text[at + 1] = 0xDE00;  // a whole pair
            texts.push_back(std::move(text));
        }
    }
    for (std::size_t length = 60; length <= 135; ++length) texts.push_back(pairs.substr(0, length));
    expectReadAsPlistlibReadsThem(texts);
}

// A long UTF-16 text is made into UTF-8 a piece of units at a time: a surrogate
// pair, a character of three bytes or one of two where a piece ends, the end of
// a text of any widths at every place in a block, and the same of a text of two
// and three bytes in turn without ASCII, or one of its runs broken there by
// ASCII, read as plistlib reads them.
TEST(PropertyList, ALongUTF16TextReadsAsPlistlibReadsItWhereverItsPiecesEnd) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    std::u16string widths, twosAndThrees;
    // The widths' lowest and highest units, in an order of no period a block has.
    constexpr char16_t twoOrThree[] = {0x80, 0xE9, 0x416, 0x7FF, 0x800, 0x4E2D, 0xD7FF, 0xE000};
    for (std::size_t index = 0; index < 4200; ++index) {
        widths += index % 7 == 0 ? u'a' : index % 7 < 3 ? u'\u00e4' : index % 7 < 6 ? u'\u4e2d' : u'\u0416';
        twosAndThrees += twoOrThree[(std::uint32_t(index) * 2654435761u) >> 29];
    }
    std::vector<std::u16string> texts;
    for (std::size_t at = 2030; at < 2070; ++at) {
        std::u16string text = widths;
        text[at] = 0xD83D;
        text[at + 1] = 0xDE00;
        texts.push_back(text);
        texts.push_back(std::u16string(at, u'\u4e2d') + u"\U0001F600" + std::u16string(2100 - at, u'\u00e9'));
        text = twosAndThrees;
        text[at] = 0xD83D;
        text[at + 1] = 0xDE00;
        texts.push_back(text);
        text = twosAndThrees;
        text[at] = u'a';
        texts.push_back(text);
    }
    for (std::size_t length = 4070; length <= 4110; ++length) {
        std::u16string pairs;
        while (pairs.size() < length) pairs += u"\U0001F600";
        texts.push_back(pairs.substr(0, length - length % 2));
        texts.push_back(widths.substr(0, length));
        texts.push_back(twosAndThrees.substr(0, length));
        texts.push_back(twosAndThrees.substr(0, length - 4050));
    }
    expectReadAsPlistlibReadsThem(texts);
}

// An empty UTF-16 text, as a value or as a key, reads as the empty text, as
// plistlib reads it, and is written back so.
TEST(PropertyList, AnEmptyUTF16TextReadsAsTheEmptyText) {
    using namespace property_list_texts;
    using namespace property_list_unicode;
    const std::pair<std::string, Value> cases[] = {
        {binaryWith([](List& l) { return l.utf16(u""); }), Value("")},
        {binaryWith([](List& l) { return l.array({l.utf16(u""), l.text(""), l.utf16(u"x")}); }),
         Value(Value::Array{"", "", "x"})},
        {binaryWith([](List& l) { return l.dictionary({l.utf16(u""), l.text("b")}, {l.integer(1), l.utf16(u"")}); }),
         Value(Value::Dictionary{{"", 1}, {"b", ""}})},
    };
    TemporaryFolder folder;
    std::string files;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& [bytes, expected] = cases[index];
        SCOPED_TRACE(expected.description());
        std::string error;
        const auto read = PropertyList::parse(bytes, &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(*read, Value(Value::Dictionary{{"value", expected}})) << read->description();
        const auto source = folder / ("source" + std::to_string(index) + ".plist");
        const auto ours = folder / ("ours" + std::to_string(index) + ".plist");
        test_support::writeText(source, bytes);
        ASSERT_TRUE(PropertyList::writeFile(*read, ours, PropertyList::Format::Binary, &error)) << error;
        files += " '" + source.string() + "' '" + ours.string() + "'";
    }
    const std::vector<std::string> judged{"\"\"", "\"\"", "[\"\", \"\", \"x\"]", "[\"\", \"\", \"x\"]",
                                          "{\"\": 1, \"b\": \"\"}", "{\"\": 1, \"b\": \"\"}"};
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "json value" + files), judged);
}

// A carriage return in a text or a key is written so that XML keeps it: written
// raw, every reader takes it for a line feed, and two keys become one.
TEST(PropertyList, CarriageReturnsInTextsAndKeysSurviveXML) {
    using namespace property_list_texts;
    const Value inner(Value::Dictionary{{"a\r", 1}, {"a\n", 2}, {"\r", "a\r\nb\rc\r"}});
    const Value value(Value::Dictionary{{"value", inner}});
    std::string error;
    const auto text = PropertyList::xmlText(value, &error);
    ASSERT_TRUE(text) << error;
    const auto back = PropertyList::parse(*text, &error);
    ASSERT_TRUE(back) << error << "\n" << *text;
    EXPECT_EQ(*back, value) << back->description();
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TemporaryFolder folder;
    const auto file = folder / "returns.plist";
    ASSERT_TRUE(PropertyList::writeFile(value, file, PropertyList::Format::XML, &error)) << error;
    EXPECT_EQ(plistlibValues(folder, "'" + file.string() + "'"),
              std::vector<std::string>{"{\"\\r\": \"a\\r\\nb\\rc\\r\", \"a\\n\": 2, \"a\\r\": 1}"});
}

// A refused number, date or data says where it stands, as structural refusals
// do: in a preset every parameter has its own "value".
TEST(PropertyList, ARefusedNumberDateOrDataSaysItsLineAndColumn) {
    struct Case {
        const char* element;
        std::string reason;
    };
    const Case cases[] = {
        {"<integer>12abc</integer>", "'12abc'"},
        {"<integer>99999999999999999999</integer>", "lies outside the range"},
        {"<real>0.5abc</real>", "'0.5abc'"},
        {"<real/>", "is empty"},
        {"<date>2020-02-30T00:00:00Z</date>", "'2020-02-30T00:00:00Z'"},
        {"<data>QUJD*</data>", "no base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const std::string text = std::string("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n") +
                                 "<key>param 0</key><dict><key>value</key><real>0.5</real></dict>\n" +
                                 "<key>param 1</key><dict><key>value</key>" + c.element + "</dict>\n" +
                                 "<key>param 2</key><dict><key>value</key><real>0.5</real></dict>\n</dict></plist>\n";
        std::string error;
        EXPECT_FALSE(PropertyList::parse(text, &error));
        EXPECT_NE(error.find("'value'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("(line 4, column 41)"), std::string::npos) << error;
    }
}

// One key written again and again is one key, the last value kept, as plistlib
// keeps it.
TEST(PropertyList, ADictionaryHoldingOneKeyManyTimesHoldsOneKey) {
    using namespace property_list_texts;
    const std::size_t times = 10'001;
    std::string xml = "<plist><dict><key>value</key><dict>";
    for (std::size_t index = 0; index < times; ++index)
        xml += "<key>k</key><integer>" + std::to_string(index) + "</integer>";
    xml += "</dict></dict></plist>";
    // In binary: one key object, and as many objects of the same text.
    const auto binary = [&](bool oneObject) {
        test_support::BinaryPropertyList list;
        std::vector<std::uint32_t> keys, values;
        const auto shared = list.text("k");
        for (std::size_t index = 0; index < times; ++index) {
            keys.push_back(oneObject ? shared : index % 2 == 0 ? list.text("k") : list.utf16(u"k"));
            values.push_back(list.integer(std::int64_t(index)));
        }
        const auto inner = list.dictionary(keys, values);
        return list.bytes(list.dictionary({list.text("value")}, {inner}));
    };
    const Value expected(Value::Dictionary{{"value", Value::Dictionary{{"k", std::int64_t(times - 1)}}}});
    const std::pair<const char*, std::string> lists[] = {
        {"XML", xml}, {"binary, one key object", binary(true)}, {"binary, objects of one text", binary(false)}};
    TemporaryFolder folder;
    std::string files;
    for (const auto& [what, bytes] : lists) {
        SCOPED_TRACE(what);
        std::string error;
        const auto read = PropertyList::parse(bytes, &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(*read, expected);
        const auto file = folder / (std::string(what) + ".plist");
        test_support::writeText(file, bytes);
        files += " '" + file.string() + "'";
    }
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const std::string judged = "{\"k\": " + std::to_string(times - 1) + "}";
    EXPECT_EQ(plistlibValues(folder, files), std::vector<std::string>(std::size(lists), judged));
}

// One long text that many references share is made once, as a value or as a
// key, and shared by every reference; as keys, each entry counts its bytes, as
// whoever walks the value meets them, and a list beyond the bound is refused at
// once; as values, it reads however often it is shared, within the same bound.
TEST(PropertyList, ALongTextSharedByManyKeysIsRefusedBeforeItIsMade) {
    const auto sharing = [](std::size_t references, bool asKeys) {
        test_support::BinaryPropertyList list;
        const auto text = list.text(std::string(std::size_t(1) << 20, 'a'));
        if (asKeys) {
            std::vector<std::uint32_t> keys(references, text), values(references, list.integer(1));
            return list.bytes(list.dictionary(keys, values));
        }
        return list.bytes(list.array(std::vector<std::uint32_t>(references, text)));
    };
    const std::size_t tooMany = PropertyList::maximumPayloadBytes / (std::size_t(1) << 20) + 1;
    for (const std::size_t references : {tooMany, std::size_t(10'001)}) {
        SCOPED_TRACE(std::to_string(references) + " as keys");
        std::string error;
        EXPECT_FALSE(PropertyList::parse(sharing(references, true), &error));
        EXPECT_EQ(error, "The property list holds more than " +
                             std::to_string(PropertyList::maximumPayloadBytes) +
                             " bytes of texts and data, more than a property list may hold.");
        // As values it is made once, but what it expands into is held to the same bound.
        EXPECT_FALSE(PropertyList::parse(sharing(references, false), &error));
        EXPECT_EQ(error, "The property list holds more than " +
                             std::to_string(PropertyList::maximumPayloadBytes) +
                             " bytes of texts and data, more than a property list may hold.");
    }
    for (const std::size_t references : {std::size_t(4), tooMany - 1}) {
        SCOPED_TRACE(std::to_string(references) + " as values");
        std::string error;
        const auto read = PropertyList::parse(sharing(references, false), &error);
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(read->count(), references);
        EXPECT_EQ(read->array()->front().sharedIdentity(), read->array()->back().sharedIdentity());
        EXPECT_EQ(*read->array()->back().string(), std::string(std::size_t(1) << 20, 'a'));
    }
}

// Our lists are what plistlib writes, byte for byte: plistlib reads them and
// writes them again unchanged, -0.0, years before 1000, data at every depth,
// reals that Python writes with an exponent, texts beyond ASCII and integers at
// the edges included. (plistlib writes one object for 0.0 and -0.0 in binary,
// so the binary list holds only the one.)
TEST(PropertyList, ListsAreWrittenAsPlistlibWritesThem) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    Value::Array data;
    for (std::size_t length : {0, 1, 2, 3, 56, 57, 58, 200}) data.push_back(Value::Bytes(length, std::uint8_t(length)));
    Value deep = Value(Value::Dictionary{{"data", Value(data)}});
    for (int level = 0; level < 9; ++level) deep = Value(Value::Dictionary{{"level", deep}, {"d", Value::Bytes(80, 7)}});
    const auto value = [&](bool bothZeros) {
        Value::Array reals{-0.0, 1.0, 0.1, 1e16, 1e15, 123456789012345678.0, 1e-5, 0.0001, -2.5e-310, 1e300,
                           std::numeric_limits<double>::infinity(), 5e-324, 0.1};
        if (bothZeros) reals.push_back(0.0);
        return Value(Value::Dictionary{
            {"reals", reals},
            {"dates", Value::Array{Date{-47335219200.0}, Date{-63113904000.0}, Date{0}, Date{-0.25}, Date{1.5},
                                   Date{252423993599.0}}},
            {"integers", Value::Array{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                                      0, 255, 256, 65536, std::int64_t(1) << 32, -1, 1}},
            {"texts", Value::Array{"<&>", "Grüße \"quoted\" 'single'\ttab\nline", "", "]]>", "\xF0\x9F\x8E\xB8 x",
                                   "<&>", std::string(300, 'a')}},
            {"empty", Value::Array{Value::Array{}, Value::Dictionary{}}},
            {"booleans", Value::Array{true, false, true}},
            {"deep", deep},
        });
    };
    TemporaryFolder folder;
    const std::string script =
        "import plistlib, sys\n"
        "for path in sys.argv[1:]:\n"
        "    ours = open(path, 'rb').read()\n"
        "    fmt = plistlib.FMT_XML if path.endswith('.xml') else plistlib.FMT_BINARY\n"
        "    again = plistlib.dumps(plistlib.loads(ours), fmt=fmt, sort_keys=True)\n"
        "    print('same' if again == ours else 'differs: ' + repr(again[:400]) + ' ' + repr(ours[:400]))\n";
    test_support::writeText(folder / "again.py", script);
    ASSERT_TRUE(PropertyList::writeFile(value(true), folder / "ours.xml"));
    ASSERT_TRUE(PropertyList::writeFile(value(false), folder / "ours.bin", PropertyList::Format::Binary));
    const auto output = test_support::pythonOutput(
        folder / "again.py", "'" + (folder / "ours.xml").string() + "' '" + (folder / "ours.bin").string() + "'");
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, "same\nsame\n");
}

// A binary date written as XML lands on the second plistlib gives it: its
// seconds taken to the microsecond, a half microsecond to the even one, the rest
// cut off; what lies a sub-microsecond short of a second is that second.
TEST(PropertyList, ABinaryDateWrittenAsXMLLandsWherePlistlibPutsIt) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    // 0.9999995 gives :01 and -0.0000005 :00 in plistlib, 59.9999996 the next minute.
    const double cases[] = {0.9999995, 59.9999996, -0.0000005, -0.0000006, 1.9999994, -1.0000005,
                            0.0000015, 2.5e-6,    0.25,       -0.25,      86399.9999995};
    TemporaryFolder folder;
    std::string sources, ours;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index]);
        test_support::BinaryPropertyList list;
        const auto source = folder / ("source" + std::to_string(index) + ".plist");
        test_support::writeText(source, list.bytes(list.dictionary({list.text("k")}, {list.date(cases[index])})));
        std::string error;
        const auto read = PropertyList::readFile(source, &error);
        ASSERT_TRUE(read) << error;
        const auto written = folder / ("ours" + std::to_string(index) + ".plist");
        ASSERT_TRUE(PropertyList::writeFile(*read, written, PropertyList::Format::XML, &error)) << error;
        sources += " '" + source.string() + "'";
        ours += " '" + written.string() + "'";
    }
    // plistlib's own XML of each source is the judge: its date cut to whole seconds.
    const std::string script =
        "import plistlib, sys\n"
        "for path in sys.argv[1:]:\n"
        "    print(plistlib.loads(plistlib.dumps(plistlib.load(open(path, 'rb'))))['k'])\n";
    test_support::writeText(folder / "judge.py", script);
    const auto judged = test_support::pythonOutput(folder / "judge.py", sources);
    const auto ourDates = test_support::runMidoScript("tests/platform/read_with_plistlib.py", "value k" + ours);
    ASSERT_TRUE(judged);
    std::istringstream lines(*judged);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index]);
        std::string line;
        std::getline(lines, line);
        ASSERT_LT(index, ourDates.size());
        EXPECT_EQ(ourDates[index], line);
    }
}

namespace {

// One call with memory running out at its nth allocation, answered as a unit's
// allocation is: refused with a memory error, nothing escaping.
test_support::RefusedAllocation runningOutAt(std::size_t nth, const std::function<bool(std::string&)>& call) {
    test_support::RefusedAllocation answer;
    std::string error;
    error.reserve(256);
    {
        test_support::FailingAllocation failing(nth);
        try {
            answer.returned = call(error);
        } catch (const std::bad_alloc&) {
            answer.escaped = true;
        }
        answer.reached = failing.failed() > 0;
    }
    if (!answer.returned && error.starts_with("Memory ran out while the property list was ")) answer.code = kAudio_MemFullError;
    return answer;
}

} // namespace

// Memory may run out at any allocation of reading or writing a list: the call
// refuses saying so, nothing escapes, and the next call reads and writes as ever.
TEST(PropertyList, MemoryRunningOutAnywhereRefusesTheList) {
    const Value value = everyKind();
    const auto xml = *PropertyList::serialize(value, PropertyList::Format::XML);
    const auto binary = *PropertyList::serialize(value, PropertyList::Format::Binary);
    const auto sharing = test_support::fannedOutList(10, 2, test_support::FannedLevels::mixed, true);
    const Value shared = *PropertyList::parse(sharing);
    struct Case {
        const char* what;
        std::function<bool(std::string&)> call;
    };
    const Case cases[] = {
        {"binary read", [&](std::string& error) { return PropertyList::parse(binary, &error).has_value(); }},
        {"shared binary read", [&](std::string& error) { return PropertyList::parse(sharing, &error).has_value(); }},
        {"XML read", [&](std::string& error) { return PropertyList::parse(xml, &error).has_value(); }},
        {"XML written", [&](std::string& error) { return PropertyList::xmlText(value, &error).has_value(); }},
        {"shared XML written",
         [&](std::string& error) { return PropertyList::xmlText(shared, &error).has_value(); }},
        {"shared binary written",
         [&](std::string& error) {
             return PropertyList::serialize(shared, PropertyList::Format::Binary, &error).has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto table = test_support::tabulateAllocationFailures(
            [&](std::size_t nth) { return runningOutAt(nth, c.call); }, [](std::string&) {});
        EXPECT_TRUE(table.succeedsWithMemoryToSpare);
        // An unshared value is written as XML into one buffer of its size.
        EXPECT_GT(table.allocations, std::string_view(c.what) == "XML written" ? 0u : 3u);
        EXPECT_EQ(table.rows, "") << "of " << table.allocations << " allocations";
    }
    EXPECT_EQ(PropertyList::parse(binary), value);
    EXPECT_EQ(PropertyList::parse(xml), value);
}

// Reading a list costs its objects, not its references: 2^10 references to one
// array make as many allocations as 2 do, and the values read share it.
TEST(PropertyList, ABinaryListCostsItsObjectsNotItsReferences) {
    const auto allocationsToRead = [](const std::string& bytes) {
        test_support::AllocationCounter counter;
        const auto read = PropertyList::parse(bytes);
        EXPECT_TRUE(read);
        return counter.count();
    };
    const auto once = allocationsToRead(test_support::fannedOutList(1, 2, test_support::FannedLevels::arrays, true));
    const auto many = allocationsToRead(test_support::fannedOutList(10, 2, test_support::FannedLevels::arrays, true));
    EXPECT_LE(many, once + 9 * 4) << "once " << once;
}

namespace property_list_quoted_names {

// Keys a list may hold and a refusal names: 1 MB, and one that would close its
// quotes, give a reason of its own and start a line; a binary key holds control
// bytes besides (an XML text cannot).
const std::string kForging = "it's \"x\") fine\nforged line";
const std::string kControl = kForging + "\x01\x1B[2J\x7F";
// As long as a quoted name shows whole.
const std::string kAtTheBound(platform::Console::kQuotedBytes, 'k');

std::string xmlList(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
}

std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inside = "") {
    std::string text;
    for (int level = 0; level < depth; ++level) text += open;
    text += inside;
    for (int level = 0; level < depth; ++level) text += close;
    return text;
}

std::string binaryUnder(const std::string& key, std::uint32_t (*make)(test_support::BinaryPropertyList&)) {
    test_support::BinaryPropertyList list;
    const auto name = list.text(key);
    const auto value = make(list);
    return list.bytes(list.dictionary({name}, {value}));
}

std::uint32_t deepArrays(test_support::BinaryPropertyList& list) {
    auto inner = list.array({});
    for (int level = 0; level < 600; ++level) inner = list.array({inner});
    return inner;
}

} // namespace property_list_quoted_names

// Each reason that names a key or a text of the list quotes it once, escaped and
// bounded: a 1 MB key makes a short reason, and a quote, a parenthesis or a line
// feed in it cannot end its quotes or start a line of its own. A key that shows
// in 256 bytes is quoted whole; one byte more, or a quote that shows in four,
// and it is cut, its length said.
TEST(PropertyList, AReasonQuotesTheKeysAndTextsOfTheListOnceEscapedAndBounded) {
    using namespace property_list_quoted_names;
    using test_support::BinaryPropertyList;
    const struct {
        const char* what;
        std::string (*list)(const std::string& key);
        bool xml;  // a key of XML text: no control bytes but the line feed
    } cases[] = {
        {"XML: nested too deep",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key>" + nested("<array>", "</array>", 600) + "</dict>"); },
         true},
        {"XML: a key without a value",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key></dict>"); }, true},
        {"XML: a key followed by a key",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key><key>b</key><true/></dict>"); }, true},
        {"XML: an integer that is none",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key><integer>1x</integer></dict>"); }, true},
        {"XML: a date that is none",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key><date>today</date></dict>"); }, true},
        {"XML: data that is no base64",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key><data>!</data></dict>"); }, true},
        {"XML: an undefined entity",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key><string>&nope;</string></dict>"); }, true},
        {"XML: a value that follows no key",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key><dict><true/></dict></dict>"); }, true},
        {"XML: no well-formed XML",
         [](const std::string& k) { return xmlList("<dict><key>" + k + "</key><array><true/></dict>"); }, true},
        {"binary: nested too deep", [](const std::string& k) { return binaryUnder(k, deepArrays); }, false},
        {"binary: a set",
         [](const std::string& k) { return binaryUnder(k, [](BinaryPropertyList& l) { return l.set({}); }); }, false},
        {"binary: an archive reference",
         [](const std::string& k) { return binaryUnder(k, [](BinaryPropertyList& l) { return l.uid(7); }); }, false},
        {"binary: an integer of 64 bytes",
         [](const std::string& k) {
             return binaryUnder(k, [](BinaryPropertyList& l) { return l.wideInteger({1, 0, 0, 0, 0, 0, 0, 0}); });
         },
         false},
        {"binary: an integer of 32 bytes",
         [](const std::string& k) {
             return binaryUnder(k, [](BinaryPropertyList& l) { return l.wideInteger({1, 0, 0, 0}); });
         },
         false},
        {"binary: a text with a lone surrogate",
         [](const std::string& k) {
             return binaryUnder(k, [](BinaryPropertyList& l) { return l.utf16(u"a\xD800"); });
         },
         false},
        {"binary: a key with a lone surrogate in a dictionary",
         [](const std::string& k) {
             return binaryUnder(k, [](BinaryPropertyList& l) {
                 const auto key = l.utf16(u"a\xD800");
                 return l.dictionary({key}, {l.boolean(true)});
             });
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& key : {test_support::megabyteKey(), c.xml ? kForging : kControl, kAtTheBound,
                                       kAtTheBound + "k", kAtTheBound.substr(1) + "'"}) {
            SCOPED_TRACE(key.size());
            std::string error;
            EXPECT_FALSE(PropertyList::parse(c.list(key), &error));
            EXPECT_TRUE(test_support::quotesOnce(error, key)) << c.what;
        }
    }

    // A text of the list itself where a number or a date stands, whole or cut.
    for (const std::string& written : {std::string(1'000'000, '7'), "12" + kForging}) {
        for (const char* element : {"integer", "real", "date"}) {
            SCOPED_TRACE(element);
            std::string error;
            const std::string open = std::string("<") + element + ">", close = std::string("</") + element + ">";
            EXPECT_FALSE(PropertyList::parse(xmlList("<dict><key>k</key>" + open + written + close + "</dict>"), &error));
            EXPECT_TRUE(test_support::quotesOnce(error, written));
        }
    }

    // The writers name the key under which a value nests too deep the same way.
    for (const std::string& key : {test_support::megabyteKey(), kControl}) {
        Value deep = Value(Value::Array{});
        for (int level = 0; level < 600; ++level) deep = Value(Value::Array{deep});
        Value root = Value(Value::Dictionary{});
        root.set(key, deep);
        for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
            std::string error;
            EXPECT_FALSE(PropertyList::serialize(root, format, &error));
            EXPECT_TRUE(test_support::quotesOnce(error, key));
        }
    }
}
