/*
 * Checks the parameter tree against a table written out by hand and checks how values travel
 * between tree, kernel and observers. Most tests build only an adapter and the parameters on top
 * of it, without a unit, and write on one side to read on the other. The last test creates a whole
 * unit instead, to show that the callbacks in its tree do not keep it alive.
 */
#include "extension/kernel/KOV_QZ_Flanger_Extension_Parameters.h"

#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One expected parameter. Rows are compared by position with the flattened tree, so their order
// has to follow the groups: addresses 0 to 6 are the first group, 7 to 16 the second and 17 to 28
// the third, giving 7 + 10 + 12 = 29.
struct Row {
    AUParameterAddress address;
    const char* identifier;
    const char* name;
    AudioUnitParameterUnit unit;
    float minimum, maximum, value;
};

// The published table, written out independently of the builder's own.
const Row kTable[] = {
    {0, "kDisplayContrast", "Display Contrast", kAudioUnitParameterUnit_Generic, 0, 1, 0.15f},
    {1, "kBypass", "Effect Bypass", kAudioUnitParameterUnit_Boolean, 0, 1, 0},
    {2, "kVolumeIn", "Input Gain", kAudioUnitParameterUnit_Generic, 0, 2, 1},
    {3, "kVolumeOut", "Output Gain", kAudioUnitParameterUnit_Generic, 0, 2, 1},
    {4, "kFinalLimiter", "Output Limiter", kAudioUnitParameterUnit_Boolean, 0, 1, 1},
    {5, "kFrequencySplitLP", "Frequency Split LP", kAudioUnitParameterUnit_Generic, 0, 1, 0.33f},
    {6, "kFrequencySplitHP", "Frequency Split HP", kAudioUnitParameterUnit_Generic, 0, 1, 0.66f},
    {7, "kChorusDepth", "Chorus Depth", kAudioUnitParameterUnit_Generic, 0, 1, 0.33f},
    {8, "kChorusDelay", "Chorus Delay", kAudioUnitParameterUnit_Generic, 0, 1, 0.25f},
    {9, "kChorusFeedback", "Chorus Feedback", kAudioUnitParameterUnit_Generic, 0, 1, 0.33f},
    {10, "kChorusCross", "Chorus Xmod", kAudioUnitParameterUnit_Generic, 0, 1, 0.5f},
    {11, "kChorusPanning", "Chorus Panning", kAudioUnitParameterUnit_Generic, 0, 1, 0.5f},
    {12, "kChorusLFOFrequency", "LFO Frequency", kAudioUnitParameterUnit_Generic, 0, 1, 0.25f},
    {13, "kChorusLFORandom", "LFO Randomness", kAudioUnitParameterUnit_Generic, 0, 1, 0.33f},
    {14, "kChorusLFOType", "LFO Shape", kAudioUnitParameterUnit_Generic, 0, 1, 0},
    {15, "kChorusLFOStereo", "LFO Stereo", kAudioUnitParameterUnit_Generic, 0, 1, 0.5f},
    {16, "kChorusDryWet", "Chorus Mix", kAudioUnitParameterUnit_Generic, 0, 1, 0.5f},
    {17, "kFrequencySplitLPController", "Frequency Split LP CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 13},
    {18, "kFrequencySplitHPController", "Frequency Split HP CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 14},
    {19, "kChorusDepthController", "Chorus Depth CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 15},
    {20, "kChorusDelayController", "Chorus Delay CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 16},
    {21, "kChorusFeedbackController", "Chorus Feedback CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 17},
    {22, "kChorusCrossController", "Chorus Cross CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 18},
    {23, "kChorusPanningController", "Chorus Panning CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 19},
    {24, "kChorusLFOFrequencyController", "LFO Frequency CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 20},
    {25, "kChorusLFORandomController", "LFO Randomness CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 21},
    {26, "kChorusLFOTypeController", "Chorus Shape CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 22},
    {27, "kChorusLFOStereoController", "Chorus Stereo CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 23},
    {28, "kChorusDryWetController", "Chorus Mix CCO", kAudioUnitParameterUnit_Indexed, -1, 127, 24},
};

// Member order matters. The capture is built first and destroyed last, so it covers whatever the
// others print; the adapter must exist before the parameters that take it, and `tree` refers into
// those parameters.
struct Built {
    platform::ScopedConsoleCapture console;
    std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> adapter = KOV_QZ_Flanger_ExtensionDSPKernelAdapter::create();
    KOV_QZ_Flanger_Extension_Parameters parameters{adapter};
    AUParameterTree& tree = *parameters.parameterTree;
};

} // namespace

TEST(Parameters, TreeHasThreeGroupsOfTheTwentyNineParametersWithTheirDefaultsInTheKernel) {
    Built built;
    ASSERT_EQ(built.tree.children().size(), 3u);
    const struct {
        const char* identifier;
        const char* name;
        std::size_t count;
    } groups[] = {{"kGlobal", "KOV QZ Flanger Global", 7},
                  {"kParameters", "KOV QZ Flanger Parameters", 10},
                  {"kControllers", "KOV QZ Flanger Controllers", 12}};
    for (std::size_t g = 0; g < 3; ++g) {
        const auto& node = built.tree.children()[g];
        // The cast below is valid only for a group, so this assertion has to stop the test first.
        ASSERT_TRUE(node->isGroup());
        EXPECT_EQ(node->identifier(), groups[g].identifier);
        EXPECT_EQ(node->displayName(), groups[g].name);
        EXPECT_EQ(static_cast<AUParameterGroup&>(*node).children().size(), groups[g].count);
    }

    const auto all = built.tree.allParameters();
    ASSERT_EQ(all.size(), std::size(kTable));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Row& row = kTable[i];
        const AUParameter& parameter = *all[i];
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(parameter.address(), row.address);
        EXPECT_EQ(parameter.identifier(), row.identifier);
        EXPECT_EQ(parameter.displayName(), row.name);
        EXPECT_EQ(parameter.unit(), row.unit);
        EXPECT_EQ(parameter.minValue(), row.minimum);
        EXPECT_EQ(parameter.maxValue(), row.maximum);
        EXPECT_EQ(parameter.flags(), kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
        EXPECT_FALSE(parameter.unitName().has_value());
        EXPECT_FALSE(parameter.valueStrings().has_value());
        EXPECT_FALSE(parameter.dependentParameters().has_value());
        EXPECT_EQ(parameter.value(), row.value);
        // The default is read once through the tree and once straight from the adapter, so a
        // default known to only one side would fail here.
        EXPECT_EQ(built.adapter->getParameterEx(SInt32(row.address)), row.value);
        // Pointer identity, not equal content: looking an address up must give the same object
        // that the flattened list holds.
        EXPECT_EQ(built.tree.parameterWithAddress(row.address).get(), &parameter);
    }
}

TEST(Parameters, WritesReachTheKernelBeforeObserversHearOfThem) {
    Built built;
    auto mix = built.tree.parameterWithAddress(kChorusDryWet);
    std::vector<std::string> heard;
    // The observer asks the kernel for its value at the moment it is told. If observers were told
    // first, the text would still show the old mix, "16=0.750000 kernel=0.500000".
    const auto token = built.tree.tokenByAddingParameterObserver([&](AUParameterAddress address, AUValue value) {
        heard.push_back(std::to_string(address) + "=" + std::to_string(value) +
                        " kernel=" + std::to_string(built.adapter->getParameterEx(SInt32(address))));
    });
    ASSERT_TRUE(mix->setValue(0.75f));
    EXPECT_EQ(heard, std::vector<std::string>{"16=0.750000 kernel=0.750000"});
    built.tree.removeParameterObserver(token);
    // With the observer removed this write leaves `heard` at its single entry.
    mix->setValue(0.25f);
    EXPECT_EQ(heard.size(), 1u);
}

TEST(Parameters, ReadsComeFromTheKernel) {
    Built built;
    // Written past the tree on purpose. A tree that answered from a copy of its own would still
    // give the default 0.33 instead of 0.875.
    built.adapter->setParameterEx(kChorusDepth, 0.875f);
    EXPECT_EQ(built.tree.parameterWithAddress(kChorusDepth)->value(), 0.875f);
}

TEST(Parameters, PublishTellsObserversWithoutWritingTheKernel) {
    Built built;
    built.adapter->setParameterEx(kChorusDelay, 0.6f);
    int told = 0;
    built.tree.tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++told; });
    // Building the parameters and the adapter write above may have printed lines; clearing them
    // ties the empty console below to publish() alone.
    built.console.sink().clear();
    EXPECT_TRUE(KOV_QZ_Flanger_Extension_Parameters::publish(*built.tree.parameterWithAddress(kChorusDelay), 0.6f));
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(built.console.lines().empty()) << "the kernel prints every value it receives";
    // An ordinary write afterwards reaches the kernel again.
    built.tree.parameterWithAddress(kChorusDelay)->setValue(0.7f);
    // Publishing holds the kernel write back for that one call only; if this suppression lasted,
    // the kernel would still have 0.6 here.
    EXPECT_EQ(built.adapter->getParameterEx(kChorusDelay), 0.7f);

    // So does a value an observer sets while it hears of a published one.
    built.tree.tokenByAddingParameterObserver([&](AUParameterAddress address, AUValue) {
        // The check on the address keeps the observer from answering its own write: setting the
        // depth notifies it again, this time with another address.
        if (address == kChorusDelay)
            built.tree.parameterWithAddress(kChorusDepth)->setValue(0.9f);
    });
    // The depth is set from inside the notification, while publish() is still running. That nested
    // write must get to the kernel although the published delay itself does not.
    EXPECT_TRUE(KOV_QZ_Flanger_Extension_Parameters::publish(*built.tree.parameterWithAddress(kChorusDelay), 0.7f));
    EXPECT_EQ(built.adapter->getParameterEx(kChorusDepth), 0.9f);
}

TEST(Parameters, ValueTextRendersTheGivenValueOrTheCurrentOne) {
    Built built;
    auto mix = built.tree.parameterWithAddress(kChorusDryWet);
    auto controller = built.tree.parameterWithAddress(kChorusDryWetController);
    auto bypass = built.tree.parameterWithAddress(kBypass);
    const AUValue given = 0.125f;
    // A pointer selects the value to render and no argument means the current one. Generic
    // parameters show three decimals, so the default mix 0.5 becomes "0.500"; the indexed
    // controller and the boolean bypass show whole numbers.
    EXPECT_EQ(mix->stringFromValue(&given), "0.125");
    EXPECT_EQ(mix->stringFromValue(), "0.500");
    EXPECT_EQ(controller->stringFromValue(), "24");
    const AUValue none = -1.0f;
    EXPECT_EQ(controller->stringFromValue(&none), "-1");
    EXPECT_EQ(bypass->stringFromValue(), "0");
}

TEST(Parameters, TheTreeDoesNotKeepItsOwnerAlive) {
    platform::ScopedConsoleCapture console;
    // Weak pointers watch the three objects without extending their lives. The only strong
    // reference the test keeps is `unit` in the inner block, so a cycle through the tree's
    // callbacks would leave at least one of them unexpired.
    std::weak_ptr<KOV_QZ_Flanger_Extension_AudioUnit> owner;
    std::weak_ptr<AUParameterTree> tree;
    std::weak_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> adapter;
    {
        auto unit = KOV_QZ_Flanger_Extension_AudioUnit::create(KOV_QZ_Flanger_Extension_AudioUnit::kComponentDescription);
        ASSERT_TRUE(unit);
        owner = unit;
        tree = unit->parameterTree();
        adapter = unit->kernelAdapter();
        // The tree's callbacks run while the unit lives.
        unit->parameterTree()->parameterWithAddress(kChorusDryWet)->setValue(0.25f);
        EXPECT_FLOAT_EQ(unit->getParameter(kChorusDryWet), 0.25f);
    }
    // Work still queued on the main run loop could hold a reference, so it is run before the
    // pointers are checked.
    platform::RunLoop::main().drain();
    EXPECT_TRUE(owner.expired());
    EXPECT_TRUE(tree.expired());
    EXPECT_TRUE(adapter.expired());
}
