#pragma once

#include "audio/SVFilter4Pole1.h"

// Splits stereo audio into low, middle and high bands at two points on the filters'
// 0..1 cutoff scale (fractions of the sample rate), and sums them again. Per channel:
// high-pass at the upper point, then low-pass the rest at the lower point; the middle band is what remains, so
// low + middle + high equals the input up to float rounding. The caller may work on
// the middle band in place between split and mix.
// Fixed 4096-frame buffers; split and mix handle at most that many frames per call.
// Render thread: split, mix. Set-up: setCutoff1/2, setSamplerate, reset (no allocation).
class BandSplitFilter3 {
public:
    static constexpr int kMaxFrames = 4096;

    BandSplitFilter3() noexcept;

    void init() noexcept { reset(); }
    // Clears the band buffers and filter state; the stored split points stay in force.
    void reset() noexcept;
    void clear() noexcept;

    // Values outside 0..1 (and non-finite ones) are refused; the lower point never
    // rises above the upper one and the upper never falls below the lower. With
    // `glideFrames` above 0 the filters glide to the new point over that many frames,
    // so that a change while rendering does not click.
    void setCutoff1(float value, int glideFrames = 0) noexcept;
    void setCutoff2(float value, int glideFrames = 0) noexcept;
    float getCutoff1() const noexcept { return fCutoff1; }
    float getCutoff2() const noexcept { return fCutoff2; }
    void setSamplerate(float rate) noexcept;
    float getSamplerate() const noexcept { return fSamplerate; }

    void split(const float* left, const float* right, int frames) noexcept;
    void mix(float* left, float* right, int frames) const noexcept;

    float* getBPLeft() noexcept { return bufferBP[0]; }
    float* getBPRight() noexcept { return bufferBP[1]; }
    const float* getLPLeft() const noexcept { return bufferLP[0]; }
    const float* getLPRight() const noexcept { return bufferLP[1]; }
    const float* getHPLeft() const noexcept { return bufferHP[0]; }
    const float* getHPRight() const noexcept { return bufferHP[1]; }
    const SVFilter4Pole1& lowPass(int channel) const noexcept { return lpf[channel]; }
    const SVFilter4Pole1& highPass(int channel) const noexcept { return hpf[channel]; }

private:
    int splitGliding(const float* left, const float* right, int frames) noexcept;
    void splitSteady(const float* left, const float* right, int begin, int end) noexcept;

    static int clampFrames(int frames) noexcept
    {
        return frames < 0 ? 0 : frames > kMaxFrames ? kMaxFrames : frames;
    }

    float fGainLP = 1.f;
    float fGainBP = 1.f;
    float fGainHP = 1.f;
    float fSamplerate = 48000.f;
    float fCutoff1 = 0.33f;
    float fCutoff2 = 0.66f;
    alignas(64) float bufferLP[2][kMaxFrames] = {};
    alignas(64) float bufferHP[2][kMaxFrames] = {};
    alignas(64) float bufferBP[2][kMaxFrames] = {};
    SVFilter4Pole1 lpf[2];
    SVFilter4Pole1 hpf[2];
};
