#pragma once

// The effect's render kernel. Each stretch of a buffer is copied from input to output;
// unless the effect is bypassed (host bypass, or parameter 1 at one half or more) or the buffer is not
// stereo, the copy is split into three bands, the middle band is flanged, crossed and
// panned, the bands are summed, and the sum is mixed with the dry signal:
//
//   x   = input x input gain
//   wet = low + flanged middle + high of x
//   out = (wet x mix + x x (1 - mix)) x output gain,      mix = parameter 16 clamped to 0..1
//
// Bypass crosses over to the untouched input and back with a short ramp; the effect
// resumes from cleared filters and delay lines. Every other setting glides.
//
// A NaN, an infinite or an absurdly large input sample (finite_samples::kLargestSample)
// is taken as silence, so it never reaches the filters, the delay lines or the limiter
// after the kernel. Should input in range still drive them beyond that range, the
// piece's bad samples are silenced and they start afresh.
//
// Threads: `setParameter`, `setBypassed` and `setMaximumFramesToRender` may be called
// from any thread; they only store atomics. Everything that steers the signal path is
// applied on the render thread at the start of a slice (at most 4096 frames). `init`,
// `reset` and `setSamplerate` are set-up calls for a thread that is not rendering.

#include "extension/kernel/dsp/DSPKernel.h"
#include "extension/kernel/dsp/ParameterAddresses.h"

#include "audio/BandSplitFilter3.h"
#include "audio/VAOscillators/Modulator.h"
#include "audio/analysis/Analyzer.h"
#include "audio/vesk/src/bypass.h"
#include "audio/vesk/src/flanger_audio_module.h"
#include "audio/vesk/src/inertia.h"

#include <atomic>
#include <cstdint>

// A stage on the effect's output, run before the bypass crossfade so that it fades
// in and out with the effect (the unit's output limiter). Render thread only.
class EffectOutputStage {
public:
    // One slice of the effect's output, in place.
    virtual void process(float* left, float* right, AUAudioFrameCount frames) noexcept = 0;
    // The effect comes back after a full bypass: what the stage held belongs to the
    // sound before it.
    virtual void restart() noexcept = 0;

protected:
    ~EffectOutputStage() = default;
};

class KOV_QZ_Flanger_Extension_DSPKernel : public DSPKernel {
public:
    // Frames the work buffers hold; longer stretches are rendered in slices of this size.
    static constexpr AUAudioFrameCount kSliceFrames = 4096;
    static constexpr AUAudioFrameCount kDefaultMaximumFrames = 4096;

    KOV_QZ_Flanger_Extension_DSPKernel();

    // Sample rate, channel count of the output format, then reset.
    void init(int channelCount, double inSampleRate);
    // Clears the analyser, filter and delay state, restarts the LFOs and their random
    // drift from its seed, and re-applies every stored setting (the split points
    // included): the same settings and input then render the same sound.
    void reset();

    // Refused (nothing changes) unless finite and above 0.
    void setSamplerate(float rate);
    float getSamplerate() const { return fSamplerate; }
    int getNumChannels() const { return numChannels; }

    // Stores the value at the address and prints "unit received parameter : ..." (through
    // the render message queue on a render thread). Refused, returning false: addresses
    // above 28 (silently) and non-finite values (with an error line).
    bool setParameter(AUParameterAddress address, AUValue value);
    // The stored value; 0 above address 28.
    AUValue getParameter(AUParameterAddress address) const;

    void setParameterAutomated(AUParameterAddress address, AUValue value, AUEventSampleTime eventSampleTime) override;
    // MIDI does not steer the kernel; the audio unit passes it on.
    void handleMIDIEvent(const AUMIDIEvent& midiEvent) override;

    AUAudioFrameCount getMaximumFramesToRender() const { return maxFrames.load(std::memory_order_acquire); }
    void setMaximumFramesToRender(AUAudioFrameCount frames) { maxFrames.store(frames, std::memory_order_release); }
    bool getBypassed() const { return bBypass.load(std::memory_order_acquire); }
    void setBypassed(bool shouldBypass) { bBypass.store(shouldBypass, std::memory_order_release); }

    // Render thread: the stage of the coming process calls; null for none.
    void setOutputStage(EffectOutputStage* stage) { outputStage = stage; }

    // The buffers of the coming process calls. Either may be null: nothing is then rendered.
    void setBuffers(const AudioBufferList* inBufferList, AudioBufferList* outBufferList, NSInteger outputBusNumber);

    void process(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) override;
    void process2(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) override;

    // The members, for diagnostics and tests.
    const BandSplitFilter3& bandSplitter() const { return bands; }
    const effects::flanger_audio_module& flangerModule() const { return flanger; }
    const SPECTRO::Analyzer& spectrumAnalyzer() const { return analyzer; }

private:
    void renderSlice(AUAudioFrameCount frames, AUAudioFrameCount offset);
    void renderEffect(float* left, float* right, AUAudioFrameCount frames);
    void applyInputGain(float* left, float* right, AUAudioFrameCount frames);
    void applyPendingChanges();
    void applySplitPoints(int glideFrames);
    void clearTails();
    void applyModuleSettings();
    void applySignalSettings(bool snap);
    void runFlanger(float* left, float* right, AUAudioFrameCount frames);
    void modulateRates();
    void restartDrift();
    void crossAndPan(float* left, float* right, AUAudioFrameCount frames);
    void mixOutput(float* left, float* right, AUAudioFrameCount frames);

    // Scratch rows: the untouched input while the bypass crosses over.
    alignas(64) float temp[2][kSliceFrames] = {};
    int numChannels = 2;
    EffectOutputStage* outputStage = nullptr;
    const AudioBufferList* inBufferListPtr = nullptr;
    AudioBufferList* outBufferListPtr = nullptr;
    NSInteger currentOutputNumber = 0;
    float fSamplerate = 48000.f;
    std::atomic<float> fParameters[kKOVParameterCount];

    Modulator mod;
    SPECTRO::Analyzer analyzer;
    BandSplitFilter3 bands;
    effects::flanger_audio_module flanger;

    // Written by other threads: kept on cache lines of their own, away from the render state.
    alignas(64) std::atomic<bool> bBypass{false};
    std::atomic<AUAudioFrameCount> maxFrames{kDefaultMaximumFrames};
    // Bumped by every stored value; the render thread compares them with what it applied.
    std::atomic<std::uint32_t> splitChanges{0};
    std::atomic<std::uint32_t> settingChanges{0};

    alignas(64) std::uint32_t appliedSplitChanges = 0;
    std::uint32_t appliedSettingChanges = 0;
    bool freshStart = true;  // the next slice snaps the smoothed values

    // Render-thread state derived from the parameters.
    // Gains, mix, cross and panning glide linearly over 256 frames to a new setting; the
    // feedback over 2048, as a quicker change of the echoes' level is heard as a click.
    template <int Frames>
    struct Glide : dsp::inertia<dsp::linear_ramp> {
        Glide() noexcept : inertia(dsp::linear_ramp(Frames), 0.f) {}
    };
    Glide<256> inputGain;
    Glide<256> outputGain;
    Glide<256> mix;
    Glide<256> cross;
    Glide<256> panning;
    Glide<2048> feedback;
    dsp::bypass bypassFade;
    bool fullyBypassed = false;  // the last slice rendered nothing of the effect
    float baseRate = 0.1f;
    float shapeAmount = 0.f;
    float randomAmount = 0.f;
    bool ratesModulated = false;
    AUAudioFrameCount framesToNextControl = 0;
    static constexpr std::uint32_t kNoiseSeed = 0x2545F491u;
    std::uint32_t noiseSeed = kNoiseSeed;
    float noiseFrom = 0.f;
    float noiseTo = 0.f;
    float noisePosition = 1.f;

    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<AUAudioFrameCount>::is_always_lock_free);
};
