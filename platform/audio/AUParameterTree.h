#pragma once

// The parameter tree of an audio unit: groups of parameters under one root.
//
// Values: a parameter's value comes from the nearest implementor value provider
// (on itself or an ancestor) when one is set, else from its own store. Setting a
// value refuses non-finite numbers, clamps to minValue..maxValue, stores it, then
// calls the nearest implementor value observer and afterwards every observer added
// to the parameter or its ancestors (the parameter's own first, the root's last),
// all on the calling thread. Not for the render thread: it locks and may allocate.
//
// Ownership: a group owns its children; a child's parent link does not own.
// The tree keeps its callbacks and observers alive, so they must not hold the
// tree's owner strongly (capture weak references); remove an added observer with
// its token when its holder goes away.

#include "platform/audio/AudioTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

enum AudioUnitParameterUnit : UInt32 {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
    kAudioUnitParameterUnit_CustomUnit = 26,
};

using AudioUnitParameterOptions = UInt32;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_CFNameRelease = 0x10;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_OmitFromPresets = 0x2000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_PlotHistory = 0x4000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_MeterReadOnly = 0x8000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplayMask = 0x470000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplaySquareRoot = 0x10000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplaySquared = 0x20000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplayCubed = 0x30000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplayCubeRoot = 0x40000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplayExponential = 0x50000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_HasClump = 0x100000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_ValuesHaveStrings = 0x200000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplayLogarithmic = 0x400000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsHighResolution = 0x800000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_NonRealTime = 0x1000000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_CanRamp = 0x2000000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_ExpertMode = 0x4000000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_HasCFNameString = 0x8000000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsGlobalMeta = 0x10000000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsElementMeta = 0x20000000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsReadable = 0x40000000;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsWritable = 0x80000000;

class AUParameter;
class AUParameterGroup;
class AUParameterTree;

using AUImplementorValueObserver = std::function<void(AUParameter& parameter, AUValue value)>;
using AUImplementorValueProvider = std::function<AUValue(AUParameter& parameter)>;
// `value` is null when the parameter's current value is wanted.
using AUImplementorStringFromValueCallback = std::function<std::string(AUParameter& parameter, const AUValue* value)>;
using AUParameterObserver = std::function<void(AUParameterAddress address, AUValue value)>;

class AUParameterNode : public std::enable_shared_from_this<AUParameterNode> {
public:
    virtual ~AUParameterNode();
    AUParameterNode(const AUParameterNode&) = delete;
    AUParameterNode& operator=(const AUParameterNode&) = delete;

    const std::string& identifier() const { return identifier_; }
    const std::string& displayName() const { return displayName_; }
    // The identifiers from below the root down to this node, joined by dots.
    std::string keyPath() const;
    // The group holding this node, or null at the root.
    AUParameterGroup* parentNode() const { return parent_; }
    virtual bool isGroup() const { return false; }

    // Callbacks of the unit that owns the tree, effective for this node and
    // every node below it that sets none of its own. Set before the tree is
    // published; an empty function clears.
    void setImplementorValueObserver(AUImplementorValueObserver observer);
    void setImplementorValueProvider(AUImplementorValueProvider provider);
    void setImplementorStringFromValueCallback(AUImplementorStringFromValueCallback callback);

    // Observes value changes of every parameter at or below this node.
    AUParameterObserverToken tokenByAddingParameterObserver(AUParameterObserver observer);
    // Removing an unknown or already removed token does nothing.
    void removeParameterObserver(AUParameterObserverToken token);

    virtual std::string description() const;

protected:
    AUParameterNode(std::string identifier, std::string displayName);

private:
    friend class AUParameter;
    friend class AUParameterGroup;

    template <class T>
    std::shared_ptr<const T> nearest(std::shared_ptr<const T> AUParameterNode::*member) const;
    void notifyObservers(AUParameterAddress address, AUValue value, AUParameterObserverToken originator) const;

    std::string identifier_;
    std::string displayName_;
    AUParameterGroup* parent_ = nullptr;

    mutable std::mutex mutex_;
    std::shared_ptr<const AUImplementorValueObserver> valueObserver_;
    std::shared_ptr<const AUImplementorValueProvider> valueProvider_;
    std::shared_ptr<const AUImplementorStringFromValueCallback> stringFromValue_;
    struct AddedObserver {
        AUParameterObserver observer;
        // Set on removal: a notification already under way skips it from then on.
        std::atomic<bool> removed{false};
    };
    std::vector<std::pair<AUParameterObserverToken, std::shared_ptr<AddedObserver>>> observers_;
};

class AUParameter final : public AUParameterNode {
public:
    AUParameterAddress address() const { return address_; }
    AUValue minValue() const { return minValue_; }
    AUValue maxValue() const { return maxValue_; }
    AudioUnitParameterUnit unit() const { return unit_; }
    const std::optional<std::string>& unitName() const { return unitName_; }
    AudioUnitParameterOptions flags() const { return flags_; }
    const std::optional<std::vector<std::string>>& valueStrings() const { return valueStrings_; }
    const std::optional<std::vector<AUParameterAddress>>& dependentParameters() const { return dependentParameters_; }

    AUValue value() const;
    // Returns false, and changes and tells nothing, for a non-finite value.
    bool setValue(AUValue value) { return setValue(value, nullptr); }
    // As setValue(value), skipping the added observer whose token is `originator`.
    bool setValue(AUValue value, AUParameterObserverToken originator);

    // The callback's text, or the value with up to two decimals when none is set.
    std::string stringFromValue(const AUValue* value = nullptr);

    std::string description() const override;

    AUParameter(std::string identifier, std::string displayName, AUParameterAddress address, AUValue minValue,
                AUValue maxValue, AudioUnitParameterUnit unit, std::optional<std::string> unitName,
                AudioUnitParameterOptions flags, std::optional<std::vector<std::string>> valueStrings,
                std::optional<std::vector<AUParameterAddress>> dependentParameters);

private:
    AUParameterAddress address_;
    AUValue minValue_;
    AUValue maxValue_;
    AudioUnitParameterUnit unit_;
    std::optional<std::string> unitName_;
    AudioUnitParameterOptions flags_;
    std::optional<std::vector<std::string>> valueStrings_;
    std::optional<std::vector<AUParameterAddress>> dependentParameters_;
    std::atomic<AUValue> value_{0.0f};
};

class AUParameterGroup : public AUParameterNode {
public:
    ~AUParameterGroup() override;

    const std::vector<std::shared_ptr<AUParameterNode>>& children() const { return children_; }
    // Every parameter at or below this group, depth first in child order.
    std::vector<std::shared_ptr<AUParameter>> allParameters() const;
    bool isGroup() const override { return true; }
    std::string description() const override;

    // A node already held by another group is moved out of it.
    AUParameterGroup(std::string identifier, std::string displayName,
                     std::vector<std::shared_ptr<AUParameterNode>> children);

private:
    void collect(std::vector<std::shared_ptr<AUParameter>>& into) const;

    std::vector<std::shared_ptr<AUParameterNode>> children_;
};

class AUParameterTree final : public AUParameterGroup {
public:
    static std::shared_ptr<AUParameter> createParameter(
        std::string identifier, std::string name, AUParameterAddress address, AUValue min, AUValue max,
        AudioUnitParameterUnit unit, std::optional<std::string> unitName, AudioUnitParameterOptions flags,
        std::optional<std::vector<std::string>> valueStrings = std::nullopt,
        std::optional<std::vector<AUParameterAddress>> dependentParameters = std::nullopt);
    static std::shared_ptr<AUParameterGroup> createGroup(std::string identifier, std::string name,
                                                         std::vector<std::shared_ptr<AUParameterNode>> children);
    static std::shared_ptr<AUParameterTree> createTree(std::vector<std::shared_ptr<AUParameterNode>> children);

    // The first parameter with the address, or null.
    std::shared_ptr<AUParameter> parameterWithAddress(AUParameterAddress address) const;

    std::string description() const override;

    explicit AUParameterTree(std::vector<std::shared_ptr<AUParameterNode>> children);

private:
    std::unordered_map<AUParameterAddress, std::shared_ptr<AUParameter>> byAddress_;
};
