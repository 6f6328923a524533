// A binary list may refer to one object many times: a file of a hundred bytes
// can stand for millions of values. Each object is read once and shared, so a
// list costs its reader what it makes, not what it would expand into were every
// reference followed: what is made is bounded to the value and the byte, and
// lists that share far beyond it read, and are written back as they share, as
// plistlib reads and writes them.
#include "platform/foundation/PropertyList.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/BinaryPropertyList.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// An array referring `sharing` times to one array of `shared` references to a
// Boolean, and `texts` times to one text of 1 MiB; references of one byte.
std::string sharingList(std::size_t sharing, std::size_t shared, std::size_t texts) {
    List list(1, 8);
    const auto array = list.array(std::vector<std::uint32_t>(shared, list.boolean(true)));
    std::vector<std::uint32_t> elements(sharing, array);
    elements.insert(elements.end(), texts, list.text(std::string(1 << 20, 't')));
    return list.bytes(list.array(elements));
}

} // namespace

// A shared object is made once, however often it is referred to, but what the
// list expands into, each shared object counted wherever it is referenced, is
// held to the bound at it and one over: whoever walks the value meets every
// reference. Three references to one array of 1 333 332 Booleans expand into
// exactly the most values a list may hold; 256 references to one text of 1 MiB
// into the most bytes.
TEST(PropertyListSharing, WhatASharedListExpandsIntoIsHeldToTheBound) {
    const std::string tooManyValues = "The property list holds more than " +
                                      std::to_string(PropertyList::maximumObjects) +
                                      " values, more than a property list may hold.";
    const std::string tooManyBytes = "The property list holds more than " +
                                     std::to_string(PropertyList::maximumPayloadBytes) +
                                     " bytes of texts and data, more than a property list may hold.";
    // The root, and each reference to the array with the array's elements.
    constexpr std::size_t sharing = 3, sharedAtTheBound = (PropertyList::maximumObjects - 1) / sharing - 1;
    static_assert(1 + sharing * (1 + sharedAtTheBound) == PropertyList::maximumObjects);
    constexpr std::size_t textsAtTheBound = PropertyList::maximumPayloadBytes >> 20;
    struct Case {
        const char* what;
        std::size_t sharing, shared, texts;
        std::string refusal;  // empty: read
    };
    const Case cases[] = {
        {"values at the bound", sharing, sharedAtTheBound, 0, ""},
        {"one value over", sharing, sharedAtTheBound + 1, 0, tooManyValues},
        {"bytes at the bound", 0, 0, textsAtTheBound, ""},
        {"one text over", 0, 0, textsAtTheBound + 1, tooManyBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto read = PropertyList::parse(sharingList(c.sharing, c.shared, c.texts), &error);
        EXPECT_EQ(error, c.refusal);
        if (!c.refusal.empty()) {
            EXPECT_FALSE(read);
            continue;
        }
        ASSERT_TRUE(read) << error;
        const auto& elements = *read->array();
        ASSERT_EQ(elements.size(), c.sharing + c.texts);
        // Made once: every reference holds the one object.
        EXPECT_NE(elements.front().sharedIdentity(), nullptr);
        EXPECT_EQ(elements.front().sharedIdentity(), elements.back().sharedIdentity());
        // Within the bound, it writes back in binary as it shares.
        EXPECT_TRUE(PropertyList::serialize(*read, PropertyList::Format::Binary, &error)) << error;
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

// What a list shares costs its reader once, however often it is referred to: a
// list we read and write reads back, as plistlib reads what it writes. Python
// builds the 1 MiB diamond (20 levels of arrays, each referring to the next
// twice, padded by data nothing refers to) and has plistlib write it and other
// shapes that share; with lists of our own that expand into up to a million
// values and 200 MiB from a few bytes, each is read, written in binary byte for
// byte as plistlib rewrites it, and read back.
TEST(PropertyListSharing, AListWrittenAsItSharesReadsBackAsPlistlibReadsIt) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TemporaryFolder folder;
    const std::string script =
        "import plistlib, struct, sys\n"
        "def diamond(levels, size):\n"
        "    objects = [bytes([0xA2, level + 1, level + 1]) for level in range(levels)] + [b'\\x09']\n"
        "    padding = size - (8 + sum(map(len, objects)) + 3 * len(objects) + 32) - 3 - 10\n"
        "    objects.append(b'\\x4f\\x13' + struct.pack('>Q', padding) + b'Z' * padding)\n"
        "    out, offsets = bytearray(b'bplist00'), []\n"
        "    for obj in objects:\n"
        "        offsets.append(len(out))\n"
        "        out += obj\n"
        "    table = len(out)\n"
        "    for offset in offsets:\n"
        "        out += offset.to_bytes(3, 'big')\n"
        "    return bytes(out + b'\\0' * 6 + bytes([3, 1]) + struct.pack('>QQQ', len(objects), 0, table))\n"
        "def keyed(levels, value):\n"
        "    for _ in range(levels):\n"
        "        value = {'left': value, 'right': value}\n"
        "    return value\n"
        "binary = lambda value: plistlib.dumps(value, fmt=plistlib.FMT_BINARY)\n"
        "lists = {\n"
        "    'diamond': diamond(20, 1 << 20),\n"
        "    'diamond as plistlib writes it': binary(plistlib.loads(diamond(20, 1 << 20))),\n"
        "    'dictionaries': binary(keyed(18, 'Grüße')),\n"
        "    'text': binary(['ß' * (1 << 19)] * 200),\n"
        "    'keys': binary([{'k' * 10000: i} for i in range(1000)]),\n"
        "}\n"
        "for name, data in lists.items():\n"
        "    open(sys.argv[1] + '/' + name + '.bplist', 'wb').write(data)\n"
        "for name in sys.argv[2:]:\n"
        "    data = open(sys.argv[1] + '/' + name + '.bplist', 'rb').read()\n"
        "    again = binary(plistlib.loads(data))\n"
        "    open(sys.argv[1] + '/' + name + '.again', 'wb').write(again)\n"
        "    print(len(data), len(again))\n";
    // Lists of our own that share as other writers may: each read as plistlib reads it.
    const std::pair<const char*, std::string> fanned[] = {
        {"arrays referring to the next twice", fannedOutList(18, 2, Levels::arrays)},
        {"dictionaries referring to the next twice", fannedOutList(17, 2, Levels::dictionaries)},
        {"arrays and dictionaries in turn", fannedOutList(17, 2, Levels::mixed)},
        {"arrays referring to the next three times", fannedOutList(11, 3, Levels::arrays)},
        {"three wide levels", fannedOutList(3, 60, Levels::arrays)},
        {"a text of 4000 letters fanned out 8192 times", fannedOutText(13, 4000)},
    };
    std::vector<std::string> names{"diamond", "diamond as plistlib writes it", "dictionaries", "text", "keys"};
    for (const auto& [name, bytes] : fanned) {
        test_support::writeText(folder / (std::string(name) + ".bplist"), bytes);
        names.emplace_back(name);
    }
    test_support::writeText(folder / "lists.py", script);
    std::string arguments = "'" + folder.path().string() + "'";
    for (const auto& name : names) arguments += " '" + name + "'";
    const auto sizes = test_support::pythonOutput(folder / "lists.py", arguments);
    ASSERT_TRUE(sizes) << "the script failed";
    // The diamond is 1 MiB, what plistlib writes of it 122 bytes.
    EXPECT_TRUE(sizes->starts_with("1048576 122\n122 122\n")) << *sizes;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        std::string error;
        const auto read = PropertyList::readFile(folder / (name + ".bplist"), &error);
        if (!read) {
            ADD_FAILURE() << error;
            continue;
        }
        const auto written = PropertyList::serialize(*read, PropertyList::Format::Binary, &error);
        ASSERT_TRUE(written) << error;
        const std::string ours(written->begin(), written->end());
        EXPECT_TRUE(ours == test_support::readText(folder / (name + ".again")))
            << ours.size() << " bytes written";
        const auto again = PropertyList::parse(ours, &error);
        EXPECT_TRUE(again) << error;
        const auto rewritten = again ? PropertyList::serialize(*again, PropertyList::Format::Binary, &error) : std::nullopt;
        EXPECT_TRUE(rewritten && *rewritten == *written) << error;
    }
}

namespace {

// [{key: 0}, {key: 1}, …]: `count` dictionaries referring to one key object;
// with a second key beside it, {key: n, second: key}, the first key's object
// the second's value too. References of two bytes and offsets of three, as
// plistlib writes it.
std::string dictionariesSharingKeys(std::size_t count, const std::u16string& key, const std::u16string& second = {}) {
    List list(2, 3);
    const auto ascii = std::all_of(key.begin(), key.end(), [](char16_t unit) { return unit < 0x80; });
    const auto first = ascii ? list.text(std::string(key.begin(), key.end())) : list.utf16(key);
    const auto other = second.empty() ? 0 : list.utf16(second);
    std::vector<std::uint32_t> dictionaries;
    for (std::size_t index = 0; index < count; ++index) {
        const auto number = list.integer(std::int64_t(index));
        dictionaries.push_back(second.empty() ? list.dictionary({first}, {number})
                                              : list.dictionary({first, other}, {number, first}));
    }
    return list.bytes(list.array(dictionaries));
}

} // namespace

// A key that many dictionaries hold, one object of the list, costs its reader
// one copy however many hold it, as it costs plistlib one string: the bytes
// allocated while reading stay far below a copy for each dictionary (4 000
// dictionaries under one key of 64 KiB once took 257 MB and seconds). Each reads
// as plistlib reads it: written back in binary, it is byte for byte what
// plistlib writes of the same list.
TEST(PropertyListSharing, AKeySharedByManyDictionariesCostsOneCopy) {
    // 4 Ki units: characters of one, two, three and four bytes in UTF-8, at every alignment.
    std::u16string utf16;
    while (utf16.size() < 4096) utf16 += u"Gr\u00fc\u00dfe \u20ac\U0001F600!";
    utf16.resize(4096);
    const std::u16string other = u"\u00e4" + utf16;
    const auto utf8Size = [](const std::u16string& units) {
        std::size_t bytes = 0;
        for (const char16_t unit : units)
            bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : unit < 0xD800 || unit > 0xDFFF ? 3 : 2;
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t dictionaries;
        std::size_t keys;      // each dictionary holds
        std::size_t keyBytes;  // of the distinct keys, in UTF-8
    };
    const Case cases[] = {
        {"4000 dictionaries under one key of 64 KiB", dictionariesSharingKeys(4000, std::u16string(64 << 10, u'k')),
         4000, 1, 64 << 10},
        {"250 dictionaries under one key of 1 MiB", dictionariesSharingKeys(250, std::u16string(1 << 20, u'k')), 250,
         1, 1 << 20},
        {"1000 dictionaries under two UTF-16 keys, one also a value", dictionariesSharingKeys(1000, utf16, other), 1000,
         2, utf8Size(utf16) + utf8Size(other)},
    };
    TemporaryFolder folder;
    std::string files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        test_support::AllocationCounter counter;
        const auto read = PropertyList::parse(c.bytes, &error);
        const std::size_t allocated = counter.bytes();
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(read->count(), c.dictionaries);
        EXPECT_EQ(read->array()->back().count(), c.keys);
        EXPECT_LT(allocated, 4 * c.keyBytes + 1024 * c.dictionaries)
            << "a copy for each dictionary would be " << c.dictionaries * c.keyBytes << " bytes";
        const auto written = PropertyList::serialize(*read, PropertyList::Format::Binary, &error);
        ASSERT_TRUE(written) << error;
        const auto name = folder / std::to_string(files.size());
        test_support::writeText(name.string() + ".source", c.bytes);
        test_support::writeText(name.string() + ".ours", std::string(written->begin(), written->end()));
        files += " '" + name.string() + ".source' '" + name.string() + ".ours'";
    }
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    EXPECT_EQ(test_support::runMidoScript("tests/platform/read_with_plistlib.py", "rewrites" + files),
              std::vector<std::string>(std::size(cases), "same"));
}
