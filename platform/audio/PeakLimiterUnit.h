#pragma once

#include "platform/audio/AUAudioUnit.h"

#include <memory>

class AudioComponentRegistry;
namespace peak_limiter {
struct KernelAccess;
}

// The platform's peak limiter effect ('aufx' 'lmtr'): one input and one output
// bus (48000 Hz stereo by default; any standard format up to 16 channels, the
// same on both buses), zero latency.
//
//   v = x * 10^(preGain/20),  p = max over channels |v|
//   h = the largest p of the last whole hold period (kHoldTime) and since
//   e = h + c * (e - h),  c = exp(-1 / (T * rate)), T the attack time while
//       h > e and the decay time otherwise (time constants: 63 % of a step)
//   y = clamp(v / max(1, e), -1, 1)
//
// The channels share the gain 1 / max(1, e). With no look-ahead a rising peak
// meets an envelope still catching up (for about the attack time): what exceeds
// full scale then is clipped, so the output never leaves -1 .. 1. The hold keeps
// the envelope from sagging between the crests of a tone down to 20 Hz, so a
// steady loud tone is turned down cleanly rather than clipped on every crest.
//
// A stereo block is limited in place when the output buffers hold it, runs of
// frames under a steady held peak at once: the samples agree with the equations
// above taken frame by frame within float rounding.
//
// Parameters (global scope, element 0): 0 attack time (s),
// 1 decay time (s), 2 pre-gain (dB). The render block pulls its input, needs
// allocated render resources and allocates nothing.
class PeakLimiterUnit final : public AUAudioUnit {
public:
    static constexpr AudioComponentDescription kComponentDescription{kAudioUnitType_Effect,
                                                                     kAudioUnitSubType_PeakLimiter,
                                                                     kAudioUnitManufacturer_System, 0, 0};
    static constexpr AUParameterAddress kAttackTime = 0;
    static constexpr AUParameterAddress kDecayTime = 1;
    static constexpr AUParameterAddress kPreGain = 2;
    static constexpr AUAudioChannelCount kMaximumChannels = 16;
    // Allocation refuses a larger maximum frames to render.
    static constexpr AUAudioFrameCount kMaximumFramesLimit = 1u << 20;
    static constexpr double kHoldTime = 0.025;

    static void registerComponent(AudioComponentRegistry& registry);
    static std::shared_ptr<PeakLimiterUnit> create(const AudioComponentDescription& description,
                                                   AudioComponentInstantiationOptions options,
                                                   NSError* outError = nullptr);

    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override;
    bool shouldChangeToFormat(const AVAudioFormat& format, const AUAudioUnitBus& bus) override;
    double latency() override { return 0.0; }
    double tailTime() override { return 0.0; }
    bool canProcessInPlace() override { return true; }

    // Fails (the error filled in) when the input and output formats differ in channel
    // count or rate, the maximum frames to render is 0 or above kMaximumFramesLimit,
    // or memory runs out (kAudio_MemFullError); a refusal leaves the unit as it was,
    // rendering if it did. Allocation and release wait for a render call under way;
    // render calls from then until an allocation succeeds are refused
    // (kAudioUnitErr_Uninitialized), so a host may release the unit while it renders.
    bool allocateRenderResources(NSError* outError = nullptr) override;
    void deallocateRenderResources() override;
    // Clears the envelope (at the start of the next render call when rendering).
    void reset() override;
    // Bypassed, the input passes unchanged; back from it the envelope starts clear.
    void setShouldBypassEffect(bool bypass) override;
    AUInternalRenderBlock internalRenderBlock() override;

    struct Kernel;
    PeakLimiterUnit();

private:
    friend struct peak_limiter::KernelAccess;  // the stereo loop's choice, PeakLimiterStereoLoop.h
    bool initialize(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                    NSError* outError);

    std::shared_ptr<Kernel> kernel_;
    std::shared_ptr<AUAudioUnitBusArray> inputBusArray_;
    std::shared_ptr<AUAudioUnitBusArray> outputBusArray_;
};
