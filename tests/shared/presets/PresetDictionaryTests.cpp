/*
 * Checks how a KOVPreset turns its header, groups and parameters into a dictionary and back, and
 * how it hands the parameter values to a delegate. Many tests feed a hand-built or fixture state
 * to makeFrom(), then look at the preset through getDictionary() or through the reports that
 * apply() sends to a recorder. Two kinds of bad input are kept apart: an unusable or absent number
 * in a parameter skips that parameter with a warning, while a wrong type or an impossible integer
 * refuses the whole state and leaves the preset as it was. Console output is captured before the
 * call under test, because the wording and number of the lines are part of what is checked.
 */
#include "tests/shared/presets/PresetFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace preset_tests;
using platform::ScopedConsoleCapture;

namespace {

// Attaches a recorder for the length of one apply() and returns what it was told. The recorder is
// a local, so the delegate is cleared before returning; otherwise the preset would keep a dangling
// pointer. The result of apply() is dropped here, so an empty list can mean a refused description
// or a preset with nothing to report.
std::vector<Report> applied(KOVPreset& preset, const AudioComponentDescription& description = flanger()) {
    RecordingDelegate recorder;
    preset.delegate = &recorder;
    preset.apply(description);
    preset.delegate = nullptr;
    return recorder.reports;
}

} // namespace

TEST(PresetDictionary, NewPresetWritesTheDefaultHeader) {
    KOVPreset preset;
    const Value expected = Dict{
        {"version", Value(1)}, {"type", Value(0)},         {"manufacturer", Value(0x42524D4C)},
        {"subtype", Value(0)}, {"number", Value(0)},       {"name", Value("Preset")},
        {"data", Value(Value::Bytes{})}, {"count", Value(0)}, {"link", Value("")},
    };
    EXPECT_EQ(preset.getDictionary(), expected);

    // The description's flags have no place in the patch.
    preset.setDescription(flanger(), 3, "Mine");
    // Starts from the default header, so the entries not set below, such as "number", "count" and
    // "link", must come through setDescription() unchanged.
    Value stamped = expected;
    stamped.set("version", 3);
    stamped.set("type", 0x61756D66);          // 'aumf'
    stamped.set("subtype", 0x6B515A66);       // 'kQZf'
    stamped.set("manufacturer", 0x42524D4C);  // 'BRML'
    stamped.set("name", "Mine");
    EXPECT_EQ(preset.getDictionary(), stamped);
    // The preset keeps the description it was given as a whole, although the dictionary carries
    // just three of its fields.
    EXPECT_EQ(preset.componentDescription, flanger());
}

TEST(PresetDictionary, CheckDescriptionComparesManufacturerTypeAndSubtypeOnly) {
    KOVPreset fresh;
    // A fresh preset writes 'BRML' as manufacturer in its dictionary, yet its componentDescription
    // is all zero. The comparison uses the description, so 'BRML' fails and an empty description
    // matches.
    EXPECT_FALSE(fresh.checkDescription({0, 0, fourCC("BRML"), 0, 0}));
    EXPECT_TRUE(fresh.checkDescription({}));

    KOVPreset preset;
    preset.setDescription(flanger(), 1, "x");
    struct Case {
        const char* name;
        std::function<void(AudioComponentDescription&)> change;
        std::int64_t version;
        bool matches;
    };
    // Each row starts from the description stored in the preset and alters at most one thing, so a
    // wrong result points at one field. The "version" row passes 7 against a stored 1 and still
    // matches: the version takes no part in the decision.
    const std::vector<Case> cases{
        {"same", [](auto&) {}, 1, true},
        {"flags", [](auto& d) { d.componentFlags = 99; }, 1, true},
        {"mask", [](auto& d) { d.componentFlagsMask = 99; }, 1, true},
        {"version", [](auto&) {}, 7, true},
        {"subtype", [](auto& d) { d.componentSubType = fourCC("kQZx"); }, 1, false},
        {"type", [](auto& d) { d.componentType = fourCC("aufx"); }, 1, false},
        {"manufacturer", [](auto& d) { d.componentManufacturer = fourCC("appl"); }, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioComponentDescription description = flanger();
        c.change(description);
        EXPECT_EQ(preset.checkDescription(description, c.version), c.matches);
    }
}

TEST(PresetDictionary, GroupNumberIsTheLastBlankSeparatedInteger) {
    // What follows the last blank must be a complete decimal integer with at most one sign, or the
    // number is 0. "group 3 " ends in a blank, so nothing is left to read; "12 A" leaves "A"; "+7"
    // has no blank and is read whole. The 64-bit limits are accepted, and one past the maximum
    // gives 0 instead of being clamped.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"group 3", 3},
        {"Group 12", 12},
        {"kGlobal", 0},
        {"12 A", 0},
        {"group 3 ", 0},
        {"", 0},
        {"a  5", 5},
        {"+7", 7},
        {"x -4", -4},
        {"x +-5", 0},
        {"x -", 0},
        {"x 0x10", 0},
        {"x 1.5", 0},
        {"x 9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"x -9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"x 9223372036854775808", 0},
    };
    for (const auto& [identifier, number] : cases) {
        SCOPED_TRACE(identifier);
        PresetGroup group;
        // A value that no row expects, so a result of 0 proves that findGroupNumber() wrote the id
        // and did not merely leave it alone.
        group.id = 99;
        group.identifier = identifier;
        group.findGroupNumber();
        EXPECT_EQ(group.id, number);
    }
}

TEST(PresetDictionary, WritingSortsParametersAndNumbersTheKeys) {
    KOVPreset preset;
    auto group = std::make_unique<PresetGroup>();
    // Counts down without an unsigned underflow in the body: the test sees 12 and the body 11, and
    // so on to 0. The parameters therefore go in with addresses 110, 100, ... 0, the reverse of
    // the order expected on writing.
    for (std::uint64_t address = 12; address-- > 0;) {
        PresetParam p;
        p.address = address * 10;
        p.identifier = "p" + std::to_string(address);
        group->params.push_back(p);
    }
    preset.patch.groups.push_back(std::move(group));
    // Kept in a named variable because the pointers that find() returns below are used well after
    // this call.
    const Value dict = preset.getDictionary();
    const Value* written = dict.find("group 0");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->find("count")->integer(), 12);
    // Looks each key up by its number, since in text order "param 10" would come before "param 2".
    // With twelve entries the sort has to be numeric too: "param 2" must hold address 20 and
    // "param 10" address 100.
    for (std::int64_t i = 0; i < 12; ++i) {
        const Value* entry = written->find("param " + std::to_string(i));
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->find("address")->integer(), i * 10);
    }
    EXPECT_EQ(written->find("param 12"), nullptr);
    // Key numbers are written without leading zeros.
    EXPECT_EQ(written->find("param 010"), nullptr);
    // The group's own list stays sorted.
    EXPECT_EQ(preset.patch.groups[0]->params.front().address, 0u);
    EXPECT_EQ(preset.patch.groups[0]->params.back().address, 110u);
}

TEST(PresetDictionary, RoundTripThroughADictionary) {
    KOVPreset first;
    const Value state = flangerState();
    ASSERT_TRUE(first.makeFrom(&state));
    EXPECT_EQ(first.componentDescription.componentType, fourCC("aumf"));
    EXPECT_EQ(first.componentDescription.componentSubType, fourCC("kQZf"));
    EXPECT_EQ(first.componentDescription.componentManufacturer, fourCC("BRML"));
    ASSERT_EQ(first.patch.groups.size(), 2u);
    // The id differs from the 1 in the key "group 1": the key gives the position and the id comes
    // from elsewhere in the group, its identifier.
    EXPECT_EQ(first.patch.groups[1]->id, 7);
    // Each parameter points back to its group. The groups are held by unique_ptr, so that address
    // stays valid when the vector of groups moves its elements.
    EXPECT_EQ(first.patch.groups[0]->params[0].group, first.patch.groups[0].get());

    // Everything comes back, with each group's parameters in address order.
    Value expected = state;
    // Works on a copy of the group and puts it back with set(), so `state` stays as it was read
    // and the group's other entries are kept.
    Value group0 = *state.find("group 0");
    group0.set("param 0", param(0, "mix", 0.5));
    group0.set("param 1", param(1, "bypass", 0.0));
    expected.set("group 0", group0);
    const Value written = first.getDictionary();
    EXPECT_EQ(written, expected);

    // A second pass must reproduce the same dictionary, which shows that sorted output is a stable
    // form and not just one step of a drift.
    KOVPreset second;
    ASSERT_TRUE(second.makeFrom(&written));
    EXPECT_EQ(second.getDictionary(), expected);
    EXPECT_EQ(second.componentDescription.componentSubType, fourCC("kQZf"));
}

TEST(PresetDictionary, ReadingTakesEveryKeyThatContainsGroupOrParam) {
    // The counts are deliberately wrong: 7 at the top level against three groups, and 5 in a group
    // without parameters. Reading goes by the keys and ignores them. The match is case-sensitive,
    // so "Param" is not taken, while "Subgroup" is, because it contains "group" in lower case.
    const Value state = Dict{
        {"count", Value(7)},
        {"group", Dict{{"param", param(2, "a", 1)}, {"my param 9", param(1, "b", 2)}, {"Param", param(0, "c", 3)}}},
        {"my group", Dict{{"count", Value(5)}}},
        {"Subgroup", Dict{}},
    };
    KOVPreset preset;
    ASSERT_TRUE(preset.makeFrom(&state));
    ASSERT_EQ(preset.patch.groups.size(), 3u);
    // Refers to the first group, "Subgroup", not to the one with two parameters. The reference
    // dies with that group, so it must not be used after the second makeFrom() below.
    const auto& params = preset.patch.groups[0]->params;  // "Subgroup" < "group" < "my group"
    ASSERT_EQ(preset.patch.groups[1]->params.size(), 2u);
    EXPECT_TRUE(params.empty());
    // "b" comes first both by key, as "my param 9" sorts before "param", and by address, 1 before
    // 2.
    EXPECT_EQ(preset.patch.groups[1]->params[0].identifier, "b");
    EXPECT_EQ(preset.patch.groups[1]->params[1].identifier, "a");
    // Reading replaces the groups; a state with none empties the list.
    const Value empty = Dict{};
    ASSERT_TRUE(preset.makeFrom(&empty));
    EXPECT_TRUE(preset.patch.groups.empty());
    EXPECT_EQ(preset.patch.name, "Preset");
}

TEST(PresetDictionary, TheIdentifierIsOptionalAndNumbersConvertByValue) {
    struct Case {
        const char* name;
        Value entry;
        Report report;
    };
    // With no identifier the report carries the name "parameter". Its leading 3 is the number in
    // the group's identifier "group 3", not the 0 of its key. The real 3.0 is accepted as address
    // 3 since it has no fraction, and the integer 2 is reported as 2.0f.
    const std::vector<Case> cases{
        {"real address", Dict{{"address", Value(3.0)}, {"value", Value(0.5)}}, {3, "parameter", 3, 0.5f}},
        {"integer value", Dict{{"address", Value(0)}, {"value", Value(2)}}, {3, "parameter", 0, 2.0f}},
        {"largest address",
         Dict{{"address", Value(std::numeric_limits<std::int64_t>::max())}, {"value", Value(0.0)}},
         {3, "parameter", std::uint64_t(std::numeric_limits<std::int64_t>::max()), 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three component codes are needed because apply() reports nothing unless they match
        // the description passed to it.
        const Value state =
            Dict{{"type", Value(fourCC("aumf"))},
                 {"manufacturer", Value(fourCC("BRML"))},
                 {"subtype", Value(fourCC("kQZf"))},
                 {"group 0", Dict{{"identifier", Value("group 3")}, {"param 0", c.entry}}}};
        KOVPreset preset;
        ASSERT_TRUE(preset.makeFrom(&state));
        EXPECT_EQ(applied(preset), std::vector<Report>{c.report});
    }
}

TEST(PresetDictionary, InvalidValuesSkipTheirParameterWithAMessage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Value entry;
        std::string message;
    };
    // 1e39 is an ordinary double but exceeds the largest float, about 3.4e38, so it gets a message
    // of its own. When both keys are absent, the message names the address alone.
    const std::vector<Case> cases{
        {"NaN value", param(5, "p", nan), "has the non-finite value"},
        {"infinite value", param(5, "p", inf), "has the non-finite value"},
        {"value beyond float", param(5, "p", 1e39), "has the value 1e+39, beyond the range of a 32-bit float"},
        {"value beyond float below", param(5, "p", -1e39), "has the value -1e+39, beyond the range of a 32-bit float"},
        {"no address", Dict{{"identifier", Value("p")}, {"value", Value(0.5)}}, "has no 'address'"},
        {"no value", Dict{{"identifier", Value("p")}, {"address", Value(3)}}, "has no 'value'"},
        {"neither", Dict{}, "has no 'address'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConsoleCapture capture;
        // "param 0" is sound and stands beside the bad entry, so the test shows that one skipped
        // parameter costs neither its neighbour nor the preset: makeFrom() still returns true.
        const Value state = Dict{{"type", Value(fourCC("aumf"))},
                                 {"manufacturer", Value(fourCC("BRML"))},
                                 {"subtype", Value(fourCC("kQZf"))},
                                 {"group 0", Dict{{"param 0", param(5, "kept", 0.75)}, {"param 1", c.entry}}}};
        KOVPreset preset;
        ASSERT_TRUE(preset.makeFrom(&state));
        EXPECT_EQ(applied(preset), (std::vector<Report>{{0, "kept", 5, 0.75f}}));
        const auto lines = drained(capture);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("KOVPreset::fromDictionary() : WARNING: The parameter 'group 0/param 1' " +
                                c.message),
                  std::string::npos)
            << lines[0];
    }
}

// A hostile preset of countless entries that are passed over gives one line a
// kind, with the first case and how many more there were, never one an entry.
// A value beyond a float and one that is not finite are two kinds.
TEST(PresetDictionary, SkippedEntriesGiveOneLineAKindWithTheirCount) {
    // Keys are read in text order: "param kept", the "param nan" entries, the "param none"
    // entries, then "param o huge". That makes "param nan 0" and "param none 0" the first of their
    // kinds, and each line counts the 2999 others of its 3000. The single huge value has no
    // others, so its line ends without a count.
    Dict group{{"param kept", param(5, "kept", 0.75)}};
    for (int i = 0; i < 3000; ++i) {
        group.emplace("param nan " + std::to_string(i), param(6, "p", std::numeric_limits<double>::quiet_NaN()));
        group.emplace("param none " + std::to_string(i), Dict{{"address", Value(7)}});
    }
    group.emplace("param o huge", param(8, "p", 1e300));
    const Value state = Dict{{"type", Value(fourCC("aumf"))},
                             {"manufacturer", Value(fourCC("BRML"))},
                             {"subtype", Value(fourCC("kQZf"))},
                             {"group 0", Value(group)}};
    ScopedConsoleCapture capture;
    KOVPreset preset;
    ASSERT_TRUE(preset.makeFrom(&state));
    EXPECT_EQ(applied(preset), (std::vector<Report>{{0, "kept", 5, 0.75f}}));
    // Compares the complete list, so an extra line, another order or different wording fails.
    EXPECT_EQ(drained(capture),
              (std::vector<std::string>{
                  "KOVPreset::fromDictionary() : WARNING: The parameter 'group 0/param nan 0' has the non-finite "
                  "value nan; it is skipped, and so are 2999 more parameters for the same reason.",
                  "KOVPreset::fromDictionary() : WARNING: The parameter 'group 0/param none 0' has no 'value'; it is "
                  "skipped, and so are 2999 more parameters for the same reason.",
                  "KOVPreset::fromDictionary() : WARNING: The parameter 'group 0/param o huge' has the value 1e+300, "
                  "beyond the range of a 32-bit float; it is skipped."}));
}

TEST(PresetDictionary, MalformedStatesChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(Value&)> spoil;
        std::string error;
    };
    // Each row damages one entry of a sound state and gives the text that follows the fixed error
    // prefix. A fraction gets the short message; a negative, non-finite or too large number gets
    // the one with the field's range. The ranges differ: an address takes 0 to 2^64 - 1, a subtype
    // 0 to 2^32 - 1, and version and number the signed 64-bit range. So 2^32 is the first subtype
    // refused. NaN as an address refuses the state, whereas NaN as a value would only skip its
    // parameter.
    const std::vector<Case> cases{
        {"top level is an array", [](Value& s) { s = Value(Value::Array{Value(1)}); },
         "The top level is not a dictionary."},
        {"group is a text", [](Value& s) { s.set("group 1", "kGlobal"); }, "The entry 'group 1' is not a dictionary."},
        {"parameter is a number",
         [](Value& s) { s.find("group 1")->set("param 0", 3); },
         "The entry 'group 1/param 0' is not a dictionary."},
        {"value is a text",
         [](Value& s) { s.find("group 0")->find("param 1")->set("value", "0.5"); },
         "The entry 'group 0/param 1/value' is not a number."},
        {"address is a Boolean",
         [](Value& s) { s.find("group 0")->find("param 0")->set("address", true); },
         "The entry 'group 0/param 0/address' is not a number."},
        {"group identifier is a number", [](Value& s) { s.find("group 1")->set("identifier", 7); },
         "The entry 'group 1/identifier' is not a text."},
        {"name is a number", [](Value& s) { s.set("name", 1); }, "The entry 'name' is not a text."},
        {"type is a text", [](Value& s) { s.set("type", "aumf"); }, "The entry 'type' is not a number."},
        {"data is a text", [](Value& s) { s.set("data", "AQL/"); }, "The entry 'data' is not data."},
        // A fraction is never dropped: 1.9 would set address 1 and a cut subtype another unit's code.
        {"fractional address",
         [](Value& s) { s.find("group 0")->find("param 0")->set("address", 1.9); },
         "The entry 'group 0/param 0/address' holds 1.9, which is not a whole number."},
        {"fractional subtype", [](Value& s) { s.set("subtype", 1800493670.7); },
         "The entry 'subtype' holds 1800493670.7, which is not a whole number."},
        {"fractional version", [](Value& s) { s.set("version", 1.9); },
         "The entry 'version' holds 1.9, which is not a whole number."},
        {"fractional number", [](Value& s) { s.set("number", -2.5); },
         "The entry 'number' holds -2.5, which is not a whole number."},
        // One rule: what no whole number in the field's range is refuses the preset as a fraction does.
        {"negative address", [](Value& s) { s.find("group 0")->find("param 0")->set("address", -1); },
         "The entry 'group 0/param 0/address' holds -1, which is not a whole number from 0 to "
         "18446744073709551615."},
        {"NaN address", [](Value& s) { s.find("group 0")->find("param 0")->set("address", std::nan("")); },
         "The entry 'group 0/param 0/address' holds " + Value(std::nan("")).description() +
             ", which is not a whole number from 0 to 18446744073709551615."},
        {"infinite address", [](Value& s) { s.find("group 0")->find("param 0")->set("address", -HUGE_VAL); },
         "The entry 'group 0/param 0/address' holds " + Value(-HUGE_VAL).description() +
             ", which is not a whole number from 0 to 18446744073709551615."},
        {"address 1e300", [](Value& s) { s.find("group 0")->find("param 0")->set("address", 1e300); },
         "The entry 'group 0/param 0/address' holds " + Value(1e300).description() +
             ", which is not a whole number from 0 to 18446744073709551615."},
        {"NaN version", [](Value& s) { s.set("version", std::nan("")); },
         "The entry 'version' holds " + Value(std::nan("")).description() +
             ", which is not a whole number from -9223372036854775808 to 9223372036854775807."},
        {"infinite version", [](Value& s) { s.set("version", HUGE_VAL); },
         "The entry 'version' holds " + Value(HUGE_VAL).description() +
             ", which is not a whole number from -9223372036854775808 to 9223372036854775807."},
        {"number 1e300", [](Value& s) { s.set("number", 1e300); },
         "The entry 'number' holds " + Value(1e300).description() +
             ", which is not a whole number from -9223372036854775808 to 9223372036854775807."},
        {"number 2^64 - 1", [](Value& s) { s.set("number", std::numeric_limits<std::uint64_t>::max()); },
         "The entry 'number' holds 18446744073709551615, which is not a whole number from -9223372036854775808 to "
         "9223372036854775807."},
        {"subtype -1", [](Value& s) { s.set("subtype", -1); },
         "The entry 'subtype' holds -1, which is not a whole number from 0 to 4294967295."},
        {"subtype 2^32", [](Value& s) { s.set("subtype", std::int64_t(1) << 32); },
         "The entry 'subtype' holds 4294967296, which is not a whole number from 0 to 4294967295."},
        {"NaN subtype", [](Value& s) { s.set("subtype", std::nan("")); },
         "The entry 'subtype' holds " + Value(std::nan("")).description() +
             ", which is not a whole number from 0 to 4294967295."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KOVPreset preset;
        // Gives the preset earlier content to lose. It has no component codes, so the description
        // is still zero and any code taken over from the refused state would show.
        const Value other = Dict{{"name", Value("before")}, {"group 0", Dict{{"param 0", param(9, "old", 1)}}}};
        ASSERT_TRUE(preset.makeFrom(&other));
        const Value before = preset.getDictionary();

        // Built anew for each row because spoil() edits it in place.
        Value state = flangerState();
        c.spoil(state);
        // Started after the first makeFrom(), so the capture holds output of the refused call
        // alone. Exactly one error line is expected.
        ScopedConsoleCapture capture;
        EXPECT_FALSE(preset.makeFrom(&state));
        EXPECT_EQ(drained(capture),
                  std::vector<std::string>{"KOVPreset::makeFrom() : ERROR: The state is not a preset: " + c.error});
        EXPECT_EQ(preset.getDictionary(), before);
        // The header may be sound when the fault sits deep in a group, as with "group 1/param 0";
        // even then none of its codes may reach the preset.
        EXPECT_EQ(preset.componentDescription, AudioComponentDescription{});
    }
}

TEST(PresetDictionary, AbsentStateDoesNothing) {
    ScopedConsoleCapture capture;
    KOVPreset preset;
    // An absent state returns false like a malformed one, but without an error line.
    EXPECT_FALSE(preset.makeFrom(static_cast<const Value*>(nullptr)));
    EXPECT_TRUE(drained(capture).empty());
}

TEST(PresetDictionary, ApplyReportsOnlyAPresetOfTheSameComponent) {
    KOVPreset preset;
    const Value state = flangerState();
    ASSERT_TRUE(preset.makeFrom(&state));
    // A report holds the group's id, the parameter's identifier, its address and its value. They
    // arrive group by group, so the group with id 7 comes last.
    const std::vector<Report> all{{0, "mix", 0, 0.5f}, {0, "bypass", 1, 0.0f}, {7, "dry", 16, 0.25f}};
    EXPECT_EQ(applied(preset), all);
    EXPECT_TRUE(applied(preset, otherUnit()).empty());

    // Calls apply() directly because applied() hides its result. The refused call comes first and
    // the list must equal one full set, so the refusal reported nothing and the match reported
    // once.
    RecordingDelegate recorder;
    preset.delegate = &recorder;
    EXPECT_FALSE(preset.apply(otherUnit()));
    EXPECT_TRUE(preset.apply(flanger()));
    EXPECT_EQ(recorder.reports, all);
    // The recorder is declared after the preset and is destroyed before it, so the pointer is
    // cleared here. It also sets up the next check: the result tells whether the component
    // matched, not whether a delegate was listening.
    preset.delegate = nullptr;
    EXPECT_TRUE(preset.apply(flanger()));  // to nobody

    // Without the component keys the description stays zero and nothing applies.
    Value anonymous = state;
    // Removing one code is enough. The manufacturer and subtype still match, but the type reads as
    // 0, which differs from the one in flanger().
    anonymous.remove("type");
    KOVPreset unnamed;
    ASSERT_TRUE(unnamed.makeFrom(&anonymous));
    EXPECT_EQ(unnamed.componentDescription.componentType, 0u);
    EXPECT_TRUE(applied(unnamed).empty());
}
