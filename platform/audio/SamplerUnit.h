#pragma once

#include "platform/audio/AUAudioUnit.h"

#include <memory>
#include <string>

class AudioComponentRegistry;

// The platform's General MIDI sampler ('aumu' 'samp'): an instrument with no
// input and one stereo output bus (48000 Hz until the host sets another rate),
// playing the General MIDI sound font through FluidSynth.
//
// Allocation makes the one synthesizer of the unit at the output rate and loads
// the sound font into it (KOV_SOUNDFONT names another file than the system's
// General MIDI font). Without a readable sound font allocation still succeeds:
// it prints one line and the unit renders silence. The new synthesizer is made
// beside the one a rendering sampler plays, which it replaces only once made: a
// refusal (kAudio_MemFullError when memory runs out) leaves the sampler as it was.
// Allocation and release wait for a render call under way; render calls from then
// until an allocation succeeds are refused (kAudioUnitErr_Uninitialized).
//
// MIDI reaches the unit from any thread through its scheduling block (a bounded
// lock-free store); the render call applies each message at its sample offset,
// messages sent "now" at the start of the next render call. Only the render
// thread calls the synthesizer, and it neither allocates nor locks there.
class SamplerUnit final : public AUAudioUnit {
public:
    static constexpr AudioComponentDescription kComponentDescription{kAudioUnitType_MusicDevice,
                                                                     kAudioUnitSubType_Sampler,
                                                                     kAudioUnitManufacturer_System, 0, 0};
    static constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    static constexpr const char* kSoundFontVariable = "KOV_SOUNDFONT";
    // Allocation refuses a larger maximum frames to render.
    static constexpr AUAudioFrameCount kMaximumFramesLimit = 1u << 20;

    static void registerComponent(AudioComponentRegistry& registry);
    static std::shared_ptr<SamplerUnit> create(const AudioComponentDescription& description,
                                               AudioComponentInstantiationOptions options,
                                               NSError* outError = nullptr);
    // The sound font allocation loads: the variable's file when set, else the default.
    static std::string soundFontPath();

    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override;
    // Stereo at any standard rate.
    bool shouldChangeToFormat(const AVAudioFormat& format, const AUAudioUnitBus& bus) override;
    double latency() override { return 0.0; }
    bool isMusicDeviceOrEffect() override { return true; }

    bool allocateRenderResources(NSError* outError = nullptr) override;
    void deallocateRenderResources() override;
    // Silences every voice and resets the controllers at the start of the next render call.
    void reset() override;
    AUInternalRenderBlock internalRenderBlock() override;

    // Whether the allocated synthesizer holds a sound font (false before allocation).
    bool hasSoundFont() const;

    struct Kernel;
    SamplerUnit();
    ~SamplerUnit() override;

private:
    bool initialize(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                    NSError* outError);

    std::shared_ptr<Kernel> kernel_;
    std::shared_ptr<AUAudioUnitBusArray> inputBusArray_;
    std::shared_ptr<AUAudioUnitBusArray> outputBusArray_;
};
