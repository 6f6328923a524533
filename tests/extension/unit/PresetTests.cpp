/*
 * Saves, lists, chooses, loads and deletes presets through the unit and checks what ends up in its
 * parameters, on disk and on the console. Factory presets lie in "Presets" below the documents
 * folder and carry numbers from 0 upwards; user presets lie in its "User" subfolder and carry
 * numbers from -1 downwards. Many tests follow one pattern: take the 29 parameter values, settle
 * the unit and drain old console lines, do one thing, then compare values and new lines. Refused
 * input has to leave the values alone and say why. Several tests build their files by hand, as XML
 * or binary property lists, to get contents a normal save would not produce.
 */
#include "tests/extension/unit/UnitTestSupport.h"

#include "shared/Presets/FileEnumerator.h"
#include "shared/Presets/KOVPreset.h"

#include "platform/foundation/PropertyList.h"

#include "tests/support/BinaryPropertyList.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/RefusedAllocation.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <sys/stat.h>

using namespace unit_test;
namespace fs = std::filesystem;

namespace {

// The user folder lies inside the factory folder, so a factory listing meets a subfolder, and a
// user name with "../" in it would point at factory files.
struct Presets : UnitFixture {
    fs::path factory() const { return documents() / "Presets"; }
    fs::path user() const { return documents() / "Presets" / "User"; }

    // Every parameter value of the unit, by address.
    std::vector<AUValue> values() {
        std::vector<AUValue> all;
        for (SInt32 address = 0; address < 29; ++address)
            all.push_back(unit->getParameter(address));
        return all;
    }
    // A preset file of this unit with the mix at `mix`; the unit is left as it was.
    void writePreset(const fs::path& file, AUValue mix) {
        // The file is taken from the live unit, so the mix is changed for the save and put back
        // afterwards. Settling last lets the test start without leftovers from these two writes.
        const AUValue old = unit->getParameter(kChorusDryWet);
        unit->setParameter(kChorusDryWet, mix);
        KOVPreset preset;
        preset.makeFrom(unit->fullState().get());
        // Lets a test write straight into the user folder without creating it first.
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(preset.save(file));
        unit->setParameter(kChorusDryWet, old);
        settle();
    }
};

// A name of `count` letters "ä", two bytes each.
std::string umlauts(int count) {
    std::string name;
    for (int i = 0; i < count; ++i)
        name += "\xC3\xA4";
    return name;
}

// The state is taken by value, so the caller's own copy keeps its subtype.
platform::Value withSubtype(platform::Value state, FourCharCode subtype) {
    state.set("subtype", std::int64_t(subtype));
    return state;
}

} // namespace

TEST_F(Presets, FactoryListHoldsThePresetFilesByNameInListingOrder) {
    // Five entries, two of them presets. The subfolder, the text file and the folder that merely
    // has the right extension must drop out, while the extension in capitals counts.
    fs::create_directories(factory() / "User");
    writePreset(factory() / "b.aupreset", 0.2f);
    test_support::writeText(factory() / "notes.txt", "");
    writePreset(factory() / "A.AUPRESET", 0.3f);
    fs::create_directories(factory() / "folder.aupreset");
    const auto list = unit->factoryPresets();
    ASSERT_TRUE(list.has_value());
    // Numbers follow the sorted names and not the order of writing: "b" was saved first but comes
    // second, as number 1.
    EXPECT_EQ(*list, (std::vector<AUAudioUnitPreset>{{0, "A"}, {1, "b"}}));
}

TEST_F(Presets, AMissingPresetFolderIsCreatedAndListsNothing) {
    // Asking for the list has a side effect here: the folder is created, so the result is an empty
    // list and not a missing one.
    EXPECT_EQ(unit->factoryPresets(), std::vector<AUAudioUnitPreset>{});
    EXPECT_TRUE(fs::is_directory(factory()));
}

TEST_F(Presets, ChoosingAFactoryPresetLoadsItByName) {
    writePreset(factory() / "Wide.aupreset", 0.9f);
    // The list is read before a choice is made, and the number 0 used below is the position in it.
    ASSERT_EQ(unit->factoryPresets()->size(), 1u);
    unit->setCurrentPreset(AUAudioUnitPreset{0, "Wide"});
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{0, "Wide"}));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.9f);
}

TEST_F(Presets, ChoicesThatCannotBeLoadedLeaveTheCurrentPreset) {
    writePreset(factory() / "One.aupreset", 0.9f);
    writePreset(factory() / "Two.aupreset", 0.1f);
    ASSERT_EQ(unit->factoryPresets()->size(), 2u);
    unit->setCurrentPreset(AUAudioUnitPreset{1, "Two"});
    settle();
    // Deleted after the list was read, so number 0 is still a listed number although its file is
    // gone. That gives a different message from number 5, which the list of two does not have.
    fs::remove(factory() / "One.aupreset");
    unit->setCurrentPreset(AUAudioUnitPreset{5, "Five"});
    unit->setCurrentPreset(AUAudioUnitPreset{0, "One"});
    // A negative number sends the name to the user folder, which has no such preset, so this is
    // the third kind of refusal. The messages below are compared in the order of the three calls.
    unit->setCurrentPreset(AUAudioUnitPreset{-1, "Nobody"});
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{1, "Two"}));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.1f);
    EXPECT_EQ(startingWith(drainedLines(), kUnitName + "::currentPreset"),
              (std::vector<std::string>{
                  kUnitName + "::currentPreset : ERROR: The preset number 5 is invalid.",
                  kUnitName + "::currentPreset : ERROR: The preset file 'One.aupreset' does not exist.",
                  kUnitName + "::currentPreset : ERROR: Unable to restore set for preset 'Nobody'"}));
    // Choosing nothing is allowed and clears the current preset, unlike the failed choices above,
    // which left "Two" in place.
    unit->setCurrentPreset(std::nullopt);
    EXPECT_EQ(unit->currentPreset(), std::nullopt);
}

// A name the host hands over reaches the console escaped, whichever call prints
// it: a line feed cannot forge a line, ESC and a right-to-left override never
// reach the terminal, and a backslash cannot pass for an escape.
TEST_F(Presets, EveryPresetNameOnTheConsoleIsEscaped) {
    writePreset(factory() / "One.aupreset", 0.9f);
    ASSERT_EQ(unit->factoryPresets()->size(), 1u);
    // Ends in a literal backslash followed by x0A. As the backslash itself is printed as \x5C,
    // this tail shows as \x5Cx0A and stays distinct from the real line feed near the start, which
    // shows as \x0A.
    const std::string name = "a\nb\x1B[2J\u202E\\x0A";
    const std::string shown = "a\\x0Ab\\x1B[2J\\u202E\\x5Cx0A";
    drainedLines();
    EXPECT_FALSE(unit->savePreset(name));
    EXPECT_FALSE(unit->loadPreset(name));
    // This one call accounts for two of the expected lines, one from presetState() and one from
    // the choice itself. Four calls therefore give five lines.
    unit->setCurrentPreset(AUAudioUnitPreset{-1, name});
    // Number 0 is in the factory list, yet the refusal is about the given name: a valid number
    // does not make the unit fall back on the file listed under it.
    unit->setCurrentPreset(AUAudioUnitPreset{0, name});
    const auto lines = drainedLines();
    const std::vector<std::string> expected{
        kUnitName + "::savePreset() : ERROR: The preset name '" + shown + "' is not valid: ",
        kUnitName + "::loadPreset() : ERROR: The preset name '" + shown + "' is not valid.",
        kUnitName + "::presetState() : ERROR: The preset file '" + shown + ".aupreset' does not exist.",
        kUnitName + "::currentPreset : ERROR: Unable to restore set for preset '" + shown + "'",
        kUnitName + "::currentPreset : ERROR: The preset file '" + shown + ".aupreset' does not exist.",
    };
    // Matched by their beginnings, since the savePreset() line goes on with a reason after its
    // colon. The count of exactly one also catches a line printed twice.
    for (const auto& line : expected) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& each) { return each.starts_with(line); }),
                  1)
            << line << "\n" << ::testing::PrintToString(lines);
    }
    for (const auto& line : lines) {
        EXPECT_EQ(line.find_first_of("\n\x1B"), std::string::npos) << line;
        EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
    }
}

TEST_F(Presets, UserPresetsAreSavedAndFoundInTheUserFolder) {
    unit->setParameter(kChorusFeedback, 0.7f);
    ASSERT_TRUE(unit->savePreset("My Sound"));
    EXPECT_TRUE(fs::is_regular_file(user() / "My Sound.aupreset"));

    // The value is moved away from 0.7 before each load, first to 0.1 and then to 0.2, so a load
    // that did nothing would show.
    unit->setParameter(kChorusFeedback, 0.1f);
    EXPECT_TRUE(unit->loadPreset("My Sound"));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusFeedback), 0.7f);

    unit->setParameter(kChorusFeedback, 0.2f);
    // The same file is reached again, this time as a chosen preset with a negative number, and
    // becomes the current one.
    unit->setCurrentPreset(AUAudioUnitPreset{-1, "My Sound"});
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{-1, "My Sound"}));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusFeedback), 0.7f);

    EXPECT_FALSE(unit->loadPreset("Nothing"));
    EXPECT_EQ(count(drainedLines(), kUnitName + "::updateParameters() : ERROR: The preset does not exist."), 1u);
}

TEST_F(Presets, PresetStateAnswersWithoutChangingTheUnit) {
    writePreset(user() / "Dark.aupreset", 0.05f);
    const auto before = values();
    NSError error;
    // The number -3 matches no position, since the folder has a single preset that would be listed
    // as -1. Any negative number only says "user folder" here; the name finds the file.
    const auto state = unit->presetState(AUAudioUnitPreset{-3, "Dark"}, &error);
    ASSERT_NE(state, nullptr) << error.description();
    EXPECT_EQ(values(), before);
    EXPECT_EQ(state->find("subtype")->integer(), std::int64_t(fourCC("kQZf")));

    // The same name with number 0 is looked for in the factory folder, so it fails although the
    // user folder has it.
    EXPECT_EQ(unit->presetState(AUAudioUnitPreset{0, "Dark"}, &error), nullptr) << "factory presets are elsewhere";
    EXPECT_EQ(error.code(), -66742);
    EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
    EXPECT_EQ(count(drainedLines(), kUnitName + "::presetState() : ERROR: The preset file 'Dark.aupreset' does not exist."),
              1u);
}

TEST_F(Presets, FullStateRoundTrips) {
    unit->setParameter(kChorusDepth, 0.8f);
    // One parameter with range 0 to 1 and one controller with range -1 to 127, so both kinds go
    // through the state. 99 would be clamped if the wrong range were applied.
    unit->setParameter(kChorusLFOStereoController, 99.0f);
    const auto state = unit->fullState();
    EXPECT_EQ(*unit->fullState(), *state) << "reading twice gives the same state";
    EXPECT_EQ(state->find("name")->string() ? *state->find("name")->string() : "", "KOV QZ Flanger Preset");
    const auto saved = values();

    unit->setParameter(kChorusDepth, 0.1f);
    unit->setParameter(kChorusLFOStereoController, 3.0f);
    unit->setFullState(state);
    // Compared exactly and not within a tolerance: the values must survive the trip through the
    // state unaltered.
    EXPECT_EQ(values(), saved);

    // A fresh unit takes the whole state.
    auto other = Unit::create(Unit::kComponentDescription);
    other->setFullState(state);
    for (SInt32 address = 0; address < 29; ++address)
        EXPECT_EQ(other->getParameter(address), saved[std::size_t(address)]) << address;
}

TEST_F(Presets, AForeignOrMissingStateChangesNothing) {
    const auto before = values();
    int told = 0;
    const auto token = unit->parameterTree()->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++told; });
    platform::Value state = *unit->fullState();
    // Changes the depth, the first parameter of the second group. Without a real difference in the
    // state, accepting the foreign one by mistake would go unnoticed.
    state.find("group 1")->find("param 0")->set("value", 0.99);
    settle();
    // Three states are refused in different ways: a foreign subtype, no state, and a value that is
    // no dictionary. The first two give the component message, hence the count of 2 below; the
    // third gives the makeFrom() message instead.
    unit->setFullState(std::make_shared<const platform::Value>(withSubtype(state, fourCC("othr"))));
    unit->setFullState(nullptr);
    unit->setFullState(std::make_shared<const platform::Value>(platform::Value(std::string("not a state"))));
    EXPECT_EQ(values(), before);
    EXPECT_EQ(told, 0);
    const auto lines = drainedLines();
    EXPECT_EQ(startingWith(lines, "unit received parameter").size(), 0u);
    EXPECT_EQ(count(lines, kUnitName + "::fullState : ERROR: The component description of the patch does not match."), 2u)
        << "the foreign state and the missing one";
    EXPECT_EQ(startingWith(lines, "KOVPreset::makeFrom() : ERROR:"),
              std::vector<std::string>{
                  "KOVPreset::makeFrom() : ERROR: The state is not a preset: The top level is not a dictionary."})
        << "what is no state says so, once";
    unit->parameterTree()->removeParameterObserver(token);
}

TEST_F(Presets, ParametersTheTreeLacksAreSkipped) {
    platform::Value state = *unit->fullState();
    // Address 40 lies beyond the last one, 28. The entry that used to set the depth now sets
    // nothing, so the depth keeps 0.33, while the delay in the next entry still gets its 0.75: one
    // unknown address does not stop the rest.
    state.find("group 1")->find("param 0")->set("address", 40);
    state.find("group 1")->find("param 1")->set("value", 0.75);
    unit->setFullState(std::make_shared<const platform::Value>(state));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDelay), 0.75f);
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDepth), 0.33f);
}

TEST_F(Presets, NamesThatWouldLeaveTheirFolderAreRefused) {
    // The explicit length 5 keeps the zero byte inside the string; without it the name would end
    // at "nul" and be valid. The long names exceed the limit in bytes: 220 for the x's and 124 * 2
    // = 248 for the umlauts.
    const std::vector<std::string> names = {"", ".", "..", "../escape", "a/b", "sub\\dir", "line\nbreak",
                                            std::string("nul\0x", 5), "   ", " \t ", ".hidden", std::string(220, 'x'),
                                            umlauts(124)};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Unit::isValidPresetName(name));
        EXPECT_FALSE(unit->savePreset(name));
        EXPECT_FALSE(unit->loadPreset(name));
    }
    // From the user folder "../escape" would land one level up, in "Presets", so that is the place
    // to look for a stray file.
    EXPECT_FALSE(fs::exists(documents() / "Presets" / "escape.aupreset"));
    EXPECT_TRUE(Unit::isValidPresetName("Warm Flange 2"));
    // Two dots are refused as a whole name or a path step, but not in the middle of a name.
    EXPECT_TRUE(Unit::isValidPresetName("a..b"));
    EXPECT_FALSE(Unit::isValidPresetName(" Leading space")) << "it would look the same as \"Leading space\"";
    // 219 bytes plus the 9 of ".aupreset" make 228; the rest of the room is for what the temporary
    // file adds to the name.
    EXPECT_TRUE(Unit::isValidPresetName(std::string(219, 'x')))
        << "with \".aupreset\" and the temporary file's additions the longest file name";
}

TEST_F(Presets, UpperCasePresetFilesAreChosenLoadedAndDeletedByTheirOwnName) {
    // Where file names are case-sensitive, putting ".aupreset" after the listed name would not
    // open these files. The listed name has lost its extension, so choosing, loading and deleting
    // each have to find the file as it is really spelled.
    writePreset(factory() / "LOUD.AUPRESET", 0.8f);
    writePreset(user() / "Mixed.AuPreset", 0.3f);
    ASSERT_EQ(unit->factoryPresets(), (std::vector<AUAudioUnitPreset>{{0, "LOUD"}}));
    ASSERT_EQ(unit->userPresets(), (std::vector<AUAudioUnitPreset>{{-1, "Mixed"}}));

    unit->setCurrentPreset(AUAudioUnitPreset{0, "LOUD"});
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{0, "LOUD"}));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.8f);

    NSError error;
    ASSERT_NE(unit->presetState(AUAudioUnitPreset{-1, "Mixed"}, &error), nullptr) << error.description();
    unit->setCurrentPreset(AUAudioUnitPreset{-1, "Mixed"});
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{-1, "Mixed"}));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.3f);
    EXPECT_TRUE(unit->loadPreset("Mixed"));

    EXPECT_TRUE(unit->deleteUserPreset(AUAudioUnitPreset{-1, "Mixed"}, &error)) << error.description();
    EXPECT_FALSE(fs::exists(user() / "Mixed.AuPreset"));
    EXPECT_EQ(unit->userPresets(), std::vector<AUAudioUnitPreset>{});
}

TEST_F(Presets, HostileFilesInAPresetsPlaceAreRefusedAtOnceWithoutChange) {
    fs::create_directories(documents());
    const fs::path file = documents() / "preset.aupreset";
    // Each kind of bad file takes its turn under the same name. The size limit for presets is
    // handed over so that a case can be built relative to it.
    for (const auto& hostile : test_support::hostileFiles()) {
        SCOPED_TRACE(hostile.name);
        hostile.make(file, platform::maximumFileSize(platform::FileKind::preset));
        const auto before = values();
        settle();
        {
            // A read can block on a FIFO that has no writer. The watchdog covers just the load,
            // and fired() has to be asked before it goes out of scope.
            test_support::FifoWatchdog watchdog(file);
            EXPECT_FALSE(unit->loadPresetFile(file));
            EXPECT_FALSE(watchdog.fired()) << "the read blocked";
        }
        const auto lines = drainedLines();
        EXPECT_EQ(values(), before);
        // Path and reason must stand in the same line, so that a reader can tell which file was
        // refused and why.
        const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(file.string()) != std::string::npos && line.find(hostile.reason) != std::string::npos;
        });
        EXPECT_TRUE(named) << ::testing::PrintToString(lines);
        // Works for a folder as well as a file, so the next case finds the name free.
        fs::remove_all(file);
    }
}

TEST_F(Presets, AFailedWriteIsReported) {
    fs::create_directories(user() / "Taken.aupreset");  // a folder where the file would go
    EXPECT_FALSE(unit->savePreset("Taken"));
    // The second failure comes from a different step: with a plain file named "Presets" the user
    // folder cannot be created at all. Only this failure prints the directory message, hence the
    // count of 1.
    fs::remove_all(documents() / "Presets");
    test_support::writeText(documents() / "Presets", "a file where the folder would go");
    EXPECT_FALSE(unit->savePreset("Any"));
    EXPECT_EQ(count(drainedLines(), kUnitName + "::updateParameters() : ERROR: Could not ceate preset directory."), 1u);
}

TEST_F(Presets, AFileThatIsNoPresetOfThisUnitIsRefusedWithoutChange) {
    const auto before = values();
    fs::create_directories(documents());
    test_support::writeText(documents() / "junk.aupreset", "this is not a property list");
    EXPECT_FALSE(unit->loadPresetFile(documents() / "junk.aupreset"));
    KOVPreset foreign;
    // The preset is filled from this unit's own tree, so its parameters fit and only the component
    // description differs. A refusal can then only be due to the description.
    foreign.setDescription({kAudioUnitType_Effect, fourCC("othr"), fourCC("BRML"), 0, 0}, 1, "Foreign");
    foreign.makeFrom(unit->parameterTree().get());
    ASSERT_TRUE(foreign.save(documents() / "foreign.aupreset"));
    EXPECT_FALSE(unit->loadPresetFile(documents() / "foreign.aupreset"));
    EXPECT_EQ(values(), before);
    EXPECT_EQ(count(drainedLines(),
                    kUnitName + "::loadPresetFile() : ERROR: The component description of the loaded preset does not match."),
              1u) << "only the foreign preset is blamed on its component";
}

TEST_F(Presets, AHostSavesListsLoadsAndDeletesUserPresetsThroughTheBaseClass) {
    // The calls go through a reference to the base class, as a host makes them, so they reach the
    // unit only if it overrides these functions.
    AUAudioUnit& host = *unit;
    unit->setParameter(kChorusFeedback, 0.7f);
    NSError error;
    ASSERT_TRUE(host.saveUserPreset(AUAudioUnitPreset{-1, "Wide"}, &error)) << error.description();
    unit->setParameter(kChorusFeedback, 0.3f);
    ASSERT_TRUE(host.saveUserPreset(AUAudioUnitPreset{-1, "Narrow"}, &error)) << error.description();
    test_support::writeText(user() / "notes.txt", "not a preset");

    const auto listed = host.userPresets();
    // The number passed when saving does not stick. Both presets were saved as -1, but the list
    // numbers them by sorted name, so "Narrow" is -1 and "Wide" becomes -2.
    ASSERT_EQ(listed, (std::vector<AUAudioUnitPreset>{{-1, "Narrow"}, {-2, "Wide"}}));
    host.setCurrentPreset(listed[1]);
    EXPECT_EQ(host.currentPreset(), listed[1]);
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusFeedback), 0.7f);

    // Deletes the preset that is current at this point, which must also clear the current preset.
    // The second attempt on it below fails with a file path error.
    ASSERT_TRUE(host.deleteUserPreset(listed[1], &error)) << error.description();
    EXPECT_EQ(host.userPresets(), (std::vector<AUAudioUnitPreset>{{-1, "Narrow"}}));
    EXPECT_FALSE(host.currentPreset()) << "a deleted preset is no longer current";
    EXPECT_FALSE(host.deleteUserPreset(listed[1], &error)) << "already gone";
    EXPECT_EQ(error.code(), kAudioUnitErr_InvalidFilePath);
    EXPECT_TRUE(fs::exists(user() / "notes.txt"));
}

TEST_F(Presets, HostileNamesAndFailedWritesAreRefusedAndDeletesStayInTheUserFolder) {
    fs::create_directories(user());
    // These two files really exist where "../Factory" and "../../outside" point from the user
    // folder. The refusals below can therefore not be explained by a missing file.
    test_support::writeText(factory() / "Factory.aupreset", "kept");
    test_support::writeText(documents() / "outside.aupreset", "kept");
    fs::create_directories(user() / "Folder.aupreset");
    // The link leads to the factory folder. A delete that followed it would take Factory.aupreset
    // along, which is checked afterwards.
    fs::create_directory_symlink(factory(), user() / "Link.aupreset");
    NSError error;
    for (const std::string name : {"../Factory", "../../outside", "..", "", "a/b", "Folder"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(unit->deleteUserPreset(AUAudioUnitPreset{-1, name}, &error));
        EXPECT_NE(error.code(), 0);
    }
    for (const std::string name : {"../Factory", "../../outside", "a/b"}) {
        SCOPED_TRACE(name);
        // A bad name gives a parameter error, whereas the well-formed name "Folder" further down
        // gets as far as the write and gives a file path error.
        EXPECT_FALSE(unit->saveUserPreset(AUAudioUnitPreset{-1, name}, &error));
        EXPECT_EQ(error.code(), kAudio_ParamError);
    }
    // A link in a preset's place goes alone; what it points at stays.
    EXPECT_TRUE(unit->deleteUserPreset(AUAudioUnitPreset{-1, "Link"}, &error));
    EXPECT_EQ(test_support::readText(factory() / "Factory.aupreset"), "kept");
    EXPECT_EQ(test_support::readText(documents() / "outside.aupreset"), "kept");
    EXPECT_TRUE(fs::is_directory(user() / "Folder.aupreset"));

    // A folder where the file would go: the write fails and says so.
    EXPECT_FALSE(unit->saveUserPreset(AUAudioUnitPreset{-1, "Folder"}, &error));
    EXPECT_EQ(error.code(), kAudioUnitErr_InvalidFilePath);
    drainedLines();
}

TEST_F(Presets, OutOfRangeValuesAndUnknownParametersAreReportedOncePerFile) {
    platform::Value state = *unit->fullState();
    platform::Value* group = state.find("group 1");
    ASSERT_NE(group, nullptr);
    group->find("param 0")->set("value", 7.5);   // depth, range 0 ... 1
    group->find("param 1")->set("value", -2.0);
    // The extra entries are copies of a valid one with only the address changed, so they count as
    // unknown and not as out of range. With the huge one below they make 3000 + 1 = 3001, the
    // first at address 1000.
    for (int i = 0; i < 3000; ++i) {
        platform::Value extra = *group->find("param 2");
        extra.set("address", std::int64_t(1000 + i));
        group->set("param extra " + std::to_string(i), std::move(extra));
    }
    platform::Value huge = *group->find("param 2");
    // This is 2 to the power of 32. Cut down to 32 bits it would be 0, an address the unit has, so
    // the entry must be judged before any narrowing.
    huge.set("address", std::int64_t(4294967296));
    group->set("param huge", std::move(huge));
    const auto file = user() / "Wild.aupreset";
    fs::create_directories(user());
    ASSERT_TRUE(platform::PropertyList::writeFile(state, file));
    settle();

    ASSERT_TRUE(unit->loadPresetFile(file));
    // The depth of 7.5 is clamped to 1 and the delay of -2 to its minimum 0; these are the two
    // values the second warning counts.
    EXPECT_FLOAT_EQ(unit->getParameter(7), 1.0f);
    const auto lines = drainedLines();
    EXPECT_EQ(startingWith(lines, kUnitName + "::applyPreset() : WARNING: "),
              (std::vector<std::string>{
                  kUnitName + "::applyPreset() : WARNING: 3001 parameters of the preset are unknown to the unit and were "
                      "skipped (the first at address 1000).",
                  kUnitName + "::applyPreset() : WARNING: 2 values of the preset lay outside their parameter's range and "
                      "were clamped."}));
    // Thousands of bad entries are summed up in one line per kind, so the functions that handle
    // single parameters must stay silent here.
    EXPECT_TRUE(startingWith(lines, kUnitName + "::setParameter()").empty());
    EXPECT_TRUE(startingWith(lines, kUnitName + "::onFoundParameter()").empty());
}

TEST_F(Presets, ASaveNeverWritesThroughALinkInTheUserFolder) {
    struct Case {
        const char* name;
        std::string link;        // in the user folder
        std::string target;      // what the link points at, below the documents folder
        bool targetExists;
    };
    // The cases differ in what following the link would do: overwrite a file outside, create one
    // that did not exist, or replace another preset. The one in capitals also checks that the link
    // is found when its extension is spelled differently.
    const std::vector<Case> cases{
        {"to a file outside", "Evil.aupreset", "outside.aupreset", true},
        {"with the extension in capitals", "Evil.AUPRESET", "outside.aupreset", true},
        {"dangling, to a file outside", "Evil.aupreset", "planted.aupreset", false},
        {"to another preset in the folder", "Evil.aupreset", "Presets/User/Other.aupreset", true},
    };
    AUAudioUnit& host = *unit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Links, targets and presets of the previous case go completely, so that each case begins
        // with just its one link.
        fs::remove_all(documents());
        fs::create_directories(user());
        const fs::path target = documents() / c.target;
        if (c.targetExists)
            test_support::writeText(target, "kept");
        fs::create_symlink(target, user() / c.link);
        settle();
        drainedLines();

        NSError error;
        EXPECT_FALSE(host.saveUserPreset(AUAudioUnitPreset{-1, "Evil"}, &error));
        // The same save through the unit's own function. Both attempts have to be refused, and
        // together they account for the two lines counted below.
        EXPECT_FALSE(unit->savePreset("Evil"));

        if (c.targetExists)
            EXPECT_EQ(test_support::readText(target), "kept");
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        EXPECT_TRUE(fs::is_symlink(user() / c.link)) << "the link stays as it was";
        EXPECT_NE(error.description().find("symbolic link"), std::string::npos) << error.description();
        const auto lines = startingWith(drainedLines(), "KOVPreset::saveToFile() : ERROR:");
        ASSERT_EQ(lines.size(), 2u) << "one line for each save";
        EXPECT_NE(lines[0].find("is a symbolic link"), std::string::npos) << lines[0];
    }
}

TEST_F(Presets, NamesTooLongForTheirTemporaryFileOrBlankAreRefusedSayingWhy) {
    struct Case {
        const char* name;
        std::string preset;
        bool saves;
        std::string reason;  // in the refusal, when refused
    };
    // Length is counted in bytes and not in letters: 110 umlauts are 220 bytes and fail just as
    // 220 x's do. In the name with the inner no-break space the literal is split because a
    // hexadecimal escape takes in as many digits as follow, and the F of "Flange" is one.
    const std::vector<Case> cases{
        {"219 bytes", std::string(219, 'x'), true, ""},
        {"220 bytes", std::string(220, 'x'), false, "is 220 bytes long; a preset name may have at most 219"},
        {"234 bytes", std::string(234, 'x'), false, "is 234 bytes long"},
        {"246 bytes", std::string(246, 'x'), false, "is 246 bytes long"},
        {"110 two-byte letters", umlauts(110), false, "is 220 bytes long"},
        {"no-break spaces", "\xC2\xA0\xC2\xA0", false, "is blank"},
        {"ideographic space", "\xE3\x80\x80", false, "is blank"},
        {"mixed blanks", " \xC2\xA0\t\xE3\x80\x80 ", false, "is blank"},
        {"a no-break space inside", "Warm\xC2\xA0" "Flange", true, ""},
        {"left-to-right marks", "\u200E\u200E", false, "shows nothing"},
        {"a right-to-left mark", "\u200F", false, "shows nothing"},
        {"Hangul fillers", "\u3164\u115F\uFFA0", false, "shows nothing"},
        {"a blank Braille pattern", "\u2800", false, "shows nothing"},
        {"a soft hyphen", "\u00AD", false, "shows nothing"},
        {"a grapheme joiner", "\u034F", false, "shows nothing"},
        {"a Mongolian vowel separator", "\u180E", false, "shows nothing"},
        {"a variation selector", "\uFE0F", false, "shows nothing"},
        {"a lone combining accent", "\u0301", false, "shows nothing"},
        {"invisible among blanks", " \u200B\u00AD\u00A0\u2060 ", false, "shows nothing"},
        {"a right-to-left override", "invoice\u202E" "fdp.exe", false, "bidirectional"},
        {"a right-to-left isolate", "a\u2067b\u2069", false, "bidirectional"},
        {"an accent on a letter", "x\u0301", true, ""},
        {"Hebrew", "\u05E9\u05DC\u05D5\u05DD", true, ""},
        {"an emoji with its selector", "\u2764\uFE0F", true, ""},
    };
    AUAudioUnit& host = *unit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check and the save are asked separately and have to agree, so a caller can rely on
        // isValidPresetName() before trying to save.
        EXPECT_EQ(Unit::isValidPresetName(c.preset), c.saves);
        NSError error;
        EXPECT_EQ(host.saveUserPreset(AUAudioUnitPreset{-1, c.preset}, &error), c.saves) << error.description();
        const auto lines = drainedLines();
        if (c.saves) {
            EXPECT_TRUE(fs::is_regular_file(user() / (c.preset + ".aupreset")));
            continue;
        }
        EXPECT_EQ(error.code(), kAudio_ParamError);
        EXPECT_NE(error.description().find(c.reason), std::string::npos) << error.description();
        // Refused names must be turned away before the file code runs at all, so not even an error
        // line of its own may appear.
        EXPECT_EQ(startingWith(lines, "KOVPreset::saveToFile()"), std::vector<std::string>{}) << "nothing is written";
    }
}

// Names that look the same are one preset, whichever normal form of Unicode
// they arrive in: the file is named in the composed form.
TEST_F(Presets, NamesInEitherNormalFormAreOnePreset) {
    // The same word in two spellings: 5 bytes with the single letter U+00E9, 6 bytes with a plain
    // e followed by the accent U+0301. A comparison of bytes would see two names.
    const std::string composed = "caf\u00E9", decomposed = "cafe\u0301";
    ASSERT_TRUE(unit->savePreset(composed));
    // The first save holds the default depth 0.33 and the second 0.6, so the value loaded below
    // tells which of the two the file contains.
    unit->setParameter(kChorusDepth, 0.6f);
    ASSERT_TRUE(unit->savePreset(decomposed));
    EXPECT_EQ(unit->userPresets(), (std::vector<AUAudioUnitPreset>{{-1, composed}}));
    unit->setParameter(kChorusDepth, 0.2f);
    ASSERT_TRUE(unit->loadPreset(composed));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDepth), 0.6f) << "the second save replaced the first";

    // A file another tool named in the decomposed form is found by either name.
    fs::rename(user() / (composed + ".aupreset"), user() / (decomposed + ".aupreset"));
    unit->setParameter(kChorusDepth, 0.2f);
    ASSERT_TRUE(unit->loadPreset(composed));
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDepth), 0.6f);
    // The file on disk now has the decomposed name. Saving under the composed name must not leave
    // that file as a second entry.
    ASSERT_TRUE(unit->savePreset(composed));
    EXPECT_EQ(unit->userPresets().size(), 1u) << "saved over the file found, not beside it";
}

TEST_F(Presets, AFileThatCannotBeReadSaysWhyAndNothingElse) {
    fs::create_directories(documents());
    const auto before = values();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // The middle case holds "0.5abc", which a reader that stops at the first bad character would
    // take for 0.5. It has to be refused instead, and the message must name the key.
    const std::vector<Case> cases{
        {"not a property list", [](const fs::path& file) { test_support::writeText(file, "not a property list"); },
         "The data is not a property list"},
        {"a lenient real",
         [](const fs::path& file) {
             test_support::writeText(file, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>value</key>"
                                           "<real>0.5abc</real></dict></plist>");
         },
         "'value'"},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = documents() / "broken.aupreset";
        fs::remove_all(file);
        c.make(file);
        settle();
        drainedLines();
        EXPECT_FALSE(unit->loadPresetFile(file));
        const auto lines = drainedLines();
        EXPECT_EQ(values(), before);
        // A file that cannot be read has no component to compare, so the mismatch message would
        // mislead. The single error line comes from the preset's own reading code.
        EXPECT_EQ(startingWith(lines, kUnitName + "::loadPresetFile()"), std::vector<std::string>{})
            << "no second line that blames the component";
        const auto errors = startingWith(lines, "KOVPreset::loadFromFile() : ERROR:");
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    }
}

namespace {

// A binary preset of this unit whose first parameter has the 16-byte address
// `high`:`low` and sets the bypass; the second sets the mix to 0.25.
std::string binaryPresetWithWideAddress(std::uint64_t high, std::uint64_t low) {
    test_support::BinaryPropertyList list;
    // Makes one parameter dictionary. `address` is the reference of an integer object already
    // added to the list, not the number itself, which lets the caller choose how wide that integer
    // is stored.
    const auto parameter = [&](std::uint32_t address, const char* identifier, double value) {
        return list.dictionary({list.text("address"), list.text("identifier"), list.text("value")},
                               {address, list.text(identifier), list.real(value)});
    };
    // The identifier "bypass" is not the unit's own "kBypass". As an unknown identifier does not
    // stop an entry, only the address decides here, and one cut to its low bits would switch the
    // bypass on.
    const auto wide = parameter(list.integer128(high, low), "bypass", 1.0);
    const auto mix = parameter(list.integer(kChorusDryWet), "mix", 0.25);
    const auto group = list.dictionary({list.text("identifier"), list.text("param 0"), list.text("param 1")},
                                       {list.text("kGlobal"), wide, mix});
    const auto& description = Unit::kComponentDescription;
    return list.bytes(list.dictionary(
        {list.text("version"), list.text("type"), list.text("subtype"), list.text("manufacturer"), list.text("name"),
         list.text("group 0")},
        {list.integer(1), list.integer(description.componentType), list.integer(description.componentSubType),
         list.integer(description.componentManufacturer), list.text("Wide"), group}));
}

} // namespace

// An address stored in 16 bytes is read as written: one beyond what an address
// holds refuses the file naming its key, one the unit has no parameter for is
// passed over with its warning; neither ever sets the parameter at its low bits.
TEST_F(Presets, AWideAddressNeverSetsTheParameterAtItsLowBits) {
    struct Case {
        const char* name;
        std::uint64_t high, low;
        bool loads;
        std::string line;  // in the console
    };
    // Low bits are chosen to hit real parameters. 2^64 + 1 ends in 1, the bypass, and 2^64 + 16
    // ends in 16, the mix. 2^63 + 1 still fits 64 unsigned bits, so that file loads and only the
    // entry is skipped.
    const std::vector<Case> cases{
        {"2^64 + 1", 1, 1, false, "'address'"},
        {"2^64 + 16", 1, kChorusDryWet, false, "'address'"},
        {"2^63 + 1", 0, (std::uint64_t(1) << 63) + 1, true, "unknown to the unit"},
    };
    const fs::path file = documents() / "wide.aupreset";
    fs::create_directories(documents());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both parameters go back to known values, since a case that loads changes the mix.
        unit->setParameter(kBypass, 0.0f);
        unit->setParameter(kChorusDryWet, 0.5f);
        test_support::writeText(file, binaryPresetWithWideAddress(c.high, c.low));
        settle();
        EXPECT_EQ(unit->loadPresetFile(file), c.loads);
        const auto lines = drainedLines();
        EXPECT_FLOAT_EQ(unit->getParameter(kBypass), 0.0f);
        // In a file that loads, the second entry still sets the mix to 0.25. In a refused file not
        // even this valid entry may take effect, so the mix stays at 0.5.
        EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), c.loads ? 0.25f : 0.5f);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(c.line) != std::string::npos; }))
            << ::testing::PrintToString(lines);
    }
}

// A name is refused when it holds what draws nothing: a code point Unicode
// assigns no character to, a private-use character, a character that is not
// drawn, or a blank at either end. So no two presets look the same but for
// what cannot be seen.
TEST_F(Presets, NamesThatHoldWhatDrawsNothingAreRefusedSayingWhich) {
    struct Case {
        const char* name;
        std::string preset;
        std::string reason;  // empty: saved
    };
    // Context decides for the joiners: U+200D is refused between ASCII letters but accepted inside
    // an emoji family, and the non-joiner U+200C is accepted in a Persian word. Blanks are refused
    // at the ends and allowed inside.
    const std::vector<Case> cases{
        {"unassigned U+2065", "Lead\u2065", "U+2065"},
        {"unassigned U+0378", "Le\u0378ad", "U+0378"},
        {"noncharacter U+FFFF", "Lead\xEF\xBF\xBF", "U+FFFF"},
        {"noncharacter U+10FFFF", "Lead\xF4\x8F\xBF\xBF", "U+10FFFF"},
        {"private use U+E000", "Lead\uE000", "U+E000"},
        {"a zero-width space", "Lead\u200B", "U+200B"},
        {"a soft hyphen", "Le\u00AD" "ad", "U+00AD"},
        {"a Hangul filler", "Le\u3164" "ad", "U+3164"},
        {"a zero-width joiner between ASCII letters", "Le\u200D" "ad", "U+200D"},
        {"a trailing blank", "Lead ", "begin or end with a blank"},
        {"a leading no-break space", "\u00A0Lead", "begin or end with a blank"},
        {"plain", "Lead", ""},
        {"a blank inside", "Lead 2", ""},
        {"an emoji family joined", "\U0001F468\u200D\U0001F469\u200D\U0001F467", ""},
        {"Persian with a non-joiner", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", ""},
    };
    AUAudioUnit& host = *unit;
    std::vector<std::string> saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unit::isValidPresetName(c.preset), c.reason.empty());
        NSError error;
        EXPECT_EQ(host.saveUserPreset(AUAudioUnitPreset{-1, c.preset}, &error), c.reason.empty())
            << error.description();
        if (c.reason.empty()) {
            saved.push_back(c.preset);
            continue;
        }
        EXPECT_EQ(error.code(), kAudio_ParamError);
        EXPECT_NE(error.description().find(c.reason), std::string::npos) << error.description();
    }
    // The listing is compared with the names that were saved, both sorted, because the cases are
    // not in listing order. A file left behind by a refused name would show up as an extra entry.
    std::vector<std::string> listed;
    for (const auto& preset : unit->userPresets())
        listed.push_back(preset.name);
    std::sort(saved.begin(), saved.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, saved);
}

// Two files whose names differ only in their normal form of Unicode are one
// preset: the list shows the one a load reaches, and says why the other is left.
TEST_F(Presets, TwinFilesInBothNormalFormsAreListedOnceAsTheOneThatLoads) {
    const std::string composed = "caf\u00E9", decomposed = "cafe\u0301";
    // Both orders of writing are tried, so the result cannot depend on which file is older or
    // comes first in the folder.
    for (const bool composedFirst : {true, false}) {
        SCOPED_TRACE(composedFirst ? "composed written first" : "decomposed written first");
        fs::remove_all(user());
        // The composed file gets 0.9 and the decomposed one 0.1 in either order, so the mix after
        // loading identifies the file that was read.
        writePreset(user() / ((composedFirst ? composed : decomposed) + ".aupreset"), composedFirst ? 0.9f : 0.1f);
        writePreset(user() / ((composedFirst ? decomposed : composed) + ".aupreset"), composedFirst ? 0.1f : 0.9f);
        settle();
        const auto listed = unit->userPresets();
        const auto lines = drainedLines();
        ASSERT_EQ(listed.size(), 1u) << ::testing::PrintToString(listed);
        // 0.5 belongs to neither file, so a choice that loads nothing cannot pass.
        unit->setParameter(kChorusDryWet, 0.5f);
        unit->setCurrentPreset(listed[0]);
        EXPECT_EQ(unit->currentPreset(), listed[0]);
        EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.9f) << "the composed file, the one a save replaces";
        // The warning has to name the file that was left out, the decomposed one, and mention the
        // form that was preferred.
        const auto left = startingWith(lines, kUnitName + "::userPresets() : WARNING: ");
        ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(left[0].find(decomposed + ".aupreset"), std::string::npos) << left[0];
        EXPECT_NE(left[0].find("composed form"), std::string::npos) << left[0];
    }
}

// The user list holds what can be loaded: no FIFO, no link to a device, no file
// over the size a preset may have and no empty file.
TEST_F(Presets, TheUserListHoldsOnlyFilesThatCanBeLoaded) {
    fs::create_directories(user());
    writePreset(user() / "Good.aupreset", 0.4f);
    ASSERT_EQ(::mkfifo((user() / "Pipe.aupreset").c_str(), 0644), 0);
    // A link to a device that yields zeros without end. Following it and reading to the end would
    // not finish.
    fs::create_symlink("/dev/zero", user() / "Device.aupreset");
    // Borrows just the oversized file from the shared set, picked out by its reason.
    for (const auto& hostile : test_support::hostileFiles())
        if (std::string(hostile.reason) == "Larger than the")
            hostile.make(user() / "Huge.aupreset", platform::maximumFileSize(platform::FileKind::preset));
    test_support::writeText(user() / "Empty.aupreset", "");
    settle();
    std::vector<AUAudioUnitPreset> listed;
    {
        // The listing must look at the FIFO without waiting for a writer, so the watchdog covers
        // this single call.
        test_support::FifoWatchdog watchdog(user() / "Pipe.aupreset");
        listed = unit->userPresets();
        EXPECT_FALSE(watchdog.fired()) << "the listing blocked";
    }
    EXPECT_EQ(listed, (std::vector<AUAudioUnitPreset>{{-1, "Good"}}));
    unit->setCurrentPreset(listed.front());
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.4f);
}

// The unit's list and the preset browser's walk take the same files by one
// rule: of twin names the one a load reaches (here the decomposed file, for the
// composed one is empty), and every file no load can read left out with the
// same reason in both.
TEST_F(Presets, TheUserListAndTheBrowserLeaveOutTheSameFilesForTheSameReasons) {
    // The composed twin is written empty, which turns the usual preference round: as it cannot be
    // loaded, the decomposed file is the one that must be listed.
    const std::string composed = "Empty \u00E9", decomposed = "Empty e\u0301";
    writePreset(user() / (decomposed + ".aupreset"), 0.4f);
    test_support::writeText(user() / (composed + ".aupreset"), "");
    for (const auto& unloadable : test_support::unloadablePresets())
        unloadable.make(user() / (std::string(unloadable.name) + ".aupreset"));
    settle();

    // Cuts off the prefix that names the function, so that warnings from the two listings can be
    // compared word for word and in order.
    const auto reasons = [](const std::vector<std::string>& lines, const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& line : startingWith(lines, prefix))
            found.push_back(line.substr(prefix.size()));
        return found;
    };
    std::vector<AUAudioUnitPreset> listed;
    FileEnumerator browser;
    {
        test_support::FifoWatchdog watchdog(user() / "FIFO.aupreset");
        listed = unit->userPresets();
        // The browser walks the same folder right after the unit has listed it. Both sets of
        // warnings are drained together and then told apart by their prefixes.
        ASSERT_TRUE(browser.enumerate(user().string()));
        EXPECT_FALSE(watchdog.fired()) << "a listing blocked";
    }
    const auto lines = drainedLines();
    EXPECT_EQ(listed, (std::vector<AUAudioUnitPreset>{{-1, decomposed}}));
    std::vector<std::string> browsed;
    for (const auto& child : browser.fileTree->root->children)
        browsed.push_back(child->getFileName());
    EXPECT_EQ(browsed, std::vector<std::string>{decomposed + ".aupreset"});

    const auto unitReasons = reasons(lines, kUnitName + "::userPresets() : WARNING: ");
    // One warning for each unloadable file, plus one for the empty composed twin.
    EXPECT_EQ(unitReasons.size(), test_support::unloadablePresets().size() + 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(unitReasons, reasons(lines, "FileEnumerator::enumerate() : WARNING: "));

    unit->setCurrentPreset(listed.front());
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.4f);
}

// Names written with emoji sequences, subdivision flags and conjuncts are saved,
// listed under their own name and loaded back by it.
TEST_F(Presets, NamesOfShapedSequencesAreSavedListedAndLoaded) {
    const std::vector<std::string> names{
        "\U0001F3F3\uFE0F\u200D\U0001F308 Wash",
        "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
        "\u0915\u094D\u200D\u0937",
        "\u0D28\u0D4D\u200D",
        "\U0001FAE8 Shake",
    };
    for (std::size_t index = 0; index < names.size(); ++index) {
        SCOPED_TRACE(names[index]);
        // Gives the presets mixes of 0.1, 0.2 and so on up to 0.5, so that loading one name but
        // getting another's file would show in the value.
        unit->setParameter(kChorusDryWet, 0.1f * AUValue(index + 1));
        EXPECT_TRUE(unit->savePreset(names[index]));
        EXPECT_TRUE(fs::is_regular_file(user() / (names[index] + ".aupreset")));
    }
    settle();
    std::vector<std::string> listed;
    for (const auto& preset : unit->userPresets())
        listed.push_back(preset.name);
    // Sorted in a copy, because the loads below go by the original order to work out the mix of
    // each name.
    std::vector<std::string> expected = names;
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (std::size_t index = 0; index < names.size(); ++index) {
        SCOPED_TRACE(names[index]);
        // 0 is not the mix of any of these presets, so the value checked next must come from the
        // load.
        unit->setParameter(kChorusDryWet, 0.0f);
        EXPECT_TRUE(unit->loadPreset(names[index]));
        EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.1f * AUValue(index + 1));
    }
}

namespace {

// One parameter entry of an XML preset: its address element as written.
struct WrittenEntry {
    // A complete XML element, so that a case can write an integer or a real. The other two members
    // are bare text that goes into the file as it is, so they may not contain characters XML would
    // take for markup.
    std::string address;
    std::string identifier;
    std::string value;
};

// An XML preset of this unit, its version and subtype elements as written, with
// one group holding `entries` as "param 0", "param 1", ... in that order.
std::string xmlPreset(const std::string& version, const std::string& subtype, const std::vector<WrittenEntry>& entries) {
    const auto& description = Unit::kComponentDescription;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>version</key>" + version +
                       "<key>type</key><integer>" + std::to_string(description.componentType) + "</integer>"
                       "<key>manufacturer</key><integer>" + std::to_string(description.componentManufacturer) +
                       "</integer><key>subtype</key>" + subtype +
                       "<key>name</key><string>Written</string>"
                       "<key>group 0</key><dict><key>identifier</key><string>kGlobal</string>";
    // The order of the entries is kept in the numbered keys, which matters to the test where one
    // address appears twice and the last value counts.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        text += "<key>param " + std::to_string(index) + "</key><dict><key>address</key>" + entries[index].address +
                "<key>identifier</key><string>" + entries[index].identifier + "</string><key>value</key><real>" +
                entries[index].value + "</real></dict>";
    }
    return text + "</dict></dict></plist>\n";
}

} // namespace

// Each entry sets the parameter its address and identifier agree on, as written:
// a fraction is refused naming the key and the value, an identifier of another
// parameter passes the entry over, and nothing but the named parameter moves.
TEST_F(Presets, AnEntrySetsOnlyTheParameterItsAddressAndIdentifierName) {
    const std::string subtype = "<integer>" + std::to_string(Unit::kComponentDescription.componentSubType) + "</integer>";
    const std::string one = "<integer>1</integer>";
    struct Case {
        const char* name;
        std::string version, subtype;
        std::vector<WrittenEntry> entries;
        bool loads;
        std::vector<std::pair<SInt32, AUValue>> changes;  // by address
        std::vector<std::string> said;  // each in one console line
    };
    // The fractions would do damage if cut off: 1.9 would become address 1, the bypass. Reals
    // without a fraction are accepted, and 1800493670 in that case is the unit's own subtype. A
    // known identifier at the wrong address skips its entry, while the unknown "mix" at address 16
    // still sets the mix and only earns a warning.
    const std::vector<Case> cases{
        {"fractional address", one, subtype, {{"<real>1.9</real>", "kVolumeIn", "1"}}, false, {},
         {"'group 0/param 0/address' holds 1.9, which is not a whole number"}},
        {"fractional subtype", one, "<real>1800493670.7</real>", {{"<integer>2</integer>", "kVolumeIn", "1.5"}}, false,
         {}, {"'subtype' holds 1800493670.7, which is not a whole number"}},
        {"fractional version", "<real>1.9</real>", subtype, {{"<integer>2</integer>", "kVolumeIn", "1.5"}}, false, {},
         {"'version' holds 1.9, which is not a whole number"}},
        {"whole reals", "<real>1.0</real>", "<real>1800493670</real>", {{"<real>2.0</real>", "kVolumeIn", "1.5"}}, true,
         {{kVolumeIn, 1.5f}}, {}},
        {"identifier of another parameter", one, subtype,
         {{"<integer>1</integer>", "kChorusDryWet", "1"}, {"<integer>2</integer>", "kVolumeIn", "1.5"}}, true,
         {{kVolumeIn, 1.5f}}, {"at address 1, 'kBypass', names 'kChorusDryWet'"}},
        {"identifier unknown to the unit", one, subtype, {{"<integer>16</integer>", "mix", "0.25"}}, true,
         {{kChorusDryWet, 0.25f}}, {"at address 16, 'kChorusDryWet', names 'mix'"}},
        {"one address twice", one, subtype,
         {{"<integer>16</integer>", "kChorusDryWet", "0.25"}, {"<integer>16</integer>", "kChorusDryWet", "0.75"}},
         true, {{kChorusDryWet, 0.75f}}, {"the last value was kept (the first at address 16, 'kChorusDryWet')"}},
    };
    const fs::path file = documents() / "written.aupreset";
    fs::create_directories(documents());
    const auto defaults = values();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back all 29 parameters, since the cases that load change some of them.
        for (SInt32 address = 0; address < 29; ++address)
            unit->setParameter(address, defaults[std::size_t(address)]);
        test_support::writeText(file, xmlPreset(c.version, c.subtype, c.entries));
        settle();
        drainedLines();
        EXPECT_EQ(unit->loadPresetFile(file), c.loads);
        const auto lines = drainedLines();
        // Starts from the defaults and applies only the listed changes. Comparing the complete set
        // also catches a parameter that moved without being named.
        auto expected = defaults;
        for (const auto& [address, value] : c.changes)
            expected[std::size_t(address)] = value;
        EXPECT_EQ(values(), expected);
        for (const std::string& text : c.said) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; }))
                << text << "\n" << ::testing::PrintToString(lines);
        }
        // A case that expects no message must really be silent: whole numbers written as reals
        // earn no warning.
        if (c.said.empty()) {
            EXPECT_TRUE(startingWith(lines, kUnitName + "::applyPreset() : WARNING: ").empty())
                << ::testing::PrintToString(lines);
        }
    }
}

// A hostile preset that sets one address thousands of times, by its own
// identifier and by one the unit does not know, sends the kernel the value it
// keeps once and says so in one line a kind.
TEST_F(Presets, AnAddressSetManyTimesIsSentOnceWithTheValueKept) {
    const std::string one = "<integer>1</integer>";
    const std::string subtype = "<integer>" + std::to_string(Unit::kComponentDescription.componentSubType) + "</integer>";
    std::vector<WrittenEntry> entries;
    // Gives 6000 entries for one address, half under an unknown identifier and half under the
    // right one. Their value 0.75 differs from the default 0.5, so the load makes a real change.
    for (int i = 0; i < 3000; ++i) {
        entries.push_back({"<integer>16</integer>", "mix", "0.75"});
        entries.push_back({"<integer>16</integer>", "kChorusDryWet", "0.75"});
    }
    const fs::path file = documents() / "repeated.aupreset";
    fs::create_directories(documents());
    test_support::writeText(file, xmlPreset(one, subtype, entries));
    settle();
    ASSERT_TRUE(unit->loadPresetFile(file));
    const auto lines = drainedLines();
    EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.75f);
    // The kept value (a change reaches the kernel from the unit and from its
    // tree), then every parameter once as the unit updates them.
    EXPECT_EQ(startingWith(lines, "unit received parameter : ").size(), 31u);
    // Two sends for the change and one in the update of all parameters make 3; with the other 28
    // addresses the total above is 2 + 29 = 31.
    EXPECT_EQ(startingWith(lines, "unit received parameter : address:16,").size(), 3u);
    // The two kinds are the identifier that does not match and the address that was set more than
    // once.
    EXPECT_EQ(startingWith(lines, kUnitName + "::applyPreset() : WARNING: ").size(), 2u)
        << ::testing::PrintToString(startingWith(lines, kUnitName + "::applyPreset() : WARNING: "));
}

// Texts from a preset or a host's state (an identifier, a key) reach the console
// only as one line may hold them: a line break, ESC or a bidirectional control in
// them never forges a second line nor steers the terminal.
TEST_F(Presets, LinesQuotingAPresetsTextsShowThemEscaped) {
    const std::string forged = "x\n\x1b[2J\u202E FORGED";
    const std::string shown = "x\\x0A\\x1B[2J\\u202E FORGED";
    platform::Value state = *unit->fullState();
    platform::Value* group = state.find("group 0");
    ASSERT_TRUE(group && group->find("param 0"));
    group->find("param 0")->set("identifier", forged);  // known address, unknown identifier: set, said
    group->set("param " + forged, platform::Value::Dictionary{{"address", 3}});  // no value: skipped, said
    const fs::path file = documents() / "forged.aupreset";
    fs::create_directories(documents());
    // Written as a binary list because XML 1.0 has no way to hold the ESC character.
    ASSERT_TRUE(platform::PropertyList::writeFile(state, file, platform::PropertyList::Format::Binary));
    settle();
    drainedLines();
    EXPECT_TRUE(unit->loadPresetFile(file));
    // A third text takes another route: a key that looks like a group but holds a string makes the
    // state no preset, and the refusal quotes that key.
    platform::Value notAPreset = state;
    notAPreset.set("group " + forged, "a text");
    unit->setFullState(std::make_shared<const platform::Value>(notAPreset));
    const auto lines = drainedLines();
    // Counts the lines that begin in the given way and also hold the escaped text. The three
    // checks below cover the identifier, the entry without a value and the false group, each
    // expected exactly once.
    const auto quoting = [&](const std::string& start) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(start) && line.find(shown) != std::string::npos;
        });
    };
    EXPECT_EQ(quoting(kUnitName + "::applyPreset() : WARNING: "), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(quoting("KOVPreset::fromDictionary() : WARNING: "), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(quoting("KOVPreset::makeFrom() : ERROR: "), 1) << ::testing::PrintToString(lines);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
        EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
    }
}

// Memory may run out at any allocation of loading a preset, XML or binary: the
// load refuses with a memory error, nothing escapes, and the unit keeps every
// value it had; with memory to spare it loads.
TEST_F(Presets, MemoryRunningOutAnywhereWhileLoadingLeavesTheUnitAsItWas) {
    for (const auto format : {platform::PropertyList::Format::XML, platform::PropertyList::Format::Binary}) {
        SCOPED_TRACE(format == platform::PropertyList::Format::XML ? "XML" : "binary");
        const auto file = user() / "Other.aupreset";
        writePreset(file, 0.25f);
        // Reads the file back and writes it again in binary, so both formats are tried with the
        // same contents.
        if (format == platform::PropertyList::Format::Binary) {
            ASSERT_TRUE(platform::PropertyList::writeFile(*platform::PropertyList::readFile(file), file, format));
        }
        const std::vector<AUValue> before = values();
        // One undisturbed load first, to learn what a complete result looks like. The old values
        // are then restored, so the runs with failing memory start from `before`.
        ASSERT_TRUE(unit->loadPresetFile(file));
        const std::vector<AUValue> loaded = values();
        for (SInt32 address = 0; address < 29; ++address)
            unit->setParameter(address, before[std::size_t(address)]);
        settle();
        // The first function loads the file with the chosen allocation refused and reports what
        // happened; the second judges the unit afterwards and restores it for the next run.
        const auto table = test_support::tabulateAllocationFailures(
            [&](std::size_t nth) {
                test_support::RefusedAllocation answer;
                std::string reason;
                // Room is reserved before allocations start to fail, so storing a reason that fits
                // in it needs no further memory.
                reason.reserve(4096);
                {
                    // Refusal is limited to this block, so that settling, searching the text and
                    // comparing values have memory again.
                    test_support::FailingAllocation failing(nth);
                    try {
                        answer.returned = unit->loadPresetFile(file, &reason);
                    } catch (const std::bad_alloc&) {
                        answer.escaped = true;
                    }
                    // Has to be read while the refusing object still exists. It tells whether the
                    // load got as far as the chosen allocation.
                    answer.reached = failing.failed() > 0;
                }
                // Reading the file may find no memory in the system's words.
                if (!answer.returned && (reason.find("Memory ran out") != std::string::npos ||
                                         reason.find("Cannot allocate memory") != std::string::npos))
                    answer.code = kAudio_MemFullError;
                settle();
                return answer;
            },
            [&](std::string& wrong) {
                // Where memory runs out for a console line alone (which the console
                // drops), the preset loads whole.
                if (wrong == "returned true" && values() == loaded)
                    wrong.clear();
                else if (values() != before)
                    test_support::alsoWrong(wrong, "the unit's values changed");
                // Restored whatever the outcome, so one bad run does not spoil the verdict on the
                // next.
                for (SInt32 address = 0; address < 29; ++address)
                    unit->setParameter(address, before[std::size_t(address)]);
                settle();
            });
        EXPECT_TRUE(table.succeedsWithMemoryToSpare);
        // Guards against an empty success: if the injection missed the load's allocations, the
        // table would have no rows and seem fine.
        EXPECT_GT(table.allocations, 100u);
        EXPECT_EQ(table.rows, "") << "of " << table.allocations << " allocations";
        EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.25f);
        // The second format must start from the same values as the first.
        for (SInt32 address = 0; address < 29; ++address)
            unit->setParameter(address, before[std::size_t(address)]);
        settle();
    }
}

// A preset's name from the host and an identifier from a preset file stand in
// the unit's lines and in the error an alert shows quoted once, escaped and
// bounded: a quote or a parenthesis cannot end the name, and a name of 1 MB
// makes a short line.
TEST_F(Presets, EveryNameFromOutsideIsQuotedOnceEscapedAndBounded) {
    writePreset(factory() / "One.aupreset", 0.9f);
    ASSERT_EQ(unit->factoryPresets()->size(), 1u);
    // Some messages quote the bare name and others the file name, so either form counts, as long
    // as it is quoted once.
    const auto holds = [](const std::string& line, const std::string& name) {
        return test_support::quotesOnce(line, name) || test_support::quotesOnce(line, name + ".aupreset");
    };
    for (const std::string& name : {std::string(1'000'000, 'n'), std::string("it's \"x\") fine")}) {
        // Traces the length and not the name, which would put a million letters into a failure
        // message.
        SCOPED_TRACE(name.size());
        settle();
        NSError error;
        EXPECT_FALSE(unit->deleteUserPreset(AUAudioUnitPreset{-1, name}, &error));
        EXPECT_TRUE(holds(error.localizedDescription(), name));
        // The added line feed makes the name invalid, so the load and save calls take their
        // refusal path for bad names, while the plain name goes through the paths for a missing
        // file.
        EXPECT_FALSE(unit->loadPreset(name + "\n"));
        unit->setCurrentPreset(AUAudioUnitPreset{-1, name});
        unit->setCurrentPreset(AUAudioUnitPreset{0, name});
        unit->savePreset(name + "\n");
        NSError refused;
        EXPECT_FALSE(unit->saveUserPreset(AUAudioUnitPreset{-1, name + "\n"}, &refused));
        EXPECT_TRUE(test_support::quotesOnce(refused.localizedDescription(), name + "\n"));
        const auto lines = startingWith(drainedLines(), kUnitName + "::");
        EXPECT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
        for (const auto& line : lines) {
            // Lines from these two functions quote the name with its line feed, since that is what
            // they were given. The remaining lines come from calls with the plain name, apart from
            // saveUserPreset(), whose error is checked above.
            if (line.find("loadPreset()") != std::string::npos || line.find("savePreset()") != std::string::npos)
                EXPECT_TRUE(test_support::quotesOnce(line, name + "\n"));
            else
                EXPECT_TRUE(holds(line, name));
        }
    }

    // An identifier of the file in the warning of a loaded preset.
    const std::string subtype = "<integer>" + std::to_string(Unit::kComponentDescription.componentSubType) + "</integer>";
    const fs::path file = documents() / "written.aupreset";
    fs::create_directories(documents());
    // Address 16 is known and the identifier is not, so the file loads and gives one warning. The
    // second identifier contains a quote, a closing parenthesis and a line feed, which could
    // otherwise seem to end the quoted text early.
    for (const std::string& identifier : {test_support::megabyteKey(), std::string("it's \"x\") fine\nforged")}) {
        test_support::writeText(file, xmlPreset("<integer>1</integer>", subtype,
                                                {{"<integer>16</integer>", identifier, "0.25"}}));
        settle();
        EXPECT_TRUE(unit->loadPresetFile(file));
        const auto warnings = startingWith(drainedLines(), kUnitName + "::applyPreset() : WARNING: ");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(test_support::quotesOnce(warnings[0], identifier));
    }
}
