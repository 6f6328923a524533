// Writing what a value shares: a binary list writes each object once and refers
// to it wherever it is shared, laid out byte for byte as plistlib lays out the
// same value, so that writing costs what reading cost; XML, which cannot share,
// refuses a value that would expand beyond what a list may hold before writing
// any of it. Dates are taken to the microsecond by one rule, plistlib's, and
// written as plistlib writes that microsecond, in every year.
#include "platform/foundation/BinaryPropertyListWriter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListWriting.h"
#include "platform/foundation/UTF8.h"

#include "tests/support/BinaryPropertyList.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// gcc says the address sanitizer is on through a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define PROPERTY_LIST_WRITING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROPERTY_LIST_WRITING_SANITIZED 1
#endif
#endif

using platform::Date;
using platform::PropertyList;
using platform::Value;
using test_support::TemporaryFolder;

namespace {

std::string writtenText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Bytes in hexadecimal, as Python's bytes.hex() prints them.
std::string hexOfBytes(const std::vector<std::uint8_t>& bytes) {
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

// The arrays of `levels` levels, each holding the next twice, above `bottom`.
Value arraysHoldingTheNextTwice(int levels, Value bottom) {
    for (int level = 0; level < levels; ++level) bottom = Value(Value::Array{bottom, bottom});
    return bottom;
}

// The lines a Python script prints; a failed test when it fails.
std::vector<std::string> pythonLines(TemporaryFolder& folder, const std::string& script, const std::string& arguments) {
    test_support::writeText(folder / "script.py", script);
    const auto output = test_support::pythonOutput(folder / "script.py", arguments);
    EXPECT_TRUE(output) << "the script failed";
    std::vector<std::string> lines;
    std::istringstream stream(output.value_or(""));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// What Python makes of each text, written in binary by us where `written` says
// so as "<index>.plist" in `folder`: "invalid" where it is no UTF-8, "NUL" where
// it holds NUL, "same" where plistlib reads our list as exactly the text,
// "differs" where it reads another, "missing" where we wrote none.
std::vector<std::string> judgedByPython(TemporaryFolder& folder, const std::vector<std::string>& texts,
                                        const std::vector<bool>& written) {
    std::string hex;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        hex += written[index] ? "+" : "-";
        for (const char c : texts[index])
            hex += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4], hex += "0123456789abcdef"[c & 15];
        hex += "\n";
    }
    test_support::writeText(folder / "texts.txt", hex);
    return pythonLines(folder,
                       "import plistlib, sys\n"
                       "folder = sys.argv[1]\n"
                       "for index, line in enumerate(open(folder + '/texts.txt')):\n"
                       "    try:\n"
                       "        text = bytes.fromhex(line[1:].strip()).decode('utf-8')\n"
                       "    except UnicodeDecodeError:\n"
                       "        print('invalid')\n"
                       "        continue\n"
                       "    if '\\0' in text:\n"
                       "        print('NUL')\n"
                       "    elif line[0] != '+':\n"
                       "        print('missing')\n"
                       "    else:\n"
                       "        read = plistlib.load(open(f'{folder}/{index}.plist', 'rb'))\n"
                       "        print('same' if read == {'text': text} else 'differs')\n",
                       "'" + folder.path().string() + "'");
}

// Each text written in binary in {"text": text} as "<index>.plist" in `folder`:
// what Python should make of it by judgedByPython's words ("same" where we wrote
// it), and which were written.
std::pair<std::vector<std::string>, std::vector<bool>> writtenEach(TemporaryFolder& folder,
                                                                   const std::vector<std::string>& texts) {
    std::vector<std::string> verdicts;
    std::vector<bool> written;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        std::string error;
        const Value value(Value::Dictionary{{"text", texts[index]}});
        const auto bytes = PropertyList::serialize(value, PropertyList::Format::Binary, &error);
        written.push_back(bytes.has_value());
        if (bytes) {
            test_support::writeText(folder / (std::to_string(index) + ".plist"), writtenText(*bytes));
            const auto again = PropertyList::parse(*bytes, &error);
            verdicts.push_back(again == value ? "same" : "ours differs: " + error);
        } else {
            verdicts.push_back(error.find("NUL") != std::string::npos               ? "NUL"
                               : error.find("not valid UTF-8") != std::string::npos ? "invalid"
                                                                                    : "refused: " + error);
        }
    }
    return {verdicts, written};
}

} // namespace

// Lists that share their containers, texts and data, written by plistlib and
// read by us, are written back byte for byte as plistlib wrote them: each object
// once, 20 levels of arrays holding the next twice (2^21 - 1 values were it
// expanded) too. So is that value made here.
TEST(PropertyListWriting, ASharedListIsWrittenBackByteForByteAsPlistlibWroteIt) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TemporaryFolder folder;
    const std::string shapes =
        "import plistlib, sys\n"
        "def twice(levels, bottom):\n"
        "    for _ in range(levels):\n"
        "        bottom = [bottom, bottom]\n"
        "    return bottom\n"
        "def keyed(levels):\n"
        "    value = 'Grüße'\n"
        "    for level in range(levels):\n"
        "        value = {'left': value, 'right': value, f'level {level}': level}\n"
        "    return value\n"
        "text, data = 'ß' * 1000, bytes(range(256)) * 4\n"
        "inner = {'text': text, 'data': data, 'list': [text, data]}\n"
        "values = {\n"
        "    'arrays': twice(12, True),\n"
        "    'dictionaries': keyed(10),\n"
        "    'texts and data': [inner, [inner, text, data] * 300, {'again': inner}],\n"
        "    'twenty levels': twice(20, 'bottom'),\n"
        "}\n"
        "for name, value in values.items():\n"
        "    open(sys.argv[1] + '/' + name + '.bplist', 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))\n";
    ASSERT_EQ(pythonLines(folder, shapes, "'" + folder.path().string() + "'").size(), 0u);
    struct Case {
        const char* name;
        bool readFromTheFile;  // else made here
    };
    const Case cases[] = {{"arrays", true},
                          {"dictionaries", true},
                          {"texts and data", true},
                          {"twenty levels", true},
                          {"twenty levels", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.readFromTheFile ? ", read" : ", made here"));
        const auto file = folder / (std::string(c.name) + ".bplist");
        std::string error;
        const auto value = c.readFromTheFile ? PropertyList::readFile(file, &error)
                                             : std::optional(arraysHoldingTheNextTwice(20, Value("bottom")));
        ASSERT_TRUE(value) << error;
        const auto written = PropertyList::serialize(*value, PropertyList::Format::Binary, &error);
        ASSERT_TRUE(written) << error;
        std::ifstream stream(file, std::ios::binary);
        const std::string plistlibs((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written->size(), plistlibs.size());
        EXPECT_TRUE(writtenText(*written) == plistlibs);
    }
}

// XML writes a shared object again wherever it is referenced, and binary once,
// but whoever reads either meets every reference: a value that would expand
// beyond the values, or the bytes of texts and data, a list may hold is refused
// at once with its reason in both formats (binary in the readers' words, as it
// would not read back), and one at the bound is written. Nesting through a
// shared container counts where it is referenced, in both formats. The binary
// list of each writes the shared object once.
TEST(PropertyListWriting, AListThatWouldExpandBeyondTheBoundIsRefusedBeforeItIsWritten) {
    const std::uint64_t most = PropertyList::maximumObjects, mostBytes = PropertyList::maximumPayloadBytes;
    // An array referring `count` times to one array of 999 Booleans, then `single` Booleans: 1 + 1000 count + single values.
    const auto referringToOneArray = [](std::size_t count, std::size_t single) {
        Value::Array outer(count, Value(Value::Array(999, Value(true))));
        outer.insert(outer.end(), single, Value(false));
        return Value(std::move(outer));
    };
    // Arrays nesting 510 levels, the first element of the root (511 levels) and again under `deeper`
    // dictionaries (511 + deeper levels).
    const auto sharedAtTwoDepths = [](std::size_t deeper) {
        Value shared = Value::Array{};
        for (int level = 1; level < 510; ++level) shared = Value::Array{shared};
        Value chain = shared;
        for (std::size_t level = 0; level < deeper; ++level) chain = Value::Dictionary{{"deeper", chain}};
        return Value(Value::Array{shared, chain});
    };
    const std::string expands = "The property list would expand into ";
    const std::string tooManyValues = "The property list holds more than " + std::to_string(most) +
                                      " values, more than a property list may hold.";
    const std::string tooManyBytes = "The property list holds more than " + std::to_string(mostBytes) +
                                     " bytes of texts and data, more than a property list may hold.";
    struct Case {
        const char* what;
        Value value;
        std::string xmlRefusal;     // empty: written
        std::string binaryRefusal;  // empty: written
    };
    const Case cases[] = {
        {"values at the bound", referringToOneArray((most - 1) / 1000, (most - 1) % 1000), "", ""},
        {"one value over", referringToOneArray((most - 1) / 1000, (most - 1) % 1000 + 1),
         expands + std::to_string(most + 1) + " values written out wherever they are shared, more than the " +
             std::to_string(most) + " a property list may hold.",
         tooManyValues},
        {"30 levels of arrays holding the next twice", arraysHoldingTheNextTwice(30, Value(true)),
         expands + std::to_string((std::uint64_t(1) << 31) - 1) +
             " values written out wherever they are shared, more than the " + std::to_string(most) +
             " a property list may hold.",
         tooManyValues},
        {"a text of 1 MiB shared 257 times", Value(Value::Array(257, Value(std::string(1 << 20, 't')))),
         expands + std::to_string(257u << 20) + " bytes of texts and data written out wherever they are shared, " +
             "more than the " + std::to_string(mostBytes) + " a property list may hold.",
         tooManyBytes},
        {"a shared container as deep as may be", sharedAtTwoDepths(1), "", ""},
        {"a shared container one level too deep where it is referenced again", sharedAtTwoDepths(2),
         "The value of 'deeper' nests containers more than 512 levels deep.",
         "The value of 'deeper' nests containers more than 512 levels deep."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
            const bool xml = format == PropertyList::Format::XML;
            SCOPED_TRACE(xml ? "XML" : "binary");
            const std::string& refusal = xml ? c.xmlRefusal : c.binaryRefusal;
            std::string error;
            const auto written = PropertyList::serialize(c.value, format, &error);
            EXPECT_EQ(error, refusal);
            ASSERT_EQ(written.has_value(), refusal.empty());
            if (written && !xml) {
                EXPECT_LT(written->size(), std::size_t(3) << 20) << "each object once";
            }
        }
    }
}

// A date is taken to the microsecond as plistlib takes a binary list's seconds
// (half a microsecond to the even one, the fraction's microseconds counted from
// the whole seconds toward zero), by both writers: each writes the date byte for
// byte as plistlib writes what it read from a list holding those seconds.
TEST(PropertyListWriting, BothWritersRoundADateAsPlistlibDoes) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const double cases[] = {
        5e-07,  -1.5e-06, 2.5e-06, -3.5e-06, 1000 + 1.0 / (1 << 20), -1000 - 3.0 / (1 << 20), 0.9999995, -0.9999995,
        59.9999996, 0.25, -99.25, 123456789.0000005, -0.0000001,
    };
    TemporaryFolder folder;
    std::string files;
    std::vector<std::string> ours;
    for (const double seconds : cases) {
        test_support::BinaryPropertyList list;
        const auto file = folder / (std::to_string(ours.size() / 2) + ".bplist");
        test_support::writeText(file, list.bytes(list.dictionary({list.text("k")}, {list.date(seconds)})));
        files += " '" + file.string() + "'";
        for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
            const auto written = PropertyList::serialize(Value::Dictionary{{"k", Date{seconds}}}, format);
            ASSERT_TRUE(written);
            ours.push_back(hexOfBytes(*written));
        }
    }
    const auto plistlibs = pythonLines(folder,
                                       "import plistlib, sys\n"
                                       "for name in sys.argv[1:]:\n"
                                       "    value = plistlib.load(open(name, 'rb'))\n"
                                       "    print(plistlib.dumps(value, fmt=plistlib.FMT_BINARY).hex())\n"
                                       "    print(plistlib.dumps(value, fmt=plistlib.FMT_XML).hex())\n",
                                       files);
    ASSERT_EQ(plistlibs.size(), ours.size());
    for (std::size_t index = 0; index < ours.size(); ++index) {
        EXPECT_EQ(ours[index], plistlibs[index]) << cases[index / 2] << (index % 2 ? " as XML" : " in binary");
    }
}

namespace {

// Microseconds from 2001-01-01 to a UTC time of the proleptic Gregorian calendar.
std::int64_t microsecondsSince2001(int year, unsigned month, unsigned day, int hour, int minute, int second,
                                   int microsecond) {
    namespace chrono = std::chrono;
    const auto days = chrono::sys_days(chrono::year(year) / month / day) - chrono::sys_days(chrono::year(2001) / 1 / 1);
    return chrono::duration_cast<chrono::microseconds>(days + chrono::hours(hour) + chrono::minutes(minute) +
                                                       chrono::seconds(second))
               .count() +
           microsecond;
}

// Dates from the first microsecond of year 1 to the last of 9999 that plistlib
// reads back from its own binary list (a later one's seconds round to the year
// 10000), as microseconds from 2001-01-01: edges of the calendar, of the
// microseconds and of 2^53 microseconds (about 285 years either way, beyond
// which no double holds each count), then a seeded random walk of steps from a
// microsecond to thousands of years, forth or back.
std::vector<std::int64_t> microsecondsAcrossTheYears() {
    const std::int64_t first = microsecondsSince2001(1, 1, 1, 0, 0, 0, 0);
    const std::int64_t last = microsecondsSince2001(9999, 12, 31, 23, 59, 59, 999984);
    constexpr std::int64_t exact = std::int64_t(1) << 53;
    std::vector<std::int64_t> counts = {
        first, first + 1, first + 500'000, first + 999'999, last, last - 1,
        microsecondsSince2001(9999, 12, 31, 23, 59, 59, 0), 0, 1, -1, 499'999, 500'000, 500'001, -499'999, -500'000,
        -500'001, 999'999, -999'999, 1'000'000, -1'000'000, exact - 1, exact, exact + 1, exact + 500'000, 1 - exact,
        -exact, -exact - 1, -exact - 500'000, microsecondsSince2001(2939, 1, 25, 22, 52, 50, 451290),
        microsecondsSince2001(1582, 10, 4, 23, 59, 59, 999999), microsecondsSince2001(1582, 10, 15, 0, 0, 0, 1),
        microsecondsSince2001(1900, 2, 28, 12, 0, 0, 500000), microsecondsSince2001(2000, 2, 29, 23, 59, 59, 999999),
        microsecondsSince2001(4, 2, 29, 0, 0, 0, 0), microsecondsSince2001(100, 3, 1, 0, 0, 0, 0),
        microsecondsSince2001(400, 2, 29, 1, 2, 3, 456789), microsecondsSince2001(1969, 12, 31, 23, 59, 59, 999999),
        microsecondsSince2001(1970, 1, 1, 0, 0, 0, 1), microsecondsSince2001(5000, 6, 15, 12, 30, 30, 500001),
        microsecondsSince2001(9000, 1, 1, 0, 0, 0, 499999), microsecondsSince2001(1000, 12, 31, 23, 59, 59, 500000),
    };
    std::mt19937_64 random(127);
    std::uniform_real_distribution<double> digits(0.0, 17.5);
    std::int64_t at = 0;
    for (int step = 0; step < 4000; ++step) {
        const auto size = std::int64_t(std::pow(10.0, digits(random)));
        const bool forth = (random() & 1) != 0;
        if (forth ? at <= last - size : at >= first + size) {
            at += forth ? size : -size;
        } else if (forth ? at >= first + size : at <= last - size) {
            at += forth ? -size : size;
        } else {
            at = std::uniform_int_distribution<std::int64_t>(first, last)(random);
        }
        counts.push_back(at);
    }
    return counts;
}

// A double's bits in hexadecimal, as read_with_plistlib.py prints them.
std::string hexOf(double value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return text;
}

// What read_with_plistlib.py's "dates" says of each of `count` dates: that
// plistlib reads each date of ours as it reads its own, and that each of our
// lists is byte for byte plistlib's. The first few others are shown.
void expectEveryDateAsPlistlibWritesIt(const std::vector<std::string>& judged, std::size_t count,
                                       const std::function<std::string(std::size_t)>& described) {
    ASSERT_EQ(judged.size(), count + 1);
    std::size_t differing = 0;
    for (std::size_t index = 0; index < count; ++index) {
        if (judged[index] == "same") continue;
        if (++differing <= 10) ADD_FAILURE() << described(index) << ": " << judged[index];
    }
    EXPECT_EQ(differing, 0u) << "of " << count << " dates";
    EXPECT_EQ(judged.back(), "binary same, XML same");
}

} // namespace

// Dates across the years 1 to 9999 that plistlib wrote are read as the seconds
// it wrote, to the bit in binary and to the second in XML, and written back
// byte for byte as plistlib writes what it reads of them, in binary and in XML:
// far from 2001 too, where a count of microseconds is no double and a division
// of it as one rounds twice.
TEST(PropertyListWriting, DatesAcrossTheYearsThatPlistlibWroteAreReadAndWrittenBackAsPlistlibDoes) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const auto counts = microsecondsAcrossTheYears();
    TemporaryFolder folder;
    std::string lines;
    for (const std::int64_t count : counts) lines += std::to_string(count) + "\n";
    test_support::writeText(folder / "counts.txt", lines);
    const auto plistlibs = folder / "plistlib";
    const auto held = test_support::runMidoScript(
        "tests/platform/read_with_plistlib.py",
        "write-dates '" + (folder / "counts.txt").string() + "' '" + plistlibs.string() + "'");
    ASSERT_EQ(held.size(), counts.size());
    for (const std::string format : {"binary", "XML"}) {
        SCOPED_TRACE(format);
        const bool xml = format == "XML";
        const auto source = folder / ("plistlib" + std::string(xml ? ".xml" : ".bplist"));
        std::string error;
        const auto read = PropertyList::readFile(source, &error);
        ASSERT_TRUE(read) << error;
        ASSERT_TRUE(read->find("k") && read->find("k")->array());
        const Value::Array& dates = *read->find("k")->array();
        ASSERT_EQ(dates.size(), counts.size());
        std::size_t differing = 0;
        for (std::size_t index = 0; index < counts.size(); ++index) {
            const std::string seconds = hexOf(dates[index].date().value_or(Date{-1e300}).secondsSinceReferenceDate);
            const std::string wrote = held[index].substr(xml ? 17 : 0, 16);
            if (seconds != wrote && ++differing <= 10)
                ADD_FAILURE() << counts[index] << " microseconds read as the double " << seconds << ", written "
                              << wrote;
        }
        EXPECT_EQ(differing, 0u) << "of " << counts.size() << " dates";
        for (const auto written : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
            const bool asXML = written == PropertyList::Format::XML;
            ASSERT_TRUE(PropertyList::writeFile(*read, folder / (asXML ? "ours.xml" : "ours.bplist"), written, &error))
                << error;
        }
        const auto judged = test_support::runMidoScript(
            "tests/platform/read_with_plistlib.py", "dates '" + source.string() + "' '" +
                                                        (folder / "ours.bplist").string() + "' '" +
                                                        (folder / "ours.xml").string() + "'");
        expectEveryDateAsPlistlibWritesIt(judged, counts.size(), [&](std::size_t index) {
            return std::to_string(counts[index]) + " microseconds";
        });
    }
}

// A date made here, of any seconds across the years 1 to 9999, is written as
// plistlib writes the date it reads from another writer's list holding those
// seconds: in binary the double nearest its microseconds over 10^6, far from
// 2001 too, in XML its second. The seconds lie on the dates of the years, a
// step of the double off them, on exact half microseconds (an odd number of
// 128ths of a second, which plistlib takes to the even microsecond) and near
// half microseconds.
TEST(PropertyListWriting, DatesMadeHereAcrossTheYearsAreWrittenAsPlistlibWritesThem) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    std::mt19937_64 random(2001);
    std::vector<double> seconds;
    for (const std::int64_t count : microsecondsAcrossTheYears()) {
        const double near = double(count) / 1e6;
        const double away = count < 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        const double halfMicrosecond = double(count / 1'000'000) + double(2 * (random() % 64) + 1) / 128;
        for (const double each : {near, std::nextafter(near, away), halfMicrosecond, (double(count) + 0.5) / 1e6}) {
            if (each >= -63113904000.0 && each < 252423993600.0) seconds.push_back(each);
        }
    }
    test_support::BinaryPropertyList source;
    std::vector<std::uint32_t> sourceDates;
    Value::Array dates;
    for (const double each : seconds) {
        sourceDates.push_back(source.date(each));
        dates.emplace_back(Date{each});
    }
    TemporaryFolder folder;
    test_support::writeText(folder / "source.bplist",
                            source.bytes(source.dictionary({source.text("k")}, {source.array(sourceDates)})));
    const Value ours(Value::Dictionary{{"k", Value(std::move(dates))}});
    std::string error;
    ASSERT_TRUE(PropertyList::writeFile(ours, folder / "ours.bplist", PropertyList::Format::Binary, &error)) << error;
    ASSERT_TRUE(PropertyList::writeFile(ours, folder / "ours.xml", PropertyList::Format::XML, &error)) << error;
    const auto judged = test_support::runMidoScript(
        "tests/platform/read_with_plistlib.py", "dates '" + (folder / "source.bplist").string() + "' '" +
                                                    (folder / "ours.bplist").string() + "' '" +
                                                    (folder / "ours.xml").string() + "'");
    expectEveryDateAsPlistlibWritesIt(judged, seconds.size(), [&](std::size_t index) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g seconds (%a)", seconds[index], seconds[index]);
        return std::string(text);
    });
}

namespace {

// Counts of microseconds beyond 2^53 (more than 285 years from 2001, where the
// whole seconds and the rest under a second are divided apart) whose seconds
// lie nearest a point halfway between two doubles, where the least error in the
// rest's quotient rounds to the other double. Between 2^e and 2^(e+1) seconds
// (e from 33 to 37 after 2001, to 35 before it) doubles lie 2^(e-52) s apart,
// and a rest of r us lies |r * 2^(47-e) mod 31250 - 15625| steps of
// 2^(e-53) / 15625 s from the nearest halfway point (10^6 = 2^6 * 15625): an odd
// number of steps, 1 at the least, the same for r and r + 15625. Every rest at
// the `nearest` least distances (128 rests each), each under whole seconds drawn
// across its power of two, after 2001 and before it.
std::vector<std::int64_t> microsecondsNearestHalfwayBetweenDoubles(int nearest) {
    constexpr std::int64_t million = 1'000'000;
    const std::int64_t beyondExact = (std::int64_t(1) << 53) / million + 1;
    const std::int64_t lastSecond = microsecondsSince2001(9999, 12, 31, 23, 59, 59, 0) / million;
    const std::int64_t firstSecond = -microsecondsSince2001(1, 1, 1, 0, 0, 0, 0) / million - 1;
    std::mt19937_64 random(53);
    std::vector<std::int64_t> counts;
    for (int e = 33; e <= 37; ++e) {
        for (const std::int64_t sign : {1, -1}) {
            const std::int64_t low = std::max(std::int64_t(1) << e, beyondExact);
            const std::int64_t high = std::min((std::int64_t(2) << e) - 1, sign > 0 ? lastSecond : firstSecond);
            if (low > high) continue;
            std::uniform_int_distribution<std::int64_t> seconds(low, high);
            for (std::int64_t residue = 0; residue < 15625; ++residue) {
                if (std::abs((residue << (47 - e)) % 31250 - 15625) >= 2 * nearest) continue;
                for (std::int64_t rest = residue; rest < million; rest += 15625)
                    counts.push_back(sign * (seconds(random) * million + rest));
            }
        }
    }
    return counts;
}

} // namespace

// The seconds written for a date more than 285 years from 2001 are the double
// nearest its microseconds over 10^6, as plistlib writes them, for every count
// of microseconds: judged where it is hardest, on the counts nearest a point
// halfway between two doubles, across all the years this takes. (A date a value
// holds is a double, whose microsecond lies within half a microsecond of it,
// far from such a point: the conversion is judged on its own.)
TEST(PropertyListWriting, MicrosecondsFarFrom2001NearestHalfwayBetweenDoublesAreWrittenAsPlistlibWritesThem) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
#if defined(PROPERTY_LIST_WRITING_SANITIZED)
    constexpr int nearest = 1;  // 1 024 counts: the sanitizer's build runs long walks shorter
#else
    constexpr int nearest = 4;
#endif
    const auto counts = microsecondsNearestHalfwayBetweenDoubles(nearest);
    TemporaryFolder folder;
    std::string lines;
    for (const std::int64_t count : counts) lines += std::to_string(count) + "\n";
    test_support::writeText(folder / "counts.txt", lines);
    const auto plistlibs = test_support::runMidoScript(
        "tests/platform/read_with_plistlib.py",
        "write-dates '" + (folder / "counts.txt").string() + "' '" + (folder / "plistlib").string() + "'");
    ASSERT_EQ(plistlibs.size(), counts.size());
    std::size_t differing = 0;
    for (std::size_t index = 0; index < counts.size(); ++index) {
        const std::string ours = hexOf(platform::property_list::binarySeconds(counts[index]));
        if (ours != plistlibs[index].substr(0, 16) && ++differing <= 10)
            ADD_FAILURE() << counts[index] << " microseconds written as the double " << ours << ", by plistlib "
                          << plistlibs[index].substr(0, 16);
    }
    EXPECT_EQ(differing, 0u) << "of " << counts.size() << " dates";
}

// How many keys one dictionary holds is no bound of its own, for the writers as
// for the readers: a dictionary of 100 000 keys is written in both formats, and
// plistlib reads each back whole.
TEST(PropertyListWriting, ADictionaryOfManyKeysIsWrittenInBothFormats) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    constexpr std::int64_t keys = 100'000;
    Value::Dictionary entries;
    for (std::int64_t index = 0; index < keys; ++index) entries.emplace("k" + std::to_string(index), index);
    const Value dictionary(std::move(entries));
    TemporaryFolder folder;
    std::string files;
    for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        std::string error;
        const auto written = PropertyList::serialize(dictionary, format, &error);
        ASSERT_TRUE(written) << error;
        const auto file = folder / (format == PropertyList::Format::XML ? "keys.plist" : "keys.bplist");
        test_support::writeText(file, writtenText(*written));
        files += " '" + file.string() + "'";
    }
    const auto judged = pythonLines(folder,
                                    "import plistlib, sys\n"
                                    "for name in sys.argv[1:]:\n"
                                    "    value = plistlib.load(open(name, 'rb'))\n"
                                    "    print(len(value), all(value['k%d' % i] == i for i in range(len(value))))\n",
                                    files);
    EXPECT_EQ(judged, std::vector<std::string>(2, std::to_string(keys) + " True"));
}

// A binary object's count stands in its marker's low four bits up to 14; from 15
// (0xF, which says a count follows) it follows as an integer. Texts in ASCII and
// in UTF-16, data, arrays and dictionaries of 14, 15 and 16 are written byte for
// byte as plistlib writes them, and plistlib reads each back as it was.
TEST(PropertyListWriting, CountsAroundFifteenAreWrittenAsPlistlibWritesThem) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    Value::Dictionary root;
    for (const std::size_t count : {14, 15, 16}) {
        const std::string n = std::to_string(count);
        std::string ascii, utf16;
        Value::Bytes data;
        Value::Array array;
        Value::Dictionary dictionary;
        for (std::size_t index = 0; index < count; ++index) {
            ascii += char('a' + index);
            utf16 += index % 2 == 0 ? "\u00e4" : "b";
            data.push_back(std::uint8_t(index * 17));
            array.push_back(Value(std::int64_t(index)));
            dictionary.emplace("k" + std::to_string(100 + index), Value(std::int64_t(index)));
        }
        root.emplace("ascii " + n, ascii);
        root.emplace("utf16 " + n, utf16);
        root.emplace("data " + n, std::move(data));
        root.emplace("array " + n, std::move(array));
        root.emplace("dictionary " + n, std::move(dictionary));
    }
    std::string error;
    const auto written = PropertyList::serialize(Value(std::move(root)), PropertyList::Format::Binary, &error);
    ASSERT_TRUE(written) << error;
    TemporaryFolder folder;
    test_support::writeText(folder / "ours.bplist", writtenText(*written));
    const auto judged = pythonLines(
        folder,
        "import plistlib, sys\n"
        "expected = {}\n"
        "for count in (14, 15, 16):\n"
        "    expected[f'ascii {count}'] = ''.join(chr(ord('a') + i) for i in range(count))\n"
        "    expected[f'utf16 {count}'] = ''.join('\\u00e4' if i % 2 == 0 else 'b' for i in range(count))\n"
        "    expected[f'data {count}'] = bytes(i * 17 for i in range(count))\n"
        "    expected[f'array {count}'] = list(range(count))\n"
        "    expected[f'dictionary {count}'] = {f'k{100 + i}': i for i in range(count)}\n"
        "ours = open(sys.argv[1], 'rb').read()\n"
        "try:\n"
        "    read = plistlib.loads(ours)\n"
        "    print('read as written' if read == expected else 'read otherwise: ' + repr(read)[:300])\n"
        "except Exception as error:\n"
        "    print('refused: ' + repr(error))\n"
        "same = plistlib.dumps(expected, fmt=plistlib.FMT_BINARY) == ours\n"
        "print('as plistlib writes' if same else 'written otherwise')\n",
        "'" + (folder / "ours.bplist").string() + "'");
    EXPECT_EQ(judged, (std::vector<std::string>{"read as written", "as plistlib writes"}));
}

// plistlib writes each equal scalar once, found by its value, and a NaN equals
// nothing, not even a NaN of the same bits: each NaN is an object of its own,
// while the other reals beside it are shared as ever. Lists of NaNs, quiet,
// negative and with a payload, in arrays and under keys, up to more objects
// than a reference of one byte reaches, are written byte for byte as plistlib
// writes the same value built in Python (each NaN a float of its own).
TEST(PropertyListWriting, EachNaNIsAnObjectOfItsOwnAsPlistlibWritesIt) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const double nan = std::bit_cast<double>(std::uint64_t(0x7ff8000000000000));
    const double negativeNaN = std::bit_cast<double>(std::uint64_t(0xfff8000000000000));
    const double payloadNaN = std::bit_cast<double>(std::uint64_t(0x7ff8000000000001));
    struct Case {
        Value value;
        const char* python;  // the same value; r(bits) makes a new float of the bits
    };
    const Case cases[] = {
        {Value::Array{nan, nan}, "[r('7ff8000000000000'), r('7ff8000000000000')]"},
        {Value::Array{nan, 1.0, nan, 1.0, negativeNaN, negativeNaN},
         "[r('7ff8000000000000'), 1.0, r('7ff8000000000000'), 1.0, r('fff8000000000000'), r('fff8000000000000')]"},
        {Value::Dictionary{{"a", nan}, {"b", Value::Array{payloadNaN, 0.5, payloadNaN}}, {"c", 0.5}, {"d", nan}},
         "{'a': r('7ff8000000000000'), 'b': [r('7ff8000000000001'), 0.5, r('7ff8000000000001')], 'c': 0.5, "
         "'d': r('7ff8000000000000')}"},
        {Value::Array(300, Value(nan)), "[r('7ff8000000000000') for _ in range(300)]"},
    };
    TemporaryFolder folder;
    std::string pythons;
    std::vector<std::string> ours;
    for (const Case& c : cases) {
        std::string error;
        const auto written = PropertyList::serialize(c.value, PropertyList::Format::Binary, &error);
        ASSERT_TRUE(written) << error;
        ours.push_back(hexOfBytes(*written));
        pythons += std::string(c.python) + "\n";
    }
    test_support::writeText(folder / "values.txt", pythons);
    const auto plistlibs = pythonLines(folder,
                                       "import plistlib, struct, sys\n"
                                       "def r(bits):\n"
                                       "    return struct.unpack('>d', bytes.fromhex(bits))[0]\n"
                                       "for line in open(sys.argv[1]):\n"
                                       "    print(plistlib.dumps(eval(line), fmt=plistlib.FMT_BINARY).hex())\n",
                                       "'" + (folder / "values.txt").string() + "'");
    ASSERT_EQ(plistlibs.size(), ours.size());
    for (std::size_t index = 0; index < ours.size(); ++index)
        EXPECT_EQ(ours[index], plistlibs[index]) << cases[index].python;
}

// What a value expands into counts every key's bytes and everything a shared
// dictionary holds wherever the dictionary is referenced, as the readers count
// them: at the bound the binary writer writes the list and it reads back, one
// over both writers refuse it with the reason the readers give for the same list
// built by hand, which they refuse.
TEST(PropertyListWriting, KeysAndSharedDictionariesCountWhereverTheyAreReferenced) {
    const std::uint64_t most = PropertyList::maximumObjects;
    const std::size_t mebibyte = std::size_t(1) << 20, references = PropertyList::maximumPayloadBytes / mebibyte;
    // `references` times one dictionary of one entry, then `singles` texts of one letter.
    const auto sharedDictionary = [](std::size_t references, const std::string& key, const Value& entry,
                                     std::size_t singles) {
        Value::Array outer(references, Value(Value::Dictionary{{key, entry}}));
        outer.insert(outer.end(), singles, Value("x"));
        return Value(std::move(outer));
    };
    // The same, built as another writer would lay it out.
    const auto byHand = [](std::size_t references, const std::string& key,
                           const std::function<std::uint32_t(test_support::BinaryPropertyList&)>& entry,
                           std::size_t singles) {
        test_support::BinaryPropertyList list;
        const auto keyObject = list.text(key);
        const auto dictionary = list.dictionary({keyObject}, {entry(list)});
        std::vector<std::uint32_t> outer(references, dictionary);
        outer.insert(outer.end(), singles, list.text("x"));
        return list.bytes(list.array(outer));
    };
    const Value booleans(Value::Array(997, Value(true)));
    const auto handBooleans = [](test_support::BinaryPropertyList& list) {
        return list.array(std::vector<std::uint32_t>(997, list.boolean(true)));
    };
    const auto handText = [&](test_support::BinaryPropertyList& list) {
        return list.text(std::string(mebibyte - 1, 't'));
    };
    const auto handOne = [](test_support::BinaryPropertyList& list) { return list.integer(1); };
    // The root, then for each reference the dictionary, its key, the array and its 997 Booleans.
    const std::size_t valuesAtTheBound = (most - 1) / 1000;
    static_assert((PropertyList::maximumObjects - 1) % 1000 == 999);
    const std::string tooManyValues = "The property list holds more than " + std::to_string(most) +
                                      " values, more than a property list may hold.";
    const std::string tooManyBytes = "The property list holds more than " +
                                     std::to_string(PropertyList::maximumPayloadBytes) +
                                     " bytes of texts and data, more than a property list may hold.";
    const std::string expands = "The property list would expand into ";
    struct Case {
        const char* what;
        Value value;
        std::string handMade;
        std::string refusal;  // empty: written and read back
        std::string xmlRefusal;
    };
    const Case cases[] = {
        {"a key of 1 MiB in a dictionary shared to the bound",
         sharedDictionary(references, std::string(mebibyte, 'k'), Value(1), 0),
         byHand(references, std::string(mebibyte, 'k'), handOne, 0), "", ""},
        {"one byte over", sharedDictionary(references, std::string(mebibyte, 'k'), Value(1), 1),
         byHand(references, std::string(mebibyte, 'k'), handOne, 1), tooManyBytes,
         expands + std::to_string(PropertyList::maximumPayloadBytes + 1) +
             " bytes of texts and data written out wherever they are shared, more than the " +
             std::to_string(PropertyList::maximumPayloadBytes) + " a property list may hold."},
        {"a text in a dictionary shared to the bound",
         sharedDictionary(references, "k", Value(std::string(mebibyte - 1, 't')), 0),
         byHand(references, "k", handText, 0), "", ""},
        {"one byte over", sharedDictionary(references, "k", Value(std::string(mebibyte - 1, 't')), 1),
         byHand(references, "k", handText, 1), tooManyBytes,
         expands + std::to_string(PropertyList::maximumPayloadBytes + 1) +
             " bytes of texts and data written out wherever they are shared, more than the " +
             std::to_string(PropertyList::maximumPayloadBytes) + " a property list may hold."},
        {"an array in a dictionary shared to the bound of values",
         sharedDictionary(valuesAtTheBound, "", booleans, 999), byHand(valuesAtTheBound, "", handBooleans, 999), "",
         ""},
        {"one value over", sharedDictionary(valuesAtTheBound, "", booleans, 1000),
         byHand(valuesAtTheBound, "", handBooleans, 1000), tooManyValues,
         expands + std::to_string(most + 1) + " values written out wherever they are shared, more than the " +
             std::to_string(most) + " a property list may hold."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto written = PropertyList::serialize(c.value, PropertyList::Format::Binary, &error);
        EXPECT_EQ(error, c.refusal);
        std::string readError;
        const auto handRead = PropertyList::parse(c.handMade, &readError);
        EXPECT_EQ(readError, c.refusal) << "the readers refuse what the writer refuses";
        if (!c.refusal.empty()) {
            EXPECT_FALSE(written);
            EXPECT_FALSE(handRead);
            EXPECT_FALSE(PropertyList::serialize(c.value, PropertyList::Format::XML, &error));
            EXPECT_EQ(error, c.xmlRefusal);
            continue;
        }
        ASSERT_TRUE(written);
        EXPECT_LT(written->size(), std::size_t(3) << 20) << "each object once";
        const auto again = PropertyList::parse(*written, &readError);
        ASSERT_TRUE(again) << readError;
        EXPECT_EQ(*again, c.value);
        EXPECT_TRUE(handRead && *handRead == c.value);
    }
}

// A text of every width written in binary is written byte for byte as plistlib
// writes it and read back as it was, wherever its characters stand against the
// blocks a writer or reader may take at a time (a character cut by a block's
// edge); a text that is no UTF-8, whatever its fault and wherever it stands, is
// refused as no UTF-8 exactly where Python's decoder refuses it, and one holding
// NUL as holding NUL.
TEST(PropertyListWriting, TextsOfEveryWidthAreWrittenAsPlistlibWritesThemWhereverTheirBlocksEnd) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    std::vector<std::string> texts;
    const char* const widths[] = {"x", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
    for (const char* run : widths) {
        for (std::size_t before = 0; before < 40; ++before) {
            std::string text(before, 'a');
            for (int index = 0; index < 40; ++index) text += run;
            texts.push_back(text + "z");
        }
    }
    // Texts whose last byte is the last of a block of 16, 24, 48 or 64 bytes, or
    // one either side: each of one width, padded before to its length.
    const std::size_t blockEnds[] = {16, 24, 32, 48, 64, 96, 128, 144, 192, 256};
    for (const char* run : widths) {
        for (const std::size_t blockEnd : blockEnds) {
            for (std::size_t length = blockEnd - 1; length <= blockEnd + 1; ++length) {
                std::string text;
                while (text.size() + std::strlen(run) <= length) text += run;
                texts.push_back(std::string(length - text.size(), 'a') + text);
            }
        }
    }
    std::string mixed;
    for (int index = 0; index < 200; ++index) mixed += widths[(index * 7 + index / 5) % 4];
    for (std::size_t cut = 1; cut <= mixed.size(); cut += 7)
        if (platform::firstCodePoint(mixed.substr(cut)) || cut == mixed.size()) texts.push_back(mixed.substr(0, cut));
    // Faults: cut, stray, overlong, surrogate, too large, never UTF-8, and NUL.
    const char* const faults[] = {"\xE4\xB8", "\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xC3", ""};  // "": NUL
    std::vector<std::string> faulty;
    for (const char* fault : faults) {
        const std::string wrong = *fault == 0 ? std::string(1, '\0') : std::string(fault);
        for (std::size_t at = 0; at < 36; ++at) {
            const std::string around = at % 2 == 0 ? std::string(at, 'a') : mixed.substr(0, 40);
            faulty.push_back(around + wrong + "\xE4\xB8\xAD" + std::string(at % 5, 'b'));
            faulty.push_back(std::string(at, 'a') + wrong);
        }
        // A fault at the end of a block that ends the text, after characters of every width.
        for (const std::size_t blockEnd : blockEnds) {
            for (const char* run : widths) {
                std::string text;
                while (text.size() + std::strlen(run) + wrong.size() <= blockEnd) text += run;
                faulty.push_back(std::string(blockEnd - wrong.size() - text.size(), 'a') + text + wrong);
            }
        }
    }
    TemporaryFolder folder;
    std::string files;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        SCOPED_TRACE(index);
        std::string error;
        const Value value(Value::Dictionary{{"text", texts[index]}});
        const auto written = PropertyList::serialize(value, PropertyList::Format::Binary, &error);
        ASSERT_TRUE(written) << error;
        EXPECT_EQ(PropertyList::parse(*written, &error), value) << error;
        const auto file = folder / ("text" + std::to_string(index) + ".plist");
        test_support::writeText(file, std::string(written->begin(), written->end()));
        files += " '" + file.string() + "'";
    }
    std::string ours, hex;
    for (const auto& text : faulty) {
        std::string error;
        const bool refused = !PropertyList::serialize(Value(text), PropertyList::Format::Binary, &error);
        ours += !refused                                              ? "valid\n"
                : error.find("NUL") != std::string::npos             ? "NUL\n"
                : error.find("not valid UTF-8") != std::string::npos ? "invalid\n"
                                                                      : "other\n";
        for (const char c : text)
            hex += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4], hex += "0123456789abcdef"[c & 15];
        hex += "\n";
    }
    test_support::writeText(folder / "faulty.txt", hex);
    test_support::writeText(folder / "judge.py",
                            "import plistlib, sys\n"
                            "for name in sys.argv[2:]:\n"
                            "    data = open(name, 'rb').read()\n"
                            "    again = plistlib.dumps(plistlib.loads(data), fmt=plistlib.FMT_BINARY)\n"
                            "    print('same' if again == data else 'differs')\n"
                            "for line in open(sys.argv[1]):\n"
                            "    try:\n"
                            "        text = bytes.fromhex(line.strip()).decode('utf-8')\n"
                            "        print('NUL' if '\\0' in text else 'valid')\n"
                            "    except UnicodeDecodeError:\n"
                            "        print('invalid')\n");
    const auto output =
        test_support::pythonOutput(folder / "judge.py", "'" + (folder / "faulty.txt").string() + "'" + files);
    ASSERT_TRUE(output);
    std::istringstream judged(*output);
    std::string line;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        std::getline(judged, line);
        EXPECT_EQ(line, "same") << "text " << index << " of " << texts[index].size() << " bytes";
    }
    std::istringstream refusals(ours);
    for (std::size_t index = 0; index < faulty.size(); ++index) {
        std::string mine;
        std::getline(judged, line);
        std::getline(refusals, mine);
        EXPECT_EQ(mine, line) << "faulty text " << index;
    }
}

namespace {

// Each fault, and each sequence just beside an edge a check draws, deep in a
// long run of `run`, at 64 places one character apart; refused as Python's
// decoder refuses it, and written as plistlib reads it where it is UTF-8.
void expectFaultsInRunsJudgedAsPythonJudgesThem(std::initializer_list<const char*> runs) {
    const char* const faults[] = {
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80", "\xE4\xB8", "\xFF",
        // UTF-8 just beside the edges those checks draw.
        "\xC2\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
    std::vector<std::string> texts;
    for (const char* run : runs) {
        std::string before;
        for (int index = 0; index < 64; ++index) before += run;
        std::string after;
        while (after.size() < 400) after += run;
        for (int shift = 0; shift < 64; ++shift, before += run)
            for (const char* fault : faults) texts.push_back(before + fault + after);
    }
    TemporaryFolder folder;
    const auto [ours, written] = writtenEach(folder, texts);
    const auto judged = judgedByPython(folder, texts, written);
    ASSERT_EQ(judged.size(), texts.size());
    for (std::size_t index = 0; index < texts.size(); ++index)
        EXPECT_EQ(ours[index], judged[index]) << "text " << index << " of " << texts[index].size() << " bytes";
}

} // namespace

// A fault deep in a long run of characters of one width is where the
// conversion goes a block of sixteen bytes or eight characters at a time, and
// a window of 64 bytes where the block refuses it.
TEST(PropertyListWriting, AFaultDeepInALongRunOfOneWidthIsRefusedWhereverItStandsAgainstTheBlocks) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    expectFaultsInRunsJudgedAsPythonJudgesThem({"a", "\xC3\xA9", "\xE4\xB8\xAD"});
}

// A fault deep in a long run of characters of several widths is where the
// conversion goes a window of 64 bytes at a time.
TEST(PropertyListWriting, AFaultDeepInALongRunOfSeveralWidthsIsRefusedWhereverItStandsAgainstTheWindows) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    expectFaultsInRunsJudgedAsPythonJudgesThem({"a\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD"});
}

// A text of four-byte characters longer than the pieces the writer converts at
// a time, so that a piece end falls inside a character at each of its bytes,
// is written whole and read back by plistlib exactly.
TEST(PropertyListWriting, ALongTextOfFourByteCharactersIsWrittenWhereverAPieceEndCutsOne) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    const char* const characters[] = {"\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    std::vector<std::string> texts;
    for (const std::size_t length : {std::size_t(40) << 10, std::size_t(200) << 10}) {
        for (std::size_t before = 0; before < 4; ++before) {
            std::string text(before, 'a');
            for (std::size_t index = 0; text.size() < length; ++index) text += characters[index % 3];
            texts.push_back(text);
            texts.push_back(text.substr(0, before) + "\xC3\xA9" + text.substr(before));
        }
    }
    TemporaryFolder folder;
    const auto [ours, written] = writtenEach(folder, texts);
    EXPECT_EQ(ours, std::vector<std::string>(texts.size(), "same"));
    EXPECT_EQ(judgedByPython(folder, texts, written), std::vector<std::string>(texts.size(), "same"));
}

namespace {

// Pieces to convert before one is refused, by refusingAPiece.
int piecesBeforeRefusal = 0;

std::uint8_t* refusingAPiece(std::string_view utf8, std::uint8_t* out) {
    if (piecesBeforeRefusal-- == 0) return nullptr;
    return platform::putBigEndianUTF16(utf8, out);
}

} // namespace

// A piece of a text that the conversion refuses is a refused save with its
// reason, though every other check calls the text valid: the only piece of a
// short text, the first, a middle and the last of a long one, a key's.
TEST(PropertyListWriting, APieceOfATextTheConversionRefusesIsARefusedSave) {
    std::string longText;
    while (longText.size() < std::size_t(100) << 10) longText += "Gr\xC3\xBC\xC3\x9F\xE4\xB8\xAD \xF0\x9F\x98\x80 ";
    const struct {
        const char* name;
        Value value;
        int piecesBeforeRefusal;
    } cases[] = {
        {"a short text", Value(Value::Dictionary{{"text", "Gr\xC3\xBC\xC3\x9F"}}), 0},
        {"a long text's first piece", Value(Value::Dictionary{{"text", longText}}), 0},
        {"a long text's second piece", Value(Value::Dictionary{{"text", longText}}), 1},
        {"a long text's last piece", Value(Value::Dictionary{{"text", longText}}), 3},
        {"the value after its key", Value(Value::Dictionary{{"\xC3\xA9", longText}}), 1},
        {"a key", Value(Value::Array{longText, Value(Value::Dictionary{{"\xC3\xA9", 1}})}), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        piecesBeforeRefusal = 1000;
        const auto whole = platform::BinaryPropertyListWriter::write(c.value, &error, refusingAPiece);
        ASSERT_TRUE(whole) << error;
        EXPECT_EQ(PropertyList::parse(*whole, &error), c.value) << error;
        EXPECT_LT(piecesBeforeRefusal, 1000 - c.piecesBeforeRefusal) << "the case reaches its piece";
        piecesBeforeRefusal = c.piecesBeforeRefusal;
        const auto written = platform::BinaryPropertyListWriter::write(c.value, &error, refusingAPiece);
        EXPECT_FALSE(written) << "a list of " << written->size() << " bytes";
        EXPECT_EQ(error, "A text in the property list could not be written as UTF-16.");
    }
}

namespace {

// The conversion writing all its contract lets it: its units, then the 16
// bytes a block may write past them.
std::uint8_t* writingAllItMay(std::string_view utf8, std::uint8_t* out) {
    std::uint8_t* const end = platform::putBigEndianUTF16(utf8, out);
    if (end != nullptr) std::fill_n(end, 16, std::uint8_t(0xEE));
    return end;
}

} // namespace

// The conversion of a piece of a text may write 16 bytes past its units, and the
// writer gives it room for them wherever the piece ends: against the end of the
// room the list has grown to, of the list itself, or mid-text, a character cut
// there or not. Texts of ASCII and one character of two, three or four bytes,
// first or last, short or of each length around a piece, are written by a
// conversion that writes all it may, and plistlib reads each back exactly.
// Under the address sanitizer what lies past the room asked for is
// unaddressable, so a write past it fails there.
TEST(PropertyListWriting, EachPieceOfATextHasTheRoomItsConversionMayWritePastItsUnits) {
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 with plistlib is not installed";
    constexpr std::size_t piece = std::size_t(32) << 10;  // of UTF-8, the most the writer converts at a time
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 40; ++length) lengths.push_back(length);
    for (std::size_t length = piece - 8; length <= piece + 8; ++length) lengths.push_back(length);
    std::vector<std::string> texts;
    for (const char* character : {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}) {
        for (const std::size_t length : lengths) {
            texts.push_back(character + std::string(length, 'a'));
            texts.push_back(std::string(length, 'a') + character);
        }
    }
    TemporaryFolder folder;
    std::vector<bool> written;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        std::string error;
        const auto bytes = platform::BinaryPropertyListWriter::write(Value(Value::Dictionary{{"text", texts[index]}}),
                                                                     &error, writingAllItMay);
        EXPECT_TRUE(bytes) << texts[index].size() << " bytes: " << error;
        written.push_back(bytes.has_value());
        if (bytes) test_support::writeText(folder / (std::to_string(index) + ".plist"), writtenText(*bytes));
    }
    EXPECT_EQ(judgedByPython(folder, texts, written), std::vector<std::string>(texts.size(), "same"));
}
