#pragma once

#include <cstdint>

// Noise source of the modulator. Holds its settings only; nothing in the effect plays it.
class NoiseOscillator {
public:
    NoiseOscillator() noexcept;

    void init() noexcept;
    // The relative frequency becomes an absolute one, kept within 1 Hz and the rate.
    void setSamplerate(float rate) noexcept;
    // Relative frequency, clamped to 0 to 1; non-finite values are refused.
    void setFrequency(float relative) noexcept;

    float getSamplerate() const noexcept { return samplerate; }
    float getFrequency() const noexcept { return fFrequency; }
    float getAbsoluteFrequency() const noexcept { return freq; }

private:
    std::uint32_t randseed = 33333;
    float fFrequency = 1.f;
    float fVolume = 1.f;
    std::int64_t lMode = 0;
    float samplerate = 44100.f;
    float freq = 44100.f;
    float noise = 0.f;
    float noise2 = 0.f;
    float last = 0.f;
    float inc = 0.f;
    float skip = 0.f;
};
