/*
 * Checks PersistentAppData over its three storages: defaults is the process's own domain, shared
 * is a separate suite, and combined reads the own domain first and then the suite but writes only
 * to the own domain. Tests write through a store and read back through it, through another store,
 * from the property-list files in a temporary Preferences folder, or from the console. The
 * standard defaults are shared by the whole process, so the fixture resets them around each test,
 * and a test that needs its values read from the files again resets them itself.
 */
#include "shared/Common/PersistentAppData.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyList.h"

#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using platform::CGRect;
using platform::ScopedConsoleCapture;
using platform::URL;
using platform::UserDefaults;
using platform::Value;
using Storage = PersistentAppData::Storage;

class PersistentAppDataTest : public testing::Test {
protected:
    // Members are built before SetUp and destroyed after TearDown, so both resets happen while the
    // temporary folders are in place.
    void SetUp() override { UserDefaults::resetStandardUserDefaults(); }
    void TearDown() override { UserDefaults::resetStandardUserDefaults(); }

    // Declared before store_, so that the folders are set up before the store is built and outlive
    // it.
    test_support::StandardFoldersInTemporaryFolder folders_;
    PersistentAppData store_;
};

TEST_F(PersistentAppDataTest, StorageFromRawValues) {
    EXPECT_EQ(PersistentAppData::makeStorage(0), Storage::defaults);
    EXPECT_EQ(PersistentAppData::makeStorage(1), Storage::shared);
    EXPECT_EQ(PersistentAppData::makeStorage(2), Storage::combined);
    // The values just outside 0 to 2 have to give nothing, not fall back to one of the storages.
    EXPECT_EQ(PersistentAppData::makeStorage(3), std::nullopt);
    EXPECT_EQ(PersistentAppData::makeStorage(-1), std::nullopt);
}

TEST_F(PersistentAppDataTest, DefaultsAndCombinedShareTheOwnDomain) {
    store_.setString("written combined", "c", Storage::combined);
    store_.setString("written defaults", "d", Storage::defaults);
    EXPECT_EQ(store_.getString("written combined", Storage::defaults), "c");
    EXPECT_EQ(store_.getString("written defaults", Storage::combined), "d");
    // The combined write went to the own domain alone; a copy in the suite would show up here.
    EXPECT_EQ(store_.getString("written combined", Storage::shared), std::nullopt);
}

TEST_F(PersistentAppDataTest, SuiteKeysAreFoundThroughSharedAndCombinedOnly) {
    store_.setInteger("suite only", 5, Storage::shared);
    // The same key gets a different number in each domain, so the number read tells where it came
    // from: combined has to give 2, the own domain's.
    store_.setInteger("in both", 1, Storage::shared);
    store_.setInteger("in both", 2, Storage::defaults);

    EXPECT_EQ(store_.getInteger("suite only", Storage::shared), 5);
    EXPECT_EQ(store_.getInteger("suite only", Storage::combined), 5);
    EXPECT_EQ(store_.getInteger("in both", Storage::combined), 2);
    EXPECT_EQ(store_.getInteger("in both", Storage::shared), 1);
    // The combined view is the store's own: the standard defaults, here and for
    // everybody else in the process, still search only the own domain.
    EXPECT_EQ(store_.getInteger("suite only", Storage::defaults), 0);
    EXPECT_FALSE(UserDefaults::standard()->objectForKey("suite only"));
    EXPECT_EQ(PersistentAppData::sharedInstance().getInteger("suite only", Storage::defaults), 0);

    // Writing through combined never touches the suite.
    store_.setInteger("suite only", 9, Storage::combined);
    // The 9 went to the own domain, where combined now finds it first, while the suite keeps its 5
    // underneath.
    EXPECT_EQ(store_.getInteger("suite only", Storage::shared), 5);
    EXPECT_EQ(store_.getInteger("suite only", Storage::combined), 9);
}

TEST_F(PersistentAppDataTest, ValuesPersistInTheirDomainsFiles) {
    store_.setFloat("gain", 0.25f, Storage::shared);
    // No storage is named, and the value has to land in the own domain's file, as the second file
    // check shows.
    store_.setBool("on", true);
    const URL preferences = folders_.folder() / "Preferences";
    // 0.25 is exact both as a float and as a double, so the number in the file can be compared
    // without a tolerance.
    EXPECT_EQ(platform::PropertyList::readFile(preferences / "group.com.brenmoral.audio.plist"),
              Value(Value::Dictionary{{"gain", 0.25}}));
    EXPECT_EQ(platform::PropertyList::readFile(preferences / (UserDefaults::standardDomainName() + ".plist")),
              Value(Value::Dictionary{{"on", true}}));

    // The reset and a new store keep the reads below from being answered by what the first store
    // left in memory.
    UserDefaults::resetStandardUserDefaults();
    const PersistentAppData later;
    EXPECT_EQ(later.getFloat("gain", Storage::shared), 0.25f);
    EXPECT_TRUE(later.getBool("on"));
}

TEST_F(PersistentAppDataTest, MissingKeysGiveEmptyResults) {
    for (const auto storage : {Storage::defaults, Storage::shared, Storage::combined}) {
        EXPECT_EQ(store_.getString("missing", storage), std::nullopt);
        // A missing number reads as 0 and a missing flag as false, so these getters cannot tell a
        // missing key from a stored zero; the text, URL and object getters give nullopt instead.
        EXPECT_EQ(store_.getInteger("missing", storage), 0);
        EXPECT_EQ(store_.getFloat("missing", storage), 0.0f);
        EXPECT_FALSE(store_.getBool("missing", storage));
        EXPECT_EQ(store_.getUrl("missing", storage), std::nullopt);
        EXPECT_EQ(store_.getObject("missing", storage), std::nullopt);
    }
}

TEST_F(PersistentAppDataTest, NoValueRemovesTheKey) {
    store_.setURL("folder", URL("/tmp/presets"));
    EXPECT_EQ(store_.getUrl("folder"), URL("/tmp/presets"));
    store_.setURL("folder", std::nullopt);
    EXPECT_EQ(store_.getUrl("folder"), std::nullopt);

    store_.setObject("object", std::vector<std::string>{"a", "b"}, Storage::shared);
    EXPECT_EQ(store_.getObject("object", Storage::shared), Value(Value::Array{"a", "b"}));
    // An empty std::any does for an object what nullopt does for a URL: the key is removed, here
    // from the suite.
    store_.setObject("object", std::any(), Storage::shared);
    EXPECT_EQ(store_.getObject("object", Storage::shared), std::nullopt);
}

TEST_F(PersistentAppDataTest, SetObjectTakesPropertyListValuesAndRefusesOthers) {
    struct NotAPropertyListValue {
        int member;
    };
    // The value read back may differ in type from the one given: the URL comes back as its text
    // and the map's 2.0f as the double 2.0. The last value, 2 to the power 63, is one more than a
    // signed 64-bit integer can hold, and it is refused like the structs.
    const struct {
        const char* key;
        std::any value;
        // nullopt marks a value that has to be refused: nothing is stored and one error line is
        // printed.
        std::optional<Value> stored;
    } cases[] = {
        {"value", Value(Value::Dictionary{{"a", 1}}), Value(Value::Dictionary{{"a", 1}})},
        {"text", std::string("text"), Value("text")},
        {"literal", "literal", Value("literal")},
        {"int", 7, Value(7)},
        {"double", 0.5, Value(0.5)},
        {"bool", true, Value(true)},
        {"bytes", Value::Bytes{1, 2}, Value(Value::Bytes{1, 2})},
        {"path", URL("/tmp/x"), Value("/tmp/x")},
        {"float map", std::map<std::string, float>{{"w", 2.0f}}, Value(Value::Dictionary{{"w", 2.0}})},
        {"struct", NotAPropertyListValue{1}, std::nullopt},
        {"vector of structs", std::vector<NotAPropertyListValue>{{1}}, std::nullopt},
        {"too large", std::uint64_t{1} << 63, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.key);
        ScopedConsoleCapture capture;
        store_.setObject(test.key, test.value);
        // Each case has a key of its own, so a refused value finds its key missing and not
        // something an earlier case stored.
        EXPECT_EQ(store_.getObject(test.key), test.stored);
        if (test.stored) {
            EXPECT_TRUE(capture.output().empty()) << capture.output();
        } else {
            ASSERT_EQ(capture.lines().size(), 1u);
            EXPECT_TRUE(capture.lines()[0].starts_with("PersistentAppData::setObject() : ERROR: The value for key '" +
                                                       std::string(test.key) + "'"))
                << capture.lines()[0];
        }
    }
}

TEST_F(PersistentAppDataTest, FramesGoToDictionariesAndBack) {
    // A negative width is turned round: the left edge becomes 10 - 5 = 5 and the width 5, so the
    // same area is described.
    const auto dictionary = PersistentAppData::frameToDictionary(CGRect(10, 20, -5, 8));
    EXPECT_EQ(dictionary, (PersistentAppData::FrameDictionary{{"left", 5}, {"top", 20}, {"width", 5}, {"height", 8}}));

    store_.setObject("frame", dictionary);
    // This takes a key, not a dictionary, and needs no store object: it finds what store_ wrote to
    // the default storage.
    EXPECT_EQ(PersistentAppData::dictionaryToFrame("frame"), CGRect(5, 20, 5, 8));
    store_.setObject("width only", std::map<std::string, float>{{"width", 50}});
    // Entries that are missing are filled in: 0 for left and top, 100 for width and height.
    EXPECT_EQ(PersistentAppData::dictionaryToFrame("width only"), CGRect(0, 0, 50, 100));
    store_.setObject("fraction", std::map<std::string, double>{{"left", 0.1}});
    // The number passes through a float on its way, so 0.1 comes back as about 0.1000000015 and
    // would not equal the double 0.1.
    EXPECT_EQ(PersistentAppData::dictionaryToFrame("fraction"), CGRect(double(0.1f), 0, 100, 100));

    store_.setString("text", "not a frame");
    EXPECT_EQ(PersistentAppData::dictionaryToFrame("text"), std::nullopt);
    store_.setObject("mixed", std::map<std::string, Value>{{"left", Value(1)}, {"name", Value("x")}});
    // One entry that is not a number voids the whole frame, although left alone could have been
    // used.
    EXPECT_EQ(PersistentAppData::dictionaryToFrame("mixed"), std::nullopt);
    EXPECT_EQ(PersistentAppData::dictionaryToFrame("missing"), std::nullopt);
}

TEST_F(PersistentAppDataTest, DumpoutWritesEveryStoreDirectly) {
    store_.setInteger("own", 1);
    store_.setString("suite", "s", Storage::shared);
    ScopedConsoleCapture capture;
    // The combined section repeats both domains, the own one first, each followed by its own blank
    // line.
    store_.dumpout();
    // Written at once on the calling thread, not through the main queue.
    EXPECT_EQ(capture.output(),
              "PersistentAppData::dumpout() : UserDefaults.standard : \n"
              "\"own\" = 1 \n\n"
              "PersistentAppData::dumpout() : UserDefaults.shared : \n"
              "\"suite\" = \"s\" \n\n"
              "PersistentAppData::dumpout() : UserDefaults.combined : \n"
              "\"own\" = 1 \n\n"
              "\"suite\" = \"s\" \n\n");
}

// The stores' keys and texts come from the preferences files (a binary one holds
// any text): the dump quotes each once, escaped and bounded with its length
// said, one key to a line.
TEST_F(PersistentAppDataTest, DumpoutQuotesEveryKeyAndTextOnceEscapedAndBounded) {
    const auto names = test_support::hostileKeys();
    Value::Dictionary stored;
    for (std::size_t i = 0; i < names.size(); ++i) {
        stored[names[i]] = Value("text");
        // Each name is stored a second time as a text inside a dictionary, under a plain key,
        // because keys and nested texts both have to be quoted.
        stored["list " + std::to_string(i)] = Value(Value::Dictionary{{"entry", Value(names[i])}});
    }
    const URL file = folders_.folder() / "Preferences" / (UserDefaults::standardDomainName() + ".plist");
    // The file is written here directly and not through a store, so its folder has to be made
    // first.
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(Value(stored), file, platform::PropertyList::Format::Binary));
    // Makes the defaults start again from the file just written.
    UserDefaults::resetStandardUserDefaults();

    ScopedConsoleCapture capture;
    store_.dumpout();
    const auto lines = capture.lines();
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].substr(0, 80));
        const std::string key = test_support::shownQuoted(names[i], '"') + " = \"text\" ";
        const std::string list = "\"list " + std::to_string(i) + "\" = [\"entry\": " +
                                 test_support::shownQuoted(names[i], '"') + "] ";
        for (const auto& expected : {key, list}) {
            // Searched for and not indexed, so the test does not depend on the order of the keys.
            // The own domain is dumped again in the combined section; the first match is enough.
            const auto line = std::find(lines.begin(), lines.end(), expected);
            ASSERT_NE(line, lines.end()) << expected.substr(0, 200);
            EXPECT_TRUE(test_support::quotesOnce(*line, names[i]));
        }
    }
}

// A value no property list holds is refused in a line that quotes its key once,
// escaped and bounded, whatever the key holds.
TEST_F(PersistentAppDataTest, ARefusedValuesLineQuotesItsKeyOnce) {
    struct NoListValue {};
    for (const auto& key : test_support::hostileKeys()) {
        SCOPED_TRACE(key.substr(0, 80));
        ScopedConsoleCapture capture;
        store_.setObject(key, std::any(NoListValue{}));
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        // The beginning stops just before the key and the ending starts just after it, which
        // leaves the form of the quoted key to quotesOnce.
        EXPECT_TRUE(lines[0].starts_with("PersistentAppData::setObject() : ERROR: The value for key ")) << lines[0].substr(0, 200);
        EXPECT_TRUE(lines[0].ends_with(" is not a property-list value; nothing was stored.")) << lines[0].substr(0, 200);
        EXPECT_TRUE(test_support::quotesOnce(lines[0], key));
        EXPECT_FALSE(store_.getString(key));
    }
}
