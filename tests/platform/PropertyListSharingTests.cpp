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

} // namespace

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
        EXPECT_TRUE(error.starts_with("The binary property list of " + std::to_string(c.bytes.size()) +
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
