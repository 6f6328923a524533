/*
 * Builds presets from parameter trees, from a state value and from files, and checks the result as
 * a dictionary, as file content, as console lines and as calls on a delegate. The main path is
 * makeFrom or setDescription, then save, load and apply, where apply reaches the delegate once the
 * component description fits. Files that cannot be read take the same path and must leave the
 * preset equal to a fresh one, with one printed line giving the reason. Two tests exchange files
 * with Python's plistlib, so the format is also held against a second implementation.
 */
#include "tests/shared/presets/PresetFixtures.h"
#include "tests/support/BinaryPropertyList.h"
#include "tests/support/TemporaryFolder.h"

#include "platform/audio/AUParameterTree.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace preset_tests;
using platform::ScopedConsoleCapture;
using test_support::readText;
using test_support::TemporaryFolder;
using test_support::writeText;
namespace fs = std::filesystem;

namespace {

// Makes a leaf for the tree test. Its range is fixed at 0 to 100, and the values used below, 1 to
// 30, lie inside it.
std::shared_ptr<AUParameter> parameter(const std::string& identifier, AUParameterAddress address, AUValue value) {
    auto p = AUParameterTree::createParameter(identifier, identifier, address, 0, 100, kAudioUnitParameterUnit_Generic,
                                              std::nullopt, kAudioUnitParameterFlag_IsReadable |
                                                                kAudioUnitParameterFlag_IsWritable);
    // The value is set after creation because createParameter takes the range, unit and flags but
    // no starting value here.
    p->setValue(value);
    return p;
}

// identifier -> (address, value) of each preset group, in patch order.
using GroupContents = std::vector<std::pair<std::string, std::vector<std::pair<std::uint64_t, float>>>>;

// Copies the groups into plain pairs, because the preset holds them through pointers and comparing
// those would compare addresses. Group order and parameter order are kept, so a change of either
// fails the comparison; parameter identifiers are left out.
GroupContents contents(const KOVPreset& preset) {
    GroupContents groups;
    for (const auto& group : preset.patch.groups) {
        groups.emplace_back(group->identifier, std::vector<std::pair<std::uint64_t, float>>{});
        for (const PresetParam& p : group->params)
            groups.back().second.emplace_back(p.address, p.value);
    }
    return groups;
}

// Tests that need Python ask this first and skip themselves, so a machine without it shows a skip
// and not a failure.
bool havePython() { return test_support::python3Available(); }

// Runs a python3 script with arguments; returns its standard output.
std::string runPython(const TemporaryFolder& folder, const std::string& script, const std::string& arguments) {
    // The name is fixed, so a second script run in the same folder replaces the first.
    const fs::path file = folder / "check.py";
    writeText(file, script);
    const auto output = test_support::pythonOutput(file, arguments);
    // An ASSERT macro cannot stand in a function that returns a value, so a failed run is recorded
    // here and the caller goes on with an empty string.
    EXPECT_TRUE(output) << script;
    return output.value_or("");
}

} // namespace

TEST(KOVPreset, MakeFromTreeTakesGroupsDepthFirst) {
    // One parameter straight under the root, group A holding p1 and group B, B holding p2.
    auto tree = AUParameterTree::createTree({
        parameter("top", 9, 1),
        AUParameterTree::createGroup("A", "A",
                                     {parameter("p1", 1, 10), AUParameterTree::createGroup("B", "B",
                                                                                           {parameter("p2", 2, 20)})}),
        AUParameterTree::createGroup("kControllers", "C", {parameter("c", 3, 30)}),
    });
    KOVPreset preset;
    preset.makeFrom(tree.get());
    // A group takes the parameters of the groups nested in it: p2 is listed under A after p1, and
    // again under B. The parameter "top" has no group around it and appears nowhere.
    const GroupContents expected{{"A", {{1, 10.f}, {2, 20.f}}}, {"B", {{2, 20.f}}}, {"kControllers", {{3, 30.f}}}};
    EXPECT_EQ(contents(preset), expected);
    for (const auto& group : preset.patch.groups) {
        // Groups made from a tree keep the id 0, and their parameters carry no pointer back to the
        // group.
        EXPECT_EQ(group->id, 0);
        EXPECT_EQ(group->params.front().group, nullptr);
    }
    const Value dict = preset.getDictionary();
    // The dictionary numbers the groups from 0 under the keys "group N", so a count of 3 ends with
    // "group 2".
    EXPECT_EQ(dict.find("count")->integer(), 3);
    // The result of string() is tested before it is dereferenced, so an identifier that is not
    // text fails the comparison and does not crash the test.
    EXPECT_EQ(dict.find("group 2")->find("identifier")->string() ? *dict.find("group 2")->find("identifier")->string()
                                                                  : "",
              "kControllers");

    // A second call appends every group again.
    preset.makeFrom(tree.get());
    // Three groups from the first call and three from the second make 6, the last under "group 5".
    // A caller who wants a replacement has to start from an empty preset.
    EXPECT_EQ(preset.getDictionary().find("count")->integer(), 6);
    EXPECT_NE(preset.getDictionary().find("group 5"), nullptr);

    // The capture starts only now, so the line drained below comes from the null group and not
    // from the calls above.
    ScopedConsoleCapture capture;
    KOVPreset empty;
    // makeFrom is also called with a pointer to a Value in this file, so a bare nullptr would fit
    // more than one overload; the cast picks the one for groups.
    empty.makeFrom(static_cast<const AUParameterGroup*>(nullptr));
    EXPECT_TRUE(empty.patch.groups.empty());
    EXPECT_EQ(drained(capture), std::vector<std::string>{"KOVPreset::makeFrom() : The parameter group has no children."});
}

TEST(KOVPreset, SaveAndLoadRoundTripThroughAFile) {
    TemporaryFolder folder;
    const fs::path file = folder / "Round Trip.aupreset";
    KOVPreset saved;
    const Value state = flangerState();
    ASSERT_TRUE(saved.makeFrom(&state));
    ASSERT_TRUE(saved.save(file));
    // rfind with position 0 looks at the start alone, which makes it a prefix test: the file has
    // to begin with an XML declaration.
    EXPECT_EQ(readText(file).rfind("<?xml", 0), 0u);

    KOVPreset loaded;
    ASSERT_TRUE(loaded.load(file));
    // The dictionary stands for the whole stored content, so one comparison covers name, numbers,
    // data and groups.
    EXPECT_EQ(loaded.getDictionary(), saved.getDictionary());
    // Loading also fills in the component description, which apply later depends on.
    EXPECT_TRUE(loaded.checkDescription(flanger()));

    // Saving again replaces the file.
    saved.patch.name = "Second";
    ASSERT_TRUE(saved.save(file));
    // A new object is used so that a name left from the earlier load could not pass for the one
    // read from the file.
    KOVPreset again;
    ASSERT_TRUE(again.load(file));
    EXPECT_EQ(again.patch.name, "Second");
}

TEST(KOVPreset, FailedSavesReportFalseAndKeepTheOldFile) {
    TemporaryFolder folder;
    const fs::path file = folder / "Keep.aupreset";
    KOVPreset preset;
    // A preset that was never filled in can be saved, and its file serves as the old content that
    // must survive.
    ASSERT_TRUE(preset.save(file));
    const std::string before = readText(file);

    ScopedConsoleCapture capture;
    // The hex escape ends before the "n", which is no hex digit, so the string holds the single
    // byte 1 between "bad" and "name".
    preset.patch.name = std::string("bad\x01name");  // XML holds no such character
    EXPECT_FALSE(preset.save(file));
    // Serializing fails before the existing file is touched, so its bytes are the same as before.
    EXPECT_EQ(readText(file), before);
    // The name is made valid again so that the next failure has one cause left, the folder that
    // does not exist. Saving does not create it.
    preset.patch.name = "good";
    EXPECT_FALSE(preset.save(folder / "missing" / "x.aupreset"));
    const auto lines = drained(capture);
    // This has to stop the test on a mismatch, since the next lines index into the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("KOVPreset::saveToFile() : ERROR: Could not serialize the patch: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("KOVPreset::saveToFile() : ERROR: Could not write the file '", 0), 0u);
}

// What the audio unit does with a preset file: read, check, then apply.
TEST(KOVPreset, ForeignAndMalformedFilesLeaveTheUnitAsItWas) {
    TemporaryFolder folder;
    KOVPreset valid;
    const Value state = flangerState();
    ASSERT_TRUE(valid.makeFrom(&state));
    ASSERT_TRUE(valid.save(folder / "valid.aupreset"));
    const std::string xml = readText(folder / "valid.aupreset");

    // The content stays that of a good preset and just the subtype differs, so the file loads
    // without a message and is turned away later, by the check of the description.
    Value foreignState = state;
    foreignState.set("subtype", fourCC("kQZx"));
    ASSERT_TRUE(platform::PropertyList::writeFile(foreignState, folder / "foreign.aupreset"));
    // Half of a valid document: it begins as proper XML and ends in the middle, which the text
    // files below do not cover.
    writeText(folder / "truncated.aupreset", xml.substr(0, xml.size() / 2));
    writeText(folder / "text.aupreset", "not a property list\n");
    writeText(folder / "line\nfeed.aupreset", "not a property list\n");
    writeText(folder / "fake': fine, Format: XML \"x.aupreset", "not a property list\n");
    fs::create_directory(folder / "folder.aupreset");
    Value textValue = state;
    // The list itself is well formed here; the fault lies in the type of one entry, so the reason
    // has to name the path to it, "group 0/param 0/value".
    textValue.find("group 0")->find("param 0")->set("value", "loud");
    ASSERT_TRUE(platform::PropertyList::writeFile(textValue, folder / "textvalue.aupreset"));
    Value textGroup = state;
    textGroup.set("group 1", "kParameters");
    ASSERT_TRUE(platform::PropertyList::writeFile(textGroup, folder / "textgroup.aupreset"));
    writeText(folder / "fanned.aupreset", test_support::fannedOutList(18, 2, test_support::FannedLevels::arrays));

    // The folder's own path is taken as the parent of a made-up entry "x", which need not exist,
    // and gets its slash back for the messages.
    const std::string path = (folder / "x").parent_path().string() + "/";
    // One file and what load does with it: the value it returns and the start of the line it
    // prints, where an empty start means that nothing is printed. A start is enough because the
    // parser's wording may follow it.
    struct Case {
        std::string file;
        bool read;
        std::string line;  // the start of the one printed line
    };
    const std::vector<Case> cases{
        {"foreign.aupreset", true, ""},
        {"missing.aupreset", false,
         "KOVPreset::loadFromFile() : ERROR: The path '" + path + "missing.aupreset' does not exist."},
        {"folder.aupreset", false, "KOVPreset::loadFromFile() : ERROR: The file is not readable."},
        {"text.aupreset", false, "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + path + "text.aupreset': "},
        {"truncated.aupreset", false,
         "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + path + "truncated.aupreset': "},
        // A name from the disk never breaks the line.
        {"missing\u0085.aupreset", false,
         "KOVPreset::loadFromFile() : ERROR: The path '" + path + "missing\\u0085.aupreset' does not exist."},
        {"line\nfeed.aupreset", false,
         "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + path + "line\\x0Afeed.aupreset': "},
        // Nor closes its quotes to print a reason of its own.
        {"fake': fine, Format: XML \"x.aupreset", false,
         "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + path +
             "fake\\x27: fine, Format: XML \\x22x.aupreset': "},
        {"textvalue.aupreset", false,
         "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + path +
             "textvalue.aupreset': The entry 'group 0/param 0/value' is not a number, Format: XML"},
        {"textgroup.aupreset", false,
         "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + path +
             "textgroup.aupreset': The entry 'group 1' is not a dictionary, Format: XML"},
        // A list of 129 bytes that would expand into 3932159 values is read as it
        // shares, and refused as no preset.
        {"fanned.aupreset", false,
         "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + path +
             "fanned.aupreset': The top level is not a dictionary, Format: binary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScopedConsoleCapture capture;
        // The preset keeps a plain pointer to the delegate, so the delegate is declared first and
        // is destroyed last.
        RecordingDelegate unit;
        KOVPreset preset;
        preset.delegate = &unit;
        const bool read = preset.load(folder / c.file);
        EXPECT_EQ(read, c.read);
        // The unit's three steps run even after a failed load: the check must say no, apply must
        // refuse, and the delegate must hear nothing.
        EXPECT_FALSE(preset.checkDescription(flanger()));
        EXPECT_FALSE(preset.apply(flanger()));
        EXPECT_TRUE(unit.reports.empty());
        if (!read) {
            KOVPreset fresh;
            EXPECT_EQ(preset.getDictionary(), fresh.getDictionary());
            // The description is compared apart from the dictionary, so that a description left
            // half filled by a failed read shows up too.
            EXPECT_EQ(preset.componentDescription, AudioComponentDescription{});
        }
        const auto lines = drained(capture);
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        }
    }

    // The valid file, read the same way, reaches the unit.
    RecordingDelegate unit;
    KOVPreset preset;
    preset.delegate = &unit;
    ASSERT_TRUE(preset.load(folder / "valid.aupreset"));
    EXPECT_TRUE(preset.apply(flanger()));
    // This is the counterpart of the loop above: the same kind of delegate does receive reports
    // for a good file, so the empty lists there mean a refusal.
    EXPECT_EQ(unit.reports.size(), 3u);
}

// Names from outside in the line of a refused preset, and in the reason the
// editor's alert shows: each quoted, cut to a head of a few hundred bytes with
// its whole length said, and never closed from inside, so the line is the
// system's own text around it however long or strange the name.
TEST(KOVPreset, NamesFromOutsideAreQuotedAndBoundedInTheRefusalLine) {
    TemporaryFolder folder;
    // With "group 0/" in front, the name in the message is 8 + 6 + 1000000 = 1000014 bytes long.
    // The key begins like a parameter's but holds text, and so is refused as no dictionary.
    const std::string longKey = "param " + std::string(1000000, 'k');
    Value longEntry = flangerState();
    longEntry.find("group 0")->set(longKey, "x");
    ASSERT_TRUE(platform::PropertyList::writeFile(longEntry, folder / "longkey.aupreset"));
    Value quoteEntry = flangerState();
    quoteEntry.find("group 0")->set("param x': fine, Format: XML", "x");
    ASSERT_TRUE(platform::PropertyList::writeFile(quoteEntry, folder / "quotekey.aupreset"));

    // This folder exists and the similar name in the last case does not, so the same odd
    // characters are tried in both messages, "not readable" and "does not exist".
    fs::create_directory(folder / "it's \"x\") folder.aupreset");
    const std::string here = (folder / "x").parent_path().string() + "/";
    const std::string longPath = here + std::string(4000, 'p') + ".aupreset";
    // Each of these bytes is shown as the four characters \x01, so 4000 of them would fill 16000
    // characters; the length the line states counts the raw bytes.
    const std::string controlPath = here + std::string(4000, '\x01');
    // The line is checked from both ends, since the cut falls between them. For the long key the
    // start covers 256 bytes of the name: 8 of "group 0/" and 248 of the key.
    const struct {
        const char* what;
        fs::path file;
        std::string start;        // the line up to its name's length
        std::size_t nameBytes;    // said after the name, 0: the name is whole
        std::string end;
    } cases[] = {
        {"a 1 MB key", folder / "longkey.aupreset",
         "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + here + "longkey.aupreset': The entry 'group 0/" +
             longKey.substr(0, 248),
         ("group 0/" + longKey).size(), " is not a dictionary, Format: XML"},
        {"a quote in a key", folder / "quotekey.aupreset",
         "KOVPreset::loadFromFile() : ERROR: Could not read the file '" + here +
             "quotekey.aupreset': The entry 'group 0/param x\\x27: fine, Format: XML'",
         0, " is not a dictionary, Format: XML"},
        {"a 4000-byte path", longPath, "KOVPreset::loadFromFile() : ERROR: The path '" + here, longPath.size(),
         " does not exist."},
        {"a path of 4000 control bytes", controlPath, "KOVPreset::loadFromFile() : ERROR: The path '" + here + "\\x01",
         controlPath.size(), " does not exist."},
        {"a folder named with quotes", folder / "it's \"x\") folder.aupreset",
         "KOVPreset::loadFromFile() : ERROR: The file is not readable. (Could not read \"" + here +
             "it\\x27s \\x22x\\x22) folder.aupreset\": Is a directory)",
         0, ""},
        {"quotes and a parenthesis", folder / "it's \"x\").aupreset",
         "KOVPreset::loadFromFile() : ERROR: The path '" + here + "it\\x27s \\x22x\\x22).aupreset'", 0,
         " does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedConsoleCapture capture;
        KOVPreset preset;
        std::string reason;
        // The patch is loaded directly, and not through the preset's load, because this call also
        // hands out the reason as text.
        EXPECT_FALSE(preset.patch.loadFromFile(c.file, &reason));
        const auto lines = drained(capture);
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0];
        // A line quotes at most two names, the file and an entry in it, so two quoted heads plus
        // 200 bytes for the fixed words bound it. The folder's path is added because its length
        // depends on the machine.
        EXPECT_LT(line.size(), here.size() + 2 * platform::Console::kQuotedBytes + 200);
        EXPECT_EQ(line.rfind(c.start, 0), 0u) << line.substr(0, 400);
        // For the long key this gives an ellipsis, the closing quote and " (1000014 bytes)"; for a
        // name shown whole it is empty and the end stands alone.
        const std::string length = c.nameBytes ? "\u2026' (" + std::to_string(c.nameBytes) + " bytes)" : "";
        EXPECT_TRUE(line.ends_with(length + c.end)) << line.substr(0, 400);
        EXPECT_EQ(line, "KOVPreset::loadFromFile() : ERROR: " + reason) << "the alert's reason is the line's";
    }
}

TEST(KOVPreset, PythonPlistlibReadsOurFile) {
    if (!havePython())
        GTEST_SKIP() << "python3 with plistlib is not available";
    TemporaryFolder folder;
    KOVPreset preset;
    preset.setDescription(flanger(), 1, "KOV QZ Flanger Preset");
    preset.patch.data = {1, 2, 255};
    // The ampersand and the angle brackets have to be escaped in XML and come back unchanged in
    // Python.
    preset.patch.link = "a & <b>";
    auto group = std::make_unique<PresetGroup>();
    group->identifier = "kGlobal";
    // Added in the order bypass (address 1), mix (address 0), while the expected text has mix as
    // "param 0": the file does not follow the order of adding.
    group->params.push_back({nullptr, 1, "bypass", 0.0f});
    group->params.push_back({nullptr, 0, "mix", 0.5f});
    preset.patch.groups.push_back(std::move(group));
    ASSERT_TRUE(preset.save(folder / "ours.aupreset"));

    // The script prints each value with its type, so an integer written as a real would be
    // noticed, and sorts the keys to give one fixed text. It tests bool before int because a
    // Python bool is also an int.
    const std::string script = R"(import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
def show(v):
    if isinstance(v, dict):
        return '{' + ','.join(k + ':' + show(v[k]) for k in sorted(v)) + '}'
    if isinstance(v, bytes):
        return 'data(' + v.hex() + ')'
    if isinstance(v, bool):
        return 'bool(' + str(v) + ')'
    if isinstance(v, int):
        return 'int(' + str(v) + ')'
    if isinstance(v, float):
        return 'real(' + repr(v) + ')'
    return type(v).__name__ + '(' + str(v) + ')'
print(show(d))
)";
    // The large integers are four-character codes read with the first character highest, as code()
    // in the next test computes them: "BRML" is 0x42524D4C, which is 1112689996.
    const std::string expected =
        "{count:int(1),data:data(0102ff),"
        "group 0:{count:int(2),identifier:str(kGlobal),"
        "param 0:{address:int(0),identifier:str(mix),value:real(0.5)},"
        "param 1:{address:int(1),identifier:str(bypass),value:real(0.0)}},"
        "link:str(a & <b>),manufacturer:int(1112689996),name:str(KOV QZ Flanger Preset),number:int(0),"
        "subtype:int(1800493670),type:int(1635085670),version:int(1)}\n";
    EXPECT_EQ(runPython(folder, script, "'" + (folder / "ours.aupreset").string() + "'"), expected);
}

TEST(KOVPreset, ReadsAFileWrittenByPythonPlistlib) {
    if (!havePython())
        GTEST_SKIP() << "python3 with plistlib is not available";
    TemporaryFolder folder;
    // The dictionary is loose on purpose where a foreign writer may be: a count of 99 with one
    // group, an integer as a value and a real, 3.0, as an address. All of it must load. The raw
    // string leaves the backslashes of the data to Python.
    const std::string script = R"(import plistlib, sys
def code(text):
    return int.from_bytes(text.encode('ascii'), 'big')
preset = {
    'version': 2, 'type': code('aumf'), 'manufacturer': code('BRML'), 'subtype': code('kQZf'),
    'number': 11, 'name': 'Aus Python', 'data': b'\x00\x10', 'count': 99, 'link': 'https://example.invalid',
    'group 0': {'identifier': 'kParameters 2', 'count': 3,
                'param 0': {'address': 4, 'identifier': 'rate', 'value': 0.3},
                'param 1': {'address': 2, 'identifier': 'depth', 'value': 12},
                'param 2': {'address': 3.0, 'identifier': 'feedback', 'value': -0.75}},
}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(preset, f, fmt=plistlib.FMT_XML)
)";
    const fs::path file = folder / "python.aupreset";
    runPython(folder, script, "'" + file.string() + "'");
    // runPython records a failure without stopping the test, so this line stops it when no file
    // was written.
    ASSERT_TRUE(fs::exists(file));

    RecordingDelegate unit;
    KOVPreset preset;
    preset.delegate = &unit;
    ASSERT_TRUE(preset.load(file));
    EXPECT_EQ(preset.patch.version, 2);
    EXPECT_EQ(preset.patch.number, 11);
    EXPECT_EQ(preset.patch.name, "Aus Python");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The leading zero byte shows that data is not cut off as a C string would be.
    EXPECT_EQ(preset.patch.data, (Value::Bytes{0x00, 0x10}));
    EXPECT_EQ(preset.patch.link, "https://example.invalid");
    ASSERT_TRUE(preset.apply(flanger()));
    // The file lists the addresses 4, 2, 3 and the reports come as 2, 3, 4, so the order heard by
    // the unit does not depend on the order in the file.
    const std::vector<Report> expected{
        {2, "depth", 2, 12.0f}, {2, "feedback", 3, -0.75f}, {2, "rate", 4, 0.3f}};
    EXPECT_EQ(unit.reports, expected);
}
