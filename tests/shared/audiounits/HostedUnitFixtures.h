/*
 * Supplies one configurable audio unit and a recording listener for tests that host units.
 * registerFakeUnits enters four descriptions in the shared registry with the same factory, and
 * FakeHostedUnit::create picks the parameter tree and the MIDI output names from the subtype it is
 * asked for. A test therefore registers first, hosts a unit by one of the descriptions and then
 * reads what RecordingDelegate has stored, in the order of the calls.
 */
#pragma once

// A small audio unit the tests register and host through AudioUnitBase, and a
// delegate that records what it is told.

#include "shared/AudioUnits/AudioUnitBase.h"
#include "shared/AudioUnits/AudioUnitBaseDelegate.h"

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AUParameterTree.h"
#include "platform/audio/AudioComponent.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace hosted_unit_test {

// Three groups of plain parameters, the third holding a nested group, and two
// parameters straight under the root (one at the highest address); MIDI output
// names, and a schedule-MIDI block as a music effect.
inline constexpr AudioComponentDescription kFakeDescription{kAudioUnitType_MusicEffect, fourCC("fhst"),
                                                            fourCC("test"), 0, 0};
// The same tree without MIDI output names, and as a plain effect no schedule-MIDI block.
inline constexpr AudioComponentDescription kQuietDescription{kAudioUnitType_Effect, fourCC("fhsq"),
                                                             fourCC("test"), 0, 0};
// One group with a parameter of every unit kind 0 ... 27.
inline constexpr AudioComponentDescription kKindsDescription{kAudioUnitType_MusicEffect, fourCC("fhsk"),
                                                             fourCC("test"), 0, 0};
// No parameter tree at all.
inline constexpr AudioComponentDescription kTreelessDescription{kAudioUnitType_MusicEffect, fourCC("fhsn"),
                                                                fourCC("test"), 0, 0};

// The top of the address range, where one step further wraps to 0, so code that counts or compares
// addresses meets its limit.
inline constexpr AUParameterAddress kHighestAddress = std::numeric_limits<AUParameterAddress>::max();

class FakeHostedUnit final : public AUAudioUnit {
public:
    static std::shared_ptr<AUAudioUnit> create(const AudioComponentDescription& description,
                                               AudioComponentInstantiationOptions options, NSError* error) {
        auto unit = std::shared_ptr<FakeHostedUnit>(new FakeHostedUnit);
        // init runs before the tree and the names are set, and a failure returns null with neither
        // of them built.
        if (!unit->init(description, options, error))
            return nullptr;
        // The four descriptions differ in subtype, so the subtype alone decides. fhsk gets the
        // kinds tree, fhsn gets none, and fhst and fhsq both end up with the grouped tree.
        const OSType kind = description.componentSubType;
        if (kind == kKindsDescription.componentSubType)
            unit->setParameterTree(kindsTree());
        else if (kind != kTreelessDescription.componentSubType)
            unit->setParameterTree(groupedTree());
        // Only fhst gets output names; for the other subtypes the list stays empty.
        if (kind == kFakeDescription.componentSubType)
            unit->outputNames_ = {"Fake Out A", "Fake Out B"};
        return unit;
    }

    std::vector<std::string> MIDIOutputNames() override { return outputNames_; }

private:
    // Builds a new tree at each call, so two units do not share parameter values. The children of
    // the root are not in address order: loose, at 98, comes before the group that holds address
    // 0.
    static std::shared_ptr<AUParameterTree> groupedTree() {
        using T = AUParameterTree;
        auto time = T::createParameter("time", "Time", 0, 0.0f, 2.0f, kAudioUnitParameterUnit_Seconds, "s",
                                       kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
        // 0.5 lies inside the range 0 to 2 and away from both ends, so it cannot be mistaken for a
        // limit.
        time->setValue(0.5f);
        // The one parameter in this tree with value strings. Its flags include neither the
        // readable nor the writable one.
        auto depth = T::createParameter("depth", "Depth", 1, 0.0f, 1.0f, AudioUnitParameterUnit(27), std::nullopt,
                                        kAudioUnitParameterFlag_DisplayCubed | kAudioUnitParameterFlag_MeterReadOnly,
                                        std::vector<std::string>{"low", "high"});
        auto wet = T::createParameter("wet", "Wet", 2, 0.0f, 100.0f, kAudioUnitParameterUnit_Percent, "%", 0);
        auto deep = T::createParameter("deep", "Deep", 3, -1.0f, 1.0f, kAudioUnitParameterUnit_Generic, std::nullopt, 0);
        auto loose = T::createParameter("loose", "Loose", 98, 0.0f, 1.0f, kAudioUnitParameterUnit_Generic,
                                        std::nullopt, 0);
        auto edge = T::createParameter("edge", "Edge", kHighestAddress, 0.0f, 1.0f, kAudioUnitParameterUnit_Generic,
                                       std::nullopt, 0);
        edge->setValue(0.75f);
        // deep sits two groups down, so a walk over the tree has to recurse to reach it, while
        // loose and edge belong to no group.
        return T::createTree({loose, T::createGroup("delay", "Delay", {time}), T::createGroup("mod", "Modulation", {depth}),
                              T::createGroup("mix", "Mix", {wet, T::createGroup("inner", "Inner", {deep})}), edge});
    }

    // Identifier, address and unit kind carry the same number: kind 5 is k5 at address 5. The
    // display name is "Kind" throughout, so only the number tells the parameters apart.
    static std::shared_ptr<AUParameterTree> kindsTree() {
        std::vector<std::shared_ptr<AUParameterNode>> parameters;
        // Both ends are included, which makes 28 parameters.
        for (UInt32 kind = 0; kind <= 27; ++kind)
            parameters.push_back(AUParameterTree::createParameter("k" + std::to_string(kind), "Kind", kind, 0.0f, 1.0f,
                                                                  AudioUnitParameterUnit(kind), std::nullopt, 0));
        return AUParameterTree::createTree({AUParameterTree::createGroup("kinds", "Kinds", std::move(parameters))});
    }

    std::vector<std::string> outputNames_;
};

inline void registerFakeUnits() {
    // Registering an equal description again replaces the entry in place.
    for (const auto& description : {kFakeDescription, kQuietDescription, kKindsDescription, kTreelessDescription})
        AudioComponentRegistry::shared().registerComponent(description, "Test: Fake Hosted Unit", 1,
                                                           &FakeHostedUnit::create);
}

// Stores raw pointers and owns nothing, so a recorded unit must still be alive when a test calls
// into it.
struct RecordingDelegate final : AudioUnitBaseDelegate {
    struct MIDICall {
        AudioUnitBase* unit;
        AUEventSampleTime sampleTime;
        std::uint8_t cable;
        NSInteger length;
        // Only the address of the bytes is kept. Equality compares that address and not the
        // message, and the bytes can be read only while the buffer behind it lives.
        const std::uint8_t* data;
        bool operator==(const MIDICall&) const = default;
    };
    struct ParameterCall {
        AudioUnitBase* unit;
        AUParameterAddress address;
        // Compared exactly by the defaulted equality, with no tolerance.
        AUValue value;
        bool operator==(const ParameterCall&) const = default;
    };

    void onAudioUnitCreated(AudioUnitBase& unit) override { created.push_back(&unit); }
    void onMIDIOutput(AudioUnitBase& unit, AUEventSampleTime sampleTime, std::uint8_t cable, NSInteger length,
                      const std::uint8_t* data) override {
        midi.push_back({&unit, sampleTime, cable, length, data});
    }
    void onParameterChanged(AudioUnitBase& unit, AUParameterAddress address, AUValue value) override {
        parameters.push_back({&unit, address, value});
    }

    std::vector<AudioUnitBase*> created;
    std::vector<MIDICall> midi;
    std::vector<ParameterCall> parameters;
};

} // namespace hosted_unit_test
