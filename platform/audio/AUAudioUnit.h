#pragma once

// The audio-unit base class. A unit is made in two phases: a subclass's static
// create() constructs it into a shared_ptr, then calls its own init(), which
// calls AUAudioUnit::init() with the component description; a failing init()
// fills the error and the unit is not handed out.
//
// Rendering: the host calls allocateRenderResources() (overrides call the base
// first: it checks the state and marks the unit allocated), then reads
// renderBlock() once and calls it on its render thread. renderBlock() wraps a
// fresh read of internalRenderBlock(): the base caches no render block, so a test
// may read internalRenderBlock() itself and call it directly, and a unit that
// rebuilds its block on every read gets a new one on every renderBlock() read.
//
// Scheduling: a host schedules MIDI and parameter changes at sample times through
// scheduleMIDIEventBlock() and scheduleParameterBlock(), from any thread. They
// wait in the unit's ScheduledEventStore and reach the internal render block as
// the event list of the render call whose buffer holds their time. One thread
// renders a unit at a time.
//
// Threads: everything here but the blocks is for the main or host threads; the
// maximum frames, bypass flag and allocation state are atomics the render
// thread may read, and the host blocks are exchanged through AtomicBlock.

#include "platform/audio/AUAudioUnitBus.h"
#include "platform/audio/AUAudioUnitPreset.h"
#include "platform/audio/AUAudioUnitViewConfiguration.h"
#include "platform/audio/AUParameterTree.h"
#include "platform/audio/AudioBlocks.h"
#include "platform/audio/AudioComponent.h"
#include "platform/audio/NSError.h"
#include "platform/audio/ScheduledEventStore.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class AUViewController;
class Value;
}

using NSIndexSet = std::set<NSUInteger>;

class AUAudioUnit : public std::enable_shared_from_this<AUAudioUnit> {
public:
    static constexpr AUAudioFrameCount kDefaultMaximumFramesToRender = 1024;

    virtual ~AUAudioUnit();
    AUAudioUnit(const AUAudioUnit&) = delete;
    AUAudioUnit& operator=(const AUAudioUnit&) = delete;

    // Finds the component through the registry and runs its factory in this process.
    // nullptr with the error filled in when nothing matches or the factory fails.
    static std::shared_ptr<AUAudioUnit> instantiate(const AudioComponentDescription& description,
                                                    AudioComponentInstantiationOptions options = 0,
                                                    NSError* outError = nullptr);

    // --- Identity -------------------------------------------------------------
    const AudioComponentDescription& componentDescription() const { return componentDescription_; }
    // The registry entry the unit was made from (or found by its description); may be null.
    AudioComponent component() const { return component_; }
    std::optional<std::string> componentName() const;
    std::optional<std::string> audioUnitName() const;
    std::optional<std::string> audioUnitShortName() const;
    std::optional<std::string> manufacturerName() const;
    UInt32 componentVersion() const;

    virtual std::optional<std::string> contextName() const;
    virtual void setContextName(std::optional<std::string> name);

    // "<AUAudioUnit: 'aufx' 'lmtr' 'appl' 'Name'>": the name is the plug-in's, so quoted.
    virtual std::string description() const;

    // --- Editor --------------------------------------------------------------------
    // Delivers, on the main queue, the view controller of the plug-in's principal
    // class that made this unit; none (nullptr) for other units or once it is gone.
    using ViewControllerCompletion = std::function<void(std::shared_ptr<platform::AUViewController>)>;
    void requestViewController(ViewControllerCompletion completion);

    // --- Buses and capabilities ------------------------------------------------
    // The base has empty arrays.
    virtual std::shared_ptr<AUAudioUnitBusArray> inputBusses();
    virtual std::shared_ptr<AUAudioUnitBusArray> outputBusses();
    // Asked by a bus before it takes a new format; the base accepts any.
    virtual bool shouldChangeToFormat(const AVAudioFormat& format, const AUAudioUnitBus& bus);

    virtual std::optional<std::vector<NSInteger>> channelCapabilities();
    std::optional<std::vector<NSInteger>> channelMap() const { return channelMap_; }
    void setChannelMap(std::optional<std::vector<NSInteger>> map) { channelMap_ = std::move(map); }
    virtual double latency();
    virtual double tailTime();
    virtual bool canProcessInPlace();
    virtual bool canPerformInput();
    virtual bool canPerformOutput();
    virtual bool isMusicDeviceOrEffect();
    virtual bool providesUserInterface();
    virtual bool supportsMPE();
    virtual NSInteger virtualMIDICableCount();
    virtual std::vector<std::string> MIDIOutputNames();
    virtual std::vector<AUParameterAddress> parametersForOverview(NSInteger count);
    // The positions of the configurations the unit can show its editor in; the base accepts all.
    virtual NSIndexSet supportedViewConfigurations(const std::vector<AUAudioUnitViewConfiguration>& configurations);

    bool allParameterValues() const { return allParameterValues_; }
    void setAllParameterValues(bool value) { allParameterValues_ = value; }
    bool isRenderingOffline() const { return renderingOffline_; }
    void setRenderingOffline(bool offline) { renderingOffline_ = offline; }
    NSInteger renderQuality() const { return renderQuality_; }
    void setRenderQuality(NSInteger quality) { renderQuality_ = quality; }
    NSInteger MIDIOutputBufferSizeHint() const { return midiOutputBufferSizeHint_; }
    void setMIDIOutputBufferSizeHint(NSInteger hint) { midiOutputBufferSizeHint_ = hint; }

    // --- Render resources --------------------------------------------------------
    // The base refuses (kAudioUnitErr_FailedInitialization) a maximum of 0 frames
    // and otherwise marks the unit allocated. Releasing the resources and resetting
    // drop the scheduled events that wait; overrides call the base.
    virtual bool allocateRenderResources(NSError* outError = nullptr);
    virtual void deallocateRenderResources();
    virtual void reset();
    bool renderResourcesAllocated() const { return allocated_->load(std::memory_order_acquire); }

    virtual AUAudioFrameCount maximumFramesToRender() const;
    virtual void setMaximumFramesToRender(AUAudioFrameCount frames);
    virtual bool shouldBypassEffect() const;
    virtual void setShouldBypassEffect(bool bypass);

    // The unit's render entry; the base has none (an empty block).
    virtual AUInternalRenderBlock internalRenderBlock();
    // For the host: the internal render block read now, behind checks for the
    // allocation state (kAudioUnitErr_Uninitialized) and the maximum frames
    // (kAudioUnitErr_TooManyFramesToProcess). Each call hands the internal block
    // the scheduled events due in its buffer as its event list; when the block
    // fails, they wait for the next call, and a call of 0 frames is handed none.
    // So a unit's internal block handles no event of a call it fails.
    AURenderBlock renderBlock();

    // --- Parameters -----------------------------------------------------------
    virtual std::shared_ptr<AUParameterTree> parameterTree();
    virtual void setParameterTree(std::shared_ptr<AUParameterTree> tree);

    // --- Host blocks and MIDI output ---------------------------------------------
    virtual AUMIDIOutputEventBlock MIDIOutputEventBlock() const;
    virtual void setMIDIOutputEventBlock(AUMIDIOutputEventBlock block);
    AUHostMusicalContextBlock musicalContextBlock() const { return musicalContextBlock_.load(); }
    void setMusicalContextBlock(AUHostMusicalContextBlock block) { musicalContextBlock_.store(std::move(block)); }
    AUHostTransportStateBlock transportStateBlock() const { return transportStateBlock_.load(); }
    void setTransportStateBlock(AUHostTransportStateBlock block) { transportStateBlock_.store(std::move(block)); }
    // Through these a host schedules MIDI (for a unit that takes MIDI: a music
    // device or music effect by its component type) and parameter changes (for a unit with parameters); empty
    // for a unit that takes neither. Events the store cannot take are refused and
    // counted (scheduledEventsRefused()), and said on the console with their
    // count and what ran out (the places, or the buffers of longer messages);
    // control and parameter changes that gave way, for want of room, to a value of
    // their controller or parameter due no earlier are counted as replaced
    // (scheduledEventsReplaced()) and said too.
    virtual AUScheduleMIDIEventBlock scheduleMIDIEventBlock();
    virtual AUScheduleParameterBlock scheduleParameterBlock();
    std::uint64_t scheduledEventsRefused() const { return scheduledEvents_->refusedCount(); }
    std::uint64_t scheduledEventsReplaced() const { return scheduledEvents_->replacedCount(); }
    // Scheduled events that landed in a later render call than their time's.
    std::uint64_t scheduledEventsLate() const { return scheduledEvents_->lateCount(); }

    // --- Presets and state -----------------------------------------------------
    // Full state: a property-list dictionary value (null when absent).
    virtual std::shared_ptr<const platform::Value> fullState();
    virtual void setFullState(std::shared_ptr<const platform::Value> state);
    virtual bool supportsUserPresets();
    virtual std::optional<std::vector<AUAudioUnitPreset>> factoryPresets();
    virtual std::optional<AUAudioUnitPreset> currentPreset();
    virtual void setCurrentPreset(std::optional<AUAudioUnitPreset> preset);
    // The state of a user preset; the base has none (null, kAudioUnitErr_InvalidFilePath).
    virtual std::shared_ptr<const platform::Value> presetState(const AUAudioUnitPreset& preset,
                                                               NSError* outError = nullptr);
    // The user presets the unit keeps (negative numbers); the base keeps none.
    virtual std::vector<AUAudioUnitPreset> userPresets();
    // Stores the current state as a user preset of that name / removes the user
    // preset of that name. The base supports neither (false, kAudioUnitErr_InvalidProperty).
    virtual bool saveUserPreset(const AUAudioUnitPreset& preset, NSError* outError = nullptr);
    virtual bool deleteUserPreset(const AUAudioUnitPreset& preset, NSError* outError = nullptr);

protected:
    AUAudioUnit();

    // The base initialiser: records the description and finds its registry entry.
    // Refuses a description without a component type (kAudio_ParamError).
    bool init(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
              NSError* outError = nullptr);

    // Memory running out in an override of allocateRenderResources(): the override
    // readies the errors first (readyMemoryErrors(), which allocates like anything
    // else there) and, when std::bad_alloc reaches it, refuses with refuseForMemory(),
    // which hands one of them (kAudio_MemFullError) to the caller without allocating,
    // so the caller learns why even when no memory is left to say it with. Two are
    // kept, so that one is left when memory runs out again before the other is made anew.
    void readyMemoryErrors();
    bool refuseForMemory(NSError* outError) noexcept;

private:
    friend class AudioComponentRegistry;

    AudioComponentDescription componentDescription_{};
    AudioComponent component_ = nullptr;
    // The principal class that made the unit; it owns the unit, so held weakly.
    std::weak_ptr<platform::AUViewController> viewController_;
    std::optional<std::string> contextName_;
    std::optional<std::vector<NSInteger>> channelMap_;
    bool allParameterValues_ = false;
    bool renderingOffline_ = false;
    NSInteger renderQuality_ = 127;
    NSInteger midiOutputBufferSizeHint_ = 0;

    std::shared_ptr<AUAudioUnitBusArray> inputBusses_;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses_;
    std::shared_ptr<AUParameterTree> parameterTree_;
    std::optional<AUAudioUnitPreset> currentPreset_;
    std::shared_ptr<const platform::Value> fullState_;
    std::array<NSError, 2> memoryErrors_;  // each ready when its code is kAudio_MemFullError

    // Shared with the render blocks handed out, which may outlive the unit.
    std::shared_ptr<std::atomic<bool>> allocated_;
    std::shared_ptr<std::atomic<AUAudioFrameCount>> maximumFramesToRender_;
    std::atomic<bool> shouldBypassEffect_{false};

    platform::AtomicBlock<AUMIDIOutputEventBlock> midiOutputEventBlock_;
    platform::AtomicBlock<AUHostMusicalContextBlock> musicalContextBlock_;
    platform::AtomicBlock<AUHostTransportStateBlock> transportStateBlock_;
    std::shared_ptr<platform::ScheduledEventStore> scheduledEvents_;
};

// Sets a parameter the way a host does through the unit's handle: the parameter
// with the address in the global scope, element 0. Refuses other scopes and
// elements, unknown addresses and non-finite values; clamps to the range.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffsetInFrames);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue);
