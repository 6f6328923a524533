#pragma once

// The flanger as a host sees it: an audio unit whose buses are those of its
// output limiter, whose parameters live in the kernel, which maps incoming MIDI
// controllers onto parameters, passes its MIDI input on to its MIDI output and
// keeps presets and full state as property lists in its documents folder.
//
// Threads: the render block runs on the host's render thread and neither
// allocates, locks nor prints there: what it hands to the main thread (a notice of
// the controllers changed, monitor copies, parameter echoes, console lines) travels
// through the preallocated render message queue, in that order per render call;
// the controllers' values wait beside it, the last of each kept. Everything else
// belongs to the main thread or the host's own (non-render) threads.
//
// Made in two phases: create() constructs the unit, then runs the base
// initialiser; its error is the only one reported.

#include "extension/kernel/KOV_QZ_Flanger_ExtensionDSPKernelAdapter.h"
#include "extension/kernel/KOV_QZ_Flanger_Extension_Parameters.h"
#include "extension/unit/PresetApplyReport.h"

#include "shared/AudioUnits/AppleUnits/Effects/AUPeakLimiter.h"
#include "shared/MIDISequences/realtime/AUMIDIEventStack.h"
#include "shared/MIDISequences/realtime/AUMIDIMonitor.h"
#include "shared/Presets/KOVPresetDelegate.h"

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/RenderGate.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KOVPreset;

class KOV_QZ_Flanger_Extension_AudioUnit final : public AUAudioUnit, public KOVPresetDelegate {
public:
    // The file of the named preset in the folder, by its own name in either normal
    // form of Unicode, with the extension in whatever case it was written
    // ("Loud.AUPRESET"): the one the preset lists show where two names are one;
    // else the name the unit would give a new one (composed).
    static platform::URL presetFile(const platform::URL& folder, const std::string& name);
    static constexpr AudioComponentDescription kComponentDescription{
        kAudioUnitType_MusicEffect, fourCC("kQZf"), fourCC("BRML"), 2, 0};
    static constexpr const char* kComponentName = "BRML: KOV QZ Flanger Extension";
    static constexpr UInt32 kComponentVersion = 0x00010000;
    static constexpr const char* kMIDIOutputName = "KOV QZ Flanger MIDI Out";
    static constexpr const char* kFullStateName = "KOV QZ Flanger Preset";
    // Views of this height or less are too small for the editor.
    static constexpr double kMinimumViewHeight = 270.0;
    // Allocation refuses a larger maximum frames to render: 1.4 s at 48 kHz, more
    // than any host asks for in one call (they ask for 4096 at most, mostly).
    static constexpr AUAudioFrameCount kMaximumFramesCeiling = 1u << 16;

    static std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> create(const AudioComponentDescription& description,
                                                                      AudioComponentInstantiationOptions options = 0,
                                                                      NSError* outError = nullptr);
    ~KOV_QZ_Flanger_Extension_AudioUnit() override;

    // --- Capabilities -----------------------------------------------------------
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override;
    std::optional<std::vector<NSInteger>> channelCapabilities() override;
    double latency() override;
    double tailTime() override;
    bool canProcessInPlace() override;
    bool canPerformInput() override;
    bool canPerformOutput() override;
    bool isMusicDeviceOrEffect() override;
    NSInteger virtualMIDICableCount() override;
    std::vector<std::string> MIDIOutputNames() override;
    std::vector<AUParameterAddress> parametersForOverview(NSInteger count) override;
    NSIndexSet supportedViewConfigurations(const std::vector<AUAudioUnitViewConfiguration>& configurations) override;

    // The adapter's own buses; offered to no host.
    std::shared_ptr<AUAudioUnitBusArray> inputBusArray();
    std::shared_ptr<AUAudioUnitBusArray> outputBusArray();

    // --- Render resources and state ---------------------------------------------------
    // Fails for a maximum frames to render of 0 or above kMaximumFramesCeiling, with
    // kAudioUnitErr_FormatNotSupported for an output format that is not stereo or an
    // input format that is not stereo at the output's rate, with kAudio_MemFullError
    // when memory runs out at any allocation (nothing escapes), or with the limiter's
    // own error. A refusal leaves the unit as it was, rendering on as if it had not
    // been asked if it rendered (unless the limiter let go of its own resources: the
    // unit then lets go of its own and is unallocated). Render calls are refused
    // (kAudioUnitErr_Uninitialized) while resources are built or released and until an
    // allocation succeeds; both wait for a render call under way.
    bool allocateRenderResources(NSError* outError = nullptr) override;
    void deallocateRenderResources() override;
    void reset() override;
    AUAudioFrameCount maximumFramesToRender() const override;
    // Takes effect in the kernel and the limiter at the next allocation.
    void setMaximumFramesToRender(AUAudioFrameCount frames) override;
    bool shouldBypassEffect() const override;
    void setShouldBypassEffect(bool bypass) override;
    std::shared_ptr<AUParameterTree> parameterTree() override;
    // The tree is the parameter object's; a tree handed in is discarded.
    void setParameterTree(std::shared_ptr<AUParameterTree> tree) override;
    AUMIDIOutputEventBlock MIDIOutputEventBlock() const override;
    void setMIDIOutputEventBlock(AUMIDIOutputEventBlock block) override;
    double getSamplerate();
    // The adapter measures no levels: 0.
    float getPeakInput() const;
    float getPeakOutput() const;

    // A new block (and record pool) on every read; it holds the unit, the
    // adapter, the monitor and the limiter's render block, and the MIDI output
    // block held at the moment of the read. It refuses an output bus other than 0
    // (kAudioUnitErr_InvalidElement) and an output list that is not two buffers
    // that hold the frames (kAudio_ParamError; a buffer without data is rendered
    // into one of the unit's own). A call that renders no frames or fails forwards,
    // maps and monitors none of its events.
    AUInternalRenderBlock internalRenderBlock() override;

    // --- Parameters ---------------------------------------------------------------------
    // Values from outside: an address the tree lacks and a non-finite value are
    // refused with a line; the value is clamped to the parameter's range.
    void setParameter(SInt32 address, AUValue value);
    AUValue getParameter(SInt32 address);
    // Sends every current value to the kernel again.
    void updateParameters();

    // --- Presets and full state ----------------------------------------------------------
    std::shared_ptr<const platform::Value> fullState() override;
    // A state of another component, or no state, is refused and changes nothing.
    void setFullState(std::shared_ptr<const platform::Value> state) override;
    bool supportsUserPresets() override;
    // The ".aupreset" files of "Presets/" in the documents folder, by name.
    std::optional<std::vector<AUAudioUnitPreset>> factoryPresets() override;
    std::optional<AUAudioUnitPreset> currentPreset() override;
    void setCurrentPreset(std::optional<AUAudioUnitPreset> preset) override;
    // The stored state of a factory preset (numbers from 0) or a user preset
    // (negative numbers, in "Presets/User/"); the unit is not changed.
    std::shared_ptr<const platform::Value> presetState(const AUAudioUnitPreset& preset,
                                                       NSError* outError = nullptr) override;
    // The ".aupreset" files of "Presets/User/", by name, numbered -1, -2, ...
    std::vector<AUAudioUnitPreset> userPresets() override;
    // Saves the current state under the preset's name in "Presets/User/" / removes
    // that preset file. Names that would leave the folder are refused; a delete
    // touches nothing but a preset file in that folder.
    bool saveUserPreset(const AUAudioUnitPreset& preset, NSError* outError = nullptr) override;
    bool deleteUserPreset(const AUAudioUnitPreset& preset, NSError* outError = nullptr) override;
    // Writes the full state to "Presets/User/<filename>.aupreset"; false when the
    // name would leave the folder, the folder cannot be made or the write fails.
    bool savePreset(const std::string& filename);
    bool loadPreset(const std::string& filename);
    // Reads the file, checks its component and only then applies it; on failure
    // `reason` (when given) is what the printed line says of why.
    bool loadPresetFile(const platform::URL& url, std::string* reason = nullptr);
    void onFoundParameter(std::int64_t group, const std::string& identifier, std::uint64_t address,
                          float value) override;

    // Whether a preset name makes one visible file name inside its folder
    // (preset_name::refusal says why not): not blank, not starting with ".",
    // without separators or control characters, and short enough for the file
    // system with the extension and the temporary file's additions.
    static bool isValidPresetName(const std::string& name);

    // --- MIDI monitor -------------------------------------------------------------------------
    std::shared_ptr<AUMIDIMonitor> monitor;
    // The oldest logged event, removed from the log; null when the log is empty.
    AUMIDIEventExPtr getMonitorEvents();
    void clearMonitoring();

    // The output limiter stage and its audio unit.
    const std::unique_ptr<AUPeakLimiter>& effect() const { return effect_; }
    std::shared_ptr<AUAudioUnit> wrapped() const;
    const std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter>& kernelAdapter() const { return kernelAdapter_; }

private:
    struct RenderState;
    struct ControllerMessage;
    struct MonitorMessage;
    struct ParameterMessage;

    explicit KOV_QZ_Flanger_Extension_AudioUnit(const AudioComponentDescription& description);

    void dumpParameters(const std::string& name, const AUParameterGroup* tree, int level);
    // Sends the parameters' current values to the kernel; nothing fails (a line of the
    // kernel's that memory runs out for is lost), so that allocation may do it once
    // nothing else can fail.
    void resendToKernel(const std::vector<std::shared_ptr<AUParameter>>& values) noexcept;
    void setSamplerate();

    AUAudioUnitStatus render(RenderState& state, AudioUnitRenderActionFlags* actionFlags,
                             const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                             AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
                             const AURenderPullInputBlock* pullInputBlock);
    // Whether the host's output list can take the frames; else the line that says why.
    static bool acceptsOutput(const AudioBufferList* outputData, AUAudioFrameCount frameCount, char* text,
                              std::size_t size);
    // After a call that rendered: traces, maps, forwards and monitors its MIDI and
    // tells the tree of its parameter events.
    void handleEvents(RenderState& state, const AURenderEvent* realtimeEventListHead,
                      const AudioTimeStamp* timestamp);

    // Render thread: keep the last value of each controller changed and tell the
    // main thread, which maps them; trace the MIDI.
    void processIncomingEvents(const AURenderEvent* event);
    void traceEvent(const AURenderEvent* event, NSInteger outputBusNumber, NSInteger instance);
    // Main thread.
    void _processIncomingEvents(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2);
    void setController(UInt8 controller, UInt8 value);
    // A host parameter event the kernel has already applied: tells the tree's
    // observers the parameter's value in force.
    void echoParameter(SInt32 address);

    static void onControllerMessage(void* context, const ControllerMessage& message);
    static void onMonitorMessage(void* context, const MonitorMessage& message);
    static void onParameterMessage(void* context, const ParameterMessage& message);

    std::optional<platform::URL> presetFolder(bool user) const;
    // The presets of a folder that can be loaded, named by their files without the
    // extension; each file left out is reported on a line that begins with `warning`.
    static std::vector<std::string> presetNames(const platform::URL& folder, const std::string& warning);
    // savePreset(filename:) with the reason of a failure.
    bool writeUserPreset(const std::string& name, std::string& reason);
    // Applies a preset already read: false, and nothing changed, for another component.
    bool applyPreset(KOVPreset& preset);

    std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> kernelAdapter_;
    std::unique_ptr<KOV_QZ_Flanger_Extension_Parameters> parameters;
    std::unique_ptr<AUPeakLimiter> effect_;
    std::shared_ptr<AUAudioUnitBusArray> inputBusArray_;
    std::shared_ptr<AUAudioUnitBusArray> outputBusArray_;
    platform::AtomicBlock<AUMIDIOutputEventBlock> _midiOutputEventBlock;
    std::shared_ptr<const platform::Value> _fullState;
    std::vector<AUAudioUnitPreset> presets;
    std::optional<AUAudioUnitPreset> _currentPreset;
    // Takes one parameter of a preset, noting in `report` what it passes over or
    // doubts and the value its address keeps; the caller sets the kept values once.
    void takePresetParameter(PresetApplyReport& report, const std::string& identifier, std::uint64_t address,
                             float value);
    // What applying one preset met; reported once per preset, not per parameter.
    std::optional<PresetApplyReport> presetReport_;

    // Controller values from the render thread, by controller number, that the main
    // thread has not mapped yet (kNoControllerValue: none).
    static constexpr std::int16_t kNoControllerValue = -1;
    std::array<std::atomic<std::int16_t>, 128> latestControllerValues_;
    std::atomic<bool> controllerNoticeWaiting_{false};  // a notice is queued and has not run
    bool controllerNoticeLost_ = false;                // render thread: the queue was full

    // Render calls pass it; allocation and release close it and wait for them.
    platform::RenderGate renderGate_;
};
