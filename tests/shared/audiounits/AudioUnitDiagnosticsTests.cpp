/*
 * Runs AudioUnitDiagnostics::nodeDiagnostics on audio unit nodes and checks the rows it hands to a
 * callback. That callback, record, appends to the file-wide list captured, so a test clears the
 * list, runs the dump and then reads it. The label helpers build the expected rows from the bus
 * counts, with bus rows inside unit rows inside node rows, and expectLabels compares the starts of
 * the rows. BareUnit and NamedUnit are registered before a node is made from their descriptions;
 * they give dumps without buses or names, and dumps with difficult names.
 */
#include "shared/AudioUnits/AudioUnitDiagnostics.h"

#include "shared/AudioUnits/AppleUnits/Effects/AUPeakLimiter.h"
#include "platform/audio/AudioComponent.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ConsoleTexts.h"
#include "tests/support/QuotedNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;

std::vector<std::string> captured;
// Copies the text, since a string_view owns nothing and the rows are read after the dump has
// returned.
void record(std::string_view text) { captured.emplace_back(text); }

// Fifteen labels in the order a bus prints them. They are matched byte for byte, so a changed
// space, spelling or position in the dump needs the same change here.
const std::vector<std::string> kBusLabels = {
    " type: ", " representation latency: ", " format: ", " format channel count: ", " format common format: ",
    " format channel layout: ", " format interleaved: ", " format standard: ", " format samplerate: ",
    " format settings: ", " index: ", " enabled: ", " max. channel count: ", " name: ", " should allocate buffer: "};

// Input and output buses share this prefix: bus 0 of either side gives " --- bus 0 type: ", and
// only the place in the list tells them apart.
std::vector<std::string> busLabels(int index) {
    std::vector<std::string> labels;
    for (const auto& label : kBusLabels)
        labels.push_back(" --- bus " + std::to_string(index) + label);
    return labels;
}

// The labels of a unit dump, with `inputs` and `outputs` buses.
std::vector<std::string> unitLabels(int inputs, int outputs) {
    // Sixteen rows come before the input buses, twelve between the input and output buses and
    // thirteen after them, so a unit without buses gives 41 rows and each bus adds 15.
    std::vector<std::string> labels = {
        " -- unit all parameter values: ", " -- unit name: ", " -- unit short name: ",
        " -- unit can process inplace: ", " -- unit channel capabilities: ", " -- unit channel map: ",
        " -- unit component: ", " -- unit component description: ", " -- unit component name: ",
        " -- unit component version: ", " -- unit context name: ", " -- unit current preset: ",
        " -- unit .factory presets: ", " -- unit input busses: ", " -- unit input bus count: ",
        " -- unit input bus type: "};
    for (int i = 0; i < inputs; ++i)
        for (auto& label : busLabels(i))
            labels.push_back(label);
    // The MIDI output names label ends at its colon because the list follows without a space, as
    // in " -- unit midi output names:[]".
    for (const char* label :
         {" -- unit music device: ", " -- unit rendering offline: ", " -- unit latency: ",
          " -- unit manufacturer name: ", " -- unit max. frames to render: ", " -- unit midi buffer size: ",
          " -- unit midi output event block: ", " -- unit midi output names:", " -- unit musical context block: ",
          " -- unit output busses: ", " -- unit output bus count: ", " -- unit output bus type: "})
        labels.push_back(label);
    for (int i = 0; i < outputs; ++i)
        for (auto& label : busLabels(i))
            labels.push_back(label);
    for (const char* label :
         {" -- unit parameters for overview: ", " -- unit parameter tree: ", " -- unit provides user interface: ",
          " -- unit render quality: ", " -- unit resources allocated: ", " -- unit should bypass effect: ",
          " -- unit supported view configurations: ", " -- unit suppoerts MPE: ", " -- unit supports user presets: ",
          " -- unit tail time: ", " -- unit transport state block: ", " -- unit user presets: ",
          " -- unit midi cable count: "})
        labels.push_back(label);
    return labels;
}

// Puts the unit rows after the first three node rows. Nine node rows are fixed and each bus adds a
// format and a name row, so one input and one output give 9 + 4 = 13 node rows besides those of
// the unit.
std::vector<std::string> nodeLabels(const std::string& frame, int inputs, int outputs) {
    std::vector<std::string> labels = {frame, " - node name: ", " - node unit: "};
    for (auto& label : unitLabels(inputs, outputs))
        labels.push_back(label);
    labels.push_back(" - node last render time: ");
    labels.push_back(" - node latency: ");
    labels.push_back(" - node number of inputs: ");
    for (int i = 0; i < inputs; ++i) {
        labels.push_back(" - node input bus " + std::to_string(i) + " format: ");
        labels.push_back(" - node input bus " + std::to_string(i) + " name: ");
    }
    labels.push_back(" - node number of outputs: ");
    for (int i = 0; i < outputs; ++i) {
        labels.push_back(" - node output bus " + std::to_string(i) + " format: ");
        labels.push_back(" - node output bus " + std::to_string(i) + " name: ");
    }
    labels.push_back(" - node output presentation latency: ");
    labels.push_back(frame);
    return labels;
}

// Compares only the start of each row, as the values behind the labels are checked elsewhere. A
// failed ASSERT_EQ leaves this helper but not the calling test, which then runs on with a list of
// another length.
void expectLabels(const std::vector<std::string>& texts, const std::vector<std::string>& labels) {
    ASSERT_EQ(texts.size(), labels.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].substr(0, labels[i].size()), labels[i]) << "row " << i;
}

// A unit of a component registered without a name, with no buses.
class BareUnit final : public AUAudioUnit {
public:
    // Has the signature the registry takes for a factory. The unit is usable only after init has
    // received the description; if init fails, the unit is released and the caller gets null.
    static std::shared_ptr<AUAudioUnit> create(const AudioComponentDescription& description,
                                               AudioComponentInstantiationOptions options, NSError* error) {
        auto unit = std::shared_ptr<BareUnit>(new BareUnit);
        if (!unit->init(description, options, error))
            return nullptr;
        return unit;
    }
};

constexpr AudioComponentDescription kBareDescription{kAudioUnitType_Effect, fourCC("bare"), fourCC("test"), 0, 0};

// A unit that names its MIDI output and its presets `name`, as a plug-in or the
// files of its user presets may.
class NamedUnit final : public AUAudioUnit {
public:
    // The factory receives no name, so the test passes it through this static. The overrides read
    // it at each call, so it has to be set before the dump and stay unchanged until the dump ends.
    static inline std::string name;
    static std::shared_ptr<AUAudioUnit> create(const AudioComponentDescription& description,
                                               AudioComponentInstantiationOptions options, NSError* error) {
        auto unit = std::shared_ptr<NamedUnit>(new NamedUnit);
        if (!unit->init(description, options, error))
            return nullptr;
        return unit;
    }
    std::vector<std::string> MIDIOutputNames() override { return {name}; }
    std::optional<AUAudioUnitPreset> currentPreset() override { return AUAudioUnitPreset{-1, name}; }
    std::vector<AUAudioUnitPreset> userPresets() override { return {AUAudioUnitPreset{-1, name}}; }
};

constexpr AudioComponentDescription kNamedDescription{kAudioUnitType_Effect, fourCC("name"), fourCC("test"), 0, 0};

} // namespace

TEST(AudioUnitDiagnostics, FrameLineIsABlankLineTheTextAndABlankLine) {
    EXPECT_EQ(AudioUnitDiagnostics::frameLine("AudioUnitBase"),
              "\nAudioUnitBase::nodeDiagnostics(): ---------------------------------------------\n");
}

TEST(AudioUnitDiagnostics, OneInOneOutNodeGivesEightyFourTextsInTheirOrder) {
    test_support::ConsoleTexts quiet;
    AUPeakLimiter limiter;
    captured.clear();
    AudioUnitDiagnostics::nodeDiagnostics("AUPeakLimiter", limiter.internalEffect.get(), record);
    // 13 node rows, 41 unit rows and 15 rows for each of the two buses: 13 + 41 + 30 = 84. A
    // failure here ends the test, which the check inside expectLabels cannot do.
    ASSERT_EQ(captured.size(), 84u);
    expectLabels(captured, nodeLabels(AudioUnitDiagnostics::frameLine("AUPeakLimiter"), 1, 1));

    // These are whole rows, values included, and may match anywhere in the list. Both buses print
    // " --- bus 0" rows, so a match does not show which of the two it came from.
    for (const char* text : {" - node name: 'Peak Limiter'", " - node latency: 0.0", " - node number of inputs: 1",
                             " - node number of outputs: 1", " - node input bus 0 name: none",
                             " - node output bus 0 name: none", " -- unit name: 'Peak Limiter'",
                             " -- unit manufacturer name: 'System'", " -- unit context name: none",
                             " -- unit input bus count: 1", " -- unit input bus type: input",
                             " -- unit output bus type: output", " -- unit latency: 0.0",
                             " -- unit resources allocated: false", " -- unit can process inplace: true",
                             " -- unit midi output event block: nil", " -- unit midi output names:[]",
                             " --- bus 0 format samplerate: 48000.0", " --- bus 0 format channel count: 2",
                             " --- bus 0 format interleaved: false", " --- bus 0 format standard: true",
                             " --- bus 0 name: none", " --- bus 0 enabled: true"})
        EXPECT_THAT(captured, Contains(text));
    EXPECT_THAT(captured, Contains(" - node last render time: " + AVAudioTime(UInt64(0)).description()));
}

TEST(AudioUnitDiagnostics, AbsentNodePrintsNothing) {
    // Emptied first, because rows left by another test would make the check for emptiness fail.
    captured.clear();
    AudioUnitDiagnostics::nodeDiagnostics("AUPeakLimiter", nullptr, record);
    EXPECT_TRUE(captured.empty());
}

TEST(AudioUnitDiagnostics, NodeWithoutBusesAndNamesPrintsCountsOfZeroAndNone) {
    // Registration comes first, as the node finds its unit through the description. The component
    // name is empty, and the name rows below are expected to read none.
    AudioComponentRegistry::shared().registerComponent(kBareDescription, "", 0, &BareUnit::create);
    auto node = std::make_shared<AVAudioUnitEffect>(kBareDescription);
    ASSERT_NE(node->auAudioUnit(), nullptr);
    captured.clear();
    AudioUnitDiagnostics::nodeDiagnostics("AudioUnitBase", node.get(), record);
    expectLabels(captured, nodeLabels(AudioUnitDiagnostics::frameLine("AudioUnitBase"), 0, 0));
    // The 13 rows of a node with one bus each way, less the 4 format and name rows of those buses,
    // plus the 41 unit rows: 50.
    EXPECT_EQ(captured.size(), 13u - 4u + 41u);
    for (const char* text : {" - node name: none", " - node number of inputs: 0", " - node number of outputs: 0",
                             " -- unit name: none", " -- unit short name: none", " -- unit component name: none",
                             " -- unit manufacturer name: none", " -- unit context name: none",
                             " -- unit input bus count: 0", " -- unit output bus count: 0",
                             " -- unit channel capabilities: nil", " -- unit current preset: nil"})
        EXPECT_THAT(captured, Contains(text));
}

// Every name a unit gives (its component's, its MIDI output's, its presets') is
// quoted once in the dump, escaped and bounded with its length said.
TEST(AudioUnitDiagnostics, EveryNameOfAUnitIsQuotedOnceEscapedAndBounded) {
    const auto names = test_support::hostileKeys();
    for (const auto& name : names) {
        SCOPED_TRACE(name.substr(0, 80));
        // The static feeds the MIDI output and the presets, the registered text feeds the
        // component names, so each round renews both. The node is made afterwards to pick up the
        // new text.
        NamedUnit::name = name;
        AudioComponentRegistry::shared().registerUnitClass<NamedUnit>(kNamedDescription, "Maker: " + name, 0);
        auto node = std::make_shared<AVAudioUnitEffect>(kNamedDescription);
        ASSERT_NE(node->auAudioUnit(), nullptr);
        captured.clear();
        AudioUnitDiagnostics::nodeDiagnostics("AudioUnitBase", node.get(), record);
        // The component name row shows the registered text whole, while the node and unit name
        // rows show only what follows "Maker: ".
        const std::pair<const char*, std::string> rows[] = {
            {" - node name: ", name},
            {" - node unit: ", name},
            {" -- unit name: ", name},
            {" -- unit short name: ", name},
            {" -- unit component name: ", "Maker: " + name},
            {" -- unit current preset: ", name},
            {" -- unit midi output names:", name},
            {" -- unit user presets: ", name},
        };
        for (const auto& [label, shown] : rows) {
            SCOPED_TRACE(label);
            const std::string_view prefix = label;
            // Takes the first row with this label. The leading dashes belong to the prefix, so " -
            // node name: " cannot match a unit row.
            const auto row = std::find_if(captured.begin(), captured.end(),
                                          [prefix](const std::string& line) { return line.starts_with(prefix); });
            ASSERT_NE(row, captured.end());
            EXPECT_TRUE(test_support::quotesOnce(*row, shown));
        }
    }
}
