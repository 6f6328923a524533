// What a property list may expand into is bounded once, the same for XML and
// binary; what a binary list's trailer and markers claim is checked against the
// bytes that hold it before it is used, and costs only what the walk reaches.
#include "platform/foundation/PropertyList.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/BinaryPropertyList.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using platform::PropertyList;
using platform::Value;

namespace property_list_bounds {

using BoundsList = test_support::BinaryPropertyList;

// `levels` arrays, one inside the other, the innermost empty.
std::string nestedArraysXML(std::size_t levels) {
    std::string text = "<plist>";
    for (std::size_t level = 0; level < levels; ++level) text += "<array>";
    for (std::size_t level = 0; level < levels; ++level) text += "</array>";
    return text + "</plist>";
}
std::string nestedArraysBinary(std::size_t levels) {
    BoundsList list;
    std::uint32_t inner = list.array({});
    for (std::size_t level = 1; level < levels; ++level) inner = list.array({inner});
    return list.bytes(inner);
}

// An array of `elements` true values: "<true/>" written once, then copied
// onto itself, doubling, so that millions cost a few copies.
std::string manyTruesXML(std::size_t elements) {
    constexpr std::string_view start = "<plist><array>", element = "<true/>", end = "</array></plist>";
    std::string text(start.size() + element.size() * elements + end.size(), '\0');
    char* const trues = text.data() + start.size();
    const std::size_t size = element.size() * elements;
    start.copy(text.data(), start.size());
    if (elements > 0) element.copy(trues, element.size());
    for (std::size_t done = element.size(); done < size; done *= 2) std::memcpy(trues + done, trues, std::min(done, size - done));
    end.copy(trues + size, end.size());
    return text;
}
std::string manyTruesBinary(std::size_t elements) {
    BoundsList list(1, 1);
    return list.bytes(list.array(std::vector<std::uint32_t>(elements, list.boolean(true))));
}

// A dictionary of `keys` keys, "k0" to "k<keys - 1>", each holding its number.
std::string manyKeysXML(std::size_t keys) {
    std::string text = "<plist><dict>";
    for (std::size_t key = 0; key < keys; ++key)
        text += "<key>k" + std::to_string(key) + "</key><integer>" + std::to_string(key) + "</integer>";
    return text + "</dict></plist>";
}
std::string manyKeysBinary(std::size_t keys) {
    BoundsList list;
    std::vector<std::uint32_t> names, values;
    for (std::size_t key = 0; key < keys; ++key) {
        names.push_back(list.text("k" + std::to_string(key)));
        values.push_back(list.integer(std::int64_t(key)));
    }
    return list.bytes(list.dictionary(names, values));
}

// Replaces the trailer field `at` bytes into the 32-byte trailer (8 bytes: the
// object count at 8, the root at 16, the table's offset at 24).
void setTrailerField(std::string& bytes, std::size_t at, std::uint64_t value) {
    const std::size_t field = bytes.size() - 32 + at;
    for (std::size_t index = 0; index < 8; ++index) bytes[field + index] = char(value >> (8 * (7 - index)));
}

// Each bound at its limit and one over it, in both formats, with one reason.
TEST(PropertyListBounds, EachBoundHoldsAtItsLimitAndOneOverItTheSameInBothFormats) {
    const std::size_t deepest = PropertyList::maximumDepth;
    const std::size_t mostValues = PropertyList::maximumObjects;
    const std::string tooDeep =
        "The property list nests containers more than " + std::to_string(deepest) + " levels deep.";
    const std::string tooMany =
        "The property list holds more than " + std::to_string(mostValues) + " values, more than a property list may hold.";
    struct Case {
        const char* what;
        std::string (*xml)(std::size_t);
        std::string (*binary)(std::size_t);
        std::size_t size;
        std::string refusal;  // empty: read
    };
    const Case cases[] = {
        {"containers as deep as may be", nestedArraysXML, nestedArraysBinary, deepest, ""},
        {"one level deeper", nestedArraysXML, nestedArraysBinary, deepest + 1, tooDeep},
        // The array itself is one value.
        {"as many values as may be", manyTruesXML, manyTruesBinary, mostValues - 1, ""},
        {"one value more", manyTruesXML, manyTruesBinary, mostValues, tooMany},
        // How many keys one dictionary holds costs a linear read nothing: no bound.
        {"a dictionary of 100000 keys", manyKeysXML, manyKeysBinary, 100'000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(binary ? "binary" : "XML");
            std::string error;
            const auto read = PropertyList::parse((binary ? c.binary : c.xml)(c.size), &error);
            EXPECT_EQ(error, c.refusal);
            EXPECT_EQ(read.has_value(), c.refusal.empty());
        }
    }
}

// A table of millions of offsets, nearly all to one object: plistlib reads it,
// and so do we, making nothing for the objects the walk never reaches (no block
// of 8 bytes for each claimed object, let alone a value's record).
TEST(PropertyListBounds, ATableClaimingMillionsOfObjectsCostsWhatTheWalkReaches) {
    constexpr std::size_t claimed = 4'000'000;
    // {"value": true, or an array of objects 0, 255 and 127}: a Boolean at 8,
    // "value" at 9, the array at 15, the dictionary at 19; offsets and references
    // of one byte, every offset but those of objects 1 to 3 to the Boolean.
    const auto claiming = [&](bool array) {
        std::string bytes = std::string("bplist00\x09\x55value\xA3\x00", 17) + char(0xFF) + char(0x7F) + "\xD1\x01";
        bytes += array ? '\x02' : '\x00';
        const std::size_t table = bytes.size();
        bytes += std::string(claimed, '\x08');
        bytes[table + 1] = '\x09';
        bytes[table + 2] = '\x0F';
        bytes[table + 3] = '\x13';
        bytes += std::string(6, '\0') + "\x01\x01" + std::string(24, '\0');
        setTrailerField(bytes, 8, claimed);
        setTrailerField(bytes, 16, 3);
        setTrailerField(bytes, 24, table);
        return bytes;
    };
    test_support::TemporaryFolder folder;
    std::string files;
    for (const bool array : {false, true}) {
        SCOPED_TRACE(array ? "an array of three" : "a Boolean");
        const std::string bytes = claiming(array);
        std::string error;
        std::optional<Value> read;
        {
            test_support::FailingLargeAllocations noBlockOf(8 * claimed);
            read = PropertyList::parse(bytes, &error);
        }
        ASSERT_TRUE(read) << error;
        const Value value = array ? Value(Value::Array{true, true, true}) : Value(true);
        EXPECT_EQ(*read, Value(Value::Dictionary{{"value", value}}));
        const auto file = folder / (array ? "array.plist" : "boolean.plist");
        test_support::writeText(file, bytes);
        files += " '" + file.string() + "'";
    }
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "json value" + files),
              (std::vector<std::string>{"true", "[true, true, true]"}));
}

// The key a value lies under names it in a refusal, yet reading makes no copy of
// the key for each value or container beneath it: a megabyte key over many
// numbers, or over containers nested as deep as may be, is read in memory that
// follows the file's size (none of its copies would fit beside the others).
TEST(PropertyListBounds, ALongKeyIsNotCopiedForWhatLiesBeneathIt) {
    const std::string key(1'000'000, 'k');
    std::string numbers;
    for (int number = 0; number < 1000; ++number) numbers += "<integer>" + std::to_string(number) + "</integer>";
    std::string deepest;
    for (std::size_t level = 2; level < PropertyList::maximumDepth; ++level) deepest += "<array>";
    deepest += "<real>1.5</real>";
    for (std::size_t level = 2; level < PropertyList::maximumDepth; ++level) deepest += "</array>";
    const struct {
        const char* what;
        std::string beneath;
    } cases[] = {{"a thousand numbers", "<array>" + numbers + "</array>"},
                 {"containers as deep as may be", "<array>" + deepest + "</array>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string list = "<plist><dict><key>" + key + "</key>" + c.beneath + "</dict></plist>";
        std::string error;
        std::optional<Value> read;
        {
            // The key's text grows to its size once; a copy for each value beneath fails.
            test_support::FailingLargeAllocations copiesOfTheKey(key.size(), 4);
            read = PropertyList::parse(list, &error);
        }
        ASSERT_TRUE(read) << error.substr(0, 300);
        EXPECT_TRUE(read->find(key)) << c.what;
    }
}

// A root of `chains` arrays, each the top of `length` arrays one inside the
// other whose innermost holds the top of the chain before it: each reached once,
// but nesting `chains` * `length` deep through what they share.
std::string chainsThroughShared(std::size_t chains, std::size_t length) {
    BoundsList list(4, 4);
    std::vector<std::uint32_t> tops;
    for (std::size_t chain = 0; chain < chains; ++chain) {
        std::uint32_t top = chain == 0 ? list.array({}) : list.array({tops.back()});
        for (std::size_t level = 1; level < length; ++level) top = list.array({top});
        tops.push_back(top);
    }
    return list.bytes(list.array(tops));
}

// {"value": object}, built by `make` in a list of references and offsets of
// one byte; `patch` then changes the bytes of the list.
std::string valueList(std::uint32_t (*make)(BoundsList&), void (*patch)(std::string&) = nullptr) {
    BoundsList list(1, 1);
    const auto key = list.text("value");
    const auto value = make(list);
    std::string bytes = list.bytes(list.dictionary({key}, {value}));
    if (patch != nullptr) patch(bytes);
    return bytes;
}

// Each check of what a binary list claims, with a list that only it refuses:
// without the check the list reads, or is refused for another reason, or reads
// outside its bytes.
TEST(PropertyListBounds, EachClaimOfABinaryListIsCheckedAgainstItsBytes) {
    const std::string damaged = "The binary property list is damaged: ";
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;
    };
    const Case cases[] = {
        {"200 chains of 500 arrays, each ending in the chain before", chainsThroughShared(200, 500),
         "The property list nests containers more than 512 levels deep."},
        {"a trailer claiming one object more than its table holds",
         [] {
             BoundsList list(1, 1);
             std::string bytes = list.bytes(list.array({list.boolean(true)}));
             setTrailerField(bytes, 8, 3);
             return bytes;
         }(),
         damaged + "bad offset table."},
        {"a count in an integer of 16 bytes",
         valueList([](BoundsList& list) { return list.data(15); },
                   [](std::string& bytes) {
                       // The data's marker and count (4F 13 and 8 bytes) become 4F 14 and 16 bytes.
                       const auto at = bytes.find("\x4F\x13", 8, 2);
                       bytes.replace(at, 10, std::string("\x4F\x14", 2) + std::string(15, '\0') + '\x0F');
                       // The dictionary after it moves 8 bytes on.
                       const std::size_t table = bytes.size() - 32 - 3;
                       for (std::size_t object = 0; object < 3; ++object)
                           if (std::uint8_t(bytes[table + object]) > at) bytes[table + object] = char(bytes[table + object] + 8);
                       setTrailerField(bytes, 24, table);
                   }),
         damaged + "an object lies outside the data."},
        {"an array claiming three references where one is",
         [] {
             // The array is the last object: two more references would be the table's.
             BoundsList list(1, 1);
             std::string bytes = list.bytes(list.array({list.boolean(true)}));
             bytes[9] = '\xA3';
             return bytes;
         }(),
         damaged + "an object lies outside the data."},
        // One past the table lies the trailer, whose unused first bytes (left as
        // written) here name an object's offset.
        {"the root one past the table",
         [] {
             BoundsList list(1, 1);
             std::string bytes = list.bytes(list.boolean(true));
             setTrailerField(bytes, 16, 1);
             bytes[bytes.size() - 32] = '\x08';
             return bytes;
         }(),
         damaged + "bad object count."},
        {"a reference one past the table",
         valueList([](BoundsList& list) { return list.array({3}); },
                   [](std::string& bytes) { bytes[bytes.size() - 32] = '\x08'; }),
         damaged + "an object reference is out of range."},
        {"an array holding itself", valueList([](BoundsList& list) { return list.array({1}); }),
         damaged + "object references form a cycle."},
        {"two arrays holding each other",
         valueList([](BoundsList& list) {
             list.array({2});
             return list.array({1});
         }),
         damaged + "object references form a cycle."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(PropertyList::parse(c.bytes, &error));
        EXPECT_EQ(error, c.refusal);
    }
}

// A key object referred to again is made again, as each entry holds its own
// key: a key of 1 MiB referred to 256 times makes as many bytes of text as a
// list may hold and reads; referred to once more, it is refused.
TEST(PropertyListBounds, AKeyReferredToAgainIsCountedAgain) {
    constexpr std::size_t length = 1 << 20;
    const std::size_t most = PropertyList::maximumPayloadBytes / length;
    for (const std::size_t references : {most, most + 1}) {
        SCOPED_TRACE(references);
        BoundsList list;
        const auto key = list.text(std::string(length, 'k'));
        const auto value = list.boolean(true);
        const std::string bytes = list.bytes(
            list.dictionary(std::vector<std::uint32_t>(references, key), std::vector<std::uint32_t>(references, value)));
        std::string error;
        const auto read = PropertyList::parse(bytes, &error);
        if (references == most) {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(*read, Value(Value::Dictionary{{std::string(length, 'k'), true}}));
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, "The property list holds more than " + std::to_string(PropertyList::maximumPayloadBytes) +
                                 " bytes of texts and data, more than a property list may hold.");
        }
    }
}

// A length of 15 or more follows the marker as an integer; a marker's own
// length is 0 to 14. Each kind read at 14, 15 and 16, and a short length written
// long, as other writers may write it.
TEST(PropertyListBounds, ALengthOfFifteenOrMoreFollowsTheMarker) {
    for (const std::size_t length : {14u, 15u, 16u}) {
        SCOPED_TRACE(length);
        BoundsList list;
        std::vector<std::uint32_t> elements, keys;
        for (std::size_t index = 0; index < length; ++index) {
            elements.push_back(list.integer(std::int64_t(index)));
            keys.push_back(list.text("k" + std::to_string(index + 10)));
        }
        const std::string text(length, 't');
        const std::u16string units(length, u'\u00e9');
        const auto root = list.array({list.text(text), list.utf16(units), list.data(length), list.array(elements),
                                      list.dictionary(keys, elements)});
        std::string error;
        const auto read = PropertyList::parse(list.bytes(root), &error);
        ASSERT_TRUE(read) << error;
        Value::Array integers;
        Value::Dictionary entries;
        for (std::size_t index = 0; index < length; ++index) {
            integers.emplace_back(std::int64_t(index));
            entries.emplace("k" + std::to_string(index + 10), std::int64_t(index));
        }
        std::string accented;
        for (std::size_t index = 0; index < length; ++index) accented += "\xC3\xA9";
        EXPECT_EQ(*read, Value(Value::Array{text, accented, Value::Bytes(length, 0x5A), integers, entries}));
    }
    // "abc" with its length after the marker.
    BoundsList list;
    list.text("abc");
    std::string bytes = list.bytes(0);
    bytes.replace(8, 1, std::string("\x5F\x10\x03", 3));
    setTrailerField(bytes, 24, bytes.size() - 32 - 8);
    const auto read = PropertyList::parse(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Value("abc"));
}

} // namespace property_list_bounds
