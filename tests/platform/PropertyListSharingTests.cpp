// A binary list may refer to one object many times: a file of a hundred bytes
// can stand for millions of values. Each object is read once and shared, but
// whoever walks the value meets every reference, so what a list may expand into
// is bounded by its own size: such a file is refused naming its size, the count
// and the bound, and lists that share objects within reason, or hold many values
// each once, read as plistlib reads them.
#include "platform/foundation/PropertyList.h"

#include "tests/support/BinaryPropertyList.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using platform::PropertyList;
using platform::Value;
using test_support::TemporaryFolder;

namespace {

using List = test_support::BinaryPropertyList;
using Levels = test_support::FannedLevels;
using test_support::fannedOutList;
using test_support::fannedOutText;

// {"value": an array of `count` integers, each its own object}.
std::string distinctIntegers(std::size_t count) {
    List list;
    std::vector<std::uint32_t> elements;
    for (std::size_t index = 0; index < count; ++index) elements.push_back(list.integer(std::int64_t(index * 7919)));
    return list.bytes(list.dictionary({list.text("value")}, {list.array(elements)}));
}

// As plistlib's json.dumps prints the kinds these lists hold.
std::string json(const Value& value) {
    if (const auto* array = value.array()) {
        std::string out = "[";
        for (const auto& element : *array) out += (out.size() > 1 ? ", " : "") + json(element);
        return out + "]";
    }
    if (const auto* dictionary = value.dictionary()) {
        std::string out = "{";
        for (const auto& [key, entry] : *dictionary) out += (out.size() > 1 ? ", \"" : "\"") + key + "\": " + json(entry);
        return out + "}";
    }
    if (const auto boolean = value.boolean()) return *boolean ? "true" : "false";
    if (const auto integer = value.integer()) return std::to_string(*integer);
    if (const auto* text = value.string()) return "\"" + *text + "\"";
    return "unexpected " + value.description();
}

// A list of `fileBytes` bytes whose root array expands into `values` values and
// `textBytes` bytes of text: it refers to a shared array of 1024 references to one
// Boolean, to the Boolean, and to a shared text of `textLength` letters (and one of
// a letter for a remainder); an unreferenced data object pads it to its size.
std::string shapedList(std::uint64_t values, std::uint64_t textBytes, std::uint64_t textLength,
                       std::uint64_t fileBytes) {
    const auto build = [&](std::uint64_t padding) {
        List list;
        const auto boolean = list.boolean(true);
        const auto shared = list.array(std::vector<std::uint32_t>(1024, boolean));
        const auto text = list.text(std::string(textLength, 't'));
        const auto letter = list.text("l");
        list.data(padding);
        std::vector<std::uint32_t> elements(textBytes / textLength, text);
        elements.insert(elements.end(), textBytes % textLength, letter);
        std::uint64_t left = values - 1 - elements.size();
        elements.insert(elements.end(), left / 1025, shared);
        elements.insert(elements.end(), left % 1025, boolean);
        return list.bytes(list.array(elements));
    };
    const std::size_t unpadded = build(15).size();
    return build(15 + fileBytes - unpadded);
}

} // namespace

// Each bound on what a list expands into holds exactly: a list at the bound
// reads, one a value or a byte over it is refused naming the bound and the count.
TEST(PropertyListSharing, EachExpansionBoundHoldsToTheValueAndTheByte) {
    constexpr std::uint64_t small = 100'000, large = 1 << 20;
    const std::uint64_t mostValuesSmall = PropertyList::mostValuesFor(small);
    const std::uint64_t mostBytesSmall = PropertyList::mostPayloadBytesFor(small);
    const std::uint64_t mostBytes = PropertyList::maximumPayloadBytes;
    const std::uint64_t bytesForMostBytes = (mostBytes - PropertyList::payloadAllowance) / 16;
    ASSERT_EQ(PropertyList::mostValuesFor(large), PropertyList::maximumObjects);
    ASSERT_EQ(PropertyList::mostPayloadBytesFor(bytesForMostBytes), mostBytes);
    const auto ofSize = [](std::uint64_t size, std::uint64_t count, const char* what, std::uint64_t most) {
        return "The property list of " + std::to_string(size) + " bytes expands into " + std::to_string(count) +
               " " + what + " through the objects it shares, more than the " + std::to_string(most) +
               " a list of its size may hold.";
    };
    struct Case {
        const char* what;
        std::uint64_t values, textBytes, textLength, fileBytes;
        std::string refusal;  // empty: read
    };
    const Case cases[] = {
        {"values of a small list, at", mostValuesSmall, 0, 1, small, ""},
        {"values of a small list, over", mostValuesSmall + 1, 0, 1, small,
         ofSize(small, mostValuesSmall + 1, "values", mostValuesSmall)},
        {"values of any list, at", PropertyList::maximumObjects, 0, 1, large, ""},
        {"values of any list, over", PropertyList::maximumObjects + 1, 0, 1, large,
         "The property list holds more than 4000000 values, more than a property list may hold."},
        {"text of a small list, at", 20'000, mostBytesSmall, 512, small, ""},
        {"text of a small list, over", 20'000, mostBytesSmall + 1, 512, small,
         ofSize(small, mostBytesSmall + 1, "bytes of texts and data", mostBytesSmall)},
        {"text of any list, at", 1'000, mostBytes, 1 << 20, bytesForMostBytes, ""},
        {"text of any list, over", 1'000, mostBytes + 1, 1 << 20, bytesForMostBytes,
         "The property list holds more than 268435456 bytes of texts and data, more than a property list may "
         "hold."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = shapedList(c.values, c.textBytes, c.textLength, c.fileBytes);
        ASSERT_EQ(bytes.size(), c.fileBytes);
        std::string error;
        const auto read = PropertyList::parse(bytes, &error);
        EXPECT_EQ(error, c.refusal);
        EXPECT_EQ(read.has_value(), c.refusal.empty());
    }
}

// The file that once took seconds and hundreds of megabytes (129 bytes, 3.9
// million values) and its siblings are refused, naming their size: intact, they
// are called no damaged list.
TEST(PropertyListSharing, AListExpandingFarBeyondItsSizeIsRefusedNamingItsSizeAndTheBound) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expands;  // what the refusal says it would expand into
    };
    const Case cases[] = {
        {"arrays referring to the next twice", fannedOutList(18, 2, Levels::arrays), "3932159 values"},
        {"dictionaries referring to the next twice", fannedOutList(17, 2, Levels::dictionaries), "2228221 values"},
        {"arrays and dictionaries in turn", fannedOutList(17, 2, Levels::mixed), "2053459 values"},
        {"arrays referring to the next three times", fannedOutList(11, 3, Levels::arrays), "2568631 values"},
        {"three wide levels", fannedOutList(3, 60, Levels::arrays), "3027661 values"},
        {"a text of 4000 letters fanned out 8192 times", fannedOutText(13, 4000), "32768005 bytes of texts"},
    };
    ASSERT_EQ(cases[0].bytes.size(), 129u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto read = PropertyList::parse(c.bytes, &error);
        EXPECT_FALSE(read);
        EXPECT_TRUE(error.starts_with("The property list of " + std::to_string(c.bytes.size()) +
                                      " bytes expands into " + c.expands))
            << error;
        EXPECT_NE(error.find(" through the objects it shares, more than the "), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with(" a list of its size may hold.")) << error;
        EXPECT_EQ(error.find("damaged"), std::string::npos) << error;
    }
}

// Sharing as writers share equal values, and many values each written once, read
// as plistlib reads them.
TEST(PropertyListSharing, SharedObjectsWithinReasonAndManyDistinctValuesReadAsPlistlibReadsThem) {
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t count;  // of the array or dictionary at "value"
    };
    const Case cases[] = {
        {"arrays referring to the next twice, 10 levels", fannedOutList(10, 2, Levels::arrays, true), 2},
        {"dictionaries referring to the next twice, 8 levels", fannedOutList(8, 2, Levels::dictionaries, true), 2},
        {"a text of 1000 letters fanned out 256 times", fannedOutText(8, 1000), 2},
        {"200000 distinct integers", distinctIntegers(200'000), 200'000},
    };
    TemporaryFolder folder;
    std::string files;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto read = PropertyList::parse(c.bytes, &error);
        ASSERT_TRUE(read) << error;
        ASSERT_NE(read->find("value"), nullptr);
        EXPECT_EQ(read->find("value")->count(), c.count);
        expected.push_back(json(*read->find("value")));
        const auto file = folder / (std::to_string(expected.size()) + ".plist");
        test_support::writeText(file, c.bytes);
        files += " '" + file.string() + "'";
    }
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const auto judged = test_support::runMidoScript("tests/platform/read_with_plistlib.py", "json value" + files);
    ASSERT_EQ(judged.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index)
        EXPECT_TRUE(judged[index] == expected[index]) << cases[index].what << ": " << judged[index].substr(0, 200);
}
