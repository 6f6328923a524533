/*
 * Checks a changeable byte string: assignment, editing in place, search, splitting, number
 * parsing, loading and saving, and XML output. Binary operators answer a reference to a temporary
 * that later operators reuse, so a result is read or copied before the next one. File tests work
 * in a temporary folder and capture the console, where failures are reported. The XML is also
 * given to Python's parser, which must return the original text. Many tests carry one string
 * through several steps, so their order matters.
 */
#include "tools/CString.h"
#include "tools/CStringList.h"
#include "tools/Utility.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

using ZUL::CString;
using ZUL::CStringList;

// Takes the reported length and does not stop at a zero byte, so a wrong length shows up as a
// mismatch.
std::string text(CString& s) { return std::string(s.Data(), static_cast<std::size_t>(s.Length())); }

// Reads the bytes without the class under test, so a mistake in its loading cannot hide one in its
// saving.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CString, EmptyStringsAndAssignment) {
    // Null makes an empty string, yet Data answers a printable placeholder for it, so emptiness
    // has to be asked of Empty and not judged by the text.
    CString fromNull(nullptr);
    CString fromEmpty("");
    EXPECT_TRUE(fromNull.Empty());
    EXPECT_TRUE(fromEmpty.Empty());
    EXPECT_STREQ(fromNull.Data(), "(null*)");
    EXPECT_FALSE(fromNull.ToBool());

    CString s("abc");
    CString none;
    s = none;
    EXPECT_TRUE(s.Empty());

    s = 42;
    EXPECT_EQ(text(s), "42");
    // A double is written with six decimals.
    s = 1.5;
    EXPECT_EQ(text(s), "1.500000");
    const char* literal = "xyz";
    // Assigning text answers the new length, not the string.
    EXPECT_EQ(s = literal, 3);

    // The std::string on the right makes this compare contents and not addresses.
    EXPECT_EQ(ZUL::invalid.c_str(), std::string("null"));
    EXPECT_EQ(ZUL::empty.c_str(), std::string(" "));
}

TEST(CString, AssigningItsOwnTextKeepsIt) {
    CString s("keep me");
    // The source lies in the buffer that the assignment replaces, so its text must be taken before
    // that buffer is released or overwritten. Below, offset 5 of "keep me" starts at "me".
    s = s.c_str();
    EXPECT_EQ(text(s), "keep me");
    s = const_cast<char*>(s.Data()) + 5;  // a part of its own text
    EXPECT_EQ(text(s), "me");
    CString& same = s;
    s = same;
    EXPECT_EQ(text(s), "me");
}

TEST(CString, AccessAndComparison) {
    CString s("abc");
    EXPECT_EQ(s[1], 'b');
    s[7] = 'x';  // outside: lands in the spare byte
    EXPECT_EQ(text(s), "abc");
    // Another index outside the text reads 0: the 'x' written through s[7] does not show up here.
    EXPECT_EQ(s[-1], 0);
    EXPECT_EQ(s.First(), 'a');
    EXPECT_EQ(s.Last(), 'c');
    EXPECT_EQ(s.At(3), 0);

    CString b("abd");
    EXPECT_TRUE(s < b);
    EXPECT_TRUE(b > s);
    EXPECT_TRUE(s <= s);
    EXPECT_TRUE(s == "abc");
    EXPECT_TRUE(s != "abd");
    EXPECT_FALSE(s == static_cast<const char*>(nullptr));  // unequal, no crash
    EXPECT_TRUE(s != static_cast<const char*>(nullptr));
}

TEST(CString, InPlaceChanges) {
    struct Case {
        const char* start;
        int removeTail;
        const char* expected;
    };
    // Cutting more than the string holds, such as 5 from "abc", empties it and does not run below
    // zero.
    for (const Case& c : {Case{"abc", 5, ""}, Case{"abc", 1, "ab"}, Case{"abc", 0, "abc"}, Case{"abc", 3, ""}}) {
        CString s(c.start);
        s -= c.removeTail;
        EXPECT_EQ(text(s), c.expected) << c.removeTail;
    }

    CString s("ab");
    s += 'c';
    s += "de";
    s += 7;
    EXPECT_EQ(text(s), "abcde7");
    // Subtracting text removes it where it occurs, while subtracting a number shortens the end.
    s -= "bc";
    EXPECT_EQ(text(s), "ade7");

    CString padded("\t  mid dle \r\n");
    padded.Trim();
    EXPECT_EQ(text(padded), "mid dle");
    CString blanks(" \t\n");
    blanks.Trim();
    EXPECT_TRUE(blanks.Empty());

    CString letters("aB1z");
    EXPECT_EQ(text(letters.Uppercase()), "AB1Z");
    EXPECT_EQ(text(letters.Lowercase()), "ab1z");
    CString mixed("aB");
    EXPECT_EQ(text(mixed.Revertcase()), "Ab");
    // Each byte becomes two hex digits, so these two bytes give four characters.
    CString bytes("\x0A\x1B");
    EXPECT_EQ(text(bytes.Encode()), "0A1B");
}

TEST(CString, FindReplaceInsert) {
    CString s("abcbc");
    // "bc" starts at 1 and 3. A search from 2 finds the second, and a negative start counts as the
    // beginning. A start at the length, an empty or null needle, or one with no full match gives
    // -1.
    EXPECT_EQ(s.Find("bc", 2), 3);
    EXPECT_EQ(s.Find("bc", -4), 1);
    EXPECT_EQ(s.Find("bc", 5), -1);
    EXPECT_EQ(s.Find("", 0), -1);
    EXPECT_EQ(s.Find(nullptr, 0), -1);
    EXPECT_EQ(s.Find("cbcx", 0), -1);

    // `result` tells whether the text changed and is no count: two replacements in "abcb" still
    // give 1, and replacing "b" by "b" gives 0.
    struct Case {
        const char* start;
        const char* oldText;
        const char* newText;
        int from;
        bool all;
        int result;
        const char* expected;
    };
    // A null new text deletes what is found. "bbb" with "b" turned into "bb" ends at six letters,
    // which shows that inserted text is not searched again.
    for (const Case& c : {Case{"abcb", "b", "XY", 0, true, 1, "aXYcXY"},
                          Case{"abcb", "b", nullptr, 0, true, 1, "ac"},
                          Case{"abcb", "b", "XY", 0, false, 1, "aXYcb"},
                          Case{"abcb", "b", "XY", 2, true, 1, "abcXY"},
                          Case{"abcb", "b", "b", 0, true, 0, "abcb"},
                          Case{"abcb", "q", "XY", 0, true, 0, "abcb"},
                          Case{"bbb", "b", "bb", 0, true, 1, "bbbbbb"},
                          Case{"aa", "a", nullptr, 0, true, 1, ""}}) {
        CString s2(c.start);
        EXPECT_EQ(s2.Replace(c.oldText, c.newText, c.from, c.all), c.result) << c.start << " " << c.oldText;
        EXPECT_EQ(text(s2), c.expected) << c.start << " " << c.oldText;
    }

    CString abc("abc");
    // A position equal to the length is refused, so Insert cannot append; `+=` does that.
    abc.Insert(3, "x");
    EXPECT_EQ(text(abc), "abc");
    abc.Insert(0, "x");
    EXPECT_EQ(text(abc), "xabc");
    abc.Insert(2, "--");
    EXPECT_EQ(text(abc), "xa--bc");

    CString sub("hello");
    // Start and count: a count past the end is cut to what is there, while a start at the end or a
    // count of zero gives null.
    EXPECT_STREQ(sub.SubStr(1, 3), "ell");
    EXPECT_STREQ(sub.SubStr(3, 10), "lo");
    EXPECT_EQ(sub.SubStr(5, 1), nullptr);
    EXPECT_EQ(sub.SubStr(0, 0), nullptr);
}

TEST(CString, Split) {
    CString s(",a,,b,");
    CStringList list;
    // Empty pieces are dropped, so the five parts of ",a,,b," leave two.
    EXPECT_EQ(s.Split(",", &list, 0, 0), 2);
    EXPECT_STREQ(list.At(0), "a");
    EXPECT_STREQ(list.At(1), "b");
    // The third argument limits the number of pieces. The list is refilled by each split, as the
    // "three" at position 2 below shows: leftovers would have shifted it.
    EXPECT_EQ(s.Split(",", &list, 1, 0), 1);
    EXPECT_STREQ(list.At(0), "a");
    // Without a list to fill, or with nothing to split, the answer is -1 and not 0.
    EXPECT_EQ(s.Split(",", nullptr, 0, 0), -1);
    CString none;
    EXPECT_EQ(none.Split(",", &list, 0, 0), -1);

    CString words("one<>two<>three");
    EXPECT_EQ(words.Split("<>", &list, 0, 0), 3);
    EXPECT_STREQ(list.At(2), "three");
}

TEST(CString, ManyOccurrencesInOnePass) {
    CString many;
    // Going through c_str copies the text out of the operator's temporary. 100000 times two
    // characters makes 200000; turning each comma into two semicolons later adds one per pair,
    // giving 300000.
    many = (CString("x,") * 100000).c_str();
    ASSERT_EQ(many.Length(), 200000);
    CStringList list;
    EXPECT_EQ(many.Split(",", &list, 0, 0), 100000);
    EXPECT_EQ(many.Replace(",", ";;", 0, true), 1);
    EXPECT_EQ(many.Length(), 300000);
    EXPECT_EQ(many.Find(",", 0), -1);
}

TEST(CString, BinaryOperatorsAnswerTheTemporary) {
    CString ab("ab");
    CString& tripled = ab * 3;
    EXPECT_EQ(text(tripled), "ababab");
    // Times 1 and minus 0 answer the operand itself, so a change made through such a result would
    // change the operand.
    EXPECT_EQ(&(ab * 1), &ab);
    EXPECT_EQ(text(ab - 1), "a");
    EXPECT_EQ(&(ab - 0), &ab);
    EXPECT_TRUE((ab - 2).Empty());
    CString c("cd");
    EXPECT_EQ(text(ab + c), "abcd");
    EXPECT_EQ(text(ab + "!"), "ab!");
    EXPECT_EQ(text(ab + 5), "ab5");
    CString abab("abab");
    EXPECT_EQ(text(abab - "b"), "aa");
    // Unlike `-=`, the binary form leaves its operand as it was.
    EXPECT_EQ(text(abab), "abab");

    // A repetition whose length cannot be held leaves everything as it was.
    CString big("0123456789");
    (ab * 2);
    // 10 * 2147483647 characters do not fit an int. The repetition is refused, and the reference
    // still shows "abab" from the `ab * 2` just before, which is there to give the temporary a
    // known text.
    CString& overflow = big * 0x7FFFFFFF;
    EXPECT_EQ(text(overflow), "abab");
    EXPECT_EQ(text(big), "0123456789");
}

TEST(CString, NumbersAndClassification) {
    // Parsing stops at the first character that does not belong to the number; an empty string
    // reads as 0.
    EXPECT_EQ(CString("42abc").Integer(), 42);
    EXPECT_EQ(CString("ff").HexToInt(), 255);
    EXPECT_FLOAT_EQ(CString("2.5").Float(), 2.5f);
    EXPECT_DOUBLE_EQ(CString("-0.25").Double(), -0.25);
    EXPECT_EQ(CString().Integer(), 0);

    // A digit in front or an underscore rules a word out, while the empty string passes.
    for (auto [word, keyword] : {std::pair{"a1", true}, {"1a", false}, {"a_b", false}, {"", true}, {"Zz9", true}})
        EXPECT_EQ(CString(word).IsKeyword(), keyword) << word;
    EXPECT_TRUE(CString("plain").IsASCII());
    EXPECT_FALSE(CString("K\xC3\xA4se").IsASCII());

    CString wide("A\xE4");
    // One int per byte and a closing 0, with no UTF-8 decoding: 0xE4 comes out as 228 - 256 = -28.
    const int* code = wide.Unicode();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code[0], 65);
    EXPECT_EQ(code[1], static_cast<signed char>(0xE4));  // bytes widen as signed
    EXPECT_EQ(code[2], 0);
    EXPECT_EQ(CString().Unicode(), nullptr);
}

TEST(CString, CountsLiveStrings) {
    CString first;
    // Counted from here and not from zero, since strings outside this test may be alive.
    const int before = first.ClassCount();
    {
        CString second("x");
        EXPECT_EQ(second.ClassCount(), before + 1);
        EXPECT_STREQ(second.ClassName(), "CString");
    }
    EXPECT_EQ(first.ClassCount(), before);
}

TEST(CString, FilesRoundTripAndFailSafely) {
    test_support::TemporaryFolder folder;
    platform::ScopedConsoleCapture console;
    const std::string path = (folder / "text.bin").string();

    CString original("line one\nline two");
    original >> path.c_str();
    EXPECT_EQ(readFile(path), "line one\nline two");

    CString loaded;
    // Loading answers the length read: 8 + 1 + 8 = 17.
    EXPECT_EQ(loaded << path.c_str(), 17);
    EXPECT_EQ(text(loaded), "line one\nline two");

    // The string still holds the 17 bytes from above, so its being empty afterwards shows that a
    // failed load clears the old text.
    EXPECT_EQ(loaded << (folder / "missing").string().c_str(), 0);
    EXPECT_TRUE(loaded.Empty());
    EXPECT_EQ(loaded << folder.path().string().c_str(), 0);
    EXPECT_TRUE(loaded.Empty());

    CString none;
    // An empty string is reported and not saved, so no file appears.
    none >> (folder / "never").string().c_str();
    EXPECT_FALSE(std::filesystem::exists(folder / "never"));

    // A save that cannot happen keeps the old file.
    ::chmod(folder.path().c_str(), 0500);
    // The folder now refuses new entries, though the file in it could still be written. Saving
    // straight into the old file would therefore get through and fail the check below. The
    // permissions are restored at once so that the folder can be removed.
    CString other("replacement");
    other >> path.c_str();
    ::chmod(folder.path().c_str(), 0700);
    // Root is not held back by permission bits, so for root the save may succeed and the old text
    // is not expected.
    if (::geteuid() != 0) {
        EXPECT_EQ(readFile(path), "line one\nline two");
    }

    other >> (folder / "no" / "such").string().c_str();

    const std::string output = console.output();
    EXPECT_NE(output.find("\nERROR: File '" + (folder / "missing").string() + "' could not be opened for loading."),
              std::string::npos);
    EXPECT_NE(output.find("\nERROR: File '" + folder.path().string() + "' could not be opened for loading. (Could not read \"" +
                          folder.path().string() + "\": Is a directory)"),
              std::string::npos);
    EXPECT_NE(output.find("\nError: String object is empty."), std::string::npos);
    EXPECT_NE(output.find("\nERROR: File '" + (folder / "no" / "such").string() + "' could not be opened for saving."),
              std::string::npos);
}

TEST(CString, XmlIsWellFormed) {
    CString none;
    // An empty string renders as an undefined CData element, the same text an empty byte block
    // gives.
    EXPECT_STREQ(none.XML(0), "<CData>\n\tundefined</CData>");
    CString plain("abc");
    EXPECT_STREQ(plain.XML(1), "\t<CString encoding='UTF8'>\n\t\tabc\n\t</CString>\n");

    CString markup("a < b & c > d");
    test_support::TemporaryFolder folder;
    const auto path = folder / "x.xml";
    { std::ofstream(path) << markup.XML(0); }
    const std::string command =
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; sys.stdout.write(E.parse(sys.argv[1]).getroot().text)\" '" +
        path.string() + "'";
    const auto parsed = test_support::commandOutput(command);
    ASSERT_TRUE(parsed.has_value());
    // The line feeds and the tab around the text are the layout of the element and belong to its
    // content, so the parser returns them too.
    EXPECT_EQ(*parsed, "\n\ta < b & c > d\n");
}

TEST(CString, XmlHoldsOnlyWhatXmlAllows) {
    // `bytes` goes in and `body` is what a parser must read back. Each byte that belongs to no
    // valid UTF-8 sequence becomes one U+FFFD, so the cut sequence gives two and the surrogate
    // three. The non-character is correctly encoded but not allowed in XML, so its three bytes
    // give just one.
    const struct {
        const char* name;
        std::string bytes;
        std::string body;
    } cases[] = {
        {"control bytes", "a\x01" "b\x1F" "c\x7F", "a\uFFFDb\uFFFDc\x7F"},
        {"tab, line feed and return", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"valid UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB8", "Grüße € 🎸"},
        {"Latin-1 byte", "Gr\xFC\xDF" "e", "Gr\uFFFD\uFFFDe"},
        {"cut sequence", "x\xE2\x82", "x\uFFFD\uFFFD"},
        {"overlong form", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"non-character", "\xEF\xBF\xBE", "\uFFFD"},
    };
    if (!test_support::python3Available()) GTEST_SKIP() << "python3 is needed to check the XML";
    test_support::TemporaryFolder folder;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        CString s(entry.bytes.c_str());
        const std::string xml = s.XML(0);
        const auto path = folder / "x.xml";
        { std::ofstream(path, std::ios::binary) << xml; }
        // Writing encoded bytes to the raw output keeps the result independent of the locale's
        // encoding.
        const std::string command =
            "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
            "sys.stdout.buffer.write(E.parse(sys.argv[1]).getroot().text.encode('utf-8', 'surrogatepass'))\" '" +
            path.string() + "' 2>/dev/null";
        const auto parsed = test_support::commandOutput(command);
        // A parse error ends Python with a failure status, which commandOutput turns into nothing;
        // the XML is then printed.
        ASSERT_TRUE(parsed.has_value()) << xml;
        // An XML parser turns a raw carriage return into a line feed, so the "\r" case passes only
        // if it was written as a character reference.
        EXPECT_EQ(*parsed, "\n\t" + entry.body + "\n");
    }
}

TEST(CString, AFailedSaveSaysWhy) {
    test_support::TemporaryFolder folder;
    platform::ScopedConsoleCapture console;
    CString s("text");
    const std::string path = (folder / "no" / "such").string();
    s >> path.c_str();
    // The system's reason must follow the fixed message, in brackets and with the path named
    // again.
    EXPECT_NE(console.output().find("\nERROR: File '" + path + "' could not be opened for saving. (Could not write \"" +
                                    path + "\": No such file or directory)"),
              std::string::npos)
        << console.output();
}

TEST(CString, LoadingAHostileFileAnswersAtOnce) {
    test_support::TemporaryFolder folder;
    const auto path = folder / "hostile";
    for (const auto& hostile : test_support::hostileFiles()) {
        SCOPED_TRACE(hostile.name);
        hostile.make(path, platform::maximumFileSize(platform::FileKind::document));
        platform::ScopedConsoleCapture console;
        // Starts with text so that the final check shows the failed load cleared it.
        CString s("old");
        {
            // Tells a read that blocked from one refused at once. The inner scope ends the
            // watchdog before the path is removed.
            test_support::FifoWatchdog watchdog(path);
            EXPECT_EQ(s << path.c_str(), 0);
            EXPECT_FALSE(watchdog.fired()) << "the read blocked";
        }
        EXPECT_TRUE(s.Empty());
        // The next hostile file is made at the same path, so this one has to go first.
        std::filesystem::remove_all(path);
    }
}

} // namespace

// A file that cannot be read or written is named quoted once, escaped and
// bounded, whatever its path holds.
TEST(CString, AFileThatFailsIsNamedQuotedOnceEscapedAndBounded) {
    test_support::TemporaryFolder folder;
    for (const auto& path : test_support::hostilePaths(folder / "none")) {
        SCOPED_TRACE(path.string().substr(0, 80));
        for (const bool load : {true, false}) {
            // A new capture for each attempt, so the lines counted below come from that one load
            // or save.
            platform::ScopedConsoleCapture console;
            CString text("text");
            if (load)
                text << path.c_str();
            else
                text >> path.c_str();
            const auto lines = console.lines();
            // Exactly two: a line feed in the path that was not escaped would add a third.
            ASSERT_EQ(lines.size(), 2u) << console.output().substr(0, 200);
            EXPECT_EQ(lines[0], "");  // the line the report begins with
            EXPECT_TRUE(test_support::quotesOnce(lines[1], path.string()));
        }
    }
}
