#pragma once

// Bypass switch as a linear crossfade between the processed signal and the untouched
// input. Render thread: `update` at the start of a block, `crossfade` at its end.

#include "audio/vesk/src/inertia.h"

namespace dsp {

class bypass {
public:
    explicit bypass(int ramp_length = 1024) noexcept : fade(linear_ramp(ramp_length), 0.f) {}

    // Returns true when the whole block of n samples is bypassed (the caller then
    // copies input to output itself and skips the effect).
    bool update(bool bypassed, unsigned int n) noexcept
    {
        fade.set_inertia(bypassed ? 1.f : 0.f);
        mix_start = fade.get_last();
        fade.step_many(n);
        mix_end = fade.get_last();
        return mix_start >= 1.f && mix_end >= 1.f;
    }

    // Blends the input back into the processed output per the fade of the last update.
    void crossfade(const float* const* ins, float* const* outs, unsigned int channels, unsigned int offset,
                   unsigned int n) const noexcept;

    float get_mix_start() const noexcept { return mix_start; }
    float get_mix_end() const noexcept { return mix_end; }

private:
    inertia<linear_ramp> fade;
    float mix_start = 0.f;
    float mix_end = 0.f;
};

} // namespace dsp
