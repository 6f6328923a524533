#pragma once

// Builds the audio unit's parameter tree: 29 parameters in three groups, with the
// defaults pushed into the kernel, and ties the tree to the kernel: values set
// through the tree go to the kernel (value observer), values read come from it
// (value provider), and values render as text with the parameter's precision.
//
// The callbacks hold the kernel adapter, never the audio unit, so the tree forms
// no cycle with its owner. Main-thread object; the callbacks run on the thread
// that sets or reads a value.

#include "extension/kernel/KOV_QZ_Flanger_ExtensionDSPKernelAdapter.h"
#include "extension/kernel/dsp/ParameterAddresses.h"

#include "platform/audio/AUParameterTree.h"

#include <array>
#include <memory>
#include <string_view>
#include <vector>

class KOV_QZ_Flanger_Extension_AudioUnit;

class KOV_QZ_Flanger_Extension_Parameters {
public:
    // One row of the parameter table.
    struct Definition {
        AUParameterAddress address;
        std::string_view identifier;
        std::string_view name;
        AudioUnitParameterUnit unit;
        AUValue minimum;
        AUValue maximum;
        AUValue defaultValue;
    };
    struct GroupDefinition {
        std::string_view identifier;
        std::string_view name;
        AUParameterAddress first;
        AUParameterAddress last;
    };

    static const std::array<Definition, kKOVParameterCount> kDefinitions;
    static const std::array<GroupDefinition, 3> kGroups;
    static constexpr AudioUnitParameterOptions kFlags =
        kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

    explicit KOV_QZ_Flanger_Extension_Parameters(std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> kernelAdapter);
    KOV_QZ_Flanger_Extension_Parameters(const KOV_QZ_Flanger_Extension_Parameters&) = delete;
    KOV_QZ_Flanger_Extension_Parameters& operator=(const KOV_QZ_Flanger_Extension_Parameters&) = delete;

    // Sets the parameter's value in the tree and tells its observers without
    // writing the kernel: for values the kernel already holds (a host's parameter
    // events are applied at their sample times during the render call).
    static bool publish(AUParameter& parameter, AUValue value);

    // The owning unit, if one cares to say; non-owning.
    std::weak_ptr<KOV_QZ_Flanger_Extension_AudioUnit> unit;
    // The finished tree; its shape never changes.
    std::shared_ptr<AUParameterTree> parameterTree;

private:
    void createParameters();

    std::vector<std::shared_ptr<AUParameterGroup>> groups;
};
