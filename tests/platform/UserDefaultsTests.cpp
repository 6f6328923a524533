/*
 * Checks UserDefaults both through its reads and through the property list files it leaves in a
 * temporary folder. The fixture resets the shared defaults around each test, and tests reset them
 * midway when a read must come from the file and not from memory. Refused values and unreadable
 * files are followed through captured console lines, where each case must leave exactly one.
 */
#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

using platform::PropertyList;
using platform::URL;
using platform::UserDefaults;
using platform::Value;

// The defaults are shared by the whole process, so they are reset on both sides of a test.
// `TearDown` runs before `folders_` is destroyed, so the last reset happens while the temporary
// folders still exist.
class UserDefaultsTest : public testing::Test {
protected:
    void SetUp() override { UserDefaults::resetStandardUserDefaults(); }
    void TearDown() override { UserDefaults::resetStandardUserDefaults(); }

    URL preferences() const { return folders_.folder() / "Preferences"; }
    // Each domain has a file of its own, named after it.
    URL domainFile(const std::string& name) const { return preferences() / (name + ".plist"); }

    test_support::StandardFoldersInTemporaryFolder folders_;
};

TEST_F(UserDefaultsTest, WritesPersistAsPropertyListFilesAndReadBackAfterAReset) {
    const auto defaults = UserDefaults::standard();
    defaults->setInteger(42, "answer");
    defaults->setObject(Value(Value::Array{"a", 1}), "list");

    // The file is an ordinary XML property list holding the domain.
    const auto stored = PropertyList::readFile(domainFile(UserDefaults::standardDomainName()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, Value(Value::Dictionary{{"answer", 42}, {"list", Value::Array{"a", 1}}}));

    // Forgets what is in memory, so the next read shows what the file holds.
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(UserDefaults::standard()->integerForKey("answer"), 42);
    // `defaults` was obtained before the reset and must go on working after it, for this removal
    // as for the reads below.
    defaults->removeObject("answer");
    UserDefaults::resetStandardUserDefaults();
    EXPECT_FALSE(defaults->objectForKey("answer"));
    EXPECT_TRUE(defaults->objectForKey("list"));
}

TEST_F(UserDefaultsTest, SearchListReadsInOrderAndWritesToTheFirstDomain) {
    const auto suite = UserDefaults::suite("group.test");
    ASSERT_TRUE(suite);
    suite->setObject(Value("suite"), "both");
    suite->setObject(Value("suite"), "suite only");
    // The key `both` now has a different value in each domain, so a read shows which one was
    // searched first.
    UserDefaults::standard()->setObject(Value("own"), "both");

    const auto combined = UserDefaults::searching({UserDefaults::standardDomainName(), "group.test"});
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->stringForKey("both"), "own");
    EXPECT_EQ(combined->stringForKey("suite only"), "suite");
    // The merged view holds each key once, with the earlier domain's value: `own` hides `suite`
    // under `both`.
    EXPECT_EQ(combined->dictionaryRepresentation(),
              (Value::Dictionary{{"both", Value("own")}, {"suite only", Value("suite")}}));

    // The key so far exists only in the second domain, yet the write goes to the first and leaves
    // the suite's value as it was.
    combined->setObject(Value("written"), "suite only");
    EXPECT_EQ(suite->stringForKey("suite only"), "suite");
    EXPECT_EQ(UserDefaults::standard()->stringForKey("suite only"), "written");

    // The standard defaults search only their own domain; another object's list is its own.
    EXPECT_EQ(UserDefaults::standard()->searchList(), std::vector<std::string>{UserDefaults::standardDomainName()});
    EXPECT_EQ(suite->stringForKey("both"), "suite");
}

TEST_F(UserDefaultsTest, SuiteNamesThatAreNoPlainFileNameAreRefused) {
    // These names are empty, stand for a folder or contain a separator; the last is the standard
    // domain, which is not to be opened as a suite.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../escape", "a/b", UserDefaults::standardDomainName()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(UserDefaults::suite(name), nullptr);
    }
    auto copy = UserDefaults::searching({UserDefaults::standardDomainName()});
    // The refusal is silent for the caller, so the unchanged length of the search list is what
    // shows it.
    copy->addSuite("../escape");
    EXPECT_EQ(copy->searchList().size(), 1u);
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeThePlatform) {
    const auto defaults = UserDefaults::standard();
    struct Case {
        const char* key;
        Value value;
        std::int64_t integer;
        double real;
        bool boolean;
    };
    // Reals are cut towards zero, so -2.75 gives -2 and not -3, and 1e300 is held at the largest
    // 64-bit integer. `YES` counts as true but has no numeric value, while `12` converts as a
    // number. Bytes read as zero and false.
    const Case cases[] = {
        {"int", Value(7), 7, 7.0, true},
        {"zero", Value(0), 0, 0.0, false},
        {"real", Value(-2.75), -2, -2.75, true},
        {"huge real", Value(1e300), std::numeric_limits<std::int64_t>::max(), 1e300, true},
        {"true", Value(true), 1, 1.0, true},
        {"text number", Value("12"), 12, 12.0, true},
        {"text YES", Value("YES"), 0, 0.0, true},
        {"text other", Value("nope"), 0, 0.0, false},
        {"data", Value(Value::Bytes{1}), 0, 0.0, false},
    };
    // All values are stored before the first read, so a read that changed or mixed up entries
    // would show in a later row.
    for (const auto& test : cases) defaults->setObject(test.value, test.key);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.key);
        EXPECT_EQ(defaults->integerForKey(test.key), test.integer);
        EXPECT_EQ(defaults->doubleForKey(test.key), test.real);
        EXPECT_EQ(defaults->boolForKey(test.key), test.boolean);
    }
    // A missing key reads as zero or false, so these getters alone cannot tell it from a stored
    // zero.
    EXPECT_EQ(defaults->integerForKey("missing"), 0);
    EXPECT_EQ(defaults->floatForKey("missing"), 0.0f);
    EXPECT_FALSE(defaults->boolForKey("missing"));
    // Numbers convert to text on reading, but bytes give no string at all.
    EXPECT_EQ(defaults->stringForKey("int"), "7");
    EXPECT_EQ(defaults->stringForKey("data"), std::nullopt);

    defaults->setURL(URL("/tmp/some folder/file.aupreset"), "url");
    EXPECT_EQ(defaults->urlForKey("url"), URL("/tmp/some folder/file.aupreset"));
    // A stored string starting with a tilde is read as a path in the home folder, which here lies
    // inside the temporary one.
    defaults->setObject(Value("~/Documents"), "home url");
    EXPECT_EQ(defaults->urlForKey("home url"), folders_.folder() / "home/Documents");
    // Setting no URL removes the key instead of storing an empty value.
    defaults->setURL(std::nullopt, "url");
    EXPECT_FALSE(defaults->objectForKey("url"));
}

TEST_F(UserDefaultsTest, ADamagedFileIsMovedAsideNotOverwritten) {
    // Nothing has been written yet in this test, so the folder is made by hand before the file is
    // placed in it.
    std::filesystem::create_directories(preferences());
    // Cut off inside a key, so the text cannot be parsed, though it starts like a real property
    // list.
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>lost";
    test_support::writeText(domainFile("group.damaged"), damaged);

    // Must exist before the domain is first read, since that is when the message may appear.
    platform::ScopedConsoleCapture capture;
    const auto suite = UserDefaults::suite("group.damaged");
    EXPECT_FALSE(suite->objectForKey("lost"));
    suite->setBool(true, "fresh");

    URL aside = domainFile("group.damaged");
    // The suffix follows the full file name, giving `group.damaged.plist.damaged`.
    aside += ".damaged";
    EXPECT_EQ(test_support::readText(aside), damaged);
    // The new file holds the fresh value only; nothing of the damaged text is carried over.
    EXPECT_EQ(PropertyList::readFile(domainFile("group.damaged")), Value(Value::Dictionary{{"fresh", true}}));
    // One line in all, although the domain was both read and written: the damage is not reported
    // again.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.lines()[0].starts_with("UserDefaults::ERROR: Could not read the domain 'group.damaged'"))
        << capture.lines()[0];
}

// A value refused names its key quoted once, escaped and bounded, whatever the
// key holds.
TEST_F(UserDefaultsTest, ARefusedValuesLineQuotesItsKeyOnce) {
    const auto keys = test_support::hostileKeys();
    for (const auto& key : keys) {
        SCOPED_TRACE(key.substr(0, 80));
        // A new capture for each key, so that the count below covers that key's line alone.
        platform::ScopedConsoleCapture capture;
        UserDefaults::standard()->setObject(Value(std::string("\x01")), key);  // XML holds no such text
        const auto lines = capture.lines();
        // Asserted before the first line is taken, which would not exist if nothing had been
        // printed.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("UserDefaults::ERROR: The value for the key ")) << lines[0].substr(0, 200);
        EXPECT_TRUE(test_support::quotesOnce(lines[0], key));
    }
}

// A damaged domain's line names the domain and the file its bytes were moved to
// quoted once, escaped and bounded, whatever the name or the folder holds.
TEST_F(UserDefaultsTest, ADamagedDomainsLineQuotesItsNameAndFileOnce) {
    struct Case {
        std::string name;
        URL folder;
    };
    std::vector<Case> cases;
    // Each odd name is tried twice: as the domain's name in the usual folder, and as the folder's
    // name around a plainly named domain.
    for (const auto& hostile : test_support::hostileFileNames()) {
        cases.push_back({hostile.name, preferences()});
        cases.push_back({"group.damaged", folders_.folder() / hostile.name});
    }
    cases.push_back({"group.damaged", test_support::longPath(folders_.folder().path(), 3800)});
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name + " in " + entry.folder.string().substr(0, 80));
        UserDefaults::resetStandardUserDefaults();  // each domain read afresh
        // Points the preferences at this case's folder, and must come before the suite is opened
        // below.
        folders_.environment().set("KOV_PREFERENCES_DIR", entry.folder.string());
        std::filesystem::create_directories(entry.folder);
        const URL file = entry.folder / (entry.name + ".plist");
        test_support::writeText(file, "<plist><dict><key>lost");

        platform::ScopedConsoleCapture capture;
        EXPECT_FALSE(UserDefaults::suite(entry.name)->objectForKey("lost"));
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0];
        EXPECT_TRUE(line.starts_with("UserDefaults::ERROR: Could not read the domain ")) << line.substr(0, 200);
        // Only these cases have an odd domain name; the others share the plain `group.damaged` and
        // are about the folder.
        if (entry.folder == preferences()) {
            EXPECT_TRUE(test_support::quotesOnce(line, entry.name));
        }
        // The line must name where the bytes went, not the file they were read from.
        EXPECT_TRUE(test_support::quotesOnce(line, file.string() + ".damaged"));
        // Many cases share the preferences folder, so it is emptied before the next one writes its
        // file.
        std::filesystem::remove_all(entry.folder);
    }
}

// A value that no property-list file can hold is refused with a message and
// does not keep the domain's later writes from reaching the file.
TEST_F(UserDefaultsTest, AValueTheFileCannotHoldIsRefusedAndLaterWritesPersist) {
    const auto defaults = UserDefaults::standard();
    // Bytes that are not UTF-8, a zero byte inside text, and a date far out of range. The date
    // sits in an array, so the check has to look inside containers.
    const Value unstorable[] = {Value(std::string("\xff\xfe")), Value(std::string("a\0b", 3)),
                                Value(Value::Array{Value(platform::Date{1e300})})};
    for (const auto& value : unstorable) {
        SCOPED_TRACE(value.description());
        platform::ScopedConsoleCapture capture;
        defaults->setObject(value, "bad");
        // The refused value is not kept in memory either, so reads agree with what the file can
        // hold.
        EXPECT_FALSE(defaults->objectForKey("bad"));
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_TRUE(capture.lines()[0].starts_with("UserDefaults::ERROR: The value for the key 'bad' was not stored"));
    }
    defaults->setInteger(7, "good");
    // The file must hold `good` alone: a refused value left in the domain would show up here or
    // spoil the write.
    const auto stored = PropertyList::readFile(domainFile(UserDefaults::standardDomainName()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, Value(Value::Dictionary{{"good", 7}}));
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    const auto defaults = UserDefaults::standard();
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 4; ++thread) {
        // The thread number is captured by value because the loop goes on changing it; `defaults`
        // can be shared by reference, as the writers are joined before it goes away.
        writers.emplace_back([&, thread] {
            for (int index = 0; index < 25; ++index) {
                defaults->setInteger(index, "key " + std::to_string(thread) + "." + std::to_string(index));
            }
        });
    }
    for (auto& writer : writers) writer.join();
    // Makes the count come from the file, so a write that reached memory but was lost on disk
    // would show.
    UserDefaults::resetStandardUserDefaults();
    // Four threads writing 25 distinct keys each make 100; a writer that replaced the file from an
    // outdated copy would leave fewer.
    EXPECT_EQ(defaults->dictionaryRepresentation().size(), 100u);
    EXPECT_EQ(defaults->integerForKey("key 3.24"), 24);
}
