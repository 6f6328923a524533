#include "platform/foundation/Value.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

using platform::Date;
using platform::Value;

namespace {

// Which typed accessor answers for a value: exactly the one of its kind.
struct KindCase {
    const char* name;
    Value value;
    Value::Kind kind;
};

} // namespace

TEST(Value, EachKindAnswersOnlyToItsOwnAccessor) {
    const KindCase cases[] = {
        {"dictionary", Value(Value::Dictionary{{"a", 1}}), Value::Kind::Dictionary},
        {"array", Value(Value::Array{1, "two"}), Value::Kind::Array},
        {"text literal", Value("text"), Value::Kind::String},
        {"std::string", Value(std::string("text")), Value::Kind::String},
        {"int", Value(-3), Value::Kind::Integer},
        {"uint8", Value(std::uint8_t{200}), Value::Kind::Integer},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min()), Value::Kind::Integer},
        {"double", Value(0.25), Value::Kind::Real},
        {"float", Value(0.5f), Value::Kind::Real},
        {"bool", Value(true), Value::Kind::Boolean},
        {"data", Value(Value::Bytes{0, 255}), Value::Kind::Data},
        {"date", Value(Date{12.5}), Value::Kind::Date},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Value& v = test.value;
        EXPECT_EQ(v.kind(), test.kind);
        EXPECT_EQ(v.dictionary() != nullptr, test.kind == Value::Kind::Dictionary);
        EXPECT_EQ(v.array() != nullptr, test.kind == Value::Kind::Array);
        EXPECT_EQ(v.string() != nullptr, test.kind == Value::Kind::String);
        EXPECT_EQ(v.integer().has_value(), test.kind == Value::Kind::Integer);
        EXPECT_EQ(v.real().has_value(), test.kind == Value::Kind::Real);
        EXPECT_EQ(v.number().has_value(), test.kind == Value::Kind::Integer || test.kind == Value::Kind::Real);
        EXPECT_EQ(v.boolean().has_value(), test.kind == Value::Kind::Boolean);
        EXPECT_EQ(v.data() != nullptr, test.kind == Value::Kind::Data);
        EXPECT_EQ(v.date().has_value(), test.kind == Value::Kind::Date);
    }
}

TEST(Value, DefaultIsAnEmptyDictionaryAndLiteralsKeepTheirKind) {
    EXPECT_EQ(Value().kind(), Value::Kind::Dictionary);
    EXPECT_EQ(Value().count(), 0u);
    // A text literal must not decay to a Boolean, nor a Boolean to an integer.
    EXPECT_EQ(*Value("yes").string(), "yes");
    EXPECT_EQ(Value(false).boolean(), false);
    EXPECT_EQ(Value(std::uint8_t{200}).integer(), 200);
    // Unsigned 64-bit values keep their value: above the signed range, only unsigned.
    EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).integer(), std::nullopt);
    EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).unsignedInteger(),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).kind(), Value::Kind::Integer);
    EXPECT_NE(Value(std::uint64_t(1) << 63), Value(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(Value(std::uint64_t(5)), Value(5));
    EXPECT_EQ(Value(-1).unsignedInteger(), std::nullopt);
    EXPECT_EQ(Value(7).number(), 7.0);
}

TEST(Value, DictionaryLookupSetAndRemove) {
    Value settings(Value::Dictionary{{"name", "Flanger"}, {"count", 3}});
    ASSERT_NE(settings.find("name"), nullptr);
    EXPECT_EQ(*settings.find("name")->string(), "Flanger");
    EXPECT_EQ(settings.find("missing"), nullptr);

    EXPECT_TRUE(settings.set("count", 4));
    EXPECT_EQ(settings.find("count")->integer(), 4);
    EXPECT_TRUE(settings.remove("name"));
    EXPECT_FALSE(settings.remove("name"));
    EXPECT_EQ(settings.count(), 1u);

    Value text("not a dictionary");
    EXPECT_EQ(text.find("name"), nullptr);
    EXPECT_FALSE(text.set("name", 1));
    EXPECT_EQ(text, Value("not a dictionary"));
}

TEST(Value, EqualityIsDeepAndKindSensitive) {
    const Value a(Value::Dictionary{{"list", Value::Array{1, 2.5, "x", Value::Bytes{1}}}, {"on", true}});
    Value b = a;
    EXPECT_EQ(a, b);
    b.find("list")->array()->at(0) = Value(2);
    EXPECT_NE(a, b);
    // Same number, different kinds.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value(Date{0}), Value(0.0));
}

TEST(Value, DepthCountsNestedContainers) {
    EXPECT_EQ(Value(1).depth(), 1u);
    EXPECT_EQ(Value(Value::Array{}).depth(), 1u);
    // An array holding an array: braces around an array alone could copy it instead.
    EXPECT_EQ(Value(Value::Dictionary{{"a", Value::Array{Value(Value::Array{1})}}}).depth(), 4u);
}

TEST(Value, DescriptionReadsLikeAnOldStyleList) {
    const Value value(Value::Dictionary{
        {"name", "KOV QZ Flanger Preset"},
        {"count", 2},
        {"gain", 0.5},
        {"on", true},
        {"bytes", Value::Bytes{0x0a, 0x1b, 0x2c}},
        {"when", Date{0}},
        {"list", Value::Array{1, "a"}},
        {"empty", Value::Array{}},
    });
    EXPECT_EQ(value.description(),
              "{\n"
              "    bytes = {length = 3, bytes = 0x0a1b2c};\n"
              "    count = 2;\n"
              "    empty = ();\n"
              "    gain = 0.5;\n"
              "    list = (\n"
              "        1,\n"
              "        a\n"
              "    );\n"
              "    name = \"KOV QZ Flanger Preset\";\n"
              "    on = 1;\n"
              "    when = 2001-01-01 00:00:00 +0000;\n"
              "}");
}

TEST(Date, CountsFromTheReferenceDate) {
    // 2001-01-01 is 31 years after 1970, with 8 leap days between.
    EXPECT_DOUBLE_EQ(Date::unixTimeOfReferenceDate, (31.0 * 365 + 8) * 86400);
    EXPECT_EQ(Date::fromUnixTime(0).description(), "1970-01-01 00:00:00 +0000");
    EXPECT_EQ(Date{86400.0 * 366 - 1}.description(), "2002-01-01 23:59:59 +0000");
}

// A copy shares what it copies and costs no allocation; changing either one,
// through any changing call, leaves the other as it was, at every depth.
TEST(Value, ACopyCostsNothingAndChangesApart) {
    const Value original(Value::Dictionary{
        {"inner", Value::Dictionary{{"list", Value::Array{1, "a long text that does not fit in place", 2.5}}}},
        {"data", Value::Bytes(1000, 7)},
        {"keep", 1}});
    // Written out, so that no shared part can hide a change from the comparison.
    const std::string before = original.description();
    Value copy;
    {
        test_support::AllocationCounter counter;
        copy = original;
        EXPECT_EQ(counter.count(), 0u);
    }
    struct Change {
        const char* what;
        std::function<void(Value&)> apply;
    };
    const Change changes[] = {
        {"set", [](Value& v) { v.set("added", 2); }},
        {"remove", [](Value& v) { v.remove("keep"); }},
        {"find, then set below", [](Value& v) { v.find("inner")->set("list", 0); }},
        {"dictionary()", [](Value& v) { (*v.dictionary())["keep"] = 9; }},
        {"array() below", [](Value& v) { v.find("inner")->find("list")->array()->push_back(3); }},
        {"an element replaced", [](Value& v) { (*v.find("inner")->find("list")->array())[0] = "x"; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        Value changed = original;
        change.apply(changed);
        EXPECT_NE(changed.description(), before);
        EXPECT_EQ(original.description(), before);
        EXPECT_EQ(copy.description(), before);
    }
    // Looking up a missing key through a changeable value copies nothing.
    Value looking = original;
    test_support::AllocationCounter counter;
    EXPECT_EQ(looking.find("missing"), nullptr);
    EXPECT_FALSE(looking.remove("missing"));
    EXPECT_EQ(counter.count(), 0u);
}

// A dictionary's key reads and compares as its text. A long key's copies share
// one text, so that many dictionaries holding it cost it once: copying such a
// dictionary copies no key's text. A short key is held in place: making one
// allocates nothing.
TEST(Value, AKeyIsItsTextAndALongKeysCopiesShareIt) {
    const std::string long1(1000, 'k');
    const Value::Key key(long1), shortKey("name");
    EXPECT_EQ(key, long1);
    EXPECT_EQ(shortKey, "name");
    EXPECT_EQ(std::string_view(shortKey), "name");
    EXPECT_TRUE(shortKey < "namf" && "namd" < shortKey && key < shortKey);
    EXPECT_EQ("'" + shortKey + "'", "'name'");
    EXPECT_EQ(shortKey + "!", "name!");
    {
        test_support::AllocationCounter counter;
        const Value::Key made("in place");
        EXPECT_EQ(counter.count(), 0u);
    }
    Value::Dictionary entries;
    entries.emplace(key, 1);
    entries.emplace(shortKey, 2);
    const auto found = entries.find(std::string_view(long1));
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->first.data(), key.data()) << "the key's text is shared, not copied";
    const Value dictionary(entries);
    Value copy = dictionary;
    test_support::AllocationCounter counter;
    copy.set("added", 3);  // copies the entries, not the long key's text
    EXPECT_LT(counter.bytes(), long1.size());
    EXPECT_EQ(copy.dictionary()->find(long1)->first.data(), key.data());
    EXPECT_EQ(*copy.find("name"), Value(2));
}
