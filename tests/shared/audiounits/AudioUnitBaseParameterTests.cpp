/*
 * Runs AudioUnitBase against the fake units the fixture registers and checks what it prints, what
 * it tells its delegate and what it reads from or writes to disk. host() puts a unit into the
 * shared base; after that a test acts on the base, drains the console and compares the drained
 * lines, so lines left over from an earlier step would spoil the next comparison. Parameter
 * changes travel by way of the main run loop, and the delegate's record means something only once
 * that loop has been drained. The full-state tests pass a dictionary from the unit to a file and
 * back, and expect a refused load to leave the unit's state object in place.
 */
#include "shared/AudioUnits/AudioUnitBase.h"

#include "tests/shared/audiounits/HostedUnitFixtures.h"
#include "tests/support/ConsoleTexts.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace hosted_unit_test;
using platform::Value;

namespace {

// rfind with position 0 tries only the start of the text, so this tests a prefix without searching
// the rest. An empty prefix matches any text.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

struct HostedParameters : ::testing::Test {
    // The descriptions passed to host() resolve to units only after this registration, so it comes
    // before the test body.
    void SetUp() override { registerFakeUnits(); }
    // Runs what a test left on the main queue while the base and the delegate still exist; the
    // members are destroyed only after TearDown.
    void TearDown() override { platform::RunLoop::main().drain(); }

    // Hosts the unit and hands back everything create() printed.
    std::vector<std::string> host(const AudioComponentDescription& description, const std::string& name) {
        // Description and delegate go in before create(), which hosts by the one and reports to
        // the other. Draining at the end leaves the console empty, so a test's next drain holds
        // only lines printed after hosting.
        base->componentDescription = description;
        base->setDelegate(&delegate);
        base->create(name);
        return console.drainedTexts();
    }

    // First member, hence constructed first and destroyed last: it is there to take what the base
    // prints when it is made and when it goes.
    test_support::ConsoleTexts console;
    std::shared_ptr<AVAudioEngine> engine = std::make_shared<AVAudioEngine>();
    // Has no unit until host() runs; some tests use it in just that state.
    std::shared_ptr<AudioUnitBase> base = AudioUnitBase::make(engine);
    RecordingDelegate delegate;
};

} // namespace

// A group's parameters print before the group's own arrow line, and the walk into its subgroups
// follows. Address 3 therefore shows twice: once with address 2 ahead of "-> mix", and again one
// tab deeper ahead of "-> mix.inner".
TEST_F(HostedParameters, TreeDumpWalksGroupsDepthFirst) {
    const auto texts = host(kFakeDescription, "Fake");
    // The outline: where each group is walked and whose parameters are printed.
    std::vector<std::string> outline;
    for (const auto& text : texts) {
        // Dropping the leading tabs lets a line be recognised at any depth, while the untouched
        // text goes into the outline, so the indentation is compared too. An empty text, or one of
        // tabs alone, would make substr throw, so the dump must hold none.
        const auto body = text.substr(text.find_first_not_of('\t'));
        if (startsWith(body, "AudioUnitBase::extractParameters()") || startsWith(body, "-> ") ||
            startsWith(body, "- address: "))
            outline.push_back(text);
    }
    // The level number at the end rises with the tabs in front: level 2 is printed behind two
    // tabs.
    const std::string walk = "AudioUnitBase::extractParameters(): Extracting the parameter tree for Fake, level ";
    EXPECT_EQ(outline, (std::vector<std::string>{
                           walk + "0: ",
                           "\t- address: 0", "-> delay", "\t" + walk + "1: ",
                           "\t- address: 1", "-> mod", "\t" + walk + "1: ",
                           "\t- address: 2", "\t- address: 3", "-> mix", "\t" + walk + "1: ",
                           "\t\t- address: 3", "\t-> mix.inner", "\t\t" + walk + "2: ",
                       }));

    // The header starts with a line feed, not a tab, so the outline above passes it over. Texts
    // are compared character by character, spelling and trailing spaces included.
    const std::string header = "\n\tAudioUnitBase::printParameter(): Folllowing AU parameter Fake was found... ";
    const auto first = std::find(texts.begin(), texts.end(), header);
    // Guards the range copied next. If the header is missing, first equals end(), the difference
    // is 0 and the test stops here instead of reading past the vector.
    ASSERT_GE(texts.end() - first, 26);
    // The 26 lines are the 13 of address 0, the arrow and walk lines for delay, and the first 11
    // of address 1. Options 3221225472 is 2^31 + 2^30, two bits and two flag lines. Options 229376
    // is 32768 + 65536 + 131072, three bits but four flag lines, because the cubed display flag is
    // made of the square-root bit and the squared bit together, so all three display names match.
    EXPECT_EQ(std::vector<std::string>(first, first + 26),
              (std::vector<std::string>{
                  header,
                  "\t- address: 0",
                  "\t- displayName: Time",
                  "\t- value: 0.5",
                  "\t- options: 3221225472",
                  "\t- The flag value includes the following flags... ",
                  "\t - flag_IsReadable",
                  "\t - flag_IsWritable",
                  "\t- maxValue: 2.0",
                  "\t- minValue: 0.0",
                  "\t- unit: (type 4) seconds",
                  "\t- unitName: s",
                  "\t- valueStrings: []",
                  "-> delay",
                  "\tAudioUnitBase::extractParameters(): Extracting the parameter tree for Fake, level 1: ",
                  header,
                  "\t- address: 1",
                  "\t- displayName: Depth",
                  "\t- value: 0.0",
                  "\t- options: 229376",
                  "\t- The flag value includes the following flags... ",
                  " - flag_MeterReadOnly",
                  "\t - flag_DisplaySquareRoot",
                  "\t - flag_DisplaySquared",
                  "\t - flag_DisplayCubed",
                  "\t- maxValue: 1.0",
              }));
    // Address 1 goes on where the 26 lines ended. Its kind 27 lies past the last named one and
    // prints the fallback text, its empty unit name leaves the label with a trailing space, and
    // its value strings print as a quoted list where address 0 had an empty one.
    const auto depthTail = first + 26;
    ASSERT_GE(texts.end() - depthTail, 3);
    EXPECT_EQ(std::vector<std::string>(depthTail, depthTail + 3),
              (std::vector<std::string>{"\t- minValue: 0.0", "\t- unit: (type 27) unknown parameter kind",
                                        "\t- unitName: "}));
    EXPECT_EQ(*(depthTail + 3), "\t- valueStrings: [\"low\", \"high\"]");
}

TEST_F(HostedParameters, UnitKindsByName) {
    // The index is the kind number: names[4] is "seconds", which gives "(type 4) seconds". Entries
    // 0 to 26 are the named kinds and entry 27 is the fallback, so a new kind has to go in at its
    // own number.
    const char* const names[] = {
        "generic", "indexed", "boolean", "percent", "seconds", "sampleFrames", "phase",
        "rate", "hertz", "cents", "relativeSemiTones", "midiNoteNumber", "midiController", "decibels",
        "linearGain", "degrees", "equalPowerCrossfade", "mixerFaderCurve1", "pan", "meters", "absoluteCents",
        "octaves", "BPM", "beats", "milliseconds", "ratio", "customUnit", "unknown parameter kind"};
    std::vector<std::string> expected;
    // The bound is the last index of names; the two must change together, or the loop reads past
    // the array or leaves a kind out.
    for (int kind = 0; kind <= 27; ++kind)
        expected.push_back("\t- unit: (type " + std::to_string(kind) + ") " + names[kind]);
    std::vector<std::string> printed;
    // The prefix has exactly one tab and a colon right after "unit", so "unitName" lines and lines
    // of deeper groups stay out. Since the whole lists are compared, a kind printed twice or out
    // of order fails as well.
    for (const auto& text : host(kKindsDescription, "Kinds"))
        if (startsWith(text, "\t- unit: "))
            printed.push_back(text);
    EXPECT_EQ(printed, expected);
}

TEST_F(HostedParameters, UnitWithoutTreeSaysSo) {
    // Here the unit exists but offers no parameter tree. That is told apart from a missing unit,
    // for which makeParameters() says the audio unit is nil.
    const auto texts = host(kTreelessDescription, "Bare");
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "AudioUnitBase::makeParameters(): Retriving parameters from the audio unit (Bare): ");
    EXPECT_EQ(texts[1], "AudioUnitBase::makeParameters(): ERROR: Calling up parameter tree from the audio unit (Bare) failed.");
    // Without a tree the address is not the complaint: 0 is an ordinary address in the other fake
    // unit, and the line speaks only of the tree.
    base->setParameter(0, 1.0f);
    EXPECT_EQ(console.drainedTexts(),
              std::vector<std::string>{"AudioUnitBase::setParameter(): ERROR: The parameter tree is not initialized."});
}

TEST_F(HostedParameters, AddressesThatNameNoParameter) {
    // No create() has run yet, so there is no unit at all; the messages are the same as for a unit
    // without a tree.
    base->setParameter(0, 1.0f);
    EXPECT_EQ(base->getParameter(0), 0.0f);
    EXPECT_EQ(console.drainedTexts(),
              (std::vector<std::string>{"AudioUnitBase::setParameter(): ERROR: The parameter tree is not initialized.",
                                        "AudioUnitBase::getParameter(): ERROR: The parameter tree is not initialized."}));

    // Hosting drains its own output, so the loop starts with an empty console.
    host(kFakeDescription, "Fake");
    // -1 read as unsigned would be the unit's highest address, which holds 0.75.
    for (const std::int64_t address : {std::int64_t(42), std::int64_t(-1), std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(address);
        // The get after the set returns 0.0 as its answer for an unknown address. A parameter may
        // hold 0.0 too, so only the console line tells a miss from a real zero.
        base->setParameter(address, 0.5f);
        EXPECT_EQ(base->getParameter(address), 0.0f);
        // The address is printed signed: the second round expects "-1", not 18446744073709551615.
        const std::string number = std::to_string(address);
        EXPECT_EQ(console.drainedTexts(),
                  (std::vector<std::string>{
                      "AudioUnitBase::setParameter(): ERROR: The parameter address " + number + " is not there in Fake.",
                      "AudioUnitBase::getParameter(): ERROR: The parameter address " + number + " is not therein Fake."}));
    }
    // The round with -1 tried to store 0.5. The parameter at the top address still holding 0.75
    // shows that the negative number was refused and not converted.
    EXPECT_EQ(base->audioUnit()->parameterTree()->parameterWithAddress(kHighestAddress)->value(), 0.75f);
    // Delegate calls wait on the main queue, so without this drain the empty record would prove
    // nothing.
    platform::RunLoop::main().drain();
    EXPECT_TRUE(delegate.parameters.empty());
}

TEST_F(HostedParameters, SetValueReachesTheDelegateOnTheMainQueue) {
    host(kFakeDescription, "Fake");
    // Within the 0.0 to 2.0 range of address 0, so it is stored as given. The new value can be
    // read back at once, though the delegate has yet to hear of it.
    base->setParameter(0, 1.25f);
    EXPECT_EQ(base->getParameter(0), 1.25f);
    EXPECT_TRUE(delegate.parameters.empty()) << "the delegate hears of it only on the main queue";
    platform::RunLoop::main().drain();
    EXPECT_EQ(delegate.parameters, (std::vector<RecordingDelegate::ParameterCall>{{base.get(), 0, 1.25f}}));

    // Clamped to the range; a non-finite value changes and tells nothing.
    base->setParameter(0, 5.0f);
    base->setParameter(0, NAN);
    base->setParameter(0, INFINITY);
    // 5.0 was cut to the maximum of 2.0 that the tree dump shows for address 0. NAN and INFINITY
    // came later and left that value alone.
    EXPECT_EQ(base->getParameter(0), 2.0f);
    platform::RunLoop::main().drain();
    // Three settings have added one call, and it carries the clamped 2.0, not the 5.0 asked for.
    EXPECT_EQ(delegate.parameters, (std::vector<RecordingDelegate::ParameterCall>{{base.get(), 0, 1.25f},
                                                                                 {base.get(), 0, 2.0f}}));
    // Non-finite values are dropped without a message, unlike unknown addresses.
    EXPECT_TRUE(console.drainedTexts().empty());

    // The owner cleared the delegate: the change goes nowhere.
    base->setDelegate(nullptr);
    base->setParameter(2, 10.0f);
    platform::RunLoop::main().drain();
    // Still the two calls from before, 1.25 and 2.0.
    EXPECT_EQ(delegate.parameters.size(), 2u);
}

// ---------------------------------------------------------------- full state

namespace {

// The file as Python's plistlib reads it, as sorted JSON.
std::optional<std::string> readWithPlistlib(const test_support::TemporaryFolder& folder,
                                            const std::filesystem::path& file) {
    // A reader that shares no code with the writer checks the file. Sorted keys and pure ASCII
    // output make the JSON text comparable as a fixed string, and print() adds the line feed that
    // the expected texts end with.
    test_support::writeText(folder / "read.py",
                            "import json, plistlib, sys\n"
                            "with open(sys.argv[1], 'rb') as f:\n"
                            "    print(json.dumps(plistlib.load(f), sort_keys=True, ensure_ascii=True))\n");
    return test_support::pythonOutput(folder / "read.py", "'" + file.string() + "'");
}

// Mixes the kinds of value a state may hold: non-ASCII text, an integer, a real, a boolean and a
// nested dictionary with a mixed array. 0.25 is exact in binary, so it comes back as the same
// digits. Shared by the tests below as the state that saves without error.
const Value kState(Value::Dictionary{{"name", "Grüße"},
                                     {"count", 3},
                                     {"gain", 0.25},
                                     {"on", true},
                                     {"nested", Value::Dictionary{{"list", Value::Array{1, "two"}}}}});

} // namespace

TEST_F(HostedParameters, SavedFileIsThePlainDictionary) {
    if (!test_support::python3Available())
        GTEST_SKIP() << "/usr/bin/python3 with plistlib is not installed";
    host(kFakeDescription, "Fake");
    test_support::TemporaryFolder folder;
    const auto file = folder / "state.plist";
    const auto unit = base->audioUnit();

    // saveFullState() takes the state from the unit, so it is set there and not passed along.
    unit->setFullState(std::make_shared<const Value>(kState));
    base->saveFullState(file);
    // Needs its own check, because plistlib would read a binary property list just as well.
    EXPECT_TRUE(startsWith(test_support::readText(file), "<?xml"));
    EXPECT_EQ(readWithPlistlib(folder, file),
              "{\"count\": 3, \"gain\": 0.25, \"name\": \"Gr\\u00fc\\u00dfe\", \"nested\": {\"list\": [1, \"two\"]}, "
              "\"on\": true}\n");

    // A unit with no state saves as an empty dictionary, without a message, and replaces what the
    // file held before.
    unit->setFullState(nullptr);
    base->saveFullState(file);
    EXPECT_EQ(readWithPlistlib(folder, file), "{}\n");
    EXPECT_TRUE(console.drainedTexts().empty());
}

TEST_F(HostedParameters, FailedSaveKeepsTheOldFile) {
    host(kFakeDescription, "Fake");
    test_support::TemporaryFolder folder;
    const auto file = folder / "state.plist";
    const auto unit = base->audioUnit();
    unit->setFullState(std::make_shared<const Value>(kState));
    base->saveFullState(file);
    // The bytes of a good save, the measure for what must survive the failing one.
    const std::string saved = test_support::readText(file);

    // Property lists hold no NUL character.
    unit->setFullState(std::make_shared<const Value>(Value::Dictionary{{"bad", std::string("a\0b", 3)}}));
    // The length 3 given with "a\0b" keeps the NUL in the string; from the bare literal it would
    // end after "a" and save without trouble.
    base->saveFullState(file);
    // A save that emptied the file before it knew the state could be serialised would fail here.
    EXPECT_EQ(test_support::readText(file), saved);
    EXPECT_EQ(console.drainedTexts(),
              std::vector<std::string>{"AudioUnitBase::saveFullState(): FEHLER: Die Daten konnten nicht serialisiert werden."});

    // Back to a state that can be saved, so the missing folder is the only reason left to fail.
    // The message changes accordingly from serialising to saving.
    unit->setFullState(std::make_shared<const Value>(kState));
    const auto nowhere = folder / "missing" / "state.plist";
    base->saveFullState(nowhere);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    const auto texts = console.drainedTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The reason in the parentheses is left open; only the fixed beginning and the closing bracket
    // are compared.
    EXPECT_TRUE(startsWith(texts[0], "AudioUnitBase::saveFullState(): FEHLER: Die Daten konnten nicht gespeichert "
                                     "werden. (")) << texts[0];
    EXPECT_EQ(texts[0].back(), ')');
}

// A link at the full state's name could lead the write anywhere the user may
// write: it is refused as the preset save refuses it, and both files stay.
TEST_F(HostedParameters, SaveDoesNotWriteThroughALinkAtItsFile) {
    host(kFakeDescription, "Fake");
    test_support::TemporaryFolder folder;
    const auto target = folder / "elsewhere.txt";
    test_support::writeText(target, "keep me");
    const auto file = folder / "state.plist";
    std::filesystem::create_symlink(target, file);
    // This state saves without error to an ordinary path, so the link alone accounts for the
    // refusal.
    base->audioUnit()->setFullState(std::make_shared<const Value>(kState));
    base->saveFullState(file);
    EXPECT_EQ(test_support::readText(target), "keep me");
    // is_symlink looks at the link itself and does not follow it. With the check on the target it
    // rules out both a write through the link and a save that puts a regular file in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    const auto texts = console.drainedTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(startsWith(texts[0], "AudioUnitBase::saveFullState(): FEHLER: Die Daten konnten nicht gespeichert "
                                     "werden. (")) << texts[0];
    EXPECT_NE(texts[0].find("symbolic link"), std::string::npos) << texts[0];
}

TEST_F(HostedParameters, LoadRestoresTheUnitFromEitherFormat) {
    host(kFakeDescription, "Fake");
    test_support::TemporaryFolder folder;
    const auto unit = base->audioUnit();
    const auto xml = folder / "state.plist";
    unit->setFullState(std::make_shared<const Value>(kState));
    base->saveFullState(xml);

    // A different state in between, so that a load which did nothing could not pass.
    unit->setFullState(std::make_shared<const Value>(Value::Dictionary{{"other", 1}}));
    base->loadFullState(xml);
    // Loading makes a new value, so the contents are compared and not the pointer; the null check
    // comes first because the next line dereferences it.
    ASSERT_NE(unit->fullState(), nullptr);
    EXPECT_EQ(*unit->fullState(), kState);

    const Value binaryState(Value::Dictionary{{"binary", true}, {"data", Value::Bytes{0, 255}}});
    const auto binary = folder / "state.bplist";
    // saveFullState() writes XML, so the binary file is made directly. loadFullState() is given
    // only the path, never the format.
    ASSERT_TRUE(platform::PropertyList::writeFile(binaryState, binary, platform::PropertyList::Format::Binary));
    base->loadFullState(binary);
    ASSERT_NE(unit->fullState(), nullptr);
    EXPECT_EQ(*unit->fullState(), binaryState);
    EXPECT_TRUE(console.drainedTexts().empty());
}

TEST_F(HostedParameters, LoadRefusesWhatIsNoStateDictionary) {
    test_support::TemporaryFolder folder;
    const std::string prefix = "AudioUnitBase::loadFullState(): ";
    const std::string unreadable = prefix + "FEHLER: Die Datei konnte nicht eingelesen werden: ";
    // Writes a well-formed property list and returns its path for use in the table. The check is
    // an EXPECT because an ASSERT needs a function that returns nothing.
    auto write = [&folder](const std::string& name, const Value& value, platform::PropertyList::Format format) {
        EXPECT_TRUE(platform::PropertyList::writeFile(value, folder / name, format));
        return folder / name;
    };
    test_support::writeText(folder / "empty.plist", "");
    test_support::writeText(folder / "text.plist", "these are not the bytes of a property list");
    // A directory passes the existence check and fails only when it is read, which brings out a
    // different message from the missing file.
    std::filesystem::create_directory(folder / "folder.plist");
    const Value array(Value::Array{1, 2});
    // With ends empty, starts has to be the whole line; otherwise the two frame a middle part that
    // is left open.
    struct Case {
        std::filesystem::path path;
        std::string starts, ends;
    };
    // The cases follow the stages of a load: the path must exist, the file must be readable and
    // not empty, the bytes must parse, and the top level must be a dictionary. The arrays are
    // valid in both formats, so only that last rule refuses them. Plain text is reported as XML,
    // and the parser's own reason is the open middle part.
    const Case cases[] = {
        {folder / "missing.plist", prefix + "ERROR: The path '" + (folder / "missing.plist").string() +
                                       "' for loading presets does not exist.", ""},
        {folder / "empty.plist", prefix + "ERROR: The file is not readable. (The file \"" +
                                     (folder / "empty.plist").string() + "\" is empty)", ""},
        {folder / "folder.plist", prefix + "ERROR: The file is not readable. (Could not read \"" +
                                      (folder / "folder.plist").string() + "\": Is a directory)", ""},
        {folder / "text.plist", unreadable, ", Quelle: '" + (folder / "text.plist").string() + "', Format: XML"},
        {write("array.plist", array, platform::PropertyList::Format::XML),
         unreadable + "the top level is not a dictionary, Quelle: '" + (folder / "array.plist").string() +
             "', Format: XML",
         ""},
        {write("array.bplist", array, platform::PropertyList::Format::Binary),
         unreadable + "the top level is not a dictionary, Quelle: '" + (folder / "array.bplist").string() +
             "', Format: binary",
         ""},
    };

    host(kFakeDescription, "Fake");
    const auto unit = base->audioUnit();
    const auto before = std::make_shared<const Value>(kState);
    unit->setFullState(before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        base->loadFullState(c.path);
        // Compares shared pointers: the unit must still hold the very object set above, not just
        // an equal one.
        EXPECT_EQ(unit->fullState(), before);
        const auto texts = console.drainedTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(startsWith(texts[0], c.starts)) << texts[0];
        // Any text ends with an empty string, so this line tests only the plain-text case.
        EXPECT_TRUE(texts[0].ends_with(c.ends)) << texts[0];
        if (c.ends.empty()) {
            EXPECT_EQ(texts[0], c.starts);
        }
    }
}

TEST_F(HostedParameters, HostileFilesInTheStatesPlaceAreRefusedAtOnceWithoutChange) {
    test_support::TemporaryFolder folder;
    host(kFakeDescription, "Fake");
    const auto unit = base->audioUnit();
    const auto before = std::make_shared<const Value>(kState);
    unit->setFullState(before);
    // One path serves all entries in turn, so each round has to clear it at its end.
    const auto file = folder / "state.fullstate";
    for (const auto& hostile : test_support::hostileFiles()) {
        SCOPED_TRACE(hostile.name);
        hostile.make(file, platform::maximumFileSize(platform::FileKind::fullState));
        // Empties the console, so that the single line counted below can only come from the load.
        console.drainedTexts();
        {
            // Opening a FIFO for reading blocks until a writer comes, which would hang the test;
            // the watchdog is there for that case. The inner braces limit it to the load.
            test_support::FifoWatchdog watchdog(file);
            base->loadFullState(file);
            EXPECT_FALSE(watchdog.fired()) << "the read blocked";
        }
        EXPECT_EQ(unit->fullState(), before);
        const auto texts = console.drainedTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(startsWith(texts[0], "AudioUnitBase::loadFullState(): ERROR: The file is not readable. ("))
            << texts[0];
        // The line must name both the file and the ground on which this entry is refused; a
        // general failure text is not enough.
        EXPECT_NE(texts[0].find(file.string()), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find(hostile.reason), std::string::npos) << texts[0];
        // remove_all also takes away a directory with its contents, whatever the entry has put
        // there.
        std::filesystem::remove_all(file);
    }
}

TEST_F(HostedParameters, FullStateNeedsAUnit) {
    test_support::TemporaryFolder folder;
    // create() normally sets the name. It is not called here, so the name is set by hand to show
    // up in the messages.
    base->contextName = "Nothing";
    base->saveFullState(folder / "state.plist");
    // The file does not exist either, yet the line complains of the unit: that check comes before
    // the path is looked at.
    base->loadFullState(folder / "state.plist");
    EXPECT_FALSE(std::filesystem::exists(folder / "state.plist"));
    EXPECT_EQ(console.drainedTexts(),
              (std::vector<std::string>{"AudioUnitBase::saveFullState(): ERROR: The audio unit (Nothing) is nil.",
                                        "AudioUnitBase::loadFullState(): ERROR: The audio unit (Nothing) is nil."}));
}

// Every full-state line that shows outside text (a path, a reader's refusal that
// quotes a key of the file) shows it as one console line may hold it: a line
// feed, ESC or a bidirectional control never forges a second line.
TEST_F(HostedParameters, FullStateLinesShowOutsideTextEscaped) {
    host(kFakeDescription, "Fake");
    test_support::TemporaryFolder folder;
    // The hostile characters sit in a folder name, so they reach the path in all four lines below.
    // ESC followed by "[2J" would clear a terminal, and U+202E reverses the text after it.
    const auto forged = folder / "a\nFORGED \x1b[2J\u202E";
    std::filesystem::create_directories(forged);
    // "12abc" is no integer, so the reader refuses the file and quotes the key it belongs to,
    // which brings the key's own line feed into the message.
    test_support::writeText(forged / "key.plist",
                            "<plist><dict><key>k\nFORGED \u202E</key><integer>12abc</integer></dict></plist>");
    test_support::writeText(forged / "empty.plist", "");
    // Four failures, one line each: no such file, a parse refusal, an empty file and a save into a
    // missing folder. The order matters because texts[1] is read below as the parse refusal.
    base->loadFullState(forged / "missing.plist");
    base->loadFullState(forged / "key.plist");
    base->loadFullState(forged / "empty.plist");
    base->audioUnit()->setFullState(std::make_shared<const Value>(kState));
    base->saveFullState(forged / "missing" / "state.plist");
    const auto texts = console.drainedTexts();
    ASSERT_EQ(texts.size(), 4u) << ::testing::PrintToString(texts);
    for (const auto& text : texts) {
        EXPECT_EQ(text.find_first_of("\n\x1b"), std::string::npos) << text;
        EXPECT_EQ(text.find("\u202E"), std::string::npos) << text;
        // The line feed must show up as the four characters \x0A. Merely leaving it out would
        // satisfy the two checks above but not this one.
        EXPECT_NE(text.find("\\x0AFORGED "), std::string::npos) << text;
    }
    EXPECT_NE(texts[1].find("'k\\x0AFORGED \\u202E'"), std::string::npos) << texts[1];
}

// Each full-state line names its file quoted once, escaped and bounded, and
// prints a reader's reason as it stands: the reason quotes its own names, so a
// quote in a path or a key shows escaped once, never twice, and a 4 000-byte
// path or a 1 MB key makes a short line.
TEST_F(HostedParameters, FullStateLinesQuoteEachNameOnceEscapedAndBounded) {
    host(kFakeDescription, "Fake");
    test_support::TemporaryFolder folder;
    for (const auto& place : test_support::hostilePaths(folder.path(), 3960)) {
        // Cut to 80 characters, since these paths can run to thousands.
        SCOPED_TRACE(place.string().substr(0, 80));
        std::filesystem::create_directories(place);
        test_support::writeText(place / "empty.plist", "");
        test_support::writeText(place / "text.plist", "these are not the bytes of a property list");
        console.drainedTexts();
        // One name for each way to fail before the top level is looked at: existence, reading and
        // parsing. Each builds its message differently, so each is checked for quoting.
        for (const char* name : {"missing.plist", "empty.plist", "text.plist"}) {
            SCOPED_TRACE(name);
            base->loadFullState(place / name);
            const auto texts = console.drainedTexts();
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_TRUE(test_support::quotesOnce(texts[0], (place / name).string()));
        }
        base->audioUnit()->setFullState(std::make_shared<const Value>(kState));
        base->saveFullState(place / "missing" / "state.plist");
        const auto texts = console.drainedTexts();
        ASSERT_EQ(texts.size(), 1u);
        // The save line has its own wording and is held to the same rule as the load lines.
        EXPECT_TRUE(test_support::quotesOnce(texts[0], (place / "missing" / "state.plist").string()));
    }

    // A key of the file, in the reader's reason.
    for (const std::string& key : {test_support::megabyteKey(), std::string("it's \"x\") fine\nforged")}) {
        // The second key mixes both kinds of quote, a bracket and a line feed, characters that
        // could seem to end the quoted name early. None of them needs escaping inside an XML
        // element.
        test_support::writeText(folder / "key.plist",
                                "<plist><dict><key>" + key + "</key><integer>12abc</integer></dict></plist>");
        base->loadFullState(folder / "key.plist");
        const auto texts = console.drainedTexts();
        ASSERT_EQ(texts.size(), 1u);
        // Two names share this line: the key, quoted by the reader, and the path, quoted by
        // loadFullState(). Each must appear once in its quoted form.
        EXPECT_TRUE(test_support::quotesOnce(texts[0], key));
        EXPECT_TRUE(test_support::quotesOnce(texts[0], (folder / "key.plist").string()));
    }
}
