// Preset files as other tools and hand editing leave them: each is read, or
// refused with a message that says why, and a refused file changes nothing.

#include "tests/shared/presets/PresetFixtures.h"

#include "platform/foundation/PropertyList.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace preset_tests;

namespace {

// A flanger preset file in XML with one parameter whose address element is
// written as given; `before` and `after` frame the whole document.
std::string presetXML(const std::string& address, const std::string& name = "Warm",
                      const std::string& declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") {
    return declaration +
           "\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>type</key><integer>" + std::to_string(fourCC("aumf")) + "</integer>\n"
           "\t<key>manufacturer</key><integer>" + std::to_string(fourCC("BRML")) + "</integer>\n"
           "\t<key>subtype</key><integer>" + std::to_string(fourCC("kQZf")) + "</integer>\n"
           "\t<key>name</key><string>" + name + "</string>\n"
           "\t<key>group 0</key><dict>\n"
           "\t\t<key>identifier</key><string>kParameters</string>\n"
           "\t\t<key>param 0</key><dict>\n"
           "\t\t\t<key>address</key>" + address + "\n"
           "\t\t\t<key>identifier</key><string>kChorusDepth</string>\n"
           "\t\t\t<key>value</key><real>0.25</real>\n"
           "\t\t</dict>\n\t</dict>\n</dict>\n</plist>\n";
}

// The result is checked before it is dereferenced. A failed serialization gives an empty file to
// the "binary" case, which expects a readable preset and so reports the failure there.
std::string binaryPreset() {
    const auto bytes = platform::PropertyList::serialize(flangerState(), platform::PropertyList::Format::Binary);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

} // namespace

// Each case is written to disk, loaded through KOVPreset and, if that worked, applied to
// flanger(). What then reached the delegate and the console decides the case, so both the loader's
// return value and its side effects are checked.
TEST(PresetFileForms, EachIsReadOrRefusedWithItsReason) {
    test_support::TemporaryFolder folder;
    // Start of the message shared by the refusals; a case's reason holds only what follows it or a
    // part of that.
    const std::string refused = "Could not read the file '";
    struct Case {
        std::string what;
        std::string bytes;
        std::uint64_t address;  // the address reported when read
        std::string reason;     // part of the one line printed when refused
    };
    // The integer rows pin edges: "010" is ten, not octal eight, and 18446744073709551615 (2^64 -
    // 1) is read while the next number is refused. The UTF-16 row passes its length, 12, because a
    // plain literal would end at the first NUL. "Br\xFC" stands apart from "cke" since a hex
    // escape would take the c as another digit. The truncated row's 300 characters end inside the
    // subtype entry, well before </plist>.
    const std::vector<Case> cases{
        {"binary", binaryPreset(), 0, ""},
        {"byte-order mark", "\xEF\xBB\xBF" + presetXML("<integer>7</integer>"), 7, ""},
        {"decimal with a leading zero", presetXML("<integer>010</integer>"), 10, ""},
        {"signed and padded decimal", presetXML("<integer> +12 </integer>"), 12, ""},
        {"hexadecimal", presetXML("<integer>0x10</integer>"), 16, ""},
        {"Latin-1 declared", presetXML("<integer>8</integer>", "Br\xFC" "cke",
                                       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
         8, ""},
        {"leading zero, attribute in the tag", presetXML("<integer a=\"b\">010</integer>"), 10, ""},
        {"leading zero, blanks in the tags", presetXML("<integer >010</integer\t>"), 10, ""},
        {"garbage integer, blank in the tag", presetXML("<integer >12abc</integer>"), 0,
         "The entry 'address' holds the integer '12abc', which is not a decimal or 0x-hexadecimal number "
         "(line 12, column 22), Format: XML"},
        {"beyond 64 bits, attribute in the tag", presetXML("<integer x=\"1\">18446744073709551616</integer>"), 0,
         "The entry 'address' holds the integer '18446744073709551616', which lies outside the range of a "
         "property-list integer, -9223372036854775808 to 18446744073709551615 (line 12, column 22), Format: XML"},
        {"empty integer, blank in the tag", presetXML("<integer />"), 0, "The entry 'address' holds the integer ''"},
        {"undefined entity in the name", presetXML("<integer>7</integer>", "Warm &nbsp; Flange"), 0,
         "The entry 'name' holds '&nbsp;', an entity reference that a property list does not define"},
        {"garbage integer", presetXML("<integer>9abc</integer>"), 0,
         "The entry 'address' holds the integer '9abc', which is not a decimal or 0x-hexadecimal number "
         "(line 12, column 22), Format: XML"},
        {"empty integer", presetXML("<integer></integer>"), 0, "The entry 'address' holds the integer ''"},
        {"empty integer element", presetXML("<integer/>"), 0, "The entry 'address' holds the integer ''"},
        {"integer too large", presetXML("<integer>99999999999999999999</integer>"), 0,
         "which lies outside the range of a property-list integer"},
        {"the largest unsigned address", presetXML("<integer>18446744073709551615</integer>"),
         18446744073709551615u, ""},
        {"invalid UTF-8", presetXML("<integer>7</integer>", "Br\xFC" "cke"), 0, "is not valid UTF-8"},
        {"another encoding", presetXML("<integer>7</integer>", "Warm", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>"),
         0, "encoded in 'Shift_JIS', which is not supported"},
        {"UTF-16", std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12), 0, "it looks like UTF-16 or UTF-32"},
        {"JSON", "{\"name\": \"Warm\"}\n", 0, "it looks like JSON or an old-style text list"},
        {"old-style text list", "{ name = Warm; }\n", 0, "it looks like JSON or an old-style text list"},
        {"random bytes", std::string("\x13\x88\x02\xFFzq\x7F", 7), 0, "The data is not a property list, Format: XML"},
        {"other XML", "<?xml version=\"1.0\"?>\n<html><body/></html>\n", 0, "XML but not a property list"},
        {"truncated", presetXML("<integer>7</integer>").substr(0, 300), 0, "does not end with </plist>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same path serves each case in turn, so the file name in a message does not tell
        // cases apart; the trace above does.
        const auto file = folder / "case.aupreset";
        test_support::writeText(file, c.bytes);
        // Made anew for each case and before the load, so that the lines counted below belong to
        // this case alone.
        platform::ScopedConsoleCapture capture;
        // Declared before the preset that points to it, so it is destroyed after the preset.
        RecordingDelegate unit;
        KOVPreset preset;
        preset.delegate = &unit;
        const bool read = preset.load(file);
        // The short circuit keeps a refused preset from being applied, so an empty report list
        // below speaks for load() alone.
        const bool applied = read && preset.apply(flanger());
        // Collected before any expectation, since drained() first lets the main queue run and may
        // add lines.
        const auto lines = drained(capture);
        if (c.reason.empty()) {
            EXPECT_TRUE(applied);
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0]);
            // ASSERT guards front() against an empty list; when it fails it leaves the whole test,
            // so later cases do not run.
            ASSERT_FALSE(unit.reports.empty());
            // Only the first report is compared. The XML cases hold a single parameter; the binary
            // one expects 0, the address of "mix", although flangerState() stores "bypass", with
            // address 1, as param 0.
            EXPECT_EQ(std::get<2>(unit.reports.front()), c.address);
        } else {
            EXPECT_FALSE(read);
            EXPECT_TRUE(unit.reports.empty());
            // The description still equals a zeroed one, so nothing from the refused file was kept
            // in the fresh preset.
            EXPECT_EQ(preset.componentDescription, AudioComponentDescription{});
            ASSERT_EQ(lines.size(), 1u);
            // A position of 0 means the line begins with this text, while the reason on the next
            // line may stand anywhere in it.
            EXPECT_EQ(lines[0].find("KOVPreset::loadFromFile() : ERROR: " + refused), 0u) << lines[0];
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        }
    }
}

// Parses the bytes directly, without a file or a preset, to look at the converted text itself. The
// encoding is named in lower case here and in upper case in the table above, so both spellings are
// covered.
TEST(PresetFileForms, Latin1TextArrivesAsUTF8) {
    const auto value = platform::PropertyList::parse(
        presetXML("<integer>8</integer>", "Br\xFC" "cke", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>"));
    // Has to stop the test here, because the next line dereferences the value.
    ASSERT_TRUE(value);
    // The single Latin-1 byte FC is U+00FC, which UTF-8 writes as the two bytes C3 BC.
    EXPECT_EQ(*value->find("name")->string(), "Br\xC3\xBC" "cke");
}
